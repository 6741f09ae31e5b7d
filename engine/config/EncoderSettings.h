#pragma once
// The settings texts that the built-in converter library's encoders take, as their settings panels write them: a
// mode part, then the rate token -freq="HZ" and the channels token -channels="mono" or "stereo", each optional, with
// blanks between them. The conversion takes the two tokens out and hands the mode part to the encoder's program:
//   mp3 (Lame)   -V QUALITY (0 to 9.999), --abr KBPS (8 to 320) or -b KBPS (a bit rate lame knows)
//   ogg vorbis   -q="QUALITY" (-1 to 10), -b="KBPS" (32 to 500) or --managed -b="KBPS"
//   Flac         -LEVEL (0 to 8)
//   wave         no mode part
// An empty mode part leaves the encoder at its own default. The two tokens are read here as the built-in library's
// conversion reads them (SettingsTokens.h), so settings taken here are settings the conversion carries out. Settings
// for any other encoder (another library's) are not judged here.

#include <QString>

// True for the names of the built-in library's encoders, in any case.
bool IsBuiltinEncoder(const QString& Encoder);
// The settings a new profile of a built-in encoder starts with; empty for any other encoder.
QString DefaultBuiltinEncoderSettings(const QString& Encoder);
// Empty when the built-in encoder takes Settings (and for any other encoder); else why it does not, with examples
// of settings it takes.
QString CheckBuiltinEncoderSettings(const QString& Encoder, const QString& Settings);

// A sample rate for a copy made to fit a device that plays at most MaximumRate: the highest of the usual rates (8000
// to 192000) up to it, or a lower one the source's rate is a whole multiple of when that is nearly as high (an
// 88.2 kHz source under a 48 kHz limit becomes 44.1 kHz, not 48 kHz). MaximumRate itself when no usual rate fits.
int RateWithinLimit(int SourceRate, int MaximumRate);
// Settings of a built-in encoder that make a copy of a SourceRate source play at MaximumRate at most: the rate
// token is set to RateWithinLimit when the settings ask for none or for a higher rate, and left alone otherwise.
// The built-in encoders always write 16-bit samples, so a bit depth limit of 16 or more holds already. Settings for
// any other encoder are given back as they are.
QString BuiltinSettingsWithinRate(const QString& Encoder, const QString& Settings, int SourceRate, int MaximumRate);
