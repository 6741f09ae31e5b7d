#include "TrayProgram.h"

#include "DateTimes.h"
#include "InstanceLock.h"
#include "InstanceMarkers.h"
#include "StatusChannel.h"
#include "TextHelpers.h"
#include "TrayController.h"
#include "WorkerSharedState.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

bool DisplayAvailable()
{
    if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return true;
    // Window platforms that draw into memory need no display.
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

namespace {

// The write end of the pipe that carries a signal's number from its handler to the window thread.
int gSignalPipe[2] = {-1, -1};

void HandOverSignal(int Signal)
{
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(Signal);
    [[maybe_unused]] const ssize_t written = ::write(gSignalPipe[1], &number, 1);
    errno = saved;
}

} // namespace

int RunTrayProgram(int& Argc, char** Argv, const TTrayOptions& Options)
{
    TInstanceLock lock;
    if (!lock.TryAcquire()) {
        if (lock.LockFilePath().isEmpty()) {
            PrintLine(stderr, lock.LastError());
            return 2;
        }
        if (Options.RestartFirst) {
            lock.Acquire(-1);
        } else {
            // Another instance runs: it brings its window up when it sees the marker. No window, no message here.
            CreateCommandMarker();
            std::fputs("Quilvane Murelo is already running; it has been signalled.\n", stderr);
            return 0;
        }
    }

    QApplication application(Argc, Argv);
    QApplication::setApplicationName(TTrayController::AppTitle);
    QApplication::setDesktopFileName(QStringLiteral("quilvane-murelo"));
    // The windows are hidden when closed; only "Exit" ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(TTrayController::TrayStateIcon(0));

    TWorkerSharedState shared;
    TTrayControllerOptions options;
    options.SettingsProfileName = Options.SettingsProfileName;
    options.Show = Options.Show;
    options.Restart = Options.RestartAnywhere;
    TTrayController mainForm(shared, options);
    // "murelo status" asks here; the answers come from a thread of their own, whatever the windows are doing.
    const TStatusServer status(shared, QStringLiteral("tray"));
    if (!status.Listening())
        PrintLine(stderr, status.UnreachableText());
    QObject::connect(&mainForm, &TTrayController::ExitRequested, &application, &QCoreApplication::quit,
                     Qt::QueuedConnection);

    // SIGINT and SIGTERM (a desktop session that ends) close the program as "Exit" does, and SIGHUP retries the
    // failed files, as it does without windows. The handlers only pass the number to the window thread through a
    // pipe. Handlers, not a blocked signal mask: programs started from here (a file opened with the desktop) must
    // not inherit blocked signals.
    std::unique_ptr<QSocketNotifier> signalNotifier;
    if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        signalNotifier = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, &mainForm, [&] {
            unsigned char number = 0;
            while (::read(gSignalPipe[0], &number, 1) == 1) {
                if (number == SIGHUP) {
                    shared.MarkAllErrorsForRetry(Now());
                } else {
                    mainForm.FExitAction->trigger();
                }
            }
        });
        struct sigaction action {};
        action.sa_handler = HandOverSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
            ::sigaction(signal, &action, nullptr);
    }

    // The start-up's messages are modal: they run inside the event loop, so the tray icon already answers.
    QTimer::singleShot(0, &mainForm, &TTrayController::Start);
    QApplication::exec();
    mainForm.Shutdown();
    // Signals from here on end the process the default way.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::signal(signal, SIG_DFL);
    return 0;
}
