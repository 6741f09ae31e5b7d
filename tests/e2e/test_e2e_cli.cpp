// What "murelo" says and how it ends: standard error of --once by default (the log's errors and warnings only),
// with --verbose and with --quiet, and of --headless by default; the progress line with its time left on a terminal and
// none without one; the exit code 1 of a --once run that could not keep a mirror in step (a destination folder missing,
// a source folder not read completely, a file that could not be deleted); and failed files retried in --headless after
// the cause is mended, on "murelo retry" and on SIGHUP.

#include "e2e_support.h"
#include "testutils.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using e2e::Text;
using e2e::TRunResult;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

QStringList Lines(const QString& Output)
{
    QStringList lines = Output.split(QLatin1Char('\n'));
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

class CommandLine : public e2e::TMirrorTest {
protected:
    void AddWave(const QString& Path, double Seconds = 0.5)
    {
        QDir().mkpath(QFileInfo(Source + Path).absolutePath());
        ASSERT_TRUE(fixtures::WriteWave(Source + Path, {44100, 2, 16, Seconds})) << Text(Path);
    }
};

// ---------------------------------------------------------------------------------------------------------------
// What reaches the user

TEST_F(CommandLine, DefaultVerboseAndQuietOutputOfARunWithOneFailure)
{
    for (int i = 1; i <= 3; ++i)
        AddWave(QStringLiteral("Album/%1 Track.wav").arg(i));
    const QString broken = Source + QStringLiteral("Album/4 Broken.flac");
    ASSERT_TRUE(testutils::WriteFile(broken, e2e::RandomBytes(64 * 1024, 11)));
    AddProfile();

    // Each run tries the broken file again (failures are kept in memory only); the first also converts the rest.
    static const QRegularExpression logLine(QStringLiteral("^\\d{8} \\d\\d:\\d\\d:\\d\\d ([0-3]) -> "));
    struct TMode {
        const char* Option;
        int Converted;
    };
    for (const TMode& mode : {TMode{"", 3}, TMode{"--verbose", 0}, TMode{"--quiet", 0}}) {
        SCOPED_TRACE(mode.Option);
        QStringList arguments{QStringLiteral("--once")};
        if (*mode.Option)
            arguments.append(QString::fromLatin1(mode.Option));
        const TRunResult run = Home.Run(arguments);
        ASSERT_TRUE(run.Finished && !run.Crashed) << Text(run.Err.right(3000));
        EXPECT_EQ(run.ExitCode, 1) << Text(run.Out);

        // Standard output, the same in every mode: the summary, the failure with its reason, the time taken.
        const QStringList out = Lines(run.Out);
        ASSERT_GE(out.size(), 3) << Text(run.Out);
        EXPECT_EQ(out[0], QStringLiteral("Converted: %1, copied: 0, deleted: 0, failed: 1").arg(mode.Converted));
        EXPECT_TRUE(out[1].startsWith(QStringLiteral("  ") + broken + QStringLiteral(": "))) << Text(out[1]);
        EXPECT_GT(out[1].size(), broken.size() + 4);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^Time taken: \\d+:\\d\\d$")).match(out.last()).hasMatch())
            << Text(out.last());
        EXPECT_EQ(out.size(), 3) << Text(run.Out);
        // Neither stream is a terminal: no progress line, nothing rewritten in place.
        for (const QString& stream : {run.Out, run.Err}) {
            EXPECT_FALSE(stream.contains(QLatin1Char('\r'))) << Text(stream);
            EXPECT_FALSE(stream.contains(QLatin1Char('\033'))) << Text(stream);
        }

        const QStringList err = Lines(run.Err);
        QList<int> levels;
        for (const QString& line : err) {
            const QRegularExpressionMatch match = logLine.match(line);
            EXPECT_TRUE(match.hasMatch()) << Text(line);
            levels.append(match.captured(1).toInt());
        }
        if (QString::fromLatin1(mode.Option) == QLatin1String("--quiet")) {
            EXPECT_THAT(err, IsEmpty());
        } else if (QString::fromLatin1(mode.Option) == QLatin1String("--verbose")) {
            // Every line of every level, the configuration dump included.
            EXPECT_GT(err.size(), 60);
            EXPECT_TRUE(levels.contains(2) && levels.contains(3)) << Text(run.Err);
            EXPECT_THAT(Text(run.Err), HasSubstr("3 -> Configuration Dump"));
            EXPECT_THAT(Text(run.Err), HasSubstr(Text(broken)));
        } else {
            // Only errors and warnings, and few of them: the failing file's, not the conversions of the others.
            EXPECT_FALSE(err.isEmpty());
            EXPECT_LE(err.size(), 12) << Text(run.Err);
            for (int level : levels)
                EXPECT_LE(level, 1);
            EXPECT_THAT(Text(run.Err), Not(HasSubstr("Track.wav")));
        }
    }
    EXPECT_THAT(e2e::TemporaryFiles(Destination), IsEmpty());
}

TEST_F(CommandLine, HeadlessLogsOnlyErrorsAndWarningsByDefault)
{
    AddWave(QStringLiteral("Album/1 Track.wav"));
    const QString broken = Source + QStringLiteral("Album/2 Broken.flac");
    ASSERT_TRUE(testutils::WriteFile(broken, e2e::RandomBytes(64 * 1024, 12)));
    AddProfile();

    const auto headless = Home.Start({QStringLiteral("--headless")});
    QString err;
    // The first cycle comes at the start; its failure is an error line that names the file.
    EXPECT_TRUE(e2e::WaitForError(*headless, QStringLiteral("2 Broken"), err, 60000)) << Text(err.right(3000));
    for (int i = 0; i < 100 && !QFileInfo::exists(Destination + QStringLiteral("Album/1 Track.mp3")); ++i)
        headless->waitForFinished(100);
    EXPECT_TRUE(QFileInfo::exists(Destination + QStringLiteral("Album/1 Track.mp3")));
    const TRunResult ended = e2e::Terminate(*headless);
    EXPECT_TRUE(ended.Finished && !ended.Crashed);
    err += ended.Err;

    static const QRegularExpression quietLine(QStringLiteral("^\\d{8} \\d\\d:\\d\\d:\\d\\d [01] -> "));
    const QStringList lines = Lines(err);
    EXPECT_FALSE(lines.isEmpty());
    EXPECT_LE(lines.size(), 12) << Text(err);
    for (const QString& line : lines)
        EXPECT_TRUE(quietLine.match(line).hasMatch()) << Text(line);
}

// Runs murelo with standard error on a new pseudo-terminal of 100 columns and standard output into a file.
struct TTerminalRun {
    bool Finished = false;
    int ExitCode = -1;
    QByteArray Terminal;
    QByteArray Out;
};

TTerminalRun RunOnTerminal(const e2e::TMureloHome& Home, const QStringList& Arguments, int TimeoutMs)
{
    TTerminalRun result;
    int master = -1, slave = -1;
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 30;
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
        ADD_FAILURE() << "openpty: " << std::strerror(errno);
        return result;
    }
    const QByteArray outPath = QFile::encodeName(testutils::MakeScratchFolder(QStringLiteral("tty")) + "out.txt");
    // Everything the child needs is made before the fork: after it, only calls that are safe in a child of a
    // process with threads.
    std::vector<std::string> arguments{(testutils::BinaryFolder() + QStringLiteral("murelo")).toStdString()};
    for (const QString& argument : Arguments)
        arguments.push_back(argument.toStdString());
    std::vector<std::string> environment;
    for (const QString& entry : Home.Environment().toStringList())
        environment.push_back(entry.toStdString());
    std::vector<char*> argv, envp;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::open(outPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(slave, 2);
        for (int descriptor : {in, out, slave, master})
            if (descriptor > 2)
                ::close(descriptor);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(slave);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    char buffer[4096];
    for (;;) {
        pollfd wait{master, POLLIN, 0};
        if (::poll(&wait, 1, 100) > 0) {
            const ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got <= 0)
                break; // EIO: every writer has closed the terminal
            result.Terminal.append(buffer, got);
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            break;
        }
    }
    ::close(master);
    int status = 0;
    ::waitpid(child, &status, 0);
    result.Finished = WIFEXITED(status);
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.Out = testutils::ReadFile(QFile::decodeName(outPath));
    return result;
}

