#pragma once

#include "RowListModel.h"

#include <vector>

// One row of the job list: a job's source file and progress, copied under the shared lock.
struct TJobRow {
    QString SourceFile;
    int32_t Progress = 0;
};

// The job list as the window last copied it.
class TJobListModel : public TRowListModel<TJobRow> {
    Q_OBJECT
public:
    using TRow = TJobRow;
    // The job list's layout: row height and the widths of the source and progress columns.
    static constexpr int RowHeight = 22;
    static constexpr int SourceColumnWidth = 570;
    static constexpr int ProgressColumnWidth = 67;
    using TRowListModel::TRowListModel;
    int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& Index, int Role) const override;
    // Takes a new copy: rows are added or removed at the end, the rest is repainted.
    void SetRows(std::vector<TRow> Rows);
    // The progress of a row, or -1 when the row has no job.
    int32_t Progress(int Row) const;
};
