#pragma once
// Fixture audio for the tests of the built-in converter library and of the whole program, made at run time: a sine
// written here as PCM WAVE, encoded with the real flac, lame and oggenc, tagged with TagLib (pictures made with
// QImage); and the tags read back from a converted file with TagLib, independently of the library's own tag handler.
// Needs a QCoreApplication (QImage's JPEG writer is a plugin).

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace fixtures {

struct TPCMFormat {
    int Rate = 48000;
    int Channels = 2; // 1 to 8; above 2 the speakers of the usual layout (6: 5.1, 8: 7.1)
    int Bits = 16;    // 16 or 24
    double Seconds = 2.0;
    double Level = 0.4;   // the tone's peak, 1.0 = full scale
    bool OneTone = false; // every channel the same tone in phase (the loudest a mix of them can get), else the
                          // first channel 440 Hz and the others 660 Hz
};

// The 16-bit sample of the fixture sine at a frame and channel (what a 16-bit fixture WAVE file holds by default).
int16_t Sine16(int64_t Frame, int Channel, int Rate);

// Above two channels the file is WAVE_FORMAT_EXTENSIBLE with the layout's speaker mask, as flac requires.
bool WriteWave(const QString& Path, const TPCMFormat& Format);

// Runs a program directly (no shell) and waits for it. Empty when it exited with 0, else what went wrong.
QString RunProgram(const QString& Program, const QStringList& Arguments);

// Makes an audio file of the kind its extension names (".wav", ".flac", ".mp3", ".ogg", ".opus"). Empty on success, else why
// it failed.
QString MakeAudio(const QString& Path, const TPCMFormat& Format = {});

struct TTags {
    QString Title;
    QString Artist;
    QString Album;
    QString AlbumArtist;
    QString Year;
    QString Genre;
    QString Comment;
    int Track = 0;
    int Disc = 0;
};

TTags SampleTags();

// A small JPEG picture.
QByteArray MakeJPEG(int Size = 48);

// Replaces the file's tag with these fields (FLAC and Ogg: Vorbis comments; MP3 and WAVE: ID3v2.3), and a front
// cover when Cover is not empty.
bool WriteTags(const QString& Path, const TTags& Tags, const QByteArray& Cover = {},
               const QString& CoverDescription = {});

// The channel count of an audio file as TagLib reads it; 0 when it cannot.
int ChannelCount(const QString& Path);

// The uniform fields of the file's tag, whatever its kind; empty fields when there is none.
TTags ReadTags(const QString& Path);

} // namespace fixtures