TEST_F(CommandLine, ProgressLineWithTheTimeLeftOnATerminal)
{
    for (int i = 1; i <= 16; ++i)
        AddWave(QStringLiteral("A Rather Long Album Name To Shorten/%1 A Track With A Long Title Indeed.wav")
                    .arg(i, 2, 10, QChar('0')),
                3.0);
    AddProfile();
    const TTerminalRun run = RunOnTerminal(Home, {QStringLiteral("--once")}, 120000);
    ASSERT_TRUE(run.Finished);
    EXPECT_EQ(run.ExitCode, 0) << run.Terminal.toStdString();
    EXPECT_TRUE(run.Out.startsWith("Converted: 16, copied: 0, deleted: 0, failed: 0\n")) << run.Out.toStdString();

    // The line is rewritten in place: each frame clears the line and fits into it without wrapping.
    const QString terminal = QString::fromUtf8(run.Terminal);
    static const QRegularExpression jobFrame(QStringLiteral("^\\[(\\d+)/16\\] .*  \\d+:\\d\\d, (.*)$"));
    int frames = 0, estimates = 0;
    for (QString frame : terminal.split(QLatin1Char('\r'), Qt::SkipEmptyParts)) {
        if (!frame.startsWith(QStringLiteral("\033[K")))
            continue;
        frame = frame.mid(3);
        EXPECT_LT(frame.size(), 100) << Text(frame);
        const QRegularExpressionMatch match = jobFrame.match(frame);
        if (!match.hasMatch())
            continue;
        ++frames;
        const int done = match.captured(1).toInt();
        // The time left is shown once a few files are done, never before.
        if (match.captured(2).startsWith(QStringLiteral("about "))) {
            ++estimates;
            EXPECT_GE(done, 3) << Text(frame);
            EXPECT_TRUE(
                QRegularExpression(QStringLiteral("^about \\d+:\\d\\d left$")).match(match.captured(2)).hasMatch())
                << Text(frame);
        } else {
            EXPECT_EQ(match.captured(2), QStringLiteral("estimating the time left"));
            EXPECT_LT(done, 3) << Text(frame);
        }
    }
    EXPECT_GT(frames, 2) << Text(terminal);
    EXPECT_GT(estimates, 0) << Text(terminal);
    // The last thing on the terminal clears the line: the summary on standard output is not written over it.
    EXPECT_TRUE(terminal.endsWith(QStringLiteral("\r\033[K"))) << Text(terminal.right(200));
}

