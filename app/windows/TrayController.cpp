#include "TrayController.h"

#include "CommonTypes.h"
#include "ConverterLibrary.h"
#include "DateTimes.h"
#include "ErrorWindow.h"
#include "FileSystem.h"
#include "InstanceMarkers.h"
#include "ProfileCommands.h"
#include "ProgressWindow.h"
#include "SettingsWindow.h"
#include "TextHelpers.h"
#include "VersionStamp.h"
#include "WindowHelpers.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMessageBox>
#include <QPainter>
#include <QThread>

#include <cstdio>
#include <unistd.h>

namespace {

// The tray state pictures: a rounded square in the state's colour with a white sign.
QPixmap DrawTrayPicture(int32_t State, int Size)
{
    QPixmap picture(Size, Size);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // All shapes below are laid out on a 32 by 32 grid and scaled to the wanted size; at 16 pixels
    // each unit is half a pixel.
    painter.scale(Size / 32.0, Size / 32.0);
    static const QColor colours[TTrayController::TrayStateCount] = {QColor(46, 110, 145), QColor(40, 150, 80),
                                                                    QColor(200, 50, 40), QColor(130, 130, 130)};
    // The clamp keeps the index inside the colour table for a state outside 0 to 3.
    const QColor colour = colours[std::clamp(State, 0, TTrayController::TrayStateCount - 1)];
    painter.setPen(QPen(colour.darker(140), 1.0));
    painter.setBrush(colour);
    painter.drawRoundedRect(QRectF(1.5, 1.5, 29, 29), 7, 7);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    switch (State) {
    case 1: { // jobs: a turning arrow
        QPen arc(Qt::white, 3.2, Qt::SolidLine, Qt::FlatCap);
        painter.setPen(arc);
        painter.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. This
        // arc starts at the top and runs 270 degrees round to the right, which leaves the upper
        // right quarter open for the arrow head.
        painter.drawArc(QRectF(8, 8, 16, 16), 90 * 16, 270 * 16);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawPolygon(QPolygonF({QPointF(15, 3.5), QPointF(21.5, 8), QPointF(15, 12.5)}));
        break;
    }
    case 2: // errors: an exclamation mark
        painter.drawRoundedRect(QRectF(13.5, 6, 5, 13.5), 2, 2);
        painter.drawEllipse(QRectF(13.3, 21.5, 5.4, 5.4));
        break;
    case 3: // replication off: a pause sign
        painter.drawRoundedRect(QRectF(9.5, 8, 5, 16), 1.5, 1.5);
        painter.drawRoundedRect(QRectF(17.5, 8, 5, 16), 1.5, 1.5);
        break;
    default: { // idle: a note
        PaintProgramNote(painter);
        break;
    }
    }
    return picture;
}

} // namespace

TTrayController::TTrayController(TWorkerSharedState& Shared, const TTrayControllerOptions& Options, QWidget* Parent)
    : QWidget(Parent), FShared(Shared), FOptions(Options)
{
    ShowErrorMessage = [](const QString& Text) { QMessageBox::critical(nullptr, AppTitle, Text); };

    // A restarted program gives the one it replaces time to end and let go of its files.
    if (FOptions.Restart)
        QThread::msleep(2000);

    FShared.ReplicationEnabled = false;
    FShared.ProcessedFileCount = -1;
    FShared.ValidSourceFileCount = -1;
    FShared.UserCommandPending = false;
    FShared.SetWorkerStatusText(QString());
    FShared.SettingsProfileName = FOptions.SettingsProfileName;

    FAppSettings = std::make_unique<TApplicationSettings>(FShared.SettingsProfileName);
    FConfigurationRead = FAppSettings->ReadConfiguration();
    const bool configurationRead = FConfigurationRead;
    // Only the tray program starts at login: a command run first never writes the entry.
    const bool startEntryWritten = !configurationRead || FAppSettings->WriteStartAtLoginOnFirstStart();

    CreateTrayIcon();
    FShared.ReplicationEnabled = FAppSettings->RunAutomatically();
    FReplicateAction->setChecked(FShared.ReplicationEnabled);

    FSettingsWindow = new TSettingsWindow(FShared.SettingsProfileName);
    // Queued: "Exit" frees the settings window, which is still answering the restart question when it asks.
    connect(FSettingsWindow, &TSettingsWindow::ExitRequested, FExitAction, &QAction::trigger, Qt::QueuedConnection);
    FErrorWindow = new TErrorWindow(FShared);
    FProgressWindow = new TProgressWindow(FShared);
    FProgressWindow->SetErrorWindow(FErrorWindow);
    connect(FProgressWindow, &TProgressWindow::ReplicateChangedByUser, FReplicateAction, &QAction::setChecked);
    connect(FProgressWindow, &TProgressWindow::BalloonRequested, this,
            [this](const QString& Text) { ShowBalloon(Text, QSystemTrayIcon::Information); });
    connect(FErrorWindow, &TErrorWindow::BalloonRequested, this,
            [this](const QString& Text) { ShowBalloon(Text, QSystemTrayIcon::Information); });

    CreateUpdateWindows();

    FMarkerTimer = new QTimer(this);
    FMarkerTimer->setInterval(250);
    connect(FMarkerTimer, &QTimer::timeout, this, &TTrayController::MarkerTimerTick);

    if (!configurationRead)
        LogWarning(QStringLiteral("The configuration cannot be read: %1").arg(FAppSettings->LastError()));
    if (!startEntryWritten)
        LogWarning(QStringLiteral("The start-at-login entry cannot be written: %1").arg(FAppSettings->LastError()));
    if (FOptions.Show || FOptions.Restart)
        ShowSettingsWindow();
}

