#include "BlandroRunner.h"

#include "SuiteFiles.h"
#include "TraceLog.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

const QString MessageMarker = QStringLiteral("MSGTO: ");
const QString LineEnd = QStringLiteral("\r\n");
const char* const StartContext = "CPUEncoder::StartEncoder";

// How long a child that is stopped with the job (a new job, the runner's end) gets to see the cancel event and
// remove its unfinished output before it is killed.
constexpr uint32_t StopGraceMilliseconds = 5000;

uint32_t MonotonicMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint32_t(uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u);
}

QByteArray Utf16LE(const QString& Text)
{
    QByteArray bytes;
    bytes.reserve(Text.size() * 2);
    for (const QChar c : Text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

// Decodes whole UTF-16LE code units; an odd last byte is left to the caller.
QString FromUtf16LE(const char* Data, qsizetype Bytes)
{
    QString text;
    text.reserve(Bytes / 2);
    for (qsizetype i = 0; i + 1 < Bytes; i += 2)
        text.append(QChar(char16_t(uchar(Data[i]) | (uchar(Data[i + 1]) << 8))));
    return text;
}

// A value in double quotes that blandro's Windows-rule splitter gives back exactly: backslashes before a quote
// (or before the closing quote) are doubled and a quote inside is escaped. A Linux file name may hold both, so a
// path is never cut short or run into the next argument.
QString Quoted(const QString& Value)
{
    QString quoted = QStringLiteral("\"");
    qsizetype backslashes = 0;
    for (const QChar c : Value) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        if (c == u'"') {
            quoted += QString(backslashes * 2 + 1, u'\\') + c;
        } else {
            quoted += QString(backslashes, u'\\') + c;
        }
        backslashes = 0;
    }
    return quoted + QString(backslashes * 2, u'\\') + u'"';
}

QString Argument(const char* Name, const QString& Value)
{
    return QStringLiteral(" -") + QLatin1String(Name) + u'=' + Quoted(Value);
}

QString PriorityWord(int32_t Priority)
{
    switch (Priority) {
    case 1:
        return QStringLiteral("low");
    case 2:
        return QStringLiteral("idle");
    case 3:
        return QStringLiteral("high");
    default:
        return {};
    }
}

// Divides a text at its first colon and drops one blank right after it; without a colon the rest is empty.
void SplitAtColon(const QString& Text, QString& Head, QString& Rest)
{
    const qsizetype colon = Text.indexOf(u':');
    if (colon < 0) {
        Head = Text;
        Rest.clear();
        return;
    }
    Head = Text.left(colon);
    Rest = Text.mid(colon + 1);
    if (Rest.startsWith(u' '))
        Rest.remove(0, 1);
}

// Leading blanks, an optional sign, then digits up to the first other character; no digits read as 0.
int32_t LeadingInteger(const QString& Text)
{
    qsizetype i = 0;
    while (i < Text.size() && (Text[i] == u' ' || Text[i] == u'\t'))
        ++i;
    bool negative = false;
    if (i < Text.size() && (Text[i] == u'+' || Text[i] == u'-'))
        negative = Text[i++] == u'-';
    int64_t value = 0;
    for (; i < Text.size() && Text[i] >= u'0' && Text[i] <= u'9'; ++i) {
        value = value * 10 + (Text[i].unicode() - u'0');
        if (value > int64_t(std::numeric_limits<int32_t>::max()))
            value = int64_t(std::numeric_limits<int32_t>::max()) + 1;
    }
    value = negative ? -value : value;
    return int32_t(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Set = post while the value is 0; test = value above 0; reset = take until 0.
void SetEvent(sem_t* Semaphore)
{
    int value = 0;
    if (Semaphore != SEM_FAILED && sem_getvalue(Semaphore, &value) == 0 && value == 0)
        sem_post(Semaphore);
}

bool EventIsSet(sem_t* Semaphore)
{
    int value = 0;
    return Semaphore != SEM_FAILED && sem_getvalue(Semaphore, &value) == 0 && value > 0;
}

void ResetEvent(sem_t* Semaphore)
{
    while (Semaphore != SEM_FAILED && sem_trywait(Semaphore) == 0) {
    }
}

// Nice values of the priorities: the child's main thread, and every thread for the idle class.
constexpr int ThreadNice[4] = {0, 10, 19, -5};

void SetNice(pid_t Thread, int Nice)
{
    // Raising a priority needs a privilege the user seldom has: the thread then stays at normal.
    if (setpriority(PRIO_PROCESS, id_t(Thread), Nice) != 0 && Nice < 0)
        setpriority(PRIO_PROCESS, id_t(Thread), 0);
}

} // namespace

TBlandroRunner::TBlandroRunner() = default;

TBlandroRunner::~TBlandroRunner()
{
    ReleaseChild(StopGraceMilliseconds);
    CloseEvent(FCancelEvent);
    CloseEvent(FWatchdogEvent);
    DeleteCommandFile();
}

void TBlandroRunner::SetTickSource(TTickSource Source)
{
    FTickSource = std::move(Source);
}

uint32_t TBlandroRunner::Now() const
{
    return FTickSource ? FTickSource() : MonotonicMilliseconds();
}

void TBlandroRunner::Create(const QString& EncoderName, int32_t Processor, const QString& ModuleFolder,
                            const SX_MESSAGE_LOG& Log, const QString& DSPText)
{
    // A child of an earlier job that nobody waited for is stopped rather than left behind untracked.
    ReleaseChild(StopGraceMilliseconds);
    FLog = Log;
    TTraceScope scope(FLog, "CPUEncoder::CreateEncoder");
    FEncoderName = EncoderName;
    FProcessor = Processor;
    FModuleFolder = ModuleFolder;
    FDSPText = DSPText;
    FRunning = false;
    FEnded = false;
    FPaused = false;
    FProgress = 0;
    FPriority = 0;
}

QString TBlandroRunner::ArgumentText(const QString& Source, const QString& Destination, const QString& EncoderName,
                                     const QString& CancelEvent, const QString& WatchdogEvent, int32_t Processor,
                                     int32_t Priority, const QString& DSPText, bool WriteTags,
                                     const std::vector<TSxTagEntry>& Tags, const QString& Settings)
{
    QString text = Argument("infile", Source) + Argument("outfile", Destination) + Argument("convert_to", EncoderName) +
                   Argument("evtquit", CancelEvent) + Argument("evtwatchdog", WatchdogEvent);
    if (Processor != 0)
        text += Argument("processor", QString::number(Processor));
    const QString priority = PriorityWord(Priority);
    if (!priority.isEmpty())
        text += Argument("priority", priority);
    if (!DSPText.isEmpty())
        text += u' ' + DSPText;
    if (!WriteTags)
        text += QStringLiteral(" -noidtag");
    for (const TSxTagEntry& tag : Tags) {
        if (tag.Value.isEmpty())
            continue;
        QString entry = tag.Element + u'=' + tag.Value;
        text += Argument("tag", entry.replace(u'"', QStringLiteral("{qt}")));
    }
    return text + u' ' + Settings;
}

bool TBlandroRunner::Start(const QString& Source, const QString& Destination, const QString& Settings, bool WriteTags,
                           const std::vector<TSxTagEntry>& Tags)
{
    TTraceScope scope(FLog, StartContext);
    ReleaseChild(StopGraceMilliseconds);
    FRunning = false;
    FSource = Source;
    FDestination = Destination;
    FProgress = 0;
    FServiceCounter = 0;
    FPaused = false;
    FEnded = false;
    FCancelSent = false;
    FErrorSeen = false;
    FActionInput.clear();
    FActionOutput.clear();

    if (!CreateEvent("sxevt-cancel-", FCancelEvent) || !CreateEvent("sxevt-watch-", FWatchdogEvent))
        return false;

    DeleteCommandFile();
    const QString prefix = QStringLiteral("TMPSxT");
    FCommandFile = SxUniqueTemporaryFile(prefix);
    // Without a file of our own there is nothing to hand blandro: a made-up name in a folder others can write
    // could be theirs.
    if (FCommandFile.isEmpty()) {
        SxError(QStringLiteral("Error creating sxcmd temporary file in '") + SxTemporaryFolder() + u'\'', FLog);
        return false;
    }
    const QString text = ArgumentText(Source, Destination, FEncoderName, QString::fromLatin1(FCancelEvent.Name.mid(1)),
                                      QString::fromLatin1(FWatchdogEvent.Name.mid(1)), FProcessor, FPriority, FDSPText,
                                      WriteTags, Tags, Settings);
    // blandro reports a missing or unreadable command file itself; the start goes on.
    if (!WriteCommandFile(text))
        SxError(QStringLiteral("Error creating sxcmd temporary file '") + FCommandFile + u'\'', FLog);

    const QString commandLine =
        Quoted(FModuleFolder + QStringLiteral("blandro")) + QStringLiteral(" -sxcmd=\"") + FCommandFile + u'"';
    SxTrace(commandLine, FLog, QString::fromLatin1(StartContext));
    if (RunChild(commandLine)) {
        FWatchdogStamp = Now();
        FRunning = true;
    }
    return FRunning;
}

bool TBlandroRunner::CreateEvent(const char* Prefix, TNamedEvent& Event)
{
    CloseEvent(Event);
    for (;;) {
        // Named after the tick count; a name in use (another job, another process) waits for the next tick.
        const QByteArray name = QByteArray("/") + Prefix + QByteArray::number(int32_t(MonotonicMilliseconds()));
        sem_t* semaphore = sem_open(name.constData(), O_CREAT | O_EXCL, 0600, 0);
        if (semaphore != SEM_FAILED) {
            Event.Name = name;
            Event.Semaphore = semaphore;
            return true;
        }
        if (errno != EEXIST && errno != EINTR) {
            SxError(QStringLiteral("Error creating event '%1': %2")
                        .arg(QString::fromLatin1(name.mid(1)), QString::fromLocal8Bit(strerror(errno))),
                    FLog);
            return false;
        }
    }
}

void TBlandroRunner::CloseEvent(TNamedEvent& Event)
{
    if (Event.Semaphore != SEM_FAILED) {
        sem_close(Event.Semaphore);
        sem_unlink(Event.Name.constData());
    }
    Event.Semaphore = SEM_FAILED;
    Event.Name.clear();
}

bool TBlandroRunner::WriteCommandFile(const QString& Text)
{
    TSuiteFiles file;
    const QByteArray bytes = Utf16LE(Text);
    const bool written = file.OpenForWriting(FCommandFile) && file.Write(bytes.constData(), bytes.size());
    return file.Close() && written;
}

void TBlandroRunner::DeleteCommandFile()
{
    if (!FCommandFile.isEmpty())
        SxDeleteFile(FCommandFile);
    FCommandFile.clear();
}

bool TBlandroRunner::RunChild(const QString& CommandLine)
{
    TTraceScope scope(FLog, "CPUEncoder::RunBlandro");
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) {
        SxError(QStringLiteral("Error creating StdOut Pipe"), FLog);
        return false;
    }
    int error[2];
    if (pipe2(error, O_CLOEXEC) != 0) {
        close(output[0]);
        close(output[1]);
        SxError(QStringLiteral("Error creating StdErr Pipe"), FLog);
        return false;
    }

    // The arguments the command line stands for, given straight to the program: no shell ever sees a file name.
    const QByteArray program = QFile::encodeName(FModuleFolder + QStringLiteral("blandro"));
    const QByteArray argument = "-sxcmd=" + QFile::encodeName(FCommandFile);
    char* argv[] = {const_cast<char*>(program.constData()), const_cast<char*>(argument.constData()), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, error[1], STDERR_FILENO);
    // The child starts with default signal handling and nothing blocked, whatever the host did with its own.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t child = 0;
    const int result = posix_spawn(&child, program.constData(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    close(error[1]);
    if (result != 0) {
        close(output[0]);
        close(error[0]);
        SxError(QStringLiteral("Error running Blandro"), FLog);
        return false;
    }
    SxTrace(QStringLiteral("Started process %1: %2").arg(child).arg(CommandLine), FLog);
    fcntl(output[0], F_SETFL, fcntl(output[0], F_GETFL) | O_NONBLOCK);
    fcntl(error[0], F_SETFL, fcntl(error[0], F_GETFL) | O_NONBLOCK);
    FChild = child;
    FChildStatusKnown = false;
    FOutputPipe = output[0];
    FErrorPipe = error[0];
    FPendingOutput.clear();
    FPendingError.clear();
    return true;
}

void TBlandroRunner::Service(bool Pause, bool Cancel, int32_t Priority)
{
    ReadOutput(false);
    if (Priority != FPriority)
        SetPriority(Priority);

    const uint32_t now = Now();
    if (FRunning) {
        if (Pause) {
            FWatchdogStamp = now;
            if (!FPaused) {
                kill(FChild, SIGSTOP);
                FPaused = true;
            }
        } else if (FPaused) {
            kill(FChild, SIGCONT);
            FPaused = false;
        }
        if (Cancel) {
            SetEvent(FCancelEvent.Semaphore);
            FCancelSent = true;
        }
        if (EventIsSet(FWatchdogEvent.Semaphore)) {
            FWatchdogStamp = now;
            ResetEvent(FWatchdogEvent.Semaphore);
        }
        if (uint32_t(now - FWatchdogStamp) > FWatchdogTimeout) {
            SxError(QStringLiteral("Error: Watchdog timeout, possible Blandro crash"), FLog);
            EncodingFinished();
        }
    }
    if (Pause)
        return;

    // The status label cycles through the texts blandro gave, each shown for 16 service steps.
    ++FServiceCounter;
    QString candidate;
    if (!FAction.isEmpty()) {
        const uint32_t texts = 1 + (FActionInput.isEmpty() ? 0 : 1) + (FActionOutput.isEmpty() ? 0 : 1);
        const uint32_t phase = (FServiceCounter >> 4) % texts;
        if (phase == 0)
            candidate = FAction;
        else if (phase == 1)
            candidate = FActionInput.isEmpty() ? FActionOutput : FActionInput;
        else
            candidate = FActionOutput;
    }
    // An empty label waits before it is reported, so a short gap between two steps of blandro does not flicker;
    // any text in between starts the wait anew.
    if (!candidate.isEmpty())
        FHolding = false;
    if (candidate == FLastLabel)
        return;
    if (candidate.isEmpty()) {
        if (!FHolding) {
            FHolding = true;
            FHoldStamp = now;
        }
        if (uint32_t(now - FHoldStamp) < EmptyLabelHold)
            return;
    }
    FLastLabel = candidate;
    SxInformation(candidate, FLog);
}

void TBlandroRunner::SetPriority(int32_t Priority)
{
    if (Priority < 0 || Priority > 3)
        return;
    FPriority = Priority;
    if (FChild == 0 || !FRunning || FChildStatusKnown)
        return;
    SetNice(FChild, ThreadNice[Priority]);
    // The process class: idle lowers every thread of the child, the others leave them at normal.
    const int classNice = Priority == 2 ? ThreadNice[2] : 0;
    const QStringList threads =
        QDir(QStringLiteral("/proc/%1/task").arg(FChild)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& thread : threads) {
        const pid_t id = pid_t(thread.toInt());
        if (id > 0 && id != FChild)
            SetNice(id, classNice);
    }
}

void TBlandroRunner::ReadOutput(bool Final)
{
    if (FChild == 0 || !FRunning)
        return;
    ReadPipe(FErrorPipe, FPendingError, Final, true);
    ReadPipe(FOutputPipe, FPendingOutput, Final, false);
    if (!Final && ChildExited())
        EncodingFinished();
}

void TBlandroRunner::ReadPipe(int& Fd, QByteArray& Pending, bool Final, bool Errors)
{
    if (Fd < 0)
        return;
    // A step takes what is there without waiting; a child that writes without pause is caught up with in later
    // steps rather than holding this one.
    constexpr qsizetype StepLimit = 4 << 20;
    char buffer[65536];
    qsizetype taken = 0;
    bool endOfFile = false;
    while (Final || taken < StepLimit) {
        const ssize_t n = read(Fd, buffer, sizeof buffer);
        if (n > 0) {
            Pending.append(buffer, n);
            taken += n;
        } else if (n == 0) {
            endOfFile = true;
            break;
        } else if (errno != EINTR) {
            break;
        }
    }
    if (endOfFile) {
        close(Fd);
        Fd = -1;
    }
    // Lines end with CR LF. A line still being written is kept for the next read, so a line that arrives in two
    // pieces is still one line; the final read gives whatever is left.
    const QString text = FromUtf16LE(Pending.constData(), Pending.size() & ~qsizetype(1));
    qsizetype begin = 0;
    for (;;) {
        const qsizetype end = text.indexOf(LineEnd, begin);
        if (end < 0)
            break;
        const QString line = text.mid(begin, end - begin);
        begin = end + LineEnd.size();
        if (line.isEmpty())
            continue;
        if (Errors)
            HandleErrorLine(line);
        else
            HandleOutputLine(line);
    }
    // A child that writes without ever ending its line is not followed into unbounded memory.
    constexpr qsizetype LongestLine = 1 << 20;
    if (begin < text.size() && (Final || text.size() - begin > LongestLine)) {
        const QString rest = text.mid(begin);
        if (Errors)
            HandleErrorLine(rest);
        else
            HandleOutputLine(rest);
        begin = text.size();
    }
    Pending.remove(0, begin * 2);
    if (Final)
        Pending.clear();
}

void TBlandroRunner::HandleErrorLine(const QString& Line)
{
    FErrorSeen = true;
    SxError(Line, FLog);
}

void TBlandroRunner::HandleOutputLine(const QString& Line)
{
    if (!Line.contains(MessageMarker)) {
        SxInformation(Line, FLog);
        return;
    }
    // "MSGTO: Rvk: PCDone: 42": sender, target, key and value.
    QString head, message, target, rest, key, value;
    SplitAtColon(Line, head, message);
    SplitAtColon(message, target, rest);
    if (target != QStringLiteral("Rvk"))
        return;
    SplitAtColon(rest, key, value);
    if (key == QStringLiteral("PCDone"))
        FProgress = std::max(FProgress, LeadingInteger(value));
    else if (key == QStringLiteral("Action"))
        FAction = value;
    else if (key == QStringLiteral("ActionInput"))
        FActionInput = value;
    else if (key == QStringLiteral("ActionOutput"))
        FActionOutput = value;
}

bool TBlandroRunner::ChildExited()
{
    if (FChild == 0 || FChildStatusKnown)
        return true;
    for (;;) {
        int status = 0;
        const pid_t result = waitpid(FChild, &status, WNOHANG);
        if (result == FChild) {
            FChildStatus = status;
            FChildStatusKnown = true;
            return true;
        }
        if (result == 0)
            return false;
        if (errno == EINTR)
            continue;
        // Reaped by someone else (a host that ignores SIGCHLD): gone, with no status to tell.
        FChildStatus = 0;
        FChildStatusKnown = true;
        return true;
    }
}

void TBlandroRunner::ReleaseChild(uint32_t GraceMilliseconds)
{
    if (FChild == 0)
        return;
    if (!ChildExited()) {
        SetEvent(FCancelEvent.Semaphore);
        kill(FChild, SIGCONT);
        if (GraceMilliseconds > 0) {
            const int process = int(syscall(SYS_pidfd_open, FChild, 0));
            if (process >= 0) {
                pollfd exited{process, POLLIN, 0};
                while (poll(&exited, 1, int(GraceMilliseconds)) < 0 && errno == EINTR) {
                }
                close(process);
            }
        }
        if (!ChildExited()) {
            kill(FChild, SIGKILL);
            int status = 0;
            while (waitpid(FChild, &status, 0) < 0 && errno == EINTR) {
            }
            FChildStatus = status;
            FChildStatusKnown = true;
        }
    }
    FChild = 0;
    FChildStatusKnown = false;
    FPaused = false;
    ClosePipes();
}

void TBlandroRunner::ClosePipes()
{
    for (int* fd : {&FOutputPipe, &FErrorPipe}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    FPendingOutput.clear();
    FPendingError.clear();
}

void TBlandroRunner::EncodingFinished()
{
    TTraceScope scope(FLog, "CPUEncoder::EncodingFinished");
    if (FChild != 0) {
        // The child's last lines come before "Encoding finished", so the converter has all of them when it sees
        // the job end.
        ReadOutput(true);
        const bool exited = ChildExited();
        if (exited && !FErrorSeen && !FCancelSent && FChildStatus != 0) {
            // A child that died without a word must not pass for a finished conversion.
            if (WIFSIGNALED(FChildStatus))
                SxError(QStringLiteral("Blandro ended by signal %1").arg(WTERMSIG(FChildStatus)), FLog);
            else if (WIFEXITED(FChildStatus) && WEXITSTATUS(FChildStatus) != 0)
                SxError(QStringLiteral("Blandro ended with exit code %1").arg(WEXITSTATUS(FChildStatus)), FLog);
        }
        // A child still running here has stopped giving signs of life: it is ended, not left behind.
        ReleaseChild(0);
    }
    CloseEvent(FCancelEvent);
    CloseEvent(FWatchdogEvent);
    SxInformation(QStringLiteral("Encoding finished"), FLog);
    FRunning = false;
    FEnded = true;
    FPaused = false;
    FHolding = false;
    FAction.clear();
    FActionInput.clear();
    FActionOutput.clear();
    FLastLabel.clear();
}
