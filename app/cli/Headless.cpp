#include "Headless.h"

#include "ApplicationSettings.h"
#include "CommonTypes.h"
#include "DateTimes.h"
#include "FileEntry.h"
#include "FileSystem.h"
#include "InstanceLock.h"
#include "InstanceMarkers.h"
#include "JobEntry.h"
#include "MarkerWatch.h"
#include "ProfileCommands.h"
#include "ReplicationWorker.h"
#include "StatusChannel.h"
#include "TextHelpers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <pthread.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace {

// The files of a run that sets the estimate of the time left: before that many files are done, the rate says
// little (the first jobs start together, and a slow first file would scare).
constexpr int32_t FilesBeforeEstimate = 3;
constexpr int ProgressIntervalMs = 200;
// More problems than this are counted, not listed: the log holds them all.
constexpr qsizetype ListedProblems = 20;

// "m:ss", or "h:mm:ss" from an hour on.
QString DurationText(int64_t Milliseconds)
{
    const int64_t seconds = Milliseconds / 1000;
    const int64_t hours = seconds / 3600, minutes = seconds / 60 % 60, rest = seconds % 60;
    const QString tail = QStringLiteral("%1:%2")
                             .arg(minutes, hours > 0 ? 2 : 1, 10, QLatin1Char('0'))
                             .arg(rest, 2, 10, QLatin1Char('0'));
    return hours > 0 ? QStringLiteral("%1:%2").arg(hours).arg(tail) : tail;
}

// Standard output and standard error as the user sees them. Every line goes out whole, in one call. On a terminal
// one progress line stays at the bottom of standard error and is rewritten in place: a line written meanwhile
// (to either stream, which may share the terminal) first clears it, and it is drawn again below the line.
// Threads: lines come from the thread that logs, the front end's main thread and the progress ticker; one lock
// keeps them apart.
class TConsole {
public:
    explicit TConsole(bool ProgressLine) : FProgressLine(ProgressLine) {}
    bool ShowsProgress() const { return FProgressLine; }

    void Line(std::FILE* Stream, const QString& Text)
    {
        std::lock_guard guard(FLock);
        HideProgress();
        PrintLine(Stream, Text);
        DrawProgress();
    }

    // The progress line: Name (a file name or what the worker does) is shortened from the left to fit the
    // terminal's width, so that the line never wraps (a wrapped line cannot be rewritten in place).
    void SetProgress(const QString& Before, const QString& Name, const QString& After)
    {
        if (!FProgressLine)
            return;
        std::lock_guard guard(FLock);
        // Escaped before it is measured, so that the line fits as it is shown.
        FBefore = EscapeControlCharacters(Before);
        FName = EscapeControlCharacters(Name);
        FAfter = EscapeControlCharacters(After);
        DrawProgress();
    }

    void ClearProgress()
    {
        std::lock_guard guard(FLock);
        HideProgress();
        FBefore.clear();
        FName.clear();
        FAfter.clear();
    }

private:
    void HideProgress()
    {
        if (!FShown)
            return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        FShown = false;
    }