TTrayController::~TTrayController()
{
    Shutdown();
}

void TTrayController::CreateTrayIcon()
{
    FTrayMenu = new QMenu(this);
    FReplicateAction = FTrayMenu->addAction(QStringLiteral("Replicate"));
    FReplicateAction->setCheckable(true);
    FTrayMenu->addSeparator();
    FShowProgressAction = FTrayMenu->addAction(QStringLiteral("Show progress"));
    FShowSettingsAction = FTrayMenu->addAction(QStringLiteral("Show settings"));
    FShowErrorsAction = FTrayMenu->addAction(QStringLiteral("Show errors"));
    FTrayMenu->addSeparator();
    FCheckForUpdatesAction = FTrayMenu->addAction(QStringLiteral("Check for updates"));
    FAboutAction = FTrayMenu->addAction(QStringLiteral("About"));
    FExitAction = FTrayMenu->addAction(QStringLiteral("Exit"));
    FTrayMenu->setDefaultAction(FShowProgressAction);

    connect(FReplicateAction, &QAction::triggered, this, &TTrayController::ReplicateToggled);
    connect(FShowProgressAction, &QAction::triggered, this, &TTrayController::ShowProgressWindow);
    connect(FShowSettingsAction, &QAction::triggered, this, &TTrayController::ShowSettingsWindow);
    connect(FShowErrorsAction, &QAction::triggered, this, &TTrayController::ShowErrorWindow);
    // A modal window may be up (the tray menu still answers): the windows are freed only once its run has
    // returned, since the window that opened it is still on the stack below it.
    connect(FExitAction, &QAction::triggered, this, [this] {
        TModalScope::AfterModalRuns([this] {
            Shutdown();
            Q_EMIT ExitRequested();
        });
    });

    FTrayIcon = new QSystemTrayIcon(TrayStateIcon(0), this);
    FTrayIcon->setToolTip(AppTitle);
    FTrayIcon->setContextMenu(FTrayMenu);
    connect(FTrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason Reason) {
        if (Reason == QSystemTrayIcon::Trigger || Reason == QSystemTrayIcon::DoubleClick)
            ShowProgressWindow();
    });
    connect(FTrayIcon, &QSystemTrayIcon::messageClicked, this, [this] {
        // The lock covers only the look at the list and is released before a window opens.
        // Clicking a balloon while there are no errors does nothing.
        bool errors = false;
        {
            std::lock_guard guard(FShared.Lock);
            errors = FShared.ListsExist && !FShared.ErrorList.empty();
        }
        if (errors)
            ShowErrorWindow();
    });
    FTrayIcon->show();
}

QIcon TTrayController::TrayStateIcon(int32_t State)
{
    QIcon icon;
    // One picture per common size lets the tray pick a fitting one instead of scaling a single
    // picture.
    for (const int size : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(DrawTrayPicture(State, size));
    return icon;
}

void TTrayController::Start()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        LogWarning(QStringLiteral("No system tray is available: %1 runs on without its tray icon; start it again to "
                                  "bring its windows up.")
                       .arg(AppTitle));

    const bool useBuiltin = FAppSettings->UseBuiltinConverter() || !FAppSettings->SondexaInstalled();
    bool usable = false;
    int32_t bitness = 0;
    try {
        const auto probe = std::make_unique<TConverterLibrary>(useBuiltin);
        usable = probe->SondexaInstalled() || probe->BuiltinInstalled();
        bitness =
            GetExecutableBitness(IncludeTrailingSeparator(probe->InstallDirectory()) + SuiteCommandLineConverterName);
    } catch (...) {
        usable = false;
    }

    if (usable) {
        if (bitness > 0 && bitness != 64)
            ShowErrorMessage(QStringLiteral("There is a mismatch between 32 bit and 64 bit versions of Sondexa and "
                                            "Quilvane Murelo. Some functions, like viewing codec and DSP settings, "
                                            "will not work correctly!"));
        StartWorker();
    } else {
        ShowErrorMessage(
            QStringLiteral("Sondexa music converter has not been installed, please install and restart %1!")
                .arg(AppTitle));
    }
    // A first start shows an empty tray icon that would otherwise never say why it does nothing. An unreadable
    // configuration has said so already.
    if (const QStringList gaps = SetUpGaps(*FAppSettings, true); !FShutDown && FConfigurationRead && !gaps.isEmpty())
        ShowBalloon(gaps.join(QLatin1Char('\n')), QSystemTrayIcon::Information);
    // Also without a converter: a program without a tray host is reached only through a second start.
    if (!FShutDown)
        FMarkerTimer->start();
    if (!FShutDown && FAppSettings->CheckForUpdates())
        CheckForUpdate(false);
}

