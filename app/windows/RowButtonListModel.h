#pragma once

#include "RowButtonData.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QIcon>
#include <QList>

#include <functional>
#include <memory>
#include <vector>

class TRowButtonListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TRowButtonListModel(int ColumnCount, QObject* Parent = nullptr);

    int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& Index, int Role) const override;
    Qt::ItemFlags flags(const QModelIndex& Index) const override;

    // The rows, owned here: a row's record lives until the row is deleted.
    int RowCount() const { return int(FRows.size()); }
    TRowButtonData* Row(int Index) const;
    int IndexOf(const TRowButtonData* Row) const;
    TRowButtonData& AddRow(TRowButtonData Row = TRowButtonData());
    TRowButtonData& InsertRow(int Position, TRowButtonData Row);
    // Before the last row (the add row); the first row of an empty list.
    TRowButtonData& InsertBeforeLast(TRowButtonData Row);
    void DeleteRow(int Index);
    void Clear();
    // Repaints a row after its record changed.
    void RowChanged(int Index);

    static QColor ButtonTextColour() { return QColor(128, 0, 58); }
    static QColor GreyTextColour() { return QColor(128, 128, 128); }
    // Column 0 the Name, the button column (when it is not column 0) the ValueSymbol, other columns nothing.
    static QString DefaultCellText(const TRowButtonData& Row, int Column);
    // The button cell in the button colour, column 1 grey; other cells the list's own colour (invalid).
    static QColor DefaultTextColour(const TRowButtonData& Row, int Column);

    // The owner's hooks; each starts as the default rule.
    std::function<QString(const TRowButtonData& Row, int Column)> CellText = DefaultCellText;
    std::function<QColor(const TRowButtonData& Row, int Column)> TextColour = DefaultTextColour;
    // The image of column 0; by default Images at the row's ImageIndex (none when outside).
    std::function<QIcon(const TRowButtonData& Row)> RowImage;
    // The hint of a row; none when empty. Lines may be separated by a carriage return.
    std::function<QString(const TRowButtonData& Row)> RowHint;
    QList<QIcon> Images;
    int RowHeight = 22;

private:
    std::vector<std::unique_ptr<TRowButtonData>> FRows;
    int FColumnCount;
};