    void DrawProgress()
    {
        if (!FProgressLine || (FBefore.isEmpty() && FName.isEmpty() && FAfter.isEmpty()))
            return;
        winsize size{};
        const int columns = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
        // One column stays free: a line that fills the last column moves the cursor on some terminals.
        const qsizetype room = columns - 1 - FBefore.size() - FAfter.size();
        QString name = FName;
        if (name.size() > room)
            name = room > 3 ? QStringLiteral("...") + name.right(room - 3) : QString();
        const QString line = (FBefore + name + FAfter).left(columns - 1);
        std::fputs(("\r\033[K" + line).toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
        FShown = true;
    }

    std::mutex FLock;
    const bool FProgressLine;
    bool FShown = false;
    QString FBefore, FName, FAfter;
};

// SIGINT, SIGTERM and SIGHUP are blocked in every thread and taken by one waiting thread, which hands them to the
// caller; so no signal handler ever runs in the middle of the engine's work. It must exist before any other
// thread is started: threads inherit the blocked set, and a signal that finds a thread without it would end the
// process the default way.
class TSignalWatcher {
public:
    explicit TSignalWatcher(std::function<void(int)> OnSignal) : FOnSignal(std::move(OnSignal))
    {
        sigemptyset(&FSignals);
        sigaddset(&FSignals, SIGINT);
        sigaddset(&FSignals, SIGTERM);
        sigaddset(&FSignals, SIGHUP);
        sigaddset(&FSignals, SIGUSR2); // our own wake-up at shut-down
        pthread_sigmask(SIG_BLOCK, &FSignals, nullptr);
        FThread = std::thread([this] {
            for (;;) {
                int signal = 0;
                if (sigwait(&FSignals, &signal) != 0)
                    continue;
                if (signal == SIGUSR2 && FEnding)
                    return;
                if (signal != SIGUSR2)
                    FOnSignal(signal);
            }
        });
    }
    ~TSignalWatcher()
    {
        FEnding = true;
        pthread_kill(FThread.native_handle(), SIGUSR2);
        FThread.join();
    }

private:
    sigset_t FSignals;
    std::function<void(int)> FOnSignal;
    std::atomic<bool> FEnding{false};
    std::thread FThread;
};

// A one-shot run's stop request: the first signal asks for an orderly end, which the main thread's waits notice
// at once.
class TStopRequest {
public:
    // True for the first request only.
    bool Request()
    {
        std::lock_guard guard(FLock);
        const bool first = !FRequested;
        FRequested = true;
        FWake.notify_all();
        return first;
    }
    bool Requested() const
    {
        std::lock_guard guard(FLock);
        return FRequested;
    }
    void WaitFor(int Milliseconds)
    {
        std::unique_lock lock(FLock);
        FWake.wait_for(lock, std::chrono::milliseconds(Milliseconds), [this] { return FRequested; });
    }

private:
    mutable std::mutex FLock;
    std::condition_variable FWake;
    bool FRequested = false;
};

// Calls Tick every ProgressIntervalMs on a thread of its own while it lives, so that a step that runs long on the
// main thread (the scan) still shows what it does. Does nothing without a progress line.
class TProgressTicker {
public:
    TProgressTicker(const TConsole& Console, std::function<void()> Tick)
    {
        if (!Console.ShowsProgress())
            return;
        FThread = std::thread([this, Tick = std::move(Tick)] {
            std::unique_lock lock(FLock);
            while (!FEnding) {
                lock.unlock();
                Tick();
                lock.lock();
                FWake.wait_for(lock, std::chrono::milliseconds(ProgressIntervalMs), [this] { return FEnding; });
            }
        });
    }
    ~TProgressTicker()
    {
        {
            std::lock_guard guard(FLock);
            FEnding = true;
        }
        FWake.notify_all();
        if (FThread.joinable())
            FThread.join();
    }

private:
    std::mutex FLock;
    std::condition_variable FWake;
    bool FEnding = false;
    std::thread FThread;
};

// Ends every process this one started (the encoders) at once. They are found through /proc because the converter
// library keeps its children to itself; each runs in a process group of its own, so one kill each.
void KillChildProcesses()
{
    const pid_t self = ::getpid();
    const TFolderHandle listing(::opendir("/proc"));
    DIR* processes = listing.get();
    if (!processes)
        return;
    while (const dirent* entry = ::readdir(processes)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        std::FILE* file = std::fopen(path, "re");
        if (!file)
            continue;
        char status[512];
        const size_t got = std::fread(status, 1, sizeof status - 1, file);
        std::fclose(file);
        status[got] = '\0';
        // "pid (name) state parent ...": the name may hold anything, so the fields are read after its last ")".
        const char* nameEnd = std::strrchr(status, ')');
        char state = 0;
        long parent = 0;
        if (nameEnd && std::sscanf(nameEnd + 1, " %c %ld", &state, &parent) == 2 && parent == self)
            ::kill(pid_t(pid), SIGKILL);
    }
}

// A second stop request while the first one is being carried out: the user does not want to wait for the orderly
// end. The encoders go first, so that none can finish a file after the temporary files are removed; then the
// temporary files of every job, and the process ends at once.
[[noreturn]] void EndAtOnce(TWorkerSharedState& Shared, const TConsole& Console)
{
    KillChildProcesses();
    QStringList temporary;
    {
        std::lock_guard guard(Shared.Lock);
        for (const auto& job : Shared.JobList)
            if (job && !job->temp_file.isEmpty())
                temporary.append(job->temp_file);
    }
    for (const QString& path : temporary)
        ::unlink(NativePath(AddLongPathPrefix(path)).constData());
    // Written past the console's lock: the thread that holds it may be the one that is stuck.
    const char* const text =
        Console.ShowsProgress() ? "\r\033[KInterrupted again: ended at once.\n" : "Interrupted again: ended at once.\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text, std::strlen(text));
    std::_Exit(1);
}

// The single-instance rules: false when this process must not go on (the caller's exit code follows).
bool TakeInstanceLock(TInstanceLock& Lock, const THeadlessOptions& Options)
{
    if (Lock.TryAcquire())
        return true;
    if (Options.Restart)
        return Lock.Acquire(-1);
    return false;
}

// False when the configuration cannot be read; Gaps says what keeps it from replicating anything.
bool ConfigurationReadable(const THeadlessOptions& Options, QStringList& Gaps)
{
    TApplicationSettings settings(Options.SettingsProfileName);
    if (settings.ReadConfiguration()) {
        Gaps = SetUpGaps(settings, false);
        return true;
    }
    PrintLine(stderr, QStringLiteral("The configuration cannot be read: %1").arg(settings.LastError()));
    return false;
}

void ConnectLog(TReplicationWorker& Worker, const THeadlessOptions& Options, TConsole& Console)
{
    if (Options.Quiet)
        return;
    // Errors and warnings reach standard error also when the configured level keeps warnings out of the file, and
    // --verbose shows every line, whatever the file keeps.
    const TLogLevel shown = Options.Verbose ? etDEBUG : etWARNING;
    Worker.LogHookLevel = shown;
    Worker.LogLineWritten = [&Console, shown](const QString& Line, TLogLevel Level) {
        if (Level <= shown)
            Console.Line(stderr, Line);
    };
}

// A socket that cannot be made costs "murelo status" only: the run goes on, and says why status finds nothing.
void ReportStatusServer(const TStatusServer& Server, TConsole& Console, const THeadlessOptions& Options)
{
    if (!Server.Listening() && !Options.Quiet)
        Console.Line(stderr, Server.UnreachableText());
}

// "murelo retry" and SIGHUP: every failed file is marked for retry; the worker takes them at its next job step.
void RetryFailedFiles(TWorkerSharedState& Shared, TConsole& Console, const THeadlessOptions& Options,
                      const QString& Asker)
{
    const int32_t marked = Shared.MarkAllErrorsForRetry(Now());
    if (!Options.Quiet)
        Console.Line(
            stderr, QStringLiteral("Retry requested (%1): %2 failed file(s) marked for retry.").arg(Asker).arg(marked));
}

// A worker driven step by step on this thread, from Initialise to its orderly end (Finalise): the end comes once,
// on every way out of the run, so no conversion, converter or temporary file outlives it.
class TWorkerRun {
public:
    explicit TWorkerRun(TReplicationWorker& Worker) : FWorker(Worker) { FWorker.Initialise(); }
    ~TWorkerRun() { Finish(); }
    TWorkerRun(const TWorkerRun&) = delete;
    TWorkerRun& operator=(const TWorkerRun&) = delete;
    // The orderly end before the scope's, for a caller that reports after it.
    void Finish()
    {
        if (FRunning) {
            FRunning = false;
            FWorker.Finalise();
        }
    }

private:
    TReplicationWorker& FWorker;
    bool FRunning = true;
};

// What "--once" follows while its jobs run: the pending files' sizes by destination, so that the time left can
// be estimated from the bytes done per second.
class TOnceProgress {
public:
    TOnceProgress(const TFileEntryList& Pending)
    {
        for (const auto& file : Pending) {
            FSizes.insert(file->DestinationFileName, Weight(*file));
            FTotalBytes += Weight(*file);
        }
        FTotalFiles = int32_t(Pending.size());
        FTimer.start();
    }

