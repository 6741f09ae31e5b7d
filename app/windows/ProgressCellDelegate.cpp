/*
 * Draws a job's progress as a bar with a percentage over column 1 of the job list, and gives rows
 * the model's fixed height. paint() lets the base class paint the cell first, then fetches the
 * row's progress from the model and passes the cell's rectangle on. The static PaintProgressCell
 * needs no view or model, just a painter and plain values.
 */
#include "ProgressCellDelegate.h"

#include "JobListModel.h"

#include <QPainter>

#include <cmath>

namespace {

const QColor CellOutline(208, 224, 229);

const QColor CellFill(224, 240, 245);

} // namespace

void TProgressCellDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const
{
    QStyledItemDelegate::paint(Painter, Option, Index);
    if (Index.column() != 1)
        return;
    const auto* jobs = qobject_cast<const TJobListModel*>(Index.model());
    if (!jobs)
        return;
    const int32_t progress = jobs->Progress(Index.row());
    if (progress < 0)
        return;
    // PaintProgressCell changes the painter's font and pen; restoring them keeps the change out of
    // whatever is painted next with this painter.
    Painter->save();
    PaintProgressCell(*Painter, Option.rect, progress, Option.palette.color(QPalette::Base));
    Painter->restore();
}

QSize TProgressCellDelegate::sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const
{
    QSize size = QStyledItemDelegate::sizeHint(Option, Index);
    size.setHeight(TJobListModel::RowHeight);
    return size;
}

void TProgressCellDelegate::PaintProgressCell(QPainter& Painter, const QRect& Cell, int32_t Progress,
                                              const QColor& WindowColour)
{
    if (Progress <= 0)
        return;
    Progress = std::min(Progress, 100);
    // Right and bottom are the first pixels past the cell, as the drawing's rules count them.
    const int left = Cell.left(), top = Cell.top();
    const int right = left + Cell.width(), bottom = top + Cell.height();
    const int width = right - left;
    const int height = bottom - top;
    if (width <= 6 || height <= 6)
        return;
    // The outline: one pixel of its colour around the window colour.
    Painter.fillRect(QRect(left + 3, top + 3, width - 6, height - 6), CellOutline);
    if (width > 8 && height > 8)
        Painter.fillRect(QRect(left + 4, top + 4, width - 8, height - 8), WindowColour);
    // The share is taken of the full cell width before 4 pixels go off each side. In a cell 200
    // wide, 50 % gives 100 and a bar of 92 pixels, 100 % a bar of 192, the whole inner area; 4 %
    // gives 8 and draws no bar.
    const int fill = int(std::lround(double(width) * Progress / 100.0));
    if (fill > 8 && height > 8)
        Painter.fillRect(QRect(left + 4, top + 4, fill - 8, height - 8), CellFill);
    const QString text = QString::number(Progress) + QLatin1Char('%');
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(8);
    Painter.setFont(font);
    const QFontMetrics metrics(font);
    const int half = int(std::lround(metrics.horizontalAdvance(text) / 2.0));
    if (width > 2 * half) {
        Painter.setPen(Qt::black);
        Painter.drawText(left + int(std::lround(width / 2.0)) - half, top + 4 + metrics.ascent(), text);
    }
}
