#include "uTrayProgram.h"

#include "uCommonFunctions.h"
#include "uInstanceLock.h"
#include "uMainForm.h"
#include "uWorkerSharedState.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/signalfd.h>
#include <unistd.h>

bool DisplayAvailable()
{
    if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return true;
    // Window platforms that draw into memory need no display.
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

int RunTrayProgram(int& Argc, char** Argv, const TTrayOptions& Options)
{
    // SIGINT and SIGTERM (a desktop session that ends) close the program as "Exit" does, and SIGHUP retries the
    // failed files, as it does without windows. They are taken from a descriptor by the window thread; they are
    // blocked before any thread exists, so that every thread inherits the blocked set.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    TInstanceLock lock;
    if (!lock.TryAcquire()) {
        if (lock.LockFilePath().isEmpty()) {
            std::fputs((lock.LastError() + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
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
    QApplication::setApplicationName(TMainForm::AppTitle);
    QApplication::setDesktopFileName(QStringLiteral("quilvane-murelo"));
    // The windows are hidden when closed; only "Exit" ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(TMainForm::TrayStateIcon(0));

    TWorkerSharedState shared;
    TMainFormOptions options;
    options.SettingsProfileName = Options.SettingsProfileName;
    options.Show = Options.Show;
    options.Restart = Options.RestartAnywhere;
    TMainForm mainForm(shared, options);
    QObject::connect(&mainForm, &TMainForm::ExitRequested, &application, &QCoreApplication::quit, Qt::QueuedConnection);

    const TFileDescriptor signalDescriptor(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
    std::unique_ptr<QSocketNotifier> signalNotifier;
    if (signalDescriptor.valid()) {
        signalNotifier = std::make_unique<QSocketNotifier>(signalDescriptor.get(), QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, &mainForm, [&] {
            signalfd_siginfo info{};
            while (::read(signalDescriptor.get(), &info, sizeof info) == ssize_t(sizeof info)) {
                if (info.ssi_signo == SIGHUP) {
                    shared.MarkAllErrorsForRetry(Now());
                } else {
                    mainForm.Shutdown();
                    QCoreApplication::quit();
                }
            }
        });
    }

    // The start-up's messages are modal: they run inside the event loop, so the tray icon already answers.
    QTimer::singleShot(0, &mainForm, &TMainForm::Start);
    QApplication::exec();
    mainForm.Shutdown();
    return 0;
}
