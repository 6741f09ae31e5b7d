/*
 * Shows the failed jobs of the shared error list and lets the user retry, check, remove, open or
 * copy them. The rows on screen are copies held by TErrorListModel, reloaded by a one-second timer
 * while the window is shown. Opening and copying read those copies; retrying, checking and
 * removing change the live entries under FShared.Lock and then reload. Two kinds of choice stay
 * apart: the check mark, kept in the entry's "selected", drives "Retry checked" and "Remove
 * checked", while the highlighted rows drive opening and copying. A retry only marks entries and
 * raises a user command; the work itself is left to the worker.
 */
#include "ErrorWindow.h"

#include "CommonTypes.h"
#include "DateTimes.h"
#include "StatusChannel.h"
#include "TextHelpers.h"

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

// Multi-line cells with a horizontal grid line under every row.
class TGridLineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override
    {
        // The option arrives const, so wrapping is switched on in a copy.
        QStyleOptionViewItem option = Option;
        option.features |= QStyleOptionViewItem::WrapText;
        QStyledItemDelegate::paint(Painter, option, Index);
        // The line is drawn after the cell, or the cell's background would cover it. Save and
        // restore keep the pen from leaking into the next cell, since the view paints its cells
        // with one painter.
        Painter->save();
        Painter->setPen(QColor(224, 224, 224));
        Painter->drawLine(Option.rect.bottomLeft(), Option.rect.bottomRight());
        Painter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(Option, Index);
        // A fixed height whatever the text's length: longer messages do not make a row grow, which
        // is what lets the list use uniform row heights.
        size.setHeight(TErrorListModel::RowHeight);
        return size;
    }
};

