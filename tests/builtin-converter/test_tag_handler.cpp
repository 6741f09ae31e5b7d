// The built-in converter's tag handler: the readers of every format, the genre and frame-name rules, the writers,
// write-through round trips between formats, the XML form, broken files and odd file names.
//
// Audio is made at run time: PCM written here, encoded with the real flac, lame and oggenc (a case is skipped when
// its encoder is missing) and with libopusenc; WAVE, AIFF and a minimal M4A are written byte by byte. Tags are put
// on with TagLib, pictures made with QImage.

#include "TagHandler.h"
#include "testutils.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QtEndian>

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/privateframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/urllinkframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <opusenc.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// ---------------------------------------------------------------------------------------------------------------
// Fixture audio

enum class TFormat { FLAC, Vorbis, Opus, MP3, WAVE, AIFF, M4A };

// Vorbis and Opus share ".ogg", so the extension does not tell the two apart. UntaggedFile
// therefore puts the number of the format into its file names, and traces that must separate the
// two print that number instead.
QString Extension(TFormat Format)
{
    switch (Format) {
    case TFormat::FLAC:
        return QStringLiteral(".flac");
    case TFormat::Vorbis:
    case TFormat::Opus:
        return QStringLiteral(".ogg");
    case TFormat::MP3:
        return QStringLiteral(".mp3");
    case TFormat::WAVE:
        return QStringLiteral(".wav");
    case TFormat::AIFF:
        return QStringLiteral(".aiff");
    case TFormat::M4A:
        return QStringLiteral(".m4a");
    }
    // Reached only by a value outside the enumeration; the switch has no default label, so each
    // format has to be listed by name above.
    return QString();
}

// The byte order of AIFF chunk sizes and MP4 atom sizes. A length of 24 becomes 00 00 00 18 on any
// host, because qToBigEndian swaps where needed.
QByteArray BigEndian32(quint32 Value)
{
    QByteArray Bytes(4, '\0');
    qToBigEndian(Value, Bytes.data());
    return Bytes;
}

// The byte order of RIFF, used for the WAVE fixture. The rate 44100 is 0xAC44 and comes out as 44
// AC 00 00.
QByteArray LittleEndian32(quint32 Value)
{
    QByteArray Bytes(4, '\0');
    qToLittleEndian(Value, Bytes.data());
    return Bytes;
}

constexpr int SampleRate = 44100;
// Frames, not samples: 44100 / 5 = 8820 frames, a fifth of a second. Each frame holds one sample
// per channel, so the stereo fixtures carry 17640 samples or 35280 bytes of audio.
constexpr int FrameCount = SampleRate / 5;

// Gives a 440 Hz tone as interleaved stereo, left and right equal. Frames counts sample pairs, so
// the result holds twice as many values: 8820 frames give 17640. The peak of 8000 stays well
// inside the 16-bit range, so the cast cannot overflow.
std::vector<qint16> SinePCM(int Frames, int Rate)
{
    std::vector<qint16> Samples(static_cast<size_t>(Frames) * 2);
    for (int Index = 0; Index < Frames; ++Index) {
        const auto Value = static_cast<qint16>(8000.0 * std::sin(2.0 * M_PI * 440.0 * Index / Rate));
        Samples[static_cast<size_t>(Index) * 2] = Value;
        Samples[static_cast<size_t>(Index) * 2 + 1] = Value;
    }
    return Samples;
}

// Builds the whole WAVE file in memory. With 35280 audio bytes the body is 4 for "WAVE", 24 for
// the format chunk and 35288 for the data chunk, 35316 in all, and the file is 8 bytes longer.
// Both chunks have an even length, so no RIFF padding byte is needed.
QByteArray WaveBytes()
{
    const std::vector<qint16> Samples = SinePCM(FrameCount, SampleRate);
    QByteArray Data;
    for (const qint16 Sample : Samples) {
        // The sample is split by hand, low byte first, so the result does not depend on the byte
        // order of the host. AIFFBytes does the same with the high byte first.
        Data.append(static_cast<char>(Sample & 0xFF));
        Data.append(static_cast<char>((Sample >> 8) & 0xFF));
    }
    QByteArray Format;
    Format += QByteArray::fromHex("01000200"); // PCM, 2 channels
    Format += LittleEndian32(SampleRate);
    // Bytes per second: the rate times 4, as a frame is two channels of two bytes, which gives
    // 176400. It has to agree with the block align of 4 written next.
    Format += LittleEndian32(SampleRate * 4);
    Format += QByteArray::fromHex("04001000"); // block align 4, 16 bits
    QByteArray Body = "WAVE";
    // A chunk's size field counts its payload and not its own 8 header bytes, so the format chunk
    // states 16.
    Body += "fmt " + LittleEndian32(static_cast<quint32>(Format.size())) + Format;
    Body += "data" + LittleEndian32(static_cast<quint32>(Data.size())) + Data;
    return "RIFF" + LittleEndian32(static_cast<quint32>(Body.size())) + Body;
}

// Holds the same tone as WaveBytes in big-endian order. The first 8 bytes of Data are zero and
// belong to the sound chunk's payload, so that chunk states 8 + 35280 = 35288 bytes.
QByteArray AIFFBytes()
{
    const std::vector<qint16> Samples = SinePCM(FrameCount, SampleRate);
    QByteArray Data(8, '\0'); // offset and block size
    for (const qint16 Sample : Samples) {
        Data.append(static_cast<char>((Sample >> 8) & 0xFF));
        Data.append(static_cast<char>(Sample & 0xFF));
    }
    // Channel count, frame count and sample size, followed by the 10-byte rate on the next line: 2
    // + 4 + 2 + 10 gives the 18 bytes that an AIFF common chunk must have.
    QByteArray Common = QByteArray::fromHex("0002") + BigEndian32(FrameCount) + QByteArray::fromHex("0010");
    // Sign and exponent 400E stand for 2 to the power 15 (16398 less the bias 16383), and the top
    // 16 bits of the mantissa, AC44, are 44100. The rate is a literal here, so a change of
    // SampleRate has to be repeated in it by hand.
    Common += QByteArray::fromHex("400EAC44000000000000"); // 44100 as an 80-bit extended number
    QByteArray Body = "AIFF";
    Body += "COMM" + BigEndian32(static_cast<quint32>(Common.size())) + Common;
    Body += "SSND" + BigEndian32(static_cast<quint32>(Data.size())) + Data;
    return "FORM" + BigEndian32(static_cast<quint32>(Body.size())) + Body;
}

// ---- a minimal MP4 file: ftyp, moov with mvhd and an optional item list, and an empty mdat.

QByteArray Atom(const QByteArray& Type, const QByteArray& Payload)
{
    // The size field counts its own 8 header bytes, unlike the RIFF and AIFF chunks above: an
    // empty payload gives a size of 8. Type must be exactly four bytes, or everything after it is
    // read at the wrong place.
    return BigEndian32(static_cast<quint32>(Payload.size() + 8)) + Type + Payload;
}

// The value holder inside each item: a type code, four zero bytes, then the value. The callers use
// type 1 for UTF-8 text, 0 for plain binary numbers, 13 for JPEG and 14 for PNG.
QByteArray DataAtom(quint32 Type, const QByteArray& Value)
{
    return Atom("data", BigEndian32(Type) + BigEndian32(0) + Value);
}

QByteArray TextItem(const QByteArray& Identifier, const QString& Text)
{
    return Atom(Identifier, DataAtom(1, Text.toUtf8()));
}

// Number lies at bytes 2 and 3 and Total at bytes 4 and 5, the rest staying zero. Track 5 of 12 is
// stored as 00 00 00 05 00 0C 00 00.
QByteArray PairItem(const QByteArray& Identifier, quint16 Number, quint16 Total)
{
    QByteArray Value(8, '\0');
    qToBigEndian(Number, Value.data() + 2);
    qToBigEndian(Total, Value.data() + 4);
    return Atom(Identifier, DataAtom(0, Value));
}

// A numeric genre in two bytes. MP4 counts genres from one while ID3v1 counts from zero, so Rock,
// which is 17 in the ID3 fixtures, is 18 here.
QByteArray GenreItem(quint16 Number)
{
    QByteArray Value(2, '\0');
    qToBigEndian(Number, Value.data());
    return Atom("gnre", DataAtom(0, Value));
}

// An item with a free name: three child atoms, of which the first two begin with four zero bytes
// for version and flags. The reader is expected to list it under Name, as with "MOOD" and "Calm".
QByteArray FreeformItem(const QString& Name, const QString& Text)
{
    const QByteArray Mean = Atom("mean", BigEndian32(0) + QByteArray("com.apple.iTunes"));
    const QByteArray NameAtom = Atom("name", BigEndian32(0) + Name.toUtf8());
    return Atom("----", Mean + NameAtom + DataAtom(1, Text.toUtf8()));
}

// Type is what the file claims about the picture and is not compared with the bytes, so a test can
// label a PNG as 13 and see whether the reader looks at the data itself.
QByteArray CoverItem(const QByteArray& Picture, quint32 Type)
{
    return Atom("covr", DataAtom(Type, Picture));
}

// With WithItemList false the movie atom has no user data at all, which is the untagged file; with
// it true and Items empty, an item list exists but holds nothing. There is no track and no audio,
// so the result serves tag reading and not playback.
QByteArray M4ABytes(const QByteArray& Items, bool WithItemList = true)
{
    const QByteArray FileType = Atom("ftyp", QByteArray("M4A ") + BigEndian32(0) + QByteArray("M4A mp42isom"));
    // 100 zero bytes are the payload length of a version 0 movie header, so a parser that reads
    // its fields stays inside the atom.
    QByteArray Movie = Atom("mvhd", QByteArray(100, '\0'));
    if (WithItemList) {
        // The handler type "mdir" marks the metadata as an item list. The payload of the enclosing
        // "meta" atom starts with four zero bytes before its first child; without them a parser
        // expecting version and flags would miss the handler atom.
        const QByteArray Handler = Atom("hdlr", BigEndian32(0) + BigEndian32(0) + "mdirappl" + QByteArray(9, '\0'));
        Movie += Atom("udta", Atom("meta", BigEndian32(0) + Handler + Atom("ilst", Items)));
    }
    return FileType + Atom("moov", Movie) + Atom("mdat", QByteArray());
}

// ---- encoded files

bool RunTool(const QString& Program, const QStringList& Arguments)
{
    // A tool that is not installed gives the same false as one that fails, and UntaggedFile turns
    // both into an empty path, so the affected cases are skipped rather than failed.
    if (QStandardPaths::findExecutable(Program).isEmpty())
        return false;
    QProcess Process;
    // The arguments go to the program as a list without a shell, so a folder name with spaces or
    // quotes needs no escaping.
    Process.start(Program, Arguments);
    // Waits at most 60 seconds. The exit status is looked at before the exit code because the code
    // means nothing after a crash.
    return Process.waitForFinished(60000) && Process.exitStatus() == QProcess::NormalExit && Process.exitCode() == 0;
}

