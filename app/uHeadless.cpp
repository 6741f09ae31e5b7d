#include "uHeadless.h"

#include "uApplicationSettings.h"
#include "uCommonFunctions.h"
#include "uInstanceLock.h"
#include "uNewWorkerThread.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

// One call per line: the worker's log lines and the front end's own lines meet on standard error.
void PrintLine(std::FILE* Stream, const QString& Text)
{
    std::fputs((Text + QLatin1Char('\n')).toLocal8Bit().constData(), Stream);
    std::fflush(Stream);
}

// SIGINT and SIGTERM are blocked in every thread and taken by one waiting thread, which hands them to the caller;
// so no signal handler ever runs in the middle of the engine's work.
class TSignalWatcher {
public:
    explicit TSignalWatcher(std::function<void(int)> OnSignal) : FOnSignal(std::move(OnSignal))
    {
        sigemptyset(&FSignals);
        sigaddset(&FSignals, SIGINT);
        sigaddset(&FSignals, SIGTERM);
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

// The single-instance rules: false when this process must not go on (the caller's exit code follows).
bool TakeInstanceLock(TInstanceLock& Lock, const THeadlessOptions& Options)
{
    if (Lock.TryAcquire())
        return true;
    if (Options.Restart)
        return Lock.Acquire(-1);
    return false;
}

bool ConfigurationReadable(const THeadlessOptions& Options)
{
    TApplicationSettings settings(Options.SettingsProfileName);
    if (settings.ReadConfiguration())
        return true;
    PrintLine(stderr, QStringLiteral("The configuration cannot be read: %1").arg(settings.LastError()));
    return false;
}

void ConnectLog(TNewWorkerThread& Worker, bool Verbose)
{
    if (Verbose)
        Worker.LogHookLevel = etDEBUG;
    Worker.LogLineWritten = [](const QString& Line, TLogLevel) { PrintLine(stderr, Line); };
}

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
        PrintLine(stderr, QStringLiteral("Quilvane Murelo is already running; it has been signalled."));
        return 0;
    }
    if (!ConfigurationReadable(Options))
        return 2;

    TWorkerSharedState shared;
    shared.SettingsProfileName = Options.SettingsProfileName;
    TNewWorkerThread worker(shared);
    ConnectLog(worker, Options.Verbose);

    TSignalWatcher signals([](int) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    // Without windows there is nothing to bring up; a second start is only noted. Not through the worker's log:
    // that belongs to the worker thread, and this runs on the main thread.
    QTimer marker;
    QObject::connect(&marker, &QTimer::timeout, [] {
        if (ConsumeCommandMarker())
            PrintLine(stderr, QStringLiteral("Another start of the program was noted; running without windows."));
    });
    marker.start(250);
    worker.start(QThread::LowestPriority);
    QCoreApplication::exec();

    // Shut down in order: the worker cancels its conversions, removes their temporary files and frees everything.
    marker.stop();
    worker.RequestStop();
    worker.wait();
    return 0;
}

int RunOnce(const THeadlessOptions& Options)
{
    TInstanceLock lock;
    if (!TakeInstanceLock(lock, Options)) {
        PrintLine(stderr, lock.LockFilePath().isEmpty()
                              ? lock.LastError()
                              : QStringLiteral("Quilvane Murelo is already running; it replicates on its own, so "
                                               "this run does not convert alongside it."));
        return 2;
    }
    if (!ConfigurationReadable(Options))
        return 2;

    std::atomic<bool> interrupted{false};
    TSignalWatcher signals([&interrupted](int) { interrupted = true; });

    TWorkerSharedState shared;
    shared.SettingsProfileName = Options.SettingsProfileName;
    TNewWorkerThread worker(shared);
    ConnectLog(worker, Options.Verbose);
    worker.Initialise();
    TConverter* converter = worker.PoolConverter(0);
    if (!converter || !converter->HasInstance()) {
        PrintLine(stderr, QStringLiteral("No usable converter library: %1")
                              .arg(converter ? converter->DLLFullPath() + QStringLiteral(" ") + converter->LoadError()
                                             : QString()));
        worker.Finalise();
        return 2;
    }

    shared.ReplicationEnabled = true;
    worker.RunReplicationCycle();
    const int32_t total = int32_t(worker.SourceFileList().size());
    const bool terminal = isatty(fileno(stdout));
    PrintLine(stdout, QStringLiteral("%1 files to convert or copy").arg(total));

    QString lastProgress;
    for (;;) {
        worker.RunJobStep();
        worker.RunProgressStep();
        const size_t waiting = worker.SourceFileList().size();
        QString current;
        size_t jobs = 0;
        {
            std::lock_guard guard(shared.Lock);
            jobs = shared.JobList.size();
            if (!shared.JobList.empty())
                current = shared.JobList.front()->source_file;
        }
        if (waiting == 0 && jobs == 0)
            break;
        if (interrupted) {
            PrintLine(stderr, QStringLiteral("Interrupted: cancelling the running conversions."));
            worker.Finalise();
            return 1;
        }
        const int32_t done = total - int32_t(waiting + jobs);
        const QString progress = QStringLiteral("[%1/%2] %3").arg(done).arg(total).arg(QFileInfo(current).fileName());
        if (terminal) {
            std::fprintf(stdout, "\r\033[K%s", progress.toLocal8Bit().constData());
            std::fflush(stdout);
        } else if (progress != lastProgress) {
            PrintLine(stdout, progress);
        }
        lastProgress = progress;
        // Back at once when copies left more files ready, or a conversion ended; else within 200 ms.
        worker.WaitForWork(200);
    }
    if (terminal)
        std::fputs("\r\033[K", stdout);

    QStringList failures;
    {
        std::lock_guard guard(shared.Lock);
        for (const auto& entry : shared.ErrorList)
            if (entry)
                failures.append(QStringLiteral("  %1: %2").arg(entry->source_file, entry->last_message));
    }
    PrintLine(stdout, QStringLiteral("Converted: %1, copied: %2, deleted: %3, failed: %4")
                          .arg(shared.ConvertedFileCount.load())
                          .arg(shared.CopiedFileCount.load())
                          .arg(shared.DeletedFileCount.load())
                          .arg(failures.size()));
    for (const QString& failure : failures)
        PrintLine(stdout, failure);
    worker.Finalise();
    return failures.isEmpty() ? 0 : 1;
}
