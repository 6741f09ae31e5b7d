/*
 * Presents a copied snapshot of the worker's error list as a three-column table with a check box
 * on the file name. Reload takes the copy under the shared lock, and the view then reads that copy
 * through data and flags without locking. A check mark travels the other way: setData takes the
 * lock, finds the live entry again and writes the mark to both the entry and the copied row.
 */
#include "ErrorListModel.h"

#include "DateTimes.h"

#include <QSize>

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
        // The address alone is not proof: an entry may be freed and its address used for a new
        // one, so the source name must match too. The stored pointer is compared, not followed.
        for (const auto& entry : FShared.ErrorList)
            if (entry.get() == row.Entry && entry->source_file == row.SourceFile) {
                entry->selected = checked;
                break;
            }
    }
    // The row copy is set even when no live entry matched; the next Reload replaces it from the
    // list.
    row.Selected = checked;
    Q_EMIT dataChanged(Index, Index, {Qt::CheckStateRole});
    return true;
}

void TErrorListModel::Reload()
{
    // The rows are built in a local vector and handed over after the lock is released, so the
    // worker is not held up while the view is updated.
    std::vector<TRow> rows;
    {
        std::lock_guard guard(FShared.Lock);
        if (FShared.ListsExist) {
            rows.reserve(FShared.ErrorList.size());
            for (const auto& entry : FShared.ErrorList) {
                if (!entry) {
                    // A null entry becomes a blank row, so row numbers stay equal to positions in
                    // the live list.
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
