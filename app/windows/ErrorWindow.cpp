#include "ErrorWindow.h"

#include "CommonFunctions.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QUrl>

#include <algorithm>

namespace {

const QString AppTitle = QStringLiteral("Quilvane Murelo");
constexpr int RowHeight = 44;

enum TColumn { ccFileName = 0, ccMessage = 1, ccLastModification = 2 };

// Multi-line cells with a horizontal grid line under every row.
class TGridLineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override
    {
        QStyleOptionViewItem option = Option;
        option.features |= QStyleOptionViewItem::WrapText;
        QStyledItemDelegate::paint(Painter, option, Index);
        Painter->save();
        Painter->setPen(QColor(224, 224, 224));
        Painter->drawLine(Option.rect.bottomLeft(), Option.rect.bottomRight());
        Painter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(Option, Index);
        size.setHeight(RowHeight);
        return size;
    }
};

// The menu's small pictures: a check box checked, empty, or half and half.
QIcon CheckIcon(int Kind)
{
    QPixmap picture(16, 16);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(90, 110, 125));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(2.5, 2.5, 11, 11), 2, 2);
    QPen mark(QColor(46, 86, 112), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    if (Kind == 0) {
        painter.setPen(mark);
        painter.drawPolyline(QPolygonF({QPointF(5, 8.5), QPointF(7.2, 10.8), QPointF(11.2, 5.5)}));
    } else if (Kind == 2) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(46, 86, 112));
        painter.drawPolygon(QPolygonF({QPointF(4.5, 11.5), QPointF(11.5, 4.5), QPointF(11.5, 11.5)}));
    }
    return QIcon(picture);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// TErrorListModel

TErrorListModel::TErrorListModel(TWorkerSharedState& Shared, QObject* Parent) : TRowListModel(Parent), FShared(Shared)
{
}

int TErrorListModel::columnCount(const QModelIndex& Parent) const
{
    return Parent.isValid() ? 0 : 3;
}

QVariant TErrorListModel::data(const QModelIndex& Index, int Role) const
{
    if (!Index.isValid() || Index.row() >= int(FRows.size()))
        return {};
    const TRow& row = FRows[size_t(Index.row())];
    if (Role == Qt::DisplayRole || Role == Qt::ToolTipRole) {
        switch (Index.column()) {
        case ccFileName:
            return row.SourceFile;
        case ccMessage:
            return row.LastMessage;
        case ccLastModification:
            return TimeAgoText(row.LastModified);
        }
    }
    if (Role == Qt::CheckStateRole && Index.column() == ccFileName)
        return row.Selected ? Qt::Checked : Qt::Unchecked;
    if (Role == Qt::SizeHintRole)
        return QSize(-1, RowHeight);
    if (Role == Qt::TextAlignmentRole)
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

QVariant TErrorListModel::headerData(int Section, Qt::Orientation Orientation, int Role) const
{
    if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole)
        return {};
    switch (Section) {
    case ccFileName:
        return QStringLiteral("Filename");
    case ccMessage:
        return QStringLiteral("Message");
    case ccLastModification:
        return QStringLiteral("Last modification");
    }
    return {};
}

