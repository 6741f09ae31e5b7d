#include "ConversionThread.h"

#include "AudioEngine.h"
#include "FileSystem.h"
#include "LibraryThread.h"
#include "SettingsTokens.h"
#include "StreamEnd.h"
#include "TagHandler.h"
#include "UserFolders.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace basstessaro;

namespace {

constexpr uint32_t StreamFlags = AUDIO_NAME_UTF16 | AUDIO_STREAM_DECODE;    // 0x80200000
constexpr uint32_t EncoderFlags = AUDIO_NAME_UTF16 | AUDIO_ENCODE_AUTOFREE; // 0x80040000
constexpr uint32_t WaveFileFlags = EncoderFlags | AUDIO_ENCODE_PCM;         // 0x80040040
constexpr uint32_t PumpBytes = 20001;

// A file name inside the double quotes of a command line, written so that splitting the line by the Windows rules
// gives it back unchanged: quotes are escaped, and backslashes before a quote (or before the closing quote) doubled.
QString QuotedArgument(const QString& Value)
{
    QString result;
    int backslashes = 0;
    for (const QChar c : Value) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        if (c == QLatin1Char('"')) {
            result += QString(backslashes * 2 + 1, QLatin1Char('\\'));
            result += c;
        } else {
            result += QString(backslashes, QLatin1Char('\\'));
            result += c;
        }
        backslashes = 0;
    }
    result += QString(backslashes * 2, QLatin1Char('\\'));
    return result;
}

QString BaseName(const QString& Path)
{
    return QFileInfo(Path).completeBaseName();
}

// Owns one stream of the audio engine (a decoding stream or a mixer) and frees it however a conversion ends.
// Freeing a mixer also ends and frees the encoder started on it.
class TStreamOwner {
public:
    explicit TStreamOwner(HSTREAM Stream = 0) : FStream(Stream) {}
    ~TStreamOwner()
    {
        if (FStream)
            ChannelFree(FStream);
    }
    TStreamOwner(const TStreamOwner&) = delete;
    TStreamOwner& operator=(const TStreamOwner&) = delete;
    HSTREAM get() const { return FStream; }

private:
    HSTREAM FStream;
};

// The packed date-and-time form of FAT file systems, of local time now.
uint32_t PackedNow()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    const int year = qBound(1980, d.year(), 2107);
    return (uint32_t(year - 1980) << 25) | (uint32_t(d.month()) << 21) | (uint32_t(d.day()) << 16) |
           (uint32_t(t.hour()) << 11) | (uint32_t(t.minute()) << 5) | uint32_t(t.second() / 2);
}

