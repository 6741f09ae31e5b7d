#pragma once
// TProgressWindow: what the worker is doing: the running jobs with a progress cell each, the overall progress of the
// cycle, the worker's status text, the error count, the "Replicate" switch and the countdown to the next scan.
//
// Threads: window thread only. The window reads the worker's lists by copying what it shows under the shared lock
// once a second; it never keeps a pointer to an entry.

#include "RowListModel.h"
#include "FramelessWindow.h"
#include "WorkerSharedState.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>

#include <vector>

class TErrorWindow;

// The job list as the window last copied it.
// One row of the job list: a job's source file and progress, copied under the shared lock.
struct TJobRow {
    QString SourceFile;
    int32_t Progress = 0;
};

class TJobListModel : public TRowListModel<TJobRow> {
    Q_OBJECT
public:
    using TRow = TJobRow;
    using TRowListModel::TRowListModel;
    int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& Index, int Role) const override;
    // Takes a new copy: rows are added or removed at the end, the rest is repainted.
    void SetRows(std::vector<TRow> Rows);
    // The progress of a row, or -1 when the row has no job.
    int32_t Progress(int Row) const;
};

// Paints the progress cell of column 1 over its normal painting.
class TProgressCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
    QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
    // The cell's drawing: an outline, the fill and the percentage, within the limits of a narrow cell. Nothing for
    // a progress of 0 or less.
    static void PaintProgressCell(QPainter& Painter, const QRect& Cell, int32_t Progress, const QColor& WindowColour);
};

class TProgressWindow : public TFramelessWindow {
    Q_OBJECT
public:
    // The overall progress shown for the counters: the bar's value and the counts text.
    struct TOverallProgress {
        int Bar = 0;
        QString Text;
    };
    static TOverallProgress OverallProgress(int32_t Total, int32_t Done, bool ReplicateChecked);
    // "" for no errors, "%d error reported", "%d errors reported".
    static QString ErrorCountText(int32_t Count);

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
    // The window's controls, named as the window's design names them; public for the tests that look at them.
    QLabel* Label4;
    QTreeView* VST1;
    TJobListModel* FJobs;
    QLabel* Label1;
    QGroupBox* AdvGroupBox1;
    QProgressBar* AdvSmoothProgressBar1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label5;
    QPushButton* Button1;
    QCheckBox* CheckBox1;
    QProgressBar* AdvSmoothProgressBar2;
    QPushButton* Button2;
    QTimer* Timer1;
    QTimer* Timer2;
};
