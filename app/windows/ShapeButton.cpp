/*
 * Draws a round close button by hand, a filled circle with a cross, in colours picked from the
 * hover flag and the pressed state. The enter and leave handlers only set the flag and ask for a
 * repaint, and the paint handler reads it.
 */
#include "ShapeButton.h"

#include "WindowHelpers.h"

#include <QPainter>

TShapeButton::TShapeButton(QWidget* Parent) : QAbstractButton(Parent)
{
    setFixedSize(28, 28);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setToolTip(QStringLiteral("Close"));
}

void TShapeButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half-pixel insets keep the one-pixel outline inside the widget: 28 by 28 leaves a circle 21
    // wide centred on 14, and the cross runs from 9.5 to 18.5.
    const QRectF circle = QRectF(rect()).adjusted(3.5, 3.5, -3.5, -3.5);
    const bool pressed = isDown();
    QColor fill = FHover ? QColor(214, 72, 62) : QColor(238, 238, 238);
    if (pressed)
        fill = fill.darker(120);
    painter.setPen(FHover ? QColor(170, 50, 42) : QColor(176, 176, 176));
    painter.setBrush(fill);
    painter.drawEllipse(circle);
    QPen cross(FHover ? Qt::white : QColor(96, 96, 96), 2.0, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(cross);
    const QPointF centre = circle.center();
    const qreal arm = 4.5;
    painter.drawLine(centre + QPointF(-arm, -arm), centre + QPointF(arm, arm));
    painter.drawLine(centre + QPointF(-arm, arm), centre + QPointF(arm, -arm));
}

void TShapeButton::enterEvent(QEnterEvent* Event)
{
    FHover = true;
    update();
    QAbstractButton::enterEvent(Event);
}

void TShapeButton::leaveEvent(QEvent* Event)
{
    FHover = false;
    update();
    QAbstractButton::leaveEvent(Event);
}
