#pragma once
// TErrorWindow: the failed files. The user checks entries, retries or removes them, opens the source or destination
// file or folder, and copies file names to the clipboard.
//
// Threads: window thread only, while the worker adds, changes and removes error entries. The window shows a copy
// of the list taken under the shared lock; every action takes the lock again and finds each entry it acts on in
// the live list by its identity, so an entry the worker removed meanwhile is passed over, never touched, and no
// action walks the list while the worker changes it.

#include "ErrorListModel.h"
#include "FramelessWindow.h"
#include "JobEntry.h"
#include "WorkerSharedState.h"

#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include <functional>

class TErrorWindow : public TFramelessWindow {
    Q_OBJECT
public:
    explicit TErrorWindow(TWorkerSharedState& Shared, QWidget* Parent = nullptr);

    // The message of an open action that failed, with the shell's error text for Code.
    static QString OpenErrorText(bool Folder, const QString& Target, int32_t Code);
    // Opens a file or folder with the desktop; answers a shell result: above 32 when it was handed over, 2 for a
    // missing file, 3 for a missing folder, 31 for any other failure.
    static int32_t OpenWithDesktop(const QString& Target, bool Folder);

    // The refresh of the one-second timer, also callable at once.
    void Refresh();

    // The actions, as the buttons and the menu run them.
    void RetryChecked();
    void RetryAll();
    void RemoveChecked();
    void CheckAll();
    void UncheckAll();
    void InvertSelection();
    void OpenSourceFolder() { OpenTarget(false, true); }
    void OpenDestinationFolder() { OpenTarget(true, true); }
    void OpenSourceFile() { OpenTarget(false, false); }
    void OpenDestinationFile() { OpenTarget(true, false); }
    void CopySourceFileNames() { CopyFileNames(false); }
    void CopyDestinationFileNames() { CopyFileNames(true); }

    // How a failed open is told: a modal error message by default; tests catch the text instead.
    std::function<void(const QString& Text)> ShowErrorMessage;

Q_SIGNALS:
    // An information balloon for the tray icon.
    void BalloonRequested(const QString& Text);

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    // Runs Change on every live entry whose copied row passes Pick (in list order), under the lock.
    void ChangeEntries(const std::function<bool(const TErrorListModel::TRow&)>& Pick,
                       const std::function<void(TJobEntry&)>& Change);
    void Retry(bool OnlyChecked);
    void SetAllChecks(const std::function<bool(bool)>& NewValue);
    void OpenTarget(bool Destination, bool Folder);
    void CopyFileNames(bool Destination);
    void UpdateMenu();
    QList<int> SelectedRows() const;

    TWorkerSharedState& FShared;

public:
    // The window's controls; public for the tests that drive them.
    QLabel* FHeadingLabel;
    QTreeView* FErrorList;
    TErrorListModel* FErrors;
    QLabel* FErrorCountLabel;
    QPushButton* FCloseButton;
    QPushButton* FRetryCheckedButton;
    QPushButton* FRetryAllButton;
    QTimer* FRefreshTimer;
    QMenu* FListMenu;
    QAction* FOpenSourceFolderAction;
    QAction* FOpenDestinationFolderAction;
    QAction* FOpenSourceFileAction;
    QAction* FOpenDestinationFileAction;
    QAction* FCheckAllAction;
    QAction* FUncheckAllAction;
    QAction* FInvertSelectionAction;
    QAction* FRemoveCheckedAction;
    QAction* FCopySourceFileNamesAction;
    QAction* FCopyDestinationFileNamesAction;
};
