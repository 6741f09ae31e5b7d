/*
 * Lays out the progress window and keeps it in step with the worker's shared state while it is
 * open. Two one-second timers drive it, one for Refresh and one for UpdateCountdown; showEvent
 * starts them and closeEvent stops them. Refresh copies the job rows and the error count under the
 * shared lock and fills the controls once the lock is released. In the other direction, a click on
 * the switch writes the shared flag and raises the user command, while texts for the tray leave as
 * signals.
 */
#include "ProgressWindow.h"

#include "ErrorWindow.h"
#include "ProgressCellDelegate.h"
#include "StatusChannel.h"

#include <QCloseEvent>
#include <QHeaderView>

namespace {

const QString AppTitle = QStringLiteral("Quilvane Murelo");

QFont BoldLabelFont()
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(10);
    font.setBold(true);
    return font;
}

} // namespace

// The timers are created stopped; showEvent fills the controls and starts them. Shared is kept by
// reference, so it must outlive the window.
TProgressWindow::TProgressWindow(TWorkerSharedState& Shared, QWidget* Parent)
    : TFramelessWindow(Parent), FShared(Shared)
{
    QFont windowFont(QStringLiteral("Tahoma"));
    windowFont.setPointSize(8);
    setFont(windowFont);
    SetClientSize(673, 414);

    FHeadingLabel = new QLabel(this);
    FHeadingLabel->setFont(BoldLabelFont());
    FHeadingLabel->setGeometry(16, 34, 500, 20);

    FJobList = new QTreeView(this);
    FJobList->setGeometry(16, 58, 641, 180);
    FJobList->setHeaderHidden(true);
    FJobList->setRootIsDecorated(false);
    FJobList->setUniformRowHeights(true);
    FJobList->setSelectionMode(QAbstractItemView::NoSelection);
    FJobList->setFocusPolicy(Qt::NoFocus);
    FJobList->setTextElideMode(Qt::ElideMiddle);
    FJobList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FJobs = new TJobListModel(this);
    FJobList->setModel(FJobs);
    // A view does not take ownership of its delegate; having FJobList as parent is what frees it.
    FJobList->setItemDelegate(new TProgressCellDelegate(FJobList));
    // Without these two settings the header could stretch the last column or let the user drag the
    // sections, and the widths set below would not hold.
    FJobList->header()->setStretchLastSection(false);
    FJobList->header()->setSectionResizeMode(QHeaderView::Fixed);
    FJobList->setColumnWidth(0, TJobListModel::SourceColumnWidth);
    FJobList->setColumnWidth(1, TJobListModel::ProgressColumnWidth);

    FOverallHeadingLabel = new QLabel(QStringLiteral("Overall progress"), this);
    FOverallHeadingLabel->setFont(BoldLabelFont());
    FOverallHeadingLabel->setGeometry(16, 246, 300, 20);

    FOverallGroup = new QGroupBox(this);
    FOverallGroup->setGeometry(16, 268, 641, 92);
    FOverallBar = new QProgressBar(FOverallGroup);
    FOverallBar->setGeometry(12, 12, 617, 22);
    FOverallBar->setRange(0, 100);
    FOverallBar->setFormat(QStringLiteral("%p%"));
    FOverallBar->setAlignment(Qt::AlignCenter);
    FOverallTextLabel = new QLabel(FOverallGroup);
    FOverallTextLabel->setGeometry(12, 42, 400, 18);
    FErrorCountLabel = new QLabel(FOverallGroup);
    FErrorCountLabel->setGeometry(417, 42, 212, 18);
    FErrorCountLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    FStatusLabel = new QLabel(FOverallGroup);
    FStatusLabel->setGeometry(12, 64, 617, 18);

    FReplicateSwitch = new QCheckBox(QStringLiteral("Replicate"), this);
    FReplicateSwitch->setGeometry(16, 370, 120, 20);
    FCountdownBar = new QProgressBar(this);
    FCountdownBar->setGeometry(18, 392, 60, 5);
    FCountdownBar->setRange(0, 100);
    FCountdownBar->setTextVisible(false);

    FViewErrorsButton = new QPushButton(QStringLiteral("&View errors"), this);
    FViewErrorsButton->setGeometry(451, 370, 100, 26);
    FCloseButton = new QPushButton(QStringLiteral("&Close"), this);
    FCloseButton->setGeometry(557, 370, 100, 26);

    FRefreshTimer = new QTimer(this);
    FRefreshTimer->setInterval(1000);
    FCountdownTimer = new QTimer(this);
    FCountdownTimer->setInterval(1000);

    SetFormCaption(AppTitle);
    // Stays hidden until Refresh finds at least one error.
    FViewErrorsButton->hide();
    FHeadingLabel->setText(FShared.SettingsProfileName.isEmpty()
                               ? QStringLiteral("Running replication jobs")
                               : QStringLiteral("Running replication jobs [%1]").arg(FShared.SettingsProfileName));

    connect(this, &TFramelessWindow::CloseClicked, this, &QWidget::close);
    connect(FCloseButton, &QPushButton::clicked, this, &TProgressWindow::CloseButtonClicked);
    connect(FViewErrorsButton, &QPushButton::clicked, this, [this] {
        // The error window arrives later through SetErrorWindow, so the pointer is tested at the
        // click; without one the click does nothing.
        if (FErrorWindow)
            FErrorWindow->ShowAndActivate();
    });
    // "clicked" comes only from the user: setting the box from code is a mirror, not a command.
    connect(FReplicateSwitch, &QCheckBox::clicked, this, &TProgressWindow::ReplicateClicked);
    connect(FRefreshTimer, &QTimer::timeout, this, &TProgressWindow::Refresh);
    connect(FCountdownTimer, &QTimer::timeout, this, &TProgressWindow::UpdateCountdown);
}

