/*
 * Builds short sine-wave audio files for tests and writes and reads their tags. MakeAudio writes a
 * PCM WAVE file itself through WriteWave; for other formats it writes a temporary one and has
 * RunProgram start a command-line encoder on it. WriteTags and ReadTags then work on the finished
 * file with TagLib, both through a property map, so a test can compare what it wrote with what a
 * converter kept. The functions returning a message return an empty string on success. No state is
 * kept between calls.
 */
#include "audiofixtures.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QtEndian>

#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fixtures {

namespace {

// Left and right carry different tones, so a channel mix-up or a mono downmix shows in the samples.
double SineValue(int64_t Frame, int Channel, const TPCMFormat& Format)
{
    // Channels past the second repeat its 660 Hz tone. The phase comes from the frame number
    // alone, so a sample can be computed without those before it.
    const double frequency = Channel == 0 || Format.OneTone ? 440.0 : 660.0;
    return Format.Level * std::sin(2.0 * M_PI * frequency * double(Frame) / double(Format.Rate));
}

// The WAVE speaker mask of the usual layout for a channel count (FLAC's own assignments).
uint32_t SpeakerMask(int Channels)
{
    // Each mask has as many bits set as its entry has channels: 6 channels give 0x3F, six bits.
    // Counts outside 1 to 8 give 0, which names no speakers.
    static const uint32_t masks[] = {0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};
    return Channels >= 1 && Channels <= 8 ? masks[Channels - 1] : 0;
}

void PutLE(QByteArray& Out, uint32_t Value, int Bytes)
{
    // Lowest byte first: 0xFFFE in 2 bytes becomes FE FF. Higher bytes are dropped, which is how a
    // negative 24-bit sample passed as a 32-bit value keeps its sign. Bytes may be at most 4, the
    // width of Value.
    for (int i = 0; i < Bytes; ++i)
        Out.append(char((Value >> (8 * i)) & 0xFF));
}

// The encoding is named because TagLib takes a plain char string as Latin-1, which would garble an
// umlaut.
TagLib::String ToTagLib(const QString& Text)
{
    return TagLib::String(Text.toUtf8().constData(), TagLib::String::UTF8);
}

QString FromTagLib(const TagLib::String& Text)
{
    // The argument asks for UTF-8, the counterpart of ToTagLib. The buffer belongs to Text, and
    // fromUtf8 copies it before returning.
    return QString::fromUtf8(Text.toCString(true));
}

TagLib::PropertyMap Properties(const TTags& Tags)
{
    TagLib::PropertyMap map;
    // An empty text adds no key at all, rather than a key with an empty value.
    const auto put = [&map](const char* Name, const QString& Value) {
        if (!Value.isEmpty())
            map.replace(Name, TagLib::StringList(ToTagLib(Value)));
    };
    put("TITLE", Tags.Title);
    put("ARTIST", Tags.Artist);
    put("ALBUM", Tags.Album);
    put("ALBUMARTIST", Tags.AlbumArtist);
    put("DATE", Tags.Year);
    put("GENRE", Tags.Genre);
    put("COMMENT", Tags.Comment);
    // Zero means no number. Otherwise a fixed total is added, so track 3 is stored as "3/12" and
    // LeadingNumber has to cut the total off again.
    if (Tags.Track)
        put("TRACKNUMBER", QStringLiteral("%1/12").arg(Tags.Track));
    if (Tags.Disc)
        put("DISCNUMBER", QStringLiteral("%1/3").arg(Tags.Disc));
    return map;
}

// The caller must hand the returned picture to a file or tag, which then owns and deletes it. The
// dimensions are decoded from Cover itself; bytes that are no JPEG give 0 by 0.
TagLib::FLAC::Picture* XiphPicture(const QByteArray& Cover, const QString& Description)
{
    const QImage image = QImage::fromData(Cover, "JPEG");
    auto* picture = new TagLib::FLAC::Picture;
    picture->setType(TagLib::FLAC::Picture::FrontCover);
    picture->setMimeType("image/jpeg");
    picture->setDescription(ToTagLib(Description));
    picture->setWidth(image.width());
    picture->setHeight(image.height());
    picture->setColorDepth(24);
    picture->setData(TagLib::ByteVector(Cover.constData(), uint(Cover.size())));
    return picture;
}

// The tag owns the frame once addFrame has it, so it must not be deleted here.
void AddID3Picture(TagLib::ID3v2::Tag& Tag, const QByteArray& Cover, const QString& Description)
{
    auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
    frame->setMimeType("image/jpeg");
    frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    frame->setDescription(ToTagLib(Description));
    frame->setPicture(TagLib::ByteVector(Cover.constData(), uint(Cover.size())));
    Tag.addFrame(frame);
}

// Reads "3/12" as 3 and a plain "3" as 3. A missing key and a text that is no number both give 0,
// the same value that stands for no number when writing.
int LeadingNumber(const TagLib::PropertyMap& Map, const char* Name)
{
    if (!Map.contains(Name) || Map[Name].isEmpty())
        return 0;
    return FromTagLib(Map[Name].front()).section(QLatin1Char('/'), 0, 0).toInt();
}

// Only the first of several values is returned. The emptiness check comes first because front()
// needs a list with at least one element.
QString First(const TagLib::PropertyMap& Map, const char* Name)
{
    if (!Map.contains(Name) || Map[Name].isEmpty())
        return QString();
    return FromTagLib(Map[Name].front());
}

} // namespace