// Encodes in process through libopusenc instead of a tool, so Opus cases do not depend on an
// installed program. The tone is made at 48000 Hz, stereo, and the Opus stream is written straight
// to Path.
bool EncodeOpus(const QString& Path)
{
    int Error = 0;
    OggOpusComments* Comments = ope_comments_create();
    // The encoder does not take over Comments, so they are destroyed on both ways out, and on the
    // normal way only after the encoder is gone.
    OggOpusEnc* Encoder = ope_encoder_create_file(QFile::encodeName(Path).constData(), Comments, 48000, 2, 0, &Error);
    if (Encoder == nullptr) {
        ope_comments_destroy(Comments);
        return false;
    }
    const std::vector<qint16> Samples = SinePCM(48000 / 5, 48000);
    // The count is in frames per channel: 48000 / 5 = 9600, while Samples holds 19200 values.
    ope_encoder_write(Encoder, Samples.data(), 48000 / 5);
    // Draining writes out the audio still buffered and finishes the stream; destroying the encoder
    // without it would leave an incomplete file.
    ope_encoder_drain(Encoder);
    ope_encoder_destroy(Encoder);
    ope_comments_destroy(Comments);
    return true;
}

// The untagged file of each format, made once per test program; empty when its encoder is not installed.
QString UntaggedFile(TFormat Format)
{
    // The cache is shared by all tests of the program. Failures are stored too, as an empty path,
    // so an encoder that failed once is not run again for each case.
    static std::map<TFormat, QString> Files;
    const auto Found = Files.find(Format);
    if (Found != Files.end())
        return Found->second;

    // Static, so the folder is made at the first call and then holds the untagged files of all
    // formats. Tests take copies with CopyUntagged and must not tag these files themselves.
    static const QString Folder = testutils::MakeScratchFolder(QStringLiteral("untagged"));
    // The common input of the flac, oggenc and lame commands, written by whichever format is asked
    // for first.
    const QString Wave = Folder + QStringLiteral("source.wav");
    if (!QFile::exists(Wave))
        testutils::WriteFile(Wave, WaveBytes());
    // The number keeps the two ".ogg" formats apart: Vorbis becomes untagged-1.ogg and Opus
    // untagged-2.ogg. With the extension alone, one would overwrite the other while both stayed in
    // the cache.
    const QString Path = Folder + QStringLiteral("untagged-%1%2").arg(static_cast<int>(Format)).arg(Extension(Format));
    bool Made = false;
    switch (Format) {
    case TFormat::FLAC:
        Made = RunTool(QStringLiteral("flac"),
                       {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), Path, Wave});
        break;
    case TFormat::Vorbis:
        Made = RunTool(QStringLiteral("oggenc"), {QStringLiteral("-Q"), QStringLiteral("-o"), Path, Wave});
        break;
    case TFormat::Opus:
        Made = EncodeOpus(Path);
        break;
    case TFormat::MP3:
        Made = RunTool(QStringLiteral("lame"), {QStringLiteral("--quiet"), Wave, Path});
        break;
    case TFormat::WAVE:
        Made = testutils::WriteFile(Path, WaveBytes());
        break;
    case TFormat::AIFF:
        Made = testutils::WriteFile(Path, AIFFBytes());
        break;
    case TFormat::M4A:
        Made = testutils::WriteFile(Path, M4ABytes(QByteArray(), false));
        break;
    }
    // Reported success is not enough: the output must also exist, otherwise the format counts as
    // not available.
    Files[Format] = Made && QFile::exists(Path) ? Path : QString();
    return Files[Format];
}

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body and
// not in a helper or lambda, where only that function would end. The do-while makes it a single
// statement. Used inside a loop, it ends the whole test and not just the current row.
#define REQUIRE_FORMAT(Format)                                                                                         \
    do {                                                                                                               \
        if (UntaggedFile(Format).isEmpty())                                                                            \
            GTEST_SKIP() << "no encoder for " << Extension(Format).toStdString();                                      \
    } while (false)

// A fresh copy of the untagged file of Format at Path.
bool CopyUntagged(TFormat Format, const QString& Path)
{
    const QString Source = UntaggedFile(Format);
    // QFile::copy refuses to replace an existing file, and many tests use one path for several
    // rows, so the previous row's file has to go first. Nothing to remove is no error here.
    QFile::remove(Path);
    return !Source.isEmpty() && QFile::copy(Source, Path);
}

// ---- pictures

QByteArray ImageBytes(const QImage& Image, const char* Format)
{
    // The buffer writes into Bytes by pointer, so Bytes is declared first and outlives it. The
    // buffer must be open for writing before the image is saved.
    QByteArray Bytes;
    QBuffer Buffer(&Bytes);
    Buffer.open(QIODevice::WriteOnly);
    Image.save(&Buffer, Format);
    return Bytes;
}

// The usual accepted picture. Its width of 16 is checked by the reading test. Some tests call this
// again to get the expected bytes, so it must give the same result on each call.
QByteArray ColourJPEG()
{
    QImage Image(16, 12, QImage::Format_RGB32);
    Image.fill(QColor(200, 40, 90));
    return ImageBytes(Image, "JPEG");
}

// A one-channel JPEG: writers must describe it with 8 bits per pixel, where the colour picture has
// 24.
QByteArray GreyJPEG()
{
    QImage Image(8, 8, QImage::Format_Grayscale8);
    Image.fill(128);
    return ImageBytes(Image, "JPEG");
}

// The picture that readers are expected to leave alone, whether it is labelled as PNG or wrongly
// as JPEG.
QByteArray ColourPNG()
{
    QImage Image(10, 10, QImage::Format_RGB32);
    Image.fill(Qt::blue);
    return ImageBytes(Image, "PNG");
}

// ---- tagging with TagLib

using TFields = std::vector<std::pair<const char*, QString>>;

// toStdString gives UTF-8, and TagLib has to be told so: with its Latin-1 default, the two bytes
// of an accented letter would become two characters.
TagLib::String TL(const QString& Text)
{
    return TagLib::String(Text.toStdString(), TagLib::String::UTF8);
}

// The way back from TL. The argument true asks TagLib for UTF-8, which is what fromStdString
// expects.
QString Q(const TagLib::String& Text)
{
    return QString::fromStdString(Text.to8Bit(true));
}

// The two overloads named Bytes convert in opposite directions and are told apart by their
// argument. Both pass the size along, so zero bytes inside a picture do not cut it short.
TagLib::ByteVector Bytes(const QByteArray& Data)
{
    return TagLib::ByteVector(Data.constData(), static_cast<unsigned int>(Data.size()));
}

QByteArray Bytes(const TagLib::ByteVector& Data)
{
    return QByteArray(Data.data(), static_cast<qsizetype>(Data.size()));
}

// The caller gets a raw pointer that it must hand on to addPicture, which takes ownership. Width,
// height and depth are left unset, so these pictures do not carry the dimensions that the writer
// test looks for.
TagLib::FLAC::Picture* FLACPicture(const QByteArray& Data, const char* MimeType, int Type, const QString& Description)
{
    auto* Picture = new TagLib::FLAC::Picture();
    Picture->setData(Bytes(Data));
    Picture->setMimeType(MimeType);
    Picture->setType(static_cast<TagLib::FLAC::Picture::Type>(Type));
    Picture->setDescription(TL(Description));
    return Picture;
}

// The last argument false means append instead of replace: a name listed twice would keep both
// values, and fields already in the file stay.
void SetFields(TagLib::Ogg::XiphComment& Comment, const TFields& Fields)
{
    for (const auto& [Name, Value] : Fields)
        Comment.addField(Name, TL(Value), false);
}

// Puts fields and at most one picture into a FLAC file; an empty Picture means none. The picture
// is stored as type 3 with the description "front", so a reader that reports 0 and no description
// has left them out by its own choice.
bool TagFLAC(const QString& Path, const TFields& Fields, const QByteArray& Picture = {},
             const char* MimeType = "image/jpeg")
{
    TagLib::FLAC::File File(QFile::encodeName(Path).constData());
    // The argument true creates the comment block when the file has none, so the pointer can be
    // dereferenced.
    SetFields(*File.xiphComment(true), Fields);
    if (!Picture.isEmpty())
        File.addPicture(FLACPicture(Picture, MimeType, 3, QStringLiteral("front")));
    return File.save();
}

// Serves Vorbis and Opus alike, since tag() gives a Xiph comment for both. Here the picture goes
// into the comment itself, while FLAC keeps it in a block of the file.
template <class TOggFile>
bool TagOgg(const QString& Path, const TFields& Fields, const QByteArray& Picture = {},
            const char* MimeType = "image/jpeg")
{
    TOggFile File(QFile::encodeName(Path).constData());
    SetFields(*File.tag(), Fields);
    if (!Picture.isEmpty())
        File.tag()->addPicture(FLACPicture(Picture, MimeType, 3, QStringLiteral("front")));
    return File.save();
}

// Returns a raw pointer that the tag owns once AddFrames has added it. The default UTF-16 can hold
// any test text and is valid in version 2.3, where UTF-8 is not; the genre test asks for Latin-1.
TagLib::ID3v2::Frame* TextFrame(const char* ID, const QString& Text,
                                TagLib::String::Type Encoding = TagLib::String::UTF16)
{
    auto* Frame = new TagLib::ID3v2::TextIdentificationFrame(ID, Encoding);
    Frame->setText(TL(Text));
    return Frame;
}

// Language is a three-letter code. Language and description are separate from the text, and the
// handler reports each through its own getter.
TagLib::ID3v2::Frame* CommentFrame(const QString& Text, const char* Language, const QString& Description)
{
    auto* Frame = new TagLib::ID3v2::CommentsFrame(TagLib::String::UTF16);
    Frame->setLanguage(Language);
    Frame->setDescription(TL(Description));
    Frame->setText(TL(Text));
    return Frame;
}

TagLib::ID3v2::Frame* PictureFrame(const QByteArray& Data, const char* MimeType, int Type, const QString& Description)
{
    auto* Frame = new TagLib::ID3v2::AttachedPictureFrame();
    Frame->setTextEncoding(TagLib::String::UTF16);
    Frame->setMimeType(MimeType);
    Frame->setType(static_cast<TagLib::ID3v2::AttachedPictureFrame::Type>(Type));
    Frame->setDescription(TL(Description));
    Frame->setPicture(Bytes(Data));
    return Frame;
}

// A text frame with a free name: the handler is expected to list it under Description, so "MOOD"
// and "Calm" become one entry. An empty Description is tried in the frame name test.
TagLib::ID3v2::Frame* UserTextFrame(const QString& Description, const QString& Value)
{
    return new TagLib::ID3v2::UserTextIdentificationFrame(TL(Description), TagLib::StringList(TL(Value)),
                                                          TagLib::String::UTF16);
}

using TFrameMaker = std::function<std::vector<TagLib::ID3v2::Frame*>()>;