Qt::ItemFlags TErrorListModel::flags(const QModelIndex& Index) const
{
    if (!Index.isValid() || Index.row() >= int(FRows.size()))
        return Qt::NoItemFlags;
    // An entry waiting for its retry is shown disabled until the worker takes it up.
    if (FRows[size_t(Index.row())].RetryJob)
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (Index.column() == ccFileName)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

bool TErrorListModel::setData(const QModelIndex& Index, const QVariant& Value, int Role)
{
    if (Role != Qt::CheckStateRole || !Index.isValid() || Index.row() >= int(FRows.size()))
        return false;
    TRow& row = FRows[size_t(Index.row())];
    const bool checked = Value.toInt() == Qt::Checked;
    {
        std::lock_guard guard(FShared.Lock);
        for (const auto& entry : FShared.ErrorList)
            if (entry.get() == row.Entry && entry->source_file == row.SourceFile) {
                entry->selected = checked;
                break;
            }
    }
    row.Selected = checked;
    Q_EMIT dataChanged(Index, Index, {Qt::CheckStateRole});
    return true;
}

void TErrorListModel::Reload()
{
    std::vector<TRow> rows;
    {
        std::lock_guard guard(FShared.Lock);
        if (FShared.ListsExist) {
            rows.reserve(FShared.ErrorList.size());
            for (const auto& entry : FShared.ErrorList) {
                if (!entry) {
                    rows.push_back({});
                    continue;
                }
                rows.push_back({entry.get(), entry->source_file, entry->destination_file, entry->last_message,
                                entry->last_modified, entry->selected, entry->retry_job});
            }
        }
    }
    ReplaceRows(std::move(rows));
}

// ---------------------------------------------------------------------------------------------------------------
// TErrorWindow

TErrorWindow::TErrorWindow(TWorkerSharedState& Shared, QWidget* Parent) : TFramelessWindow(Parent), FShared(Shared)
{
    QFont windowFont(QStringLiteral("Tahoma"));
    windowFont.setPointSize(8);
    setFont(windowFont);
    SetClientSize(772, 500);

    Label4 = new QLabel(this);
    QFont bold(QStringLiteral("Tahoma"));
    bold.setPointSize(10);
    bold.setBold(true);
    Label4->setFont(bold);
    Label4->setGeometry(16, 34, 600, 20);

    VST1 = new QTreeView(this);
    VST1->setGeometry(16, 58, 740, 378);
    VST1->setRootIsDecorated(false);
    VST1->setUniformRowHeights(true);
    VST1->setWordWrap(true);
    VST1->setAllColumnsShowFocus(true);
    VST1->setSelectionBehavior(QAbstractItemView::SelectRows);
    VST1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    VST1->setTextElideMode(Qt::ElideMiddle);
    VST1->setItemDelegate(new TGridLineDelegate(VST1));
    FErrors = new TErrorListModel(FShared, this);
    VST1->setModel(FErrors);
    VST1->header()->setStretchLastSection(true);
    VST1->setColumnWidth(ccFileName, 460);
    VST1->setColumnWidth(ccMessage, 155);
    VST1->setColumnWidth(ccLastModification, 120);
    VST1->setContextMenuPolicy(Qt::CustomContextMenu);
    VST1->viewport()->installEventFilter(this);

    Label1 = new QLabel(this);
    Label1->setGeometry(16, 442, 400, 18);

    Button2 = new QPushButton(QStringLiteral("Retry checked"), this);
    Button2->setGeometry(442, 462, 100, 26);
    Button3 = new QPushButton(QStringLiteral("Retry all"), this);
    Button3->setGeometry(549, 462, 100, 26);
    Button1 = new QPushButton(QStringLiteral("&Close"), this);
    Button1->setGeometry(656, 462, 100, 26);

    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);

    PopupMenu1 = new QMenu(this);
    Opensourcefolder1 = PopupMenu1->addAction(QStringLiteral("Open source folder"));
    Opendestinationfolder1 = PopupMenu1->addAction(QStringLiteral("Open destination folder"));
    PopupMenu1->addSeparator();
    Opensourcefile1 = PopupMenu1->addAction(QStringLiteral("Open source file"));
    Opendestinationfile1 = PopupMenu1->addAction(QStringLiteral("Open destination file"));
    PopupMenu1->addSeparator();
    Checkall1 = PopupMenu1->addAction(CheckIcon(0), QStringLiteral("Check all"));
    Uncheckall1 = PopupMenu1->addAction(CheckIcon(1), QStringLiteral("Uncheck all"));
    Invertselection1 = PopupMenu1->addAction(CheckIcon(2), QStringLiteral("Invert selection"));
    PopupMenu1->addSeparator();
    RemoveChecked1 = PopupMenu1->addAction(QStringLiteral("Remove checked"));
    PopupMenu1->addSeparator();
    Copyfilenametoclipboard1 = PopupMenu1->addAction(QStringLiteral("Copy source filename(s) to clipboard"));
    Copydestinationfilenamestoclipboard1 =
        PopupMenu1->addAction(QStringLiteral("Copy destination filename(s) to clipboard"));

    ShowErrorMessage = [this](const QString& Text) { QMessageBox::critical(this, AppTitle, Text); };

    SetFormCaption(QStringLiteral("Quilvane Replication Errors"));
    Label4->setText(FShared.SettingsProfileName.isEmpty()
                        ? QStringLiteral("Errors")
                        : QStringLiteral("Errors [%1]").arg(FShared.SettingsProfileName));
    FErrors->Reload();

    connect(this, &TFramelessWindow::CloseClicked, this, &QWidget::close);
    connect(Button1, &QPushButton::clicked, this, [this] {
        Q_EMIT BalloonRequested(
            QStringLiteral("The error window was closed, but %1 will remain active in the system tray.").arg(AppTitle));
        close();
    });
    connect(Button2, &QPushButton::clicked, this, &TErrorWindow::RetryChecked);
    connect(Button3, &QPushButton::clicked, this, &TErrorWindow::RetryAll);
    connect(Timer1, &QTimer::timeout, this, &TErrorWindow::Refresh);
    connect(PopupMenu1, &QMenu::aboutToShow, this, &TErrorWindow::UpdateMenu);
    connect(VST1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& Position) { PopupMenu1->popup(VST1->viewport()->mapToGlobal(Position)); });
    connect(Opensourcefolder1, &QAction::triggered, this, &TErrorWindow::OpenSourceFolder);
    connect(Opendestinationfolder1, &QAction::triggered, this, &TErrorWindow::OpenDestinationFolder);
    connect(Opensourcefile1, &QAction::triggered, this, &TErrorWindow::OpenSourceFile);
    connect(Opendestinationfile1, &QAction::triggered, this, &TErrorWindow::OpenDestinationFile);
    connect(Checkall1, &QAction::triggered, this, &TErrorWindow::CheckAll);
    connect(Uncheckall1, &QAction::triggered, this, &TErrorWindow::UncheckAll);
    connect(Invertselection1, &QAction::triggered, this, &TErrorWindow::InvertSelection);
    connect(RemoveChecked1, &QAction::triggered, this, &TErrorWindow::RemoveChecked);
    connect(Copyfilenametoclipboard1, &QAction::triggered, this, &TErrorWindow::CopySourceFileNames);
    connect(Copydestinationfilenamestoclipboard1, &QAction::triggered, this, &TErrorWindow::CopyDestinationFileNames);
}