// Must keep the scale and rounding of WriteWave's 16-bit branch, so that expected samples match
// the file's exactly. Format fields other than the rate stay at their defaults.
int16_t Sine16(int64_t Frame, int Channel, int Rate)
{
    TPCMFormat format;
    format.Rate = Rate;
    return int16_t(std::lround(SineValue(Frame, Channel, format) * 32767.0));
}

bool WriteWave(const QString& Path, const TPCMFormat& Format)
{
    const int64_t frames = int64_t(std::llround(Format.Seconds * Format.Rate));
    const int sampleBytes = Format.Bits / 8;
    QByteArray data;
    data.reserve(int(frames * Format.Channels * sampleBytes));
    for (int64_t frame = 0; frame < frames; ++frame)
        for (int channel = 0; channel < Format.Channels; ++channel) {
            const double value = SineValue(frame, channel, Format);
            // Bits must be 16 or 24: any other value is written as 3-byte samples. The factors are
            // the largest positive values of each width, so a full-scale +1.0 still fits, where
            // 32768 would wrap to negative.
            if (Format.Bits == 16)
                PutLE(data, uint16_t(int16_t(std::lround(value * 32767.0))), 2);
            else
                PutLE(data, uint32_t(int32_t(std::lround(value * 8388607.0))), 3);
        }
    // The plain header has no field for speaker positions, so more than two channels use the
    // extensible form.
    const bool extensible = Format.Channels > 2;
    QByteArray format;
    PutLE(format, extensible ? 0xFFFE : 1, 2);
    PutLE(format, uint32_t(Format.Channels), 2);
    PutLE(format, uint32_t(Format.Rate), 4);
    // Bytes per second, then bytes per frame: 16-bit stereo at 44100 Hz gives 176400 and 4.
    PutLE(format, uint32_t(Format.Rate * Format.Channels * sampleBytes), 4);
    PutLE(format, uint32_t(Format.Channels * sampleBytes), 2);
    PutLE(format, uint32_t(Format.Bits), 2);
    if (extensible) {
        // Size of the extension that follows: 2 bytes of valid bits, 4 of speaker mask and 16 of
        // GUID.
        PutLE(format, 22, 2);
        PutLE(format, uint32_t(Format.Bits), 2);
        PutLE(format, SpeakerMask(Format.Channels), 4);
        // The PCM sub-format GUID.
        format += QByteArray::fromHex("0100000000001000800000aa00389b71");
    }
    QByteArray file = "RIFF";
    // Counts everything after this field: "WAVE", two 8-byte chunk headers and both chunk bodies.
    // A plain 16-byte format chunk gives 36 plus the data size.
    PutLE(file, uint32_t(4 + 8 + format.size() + 8 + data.size()), 4);
    file += "WAVEfmt ";
    PutLE(file, uint32_t(format.size()), 4);
    file += format;
    file += "data";
    PutLE(file, uint32_t(data.size()), 4);
    file += data;
    QFile out(Path);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(file) == file.size();
}

