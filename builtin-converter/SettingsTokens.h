#pragma once
// The sample-rate and channel tokens of an encoder's settings string: ` -freq="44100"` and ` -channels="mono"`.
// The settings panels write them and read them back; the conversion thread takes them out before the rest of the
// string reaches the encoder's command line; the program's check of a profile's settings (EncoderSettings.h in the
// engine) judges them as the conversion will read them. One place for their spelling and their reading, so every
// side always agrees. QtCore only: the engine links this without the panels or the converter library.

#include <QString>

namespace settingstokens {

// The double-quoted value of the first "-NAME=" token; null when the token or its closing quote is missing.
// Start and End, when given, receive the token's first position and the position after its closing quote.
QString TokenValue(const QString& Settings, const QString& Name, qsizetype* Start = nullptr, qsizetype* End = nullptr);

// A rate token's value as a sample rate: the trimmed text as a whole number above 0; 0 for anything else.
int RateOf(const QString& Value);
// A channels token's value as a channel count: 1 for "mono", 2 for "stereo" (trimmed, any case); 0 otherwise.
int ChannelsOf(const QString& Value);

// The sample rate the settings ask for; 0 when they ask for none (or for no positive number).
int Rate(const QString& Settings);
// The channel count the settings ask for: 1 for "mono", 2 for "stereo" (trimmed, any case); 0 otherwise.
int Channels(const QString& Settings);

// A settings string as the conversion reads it: each token's value as Rate and Channels find it, and the mode part.
struct TSettingsParts {
    QString RateValue;     // the first rate token's value; null without one
    QString ChannelsValue; // the first channels token's value; null without one
    // What the encoder's program gets: the first rate token taken out, then the first channels token of what is
    // left, the rest trimmed.
    QString Mode;
};
TSettingsParts Split(const QString& Settings);

// The settings with their first rate token (the one the conversion reads) replaced by one for Rate, or with one
// added at the end when they have none.
QString WithRate(const QString& Settings, int Rate);

// The tokens with their leading blank, as a settings string carries them.
QString RateToken(int Rate);
QString ChannelsToken(int Channels); // 1 mono, 2 stereo

// The start every token of a kind has, quoted or not ("-freq=", "-channels="): text that still holds one after
// Split reaches the encoder's program as it stands.
QString RateTokenStart();
QString ChannelsTokenStart();

} // namespace settingstokens