QString TErrorWindow::ErrorCountText(int32_t Count)
{
    if (Count <= 0)
        return QString();
    return Count == 1 ? QStringLiteral("%1 error reported").arg(Count)
                      : QStringLiteral("%1 errors reported").arg(Count);
}

QString TErrorWindow::OpenErrorText(bool Folder, const QString& Target, int32_t Code)
{
    const QString head = Folder ? QStringLiteral("Could not open folder '%1'").arg(Target)
                                : QStringLiteral("Could not open file '%1'").arg(Target);
    return head + QLatin1Char('\n') + ShellExecuteErrorText(Code);
}

int32_t TErrorWindow::OpenWithDesktop(const QString& Target, bool Folder)
{
    const QFileInfo target(Target);
    if (Folder ? !target.isDir() : !target.exists())
        return Folder ? 3 : 2;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(target.absoluteFilePath())) ? 33 : 31;
}

void TErrorWindow::showEvent(QShowEvent* Event)
{
    TFramelessWindow::showEvent(Event);
    Refresh();
    Timer1->start();
}

void TErrorWindow::closeEvent(QCloseEvent* Event)
{
    Timer1->stop();
    TFramelessWindow::closeEvent(Event);
}

void TErrorWindow::Refresh()
{
    const bool running = Timer1->isActive();
    Timer1->stop();
    FErrors->Reload();
    Label1->setText(ErrorCountText(int32_t(FErrors->Rows().size())));
    VST1->viewport()->update();
    if (running || isVisible())
        Timer1->start();
}

void TErrorWindow::Retry(bool OnlyChecked)
{
    VST1->clearSelection();
    const TDateTime now = Now();
    {
        std::lock_guard guard(FShared.Lock);
        for (const auto& entry : FShared.ErrorList) {
            if (!entry || (OnlyChecked && !entry->selected))
                continue;
            entry->retry_job = true;
            entry->last_modified = now;
            entry->last_message = QStringLiteral("Waiting to retry...");
        }
    }
    // Also when nothing was marked: the worker looks at once.
    FShared.RaiseUserCommand();
    FErrors->Reload();
}

