/*
 * A tree view used as a flat list, where a left click on a row puts a push button over its button
 * cell. The press goes through PressAt, which ends any edit and selects the row; the release calls
 * Click, which hands the selected row to EditRow. FEditLink holds the one current edit until
 * EndEditing or CancelEditing drops it. Row insertions, removals and resets cancel the edit,
 * moving to another row ends it, and scrolling or a new layout moves the button along.
 */
#include "RowButtonList.h"

#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolTip>

namespace {

// Draws the button cell's content ButtonLeft pixels further right; the row's background still spans the cell.
class TRowButtonListDelegate : public QStyledItemDelegate {
public:
    TRowButtonListDelegate(TRowButtonListModel* Model, QObject* Parent) : QStyledItemDelegate(Parent), FModel(Model) {}

    void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override
    {
        const TRowButtonData* row = FModel->Row(Index.row());
        const int indent = row && Index.column() == row->ButtonColumn ? row->ButtonLeft : 0;
        if (indent <= 0) {
            QStyledItemDelegate::paint(Painter, Option, Index);
            return;
        }
        // The panel is drawn over the whole cell first because the shifted painting below starts
        // at the indent: with ButtonLeft 5, the five leftmost pixels get their item panel only
        // from here.
        QStyleOptionViewItem background = Option;
        initStyleOption(&background, Index);
        background.text.clear();
        background.icon = QIcon();
        const QWidget* widget = Option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, Painter, widget);
        QStyleOptionViewItem content = Option;
        // setLeft moves the left edge and leaves the right one, so the content gets narrower and
        // does not run into the next column.
        content.rect.setLeft(content.rect.left() + indent);
        QStyledItemDelegate::paint(Painter, content, Index);
    }

private:
    TRowButtonListModel* FModel;
};

} // namespace

TRowButtonList::TRowButtonList(const QList<int>& ColumnWidths, QWidget* Parent)
    : QTreeView(Parent), FModel(new TRowButtonListModel(int(ColumnWidths.size()), this))
{
    setModel(FModel);
    setItemDelegate(new TRowButtonListDelegate(FModel, this));
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Qt's own item editing stays off; a row's button comes up through EditRow alone.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Without tracking, moves arrive only while a mouse button is down, and mouseMoveEvent could
    // not carry a hint from row to row.
    setMouseTracking(true);
    header()->setStretchLastSection(false);
    // Narrow spacer columns keep their width instead of the style's minimum.
    header()->setMinimumSectionSize(0);
    header()->setSectionResizeMode(QHeaderView::Fixed);
    SetColumnWidths(ColumnWidths);

    // Rows moving under the push button would leave it over the wrong row.
    connect(FModel, &QAbstractItemModel::rowsAboutToBeRemoved, this, &TRowButtonList::CancelEditing);
    connect(FModel, &QAbstractItemModel::rowsAboutToBeInserted, this, &TRowButtonList::CancelEditing);
    connect(FModel, &QAbstractItemModel::modelAboutToBeReset, this, &TRowButtonList::CancelEditing);
}

TRowButtonList::~TRowButtonList()
{
    // The link's button is a child of the viewport and goes with the list.
    delete FEditLink.data();
}

// Gives the lowest selected row, or -1 for none; selectedRows() promises no order, hence the
// comparison.
int TRowButtonList::SelectedRow() const
{
    int first = -1;
    const QModelIndexList rows = selectionModel()->selectedRows();
    for (const QModelIndex& index : rows)
        if (first < 0 || index.row() < first)
            first = index.row();
    return first;
}

