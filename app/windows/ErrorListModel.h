#pragma once

#include "JobEntry.h"
#include "RowListModel.h"
#include "WorkerSharedState.h"

// The error list as the window last copied it.
// One row of the error list: a copy of an entry's shown values, taken under the shared lock.
// The columns of the error list.
enum TErrorColumn { ccFileName = 0, ccMessage = 1, ccLastModification = 2 };

struct TErrorRow {
    const TJobEntry* Entry = nullptr; // identity only: never followed outside the shared lock
    QString SourceFile;
    QString DestinationFile;
    QString LastMessage;
    TDateTime LastModified = 0;
    bool Selected = false;
    bool RetryJob = false;
};

class TErrorListModel : public TRowListModel<TErrorRow> {
    Q_OBJECT
public:
    using TRow = TErrorRow;
    // Two lines of text per row.
    static constexpr int RowHeight = 44;
    explicit TErrorListModel(TWorkerSharedState& Shared, QObject* Parent = nullptr);
    int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& Index, int Role) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;
    Qt::ItemFlags flags(const QModelIndex& Index) const override;
    // A check mark changed by the user sets the entry's "selected".
    bool setData(const QModelIndex& Index, const QVariant& Value, int Role) override;

    // Copies the live list (nothing when it does not exist yet): rows are added or removed at the end, so the
    // rows' selection stays where it was, and the rest is repainted.
    void Reload();

private:
    TWorkerSharedState& FShared;
};
