#pragma once
// The sample-rate and channel tokens of an encoder's settings string: ` -freq="44100"` and ` -channels="mono"`.
// The settings panels write them and read them back; the conversion thread takes them out before the rest of the
// string reaches the encoder's command line. One place for their spelling, so the two sides always agree.

#include <QString>

namespace settingstokens {

// The double-quoted value of the first "-NAME=" token; null when the token or its closing quote is missing.
// Start and End, when given, receive the token's first position and the position after its closing quote.
QString TokenValue(const QString& Settings, const QString& Name, qsizetype* Start = nullptr, qsizetype* End = nullptr);

// The sample rate the settings ask for; 0 when they ask for none (or for no positive number).
int Rate(const QString& Settings);
// The channel count the settings ask for: 1 for "mono", 2 for "stereo" (trimmed, any case); 0 otherwise.
int Channels(const QString& Settings);

// The tokens with their leading blank, as a settings string carries them.
QString RateToken(int Rate);
QString ChannelsToken(int Channels); // 1 mono, 2 stereo

} // namespace settingstokens