// Takes a function that makes frames rather than the frames themselves, because the tag becomes
// their owner and deletes them. One set of frames cannot go into two files, so each tagging run
// has to make its own.
void AddFrames(TagLib::ID3v2::Tag& Tag, const TFrameMaker& Frames)
{
    for (TagLib::ID3v2::Frame* Frame : Frames())
        Tag.addFrame(Frame);
}

// Adds the frames and saves them in the chosen ID3v2 version. The version matters to the readers,
// because TagLib converts some frames when saving. MP3 and WAVE have branches of their own, and
// any other format is handled as AIFF, so pass one of these three.
bool TagID3v2(TFormat Format, const QString& Path, const TFrameMaker& Frames,
              TagLib::ID3v2::Version Version = TagLib::ID3v2::v3)
{
    const QByteArray Name = QFile::encodeName(Path);
    if (Format == TFormat::MP3) {
        TagLib::MPEG::File File(Name.constData());
        AddFrames(*File.ID3v2Tag(true), Frames);
        // DoNotDuplicate keeps TagLib from copying the fields into an ID3v1 tag as well, which
        // would give the reader a second source and blur what a test shows.
        return File.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, Version, TagLib::File::DoNotDuplicate);
    }
    if (Format == TFormat::WAVE) {
        TagLib::RIFF::WAV::File File(Name.constData());
        AddFrames(*File.ID3v2Tag(), Frames);
        return File.save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripNone, Version);
    }
    TagLib::RIFF::AIFF::File File(Name.constData());
    AddFrames(*File.tag(), Frames);
    return File.save(Version);
}

// The full tag shared by MP3, WAVE and AIFF. Several values are stored in a form the reader must
// work on: "5/12" should give track 5, "(17)" the genre Rock and "2/3" disc 2. An empty Picture
// leaves the picture frame out.
std::vector<TagLib::ID3v2::Frame*> FullID3v2Frames(const QByteArray& Picture)
{
    std::vector<TagLib::ID3v2::Frame*> Frames = {
        TextFrame("TIT2", QStringLiteral("Title \u00e9")),
        TextFrame("TPE1", QStringLiteral("Artist")),
        TextFrame("TPE2", QStringLiteral("Album Artist")),
        TextFrame("TALB", QStringLiteral("Album")),
        TextFrame("TYER", QStringLiteral("1999")),
        CommentFrame(QStringLiteral("A comment"), "eng", QStringLiteral("note")),
        TextFrame("TRCK", QStringLiteral("5/12")),
        TextFrame("TCON", QStringLiteral("(17)")),
        TextFrame("TPOS", QStringLiteral("2/3")),
        UserTextFrame(QStringLiteral("MOOD"), QStringLiteral("Calm")),
        TextFrame("TCOM", QStringLiteral("Composer")),
    };
    if (!Picture.isEmpty())
        Frames.push_back(PictureFrame(Picture, "image/jpeg", 3, QStringLiteral("front")));
    return Frames;
}

// The tag of the fully tagged fixtures, as every ID3v2 reader reports it.
const std::vector<std::pair<QString, QString>> FullID3v2Entries = {
    {"Title", QStringLiteral("Title \u00e9")},
    {"Artist", "Artist"},
    {"Album artist", "Album Artist"},
    {"Album", "Album"},
    {"Year", "1999"},
    {"Comments", "A comment"},
    {"Track", "5/12"},
    {"Disc", "2/3"},
    {"MOOD", "Calm"},
    {"Composer", "Composer"},
    {"Genre", "(17)"}, // TagLib writes TCON last in a version 2.3 tag
};

// Turns the handler's list into plain pairs that can be compared and printed. The order is kept,
// so a match with ElementsAreArray also checks the order of the entries.
std::vector<std::pair<QString, QString>> Entries(const TTagHandler& Handler)
{
    std::vector<std::pair<QString, QString>> Result;
    for (const basstessaro::TTag& Tag : Handler.TagList())
        Result.emplace_back(Tag.Element, Tag.Value);
    return Result;
}

// The fields that the handler offers under the same getters for each format. The expected values
// are written as positional lists, so a change in the order of the members would shift them
// without a complaint between strings.
struct TUniform {
    QString Title, Artist, AlbumArtist, Album, Year, Comment;
    // Zero stands for no number here and in Disc, for an absent field as well as for text that is
    // not a number.
    int Track = 0;
    QString Genre;
    int Disc = 0;
};

// Uses EXPECT throughout, so one run reports all fields that differ. The caller should have a
// trace in place, since these lines do not tell which row failed.
void ExpectUniform(const TTagHandler& Handler, const TUniform& Expected)
{
    EXPECT_EQ(Handler.Title(), Expected.Title);
    EXPECT_EQ(Handler.Artist(), Expected.Artist);
    EXPECT_EQ(Handler.AlbumArtist(), Expected.AlbumArtist);
    EXPECT_EQ(Handler.Album(), Expected.Album);
    EXPECT_EQ(Handler.Year(), Expected.Year);
    EXPECT_EQ(Handler.Comment(), Expected.Comment);
    EXPECT_EQ(Handler.Track(), Expected.Track);
    EXPECT_EQ(Handler.Genre(), Expected.Genre);
    EXPECT_EQ(Handler.Disc(), Expected.Disc);
}

// What FullID3v2Frames should come out as: the track and disc totals are dropped and the genre
// number is turned into its name.
const TUniform FullID3v2Uniform = {
    QStringLiteral("Title \u00e9"), "Artist", "Album Artist", "Album", "1999", "A comment", 5, "Rock", 2};

// Year and track are given twice with different values to show which name a reader prefers. The
// Ogg readers should take YEAR and TRACK, giving 1999 and 7; the FLAC reader should take DATE and
// TRACKNUMBER, giving 2001 and 5.
const TFields FullVorbisFields = {
    {"TITLE", QStringLiteral("Title \u00e9")},
    {"ARTIST", "Artist"},
    {"ALBUMARTIST", "Album Artist"},
    {"ALBUM", "Album"},
    {"DATE", "2001"},
    {"YEAR", "1999"},
    {"COMMENT", "A comment"},
    {"TRACK", "7"},
    {"TRACKNUMBER", "5/12"},
    {"GENRE", "Rock"},
    {"DISC", "2"},
    {"MOOD", "Calm"},
};

// TagLib lists Vorbis comment names sorted, each once with its first value.
const std::vector<std::pair<QString, QString>> FullVorbisEntries = {
    {"ALBUM", "Album"},
    {"ALBUMARTIST", "Album Artist"},
    {"ARTIST", "Artist"},
    {"COMMENT", "A comment"},
    {"DATE", "2001"},
    {"DISC", "2"},
    {"GENRE", "Rock"},
    {"MOOD", "Calm"},
    {"TITLE", QStringLiteral("Title \u00e9")},
    {"TRACK", "7"},
    {"TRACKNUMBER", "5/12"},
    {"YEAR", "1999"},
};

QByteArray FullM4AItems(const QByteArray& Picture)
{
    // Some identifiers are split into two literals because a hexadecimal escape takes in all hex
    // digits that follow: in "\xA9" joined with "ART", the A would become part of the escape. The
    // letters n and t are no hex digits, so the title and encoder names need no split. The PNG
    // cover is there with or without Picture, which also shows that it is not taken.
    return TextItem("\xA9nam", QStringLiteral("Title \u00e9")) +
           TextItem("\xA9"
                    "ART",
                    QStringLiteral("Artist")) +
           TextItem("aART", QStringLiteral("Album Artist")) +
           TextItem("\xA9"
                    "alb",
                    QStringLiteral("Album")) +
           TextItem("\xA9"
                    "day",
                    QStringLiteral("1999")) +
           TextItem("\xA9"
                    "cmt",
                    QStringLiteral("A comment")) +
           PairItem("trkn", 5, 12) + PairItem("disk", 2, 3) + GenreItem(18) +
           TextItem("\xA9too", QStringLiteral("Lavf")) + FreeformItem(QStringLiteral("MOOD"), QStringLiteral("Calm")) +
           CoverItem(ColourPNG(), 14) + CoverItem(Picture, 13) + TextItem("cprt", QStringLiteral("(c) Someone"));
}

// Gives each test its own scratch folder and gathers the rows it could not run. A test that loops
// over formats calls SkipRow and continues, and TearDown then reports the gathered rows once.
class TagHandlerTest : public ::testing::Test {
protected:
    // A table row whose format has no encoder here is left out aloud: the other rows are still checked, then the
    // test ends as skipped and names the rows it left out, so a missing encoder never passes for a checked format.
    void SkipRow(const std::string& Row) { FSkippedRows.push_back(Row); }

    void TearDown() override
    {
        if (FSkippedRows.empty())
            return;
        std::string Rows;
        for (const std::string& Row : FSkippedRows)
            Rows += (Rows.empty() ? "" : ", ") + Row;
        // Skipping here, after the body has run, does not hide a failure: googletest counts a test
        // with a failed expectation as failed even when it was skipped as well.
        GTEST_SKIP() << "no encoder here for: " << Rows;
    }

    // File names are appended to it directly, with no separator in between. It is made anew for
    // each test, so fixed names such as "written.flac" do not clash between tests.
    QString Folder = testutils::MakeScratchFolder(QStringLiteral("tags"));

private:
    // Starts empty in each test, because googletest creates a new fixture object for every one.
    std::vector<std::string> FSkippedRows;
};

// ---------------------------------------------------------------------------------------------------------------
// Reading

struct TReadCase {
    // Serves as the trace and also as the base of the file name, so it has to be usable in a path
    // and differ between rows.
    const char* Name;
    TFormat Format;
    // Receives an empty Picture in the pass without a picture and must then tag the file without
    // one.
    std::function<bool(const QString& Path, const QByteArray& Picture)> Tag;
    TUniform Uniform;
    // The expected entries in the order the reader lists them, under the names it gives them.
    // These differ from the uniform values where a format stores more, such as "5/12" for track 5.
    std::vector<std::pair<QString, QString>> Entries;
    // Compared in the pass with a picture. Without one, the expected type is 0 for all formats.
    int CoverType;
    QString CoverDescription;
};