// The temporary file a FLAC conversion encodes into: this user's private temporary folder, the packed time in
// hexadecimal, and the destination's extension. Conversions run in parallel, so a number unique in this process and
// the process number keep two names made within the same two seconds apart. The file is created here, exclusively
// and without following links, before flac is handed its name: flac opens the name it is given as it finds it, so
// the name must already be ours in a folder no one else can enter. Empty, with the reason in Error, when the
// folder or the file cannot be made.
QString CreateFlacIntermediate(const QString& Destination, QString& Error)
{
    if (!EnsurePrivateTempFolder(&Error))
        return QString();
    static std::atomic<uint32_t> counter{0};
    for (;;) {
        const QString path = PrivateTempFolder() + QStringLiteral("%1-%2-%3.%4")
                                                       .arg(PackedNow(), 8, 16, QLatin1Char('0'))
                                                       .toUpper()
                                                       .arg(getpid())
                                                       .arg(++counter)
                                                       .arg(QFileInfo(Destination).suffix());
        const TFileDescriptor file(::open(QFile::encodeName(path).constData(),
                                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
        if (file.valid())
            return path;
        // A name left by an earlier process of the same number: the next number.
        if (errno != EEXIST) {
            Error = QStringLiteral("cannot create the intermediate file '%1': %2").arg(path, SystemErrorText(errno));
            return QString();
        }
    }
}

// Removes the FLAC intermediates that this program left in the temporary folder more than a day ago (a process
// that was killed cannot remove its own). Only regular files of this user with exactly our name form are touched.
// Whether a name has the form of our intermediates: eight hexadecimal digits (capitals), "-", digits, "-", digits,
// ".flac". Plain bytes on purpose: this runs on the library's detached thread, which may still be at it when a
// short program (a profile command) ends, and an object with static storage (a compiled pattern) could be torn
// down under it.
bool IsIntermediateName(const char* Name)
{
    const auto digits = [&](const char*& at, bool hexadecimal, int exactly) {
        int count = 0;
        while ((*at >= '0' && *at <= '9') || (hexadecimal && *at >= 'A' && *at <= 'F')) {
            ++at;
            ++count;
        }
        return exactly > 0 ? count == exactly : count > 0;
    };
    const char* at = Name;
    return digits(at, true, 8) && *at++ == '-' && digits(at, false, 0) && *at++ == '-' && digits(at, false, 0) &&
           std::strcmp(at, ".flac") == 0;
}

void RemoveStaleFlacIntermediates(const QString& Folder)
{
    const QByteArray folder = QFile::encodeName(Folder);
    const TFolderHandle listing(::opendir(folder.constData()));
    DIR* directory = listing.get();
    if (!directory)
        return;
    const time_t oldest = ::time(nullptr) - 24 * 60 * 60;
    while (const dirent* entry = ::readdir(directory)) {
        if (!IsIntermediateName(entry->d_name))
            continue;
        struct stat status {};
        if (::fstatat(::dirfd(directory), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode) && status.st_uid == ::getuid() && status.st_mtime < oldest)
            ::unlinkat(::dirfd(directory), entry->d_name, 0);
    }
}

// Swept once, when the library is loaded, on the library's own thread (the folders are the ones of that moment,
// taken here: the thread may outlive the program's static objects). Earlier versions left theirs in the temporary
// folder itself.
[[maybe_unused]] const bool StaleIntermediatesSwept =
    (TLibraryThread::Instance().Post([folders = QStringList{PrivateTempFolder(), GetTempFolder()}] {
        for (const QString& folder : folders)
            RemoveStaleFlacIntermediates(folder);
    }),
     true);

// Why a file cannot be written where it should be: opens it (or creates it, when it does not exist) and tries to
// reserve room after its end (Room bytes, at least 64 KiB). Gives the system's reason ("No space left on device",
// "Permission denied", "File name too long", ...) or an empty text when the file system takes the write. The file
// is left as it was.
QString WriteFailureReason(const QString& Path, qint64 Room = 0)
{
    const QByteArray name = QFile::encodeName(Path);
    bool created = false;
    TFileDescriptor file(::open(name.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (!file.valid() && errno == ENOENT) {
        file.reset(::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644));
        created = file.valid();
    }
    if (!file.valid())
        return SystemErrorText(errno);
    struct stat status {};
    ::fstat(file.get(), &status);
    const off_t probe = off_t(std::clamp<qint64>(Room, 64 * 1024, 64 * 1024 * 1024));
    int error = ::posix_fallocate(file.get(), status.st_size, probe);
    if (error == EOPNOTSUPP || error == EINVAL) {
        const QByteArray zeros(64 * 1024, '\0');
        error = ::pwrite(file.get(), zeros.constData(), size_t(zeros.size()), status.st_size) == probe ? 0 : errno;
    }
    if (::ftruncate(file.get(), status.st_size) != 0 && error == 0)
        error = errno;
    file.reset();
    if (created)
        ::unlink(name.constData());
    return error == 0 ? QString() : SystemErrorText(error);
}

// Whether an Ogg file ends with its stream's last page. oggenc answers success even when a full disk cut its
// output short; the missing end-of-stream page shows it.
bool OggStreamComplete(const QString& Path)
{
    const int descriptor = ::open(QFile::encodeName(Path).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    struct stat status {};
    const bool complete = ::fstat(descriptor, &status) == 0 &&
                          qmaudio::streamend::OggEndsWithLastPage(qmaudio::streamend::ReadAtDescriptor(descriptor),
                                                                  uint64_t(status.st_size));
    ::close(descriptor);
    return complete;
}

// The last line of an encoder's own error output that says something.
QString LastLine(const std::string& Text)
{
    const QStringList lines = QString::fromLocal8Bit(Text.c_str()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        if (!line->trimmed().isEmpty())
            return line->trimmed();
    return QString();
}

int NiceValueOf(int Priority)
{
    switch (Priority) {
    case 1:
        return 5;
    case 2:
        return 19;
    case 3:
        return -5;
    default:
        return 0;
    }
}

// The I/O class and level of ioprio_set for a priority: idle for "idle", best effort otherwise, so an encoder
// started by a conversion does not keep the idle class of a caller that runs at the lowest priority.
int IoPriorityOf(int Priority)
{
    constexpr int ClassShift = 13, BestEffort = 2, Idle = 3;
    switch (Priority) {
    case 1:
        return BestEffort << ClassShift | 6;
    case 2:
        return Idle << ClassShift;
    case 3:
        return BestEffort << ClassShift | 2;
    default:
        return BestEffort << ClassShift | 4;
    }
}

// Whether this process may give a thread a lower nice value than the one it has (CAP_SYS_NICE, or a nice limit
// that allows it).
bool MayRaisePriority(int Nice)
{
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NICE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && 20 - int(limit.rlim_cur) <= Nice)
        return true;
    if (getrlimit(RLIMIT_NICE, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY)
        return true;
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("CapEff:")) {
            bool ok = false;
            const qulonglong capabilities = line.mid(7).trimmed().toULongLong(&ok, 16);
            constexpr int CapSysNice = 23;
            return ok && (capabilities >> CapSysNice & 1) != 0;
        }
    return false;
}

// The "ogg vorbis" settings in the built-in grammar (`-q="0.4"` or `-q=0.4`) give the quality on the settings
// panel's scale, -0.1 to 1, a tenth of oggenc's: oggenc gets ten times the value, so 0.4 becomes 4 and 1, the
// panel's top, becomes 10. A value outside that range was written for oggenc's own scale (`-q="4"`, `-q="-0.5"`) and
// reaches it as it stands, as does oggenc's own spelling (`-q 4`, `--quality=4`) and anything not a number. Hence
// oggenc's own quality 1 is written `-q="0.1"`.
QString OggencQuality(const QString& Settings)
{
    static const QRegularExpression token(QStringLiteral(R"re((?<=^|\s)-q=(?:"([^"]*)"|([^\s"]*)))re"));
    QString result;
    qsizetype copied = 0;
    QRegularExpressionMatchIterator matches = token.globalMatch(Settings);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const bool quoted = match.capturedStart(1) >= 0;
        bool number = false;
        const double value = match.captured(quoted ? 1 : 2).trimmed().toDouble(&number);
        if (!number || value < -0.1 || value > 1.0)
            continue;
        result += QStringView(Settings).mid(copied, match.capturedStart() - copied);
        const QString scaled = QString::number(value * 10.0, 'g', 6);
        result += quoted ? QStringLiteral("-q=\"%1\"").arg(scaled) : QStringLiteral("-q=%1").arg(scaled);
        copied = match.capturedEnd();
    }
    result += QStringView(Settings).mid(copied);
    return result;
}

} // namespace

TConversionThread::TConversionThread(std::shared_ptr<TConversionShared> Shared, bool AudioEngineLoaded)
    : FShared(std::move(Shared)), FAudioEngineLoaded(AudioEngineLoaded)
{
    AudioEngineInit(-1, 44100, 0, nullptr, nullptr);
}

TConversionThread::~TConversionThread() = default;

int TConversionThread::RateToken(const QString& Settings)
{
    return settingstokens::Rate(Settings);
}

int TConversionThread::ChannelsToken(const QString& Settings)
{
    return settingstokens::Channels(Settings);
}

QString TConversionThread::EncoderSettings(const QString& Settings)
{
    return settingstokens::Split(Settings).Mode;
}

int TConversionThread::ChannelLimit(const QString& Compression)
{
    const QString codec = Compression.toLower();
    if (codec == QLatin1String("mp3 (lame)"))
        return 2;
    // flac takes up to 8 channels; oggenc and WAVE files take more than the mixer makes.
    return int(AUDIO_MIXER_MAXCHANS);
}

QString TConversionThread::CommandLine(const QString& Compression, const QString& EncoderSettings, int Rate,
                                       const QString& Destination)
{
    const QString codec = Compression.toLower();
    const QString destination = QuotedArgument(Destination);
    if (codec == QLatin1String("mp3 (lame)"))
        return QStringLiteral("lame %1 --resample %2 - \"%3\"")
            .arg(EncoderSettings, QString::number(Rate), destination);
    if (codec == QLatin1String("ogg vorbis"))
        return QStringLiteral("oggenc %1 - --output=\"%2\"").arg(OggencQuality(EncoderSettings), destination);
    if (codec == QLatin1String("flac"))
        return QStringLiteral("flac -f %1 -o \"%2\" -").arg(EncoderSettings, destination);
    return QString();
}

void TConversionThread::Start(int Priority)
{
    FPriority = Priority;
    // Started from the library's own thread, whose priority is that of the thread that loaded the library: a
    // caller running at a lower priority (the program's worker) does not hand it on to the conversion and its
    // encoder process.
    TLibraryThread::Instance().Run([this] {
        std::thread([this] {
            Execute();
            // The end step runs on the library's own thread; this thread waits for it, then frees itself.
            try {
                if (OnEnd)
                    TLibraryThread::Instance().Run([this] { OnEnd(this); });
            } catch (...) {
            }
            delete this;
        }).detach();
    });
}

void TConversionThread::SetStopRequested()
{
    FStopRequested = true;
    SetPaused(false);
}

void TConversionThread::SetPaused(bool Paused)
{
    {
        std::lock_guard guard(FPauseLock);
        FPaused = Paused;
    }
    if (const uint32_t encoder = FEncoder)
        EncoderSetPaused(encoder, Paused);
    FPauseWake.notify_all();
}

bool TConversionThread::SetPriority(int Priority)
{
    FPriority = Priority;
    return ApplyPriority();
}

bool TConversionThread::PriorityReachable(int Priority)
{
    // "Above normal" falls back to normal without privileges; anything less than the priority asked for (or
    // normal) is a failure the caller must hear of.
    const int wanted = std::max(NiceValueOf(Priority), 0);
    return TLibraryThread::Instance().NiceValue() <= wanted || MayRaisePriority(wanted);
}

bool TConversionThread::ApplyPriority()
{
    const int tid = FThreadID;
    if (tid == 0)
        return PriorityReachable(FPriority);
    const int wanted = NiceValueOf(FPriority);
    if (setpriority(PRIO_PROCESS, id_t(tid), wanted) != 0 && wanted < 0)
        setpriority(PRIO_PROCESS, id_t(tid), 0);
    // The I/O class is not inherited from the caller's lowest one: best effort for all but "idle". Unlike the
    // nice value, a process may set it without privileges.
    syscall(SYS_ioprio_set, 1 /* IOPRIO_WHO_PROCESS */, tid, IoPriorityOf(FPriority));
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, id_t(tid));
    return errno != 0 || nice <= std::max(wanted, 0);
}

void TConversionThread::WaitWhilePaused()
{
    std::unique_lock guard(FPauseLock);
    FPauseWake.wait(guard, [this] { return !FPaused || FStopRequested; });
}

void TConversionThread::Fail(const QString& Message)
{
    Log(Message, etERROR);
    FFailed = true;
}

void TConversionThread::Execute()
{
    FThreadID = int(syscall(SYS_gettid));
    ApplyPriority();
    try {
        if (!QFileInfo(FromFile).isFile()) {
            Log(QStringLiteral("Error, source file not found '%1'").arg(FromFile), etERROR);
            return; // the end step sets the progress to 100
        }
        if (!TFileDescriptor(::open(QFile::encodeName(FromFile).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK))
                 .valid()) {
            Log(QStringLiteral("Error, source file cannot be read '%1': %2").arg(FromFile, SystemErrorText(errno)),
                etERROR);
            return;
        }
        Log(QStringLiteral("Converting '%1' to '%2' [%3]").arg(FromFile, ToFile, Compression), etINFO);
        try {
            Convert();
        } catch (...) {
            if (!FFailed)
                Fail(QStringLiteral("Error, converting '%1' failed unexpectedly").arg(FromFile));
        }
        if (!FFailed && !Stopped() && QFileInfo::exists(ToFile) && TagWriteThrough) {
            try {
                CopyTags();
            } catch (...) {
            }
        }
        // A cancelled or failed conversion leaves no destination file behind.
        if ((Stopped() || FFailed) && QFileInfo::exists(ToFile))
            QFile::remove(ToFile);
        // A missing file is reported only when nothing said why already: the first reason is the one that counts.
        if (!FFailed && !QFileInfo::exists(ToFile)) {
            const QString reason = Stopped() ? QString() : WriteFailureReason(ToFile);
            if (reason.isEmpty())
                Log(QStringLiteral("Error, destination file not found '%1'").arg(ToFile), etERROR);
            else
                Log(QStringLiteral("Error, could not write '%1': %2").arg(ToFile, reason), etERROR);
            FFailed = true;
        }
        if (!Stopped() && !FFailed)
            Log(QStringLiteral("Encoding finished"), etINFO);
    } catch (...) {
    }
    FProgress = 100;
}

void TConversionThread::Convert()
{
    FProgress = 0;
    if (!FAudioEngineLoaded || Stopped())
        return;

    const QString temporary = MixAndEncode(RateToken(Settings), ChannelsToken(Settings));
    if (!temporary.isEmpty()) {
        if (!Stopped() && !FFailed && QFileInfo::exists(temporary)) {
            if (const int error =
                    CopyFileChecked(QFile::encodeName(temporary), QFile::encodeName(ToFile), TCopyTarget::Replace))
                Fail(QStringLiteral("Error, could not write '%1': %2").arg(ToFile, SystemErrorText(error)));
        }
        // The intermediate goes on every path, whatever became of the conversion.
        QFile::remove(temporary);
    }
}

QString TConversionThread::MixAndEncode(int Rate, int Channels)
{
    const bool isFlacSource = QFileInfo(FromFile).suffix().toLower() == QLatin1String("flac");
    // Declared before the mixer, so the mixer (and the encoder on it) is freed first.
    const TStreamOwner source(
        (isFlacSource ? DecoderStreamOpenFlac : DecoderStreamOpen)(false, FromFile.utf16(), 0, 0, StreamFlags));
    if (!source.get()) {
        Fail(QStringLiteral("Error, could not open source file '%1'").arg(FromFile));
        return QString();
    }
    int rate = Rate, channels = Channels;
    TChannelInfo info{};
    double expected = 0;
    if (ChannelGetInfo(source.get(), &info)) {
        if (rate == 0)
            rate = int(info.freq);
        if (channels == 0) {
            channels = int(info.chans);
            // An encoder that cannot take the source's channels gets the standard stereo downmix instead of a
            // stream it refuses. A source the downmix does not know is refused below, with the reason.
            if (channels > ChannelLimit(Compression)) {
                channels = 2;
                if (MixerMixProblem(source.get(), 2).empty())
                    Log(QStringLiteral("Mixing '%1' down from %2 channels to stereo: %3 takes at most %4")
                            .arg(FromFile)
                            .arg(info.chans)
                            .arg(Compression)
                            .arg(ChannelLimit(Compression)),
                        etINFO);
            }
        }
        const uint64_t length = ChannelGetLength(source.get(), AUDIO_POS_BYTE);
        if (length != AUDIO_POSITION_ERROR && info.freq > 0 && info.chans > 0)
            expected = std::trunc(double(length) * (double(rate) / info.freq) * (double(channels) / info.chans));
    }

    if (Stopped())
        return QString();
    const TStreamOwner mixer(MixerCreate(uint32_t(rate), uint32_t(channels), StreamFlags));
    if (!mixer.get()) {
        Fail(QStringLiteral("Error, could not open a sample rate converter for %1Hz, %2 channels")
                 .arg(rate)
                 .arg(channels));
        return QString();
    }
    if (!MixerAddSource(mixer.get(), source.get(), AUDIO_MIXER_DOWNMIX)) {
        Fail(QStringLiteral("Error, cannot mix the %1 channels of '%2' to %3: %4")
                 .arg(info.chans)
                 .arg(FromFile)
                 .arg(channels)
                 .arg(QString::fromStdString(MixerMixProblem(source.get(), uint32_t(channels)))));
        return QString();
    }
    return Encode(source.get(), mixer.get(), Compression.toLower(), rate, expected);
}

QString TConversionThread::Encode(uint32_t Source, uint32_t Mixer, const QString& Codec, int Rate, double Expected)
{
    QString temporary;
    const HENCODE encoder = StartEncoder(Mixer, Codec, Rate, temporary);
    if (!encoder && FFailed)
        return temporary;
    FEncoder = encoder;
    if (FPaused && encoder)
        EncoderSetPaused(encoder, true);
    Pump(Source, Mixer, Expected);
    if (encoder) {
        FEncoder = 0;
        FinishEncoder(encoder, Codec, temporary.isEmpty() ? ToFile : temporary, Expected);
    }
    return temporary;
}

uint32_t TConversionThread::StartEncoder(uint32_t Mixer, const QString& Codec, int Rate, QString& Temporary)
{
    HENCODE encoder = 0;
    QString program;
    if (Codec == QLatin1String("wave")) {
        encoder = EncoderStart(Mixer, ToFile.utf16(), WaveFileFlags);
    } else {
        if (Codec == QLatin1String("flac")) {
            QString reason;
            Temporary = CreateFlacIntermediate(ToFile, reason);
            if (Temporary.isEmpty()) {
                Fail(QStringLiteral("Error, could not start the encoder 'flac': %1").arg(reason));
                return 0;
            }
        }
        const QString commandLine =
            CommandLine(Compression, EncoderSettings(Settings), Rate, Temporary.isEmpty() ? ToFile : Temporary);
        program = commandLine.section(QLatin1Char(' '), 0, 0);
        // A name not in the table gives an empty command line, which starts no encoder.
        if (!commandLine.isEmpty())
            encoder = EncoderStart(Mixer, commandLine.utf16(), EncoderFlags);
    }
    if (!encoder && !program.isEmpty() && !Stopped()) {
        Fail(QStandardPaths::findExecutable(program).isEmpty()
                 ? QStringLiteral("Error, could not start the encoder '%1': it was not found").arg(program)
                 : QStringLiteral("Error, could not start the encoder '%1'").arg(program));
    } else if (!encoder && Codec == QLatin1String("wave") && !Stopped()) {
        const QString reason = WriteFailureReason(ToFile);
        Fail(QStringLiteral("Error, could not write '%1': %2")
                 .arg(ToFile, reason.isEmpty() ? QStringLiteral("the file could not be created") : reason));
    }
    return encoder;
}

void TConversionThread::Pump(uint32_t Source, uint32_t Mixer, double Expected)
{
    if (!Stopped()) {
        if (ChannelIsActive(Source) == AUDIO_ACTIVE_PLAYING)
            Log(QStringLiteral("Encoding '%1'").arg(BaseName(ToFile)), etINFO);
        else
            Fail(QStringLiteral("Error, encoding '%1'").arg(BaseName(ToFile)));
    }

    // The data read here is dropped: the encoder receives it as it passes through the mixer.
    char buffer[PumpBytes];
    uint64_t counter = 0;
    while (ChannelIsActive(Source) == AUDIO_ACTIVE_PLAYING && !Stopped()) {
        WaitWhilePaused();
        if (Stopped())
            break;
        const uint32_t got = ChannelRead(Mixer, buffer, PumpBytes);
        if (got == AUDIO_DATA_ERROR || got == 0)
            break;
        counter += PumpBytes;
        if (Expected > 0)
            FProgress = int(std::min<double>(std::trunc(double(counter) * 100 / Expected), 99));
    }

    // A source that ended because of a read or decode error part-way gives no file, not a short one.
    TDecodeStatus status{};
    if (!Stopped() && !FFailed && DecoderStreamStatus(Source, &status) && status.failed)
        Fail(QStringLiteral("Error, could not decode source file '%1': %2")
                 .arg(FromFile, QString::fromStdString(status.message)));
}

void TConversionThread::FinishEncoder(uint32_t Encoder, const QString& Codec, const QString& Output, double Expected)
{
    const bool encoded = EncoderFinish(Encoder);
    TEncodeResult result{};
    if (!encoded && !Stopped() && !FFailed && EncoderGetResult(Encoder, &result)) {
        // The file system's own reason first (a full disk, a name too long, no permission), alone: what the
        // encoder printed last beside it is its progress or its own words for the same failure. Without one, the
        // encoder's last line, then how it ended. A broken pipe only means that the encoder had ended already.
        QString reason;
        if (result.writeError != 0 && result.writeError != EPIPE)
            reason = SystemErrorText(result.writeError);
        // An encoder that removed its output on failure freed the room it had taken: the room asked for is then
        // what its output would have needed (at most the decoded size, half of it for a lossless one).
        if (reason.isEmpty())
            reason = WriteFailureReason(Output, QFileInfo::exists(Output) ? 0 : qint64(Expected / 2));
        if (reason.isEmpty())
            reason = LastLine(result.errorOutput);
        if (reason.isEmpty())
            reason = result.signal ? QStringLiteral("stopped by signal %1").arg(result.signal)
                                   : QStringLiteral("exit code %1").arg(result.exitCode);
        Fail(QStringLiteral("Error, encoder failed for '%1': %2").arg(BaseName(ToFile), reason));
    } else if (encoded && !Stopped() && !FFailed && Codec == QLatin1String("ogg vorbis") &&
               !OggStreamComplete(Output)) {
        const QString reason = WriteFailureReason(Output);
        Fail(QStringLiteral("Error, encoder failed for '%1': %2")
                 .arg(BaseName(ToFile), reason.isEmpty() ? QStringLiteral("its output is incomplete") : reason));
    }
}

void TConversionThread::CopyTags()
{
    if (Stopped())
        return;
    TTagHandler handler;
    if (handler.ReadTagsFromFile(FromFile) && !Stopped()) {
        Log(QStringLiteral("Writing ID Tags '%1'").arg(BaseName(ToFile)), etINFO);
        // A tag that cannot be written for lack of room (or any other failed write) leaves a damaged file.
        if (!handler.WriteTagsToFile(ToFile) && handler.LastWriteError() != 0)
            Fail(QStringLiteral("Error, could not write the tags of '%1': %2")
                     .arg(ToFile, SystemErrorText(handler.LastWriteError())));
    }
}
