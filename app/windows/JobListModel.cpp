/*
 * Serves the window's copied job rows to a two-column view; only the source column has text, and
 * progress is read as a number through Progress().
 */
#include "JobListModel.h"

#include "ErrorWindow.h"

int TJobListModel::columnCount(const QModelIndex& Parent) const
{
    // The list is flat, so rows have no children.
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