// Finds Program on the PATH and waits for it to end. Returns an empty string only for exit code 0;
// otherwise the message carries what the program printed or why it did not start.
QString RunProgram(const QString& Program, const QStringList& Arguments)
{
    // Started with posix_spawnp, not QProcess: QProcess starts its child with a clone that shares this process's
    // memory until exec, which the thread sanitizer takes for a fork; it then resets its record of this process's
    // threads in the shared memory and stops the next thread the test starts.
    int output[2];
    // Close-on-exec keeps both pipe ends out of the child; the copies made for its descriptors 1
    // and 2 do not inherit the flag.
    if (pipe2(output, O_CLOEXEC) != 0)
        return QStringLiteral("no pipe for %1: %2").arg(Program, QString::fromLocal8Bit(strerror(errno)));
    std::vector<std::string> texts{Program.toStdString()};
    for (const QString& argument : Arguments)
        texts.push_back(argument.toStdString());
    // Pointers are taken only once texts is complete, since a growing vector moves its strings and
    // would leave earlier pointers dangling.
    std::vector<char*> argv;
    for (std::string& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Empty standard input, so a program that reads it gets end of file instead of waiting for a
    // terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, output[1], 2);
    pid_t child = 0;
    // The error number is the return value, not errno, hence strerror(started) below.
    const int started = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Has to be closed before reading: while this process holds a write end, read never reports
    // end of file.
    close(output[1]);
    QByteArray said;
    // Output is drained before waitpid, because a child that fills the pipe would block and never
    // exit. A read interrupted by a signal is repeated.
    if (started == 0) {
        char buffer[4096];
        for (;;) {
            const ssize_t got = read(output[0], buffer, sizeof buffer);
            if (got > 0)
                said.append(buffer, got);
            else if (got == 0 || errno != EINTR)
                break;
        }
    }
    close(output[0]);
    if (started != 0)
        return QStringLiteral("%1 did not start: %2").arg(Program, QString::fromLocal8Bit(strerror(started)));
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal counts as failed too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return QStringLiteral("%1 failed: %2").arg(Program, QString::fromLocal8Bit(said));
    return QString();
}

QString MakeAudio(const QString& Path, const TPCMFormat& Format)
{
    const QString extension = QFileInfo(Path).suffix().toLower();
    if (extension == QLatin1String("wav"))
        return WriteWave(Path, Format) ? QString() : QStringLiteral("cannot write %1").arg(Path);
    // The whole target name is kept, so a.mp3 and a.ogg in one folder use different temporary
    // files.
    const QString wave = Path + QStringLiteral(".source.wav");
    if (!WriteWave(wave, Format))
        return QStringLiteral("cannot write %1").arg(wave);
    QString failure;
    if (extension == QLatin1String("flac"))
        failure = RunProgram(QStringLiteral("flac"),
                             {QStringLiteral("--silent"), QStringLiteral("-f"), QStringLiteral("-o"), Path, wave});
    else if (extension == QLatin1String("mp3"))
        failure = RunProgram(QStringLiteral("lame"),
                             {QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("128"), wave, Path});
    else if (extension == QLatin1String("ogg"))
        failure = RunProgram(QStringLiteral("oggenc"), {QStringLiteral("--quiet"), QStringLiteral("-q"),
                                                        QStringLiteral("3"), QStringLiteral("-o"), Path, wave});
    else if (extension == QLatin1String("opus"))
        failure = RunProgram(QStringLiteral("opusenc"), {QStringLiteral("--quiet"), wave, Path});
    else
        failure = QStringLiteral("no encoder for %1").arg(Path);
    // Removed whether or not the encoder succeeded.
    QFile::remove(wave);
    return failure;
}

TTags SampleTags()
{
    TTags tags;
    // The non-ASCII letter makes a wrong text encoding show up in a comparison.
    tags.Title = QStringLiteral("Sine Ströme");
    tags.Artist = QStringLiteral("Test Artist");
    tags.Album = QStringLiteral("Test Album");
    tags.AlbumArtist = QStringLiteral("Various Artists");
    tags.Year = QStringLiteral("2021");
    tags.Genre = QStringLiteral("Ambient");
    tags.Comment = QStringLiteral("made by the test");
    tags.Track = 3;
    tags.Disc = 2;
    return tags;
}

QByteArray MakeJPEG(int Size)
{
    QImage image(Size, Size, QImage::Format_RGB32);
    // Red grows to the right and green downwards, so the picture is not uniform. With Size 100 the
    // last column has red 99 * 255 / 100 = 252.
    for (int y = 0; y < Size; ++y)
        for (int x = 0; x < Size; ++x)
            image.setPixel(x, y, qRgb(x * 255 / Size, y * 255 / Size, 128));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

// The file must already exist, and its suffix selects the tag format. False means TagLib could not
// open it, the save failed, or the suffix has no branch here, as with opus.
bool WriteTags(const QString& Path, const TTags& Tags, const QByteArray& Cover, const QString& CoverDescription)
{
    const QByteArray name = QFile::encodeName(Path);
    const QString extension = QFileInfo(Path).suffix().toLower();
    const TagLib::PropertyMap map = Properties(Tags);
    if (extension == QLatin1String("flac")) {
        TagLib::FLAC::File file(name.constData(), false);
        if (!file.isValid())
            return false;
        file.xiphComment(true)->setProperties(map);
        // FLAC keeps pictures apart from the comment fields, so old ones are cleared explicitly;
        // an empty Cover then leaves the file without any.
        file.removePictures();
        if (!Cover.isEmpty())
            file.addPicture(XiphPicture(Cover, CoverDescription));
        return file.save();
    }
    if (extension == QLatin1String("ogg")) {
        TagLib::Ogg::Vorbis::File file(name.constData(), false);
        if (!file.isValid())
            return false;
        file.tag()->setProperties(map);
        if (!Cover.isEmpty())
            file.tag()->addPicture(XiphPicture(Cover, CoverDescription));
        return file.save();
    }
    if (extension == QLatin1String("mp3")) {
        TagLib::MPEG::File file(name.constData(), false);
        if (!file.isValid())
            return false;
        TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
        tag->setProperties(map);
        if (!Cover.isEmpty())
            AddID3Picture(*tag, Cover, CoverDescription);
        // Saves the ID3v2 tag alone, as version 2.3, and strips other tag kinds, so a reader
        // cannot pick up stale values from them.
        return file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v3);
    }
    if (extension == QLatin1String("wav")) {
        TagLib::RIFF::WAV::File file(name.constData(), false);
        if (!file.isValid())
            return false;
        file.ID3v2Tag()->setProperties(map);
        if (!Cover.isEmpty())
            AddID3Picture(*file.ID3v2Tag(), Cover, CoverDescription);
        return file.save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v3);
    }
    return false;
}

