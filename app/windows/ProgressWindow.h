#pragma once
// TProgressWindow: what the worker is doing: the running jobs with a progress cell each, the overall progress of the
// cycle, the worker's status text, the error count, the "Replicate" switch and the countdown to the next scan.
//
// Threads: window thread only. The window reads the worker's lists by copying what it shows under the shared lock
// once a second; it never keeps a pointer to an entry.

#include "FramelessWindow.h"
#include "JobListModel.h"
#include "WorkerSharedState.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

class TErrorWindow;

class TProgressWindow : public TFramelessWindow {
    Q_OBJECT
public:
    explicit TProgressWindow(TWorkerSharedState& Shared, QWidget* Parent = nullptr);

    TErrorWindow* ErrorWindow() const { return FErrorWindow; }
    void SetErrorWindow(TErrorWindow* Value) { FErrorWindow = Value; }

    // Sets the "Replicate" check box from code: a mirror of the shared flag, never a user command.
    void SetReplicateCheck(bool Checked);
    // The refresh of the one-second timer, also callable at once.
    void Refresh();

Q_SIGNALS:
    // The user switched "Replicate" here; the tray menu mirrors it.
    void ReplicateChangedByUser(bool Checked);
    // An information balloon for the tray icon.
    void BalloonRequested(const QString& Text);

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

private:
    void ReplicateClicked(bool Checked);
    void CloseButtonClicked();
    void UpdateCountdown();

    TWorkerSharedState& FShared;
    TErrorWindow* FErrorWindow = nullptr;

public:
    // The window's controls; public for the tests that look at them.
    QLabel* FHeadingLabel;
    QTreeView* FJobList;
    TJobListModel* FJobs;
    QLabel* FOverallHeadingLabel;
    QGroupBox* FOverallGroup;
    QProgressBar* FOverallBar;
    QLabel* FOverallTextLabel;
    QLabel* FErrorCountLabel;
    QLabel* FStatusLabel;
    QPushButton* FCloseButton;
    QCheckBox* FReplicateSwitch;
    QProgressBar* FCountdownBar;
    QPushButton* FViewErrorsButton;
    QTimer* FRefreshTimer;
    QTimer* FCountdownTimer;
};
