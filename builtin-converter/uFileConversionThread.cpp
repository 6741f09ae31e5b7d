/*
 * Converts one audio file on a detached thread: the source is decoded, a mixer brings it to the
 * wanted rate and channel count, and an encoder attached to the mixer writes the result. Start
 * runs Execute, which calls Convert and then CopyTags; afterwards OnEnd runs on the TSyncHelper
 * thread and the object deletes itself. Stop, pause and priority requests may come from other
 * threads, so they go through shared members that the work checks between its steps. FFailed
 * records a failure, and at its end Convert removes the destination of a stopped or failed run.
 */
#include "uFileConversionThread.h"

#include "uAudioEngine.h"
#include "uSyncHelper.h"
#include "uTagHandler.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <cmath>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr uint32_t StreamFlags = BASS_UNICODE | BASS_STREAM_DECODE;    // 0x80200000
constexpr uint32_t EncoderFlags = BASS_UNICODE | BASS_ENCODE_AUTOFREE; // 0x80040000
constexpr uint32_t WaveFileFlags = EncoderFlags | BASS_ENCODE_PCM;     // 0x80040040
constexpr uint32_t PumpBytes = 20001;

// The value of the first "-NAME=" token's double-quoted text; null when the token or its closing quote is missing.
QString TokenValue(const QString& Settings, const QString& Name, qsizetype* Start = nullptr, qsizetype* End = nullptr)
{
    // With Settings `-V 2 -freq="44100"` and Name `freq`, the token starts at 5, its value at 12
    // and the closing quote is at 17. The result is `44100`, with Start = 5 and End = 18, so End -
    // Start covers the whole token.
    const QString opening = QStringLiteral("-%1=\"").arg(Name);
    const qsizetype start = Settings.indexOf(opening);
    if (start < 0)
        return QString();
    const qsizetype valueStart = start + opening.size();
    const qsizetype close = Settings.indexOf(QLatin1Char('"'), valueStart);
    if (close < 0)
        return QString();
    if (Start)
        *Start = start;
    if (End)
        *End = close + 1;
    // An empty value comes back empty but not null, which lets EncoderSettings tell `-freq=""`
    // from a missing token.
    return Settings.mid(valueStart, close - valueStart);
}

// A file name inside the double quotes of a command line, written so that splitting the line by the Windows rules
// gives it back unchanged: quotes are escaped, and backslashes before a quote (or before the closing quote) doubled.
QString QuotedArgument(const QString& Value)
{
    QString result;
    // Backslashes are counted and held back, because how they are written depends on the character
    // after the run. For `a\"b` the one backslash before the quote becomes 2 * 1 + 1 = 3, giving
    // `a\\\"b`.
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
    // A run at the very end stands before the closing quote that the caller adds, so `C:\x\`
    // becomes `C:\x\\`; otherwise the last backslash would escape that quote.
    result += QString(backslashes * 2, QLatin1Char('\\'));
    return result;
}

QString BaseName(const QString& Path)
{
    return QFileInfo(Path).completeBaseName();
}

// The packed date-and-time form of FAT file systems, of local time now.
uint32_t PackedNow()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    // The year has seven bits counted from 1980, so 2107 is the last one that fits. Seconds are
    // stored halved: 10:20:30 gives the low 16 bits (10 << 11) | (20 << 5) | 15 = 0x528F.
    const int year = qBound(1980, d.year(), 2107);
    return (uint32_t(year - 1980) << 25) | (uint32_t(d.month()) << 21) | (uint32_t(d.day()) << 16) |
           (uint32_t(t.hour()) << 11) | (uint32_t(t.minute()) << 5) | uint32_t(t.second() / 2);
}

