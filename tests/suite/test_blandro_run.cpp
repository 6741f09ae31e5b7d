// Whole runs of blandro as a host starts it: a command file in UTF-16, the named events, standard output and
// standard error read as UTF-16 lines, with the suite's real plug-ins on real audio.

#include "BlandroConverter.h"
#include "BlandroTestSupport.h"
#include "audiofixtures.h"
#include "testutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using blandrotest::THostEvent;
using blandrotest::Utf16LE;
using blandrotest::Utf16Lines;

QString BlandroProgram()
{
    return QStringLiteral(QM_SUITE_BINARY_DIR "/blandro");
}

struct TEffect {
    QString Name;
    QString Settings;
};

// The argument text a host writes for a job.
struct THostJob {
    QString InFile;
    QString OutFile;
    QString Encoder;
    QString CancelEvent;
    QString WatchdogEvent;
    std::vector<TEffect> Effects;
    bool WriteTags = true;
    std::vector<std::pair<QString, QString>> Tags;
    QString Settings;

    QString Line() const
    {
        const auto quoted = [](const char* name, const QString& value) {
            return QStringLiteral(" -%1=\"%2\"").arg(QLatin1String(name), value);
        };
        QString line = quoted("infile", InFile) + quoted("outfile", OutFile) + quoted("convert_to", Encoder) +
                       quoted("evtquit", CancelEvent) + quoted("evtwatchdog", WatchdogEvent);
        QString effects;
        int number = 0;
        for (const TEffect& effect : Effects) {
            QString settings = effect.Settings;
            effects += QStringLiteral("-dspeffect%1=\"%2=%3\" ")
                           .arg(++number)
                           .arg(effect.Name, settings.replace(QStringLiteral("\""), QStringLiteral("{qt}")));
        }
        if (!effects.isEmpty())
            line += QLatin1Char(' ') + effects;
        if (!WriteTags)
            line += QStringLiteral(" -noidtag");
        for (const auto& [element, value] : Tags) {
            if (value.isEmpty())
                continue;
            QString text = element + QLatin1Char('=') + value;
            line += quoted("tag", text.replace(QStringLiteral("\""), QStringLiteral("{qt}")));
        }
        return line + QLatin1Char(' ') + Settings;
    }
};

// One run of the program, started as a host starts it: its own pipes for standard output and error, nothing on
// standard input, the arguments never passing a shell.
class TBlandroRun {
public:
    ~TBlandroRun()
    {
        if (FPid > 0) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
        for (int fd : {FOut, FErr})
            if (fd >= 0)
                close(fd);
    }

