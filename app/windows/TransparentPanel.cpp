/*
 * Imitates transparency by painting the part of a label that lies behind the panel. Setting the
 * image or the switch works out that area and the background mode, and painting copies the area
 * from the label.
 */
#include "TransparentPanel.h"

#include "WindowHelpers.h"

#include <QPainter>

TTransparentPanel::TTransparentPanel(QWidget* Parent) : QWidget(Parent)
{
    setAutoFillBackground(true);
}

void TTransparentPanel::SetImage(QLabel* Value)
{
    FImage = Value;
    UpdateImageRect();
    update();
}

void TTransparentPanel::SetTransparent(bool Value)
{
    FTransparent = Value;
    UpdateImageRect();
    update();
}

void TTransparentPanel::UpdateImageRect()
{
    const bool seeThrough = FTransparent && FImage;
    // A see-through panel paints every pixel itself from the image, so its background is never erased first.
    setAutoFillBackground(!seeThrough);
    setAttribute(Qt::WA_OpaquePaintEvent, seeThrough);
    FLastRect = geometry();
    if (!FImage) {
        FImageRect = QRect();
        return;
    }
    // Going through screen coordinates works whatever parents the two widgets have: a panel 30
    // pixels right of the label's left edge starts at x 30.
    FImageRect = QRect(FImage->mapFromGlobal(mapToGlobal(QPoint(0, 0))), size());
}

void TTransparentPanel::paintEvent(QPaintEvent* Event)
{
    if (!FTransparent || !FImage) {
        QWidget::paintEvent(Event);
        return;
    }
    // A move or resize changes the area without passing through the setters, so it is noticed
    // here.
    if (geometry() != FLastRect)
        UpdateImageRect();
    QPainter painter(this);
    painter.drawPixmap(0, 0, FImage->grab(FImageRect));
}