// The temporary file a FLAC conversion encodes into: the temporary folder, the packed time in hexadecimal, and
// the destination's extension. Conversions run in parallel, so a number unique in this process and the process
// number keep two names made within the same two seconds apart.
QString FlacTemporaryName(const QString& Destination)
{
    static std::atomic<uint32_t> counter{0};
    QString folder = QDir::tempPath();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    // toUpper() runs while the later placeholders are still open, so it raises the hexadecimal
    // digits and leaves the case of the extension alone.
    return folder + QStringLiteral("%1-%2-%3.%4")
                        .arg(PackedNow(), 8, 16, QLatin1Char('0'))
                        .toUpper()
                        .arg(getpid())
                        .arg(++counter)
                        .arg(QFileInfo(Destination).suffix());
}

// A higher nice value means less processor time: 2 gives the weakest share, 3 asks for more than
// normal, and an unknown priority counts as normal.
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

} // namespace

TFileConversionThread::TFileConversionThread(std::shared_ptr<TConversionShared> Shared, bool BASSLibLoaded)
    : FShared(std::move(Shared)), FBASSLibLoaded(BASSLibLoaded)
{
    BASS_Init(-1, 44100, 0, nullptr, nullptr);
}

TFileConversionThread::~TFileConversionThread() = default;

// A missing, non-numeric or non-positive value gives 0, which Convert takes as "use the source's
// rate". `44100 Hz` therefore also gives 0.
int TFileConversionThread::RateToken(const QString& Settings)
{
    bool ok = false;
    const int rate = TokenValue(Settings, QStringLiteral("freq")).trimmed().toInt(&ok);
    return ok && rate > 0 ? rate : 0;
}

int TFileConversionThread::ChannelsToken(const QString& Settings)
{
    const QString mode = TokenValue(Settings, QStringLiteral("channels")).trimmed().toLower();
    if (mode == QLatin1String("mono"))
        return 1;
    if (mode == QLatin1String("stereo"))
        return 2;
    return 0;
}

QString TFileConversionThread::EncoderSettings(const QString& Settings)
{
    // Both tokens are meant for the mixer, so they are cut out before the encoder sees the
    // options. Each search runs on the already shortened text, which keeps the positions right:
    // `-freq="44100" -V 2 -channels="mono"` ends as `-V 2`.
    QString rest = Settings;
    for (const QString& name : {QStringLiteral("freq"), QStringLiteral("channels")}) {
        qsizetype start = 0, end = 0;
        if (!TokenValue(rest, name, &start, &end).isNull())
            rest.remove(start, end - start);
    }
    return rest.trimmed();
}

int TFileConversionThread::ChannelLimit(const QString& Compression)
{
    const QString codec = Compression.toLower();
    if (codec == QLatin1String("mp3 (lame)"))
        return 2;
    // flac takes up to 8 channels; oggenc and WAVE files take more than the mixer makes.
    return int(BASS_MIXER_MAXCHANS);
}

// Gives an empty string for a codec outside these three, including "wave", which Convert starts
// without a command line. The lone `-` makes the encoder read the audio from standard input.
QString TFileConversionThread::CommandLine(const QString& Compression, const QString& EncoderSettings, int Rate,
                                           const QString& Destination)
{
    const QString codec = Compression.toLower();
    const QString destination = QuotedArgument(Destination);
    // The texts are passed to one arg() call, which replaces all markers in a single pass. With
    // chained calls, a `%2` inside the settings or the file name could be taken for a marker.
    if (codec == QLatin1String("mp3 (lame)"))
        return QStringLiteral("lame %1 --resample %2 - \"%3\"")
            .arg(EncoderSettings, QString::number(Rate), destination);
    if (codec == QLatin1String("ogg vorbis"))
        return QStringLiteral("oggenc %1 - --output=\"%2\"").arg(EncoderSettings, destination);
    // `-f` lets flac overwrite an output file that already exists.
    if (codec == QLatin1String("flac"))
        return QStringLiteral("flac -f %1 -o \"%2\" -").arg(EncoderSettings, destination);
    return QString();
}