void TTrayController::StartWorker()
{
    try {
        auto worker = std::make_unique<TReplicationWorker>(FShared);
        // The callbacks are set before the thread starts, so the worker cannot report through an
        // empty one. The member takes ownership only after the start, which keeps WorkerRunning
        // false if a step throws.
        AttachWorker(*worker);
        // The thread lowers itself further (nice 19 and the idle I/O class) once its converters are made.
        worker->start(QThread::LowestPriority);
        FWorkerThread = std::move(worker);
    } catch (...) {
        // The program stays in the tray without a worker.
    }
}

void TTrayController::AttachWorker(TReplicationWorker& Worker)
{
    Worker.RunOnWindowThread = [this](const std::function<void()>& Work) { RunOnWindowThread(Work); };
    // SetTrayState and ShowBalloon touch the tray icon and do not switch threads themselves, so
    // the worker has to call these two from inside RunOnWindowThread.
    Worker.TrayStateChanged = [this](int32_t State, const QString& Text) { SetTrayState(State, Text); };
    Worker.WarningRaised = [this](const QString& Text) { ShowBalloon(Text, QSystemTrayIcon::Warning); };
}

void TTrayController::StopWorker()
{
    if (!FWorkerThread)
        return;
    try {
        // A QThread must not be destroyed while it runs, hence request, wait, then free. The wait
        // has no time limit, so the hand-over must be closed first or a worker blocked in it would
        // never finish.
        FWorkerThread->RequestStop();
        FWorkerThread->wait();
        FWorkerThread.reset();
    } catch (...) {
    }
}