void TErrorWindow::RetryChecked()
{
    Retry(true);
}

void TErrorWindow::RetryAll()
{
    Retry(false);
}

void TErrorWindow::RemoveChecked()
{
    VST1->clearSelection();
    {
        std::lock_guard guard(FShared.Lock);
        TJobList& errors = FShared.ErrorList;
        errors.erase(
            std::remove_if(errors.begin(), errors.end(), [](const auto& entry) { return entry && entry->selected; }),
            errors.end());
    }
    FErrors->Reload();
}

void TErrorWindow::SetAllChecks(const std::function<bool(bool)>& NewValue)
{
    {
        std::lock_guard guard(FShared.Lock);
        for (const auto& entry : FShared.ErrorList)
            if (entry)
                entry->selected = NewValue(entry->selected);
    }
    FErrors->Reload();
}

void TErrorWindow::CheckAll()
{
    SetAllChecks([](bool) { return true; });
}

void TErrorWindow::UncheckAll()
{
    SetAllChecks([](bool) { return false; });
}

void TErrorWindow::InvertSelection()
{
    SetAllChecks([](bool Selected) { return !Selected; });
}

QList<int> TErrorWindow::SelectedRows() const
{
    QList<int> rows;
    for (const QModelIndex& index : VST1->selectionModel()->selectedRows())
        if (index.row() < int(FErrors->Rows().size()))
            rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

void TErrorWindow::OpenTarget(bool Destination, bool Folder)
{
    const QList<int> rows = SelectedRows();
    if (rows.isEmpty())
        return;
    const TErrorListModel::TRow& row = FErrors->Rows()[size_t(rows.first())];
    QString target = Destination ? row.DestinationFile : row.SourceFile;
    if (Folder) {
        const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
        target = slash < 0 ? QString() : target.left(slash);
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const int32_t result = OpenWithDesktop(target, Folder);
    QApplication::restoreOverrideCursor();
    if (result <= 32 && ShowErrorMessage)
        ShowErrorMessage(OpenErrorText(Folder, target, result));
}

void TErrorWindow::CopyFileNames(bool Destination)
{
    // One name a line, with the line ends of this system.
    QString text;
    for (const int row : SelectedRows()) {
        const TErrorListModel::TRow& entry = FErrors->Rows()[size_t(row)];
        text += (Destination ? entry.DestinationFile : entry.SourceFile) + QLatin1Char('\n');
    }
    QApplication::clipboard()->setText(text);
}

void TErrorWindow::UpdateMenu()
{
    const bool rowSelected = !SelectedRows().isEmpty();
    for (QAction* action : {Opensourcefolder1, Opendestinationfolder1, Opensourcefile1, Opendestinationfile1,
                            Copyfilenametoclipboard1, Copydestinationfilenamestoclipboard1})
        action->setEnabled(rowSelected);
}

bool TErrorWindow::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched == VST1->viewport() && Event->type() == QEvent::MouseButtonPress) {
        const auto* press = static_cast<QMouseEvent*>(Event);
        const QModelIndex index = VST1->indexAt(press->position().toPoint());
        if (!index.isValid()) {
            // A press below the rows lets go of the first selected row only.
            const QList<int> rows = SelectedRows();
            if (!rows.isEmpty())
                VST1->selectionModel()->select(FErrors->index(rows.first(), 0),
                                               QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
            return true;
        }
        if (press->button() != Qt::LeftButton) {
            // Any button picks the row under the pointer, so the menu acts on the row it was opened on.
            const bool selected = VST1->selectionModel()->isRowSelected(index.row(), QModelIndex());
            VST1->selectionModel()->setCurrentIndex(index, selected ? QItemSelectionModel::NoUpdate
                                                                    : QItemSelectionModel::ClearAndSelect |
                                                                          QItemSelectionModel::Rows);
        }
    }
    return TFramelessWindow::eventFilter(Watched, Event);
}