// ---------------------------------------------------------------------------------------------------------------
// Exit codes of --once

enum class TFault { None, DestinationMissing, SourceNotReadCompletely, DeletionFails };

struct TExitCase {
    const char* Name;
    TFault Fault;
    const char* Problem; // how the summary's problem line starts; null: none
};

void PrintTo(const TExitCase& c, std::ostream* out)
{
    *out << c.Name;
}

class OnceExitCodeTest : public CommandLine, public ::testing::WithParamInterface<TExitCase> {
protected:
    void TearDown() override
    {
        // The scratch folder is removed at the end, by a helper that cannot name a folder whose name is no text.
        if (!BadFolder.isEmpty())
            ::rmdir(BadFolder.constData());
        // An undeletable file must become deletable again.
        if (!Undeletable.isEmpty()) {
            const int file = ::open(QFile::encodeName(Undeletable).constData(), O_RDONLY | O_NONBLOCK);
            int flags = 0;
            if (file >= 0 && ::ioctl(file, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ::ioctl(file, FS_IOC_SETFLAGS, &flags);
            }
            if (file >= 0)
                ::close(file);
            ::chmod(QFile::encodeName(QFileInfo(Undeletable).absolutePath()).constData(), 0755);
        }
    }

    // Makes a file that this process (and the program it starts) cannot delete: immutable for the superuser, in a
    // folder without write permission otherwise. False when neither works here.
    bool MakeUndeletable(const QString& Path)
    {
        Undeletable = Path;
        if (::geteuid() != 0)
            return ::chmod(QFile::encodeName(QFileInfo(Path).absolutePath()).constData(), 0555) == 0;
        const int file = ::open(QFile::encodeName(Path).constData(), O_RDONLY | O_NONBLOCK);
        if (file < 0)
            return false;
        int flags = 0;
        const bool made = ::ioctl(file, FS_IOC_GETFLAGS, &flags) == 0 &&
                          (flags |= FS_IMMUTABLE_FL, ::ioctl(file, FS_IOC_SETFLAGS, &flags) == 0);
        ::close(file);
        return made;
    }

    QString Undeletable;
    QByteArray BadFolder;
};

TEST_P(OnceExitCodeTest, RunThatCouldNotKeepTheMirrorInStepEndsWithOne)
{
    const TExitCase& c = GetParam();
    AddWave(QStringLiteral("Album/1 Track.wav"));
    AddProfile();
    QString problemPath;
    switch (c.Fault) {
    case TFault::None:
        break;
    case TFault::DestinationMissing:
        // An unplugged drive.
        ASSERT_TRUE(QDir(Destination).removeRecursively());
        problemPath = Destination;
        break;
    case TFault::SourceNotReadCompletely: {
        // A folder whose name cannot be read as text: what lies below it is unknown.
        BadFolder = QFile::encodeName(Source) + "Bad \xff\xfe";
        ASSERT_EQ(::mkdir(BadFolder.constData(), 0755), 0);
        problemPath = Destination;
        break;
    }
    case TFault::DeletionFails: {
        const QString orphan = Destination + QStringLiteral("Gone/orphan.mp3");
        ASSERT_TRUE(testutils::WriteFile(orphan, "copy of a deleted source\n"));
        if (!MakeUndeletable(orphan))
            GTEST_SKIP() << "no way to make a file undeletable here";
        problemPath = orphan;
        break;
    }
    }

    const TRunResult run = Home.Run({QStringLiteral("--once")});
    ASSERT_TRUE(run.Finished && !run.Crashed) << Text(run.Err.right(3000));
    EXPECT_EQ(run.ExitCode, c.Problem ? 1 : 0) << Text(run.Out) << Text(run.Err.right(3000));
    const QStringList lines = Lines(run.Out);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.first().endsWith(QStringLiteral(", failed: 0"))) << Text(run.Out);
    const QStringList problems = lines.filter(QRegularExpression(QStringLiteral("^Problem: ")));
    if (c.Problem) {
        ASSERT_EQ(problems.size(), 1) << Text(run.Out);
        EXPECT_TRUE(problems[0].startsWith(QString::fromUtf8(c.Problem))) << Text(problems[0]);
        EXPECT_THAT(Text(problems[0]), HasSubstr(Text(problemPath)));
    } else {
        EXPECT_THAT(problems, IsEmpty());
    }
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("Time taken: "))) << Text(run.Out);

    // In each case the rest of the work was done, and nothing was lost.
    if (c.Fault != TFault::DestinationMissing) {
        EXPECT_TRUE(QFileInfo::exists(Destination + QStringLiteral("Album/1 Track.mp3")));
    }
    if (c.Fault == TFault::DeletionFails) {
        EXPECT_TRUE(QFileInfo::exists(problemPath));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OnceExitCodeTest,
                         ::testing::Values(TExitCase{"AllWell", TFault::None, nullptr},
                                           TExitCase{"DestinationMissing", TFault::DestinationMissing,
                                                     "Problem: The destination folder "},
                                           TExitCase{"SourceNotReadCompletely", TFault::SourceNotReadCompletely,
                                                     "Problem: Nothing was deleted in the destination folder "},
                                           TExitCase{"DeletionFailed", TFault::DeletionFails, "Problem: The file "}),
                         [](const ::testing::TestParamInfo<TExitCase>& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------------------------------------------
// Retries without windows

// Reads what a running process writes to standard error until Text has shown up Count times.
bool WaitForCount(QProcess& Process, const QString& Text, int Count, QString& Collected, int TimeoutMs = 60000)
{
    const QDeadlineTimer deadline(TimeoutMs);
    for (;;) {
        Collected += QString::fromUtf8(Process.readAllStandardError());
        if (Collected.count(Text) >= Count)
            return true;
        if (deadline.hasExpired() || Process.state() == QProcess::NotRunning)
            return false;
        Process.waitForReadyRead(100);
    }
}

TEST_F(CommandLine, FailedFilesAreRetriedOnRequestInHeadless)
{
    // Each album's destination folder is blocked by a file of that name, a cause the user can mend.
    AddWave(QStringLiteral("A/a.wav"));
    AddWave(QStringLiteral("B/b.wav"));
    for (const char* blocker : {"A", "B"})
        ASSERT_TRUE(testutils::WriteFile(Destination + QString::fromLatin1(blocker), "in the way\n"));
    AddProfile();
    const QString a = Source + QStringLiteral("A/a.wav"), b = Source + QStringLiteral("B/b.wav");
    const QString kept = QStringLiteral("Failed file kept for a retry: ");

    const auto headless = Home.Start({QStringLiteral("--headless"), QStringLiteral("--verbose")});
    QString err;
    ASSERT_TRUE(WaitForCount(*headless, kept + a, 1, err)) << Text(err.right(3000));
    ASSERT_TRUE(WaitForCount(*headless, kept + b, 1, err)) << Text(err.right(3000));

    // 1. "murelo retry" after the first cause is mended: that file is done, the other fails again.
    ASSERT_TRUE(QFile::remove(Destination + QStringLiteral("A")));
    const TRunResult retry = Home.Run({QStringLiteral("retry")}, 30000);
    EXPECT_EQ(retry.ExitCode, 0) << Text(retry.Err);
    EXPECT_THAT(Text(retry.Out), HasSubstr("retries its failed files"));
    EXPECT_TRUE(WaitForCount(*headless, QStringLiteral("Retry requested (murelo retry): 2 failed file(s)"), 1, err))
        << Text(err.right(3000));
    EXPECT_TRUE(WaitForCount(*headless, QStringLiteral("Finished converting/copying '%1'").arg(a), 1, err))
        << Text(err.right(3000));
    EXPECT_TRUE(WaitForCount(*headless, kept + b, 2, err)) << Text(err.right(3000));
    EXPECT_TRUE(QFileInfo::exists(Destination + QStringLiteral("A/a.mp3")));
    EXPECT_FALSE(QFileInfo::exists(Home.AppTempFolder() + QStringLiteral("retry.bin")));

    // 2. SIGHUP after the second cause is mended.
    ASSERT_TRUE(QFile::remove(Destination + QStringLiteral("B")));
    ASSERT_EQ(::kill(pid_t(headless->processId()), SIGHUP), 0);
    EXPECT_TRUE(WaitForCount(*headless, QStringLiteral("Retry requested (SIGHUP): 1 failed file(s)"), 1, err))
        << Text(err.right(3000));
    EXPECT_TRUE(WaitForCount(*headless, QStringLiteral("Finished converting/copying '%1'").arg(b), 1, err))
        << Text(err.right(3000));
    EXPECT_TRUE(QFileInfo::exists(Destination + QStringLiteral("B/b.mp3")));

    const TRunResult ended = e2e::Terminate(*headless);
    EXPECT_TRUE(ended.Finished && !ended.Crashed);
    EXPECT_EQ(ended.ExitCode, 0);
    EXPECT_THAT(e2e::TemporaryFiles(Destination), IsEmpty());

    // With no instance running, the request has no one to go to.
    const TRunResult alone = Home.Run({QStringLiteral("retry")}, 30000);
    EXPECT_EQ(alone.ExitCode, 1);
    EXPECT_THAT(Text(alone.Err), HasSubstr("not running"));
    EXPECT_FALSE(QFileInfo::exists(Home.AppTempFolder() + QStringLiteral("retry.bin")));
}

} // namespace