void TProgressWindow::SetReplicateCheck(bool Checked)
{
    FReplicateSwitch->setChecked(Checked);
}

// Fills the controls at once, because the timers first fire a second after their start; until then
// a reopened window would show old values.
void TProgressWindow::showEvent(QShowEvent* Event)
{
    TFramelessWindow::showEvent(Event);
    SetReplicateCheck(FShared.ReplicationEnabled);
    Refresh();
    UpdateCountdown();
    FRefreshTimer->start();
    FCountdownTimer->start();
}

void TProgressWindow::closeEvent(QCloseEvent* Event)
{
    FRefreshTimer->stop();
    FCountdownTimer->stop();
    TFramelessWindow::closeEvent(Event);
}

void TProgressWindow::CloseButtonClicked()
{
    // Pressing the button sends this balloon; the CloseClicked signal of the frame is connected
    // straight to close() and sends none.
    Q_EMIT BalloonRequested(
        QStringLiteral("The progress window was closed, but %1 will remain active in the system tray.").arg(AppTitle));
    close();
}

void TProgressWindow::ReplicateClicked(bool Checked)
{
    // The signal goes out before the shared flag changes, so a directly connected receiver must
    // use Checked and not read the flag. RaiseUserCommand comes last, when the flag already holds
    // the new value.
    Q_EMIT ReplicateChangedByUser(Checked);
    FShared.ReplicationEnabled = Checked;
    if (!Checked)
        Q_EMIT BalloonRequested(QStringLiteral(
            "Synchronization was disabled, but any conversion jobs currently running will finish first."));
    FShared.RaiseUserCommand();
}

void TProgressWindow::UpdateCountdown()
{
    // QProgressBar ignores a value outside its range and would keep the old one; clamped, a
    // countdown of 130 shows as 100 and -5 as 0.
    FCountdownBar->setValue(std::clamp<int>(FShared.ScanCountdown(), 0, 100));
}

void TProgressWindow::Refresh()
{
    // Remembers whether the timer ran, so that a direct call on a hidden window with a stopped
    // timer does not start it.
    const bool running = FRefreshTimer->isActive();
    FRefreshTimer->stop();

    SetReplicateCheck(FShared.ReplicationEnabled);
    // While the switch is off this text replaces the shared status at each refresh, and the next
    // line reads it back for the label.
    if (!FReplicateSwitch->isChecked())
        FShared.SetWorkerStatusText(QStringLiteral("Replication is currently disabled."));
    FStatusLabel->setText(FShared.WorkerStatusText());

    const TOverallProgress overall =
        OverallProgress(FShared.ValidSourceFileCount, FShared.ProcessedFileCount, FReplicateSwitch->isChecked());
    FOverallBar->setValue(overall.Bar);
    FOverallTextLabel->setText(overall.Text);

    // What is shown is copied under the lock; the worker changes the lists and their entries meanwhile.
    bool listsExist = false;
    int32_t errors = 0;
    std::vector<TJobListModel::TRow> rows;
    {
        // The lock covers just the copying; the controls are filled after the block, so the worker
        // does not wait for the window. Without lists, rows stays empty and the job table is
        // emptied below.
        std::lock_guard guard(FShared.Lock);
        listsExist = FShared.ListsExist;
        if (listsExist) {
            errors = int32_t(FShared.ErrorList.size());
            rows.reserve(FShared.JobList.size());
            // A null entry still gives a row, an empty one, so the row count equals that of
            // JobList.
            for (const auto& job : FShared.JobList)
                rows.push_back(job ? TJobListModel::TRow{job->source_file, job->progress} : TJobListModel::TRow{});
        }
    }
    if (listsExist)
        FErrorCountLabel->setText(ErrorCountText(errors));
    // Without lists the button is hidden, while the count label keeps its last text.
    FViewErrorsButton->setVisible(listsExist && errors > 0);
    FJobs->SetRows(std::move(rows));
    FJobList->viewport()->update();

    // Started again here, the timer counts a full second from the end of this refresh.
    if (running || isVisible())
        FRefreshTimer->start();
}