    int32_t TotalFiles() const { return FTotalFiles; }

    // Called on the main thread between job steps; Jobs is read under the shared lock.
    void Show(TConsole& Console, const TFileEntryList& Waiting, TWorkerSharedState& Shared,
              const QElapsedTimer& RunTime)
    {
        double waitingBytes = 0;
        for (const auto& file : Waiting)
            waitingBytes += Weight(*file);
        double jobBytes = 0, partBytes = 0;
        int32_t jobs = 0;
        QString current;
        {
            std::lock_guard guard(Shared.Lock);
            for (const auto& job : Shared.JobList) {
                if (!job)
                    continue;
                ++jobs;
                const double size = FSizes.value(job->destination_file, 0);
                jobBytes += size;
                partBytes += size * std::clamp(job->progress, 0, 100) / 100.0;
                if (current.isEmpty() && job->job_status == jsSTARTED)
                    current = QFileInfo(job->source_file).fileName();
            }
        }
        const int32_t done = std::max(0, FTotalFiles - int32_t(Waiting.size()) - jobs);
        const double doneBytes = std::max(0.0, FTotalBytes - waitingBytes - jobBytes + partBytes);
        QString after = QStringLiteral("  %1").arg(DurationText(RunTime.elapsed()));
        const int64_t elapsed = FTimer.elapsed();
        if (done >= std::min(FilesBeforeEstimate, FTotalFiles) && doneBytes > 0 && elapsed > 0) {
            const double left = (FTotalBytes - doneBytes) * double(elapsed) / doneBytes;
            after += QStringLiteral(", about %1 left").arg(DurationText(int64_t(left)));
        } else {
            after += QStringLiteral(", estimating the time left");
        }
        Console.SetProgress(QStringLiteral("[%1/%2] ").arg(done).arg(FTotalFiles), current, after);
    }

private:
    // A file's share of the work: its size, and never nothing, so that a list of empty files still advances.
    static double Weight(const TFileEntry& File) { return double(std::max<int64_t>(File.Size, 1)); }