void TRowButtonList::SelectRow(int Index)
{
    // An index without a row, such as -1, clears the selection and the current row together.
    if (!FModel->Row(Index)) {
        clearSelection();
        setCurrentIndex(QModelIndex());
        return;
    }
    setCurrentIndex(FModel->index(Index, 0));
    selectionModel()->select(FModel->index(Index, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TRowButtonList::SetColumnWidths(const QList<int>& Widths)
{
    for (int i = 0; i < Widths.size() && i < FModel->columnCount(); ++i)
        setColumnWidth(i, Widths.at(i));
}

void TRowButtonList::SetHeaderVisible(bool Visible)
{
    header()->setVisible(Visible);
}

void TRowButtonList::Click()
{
    const int selected = SelectedRow();
    const TRowButtonData* row = FModel->Row(selected);
    // Rows without a button column (-1) are passed over here; EditRow repeats the limits for
    // callers that come to it directly.
    if (row && row->ButtonColumn >= 0 && row->ButtonColumn <= 2)
        EditRow(selected, row->ButtonColumn);
}

bool TRowButtonList::EditRow(int Index, int Column)
{
    TRowButtonData* row = FModel->Row(Index);
    if (!row || Column != row->ButtonColumn || Column < 0 || Column > 2 || Column >= FModel->columnCount())
        return false;
    // FEditLink can track a single edit, so the earlier one is ended before a new link takes its
    // place.
    EndEditing();
    auto* link = new TRowButtonEditor(OnActionButton, this);
    if (!link->PrepareEdit(this, row, Column)) {
        // Deleting at once is possible here: a refused link has made no button, so no click can be
        // under way in it.
        delete link;
        return false;
    }
    FEditLink = link;
    // Scrolling comes before placing, as visualRect gives the cell's position at the current
    // scroll offset.
    scrollTo(FModel->index(Index, Column));
    PlaceEditor();
    link->BeginEdit();
    return true;
}

bool TRowButtonList::EndEditing()
{
    if (!FEditLink)
        return false;
    FEditLink->EndEdit();
    DropEditLink();
    return true;
}

void TRowButtonList::CancelEditing()
{
    if (!FEditLink)
        return;
    FEditLink->CancelEdit();
    DropEditLink();
}

void TRowButtonList::DropEditLink()
{
    TRowButtonEditor* link = FEditLink.data();
    // Cleared at once although the link lives on until the event loop runs, so that PlaceEditor,
    // currentChanged or a second EndEditing already see the edit as over.
    FEditLink = nullptr;
    if (link) {
        if (QPushButton* button = link->Editor())
            button->hide();
        link->deleteLater();
    }
}

void TRowButtonList::PlaceEditor()
{
    if (!FEditLink)
        return;
    // The row is found by its record, not by a remembered number, so the position used is the one
    // it has now.
    const int index = FModel->IndexOf(FEditLink->Node());
    if (index < 0)
        return;
    FEditLink->SetBounds(visualRect(FModel->index(index, FEditLink->Column())));
}

void TRowButtonList::PressAt(const QPoint& Position)
{
    EndEditing();
    const QModelIndex index = indexAt(Position);
    if (index.isValid()) {
        SelectRow(index.row());
    } else {
        clearSelection();
        setCurrentIndex(QModelIndex());
    }
}

void TRowButtonList::mousePressEvent(QMouseEvent* Event)
{
    // The base class is not called, so Qt's own press handling, such as drag selection, does not
    // run. Any mouse button selects the row, but only the left one arms FPressed for the release.
    setFocus(Qt::MouseFocusReason);
    PressAt(Event->position().toPoint());
    FPressed = Event->button() == Qt::LeftButton;
    Event->accept();
}

void TRowButtonList::mouseReleaseEvent(QMouseEvent* Event)
{
    Event->accept();
    if (!FPressed || Event->button() != Qt::LeftButton)
        return;
    FPressed = false;
    // Click works on the selected row, not on the release position: pressed on row 2 and released
    // over row 4, the button opens on row 2.
    Click();
}

void TRowButtonList::mouseDoubleClickEvent(QMouseEvent* Event)
{
    // Qt sends a double click in place of the second press, so this must do a press's work as
    // well; the release that follows then opens the button again.
    const QModelIndex index = indexAt(Event->position().toPoint());
    PressAt(Event->position().toPoint());
    FPressed = Event->button() == Qt::LeftButton;
    Event->accept();
    if (index.isValid() && Event->button() == Qt::LeftButton)
        Q_EMIT RowDoubleClicked(index.row());
}

void TRowButtonList::mouseMoveEvent(QMouseEvent* Event)
{
    // A hint already up moves to the new row at once instead of waiting for the pointer to rest.
    if (QToolTip::isVisible()) {
        const QModelIndex index = indexAt(Event->position().toPoint());
        // Off the rows, index.row() is -1, the same as FHintRow after a hint was hidden, so
        // nothing is done twice.
        if (index.row() != FHintRow)
            ShowHint(Event->position().toPoint(), Event->globalPosition().toPoint());
    }
    Event->accept();
}

bool TRowButtonList::viewportEvent(QEvent* Event)
{
    if (Event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(Event);
        ShowHint(help->pos(), help->globalPos());
        // Returning true keeps the event from the base class, which would show the model's own
        // tool tip.
        return true;
    }
    return QTreeView::viewportEvent(Event);
}

QString TRowButtonList::HintText(int Index) const
{
    const TRowButtonData* row = FModel->Row(Index);
    if (!row || !FModel->RowHint)
        return QString();
    QString text = FModel->RowHint(*row);
    // Carriage returns become line feeds, which the tool tip shows as line breaks: "a\rb" gives
    // two lines.
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

void TRowButtonList::ShowHint(const QPoint& Position, const QPoint& GlobalPosition)
{
    const QModelIndex index = indexAt(Position);
    const QString text = index.isValid() ? HintText(index.row()) : QString();
    if (text.isEmpty()) {
        FHintRow = -1;
        QToolTip::hideText();
        return;
    }
    FHintRow = index.row();
    // Qt hides a tool tip once the pointer leaves this rectangle. visualRect covers one cell, so
    // it is widened to the whole row and the hint stays while the pointer moves across columns.
    QRect rowArea = visualRect(index);
    rowArea.setLeft(0);
    rowArea.setRight(viewport()->width());
    QToolTip::showText(GlobalPosition, text, viewport(), rowArea, HintHideDelay);
}

void TRowButtonList::currentChanged(const QModelIndex& Current, const QModelIndex& Previous)
{
    QTreeView::currentChanged(Current, Previous);
    // Moving to another row (by the keys, say) leaves the old row's button behind otherwise.
    if (FEditLink && Current.row() != FModel->IndexOf(FEditLink->Node()))
        EndEditing();
}

void TRowButtonList::scrollContentsBy(int DX, int DY)
{
    // The base class scrolls first; placed earlier, the button would take the cell's old position.
    QTreeView::scrollContentsBy(DX, DY);
    PlaceEditor();
}

void TRowButtonList::updateGeometries()
{
    // Likewise the new layout has to stand before the button is fitted to its cell again.
    QTreeView::updateGeometries();
    PlaceEditor();
}
