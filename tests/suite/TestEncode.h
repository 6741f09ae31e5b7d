#pragma once
// Fixture files of the formats the test encoders cannot make (MPEG-4, Opus, WavPack, AIFF, True Audio, WMA), made
// at test time with FFmpeg's own encoders and muxers: a sine of 440 Hz on the first channel and 660 Hz on the
// others at level 0.4, as the other fixtures hold.

#include <QString>

namespace sxtest {

// Writes Seconds of the fixture sine to Path with the named muxer and encoder ("ipod", "aac"). Empty on success,
// else what went wrong.
QString EncodeFixture(const QString& Path, const char* Muxer, const char* Encoder, int Rate, int Channels,
                      double Seconds = 1.0);

} // namespace sxtest