// Runs each format twice, with and without a picture, and looks at the same file in three ways:
// the uniform getters, the entry list and the picture.
TEST_F(TagHandlerTest, ReadsEachFormatIntoFieldsEntriesAndPicture)
{
    // Same input fields as the FLAC row, but with year 1999 and track 7, because the Ogg readers
    // prefer YEAR and TRACK.
    const TUniform FullVorbisUniform = {
        QStringLiteral("Title \u00e9"), "Artist", "Album Artist", "Album", "1999", "A comment", 7, "Rock", 2};
    const std::vector<TReadCase> Cases = {
        {"flac",
         TFormat::FLAC,
         [](const QString& Path, const QByteArray& Picture) { return TagFLAC(Path, FullVorbisFields, Picture); },
         // FLAC reads DATE and TRACKNUMBER; its picture's type and description are not taken.
         {QStringLiteral("Title \u00e9"), "Artist", "Album Artist", "Album", "2001", "A comment", 5, "Rock", 2},
         FullVorbisEntries,
         0,
         QString()},
        {"vorbis", TFormat::Vorbis,
         [](const QString& Path, const QByteArray& Picture) {
             return TagOgg<TagLib::Ogg::Vorbis::File>(Path, FullVorbisFields, Picture);
         },
         FullVorbisUniform, FullVorbisEntries, 0, QStringLiteral("front")},
        {"opus", TFormat::Opus,
         [](const QString& Path, const QByteArray& Picture) {
             return TagOgg<TagLib::Ogg::Opus::File>(Path, FullVorbisFields, Picture);
         },
         FullVorbisUniform, FullVorbisEntries, 0, QStringLiteral("front")},
        {"mp3", TFormat::MP3,
         [](const QString& Path, const QByteArray& Picture) {
             return TagID3v2(TFormat::MP3, Path, [&] { return FullID3v2Frames(Picture); });
         },
         FullID3v2Uniform, FullID3v2Entries, 3, QStringLiteral("front")},
        {"wave", TFormat::WAVE,
         [](const QString& Path, const QByteArray& Picture) {
             return TagID3v2(TFormat::WAVE, Path, [&] { return FullID3v2Frames(Picture); });
         },
         FullID3v2Uniform, FullID3v2Entries, 3, QStringLiteral("front")},
        {"aiff", TFormat::AIFF,
         [](const QString& Path, const QByteArray& Picture) {
             return TagID3v2(TFormat::AIFF, Path, [&] { return FullID3v2Frames(Picture); });
         },
         FullID3v2Uniform, FullID3v2Entries, 3, QStringLiteral("front")},
        {"m4a",
         TFormat::M4A,
         [](const QString& Path, const QByteArray& Picture) {
             // Replaces the copied file as a whole, since the M4A fixture is built with its items
             // inside rather than tagged afterwards. Its entries show the track as "5" without the
             // total, and items the reader has no name for keep their identifier.
             return testutils::WriteFile(Path, M4ABytes(FullM4AItems(Picture)));
         },
         {QStringLiteral("Title \u00e9"), "Artist", "Album Artist", "Album", "1999", "A comment", 5, "Rock", 2},
         {{"Title", QStringLiteral("Title \u00e9")},
          {"Artist", "Artist"},
          {"Album Artist", "Album Artist"},
          {"Album", "Album"},
          {"Year", "1999"},
          {QStringLiteral("\u00A9cmt"), "A comment"},
          {"Track", "5"},
          {"Disc", "2"},
          {"Genre", "Rock"},
          {QStringLiteral("\u00A9too"), "Lavf"},
          {"MOOD", "Calm"},
          {"Copyright", "(c) Someone"}},
         0,
         QString()},
    };

    const QByteArray Picture = ColourJPEG();
    for (const TReadCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        if (UntaggedFile(Case.Format).isEmpty()) {
            SkipRow(Case.Name);
            continue;
        }
        for (const bool WithPicture : {true, false}) {
            SCOPED_TRACE(WithPicture ? "with picture" : "without picture");
            const QString Path = Folder + QString::fromLatin1(Case.Name) + Extension(Case.Format);
            // Each pass starts from a fresh copy. Otherwise the second pass would still find the
            // picture of the first, as the tagging helpers add to what is there.
            ASSERT_TRUE(CopyUntagged(Case.Format, Path));
            ASSERT_TRUE(Case.Tag(Path, WithPicture ? Picture : QByteArray()));

            TTagHandler Handler;
            ASSERT_TRUE(Handler.ReadTagsFromFile(Path));
            ExpectUniform(Handler, Case.Uniform);
            EXPECT_THAT(Entries(Handler), ElementsAreArray(Case.Entries));
            if (WithPicture) {
                // Comparing the bytes, not the image, shows that the picture is passed on without
                // being encoded again.
                EXPECT_EQ(Handler.AlbumArt().Data(), Picture) << "the picture keeps its bytes";
                EXPECT_EQ(Handler.AlbumArt().Width(), 16);
                EXPECT_EQ(Handler.CoverType(), Case.CoverType);
                EXPECT_EQ(Handler.CoverDescription(), Case.CoverDescription);
            } else {
                EXPECT_TRUE(Handler.AlbumArt().IsEmpty());
                EXPECT_EQ(Handler.CoverType(), 0);
            }
        }
    }
}

TEST_F(TagHandlerTest, MP3CommentKeepsItsLanguageAndDescription)
{
    REQUIRE_FORMAT(TFormat::MP3);
    const QString Path = Folder + QStringLiteral("comment.mp3");
    ASSERT_TRUE(CopyUntagged(TFormat::MP3, Path));
    ASSERT_TRUE(TagID3v2(TFormat::MP3, Path, [] { return FullID3v2Frames({}); }));
    TTagHandler Handler;
    ASSERT_TRUE(Handler.ReadTagsFromFile(Path));
    EXPECT_EQ(Handler.LanguageID(), QByteArray("eng"));
    EXPECT_EQ(Handler.CommentDescription(), QStringLiteral("note"));
}

// Checks the older tags used when no ID3v2 tag is present. They have no album artist and no disc,
// so the uniform values stay empty and 0 there, and the entry list has seven lines.
TEST_F(TagHandlerTest, FallbackTagsGiveExactlySevenEntries)
{
    struct TCase {
        const char* Name;
        TFormat Format;
        std::function<bool(const QString&)> Tag;
    };
    // Renders a complete ID3v1 tag, which is 128 bytes long; the rows below compare the number of
    // bytes written with that length. Genre number 17 is Rock.
    const auto ID3v1Block = [] {
        TagLib::ID3v1::Tag Tag;
        Tag.setTitle("Old Title");
        Tag.setArtist("Old Artist");
        Tag.setAlbum("Old Album");
        Tag.setYear(1987);
        Tag.setComment("Old comment");
        Tag.setTrack(4);
        Tag.setGenreNumber(17);
        return Bytes(Tag.render());
    };
    const std::vector<TCase> Cases = {
        {"mp3 with ID3v1 only", TFormat::MP3,
         [&](const QString& Path) {
             QFile File(Path);
             // An ID3v1 tag is found by its place in the last 128 bytes of a file, so appending
             // the block is enough to tag it.
             return File.open(QIODevice::Append) && File.write(ID3v1Block()) == 128;
         }},
        {"aiff with ID3v1 only", TFormat::AIFF,
         [&](const QString& Path) {
             QFile File(Path);
             // The block lands behind the end that the FORM size declares, as the header is not
             // updated. The reader has to look at the end of the file, not among the chunks.
             return File.open(QIODevice::Append) && File.write(ID3v1Block()) == 128;
         }},
        {"wave with INFO only", TFormat::WAVE,
         [](const QString& Path) {
             TagLib::RIFF::WAV::File File(QFile::encodeName(Path).constData());
             TagLib::RIFF::Info::Tag* Info = File.InfoTag();
             Info->setTitle("Old Title");
             Info->setArtist("Old Artist");
             Info->setAlbum("Old Album");
             Info->setYear(1987);
             Info->setComment("Old comment");
             Info->setTrack(4);
             Info->setGenre("Rock");
             // Saves just the INFO tag. Saving all tags could add an ID3v2 chunk, and the case
             // would no longer test the fallback.
             return File.save(TagLib::RIFF::WAV::File::Info, TagLib::File::StripNone);
         }},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        if (UntaggedFile(Case.Format).isEmpty()) {
            SkipRow(Case.Name);
            continue;
        }
        const QString Path = Folder + QStringLiteral("fallback") + Extension(Case.Format);
        ASSERT_TRUE(CopyUntagged(Case.Format, Path));
        ASSERT_TRUE(Case.Tag(Path));

        TTagHandler Handler;
        ASSERT_TRUE(Handler.ReadTagsFromFile(Path));
        ExpectUniform(Handler, {"Old Title", "Old Artist", "", "Old Album", "1987", "Old comment", 4, "Rock", 0});
        const std::vector<std::pair<QString, QString>> Expected = {
            {"Title", "Old Title"},     {"Artist", "Old Artist"}, {"Album", "Old Album"}, {"Year", "1987"},
            {"Comment", "Old comment"}, {"Track", "4"},           {"Genre", "Rock"}};
        EXPECT_THAT(Entries(Handler), ElementsAreArray(Expected));
    }
}

// Separates "no tag" (false) from "a tag without fields" (true). In both situations the entry list
// and the picture must be empty, so those two checks are the same for all rows.
TEST_F(TagHandlerTest, FilesWithoutTagsAndBrokenFilesAnswerFalseOrReadSafely)
{
    struct TCase {
        const char* Name;
        QString FileName;
        std::function<bool(const QString&)> Make;
        bool Expected;
    };
    const auto Untagged = [](TFormat Format) {
        // Format is captured by value because the returned function is stored in the table and
        // called after this helper has returned. The next helper copies its bytes for the same
        // reason.
        return [Format](const QString& Path) { return CopyUntagged(Format, Path); };
    };
    const auto Content = [](const QByteArray& Bytes) {
        return [Bytes](const QString& Path) { return testutils::WriteFile(Path, Bytes); };
    };
    const QByteArray Text = "This is not audio at all, just a line of text.\n";
    // The missing file's maker reports success without creating anything, so the row is run rather
    // than skipped. The rows for wma, mp4 and oga hold valid audio or tags under an extension that
    // is not read, which shows that the extension decides.
    std::vector<TCase> Cases = {
        {"untagged mp3", "plain.mp3", Untagged(TFormat::MP3), false},
        {"untagged wave", "plain.wav", Untagged(TFormat::WAVE), false},
        {"untagged aiff", "plain.aiff", Untagged(TFormat::AIFF), false},
        {"m4a without item list", "plain.m4a", Untagged(TFormat::M4A), false},
        // The encoders always write a comment block holding their vendor string: a tag with no fields.
        {"untagged flac", "plain.flac", Untagged(TFormat::FLAC), true},
        {"untagged vorbis", "plain.ogg", Untagged(TFormat::Vorbis), true},
        {"missing file", "missing.flac", [](const QString&) { return true; }, false},
        {"unknown extension", "tune.wma", Untagged(TFormat::MP3), false},
        {"mp4 is not read", "tune.mp4", Content(M4ABytes(TextItem("\xA9nam", "T"))), false},
        {"oga is not read", "tune.oga", Untagged(TFormat::Vorbis), false},
    };
    // Adds 14 rows, text and an empty file for each of seven extensions, so each reader meets
    // content that does not match its name. Here ".aif" is tried next to ".aiff".
    for (const char* Suffix : {".flac", ".ogg", ".wav", ".mp3", ".aiff", ".aif", ".m4a"}) {
        Cases.push_back({"text file", QStringLiteral("text") + QLatin1String(Suffix), Content(Text), false});
        Cases.push_back({"empty file", QStringLiteral("empty") + QLatin1String(Suffix), Content(QByteArray()), false});
    }

    for (const TCase& Case : Cases) {
        SCOPED_TRACE(std::string(Case.Name) + " " + Case.FileName.toStdString());
        const QString Path = Folder + Case.FileName;
        if (!Case.Make(Path)) {
            SkipRow(std::string(Case.Name) + " " + Case.FileName.toStdString());
            continue;
        }
        TTagHandler Handler;
        EXPECT_EQ(Handler.ReadTagsFromFile(Path), Case.Expected);
        EXPECT_THAT(Handler.TagList(), IsEmpty());
        EXPECT_TRUE(Handler.AlbumArt().IsEmpty());
    }
}