// The menu's small pictures: a check box checked, empty, or half and half.
QIcon CheckIcon(int Kind)
{
    QPixmap picture(16, 16);
    // A new pixmap's contents are undefined, so it is cleared before the box is drawn.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(90, 110, 125));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(2.5, 2.5, 11, 11), 2, 2);
    QPen mark(QColor(46, 86, 112), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // 0 draws the tick and 2 the filled lower right half; 1 matches neither branch and leaves the
    // box empty.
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

TErrorWindow::TErrorWindow(TWorkerSharedState& Shared, QWidget* Parent) : TFramelessWindow(Parent), FShared(Shared)
{
    QFont windowFont(QStringLiteral("Tahoma"));
    windowFont.setPointSize(8);
    setFont(windowFont);
    // The fixed positions below add up to this width: the list spans 16 to 756, the last button
    // ends at 656 + 100 = 756, and 16 remain as the right margin.
    SetClientSize(772, 500);

    FHeadingLabel = new QLabel(this);
    QFont bold(QStringLiteral("Tahoma"));
    bold.setPointSize(10);
    bold.setBold(true);
    FHeadingLabel->setFont(bold);
    FHeadingLabel->setGeometry(16, 34, 600, 20);

    FErrorList = new QTreeView(this);
    FErrorList->setGeometry(16, 58, 740, 378);
    FErrorList->setRootIsDecorated(false);
    // Lets the view measure one row instead of all of them; valid only as long as
    // TGridLineDelegate gives every row the same height.
    FErrorList->setUniformRowHeights(true);
    FErrorList->setWordWrap(true);
    FErrorList->setAllColumnsShowFocus(true);
    FErrorList->setSelectionBehavior(QAbstractItemView::SelectRows);
    FErrorList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    FErrorList->setTextElideMode(Qt::ElideMiddle);
    // A view does not own its delegate, so the list is also passed as the parent, which deletes
    // it.
    FErrorList->setItemDelegate(new TGridLineDelegate(FErrorList));
    FErrors = new TErrorListModel(FShared, this);
    FErrorList->setModel(FErrors);
    FErrorList->header()->setStretchLastSection(true);
    // The widths come to 460 + 155 + 120 = 735 of the list's 740; the stretched last section takes
    // up what is left.
    FErrorList->setColumnWidth(ccFileName, 460);
    FErrorList->setColumnWidth(ccMessage, 155);
    FErrorList->setColumnWidth(ccLastModification, 120);
    FErrorList->setContextMenuPolicy(Qt::CustomContextMenu);
    // Mouse presses go to the viewport, not to the tree view itself, so eventFilter has to be
    // installed there.
    FErrorList->viewport()->installEventFilter(this);

    FErrorCountLabel = new QLabel(this);
    FErrorCountLabel->setGeometry(16, 442, 400, 18);

    FRetryCheckedButton = new QPushButton(QStringLiteral("Retry checked"), this);
    FRetryCheckedButton->setGeometry(442, 462, 100, 26);
    FRetryAllButton = new QPushButton(QStringLiteral("Retry all"), this);
    FRetryAllButton->setGeometry(549, 462, 100, 26);
    FCloseButton = new QPushButton(QStringLiteral("&Close"), this);
    FCloseButton->setGeometry(656, 462, 100, 26);

    FRefreshTimer = new QTimer(this);
    FRefreshTimer->setInterval(1000);

    FListMenu = new QMenu(this);
    FOpenSourceFolderAction = FListMenu->addAction(QStringLiteral("Open source folder"));
    FOpenDestinationFolderAction = FListMenu->addAction(QStringLiteral("Open destination folder"));
    FListMenu->addSeparator();
    FOpenSourceFileAction = FListMenu->addAction(QStringLiteral("Open source file"));
    FOpenDestinationFileAction = FListMenu->addAction(QStringLiteral("Open destination file"));
    FListMenu->addSeparator();
    FCheckAllAction = FListMenu->addAction(CheckIcon(0), QStringLiteral("Check all"));
    FUncheckAllAction = FListMenu->addAction(CheckIcon(1), QStringLiteral("Uncheck all"));
    FInvertSelectionAction = FListMenu->addAction(CheckIcon(2), QStringLiteral("Invert selection"));
    FListMenu->addSeparator();
    FRemoveCheckedAction = FListMenu->addAction(QStringLiteral("Remove checked"));
    FListMenu->addSeparator();
    FCopySourceFileNamesAction = FListMenu->addAction(QStringLiteral("Copy source filename(s) to clipboard"));
    FCopyDestinationFileNamesAction = FListMenu->addAction(QStringLiteral("Copy destination filename(s) to clipboard"));

    // A replaceable hook: OpenTarget tests it before calling, so clearing it suppresses the
    // message box.
    ShowErrorMessage = [this](const QString& Text) { QMessageBox::critical(this, AppTitle, Text); };

    SetFormCaption(QStringLiteral("Quilvane Replication Errors"));
    FHeadingLabel->setText(FShared.SettingsProfileName.isEmpty()
                               ? QStringLiteral("Errors")
                               : QStringLiteral("Errors [%1]").arg(FShared.SettingsProfileName));
    FErrors->Reload();

    connect(this, &TFramelessWindow::CloseClicked, this, &QWidget::close);
    // The balloon is requested by this button only; the frame's own close signal goes straight to
    // close().
    connect(FCloseButton, &QPushButton::clicked, this, [this] {
        Q_EMIT BalloonRequested(
            QStringLiteral("The error window was closed, but %1 will remain active in the system tray.").arg(AppTitle));
        close();
    });
    connect(FRetryCheckedButton, &QPushButton::clicked, this, &TErrorWindow::RetryChecked);
    connect(FRetryAllButton, &QPushButton::clicked, this, &TErrorWindow::RetryAll);
    connect(FRefreshTimer, &QTimer::timeout, this, &TErrorWindow::Refresh);
    connect(FListMenu, &QMenu::aboutToShow, this, &TErrorWindow::UpdateMenu);
    connect(FErrorList, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& Position) { FListMenu->popup(FErrorList->viewport()->mapToGlobal(Position)); });
    connect(FOpenSourceFolderAction, &QAction::triggered, this, &TErrorWindow::OpenSourceFolder);
    connect(FOpenDestinationFolderAction, &QAction::triggered, this, &TErrorWindow::OpenDestinationFolder);
    connect(FOpenSourceFileAction, &QAction::triggered, this, &TErrorWindow::OpenSourceFile);
    connect(FOpenDestinationFileAction, &QAction::triggered, this, &TErrorWindow::OpenDestinationFile);
    connect(FCheckAllAction, &QAction::triggered, this, &TErrorWindow::CheckAll);
    connect(FUncheckAllAction, &QAction::triggered, this, &TErrorWindow::UncheckAll);
    connect(FInvertSelectionAction, &QAction::triggered, this, &TErrorWindow::InvertSelection);
    connect(FRemoveCheckedAction, &QAction::triggered, this, &TErrorWindow::RemoveChecked);
    connect(FCopySourceFileNamesAction, &QAction::triggered, this, &TErrorWindow::CopySourceFileNames);
    connect(FCopyDestinationFileNamesAction, &QAction::triggered, this, &TErrorWindow::CopyDestinationFileNames);
}

QString TErrorWindow::OpenErrorText(bool Folder, const QString& Target, int32_t Code)
{
    const QString head = Folder ? QStringLiteral("Could not open folder '%1'").arg(Target)
                                : QStringLiteral("Could not open file '%1'").arg(Target);
    return head + QLatin1Char('\n') + ShellExecuteErrorText(Code);
}

// Returns a code in which anything above 32 means success: 3 for a missing folder, 2 for a missing
// file, 31 when the desktop refuses the address and 33 when it takes it. Existence is checked
// first so that a missing target gets its own message. A 33 says the request was handed over, not
// that a program has opened the file.
int32_t TErrorWindow::OpenWithDesktop(const QString& Target, bool Folder)
{
    const QFileInfo target(Target);
    if (Folder ? !target.isDir() : !target.exists())
        return Folder ? 3 : 2;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(target.absoluteFilePath())) ? 33 : 31;
}

void TErrorWindow::showEvent(QShowEvent* Event)
{
    // The refresh comes before the timer starts, so the window does not show old rows for the
    // first second.
    TFramelessWindow::showEvent(Event);
    Refresh();
    FRefreshTimer->start();
}