// The object must have been created with new, since the thread deletes it. A caller must not use
// the pointer once OnEnd has run, or after Start if no OnEnd is set.
void TFileConversionThread::Start(int Priority)
{
    // Stored before the thread exists, so that Execute finds it when it applies the priority.
    FPriority = Priority;
    std::thread([this] {
        Execute();
        // The end step runs on the library's own thread; this thread waits for it, then frees itself.
        if (OnEnd)
            TSyncHelper::Instance().Run([this] { OnEnd(this); });
        delete this;
    }).detach();
}

void TFileConversionThread::SetStopRequested()
{
    // The flag is set before the pause is lifted, so a thread woken from WaitWhilePaused already
    // sees the stop. Lifting the pause also lets a paused encoder go on, so that it can be
    // finished.
    FStopRequested = true;
    SetPaused(false);
}

void TFileConversionThread::SetPaused(bool Paused)
{
    {
        // FPaused changes under the lock the waiting thread uses; otherwise the wake-up could fall
        // between its check and its sleep and be lost.
        std::lock_guard guard(FPauseLock);
        FPaused = Paused;
    }
    if (const uint32_t encoder = FEncoder)
        BASS_Encode_SetPaused(encoder, Paused);
    FPauseWake.notify_all();
}

void TFileConversionThread::SetPriority(int Priority)
{
    FPriority = Priority;
    ApplyPriority();
}

void TFileConversionThread::ApplyPriority()
{
    // With an id of 0 nothing is applied yet; Execute applies the stored priority right after it
    // records the id.
    const int tid = FThreadID;
    if (tid == 0)
        return;
    // Raising the priority needs privileges; without them the thread stays at normal.
    if (setpriority(PRIO_PROCESS, id_t(tid), NiceValueOf(FPriority)) != 0)
        setpriority(PRIO_PROCESS, id_t(tid), 0);
}

void TFileConversionThread::WaitWhilePaused()
{
    std::unique_lock guard(FPauseLock);
    // A stop request ends the wait even while the pause flag is set.
    FPauseWake.wait(guard, [this] { return !FPaused || FStopRequested; });
}

void TFileConversionThread::Execute()
{
    // On Linux setpriority() accepts a kernel thread id and then changes just that thread, so the
    // process id would not do here.
    FThreadID = int(syscall(SYS_gettid));
    ApplyPriority();
    try {
        if (!QFileInfo(FromFile).isFile()) {
            Log(QStringLiteral("Error, source file not found '%1'").arg(FromFile), etERROR);
            return; // the end step sets the progress to 100
        }
        Log(QStringLiteral("Converting '%1' to '%2' [%3]").arg(FromFile, ToFile, Compression), etINFO);
        // The inner block turns an exception from Convert into a failure and still lets the check
        // of the destination file run.
        try {
            Convert();
        } catch (...) {
            FFailed = true;
        }
        if (!QFileInfo::exists(ToFile)) {
            Log(QStringLiteral("Error, destination file not found '%1'").arg(ToFile), etERROR);
        } else if (TagWriteThrough) {
            // An exception while tags are copied is dropped, because the audio is already
            // complete; it does not set FFailed.
            try {
                CopyTags();
            } catch (...) {
            }
        }
        if (!Stopped() && !FFailed)
            Log(QStringLiteral("Encoding finished"), etINFO);
    } catch (...) {
    }
    // The read loop stops at 99, so the last step is shown after the tags have been handled.
    FProgress = 100;
}