// Work runs directly when the caller is already on the window thread, since queueing and waiting
// there would block the very thread that has to deliver it. From another thread the call returns
// once Work has run or the hand-over has closed; in the second case Work may not have run at all.
void TTrayController::RunOnWindowThread(const std::function<void()>& Work)
{
    if (QThread::currentThread() == thread()) {
        Work();
        return;
    }
    // Shared with the queued call, because closing the hand-over can end the wait first and the
    // caller's stack frame may be gone when the call is delivered. Work is captured by copy for
    // the same reason.
    auto done = std::make_shared<bool>(false);
    {
        std::lock_guard guard(FHandOverLock);
        if (FHandOverClosed)
            return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, done, Work] {
            {
                // Asked again on delivery: the hand-over may have closed while the call sat in the
                // queue, and the caller no longer waits for Work's result.
                std::lock_guard guard(FHandOverLock);
                if (FHandOverClosed)
                    return;
            }
            // Runs without the lock, so Work may take its time and may even lead to CloseHandOver,
            // which locks the same non-recursive mutex.
            Work();
            {
                std::lock_guard guard(FHandOverLock);
                *done = true;
            }
            FHandOverDone.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock guard(FHandOverLock);
    // The condition is tested before sleeping and after each wake-up, so Work that finished before
    // this line, or a spurious wake-up, does no harm.
    FHandOverDone.wait(guard, [&] { return *done || FHandOverClosed; });
}

void TTrayController::CloseHandOver()
{
    {
        // Setting the flag under the lock means a waiter cannot test it, miss the change and then
        // sleep through the notification. Nothing here opens the hand-over again.
        std::lock_guard guard(FHandOverLock);
        FHandOverClosed = true;
    }
    FHandOverDone.notify_all();
}

void TTrayController::SetTrayState(int32_t State, const QString& BalloonText)
{
    FTrayState = std::clamp(State, 0, TrayStateCount - 1);
    FTrayIcon->setIcon(TrayStateIcon(FTrayState));
    if (!BalloonText.isEmpty())
        ShowBalloon(BalloonText, QSystemTrayIcon::Critical);
}

void TTrayController::ShowBalloon(const QString& Text, QSystemTrayIcon::MessageIcon Kind)
{
    // The signal goes out first and regardless of the tray, so listeners get the text even where
    // no balloon can be displayed.
    Q_EMIT BalloonShown(Text, Kind);
    if (FTrayIcon->isVisible() && QSystemTrayIcon::supportsMessages())
        FTrayIcon->showMessage(AppTitle, Text, Kind);
}

void TTrayController::ReplicateToggled(bool Checked)
{
    FProgressWindow->SetReplicateCheck(Checked);
    // The new value is stored before the user command is raised, so whoever acts on the command
    // finds it in place.
    FShared.ReplicationEnabled = Checked;
    if (!Checked)
        ShowBalloon(QStringLiteral(
                        "Synchronization was disabled, but any conversion jobs currently running will finish first."),
                    QSystemTrayIcon::Information);
    FShared.RaiseUserCommand();
}

void TTrayController::MarkerTimerTick()
{
    // The two markers are independent, so one tick can answer both. At 250 ms a marker is normally
    // picked up within a quarter of a second.
    if (ConsumeRetryMarker())
        FShared.MarkAllErrorsForRetry(Now());
    if (ConsumeCommandMarker())
        ShowSettingsWindow();
}

void TTrayController::ShowSettingsWindow()
{
    // The pointer is null once Shutdown has freed the window, so a late menu action or marker does
    // nothing.
    if (FSettingsWindow)
        FSettingsWindow->ShowAndActivate();
}

void TTrayController::ShowProgressWindow()
{
    if (FProgressWindow)
        FProgressWindow->ShowAndActivate();
}

void TTrayController::ShowErrorWindow()
{
    if (FErrorWindow)
        FErrorWindow->ShowAndActivate();
}

void TTrayController::Shutdown()
{
    // Both "Exit" and the destructor come here. The flag is set before any other step, so a second
    // or nested call returns at once.
    if (FShutDown)
        return;
    FShutDown = true;
    FMarkerTimer->stop();
    // The worker may be waiting for the window thread to take the tray state; it must not wait on a thread that
    // waits for it.
    CloseHandOver();
    StopWorker();
    CloseUpdateWindows();
    // The loop below deletes the error window before the progress window, so the progress window
    // must let go of its pointer to it first.
    if (FProgressWindow)
        FProgressWindow->SetErrorWindow(nullptr);
    for (QWidget* window : {static_cast<QWidget*>(FSettingsWindow), static_cast<QWidget*>(FErrorWindow),
                            static_cast<QWidget*>(FProgressWindow)}) {
        // A visible window is closed before it is deleted, so its close handling still runs on a
        // complete object.
        if (window && window->isVisible())
            window->close();
        delete window;
    }
    FSettingsWindow = nullptr;
    FErrorWindow = nullptr;
    FProgressWindow = nullptr;
    // From here on LogWarning finds no configuration and writes to standard error only. The icon
    // and its menu are children of this widget and are freed with it.
    FAppSettings.reset();
    FTrayIcon->hide();
}

void TTrayController::LogWarning(const QString& Message)
{
    // A message may name a file or folder: it stays one line, and holds nothing a terminal would act on.
    const QString shown = EscapeControlCharacters(Message);
    std::fprintf(stderr, "%s: %s\n", qPrintable(AppTitle), qPrintable(shown));
    // Standard error gets every message, while the log file gets it only when the configuration is
    // loaded and its level is at least that of a warning.
    if (!FAppSettings || FAppSettings->LogLevel() < etWARNING)
        return;
    const QString folder = ExcludeTrailingSeparator(FAppSettings->LogFilePath());
    // Private, like the worker's: the same file lists the user's library.
    if (folder.isEmpty() || CreatePrivateFolder(NativePath(folder)) != 0)
        return;
    // The clock is read once, so the file's name and the line's date agree even around midnight: a
    // warning raised just before it goes into the file of the day it names.
    const QDateTime now = QDateTime::currentDateTime();
    const QString day = now.toString(QStringLiteral("yyyyMMdd"));
    const QString line = day + QLatin1Char(' ') + now.toString(QStringLiteral("hh:mm:ss")) + QLatin1Char(' ') +
                         QString::number(int(etWARNING)) + QStringLiteral(" -> ") + shown + QLatin1Char('\n');
    // One append of the whole line: the worker writes to the same file.
    const TFileDescriptor file(
        OpenPrivateFileForAppend(NativePath(folder + QLatin1Char('/') + day + QStringLiteral(".log"))));
    if (file.valid()) {
        const QByteArray bytes = line.toUtf8();
        // A line that cannot be written is dropped without a further report, since the message has
        // already gone to standard error.
        [[maybe_unused]] const ssize_t written = ::write(file.get(), bytes.constData(), size_t(bytes.size()));
    }
}