int ChannelCount(const QString& Path)
{
    const QByteArray name = QFile::encodeName(Path);
    // Audio properties must be requested here, unlike in the tag functions, as the channel count
    // comes from them. An unreadable file gives 0.
    TagLib::FileRef file(name.constData(), true);
    return file.isNull() || !file.audioProperties() ? 0 : file.audioProperties()->channels();
}

TTags ReadTags(const QString& Path)
{
    TTags tags;
    const QByteArray name = QFile::encodeName(Path);
    TagLib::FileRef file(name.constData(), false);
    // An unreadable file yields default tags, the same result as a file without any.
    if (file.isNull() || !file.file())
        return tags;
    // The property map is read because TagLib's basic tag interface has no album artist or disc
    // number.
    const TagLib::PropertyMap map = file.file()->properties();
    tags.Title = First(map, "TITLE");
    tags.Artist = First(map, "ARTIST");
    tags.Album = First(map, "ALBUM");
    tags.AlbumArtist = First(map, "ALBUMARTIST");
    tags.Year = First(map, "DATE");
    tags.Genre = First(map, "GENRE");
    tags.Comment = First(map, "COMMENT");
    tags.Track = LeadingNumber(map, "TRACKNUMBER");
    tags.Disc = LeadingNumber(map, "DISCNUMBER");
    return tags;
}

} // namespace fixtures