    QHash<QString, double> FSizes;
    double FTotalBytes = 0;
    int32_t FTotalFiles = 0;
    QElapsedTimer FTimer;
};

} // namespace

int RunHeadless(const THeadlessOptions& Options)
{
    TInstanceLock lock;
    if (!TakeInstanceLock(lock, Options)) {
        if (!lock.LastError().isEmpty() && lock.LockFilePath().isEmpty()) {
            PrintLine(stderr, lock.LastError());
            return 2;
        }
        // Another instance runs: it is told through the command marker, and this one ends.
        CreateCommandMarker();
        std::fputs("Quilvane Murelo is already running; it has been signalled.\n", stderr);
        return 0;
    }
    QStringList gaps;
    if (!ConfigurationReadable(Options, gaps))
        return 2;
    // It runs on all the same: the worker takes up a profile added or completed later, when the configuration
    // changes.
    for (const QString& gap : gaps)
        PrintLine(stderr, gap);

    TConsole console(false);
    TWorkerSharedState shared;
    shared.SettingsProfileName = Options.SettingsProfileName;
    TReplicationWorker worker(shared);
    ConnectLog(worker, Options, console);

    // The signal thread only hands work to the main thread's loop; the queued calls run while exec() runs.
    std::atomic<int> stops{0};
    TSignalWatcher signals([&](int Signal) {
        QCoreApplication* application = QCoreApplication::instance();
        if (Signal == SIGHUP) {
            QMetaObject::invokeMethod(
                application, [&] { RetryFailedFiles(shared, console, Options, QStringLiteral("SIGHUP")); },
                Qt::QueuedConnection);
        } else if (stops++ == 0) {
            QMetaObject::invokeMethod(
                application, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        } else {
            EndAtOnce(shared, console);
        }
    });
    // Without windows there is nothing to bring up; a second start is only noted. Not through the worker's log:
    // that belongs to the worker thread, and this runs on the main thread.
    TMarkerWatch marker([&] {
        if (ConsumeRetryMarker())
            RetryFailedFiles(shared, console, Options, QStringLiteral("murelo retry"));
        if (ConsumeCommandMarker() && !Options.Quiet)
            console.Line(stderr, QStringLiteral("Another start of the program was noted; running without windows."));
    });
    marker.Start();
    // After the signal watcher: its thread, like every other, must start with the signals blocked.
    const TStatusServer status(shared, QStringLiteral("headless"));
    ReportStatusServer(status, console, Options);
    worker.start(QThread::LowestPriority);
    QCoreApplication::exec();

    // Shut down in order: the worker cancels its conversions, removes their temporary files and frees everything.
    marker.Stop();
    worker.RequestStop();
    worker.wait();
    return 0;
}

int RunOnce(const THeadlessOptions& Options)
{
    QElapsedTimer runTime;
    runTime.start();
    TInstanceLock lock;
    if (!TakeInstanceLock(lock, Options)) {
        const QString text = lock.LockFilePath().isEmpty()
                                 ? lock.LastError()
                                 : QStringLiteral("Quilvane Murelo is already running; it replicates on its own, "
                                                  "so this run does not convert alongside it.");
        PrintLine(stderr, text);
        return 2;
    }
    QStringList gaps;
    if (!ConfigurationReadable(Options, gaps))
        return 2;
    // One cycle with nowhere to write would only print a summary of nothing (or a missing folder without a name),
    // and look like a run that found no files.
    if (!gaps.isEmpty()) {
        for (const QString& gap : gaps)
            PrintLine(stderr, gap);
        return 2;
    }

    TConsole console(::isatty(STDERR_FILENO) == 1);
    TWorkerSharedState shared;
    shared.SettingsProfileName = Options.SettingsProfileName;
    TReplicationWorker worker(shared);
    ConnectLog(worker, Options, console);
    // The cycle and the job steps run on this thread, so the stop request is the worker's own flag, which every
    // pass of the cycle looks at; a second signal does not wait for the orderly end.
    TStopRequest stop;
    TSignalWatcher signals([&](int) {
        if (stop.Request())
            worker.RequestStop();
        else
            EndAtOnce(shared, console);
    });

    // After the signal watcher: its thread, like every other, must start with the signals blocked.
    const TStatusServer status(shared, QStringLiteral("once"));
    ReportStatusServer(status, console, Options);
    TWorkerRun run(worker);
    TConverterLibrary* converter = worker.PoolConverter(0);
    if (!stop.Requested() && (!converter || !converter->HasInstance())) {
        console.Line(
            stderr,
            QStringLiteral("No usable converter library: %1")
                .arg(converter ? converter->DLLFullPath() + QStringLiteral(" ") + converter->LoadError() : QString()));
        return 2;
    }

    shared.ReplicationEnabled = true;
    if (!stop.Requested()) {
        const TProgressTicker ticker(console, [&] {
            QString status = shared.WorkerStatusText();
            if (status.isEmpty())
                status = QStringLiteral("Scanning the music libraries...");
            console.SetProgress(QString(), status, QStringLiteral("  %1").arg(DurationText(runTime.elapsed())));
        });
        worker.RunReplicationCycle();
    }

    if (!stop.Requested()) {
        TOnceProgress progress(worker.SourceFileList());
        for (;;) {
            worker.RunJobStep();
            worker.RunProgressStep();
            if (stop.Requested())
                break;
            bool jobsLeft = false;
            {
                std::lock_guard guard(shared.Lock);
                jobsLeft = !shared.JobList.empty();
            }
            if (!jobsLeft && worker.SourceFileList().empty())
                break;
            if (console.ShowsProgress())
                progress.Show(console, worker.SourceFileList(), shared, runTime);
            // Back at once when a stop is asked for, copies left more files ready, or a conversion ended.
            worker.WaitForWork(ProgressIntervalMs);
        }
    }
    console.ClearProgress();
    const bool interrupted = stop.Requested();
    if (interrupted)
        console.Line(stderr, QStringLiteral("Interrupted: cancelling the running conversions."));

    // Read before the orderly end, which frees the lists.
    QStringList failures;
    {
        QSet<QString> named;
        std::lock_guard guard(shared.Lock);
        for (const auto& entry : shared.ErrorList) {
            if (!entry || named.contains(entry->source_file))
                continue;
            named.insert(entry->source_file);
            failures.append(QStringLiteral("  %1: %2").arg(entry->source_file, entry->last_message));
        }
    }
    const QStringList problems = interrupted ? QStringList() : shared.RunProblems();
    const QStringList warnings = shared.RunWarnings();
    run.Finish();

    // Copies whose tags alone were brought up to date are counted apart from conversions; the count shows only
    // when there were any, so the line reads as before for every other run.
    const int32_t retagged = shared.RetaggedFileCount.load();
    console.Line(stdout, QStringLiteral("Converted: %1, %2copied: %3, deleted: %4, failed: %5")
                             .arg(shared.ConvertedFileCount.load())
                             .arg(retagged > 0 ? QStringLiteral("updated tags: %1, ").arg(retagged) : QString())
                             .arg(shared.CopiedFileCount.load())
                             .arg(shared.DeletedFileCount.load())
                             .arg(failures.size()));
    for (const QString& failure : failures)
        console.Line(stdout, failure);
    for (const QString& warning : warnings)
        console.Line(stdout, QStringLiteral("Warning: %1").arg(warning));
    for (const QString& problem : problems.mid(0, ListedProblems))
        console.Line(stdout, QStringLiteral("Problem: %1").arg(problem));
    if (problems.size() > ListedProblems)
        console.Line(stdout, QStringLiteral("Problem: %1 more, see the log.").arg(problems.size() - ListedProblems));
    if (interrupted)
        console.Line(stdout, QStringLiteral("Interrupted before the end."));
    console.Line(stdout, QStringLiteral("Time taken: %1").arg(DurationText(runTime.elapsed())));
    return failures.isEmpty() && problems.isEmpty() && !interrupted ? 0 : 1;
}

int RunRetry(const THeadlessOptions&)
{
    {
        TInstanceLock lock;
        if (lock.LockFilePath().isEmpty()) {
            PrintLine(stderr, lock.LastError());
            return 2;
        }
        if (lock.TryAcquire()) {
            std::fputs("Quilvane Murelo is not running: there are no failed files to retry.\n", stderr);
            return 1;
        }
    }
    if (!CreateRetryMarker()) {
        std::fputs("The retry request could not be left for the running instance.\n", stderr);
        return 2;
    }
    // The running instance takes the request at once (it watches the folder). One that does not take it within two
    // seconds takes no requests (a --once run): the request is taken back rather than left for a later start.
    for (int i = 0; i < 40 && RetryMarkerExists(); ++i)
        QThread::msleep(50);
    if (RetryMarkerExists() && ConsumeRetryMarker()) {
        std::fputs("The running instance did not take the retry request (a --once run takes none).\n", stderr);
        return 1;
    }
    std::fputs("The running instance retries its failed files.\n", stdout);
    return 0;
}