// A crash would end the whole test program, so reaching the end is the main result. The answer of
// ReadTagsFromFile is deliberately not compared.
TEST_F(TagHandlerTest, TruncatedAndCorruptedTaggedFilesNeverCrash)
{
    // Every tagged fixture cut at several points inside and after its tag, and with its tag bytes overwritten. The
    // result may be either answer; reading must return, and a picture that survives must still be a picture.
    const QByteArray Picture = ColourJPEG();
    // The functions refer to Picture by reference, which holds because both live until the end of
    // this test.
    const std::vector<std::pair<TFormat, std::function<bool(const QString&)>>> Makers = {
        {TFormat::FLAC, [&](const QString& Path) { return TagFLAC(Path, FullVorbisFields, Picture); }},
        {TFormat::Vorbis,
         [&](const QString& Path) { return TagOgg<TagLib::Ogg::Vorbis::File>(Path, FullVorbisFields, Picture); }},
        {TFormat::MP3,
         [&](const QString& Path) { return TagID3v2(TFormat::MP3, Path, [&] { return FullID3v2Frames(Picture); }); }},
        {TFormat::WAVE,
         [&](const QString& Path) { return TagID3v2(TFormat::WAVE, Path, [&] { return FullID3v2Frames(Picture); }); }},
        {TFormat::AIFF,
         [&](const QString& Path) { return TagID3v2(TFormat::AIFF, Path, [&] { return FullID3v2Frames(Picture); }); }},
        {TFormat::M4A,
         [&](const QString& Path) { return testutils::WriteFile(Path, M4ABytes(FullM4AItems(Picture))); }},
    };
    for (const auto& [Format, Make] : Makers) {
        SCOPED_TRACE(Extension(Format).toStdString());
        const QString Whole = Folder + QStringLiteral("whole") + Extension(Format);
        if (!CopyUntagged(Format, Whole)) {
            SkipRow(Extension(Format).toStdString());
            continue;
        }
        ASSERT_TRUE(Make(Whole));
        const QByteArray Bytes = testutils::ReadFile(Whole);
        std::vector<QByteArray> Variants;
        // Seven cuts: four at fixed places near the start, where headers and tags lie, two at a
        // quarter and half of the file, and one that loses the last 200 bytes. A cut past the end
        // would simply keep the whole file.
        for (const qsizetype Cut : {qsizetype(12), qsizetype(40), qsizetype(100), qsizetype(300), Bytes.size() / 4,
                                    Bytes.size() / 2, Bytes.size() - 200})
            Variants.push_back(Bytes.left(Cut));
        for (const qsizetype At : {qsizetype(20), qsizetype(60), qsizetype(150), qsizetype(400)}) {
            QByteArray Corrupted = Bytes;
            // Overwrites 24 bytes with falling values. From offset 20 the first is 255 - 20 = 235,
            // or EB; from offset 400 the result is negative and wraps to 6F. The second condition
            // keeps the loop inside a short file.
            for (qsizetype Index = At; Index < At + 24 && Index < Corrupted.size(); ++Index)
                Corrupted[Index] = static_cast<char>(0xFF - Index);
            Variants.push_back(Corrupted);
        }
        for (size_t Index = 0; Index < Variants.size(); ++Index) {
            SCOPED_TRACE(Index);
            const QString Path = Folder + QStringLiteral("broken") + Extension(Format);
            ASSERT_TRUE(testutils::WriteFile(Path, Variants[Index]));
            TTagHandler Handler;
            Handler.ReadTagsFromFile(Path);
            // No picture is a fine outcome for a damaged file. What must not happen is a picture
            // that counts as present but has no width.
            if (!Handler.AlbumArt().IsEmpty()) {
                EXPECT_GT(Handler.AlbumArt().Width(), 0);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Genre numbers, frame names, pictures

TEST_F(TagHandlerTest, ID3v2GenreNumbersBecomeNamesOnlyInTheirOwnForm)
{
    REQUIRE_FORMAT(TFormat::MP3);
    struct TCase {
        // The text put into the genre frame. Only Expected may differ from it, as the entry list
        // must show this text unchanged.
        QString Stored;
        QString Expected;
        // TagLib writes a bare number as "(n)" into a version 2.3 tag, so that case is stored as version 2.4.
        TagLib::ID3v2::Version Version = TagLib::ID3v2::v3;
    };
    // Numbers in brackets are converted from 0 up to 147. "(148)" and "(200)" lie beyond that and
    // stay as they are, and so do a bare number, a number followed by text, and empty brackets.
    const std::vector<TCase> Cases = {
        {"(17)", "Rock"},         {"(0)", "Blues"},   {"(147)", "SynthPop"}, {"(80)", "Folk"},
        {"(148)", "(148)"},       {"(200)", "(200)"}, {"(-1)", "(-1)"},      {"17", "17", TagLib::ID3v2::v4},
        {"(17)Rock", "(17)Rock"}, {"Jazz", "Jazz"},   {"()", "()"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Stored.toStdString());
        const QString Path = Folder + QStringLiteral("genre.mp3");
        ASSERT_TRUE(CopyUntagged(TFormat::MP3, Path));
        ASSERT_TRUE(TagID3v2(
            TFormat::MP3, Path,
            [&] { return std::vector<TagLib::ID3v2::Frame*>{TextFrame("TCON", Case.Stored, TagLib::String::Latin1)}; },
            Case.Version));
        TTagHandler Handler;
        ASSERT_TRUE(Handler.ReadTagsFromFile(Path));
        EXPECT_EQ(Handler.Genre(), Case.Expected);
        // The entry shows the frame's text as stored.
        EXPECT_THAT(Entries(Handler), ElementsAreArray({std::pair<QString, QString>("Genre", Case.Stored)}));
    }
}

// The reader subtracts one before the lookup: 18 gives name 17, Rock, and 148 gives name 147,
// SynthPop. The edges differ: 0 gives an empty genre that is still listed as an entry, and 149 has
// no name and appears as its decimal digits.
TEST_F(TagHandlerTest, MP4NumericGenresCountFromOne)
{
    const std::vector<std::pair<quint16, QString>> Cases = {
        {18, "Rock"}, {1, "Blues"}, {148, "SynthPop"}, {0, ""}, {149, "149"}};
    for (const auto& [Number, Expected] : Cases) {
        SCOPED_TRACE(Number);
        const QString Path = Folder + QStringLiteral("genre.m4a");
        ASSERT_TRUE(testutils::WriteFile(Path, M4ABytes(GenreItem(Number))));
        TTagHandler Handler;
        ASSERT_TRUE(Handler.ReadTagsFromFile(Path));
        EXPECT_EQ(Handler.Genre(), Expected);
        EXPECT_THAT(Entries(Handler), ElementsAreArray({std::pair<QString, QString>("Genre", Expected)}));
    }
    // A text genre wins over the number.
    const QString Path = Folder + QStringLiteral("both.m4a");
    // Both genre items are in one file, so their values must differ: the number alone would give
    // Rock.
    ASSERT_TRUE(testutils::WriteFile(Path, M4ABytes(GenreItem(18) + TextItem("\xA9gen", QStringLiteral("Jazz")))));
    TTagHandler Handler;
    ASSERT_TRUE(Handler.ReadTagsFromFile(Path));
    EXPECT_EQ(Handler.Genre(), QStringLiteral("Jazz"));
}

// Shows how frames turn into entries: a known identifier gets its name from the table, an
// identifier outside the table is left out, and a user text is listed under its own description.
TEST_F(TagHandlerTest, ID3v2FramesAreNamedByTheDescriptionTable)
{
    struct TCase {
        const char* Name;
        TagLib::ID3v2::Version Version;
        TFrameMaker Frames;
        std::vector<std::pair<QString, QString>> Entries;
        QString Year;
    };
    // Points to keep when changing the reader: a repeated identifier shows the value of its first
    // frame again, so the second artist reads "First"; a user text without description falls back
    // to the general name; a private frame shows its owner and not its data; a picture frame makes
    // no entry. The version 2.4 year keeps the full date.
    const std::vector<TCase> Cases = {
        {"version 2.3 frames keep their own names",
         TagLib::ID3v2::v3,
         [] {
             return std::vector<TagLib::ID3v2::Frame*>{TextFrame("TYER", "2003"), TextFrame("TDAT", "0105"),
                                                       TextFrame("TSIZ", "1234"), TextFrame("TORY", "1970"),
                                                       TextFrame("TCMP", "1") /* not in the table */};
         },
         {{"Year", "2003"}, {"Date", "0105"}, {"Size", "1234"}, {"Original release year", "1970"}},
         "2003"},
        {"version 2.4 year",
         TagLib::ID3v2::v4,
         [] { return std::vector<TagLib::ID3v2::Frame*>{TextFrame("TDRC", "2004-05-06")}; },
         {{"Recording time", "2004-05-06"}},
         "2004-05-06"},
        {"user texts, duplicates and other frame kinds",
         TagLib::ID3v2::v3,
         [] {
             // These frames are made inside the maker because the tag will delete them, so they
             // must not be shared between calls.
             auto* Link = new TagLib::ID3v2::UrlLinkFrame("WOAR");
             Link->setUrl("https://artist.example/");
             auto* Private = new TagLib::ID3v2::PrivateFrame();
             Private->setOwner("owner@example");
             Private->setData("xyz");
             auto* Lyrics = new TagLib::ID3v2::UnsynchronizedLyricsFrame(TagLib::String::UTF16);
             Lyrics->setLanguage("eng");
             Lyrics->setText("La la");
             return std::vector<TagLib::ID3v2::Frame*>{TextFrame("TPE1", "First"),
                                                       UserTextFrame("REPLAYGAIN_TRACK_GAIN", "-6.5 dB"),
                                                       UserTextFrame("", "No description"),
                                                       TextFrame("TPE1", "Second"),
                                                       Link,
                                                       Private,
                                                       Lyrics,
                                                       PictureFrame(ColourJPEG(), "image/jpeg", 3, "front")};
         },
         {{"Artist", "First"},
          {"REPLAYGAIN_TRACK_GAIN", "-6.5 dB"},
          {"User defined text information frame", "No description"},
          {"Artist", "First"},
          {"Official artist/performer webpage", "https://artist.example/"},
          {"Private frame", "owner@example"},
          {"Unsychronized lyric/text transcription", "La la"}},
         ""},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        REQUIRE_FORMAT(TFormat::MP3);
        const QString Path = Folder + QStringLiteral("frames.mp3");
        ASSERT_TRUE(CopyUntagged(TFormat::MP3, Path));
        ASSERT_TRUE(TagID3v2(TFormat::MP3, Path, Case.Frames, Case.Version));
        TTagHandler Handler;
        ASSERT_TRUE(Handler.ReadTagsFromFile(Path));
        EXPECT_THAT(Entries(Handler), ElementsAreArray(Case.Entries));
        EXPECT_EQ(Handler.Year(), Case.Year);
    }
}

// A picture is taken when both its label and its data say JPEG. The spelling "image/jpg" is
// accepted too, and the garbage row starts with the two JPEG marker bytes but does not decode, so
// the start alone is not enough here.
TEST_F(TagHandlerTest, OnlyJPEGPicturesAreTaken)
{
    REQUIRE_FORMAT(TFormat::MP3);
    struct TCase {
        const char* Name;
        QByteArray Data;
        const char* MimeType;
        bool Taken;
    };
    const std::vector<TCase> Cases = {
        {"jpeg", ColourJPEG(), "image/jpeg", true},
        {"jpg spelling", ColourJPEG(), "image/jpg", true},
        {"grey jpeg", GreyJPEG(), "image/jpeg", true},
        {"png", ColourPNG(), "image/png", false},
        {"png labelled jpeg", ColourPNG(), "image/jpeg", false},
        {"garbage labelled jpeg", QByteArray("\xFF\xD8 not really a picture"), "image/jpeg", false},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const QString Mp3 = Folder + QStringLiteral("picture.mp3");
        ASSERT_TRUE(CopyUntagged(TFormat::MP3, Mp3));
        // Type 4 and "back" differ from the values used elsewhere in this test program, so they
        // cannot be mistaken for a default of the reader.
        ASSERT_TRUE(TagID3v2(TFormat::MP3, Mp3, [&] {
            return std::vector<TagLib::ID3v2::Frame*>{PictureFrame(Case.Data, Case.MimeType, 4, "back")};
        }));
        TTagHandler Handler;
        ASSERT_TRUE(Handler.ReadTagsFromFile(Mp3));
        EXPECT_EQ(!Handler.AlbumArt().IsEmpty(), Case.Taken);
        // Description and type come from the picture frame whether or not its picture is usable.
        EXPECT_EQ(Handler.CoverDescription(), QStringLiteral("back"));
        EXPECT_EQ(Handler.CoverType(), 4);

        // The MP3 half has already been checked at this point, so a missing flac encoder costs
        // just the second half, and the skipped row says so.
        if (UntaggedFile(TFormat::FLAC).isEmpty()) {
            SkipRow(std::string(Case.Name) + " in flac");
            continue;
        }
        const QString Flac = Folder + QStringLiteral("picture.flac");
        ASSERT_TRUE(CopyUntagged(TFormat::FLAC, Flac));
        ASSERT_TRUE(TagFLAC(Flac, {{"TITLE", "T"}}, Case.Data, Case.MimeType));
        TTagHandler FlacHandler;
        ASSERT_TRUE(FlacHandler.ReadTagsFromFile(Flac));
        EXPECT_EQ(!FlacHandler.AlbumArt().IsEmpty(), Case.Taken);
    }
}

// All three covers claim to be JPEG, but the last one holds PNG data. It must be passed over by
// its first bytes and must not clear the picture found before it, so the second cover remains.
TEST_F(TagHandlerTest, MP4PicturesNeedAJPEGStartAndTheLastOneWins)
{
    // Another size and colour than ColourJPEG, so the bytes of the first and the second cover
    // differ and the comparison can tell which one was kept.
    QImage Second(20, 20, QImage::Format_RGB32);
    Second.fill(Qt::green);
    const QByteArray SecondJPEG = ImageBytes(Second, "JPEG");
    const QString Path = Folder + QStringLiteral("covers.m4a");
    ASSERT_TRUE(testutils::WriteFile(
        Path, M4ABytes(CoverItem(ColourJPEG(), 13) + CoverItem(SecondJPEG, 13) + CoverItem(ColourPNG(), 13))));
    TTagHandler Handler;
    ASSERT_TRUE(Handler.ReadTagsFromFile(Path));
    EXPECT_EQ(Handler.AlbumArt().Data(), SecondJPEG);
    // Covers are not listed as entries, yet the read answers true: an item list that holds nothing
    // but pictures still counts as a tag.
    EXPECT_THAT(Handler.TagList(), IsEmpty());
}

// ---------------------------------------------------------------------------------------------------------------
// Writing

void Fill(TTagHandler& Handler, const QByteArray& Picture)
{
    // The title has one letter that fits Latin-1 and one that does not, so a writer that falls
    // back to 8-bit text loses the second and the comparison fails.
    Handler.SetTitle(QStringLiteral("T\u00eftle \u4e2d"));
    Handler.SetArtist(QStringLiteral("Artist"));
    Handler.SetAlbumArtist(QStringLiteral("Album Artist"));
    Handler.SetAlbum(QStringLiteral("Album"));
    Handler.SetYear(QStringLiteral("1999"));
    Handler.SetComment(QStringLiteral("A comment"));
    Handler.SetTrack(5);
    Handler.SetGenre(QStringLiteral("Rock"));
    Handler.SetDisc(2);
    Handler.SetCoverType(3);
    Handler.SetCoverDescription(QStringLiteral("front"));
    // Without a picture the cover type and description are still set; just the image stays unset.
    // The XML tests use it this way.
    if (!Picture.isEmpty()) {
        TJPEGPicture Art;
        // LoadFromData has to accept the bytes before SetAlbumArt gets them. A failure is reported
        // here, and the caller goes on.
        EXPECT_TRUE(Art.LoadFromData(Picture));
        Handler.SetAlbumArt(Art);
    }
}

// Reads the written files with TagLib directly rather than with the handler, so an error that the
// handler's reader and writer share cannot cancel itself out.
TEST_F(TagHandlerTest, XiphWritersUseTheStandardNamesAndDescribeThePicture)
{
    for (const TFormat Format : {TFormat::FLAC, TFormat::Vorbis, TFormat::Opus}) {
        SCOPED_TRACE(static_cast<int>(Format));
        if (UntaggedFile(Format).isEmpty()) {
            SkipRow(Extension(Format).toStdString());
            continue;
        }
        // The colour and the grey picture lead to different depths, 24 and 8, so a writer with a
        // fixed value fails in one of the two passes.
        for (const QByteArray& Picture : {ColourJPEG(), GreyJPEG()}) {
            const QString Path = Folder + QStringLiteral("written") + Extension(Format);
            ASSERT_TRUE(CopyUntagged(Format, Path));
            // Fields that were there before are replaced, not kept.
            if (Format == TFormat::FLAC) {
                ASSERT_TRUE(TagFLAC(Path, {{"OLD", "gone"}}, ColourPNG(), "image/png"));
            }
            TTagHandler Writer;
            Fill(Writer, Picture);
            ASSERT_TRUE(Writer.WriteTagsToFile(Path));

            const QByteArray Name = QFile::encodeName(Path);
            // Owns the opened file. Comment and the pointers in Pictures belong to that file, so
            // it has to stay alive until the last check of the pass.
            std::unique_ptr<TagLib::File> File;
            TagLib::Ogg::XiphComment* Comment = nullptr;
            TagLib::List<TagLib::FLAC::Picture*> Pictures;
            if (Format == TFormat::FLAC) {
                auto* Flac = new TagLib::FLAC::File(Name.constData());
                File.reset(Flac);
                Comment = Flac->xiphComment();
                // FLAC keeps pictures in blocks of the file, the Ogg formats inside the comment,
                // hence the different sources in the three branches.
                Pictures = Flac->pictureList();
            } else if (Format == TFormat::Vorbis) {
                auto* Vorbis = new TagLib::Ogg::Vorbis::File(Name.constData());
                File.reset(Vorbis);
                Comment = Vorbis->tag();
                Pictures = Comment->pictureList();
            } else {
                auto* Opus = new TagLib::Ogg::Opus::File(Name.constData());
                File.reset(Opus);
                Comment = Opus->tag();
                Pictures = Comment->pictureList();
            }
            ASSERT_NE(Comment, nullptr);
            std::map<QString, QString> Fields;
            for (const auto& [Key, Values] : Comment->fieldListMap())
                Fields[Q(Key)] = Q(Values.toString("|"));
            const std::map<QString, QString> Expected = {{"TITLE", QStringLiteral("T\u00eftle \u4e2d")},
                                                         {"ARTIST", "Artist"},
                                                         {"ALBUMARTIST", "Album Artist"},
                                                         {"ALBUM", "Album"},
                                                         {"DATE", "1999"},
                                                         {"COMMENT", "A comment"},
                                                         {"TRACKNUMBER", "5"},
                                                         {"GENRE", "Rock"},
                                                         {"DISCNUMBER", "2"}};
            // Compares the whole map, so a left-over field such as OLD fails as well as a missing
            // one. Values of a repeated field are joined with "|" above, so a duplicate shows up
            // as a changed text.
            EXPECT_EQ(Fields, Expected);
            // An ASSERT, because the next line takes the first element and an empty list has none.
            // Exactly one picture also shows that the earlier PNG was replaced.
            ASSERT_EQ(Pictures.size(), 1u);
            const TagLib::FLAC::Picture& Written = *Pictures.front();
            EXPECT_EQ(Bytes(Written.data()), Picture);
            EXPECT_EQ(Written.type(), TagLib::FLAC::Picture::FrontCover);
            EXPECT_EQ(Q(Written.mimeType()), QStringLiteral("image/jpeg"));
            EXPECT_EQ(Q(Written.description()), QStringLiteral("front"));
            const QImage Image = QImage::fromData(Picture, "JPEG");
            EXPECT_EQ(Written.width(), Image.width());
            EXPECT_EQ(Written.height(), Image.height());
            EXPECT_EQ(Written.colorDepth(), Image.isGrayscale() ? 8 : 24);
            // Zero is the FLAC value for pictures without a colour table, which a JPEG does not
            // have.
            EXPECT_EQ(Written.numColors(), 0);
        }
    }
}

TEST_F(TagHandlerTest, ID3v2WritersWriteVersion23TextsWithoutTheDisc)
{
    struct TCase {
        TFormat Format;
        // False for WAVE: the writer is expected to leave the comment out there, so neither the
        // entry nor the frame is looked for.
        bool HasComment;
    };
    for (const TCase& Case : {TCase{TFormat::MP3, true}, TCase{TFormat::WAVE, false}}) {
        SCOPED_TRACE(Extension(Case.Format).toStdString());
        if (UntaggedFile(Case.Format).isEmpty()) {
            SkipRow(Extension(Case.Format).toStdString());
            continue;
        }
        const QString Path = Folder + QStringLiteral("written") + Extension(Case.Format);
        ASSERT_TRUE(CopyUntagged(Case.Format, Path));
        // Frames that were there before are replaced, not kept.
        ASSERT_TRUE(TagID3v2(Case.Format, Path, [] { return FullID3v2Frames(GreyJPEG()); }));
        // The picture put in beforehand was the grey one and the writer gets the colour one, so
        // the byte comparison further down tells a replaced picture from a kept one.
        TTagHandler Writer;
        Fill(Writer, ColourJPEG());
        Writer.SetLanguageID("deu");
        Writer.SetCommentDescription(QStringLiteral("note"));
        ASSERT_TRUE(Writer.WriteTagsToFile(Path));

        const QByteArray Name = QFile::encodeName(Path);
        std::unique_ptr<TagLib::File> File;
        TagLib::ID3v2::Tag* Tag = nullptr;
        if (Case.Format == TFormat::MP3) {
            auto* Mpeg = new TagLib::MPEG::File(Name.constData());
            File.reset(Mpeg);
            Tag = Mpeg->ID3v2Tag();
        } else {
            auto* Wave = new TagLib::RIFF::WAV::File(Name.constData());
            File.reset(Wave);
            Tag = Wave->ID3v2Tag();
        }
        ASSERT_NE(Tag, nullptr);
        // Checked on the raw header, because the frame names alone would not prove the version:
        // TagLib converts some frames between versions when it reads and writes.
        EXPECT_EQ(Tag->header()->majorVersion(), 3u);
        // Read back by the handler: TYER is there as "Year", TPOS ("Disc") is not.
        TTagHandler Reader;
        ASSERT_TRUE(Reader.ReadTagsFromFile(Path));
        std::vector<QString> Elements;
        for (const basstessaro::TTag& Entry : Reader.TagList())
            Elements.push_back(Entry.Element);
        std::vector<QString> Expected = {"Title", "Artist", "Album artist", "Album", "Year", "Track", "Genre"};
        if (Case.HasComment)
            Expected.push_back(QStringLiteral("Comments"));
        // Order is left open on purpose, as TagLib may write frames in another order than they
        // were set. The list must still be complete and hold nothing more, so the earlier "MOOD"
        // and "Composer" have to be gone.
        EXPECT_THAT(Elements, ::testing::UnorderedElementsAreArray(Expected));
        EXPECT_EQ(Reader.Year(), QStringLiteral("1999"));
        EXPECT_EQ(Q(Tag->title()), QStringLiteral("T\u00eftle \u4e2d"));
        EXPECT_EQ(Tag->track(), 5u);

        // The cast gives null when the frame is of another kind, which the next line turns into a
        // clear failure instead of a crash.
        const auto* Artist = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(Tag->frameList("TPE1").front());
        ASSERT_NE(Artist, nullptr);
        // MP3 texts are UTF-16; WAVE texts are 8-bit where they fit.
        EXPECT_EQ(Artist->textEncoding(), Case.Format == TFormat::MP3 ? TagLib::String::UTF16 : TagLib::String::Latin1);
        if (Case.HasComment) {
            const auto* Comment = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(Tag->frameList("COMM").front());
            ASSERT_NE(Comment, nullptr);
            EXPECT_EQ(Bytes(Comment->language()), QByteArray("deu"));
            EXPECT_EQ(Q(Comment->description()), QStringLiteral("note"));
            EXPECT_EQ(Q(Comment->text()), QStringLiteral("A comment"));
        }
        const auto* Picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(Tag->frameList("APIC").front());
        ASSERT_NE(Picture, nullptr);
        EXPECT_EQ(Bytes(Picture->picture()), ColourJPEG());
        EXPECT_EQ(Q(Picture->mimeType()), QStringLiteral("image/jpeg"));
        EXPECT_EQ(Picture->type(), TagLib::ID3v2::AttachedPictureFrame::FrontCover);
        EXPECT_EQ(Q(Picture->description()), QStringLiteral("front"));
    }
}

// A refused write must leave the disk as it was: no file appears for a missing name, and existing
// files keep their bytes.
TEST_F(TagHandlerTest, WriterRefusesOtherExtensionsAndFilesItCannotOpen)
{
    TTagHandler Writer;
    Fill(Writer, ColourJPEG());
    for (const char* Name : {"missing.mp3", "missing.flac", "missing.ogg", "missing.wav"}) {
        SCOPED_TRACE(Name);
        EXPECT_FALSE(Writer.WriteTagsToFile(Folder + QLatin1String(Name)));
        EXPECT_FALSE(QFile::exists(Folder + QLatin1String(Name))) << "no file is made";
    }
    const QString M4A = Folder + QStringLiteral("tune.m4a");
    // M4A can be read but not written, so even a well-formed file is refused. M4ABytes gives the
    // same bytes on each call, which lets the comparison below build them again.
    ASSERT_TRUE(testutils::WriteFile(M4A, M4ABytes(QByteArray(), false)));
    EXPECT_FALSE(Writer.WriteTagsToFile(M4A));
    EXPECT_EQ(testutils::ReadFile(M4A), M4ABytes(QByteArray(), false));
    const QString Text = Folder + QStringLiteral("text.flac");
    ASSERT_TRUE(testutils::WriteFile(Text, "not a flac file"));
    EXPECT_FALSE(Writer.WriteTagsToFile(Text));
    EXPECT_EQ(testutils::ReadFile(Text), QByteArray("not a flac file"));
}

// ---------------------------------------------------------------------------------------------------------------
// Write-through: read a source, write a destination, read the destination back

TEST_F(TagHandlerTest, WriteThroughKeepsTheUniformFieldsAndThePicture)
{
    struct TCase {
        const char* Name;
        // Source and Destination may be the same format. The files have different base names, so
        // such a row still copies between two files.
        TFormat Source;
        std::function<bool(const QString&, const QByteArray&)> Tag;
        TFormat Destination;
        // What the destination gives when read back, which is less than the source where the
        // destination's writer leaves something out.
        TUniform Expected;
        int DestinationCoverType; // as written into the destination's picture
    };
    // Uses the standard names with totals, so the copy also shows the numbers being cut: "5/12"
    // arrives as 5 and "2/3" as 2.
    const TFields StandardFields = {{"TITLE", "Title"},      {"ARTIST", "Artist"}, {"ALBUMARTIST", "Album Artist"},
                                    {"ALBUM", "Album"},      {"DATE", "2001"},     {"COMMENT", "A comment"},
                                    {"TRACKNUMBER", "5/12"}, {"GENRE", "Jazz"},    {"DISCNUMBER", "2/3"}};
    const TUniform FromStandard = {"Title", "Artist", "Album Artist", "Album", "2001", "A comment", 5, "Jazz", 2};
    const TUniform FromID3v2 = {
        QStringLiteral("Title \u00e9"), "Artist", "Album Artist", "Album", "1999", "A comment", 5, "Rock", 2};
    const auto Mp3Source = [](const QString& Path, const QByteArray& Picture) {
        return TagID3v2(TFormat::MP3, Path, [&] { return FullID3v2Frames(Picture); });
    };
    // Refers to StandardFields by reference, which is declared in the same test and so outlives
    // the table that stores this function.
    const auto FlacSource = [&](const QString& Path, const QByteArray& Picture) {
        return TagFLAC(Path, StandardFields, Picture);
    };
    const auto OggSource = [&](const QString& Path, const QByteArray& Picture) {
        return TagOgg<TagLib::Ogg::Vorbis::File>(Path, StandardFields, Picture);
    };
    TUniform WithoutDisc = FromStandard;
    WithoutDisc.Disc = 0; // MP3 files get no disc number
    // The cover type survives just from MP3 sources: the FLAC and Vorbis readers do not take it
    // over, so their rows expect 0 although the source picture has type 3. The WAVE row loses the
    // comment and the disc, the MP3 row the disc.
    const std::vector<TCase> Cases = {
        {"mp3 to ogg", TFormat::MP3, Mp3Source, TFormat::Vorbis, FromID3v2, 3},
        {"flac to mp3", TFormat::FLAC, FlacSource, TFormat::MP3, WithoutDisc, 0},
        {"ogg to flac", TFormat::Vorbis, OggSource, TFormat::FLAC, FromStandard, 0},
        {"flac to flac", TFormat::FLAC, FlacSource, TFormat::FLAC, FromStandard, 0},
        {"ogg to ogg", TFormat::Vorbis, OggSource, TFormat::Vorbis, FromStandard, 0},
        {"mp3 to wave",
         TFormat::MP3,
         Mp3Source,
         TFormat::WAVE,
         {QStringLiteral("Title \u00e9"), "Artist", "Album Artist", "Album", "1999", "", 5, "Rock", 0},
         3},
    };
    const QByteArray Picture = ColourJPEG();
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        if (UntaggedFile(Case.Source).isEmpty() || UntaggedFile(Case.Destination).isEmpty()) {
            SkipRow(Case.Name);
            continue;
        }
        const QString Source = Folder + QStringLiteral("source") + Extension(Case.Source);
        const QString Destination = Folder + QStringLiteral("destination") + Extension(Case.Destination);
        ASSERT_TRUE(CopyUntagged(Case.Source, Source));
        ASSERT_TRUE(CopyUntagged(Case.Destination, Destination));
        ASSERT_TRUE(Case.Tag(Source, Picture));

        TTagHandler Copier;
        // One handler reads and then writes, with no setter called in between, so whatever arrives
        // in the destination went through the handler's own fields.
        ASSERT_TRUE(Copier.ReadTagsFromFile(Source));
        ASSERT_TRUE(Copier.WriteTagsToFile(Destination));

        TTagHandler Reader;
        ASSERT_TRUE(Reader.ReadTagsFromFile(Destination));
        ExpectUniform(Reader, Case.Expected);
        EXPECT_EQ(Reader.AlbumArt().Data(), Picture);
        // The handler reports a picture's type for ID3v2 files and not for FLAC or Ogg. For those
        // two the stored type is read with TagLib in the branches below.
        if (Case.Destination == TFormat::MP3 || Case.Destination == TFormat::WAVE) {
            EXPECT_EQ(Reader.CoverType(), Case.DestinationCoverType);
        }
        if (Case.Destination == TFormat::FLAC) {
            TagLib::FLAC::File Flac(QFile::encodeName(Destination).constData());
            ASSERT_EQ(Flac.pictureList().size(), 1u);
            EXPECT_EQ(static_cast<int>(Flac.pictureList().front()->type()), Case.DestinationCoverType);
        }
        if (Case.Destination == TFormat::Vorbis) {
            TagLib::Ogg::Vorbis::File Vorbis(QFile::encodeName(Destination).constData());
            ASSERT_EQ(Vorbis.tag()->pictureList().size(), 1u);
            EXPECT_EQ(static_cast<int>(Vorbis.tag()->pictureList().front()->type()), Case.DestinationCoverType);
        }
    }
}

// Covers the order in which names are tried. For Ogg files the short names YEAR, TRACK and DISC go
// before DATE, TRACKNUMBER and DISCNUMBER; for FLAC this holds for the disc alone.
TEST_F(TagHandlerTest, VorbisCommentsFallBackToTheStandardNames)
{
    struct TCase {
        const char* Name;
        TFormat Format;
        TFields Fields;
        QString Year;
        int Track;
        int Disc;
    };
    // Where both names are present they carry different values, so the result names the winner:
    // DATE 2010 with YEAR 1990 gives 1990. An absent year is expected as empty text, an absent
    // track or disc as 0.
    const std::vector<TCase> Cases = {
        {"ogg standard names only",
         TFormat::Vorbis,
         {{"DATE", "2010"}, {"TRACKNUMBER", "3/9"}, {"DISCNUMBER", "2/2"}},
         "2010",
         3,
         2},
        {"ogg short names win",
         TFormat::Vorbis,
         {{"DATE", "2010"}, {"YEAR", "1990"}, {"TRACKNUMBER", "3"}, {"TRACK", "4"}, {"DISCNUMBER", "2"}, {"DISC", "1"}},
         "1990",
         4,
         1},
        {"opus standard names only",
         TFormat::Opus,
         {{"DATE", "2010"}, {"TRACKNUMBER", "3/9"}, {"DISCNUMBER", "2/2"}},
         "2010",
         3,
         2},
        {"flac disc number",
         TFormat::FLAC,
         {{"DATE", "2010"}, {"TRACKNUMBER", "3"}, {"DISCNUMBER", "2/2"}},
         "2010",
         3,
         2},
        {"flac disc wins", TFormat::FLAC, {{"DISCNUMBER", "2"}, {"DISC", "1"}}, "", 0, 1},
        // FLAC reads the standard year and track only.
        {"flac ignores short year and track", TFormat::FLAC, {{"YEAR", "1990"}, {"TRACK", "4"}}, "", 0, 0},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        if (UntaggedFile(Case.Format).isEmpty()) {
            SkipRow(Case.Name);
            continue;
        }
        const QString Path = Folder + QStringLiteral("standard") + Extension(Case.Format);
        ASSERT_TRUE(CopyUntagged(Case.Format, Path));
        if (Case.Format == TFormat::FLAC)
            ASSERT_TRUE(TagFLAC(Path, Case.Fields));
        else if (Case.Format == TFormat::Vorbis)
            ASSERT_TRUE(TagOgg<TagLib::Ogg::Vorbis::File>(Path, Case.Fields));
        else
            ASSERT_TRUE(TagOgg<TagLib::Ogg::Opus::File>(Path, Case.Fields));
        TTagHandler Handler;
        ASSERT_TRUE(Handler.ReadTagsFromFile(Path));
        EXPECT_EQ(Handler.Year(), Case.Year);
        EXPECT_EQ(Handler.Track(), Case.Track);
        EXPECT_EQ(Handler.Disc(), Case.Disc);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// XML

TEST(TagHandlerXML, WritesTheFieldsInOrderAndReadsThemBack)
{
    TTagHandler Source;
    Fill(Source, QByteArray());
    // Holds the characters with a meaning in XML and a carriage return with line feed. XML parsers
    // turn a literal pair into a single line feed, so getting both back is the harder part of this
    // check.
    Source.SetComment(QStringLiteral("Line one\r\nLine <two> & \"three\""));
    // "%1" must stay text; a control character XML cannot carry is left out.
    Source.SetGenre(QStringLiteral("Rock %1\u0001 \U0001F3B8"));
    const QString Text = Source.XML();
    EXPECT_TRUE(Text.startsWith(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"))) << Text.toStdString();
    // Track and disc are searched for together with their first digit, so an empty element in the
    // right place does not pass.
    const QStringList Order = {"<metadata>", "<title>",  "<artist>", "<albumartist>", "<album>",    "<year>",
                               "<comment>",  "<track>5", "<genre>",  "<disc>2",       "</metadata>"};
    qsizetype Position = 0;
    for (const QString& Element : Order) {
        // The search starts at the previous hit, so an element that comes too early is not found.
        // The result is then -1, which fails the expectation, and the maximum below keeps the old
        // position for the next search.
        const qsizetype Found = Text.indexOf(Element, Position);
        EXPECT_GE(Found, Position) << Element.toStdString() << " in " << Text.toStdString();
        Position = std::max(Position, Found);
    }

    TTagHandler Target;
    ASSERT_TRUE(Target.ReadTagsFromXML(Text));
    // Read into a fresh handler, so nothing can be left from Source. The genre lacks just the
    // control character: "Rock %1" and the space before the guitar sign remain.
    ExpectUniform(Target, {QStringLiteral("T\u00eftle \u4e2d"), "Artist", "Album Artist", "Album", "1999",
                           "Line one\r\nLine <two> & \"three\"", 5, QStringLiteral("Rock %1 \U0001F3B8"), 2});
}

TEST(TagHandlerXML, MissingChildrenAndBadNumbersGiveEmptyAndZero)
{
    TTagHandler Handler;
    // Filled first, so the test also shows that elements absent from the XML clear the old values
    // instead of leaving them.
    Fill(Handler, QByteArray());
    ASSERT_TRUE(Handler.ReadTagsFromXML(QStringLiteral(
        "<?xml version=\"1.0\"?><metadata><title>Only</title><track>five</track><disc> 7 </disc></metadata>")));
    // "five" is not a number and gives 0, while the spaces around 7 are ignored.
    ExpectUniform(Handler, {"Only", "", "", "", "", "", 0, "", 7});
}

TEST(TagHandlerXML, EmptyOrMalformedTextChangesNothing)
{
    // Empty text, an unclosed element, plain text and mismatched tags. The second and the fourth
    // contain a title before the error, so a reader that stored values while parsing would be
    // caught by the title check.
    for (const QString& Bad : {QString(), QStringLiteral("<metadata><title>Open"), QStringLiteral("not xml at all"),
                               QStringLiteral("<metadata><title>x</artist></metadata>")}) {
        SCOPED_TRACE(Bad.toStdString());
        TTagHandler Handler;
        Fill(Handler, QByteArray());
        EXPECT_FALSE(Handler.ReadTagsFromXML(Bad));
        EXPECT_EQ(Handler.Title(), QStringLiteral("T\u00eftle \u4e2d"));
        EXPECT_EQ(Handler.Track(), 5);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// File names

TEST_F(TagHandlerTest, OddFileNamesAreReadAndWritten)
{
    REQUIRE_FORMAT(TFormat::FLAC);
    // Names with quotes, shell syntax, a leading dash, a line break, a tab and letters outside
    // ASCII. The last one also has its extension in capitals, so matching the extension must not
    // depend on case.
    const std::vector<QString> Names = {
        QStringLiteral("it's \"quoted\".flac"),
        QStringLiteral("$(touch pwned).flac"),
        QStringLiteral("-f.flac"),
        QStringLiteral("new\nline.flac"),
        QStringLiteral("spaces  and  tabs\t.flac"),
        QStringLiteral("\u00fcmlaut \u4e2d.FLAC"),
    };
    const QByteArray Picture = ColourJPEG();
    for (const QString& Name : Names) {
        SCOPED_TRACE(Name.toStdString());
        const QString Path = Folder + Name;
        ASSERT_TRUE(CopyUntagged(TFormat::FLAC, Path));
        ASSERT_TRUE(TagFLAC(Path, {{"TITLE", "Odd"}}, Picture));
        TTagHandler Handler;
        ASSERT_TRUE(Handler.ReadTagsFromFile(Path));
        EXPECT_EQ(Handler.Title(), QStringLiteral("Odd"));
        // Changes one field on a handler that has read the file and writes it back to the same
        // path. The picture must come through this round trip unchanged.
        Handler.SetTitle(QStringLiteral("Renamed"));
        ASSERT_TRUE(Handler.WriteTagsToFile(Path));
        TTagHandler Reader;
        ASSERT_TRUE(Reader.ReadTagsFromFile(Path));
        EXPECT_EQ(Reader.Title(), QStringLiteral("Renamed"));
        EXPECT_EQ(Reader.AlbumArt().Data(), Picture);
    }
    // If a name ever went through a shell, the command inside it would create this file, either in
    // the working directory or in the scratch folder; both are checked.
    EXPECT_FALSE(QFile::exists(QStringLiteral("pwned")));
    EXPECT_FALSE(QFile::exists(Folder + QStringLiteral("pwned")));
}

// Entries of a folder by their raw names; Qt's own listing leaves out names that are not UTF-8.
int CountFolderEntries(const QByteArray& Folder)
{
    // Gives -1 when the folder cannot be opened, so that this is not mistaken for an empty one.
    // The names "." and ".." are not counted.
    DIR* Directory = ::opendir(Folder.constData());
    if (Directory == nullptr)
        return -1;
    int Count = 0;
    while (const dirent* Entry = ::readdir(Directory))
        if (std::strcmp(Entry->d_name, ".") != 0 && std::strcmp(Entry->d_name, "..") != 0)
            ++Count;
    ::closedir(Directory);
    return Count;
}

// The file exists under a name that Qt cannot express. Reading and writing through the handler
// must both answer false, create nothing under a similar name and leave the content alone.
TEST_F(TagHandlerTest, NamesThatAreNotUTF8FailWithoutHarm)
{
    REQUIRE_FORMAT(TFormat::FLAC);
    // A QString cannot hold these bytes; the name the handler gets no longer reaches the file, and nothing else is
    // touched.
    const QByteArray RawName = QFile::encodeName(Folder) + QByteArray("bad\xff\xfe name.flac");
    const QByteArray Content = testutils::ReadFile(UntaggedFile(TFormat::FLAC));
    // Qt cannot remove what it cannot name, so the scratch folder's clean-up would leave this file behind.
    const std::unique_ptr<const char, std::function<void(const char*)>> Remover(
        RawName.constData(), [](const char* Name) { ::unlink(Name); });
    // Made with the system call, which takes the raw bytes of the name; QFile would first need
    // them as a QString.
    const int Descriptor = ::open(RawName.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(Descriptor, 0);
    ASSERT_EQ(::write(Descriptor, Content.constData(), static_cast<size_t>(Content.size())), Content.size());
    ::close(Descriptor);

    // Decoding replaces the invalid bytes, so encoding Name again gives a different file name, one
    // that does not exist in the folder.
    const QString Name = QFile::decodeName(RawName);
    TTagHandler Handler;
    Fill(Handler, ColourJPEG());
    EXPECT_FALSE(Handler.WriteTagsToFile(Name));
    TTagHandler Reader;
    EXPECT_FALSE(Reader.ReadTagsFromFile(Name));
    // The one entry is the file made above. A second one would mean that the writer had created a
    // file under the altered name.
    EXPECT_EQ(CountFolderEntries(QFile::encodeName(Folder)), 1) << "no other file was made";
    QFile Raw;
    // QFile gets an open descriptor because it cannot open the file by name; AutoCloseHandle makes
    // it close the descriptor at the end of the test.
    ASSERT_TRUE(Raw.open(::open(RawName.constData(), O_RDONLY), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    EXPECT_EQ(Raw.readAll(), Content);
}

} // namespace