    // OutputPipeBytes > 0 shrinks the standard-output pipe, so a run that is not read stalls in its output.
    bool Start(const QString& CommandFile, int OutputPipeBytes = 0)
    {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            return false;
        if (OutputPipeBytes > 0)
            fcntl(out[1], F_SETPIPE_SZ, OutputPipeBytes);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        const QByteArray program = QFile::encodeName(BlandroProgram());
        const QByteArray argument = "-sxcmd=" + QFile::encodeName(CommandFile);
        char* argv[] = {const_cast<char*>(program.constData()), const_cast<char*>(argument.constData()), nullptr};
        const int result = posix_spawn(&FPid, program.constData(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        FOut = out[0];
        FErr = err[0];
        if (result != 0)
            FPid = -1;
        return result == 0;
    }

    // Reads both pipes to their end and waits for the exit; the exit code, or -1 when the program did not exit.
    int Finish()
    {
        std::vector<pollfd> fds = {{FOut, POLLIN, 0}, {FErr, POLLIN, 0}};
        while (fds[0].fd >= 0 || fds[1].fd >= 0) {
            if (poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            for (size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                char buffer[65536];
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    (i == 0 ? FOutBytes : FErrBytes).append(buffer, n);
                } else if (n == 0 || errno != EINTR) {
                    fds[i].fd = -1;
                }
            }
        }
        int status = 0;
        waitpid(FPid, &status, 0);
        FPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Sends the running program a signal, as a terminal, a service manager or kill would.
    bool Signal(int Number) const { return FPid > 0 && kill(FPid, Number) == 0; }

    QStringList OutputLines() const { return Utf16Lines(FOutBytes); }
    QStringList ErrorLines() const { return Utf16Lines(FErrBytes); }

private:
    pid_t FPid = -1;
    int FOut = -1;
    int FErr = -1;
    QByteArray FOutBytes;
    QByteArray FErrBytes;
};

struct TResult {
    int ExitCode = -1;
    QStringList Output;
    QStringList Errors;
};

QString WriteCommandFile(const QString& Folder, const QString& Line)
{
    const QString path = Folder + QStringLiteral("TMPSxT1.tmp");
    EXPECT_TRUE(testutils::WriteFile(path, Utf16LE(Line)));
    return path;
}

// One run of a command file holding Line, to its end.
TResult RunLine(const QString& Folder, const QString& Line)
{
    TBlandroRun run;
    TResult result;
    EXPECT_TRUE(run.Start(WriteCommandFile(Folder, Line)));
    result.ExitCode = run.Finish();
    result.Output = run.OutputLines();
    result.Errors = run.ErrorLines();
    return result;
}

TResult RunJob(const QString& Folder, const THostJob& Job)
{
    return RunLine(Folder, Job.Line());
}

// The "PCDone" values of the message lines, in order.
std::vector<int> ProgressValues(const QStringList& Lines)
{
    std::vector<int> values;
    const QString prefix = QStringLiteral("MSGTO: Rvk: PCDone: ");
    for (const QString& line : Lines)
        if (line.startsWith(prefix))
            values.push_back(line.mid(prefix.size()).toInt());
    return values;
}

// Files in a folder, hidden ones included: what a run leaves behind.
QStringList FolderEntries(const QString& Folder)
{
    return QDir(Folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// The fmt values and 16-bit samples of a plain PCM WAVE file.
struct TWave {
    int Channels = 0;
    int Rate = 0;
    int Bits = 0;
    std::vector<int16_t> Samples;
};

TWave ReadWave(const QString& Path)
{
    TWave wave;
    const QByteArray bytes = testutils::ReadFile(Path);
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(at, 4);
        uint32_t size;
        std::memcpy(&size, bytes.constData() + at + 4, 4);
        const qsizetype body = at + 8;
        if (id == "fmt " && body + 16 <= bytes.size()) {
            uint16_t channels, bits;
            uint32_t rate;
            std::memcpy(&channels, bytes.constData() + body + 2, 2);
            std::memcpy(&rate, bytes.constData() + body + 4, 4);
            std::memcpy(&bits, bytes.constData() + body + 14, 2);
            wave.Channels = channels;
            wave.Rate = int(rate);
            wave.Bits = bits;
        } else if (id == "data" && wave.Bits == 16) {
            const qsizetype count = std::min<qsizetype>(size, bytes.size() - body) / 2;
            wave.Samples.resize(size_t(count));
            std::memcpy(wave.Samples.data(), bytes.constData() + body, size_t(count) * 2);
        }
        at = body + size + (size & 1);
    }
    return wave;
}

double Peak(const TWave& Wave)
{
    int peak = 0;
    for (int16_t sample : Wave.Samples)
        peak = std::max(peak, std::abs(int(sample)));
    return peak / 32768.0;
}

class BlandroRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        FFolder = testutils::MakeScratchFolder(QStringLiteral("run"));
        FInput = FFolder + QStringLiteral("in/");
        FOutput = FFolder + QStringLiteral("out/");
        QDir().mkpath(FInput);
        QDir().mkpath(FOutput);
    }

    // A job that converts a short WAVE source, in/a.wav, to FLAC as out/a.flac.
    THostJob ShortFlacJob()
    {
        const QString source = FInput + QStringLiteral("a.wav");
        fixtures::TPCMFormat format;
        format.Seconds = 0.2;
        EXPECT_TRUE(fixtures::WriteWave(source, format));
        THostJob job;
        job.InFile = source;
        job.OutFile = FOutput + QStringLiteral("a.flac");
        job.Encoder = QStringLiteral("FLAC");
        return job;
    }

    QString FFolder;
    QString FInput;
    QString FOutput;
};

TEST_F(BlandroRun, ConvertsWithProgressActionsAndTags)
{
    // Names a shell would act on: quotes, command substitution, separators, globs.
    const QString source = FInput + QStringLiteral("Don't $(touch pwned) `touch pwned2`; & * [x].flac");
    const QString destination = FOutput + QStringLiteral("Don't $(touch pwned) `touch pwned2`; & * [x].mp3");
    ASSERT_EQ(fixtures::MakeAudio(source), QString());
    fixtures::TTags tags = fixtures::SampleTags();
    ASSERT_TRUE(fixtures::WriteTags(source, tags));

    THostJob job;
    job.InFile = source;
    job.OutFile = destination;
    job.Encoder = QStringLiteral("mp3 (Lame)");
    job.Tags = {{QStringLiteral("TITLE"), QStringLiteral("Say \"Hi\"")}, {QStringLiteral("GENRE"), QString()}};
    job.Settings = QStringLiteral("-V 6");
    const TResult result = RunJob(FFolder, job);

    EXPECT_EQ(result.ExitCode, 0) << result.Errors.join(u'\n').toStdString();
    EXPECT_TRUE(result.Errors.isEmpty()) << result.Errors.join(u'\n').toStdString();
    EXPECT_TRUE(result.Output.contains(QStringLiteral("MSGTO: Rvk: Action: Converting")))
        << result.Output.join(u'\n').toStdString();
    EXPECT_TRUE(
        result.Output.contains(QFileInfo(source).fileName().prepend(QStringLiteral("MSGTO: Rvk: ActionInput: "))))
        << result.Output.join(u'\n').toStdString();
    EXPECT_TRUE(
        result.Output.contains(QFileInfo(destination).fileName().prepend(QStringLiteral("MSGTO: Rvk: ActionOutput: "))))
        << result.Output.join(u'\n').toStdString();
    const std::vector<int> progress = ProgressValues(result.Output);
    ASSERT_GE(progress.size(), 2u);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 100);

    ASSERT_TRUE(QFileInfo(destination).isFile());
    EXPECT_EQ(FolderEntries(FOutput), QStringList{QFileInfo(destination).fileName()}); // no working file left
    const fixtures::TTags written = fixtures::ReadTags(destination);
    EXPECT_EQ(written.Title, QStringLiteral("Say \"Hi\""));
    EXPECT_EQ(written.Artist, tags.Artist);
    EXPECT_EQ(written.Album, tags.Album);
    EXPECT_EQ(written.Genre, tags.Genre); // an empty -tag value is never given
    EXPECT_EQ(fixtures::ChannelCount(destination), 2);
    // Nothing ran the names as commands.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("pwned")));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("pwned2")));
    EXPECT_FALSE(QFileInfo::exists(FInput + QStringLiteral("pwned")));
}

TEST_F(BlandroRun, NoIdTagWritesOnlyTheGivenTags)
{
    const QString source = FInput + QStringLiteral("a.flac");
    const QString destination = FOutput + QStringLiteral("a.flac");
    ASSERT_EQ(fixtures::MakeAudio(source), QString());
    ASSERT_TRUE(fixtures::WriteTags(source, fixtures::SampleTags()));
    THostJob job;
    job.InFile = source;
    job.OutFile = destination;
    job.Encoder = QStringLiteral("FLAC");
    job.WriteTags = false;
    job.Tags = {{QStringLiteral("ALBUM"), QStringLiteral("Only this")}};
    const TResult result = RunJob(FFolder, job);
    ASSERT_EQ(result.ExitCode, 0) << result.Errors.join(u'\n').toStdString();
    const fixtures::TTags written = fixtures::ReadTags(destination);
    EXPECT_EQ(written.Album, QStringLiteral("Only this"));
    EXPECT_TRUE(written.Artist.isEmpty());
    EXPECT_TRUE(written.Title.isEmpty());
}

struct TEffectCase {
    const char* Name;
    std::vector<TEffect> Effects;
    int Channels;
    double PeakRatioLow; // the output's peak against the source's; 0 = not checked
    double PeakRatioHigh;
};

class BlandroEffectRun : public BlandroRun, public ::testing::WithParamInterface<TEffectCase> {};

TEST_P(BlandroEffectRun, AppliesTheChainAndKeepsTheSourceWidth)
{
    const TEffectCase& c = GetParam();
    const QString source = FInput + QStringLiteral("tone.wav");
    fixtures::TPCMFormat format;
    format.Rate = 44100;
    format.OneTone = true;
    format.Seconds = 1.0;
    ASSERT_TRUE(fixtures::WriteWave(source, format));
    THostJob job;
    job.InFile = source;
    job.OutFile = FOutput + QStringLiteral("tone.wav");
    job.Encoder = QStringLiteral("Wave");
    job.Effects = c.Effects;
    const TResult result = RunJob(FFolder, job);
    ASSERT_EQ(result.ExitCode, 0) << result.Errors.join(u'\n').toStdString();
    const TWave in = ReadWave(source);
    const TWave out = ReadWave(job.OutFile);
    EXPECT_EQ(out.Channels, c.Channels);
    EXPECT_EQ(out.Rate, 44100);
    EXPECT_EQ(out.Bits, 16);
    ASSERT_FALSE(out.Samples.empty());
    EXPECT_EQ(out.Samples.size() / size_t(out.Channels), in.Samples.size() / size_t(in.Channels));
    if (c.PeakRatioLow > 0) {
        const double ratio = Peak(out) / Peak(in);
        EXPECT_GE(ratio, c.PeakRatioLow);
        EXPECT_LE(ratio, c.PeakRatioHigh);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Chains, BlandroEffectRun,
    ::testing::Values(TEffectCase{"NoEffects", {}, 2, 0.99, 1.01},
                      TEffectCase{"Volume", {{QStringLiteral("Volume"), QStringLiteral("gain=-6.0")}}, 2, 0.49, 0.52},
                      TEffectCase{"VolumeThenMono",
                                  {{QStringLiteral("Volume"), QStringLiteral("gain=-6.0")},
                                   {QStringLiteral("Channel Count"), QStringLiteral("channels=1")}},
                                  1,
                                  0,
                                  0}),
    [](const ::testing::TestParamInfo<TEffectCase>& info) { return std::string(info.param.Name); });

struct TFailureCase {
    const char* Name;
    const char* SourceName;   // made in the input folder
    QByteArray SourceContent; // empty: a real WAVE file
    const char* Encoder;
    std::vector<TEffect> Effects;
    const char* ErrorHolds;
};

class BlandroFailedRun : public BlandroRun, public ::testing::WithParamInterface<TFailureCase> {};

TEST_P(BlandroFailedRun, ReportsOnStandardErrorAndKeepsTheOldDestination)
{
    const TFailureCase& c = GetParam();
    const QString source = FInput + QLatin1String(c.SourceName);
    if (c.SourceContent.isEmpty()) {
        fixtures::TPCMFormat format;
        format.Seconds = 0.5;
        ASSERT_TRUE(fixtures::WriteWave(source, format));
    } else if (c.SourceContent != "none") {
        ASSERT_TRUE(testutils::WriteFile(source, c.SourceContent));
    }
    // The destination of an earlier good run.
    const QString destination = FOutput + QStringLiteral("out.flac");
    ASSERT_TRUE(testutils::WriteFile(destination, "earlier conversion"));
    THostJob job;
    job.InFile = source;
    job.OutFile = destination;
    job.Encoder = QLatin1String(c.Encoder);
    job.Effects = c.Effects;
    const TResult result = RunJob(FFolder, job);
    EXPECT_EQ(result.ExitCode, int(BlandroFailed));
    ASSERT_FALSE(result.Errors.isEmpty());
    EXPECT_TRUE(result.Errors.join(u'\n').contains(QLatin1String(c.ErrorHolds)))
        << result.Errors.join(u'\n').toStdString();
    EXPECT_EQ(testutils::ReadFile(destination), QByteArray("earlier conversion"));
    EXPECT_EQ(FolderEntries(FOutput), QStringList{QStringLiteral("out.flac")});
    EXPECT_TRUE(ProgressValues(result.Output).empty() || ProgressValues(result.Output).back() < 100);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlandroFailedRun,
    ::testing::Values(
        TFailureCase{"BrokenSource", "broken.flac", QByteArray("fLaC but nothing after that", 27), "FLAC", {}, ""},
        TFailureCase{"MissingSource", "missing.wav", QByteArray("none"), "FLAC", {}, "not found"},
        TFailureCase{"NoDecoderForTheKind", "notes.xyz", QByteArray("text"), "FLAC", {}, "No decoder"},
        TFailureCase{"UnknownEncoder", "a.wav", QByteArray(), "Nope", {}, "Nope"},
        TFailureCase{"UnknownEffect", "a.wav", QByteArray(), "FLAC", {{QStringLiteral("Reverb"), QString()}}, "Reverb"},
        TFailureCase{"BadEffectSettings",
                     "a.wav",
                     QByteArray(),
                     "FLAC",
                     {{QStringLiteral("Volume"), QStringLiteral("gain=loud")}},
                     "Volume"}),
    [](const ::testing::TestParamInfo<TFailureCase>& info) { return std::string(info.param.Name); });

TEST_F(BlandroRun, CancelMidWayRemovesTheOutputWhileTheWatchdogKeepsFiring)
{
    // Long enough to give a progress line for every percent; the output pipe of one page holds fewer lines than
    // the whole run writes, so an unread run stalls part-way, alive but stuck, until it is read again.
    const QString source = FInput + QStringLiteral("long.wav");
    fixtures::TPCMFormat format;
    format.Rate = 8000;
    format.Channels = 1;
    format.Seconds = 600;
    ASSERT_TRUE(fixtures::WriteWave(source, format));
    THostEvent cancel("sxevt-cancel");
    THostEvent watchdog("sxevt-watch");
    ASSERT_NE(cancel.Semaphore(), SEM_FAILED);
    ASSERT_NE(watchdog.Semaphore(), SEM_FAILED);
    THostJob job;
    job.InFile = source;
    job.OutFile = FOutput + QStringLiteral("long.wav");
    job.Encoder = QStringLiteral("Wave");
    job.CancelEvent = cancel.Name();
    job.WatchdogEvent = watchdog.Name();

    TBlandroRun run;
    ASSERT_TRUE(run.Start(WriteCommandFile(FFolder, job.Line()), 4096));
    // The host resets the event at each sign of life; it keeps coming while the conversion is held up.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(watchdog.TakeWithin(30)) << "sign of life " << i;
    cancel.Set();
    const int exitCode = run.Finish();

    EXPECT_EQ(exitCode, int(BlandroCancelled)) << run.ErrorLines().join(u'\n').toStdString();
    EXPECT_TRUE(run.OutputLines().contains(QStringLiteral("Conversion cancelled")))
        << run.OutputLines().join(u'\n').toStdString();
    const std::vector<int> progress = ProgressValues(run.OutputLines());
    ASSERT_FALSE(progress.empty());
    EXPECT_LT(progress.back(), 100);
    EXPECT_TRUE(FolderEntries(FOutput).isEmpty()) << FolderEntries(FOutput).join(u' ').toStdString();
}

// Ended from outside mid-way (kill, Ctrl-C, a closed terminal), the run ends as a cancel does: no hidden file is left
// beside the destination.
TEST_F(BlandroRun, SignalMidWayRemovesTheOutput)
{
    const QString source = FInput + QStringLiteral("long.wav");
    fixtures::TPCMFormat format;
    format.Rate = 8000;
    format.Channels = 1;
    format.Seconds = 600;
    ASSERT_TRUE(fixtures::WriteWave(source, format));
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        THostEvent watchdog("sxevt-watch");
        ASSERT_NE(watchdog.Semaphore(), SEM_FAILED);
        THostJob job;
        job.InFile = source;
        job.OutFile = FOutput + QStringLiteral("long.wav");
        job.Encoder = QStringLiteral("Wave");
        job.WatchdogEvent = watchdog.Name();
        TBlandroRun run;
        // An output pipe of two pages that nobody reads holds the run part-way through its progress lines, with its
        // hidden file open (a pipe offers room by whole pages: one page would hold it at its first line).
        ASSERT_TRUE(run.Start(WriteCommandFile(FFolder, job.Line()), 8192));
        // Signs of life keep coming while the run is held up, after it began writing its hidden file.
        for (int i = 0; i < 60 && FolderEntries(FOutput).isEmpty(); ++i)
            ASSERT_TRUE(watchdog.TakeWithin(30)) << "sign of life " << i;
        ASSERT_FALSE(FolderEntries(FOutput).isEmpty()) << "the run had not started writing";
        ASSERT_TRUE(run.Signal(signal));
        EXPECT_EQ(run.Finish(), int(BlandroCancelled)) << run.ErrorLines().join(u'\n').toStdString();
        EXPECT_TRUE(FolderEntries(FOutput).isEmpty()) << FolderEntries(FOutput).join(u' ').toStdString();
    }
}

// What a host may ask that the first version refused: an encoder named in another case, a destination name of 250
// bytes (the hidden name made from it must fit too), and effect settings with a quoted value.
TEST_F(BlandroRun, LongNamesEncoderNamesInAnyCaseAndQuotedEffectSettings)
{
    const QString source = FInput + QString(246, QLatin1Char('s')) + QStringLiteral(".wav");
    fixtures::TPCMFormat format;
    format.Seconds = 0.3;
    ASSERT_TRUE(fixtures::WriteWave(source, format));
    const QString destination = FOutput + QString(245, QChar(u'\u00e9')).left(122) + QStringLiteral("x.flac");
    ASSERT_EQ(QFileInfo(destination).fileName().toUtf8().size(), 250);
    THostJob job;
    job.InFile = source;
    job.OutFile = destination;
    job.Encoder = QStringLiteral("flac");
    job.Effects = {{QStringLiteral("Volume"), QStringLiteral("gain=\"-1.0\"")}};
    const TResult result = RunJob(FFolder, job);
    EXPECT_EQ(result.ExitCode, 0) << result.Errors.join(u'\n').toStdString();
    EXPECT_EQ(FolderEntries(FOutput), QStringList{QFileInfo(destination).fileName()});
    const QString working = TBlandroConverter::WorkingPath(destination);
    EXPECT_LE(QFileInfo(working).fileName().toUtf8().size(), 255);
    EXPECT_EQ(QString::fromUtf8(working.toUtf8()), working) << "a character was cut in half";
}

// Input no host writes: refused at once, in a line of its own length whatever the input held.
TEST_F(BlandroRun, OversizeCommandFileAndDestinationWithoutExtensionAreRefusedAtOnce)
{
    THostJob job = ShortFlacJob();
    // Over the limit the file is not read; just under it, a bad value is quoted in part only.
    const struct {
        QString Line;
        const char* ErrorHolds;
    } inputs[] = {{job.Line() + QStringLiteral(" -processor=") + QString(600000, QLatin1Char('9')), "too large"},
                  {job.Line() + QStringLiteral(" -processor=x") + QString(200000, QLatin1Char('9')), "-processor"}};
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.ErrorHolds);
        const TResult refused = RunLine(FFolder, input.Line);
        EXPECT_EQ(refused.ExitCode, int(BlandroFailed));
        ASSERT_EQ(refused.Errors.size(), 1) << refused.Errors.join(u'\n').left(500).toStdString();
        EXPECT_TRUE(refused.Errors.first().contains(QLatin1String(input.ErrorHolds)))
            << refused.Errors.first().left(300).toStdString();
        EXPECT_LT(refused.Errors.first().size(), 400);
    }

    job.OutFile = FOutput + QStringLiteral("noextension");
    const TResult result = RunJob(FFolder, job);
    EXPECT_EQ(result.ExitCode, int(BlandroFailed));
    ASSERT_FALSE(result.Errors.isEmpty());
    EXPECT_TRUE(result.Errors.join(u'\n').contains(QStringLiteral("no extension")))
        << result.Errors.join(u'\n').toStdString();
    EXPECT_TRUE(ProgressValues(result.Output).empty()) << "the source was encoded first";
    EXPECT_TRUE(FolderEntries(FOutput).isEmpty());
}

TEST_F(BlandroRun, MissingEventsAndCommandFilesAreErrors)
{
    THostJob job = ShortFlacJob();
    job.CancelEvent = QStringLiteral("sxevt-cancel-gone-%1").arg(getpid());
    TResult result = RunJob(FFolder, job);
    EXPECT_EQ(result.ExitCode, int(BlandroFailed));
    ASSERT_FALSE(result.Errors.isEmpty());
    EXPECT_TRUE(result.Errors.first().contains(job.CancelEvent)) << result.Errors.first().toStdString();
    EXPECT_TRUE(FolderEntries(FOutput).isEmpty());

    TBlandroRun run;
    ASSERT_TRUE(run.Start(FFolder + QStringLiteral("no-such-command-file.tmp")));
    EXPECT_EQ(run.Finish(), int(BlandroFailed));
    ASSERT_FALSE(run.ErrorLines().isEmpty());
    EXPECT_TRUE(run.ErrorLines().first().contains(QStringLiteral("no-such-command-file")))
        << run.ErrorLines().first().toStdString();
}

} // namespace
