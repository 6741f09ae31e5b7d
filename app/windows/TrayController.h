#pragma once
// TTrayController: the hidden main window of the tray program. It owns the tray icon with its menu, the windows
// (created once, hidden when closed), the 250 ms timer that answers a second start of the program, and the replication
// worker, which it starts once and stops at "Exit".
//
// Threads: window thread only, except the worker's hand-over of the tray state: the worker asks the window thread
// to run it and waits. The hand-over is closed before the worker is stopped, so neither thread waits for the other
// at the end.

#include "ApplicationSettings.h"
#include "ReplicationWorker.h"
#include "WorkerSharedState.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class TErrorWindow;
class TProgressWindow;
class TSettingsWindow;
class TAboutWindow;
class TUpdateWindow;
class TUpdateCheck;

struct TTrayControllerOptions {
    QString SettingsProfileName;
    bool Show = false;    // "/show": bring the settings window up once start-up is done
    bool Restart = false; // "/restart" anywhere: wait 2000 ms first, then as "/show"
};

class TTrayController : public QWidget {
    Q_OBJECT
public:
    static constexpr int TrayStateCount = 4; // 0 idle, 1 jobs present, 2 errors, 3 replication off
    static inline const QString AppTitle = QStringLiteral("Quilvane Murelo");

    // Creates the windows and reads the configuration; Start does the rest of the start-up.
    TTrayController(TWorkerSharedState& Shared, const TTrayControllerOptions& Options, QWidget* Parent = nullptr);
    ~TTrayController() override;

    // The converter probe, its messages, the worker and the marker timer.
    void Start();
    // "Exit": the timer, the worker, the windows, the configuration store, in this order. Runs once.
    void Shutdown();

    // Gives a worker its hand-over to the window thread: the tray state it reports reaches this window's tray icon.
    void AttachWorker(TReplicationWorker& Worker);

    // The pictures of the tray states, drawn here.
    static QIcon TrayStateIcon(int32_t State);
    // The tray state the worker last handed over (0 before any).
    int32_t TrayState() const { return FTrayState; }
    bool WorkerRunning() const { return FWorkerThread != nullptr; }
    TReplicationWorker* WorkerThread() const { return FWorkerThread.get(); }

    // Shows a window and brings it to the front.
    void ShowSettingsWindow();
    void ShowProgressWindow();
    void ShowErrorWindow();

    // The update check: manual from the tray menu, automatic at start-up (silent unless it finds something).
    void CheckForUpdate(bool Manual);
    void ShowAboutWindow();

    // How the start-up's error messages are shown: modal message boxes by default; tests catch the texts.
    std::function<void(const QString& Text)> ShowErrorMessage;
    // Writes a warning of the window side to the log file of the configuration, and to standard error.
    void LogWarning(const QString& Message);

Q_SIGNALS:
    // Every balloon shown on the tray icon (also when no tray shows it).
    void BalloonShown(const QString& Text, QSystemTrayIcon::MessageIcon Kind);
    // The program is to end (after Shutdown).
    void ExitRequested();

private:
    void CreateTrayIcon();
    void StartWorker();
    void StopWorker();
    void SetTrayState(int32_t State, const QString& BalloonText);
    void ShowBalloon(const QString& Text, QSystemTrayIcon::MessageIcon Kind);
    void ReplicateToggled(bool Checked);
    void MarkerTimerTick();
    // Runs Work on the window thread for the worker and waits, unless the hand-over is closed.
    void RunOnWindowThread(const std::function<void()>& Work);
    void CloseHandOver();
    // The About and update windows and the update check (TrayControllerUpdate.cpp).
    void CreateUpdateWindows();
    void CloseUpdateWindows();
    void SetCheckingForUpdates(bool Value);
    void CancelUpdateDownload();

    TWorkerSharedState& FShared;
    TTrayControllerOptions FOptions;

    std::unique_ptr<TReplicationWorker> FWorkerThread;
    std::unique_ptr<TApplicationSettings> FAppSettings;
    TSettingsWindow* FSettingsWindow = nullptr;
    TErrorWindow* FErrorWindow = nullptr;
    TProgressWindow* FProgressWindow = nullptr;
    int32_t FTrayState = 0;
    bool FShutDown = false;
    bool FConfigurationRead = false;
    bool FManualCheckForUpdate = false;
    bool FUpdateAborted = false;
    TAboutWindow* FAboutWindow = nullptr;
    TUpdateWindow* FUpdateWindow = nullptr;

    std::mutex FHandOverLock;
    std::condition_variable FHandOverDone;
    bool FHandOverClosed = false;

public:
    // The tray icon, its menu and the timer; public for the tests.
    QSystemTrayIcon* FTrayIcon;
    QMenu* FTrayMenu;
    QAction* FReplicateAction;
    QAction* FShowProgressAction;
    QAction* FShowSettingsAction;
    QAction* FShowErrorsAction;
    QAction* FCheckForUpdatesAction;
    QAction* FAboutAction;
    QAction* FExitAction;
    QTimer* FMarkerTimer;
    TSettingsWindow* SettingsWindow() const { return FSettingsWindow; }
    TErrorWindow* ErrorWindow() const { return FErrorWindow; }
    TProgressWindow* ProgressWindow() const { return FProgressWindow; }
    TUpdateCheck* FUpdateCheck = nullptr;
    TAboutWindow* AboutWindow() const { return FAboutWindow; }
    TUpdateWindow* UpdateWindow() const { return FUpdateWindow; }
};
