// The main window's side of the update check and the About window: the menu items, the check's gate on the worker,
// and the answers to the check's events.

#include "AboutWindow.h"
#include "TrayController.h"
#include "UpdateCheck.h"
#include "UpdateWindow.h"
#include "WindowHelpers.h"

#include <QFileInfo>

// Wires the check's events to the windows and messages. CheckForUpdate raises the worker's flag,
// and each handler that ends a check while the program goes on must lower it again. Both windows
// are created without a parent, so CloseUpdateWindows deletes them; the check belongs to this
// object. FCheckForUpdatesAction and FAboutAction must exist before this runs.
void TTrayController::CreateUpdateWindows()
{
    FAboutWindow = new TAboutWindow;
    FUpdateWindow = new TUpdateWindow;
    FUpdateWindow->OnCancelDownload = [this] { CancelUpdateDownload(); };

    FUpdateCheck = new TUpdateCheck(this);
    FUpdateCheck->OnUpdateAvailable = [this](const QString& CurrentVersion, const QString& NewVersion, const QString&,
                                             bool& MayUpdate) {
        // TUpdateCheck reads MayUpdate when the handler returns. After a "No" it calls no further
        // handler, so the flag has to be lowered here.
        MayUpdate = false;
        const QString question =
            QStringLiteral("There is a software update available for %1, would you like to download and install the "
                           "new version now?\n\n"
                           "The current version is %2, the new version is %3")
                .arg(AppTitle, CurrentVersion, NewVersion);
        if (ShowMessage(nullptr, TMessageKind::Confirmation, question, QMessageBox::Yes | QMessageBox::No) ==
            QMessageBox::Yes)
            MayUpdate = true;
        else
            SetCheckingForUpdates(false);
    };
    FUpdateCheck->OnNoUpdateFound = [this] {
        // Only a check asked for from the menu reports that nothing was found; others end
        // silently.
        if (FManualCheckForUpdate)
            ShowMessage(nullptr, TMessageKind::Information, QStringLiteral("There is no new update available."));
        SetCheckingForUpdates(false);
    };
    FUpdateCheck->OnBeforeDownload = [this](const QString& FileName) {
        // The window is kept between downloads, so the bar is set back before it is shown again.
        FUpdateWindow->SetProgress(0);
        FUpdateWindow->ShowAndActivate();
        FUpdateWindow->SetStatusMessage(
            QStringLiteral("Downloading installer file '%1'").arg(QFileInfo(FileName).fileName()));
    };
    FUpdateCheck->OnDownload = [this](qint64 Total, qint64 Downloaded) {
        // Total is the announced size bound when the server sends no content length.
        FUpdateWindow->SetProgress(TUpdateWindow::DownloadPercentage(Total, Downloaded));
    };
    FUpdateCheck->OnDownloadError = [this] {
        // The exact reason goes to the log only; the user sees a general text.
        LogWarning(QStringLiteral("Update check: %1").arg(FUpdateCheck->LastError()));
        const QString text = QStringLiteral("An error occurred while downloading.");
        FUpdateWindow->SetStatusMessage(text);
        ShowMessage(nullptr, TMessageKind::Error, text);
        SetCheckingForUpdates(false);
    };
    FUpdateCheck->OnRefused = [this](const QString& Reason) {
        LogWarning(QStringLiteral("Update refused: %1").arg(Reason));
        const QString text =
            QStringLiteral("The software update was refused and nothing was installed. %1").arg(Reason);
        FUpdateWindow->SetStatusMessage(text);
        ShowMessage(nullptr, TMessageKind::Error, text);
        SetCheckingForUpdates(false);
    };
    FUpdateCheck->OnAfterDownload = [this](const QString&) {
        // This runs after a finished download and after a cancelled one; FUpdateAborted tells them
        // apart. The check is already idle, so a cancel raised by closing the window does nothing.
        // After a finished download the flag stays up, because the installer is opened next;
        // OnHandOffError lowers it if that fails.
        FUpdateWindow->SetStatusMessage(QString());
        FUpdateWindow->close();
        if (!FUpdateAborted)
            ShowMessage(nullptr, TMessageKind::Warning,
                        QStringLiteral("%1 will now be closed and the installer will be launched.").arg(AppTitle));
        else
            SetCheckingForUpdates(false);
    };
    FUpdateCheck->OnHandOffError = [this](const QString& FileName) {
        LogWarning(QStringLiteral("Update: %1").arg(FUpdateCheck->LastError()));
        ShowMessage(nullptr, TMessageKind::Error,
                    QStringLiteral("The installer '%1' could not be opened; %2 goes on running. The installer was "
                                   "saved and can be opened by hand.")
                        .arg(FileName, AppTitle));
        SetCheckingForUpdates(false);
    };
    // Goes through the menu's own action, so an update ends the program the same way "Exit" does.
    FUpdateCheck->OnEndProgram = [this] { FExitAction->trigger(); };

    connect(FCheckForUpdatesAction, &QAction::triggered, this, [this] { CheckForUpdate(true); });
    connect(FAboutAction, &QAction::triggered, this, &TTrayController::ShowAboutWindow);
}

