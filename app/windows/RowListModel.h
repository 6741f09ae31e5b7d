#pragma once
// TRowListModel: a table model over a copy of rows that a window takes from the worker's lists on its timer. A new
// copy replaces the old one in place: rows are added or removed at the end only, so the view's selection and scroll
// position stay where they were, and the rows kept are repainted.
//
// Threads: window thread only.

#include <QAbstractTableModel>

#include <algorithm>
#include <vector>

template <typename TRowType> class TRowListModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex& Parent = QModelIndex()) const override
    {
        return Parent.isValid() ? 0 : int(FRows.size());
    }
    const std::vector<TRowType>& Rows() const { return FRows; }

protected:
    void ReplaceRows(std::vector<TRowType> Rows)
    {
        const int before = int(FRows.size());
        const int after = int(Rows.size());
        if (after < before) {
            beginRemoveRows(QModelIndex(), after, before - 1);
            FRows.resize(size_t(after));
            endRemoveRows();
        }
        const int kept = std::min(before, after);
        for (int i = 0; i < kept; ++i)
            FRows[size_t(i)] = std::move(Rows[size_t(i)]);
        if (after > before) {
            beginInsertRows(QModelIndex(), before, after - 1);
            for (int i = before; i < after; ++i)
                FRows.push_back(std::move(Rows[size_t(i)]));
            endInsertRows();
        }
        if (kept > 0)
            Q_EMIT dataChanged(index(0, 0), index(kept - 1, columnCount() - 1));
    }

    std::vector<TRowType> FRows;
};
