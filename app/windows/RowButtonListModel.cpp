/*
 * Holds the rows of a row-button list and answers the view's queries about them. A cell's text,
 * colour and image come from the owner's hook where one is set, otherwise from the default rules.
 * InsertRow, DeleteRow and Clear wrap each change in the begin and end notices a view needs to
 * keep its selection and scrolling right. AddRow and InsertBeforeLast only choose a position for
 * InsertRow. Whoever changes a record in place has to call RowChanged afterwards, as the model
 * cannot notice it.
 */
#include "RowButtonListModel.h"

TRowButtonListModel::TRowButtonListModel(int ColumnCount, QObject* Parent)
    : QAbstractTableModel(Parent), FColumnCount(ColumnCount)
{
}

int TRowButtonListModel::rowCount(const QModelIndex& Parent) const
{
    return Parent.isValid() ? 0 : RowCount();
}

int TRowButtonListModel::columnCount(const QModelIndex& Parent) const
{
    return Parent.isValid() ? 0 : FColumnCount;
}

QVariant TRowButtonListModel::data(const QModelIndex& Index, int Role) const
{
    const TRowButtonData* row = Index.isValid() ? Row(Index.row()) : nullptr;
    if (!row)
        return {};
    const int column = Index.column();
    switch (Role) {
    case Qt::DisplayRole:
        // An owner may empty the hook: the default rule then applies, where calling an empty
        // std::function would throw.
        return CellText ? CellText(*row, column) : DefaultCellText(*row, column);
    case Qt::ForegroundRole: {
        const QColor colour = TextColour ? TextColour(*row, column) : DefaultTextColour(*row, column);
        // An invalid colour becomes an empty variant, which leaves the view to paint with its
        // palette.
        return colour.isValid() ? QVariant(colour) : QVariant();
    }
    case Qt::DecorationRole: {
        if (column != 0)
            return {};
        QIcon icon;
        // A RowImage hook replaces Images altogether: when it returns a null icon, ImageIndex is
        // not tried.
        if (RowImage)
            icon = RowImage(*row);
        else if (row->ImageIndex >= 0 && row->ImageIndex < Images.size())
            icon = Images.at(row->ImageIndex);
        return icon.isNull() ? QVariant() : QVariant(icon);
    }
    case Qt::ToolTipRole: {
        // Shown by the list itself (HintText), which keeps it up longer than the default.
        return {};
    }
    case Qt::SizeHintRole:
        return QSize(-1, RowHeight);
    case Qt::TextAlignmentRole:
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

Qt::ItemFlags TRowButtonListModel::flags(const QModelIndex& Index) const
{
    if (!Index.isValid() || !Row(Index.row()))
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

TRowButtonData* TRowButtonListModel::Row(int Index) const
{
    // Numbers outside the list give null, so a caller may pass on the -1 of an empty selection.
    return Index >= 0 && Index < RowCount() ? FRows[size_t(Index)].get() : nullptr;
}

int TRowButtonListModel::IndexOf(const TRowButtonData* Row) const
{
    // Compares addresses, not contents: a copy of a record is not found.
    for (size_t i = 0; i < FRows.size(); ++i)
        if (FRows[i].get() == Row)
            return int(i);
    return -1;
}

TRowButtonData& TRowButtonListModel::AddRow(TRowButtonData Row)
{
    return InsertRow(RowCount(), std::move(Row));
}

TRowButtonData& TRowButtonListModel::InsertRow(int Position, TRowButtonData Row)
{
    Position = std::clamp(Position, 0, RowCount());
    beginInsertRows(QModelIndex(), Position, Position);
    // Each record is its own heap object, so pointers to the other rows stay valid when the vector
    // moves its elements.
    auto inserted = FRows.insert(FRows.begin() + Position, std::make_unique<TRowButtonData>(std::move(Row)));
    endInsertRows();
    return **inserted;
}

TRowButtonData& TRowButtonListModel::InsertBeforeLast(TRowButtonData Row)
{
    // With 4 rows the new one gets index 3 and the old last row moves to 4.
    return InsertRow(std::max(0, RowCount() - 1), std::move(Row));
}

void TRowButtonListModel::DeleteRow(int Index)
{
    if (!Row(Index))
        return;
    beginRemoveRows(QModelIndex(), Index, Index);
    FRows.erase(FRows.begin() + Index);
    endRemoveRows();
}

void TRowButtonListModel::Clear()
{
    beginResetModel();
    FRows.clear();
    endResetModel();
}

void TRowButtonListModel::RowChanged(int Index)
{
    if (Row(Index))
        Q_EMIT dataChanged(index(Index, 0), index(Index, FColumnCount - 1));
}

QString TRowButtonListModel::DefaultCellText(const TRowButtonData& Row, int Column)
{
    if (Column == 0)
        return Row.Name;
    if (Column == Row.ButtonColumn)
        return Row.ValueSymbol;
    return QString();
}

QColor TRowButtonListModel::DefaultTextColour(const TRowButtonData& Row, int Column)
{
    if (Column == Row.ButtonColumn)
        return ButtonTextColour();
    if (Column == 1)
        return GreyTextColour();
    return QColor();
}