void TTrayController::CloseUpdateWindows()
{
    // Whatever the check still does ends here, its download removed; it raises no more events.
    if (FUpdateCheck)
        FUpdateCheck->Abort();
    // The check is stopped first because its handlers use FUpdateWindow. The casts give the list
    // one element type. Since the pointers are cleared afterwards, a second call finds nothing to
    // delete.
    for (QWidget* window : {static_cast<QWidget*>(FUpdateWindow), static_cast<QWidget*>(FAboutWindow)}) {
        if (window && window->isVisible())
            window->close();
        delete window;
    }
    FUpdateWindow = nullptr;
    FAboutWindow = nullptr;
}

void TTrayController::ShowAboutWindow()
{
    if (!FAboutWindow)
        return;
    FAboutWindow->SetAppSettings(FAppSettings.get());
    FAboutWindow->ShowAndActivate();
}

void TTrayController::SetCheckingForUpdates(bool Value)
{
    // Without a worker thread there is nothing to hold back, so the call does nothing.
    if (FWorkerThread)
        FWorkerThread->SetCheckingForUpdates(Value);
}

void TTrayController::CheckForUpdate(bool Manual)
{
    if (FShutDown || !FUpdateCheck)
        return;
    // One check at a time; asking again brings its download forward.
    if (FUpdateCheck->Busy()) {
        // A check that was not asked for by hand is dropped here without a word.
        if (Manual && FUpdateWindow->isVisible())
            FUpdateWindow->ShowAndActivate();
        return;
    }
    // The flag goes up before the question, so that the worker starts no scan between the two.
    const bool wasChecking = FWorkerThread && FWorkerThread->CheckingForUpdates();
    SetCheckingForUpdates(true);
    if (FWorkerThread && !FWorkerThread->CanCheckForUpdates()) {
        // Puts back the earlier value rather than false, so a flag that was already up stays up.
        SetCheckingForUpdates(wasChecking);
        if (Manual)
            ShowMessage(nullptr, TMessageKind::Warning,
                        QStringLiteral("There are currently files being converted, please wait until all conversions "
                                       "are finished before updating."));
        return;
    }
    // Both fields must be set before the check starts: a bad address makes it fail inside
    // CheckForUpdate, and the handlers run before that call returns.
    FManualCheckForUpdate = Manual;
    FUpdateAborted = false;
    // Version, address and key are read again for each check, so changed settings count from the
    // next one.
    FUpdateCheck->SetProductVersion(ProgramVersionText(FAppSettings->AppExePath()));
    FUpdateCheck->SetProductInformationAddress(UpdateInformationAddress(*FAppSettings));
    FUpdateCheck->SetPublicKey(UpdatePublicKey(*FAppSettings));
    FUpdateCheck->CheckForUpdate();
}

void TTrayController::CancelUpdateDownload()
{
    // Only a running download can be cancelled; after an error or a refusal the window only closes.
    if (!FUpdateCheck || !FUpdateCheck->Downloading())
        return;
    // Must be true before OnAfterDownload arrives, or the user would be told that the installer is
    // about to be launched. CancelDownload only stops the transfer; that event follows later from
    // the event loop.
    FUpdateAborted = true;
    FUpdateCheck->CancelDownload();
    const QString text = QStringLiteral("The software update was cancelled.");
    FUpdateWindow->SetStatusMessage(text);
    ShowMessage(nullptr, TMessageKind::Information, text);
    SetCheckingForUpdates(false);
}