void TErrorWindow::closeEvent(QCloseEvent* Event)
{
    // A closed window stops copying the list; showEvent starts the timer again.
    FRefreshTimer->stop();
    TFramelessWindow::closeEvent(Event);
}

void TErrorWindow::Refresh()
{
    // Remembers whether the timer ran, because it is stopped during the reload and then restarted
    // for a full interval. A refresh of a hidden window whose timer was off leaves it off.
    const bool running = FRefreshTimer->isActive();
    FRefreshTimer->stop();
    FErrors->Reload();
    FErrorCountLabel->setText(ErrorCountText(int32_t(FErrors->Rows().size())));
    FErrorList->viewport()->update();
    if (running || isVisible())
        FRefreshTimer->start();
}

// Marks entries for the worker instead of retrying here. The old failure message is overwritten by
// the waiting text, so the earlier reason is gone from the list from then on.
void TErrorWindow::Retry(bool OnlyChecked)
{
    FErrorList->clearSelection();
    // Taken once, so all entries marked by one click carry the same time.
    const TDateTime now = Now();
    {
        // The worker shares these entries, so the three fields change together under the lock. The
        // block ends it before the worker is called and the model reloads.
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
    // Shows the waiting text at once instead of at the next timer tick.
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
    // Rows shift up when entries go, so a highlight left in place would end up on other files.
    FErrorList->clearSelection();
    {
        std::lock_guard guard(FShared.Lock);
        TJobList& errors = FShared.ErrorList;
        // remove_if moves the kept entries to the front in their order and erase cuts off the
        // rest: with A and C checked, A, B, C becomes B. Empty entries are kept, as the test needs
        // an entry to look at. It goes by the live check marks, not by the copied rows.
        errors.erase(
            std::remove_if(errors.begin(), errors.end(), [](const auto& entry) { return entry && entry->selected; }),
            errors.end());
    }
    FErrors->Reload();
}

// NewValue gets the entry's present mark and returns the new one, so checking, unchecking and
// inverting share one locked pass over the live list.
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
    // Row numbers in ascending order. The selection model promises no order, so they are sorted;
    // this makes first() the topmost row and copies names in list order. Numbers beyond the copied
    // rows are dropped, so callers may index Rows() without a check.
    QList<int> rows;
    for (const QModelIndex& index : FErrorList->selectionModel()->selectedRows())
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
    // Of several highlighted rows only the topmost is opened.
    const TErrorListModel::TRow& row = FErrors->Rows()[size_t(rows.first())];
    // A copy of the path, not a reference: the message box below runs an event loop in which the
    // timer may reload the rows.
    QString target = Destination ? row.DestinationFile : row.SourceFile;
    if (Folder) {
        // Cuts at the last slash: "/music/a/b.flac" has it at index 8, which leaves "/music/a".
        const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
        target = slash < 0 ? QString() : target.left(slash);
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const int32_t result = OpenWithDesktop(target, Folder);
    // Put back before any message box, which would otherwise show the wait cursor.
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
    // Every name ends in a line break, the last one too. With no row highlighted this would set an
    // empty text, but the menu disables the action then.
    QApplication::clipboard()->setText(text);
}

void TErrorWindow::UpdateMenu()
{
    // Runs each time the menu is about to open. The check and remove actions are left enabled
    // because they work on check marks and need no highlighted row.
    const bool rowSelected = !SelectedRows().isEmpty();
    for (QAction* action : {FOpenSourceFolderAction, FOpenDestinationFolderAction, FOpenSourceFileAction,
                            FOpenDestinationFileAction, FCopySourceFileNamesAction, FCopyDestinationFileNamesAction})
        action->setEnabled(rowSelected);
}

bool TErrorWindow::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched == FErrorList->viewport() && Event->type() == QEvent::MouseButtonPress) {
        const auto* press = static_cast<QMouseEvent*>(Event);
        const QModelIndex index = FErrorList->indexAt(press->position().toPoint());
        // Returning true keeps the press from the view, which would otherwise clear the whole
        // selection: with rows 2, 5 and 7 highlighted, 5 and 7 stay.
        if (!index.isValid()) {
            // A press below the rows lets go of the first selected row only.
            const QList<int> rows = SelectedRows();
            if (!rows.isEmpty())
                FErrorList->selectionModel()->select(FErrors->index(rows.first(), 0),
                                                     QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
            return true;
        }
        // Left presses pass through untouched, so the usual Ctrl and Shift selection stays with
        // the view. For other buttons a row already highlighted keeps the whole group, so the menu
        // can copy several names; any other row becomes the only one selected.
        if (press->button() != Qt::LeftButton) {
            // Any button picks the row under the pointer, so the menu acts on the row it was opened on.
            const bool selected = FErrorList->selectionModel()->isRowSelected(index.row(), QModelIndex());
            FErrorList->selectionModel()->setCurrentIndex(index, selected ? QItemSelectionModel::NoUpdate
                                                                          : QItemSelectionModel::ClearAndSelect |
                                                                                QItemSelectionModel::Rows);
        }
    }
    return TFramelessWindow::eventFilter(Watched, Event);
}
