#pragma once

#include <QStyledItemDelegate>

// Paints the progress cell of column 1 over its normal painting.
class TProgressCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
    QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
    // The cell's drawing: an outline, the fill and the percentage, within the limits of a narrow cell. Nothing for
    // a progress of 0 or less.
    static void PaintProgressCell(QPainter& Painter, const QRect& Cell, int32_t Progress, const QColor& WindowColour);
};