void TFileConversionThread::Convert()
{
    FProgress = 0;
    const QString extension = QFileInfo(FromFile).suffix().toLower();
    // 0 from either token means "as in the source" and is replaced once the stream's details are
    // known. A value given in the settings takes precedence over the source's.
    int rate = RateToken(Settings);
    int channels = ChannelsToken(Settings);
    if (!FBASSLibLoaded || Stopped())
        return;

    const bool isFlacSource = extension == QLatin1String("flac");
    const HSTREAM source =
        (isFlacSource ? BASS_FLAC_StreamCreateFile : BASS_StreamCreateFile)(false, FromFile.utf16(), 0, 0, StreamFlags);
    const QString codec = Compression.toLower();
    QString temporary;
    if (!source) {
        Log(QStringLiteral("Error, could not open source file '%1'").arg(FromFile), etERROR);
        FFailed = true;
    } else {
        BASS_CHANNELINFO info{};
        double expected = 0;
        if (BASS_ChannelGetInfo(source, &info)) {
            if (rate == 0)
                rate = int(info.freq);
            if (channels == 0) {
                channels = int(info.chans);
                // An encoder that cannot take the source's channels gets the standard stereo downmix instead of a
                // stream it refuses. A source the downmix does not know is refused below, with the reason.
                if (channels > ChannelLimit(Compression)) {
                    channels = 2;
                    if (BASS_Mixer_MixProblem(source, 2).empty())
                        Log(QStringLiteral("Mixing '%1' down from %2 channels to stereo: %3 takes at most %4")
                                .arg(FromFile)
                                .arg(info.chans)
                                .arg(Compression)
                                .arg(ChannelLimit(Compression)),
                            etINFO);
                }
            }
            const uint64_t length = BASS_ChannelGetLength(source, BASS_POS_BYTE);
            // Estimates the mixer's output in bytes by scaling the source length. 60 s of 16-bit
            // stereo at 48000 Hz are 11520000 bytes; to mono at 44100 Hz that is 11520000 *
            // 0.91875 * 0.5 = 5292000. If the length is unknown, expected stays 0 and the loop
            // leaves the progress alone.
            if (length != BASS_POSITION_ERROR && info.freq > 0 && info.chans > 0)
                expected = std::trunc(double(length) * (double(rate) / info.freq) * (double(channels) / info.chans));
        }

        HSTREAM mixer = 0;
        HENCODE encoder = 0;
        if (!Stopped()) {
            mixer = BASS_Mixer_StreamCreate(uint32_t(rate), uint32_t(channels), StreamFlags);
            if (!mixer) {
                Log(QStringLiteral("Error, could not open a sample rate converter for %1Hz, %2 channels")
                        .arg(rate)
                        .arg(channels),
                    etERROR);
                FFailed = true;
            } else if (!BASS_Mixer_StreamAddChannel(mixer, source, BASS_MIXER_DOWNMIX)) {
                Log(QStringLiteral("Error, cannot mix the %1 channels of '%2' to %3: %4")
                        .arg(info.chans)
                        .arg(FromFile)
                        .arg(channels)
                        .arg(QString::fromStdString(BASS_Mixer_MixProblem(source, uint32_t(channels)))),
                    etERROR);
                FFailed = true;
            } else {
                const QString settings = EncoderSettings(Settings);
                if (codec == QLatin1String("wave")) {
                    // A WAVE file needs no outside encoder, so the destination name itself is
                    // passed instead of a command line.
                    encoder = BASS_Encode_Start(mixer, ToFile.utf16(), WaveFileFlags);
                } else {
                    // flac writes to a temporary file, which is copied to the destination after a
                    // successful run.
                    if (codec == QLatin1String("flac"))
                        temporary = FlacTemporaryName(ToFile);
                    const QString commandLine =
                        CommandLine(Compression, settings, rate, temporary.isEmpty() ? ToFile : temporary);
                    // A name not in the table gives an empty command line, which starts no encoder.
                    if (!commandLine.isEmpty())
                        encoder = BASS_Encode_Start(mixer, commandLine.utf16(), EncoderFlags);
                }
                // The handle is published before FPaused is read. SetPaused does the reverse,
                // storing the flag and then reading the handle, so a pause arriving at this moment
                // is noticed by at least one side.
                FEncoder = encoder;
                if (FPaused && encoder)
                    BASS_Encode_SetPaused(encoder, true);

                if (!Stopped()) {
                    if (BASS_ChannelIsActive(source) == BASS_ACTIVE_PLAYING)
                        Log(QStringLiteral("Encoding '%1'").arg(BaseName(ToFile)), etINFO);
                    else
                        Log(QStringLiteral("Error, encoding '%1'").arg(BaseName(ToFile)), etERROR);
                }

                // The data read here is dropped: the encoder receives it as it passes through the mixer.
                char buffer[PumpBytes];
                uint64_t counter = 0;
                while (BASS_ChannelIsActive(source) == BASS_ACTIVE_PLAYING && !Stopped()) {
                    WaitWhilePaused();
                    if (Stopped())
                        break;
                    // Reading from the mixer is what drives the conversion: it pulls data from the
                    // source and hands the mixed result to the encoder.
                    const uint32_t got = BASS_ChannelGetData(mixer, buffer, PumpBytes);
                    if (got == BASS_DATA_ERROR || got == 0)
                        break;
                    // Counts the bytes asked for, not those received, so the figure can run ahead,
                    // and the limit of 99 absorbs this. With 5292000 bytes expected, 100 rounds
                    // make 2000100 bytes, which shows as 37.
                    counter += PumpBytes;
                    if (expected > 0)
                        FProgress = int(std::min<double>(std::trunc(double(counter) * 100 / expected), 99));
                }

                // A source that ended because of a read or decode error part-way gives no file, not a short one.
                BASS_DECODESTATUS status{};
                if (!Stopped() && BASS_ChannelGetDecodeStatus(source, &status) && status.failed) {
                    Log(QStringLiteral("Error, could not decode source file '%1': %2")
                            .arg(FromFile, QString::fromStdString(status.message)),
                        etERROR);
                    FFailed = true;
                }
                if (encoder) {
                    // Cleared before finishing, so that SetPaused no longer picks up a handle that
                    // is about to end.
                    FEncoder = 0;
                    const bool encoded = BASS_Encode_Finish(encoder);
                    BASS_ENCODERESULT result{};
                    // After a stop an incomplete encode is expected and not reported. Otherwise
                    // the encoder's own error text is preferred, then the signal, then the exit
                    // code.
                    if (!encoded && !Stopped() && BASS_Encode_GetResult(encoder, &result)) {
                        QString reason = QString::fromStdString(result.errorOutput).trimmed();
                        if (reason.isEmpty())
                            reason = result.signal ? QStringLiteral("stopped by signal %1").arg(result.signal)
                                                   : QStringLiteral("exit code %1").arg(result.exitCode);
                        Log(QStringLiteral("Error, encoder failed for '%1': %2").arg(BaseName(ToFile), reason),
                            etERROR);
                        FFailed = true;
                    }
                }
            }
        }
        // Freeing the mixer also ends and frees the encoder.
        if (mixer)
            BASS_StreamFree(mixer);
        BASS_StreamFree(source);
    }

    if (!temporary.isEmpty()) {
        if (!Stopped() && !FFailed && QFileInfo::exists(temporary)) {
            // QFile::copy() refuses to overwrite, so an existing destination has to go first.
            QFile::remove(ToFile);
            if (!QFile::copy(temporary, ToFile)) {
                Log(QStringLiteral("Error, could not copy '%1' to '%2'").arg(temporary, ToFile), etERROR);
                FFailed = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        }
        // The temporary file is removed whether the run succeeded, failed or was stopped.
        QFile::remove(temporary);
    }
    // A cancelled or failed conversion leaves no destination file behind.
    if ((Stopped() || FFailed) && QFileInfo::exists(ToFile))
        QFile::remove(ToFile);
}

// Needs the finished destination, so Execute calls it after Convert. The stop flag is checked
// again after reading, so a late stop leaves the file without new tags.
void TFileConversionThread::CopyTags()
{
    if (Stopped())
        return;
    TTagHandler handler;
    if (handler.ReadTagsFromFile(FromFile) && !Stopped()) {
        Log(QStringLiteral("Writing ID Tags '%1'").arg(BaseName(ToFile)), etINFO);
        handler.WriteTagsToFile(ToFile);
    }
}
