#pragma once
// Writing the measured ReplayGain of a track into a finished audio file, in the tag its format carries: Vorbis
// comments (FLAC, Ogg Vorbis, Opus; Opus also gets its own R128 gain), ID3v2 user texts (MP3, WAVE, AIFF), iTunes
// free-form items (MP4/M4A) and APE items (WavPack, APE, Musepack).

#include <QString>

struct TReplayGainValues {
    double GainDB = 0.0;   // what brings the track to the reference loudness
    double Peak = 0.0;     // 1.0 = full scale
    double Loudness = 0.0; // integrated loudness, LUFS
};

// Replaces the file's track gain and peak. False with Error when the file cannot be read as audio or not saved.
bool WriteReplayGainTags(const QString& Path, const TReplayGainValues& Values, QString& Error);

// The texts the tags carry: "-6.52 dB" and "0.988553".
QString ReplayGainText(double GainDB);
QString ReplayPeakText(double Peak);
