#include "ProgressWindow.h"

#include "ErrorWindow.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QPainter>

#include <cmath>

namespace {

const QString AppTitle = QStringLiteral("Quilvane Murelo");
const QColor CellOutline(208, 224, 229);
const QColor CellFill(224, 240, 245);
constexpr int RowHeight = 22;
constexpr int SourceColumnWidth = 570;
constexpr int ProgressColumnWidth = 67;

QFont BoldLabelFont()
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(10);
    font.setBold(true);
    return font;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// TJobListModel

int TJobListModel::columnCount(const QModelIndex& Parent) const
{
    return Parent.isValid() ? 0 : 2;
}

QVariant TJobListModel::data(const QModelIndex& Index, int Role) const
{
    if (!Index.isValid() || Index.row() >= int(FRows.size()))
        return {};
    if (Role == Qt::DisplayRole && Index.column() == 0)
        return FRows[size_t(Index.row())].SourceFile;
    if (Role == Qt::SizeHintRole)
        return QSize(Index.column() == 0 ? SourceColumnWidth : ProgressColumnWidth, RowHeight);
    return {};
}

void TJobListModel::SetRows(std::vector<TRow> Rows)
{
    ReplaceRows(std::move(Rows));
}

int32_t TJobListModel::Progress(int Row) const
{
    return Row >= 0 && Row < int(FRows.size()) ? FRows[size_t(Row)].Progress : -1;
}

// ---------------------------------------------------------------------------------------------------------------
// TProgressCellDelegate

void TProgressCellDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const
{
    QStyledItemDelegate::paint(Painter, Option, Index);
    if (Index.column() != 1)
        return;
    const auto* jobs = qobject_cast<const TJobListModel*>(Index.model());
    if (!jobs)
        return;
    const int32_t progress = jobs->Progress(Index.row());
    if (progress < 0)
        return;
    Painter->save();
    PaintProgressCell(*Painter, Option.rect, progress, Option.palette.color(QPalette::Base));
    Painter->restore();
}

QSize TProgressCellDelegate::sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const
{
    QSize size = QStyledItemDelegate::sizeHint(Option, Index);
    size.setHeight(RowHeight);
    return size;
}

void TProgressCellDelegate::PaintProgressCell(QPainter& Painter, const QRect& Cell, int32_t Progress,
                                              const QColor& WindowColour)
{
    if (Progress <= 0)
        return;
    Progress = std::min(Progress, 100);
    // Right and bottom are the first pixels past the cell, as the drawing's rules count them.
    const int left = Cell.left(), top = Cell.top();
    const int right = left + Cell.width(), bottom = top + Cell.height();
    const int width = right - left;
    const int height = bottom - top;
    if (width <= 6 || height <= 6)
        return;
    // The outline: one pixel of its colour around the window colour.
    Painter.fillRect(QRect(left + 3, top + 3, width - 6, height - 6), CellOutline);
    if (width > 8 && height > 8)
        Painter.fillRect(QRect(left + 4, top + 4, width - 8, height - 8), WindowColour);
    const int fill = int(std::lround(double(width) * Progress / 100.0));
    if (fill > 8 && height > 8)
        Painter.fillRect(QRect(left + 4, top + 4, fill - 8, height - 8), CellFill);
    const QString text = QString::number(Progress) + QLatin1Char('%');
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(8);
    Painter.setFont(font);
    const QFontMetrics metrics(font);
    const int half = int(std::lround(metrics.horizontalAdvance(text) / 2.0));
    if (width > 2 * half) {
        Painter.setPen(Qt::black);
        Painter.drawText(left + int(std::lround(width / 2.0)) - half, top + 4 + metrics.ascent(), text);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// TProgressWindow

TProgressWindow::TOverallProgress TProgressWindow::OverallProgress(int32_t Total, int32_t Done, bool ReplicateChecked)
{
    if (Total > 0 && Done > 0 && Done <= Total) {
        const int bar = int(int64_t(Done) * 100 / Total);
        if (Done < Total)
            return {bar, QStringLiteral("Processed %1 of %2 files").arg(Done).arg(Total)};
        return {bar, QStringLiteral("All %1 files are replicated").arg(Total)};
    }
    if (Total == -1 && ReplicateChecked)
        return {0, QStringLiteral("Checking progress, please wait...")};
    if (Total != 0)
        return {0, QString()};
    return {100, QString()};
}

QString TProgressWindow::ErrorCountText(int32_t Count)
{
    if (Count <= 0)
        return QString();
    return Count == 1 ? QStringLiteral("%1 error reported").arg(Count)
                      : QStringLiteral("%1 errors reported").arg(Count);
}

TProgressWindow::TProgressWindow(TWorkerSharedState& Shared, QWidget* Parent) : TFramelessWindow(Parent), FShared(Shared)
{
    QFont windowFont(QStringLiteral("Tahoma"));
    windowFont.setPointSize(8);
    setFont(windowFont);
    SetClientSize(673, 414);

    Label4 = new QLabel(this);
    Label4->setFont(BoldLabelFont());
    Label4->setGeometry(16, 34, 500, 20);

    VST1 = new QTreeView(this);
    VST1->setGeometry(16, 58, 641, 180);
    VST1->setHeaderHidden(true);
    VST1->setRootIsDecorated(false);
    VST1->setUniformRowHeights(true);
    VST1->setSelectionMode(QAbstractItemView::NoSelection);
    VST1->setFocusPolicy(Qt::NoFocus);
    VST1->setTextElideMode(Qt::ElideMiddle);
    VST1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FJobs = new TJobListModel(this);
    VST1->setModel(FJobs);
    VST1->setItemDelegate(new TProgressCellDelegate(VST1));
    VST1->header()->setStretchLastSection(false);
    VST1->header()->setSectionResizeMode(QHeaderView::Fixed);
    VST1->setColumnWidth(0, SourceColumnWidth);
    VST1->setColumnWidth(1, ProgressColumnWidth);

    Label1 = new QLabel(QStringLiteral("Overall progress"), this);
    Label1->setFont(BoldLabelFont());
    Label1->setGeometry(16, 246, 300, 20);

    AdvGroupBox1 = new QGroupBox(this);
    AdvGroupBox1->setGeometry(16, 268, 641, 92);
    AdvSmoothProgressBar1 = new QProgressBar(AdvGroupBox1);
    AdvSmoothProgressBar1->setGeometry(12, 12, 617, 22);
    AdvSmoothProgressBar1->setRange(0, 100);
    AdvSmoothProgressBar1->setFormat(QStringLiteral("%p%"));
    AdvSmoothProgressBar1->setAlignment(Qt::AlignCenter);
    Label2 = new QLabel(AdvGroupBox1);
    Label2->setGeometry(12, 42, 400, 18);
    Label3 = new QLabel(AdvGroupBox1);
    Label3->setGeometry(417, 42, 212, 18);
    Label3->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label5 = new QLabel(AdvGroupBox1);
    Label5->setGeometry(12, 64, 617, 18);

    CheckBox1 = new QCheckBox(QStringLiteral("Replicate"), this);
    CheckBox1->setGeometry(16, 370, 120, 20);
    AdvSmoothProgressBar2 = new QProgressBar(this);
    AdvSmoothProgressBar2->setGeometry(18, 392, 60, 5);
    AdvSmoothProgressBar2->setRange(0, 100);
    AdvSmoothProgressBar2->setTextVisible(false);

    Button2 = new QPushButton(QStringLiteral("&View errors"), this);
    Button2->setGeometry(451, 370, 100, 26);
    Button1 = new QPushButton(QStringLiteral("&Close"), this);
    Button1->setGeometry(557, 370, 100, 26);

    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    Timer2 = new QTimer(this);
    Timer2->setInterval(1000);

    SetFormCaption(AppTitle);
    Button2->hide();
    Label4->setText(FShared.SettingsProfileName.isEmpty()
                        ? QStringLiteral("Running replication jobs")
                        : QStringLiteral("Running replication jobs [%1]").arg(FShared.SettingsProfileName));

    connect(this, &TFramelessWindow::CloseClicked, this, &QWidget::close);
    connect(Button1, &QPushButton::clicked, this, &TProgressWindow::CloseButtonClicked);
    connect(Button2, &QPushButton::clicked, this, [this] {
        if (FErrorWindow)
            FErrorWindow->ShowAndActivate();
    });
    // "clicked" comes only from the user: setting the box from code is a mirror, not a command.
    connect(CheckBox1, &QCheckBox::clicked, this, &TProgressWindow::ReplicateClicked);
    connect(Timer1, &QTimer::timeout, this, &TProgressWindow::Refresh);
    connect(Timer2, &QTimer::timeout, this, &TProgressWindow::UpdateCountdown);
}

void TProgressWindow::SetReplicateCheck(bool Checked)
{
    CheckBox1->setChecked(Checked);
}

void TProgressWindow::showEvent(QShowEvent* Event)
{
    TFramelessWindow::showEvent(Event);
    SetReplicateCheck(FShared.ReplicationEnabled);
    Refresh();
    UpdateCountdown();
    Timer1->start();
    Timer2->start();
}

void TProgressWindow::closeEvent(QCloseEvent* Event)
{
    Timer1->stop();
    Timer2->stop();
    TFramelessWindow::closeEvent(Event);
}

void TProgressWindow::CloseButtonClicked()
{
    Q_EMIT BalloonRequested(
        QStringLiteral("The progress window was closed, but %1 will remain active in the system tray.").arg(AppTitle));
    close();
}

void TProgressWindow::ReplicateClicked(bool Checked)
{
    Q_EMIT ReplicateChangedByUser(Checked);
    FShared.ReplicationEnabled = Checked;
    if (!Checked)
        Q_EMIT BalloonRequested(QStringLiteral(
            "Synchronization was disabled, but any conversion jobs currently running will finish first."));
    FShared.RaiseUserCommand();
}

void TProgressWindow::UpdateCountdown()
{
    AdvSmoothProgressBar2->setValue(std::clamp<int>(FShared.NextScanCountdown, 0, 100));
}

void TProgressWindow::Refresh()
{
    const bool running = Timer1->isActive();
    Timer1->stop();

    SetReplicateCheck(FShared.ReplicationEnabled);
    if (!CheckBox1->isChecked())
        FShared.SetWorkerStatusText(QStringLiteral("Replication is currently disabled."));
    Label5->setText(FShared.WorkerStatusText());

    const TOverallProgress overall =
        OverallProgress(FShared.ValidSourceFileCount, FShared.ProcessedFileCount, CheckBox1->isChecked());
    AdvSmoothProgressBar1->setValue(overall.Bar);
    Label2->setText(overall.Text);

    // What is shown is copied under the lock; the worker changes the lists and their entries meanwhile.
    bool listsExist = false;
    int32_t errors = 0;
    std::vector<TJobListModel::TRow> rows;
    {
        std::lock_guard guard(FShared.Lock);
        listsExist = FShared.ListsExist;
        if (listsExist) {
            errors = int32_t(FShared.ErrorList.size());
            rows.reserve(FShared.JobList.size());
            for (const auto& job : FShared.JobList)
                rows.push_back(job ? TJobListModel::TRow{job->source_file, job->progress} : TJobListModel::TRow{});
        }
    }
    if (listsExist)
        Label3->setText(ErrorCountText(errors));
    Button2->setVisible(listsExist && errors > 0);
    FJobs->SetRows(std::move(rows));
    VST1->viewport()->update();

    if (running || isVisible())
        Timer1->start();
}
