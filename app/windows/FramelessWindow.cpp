/*
 * Draws a borderless white window with rounded corners, a centred title tab and its own close
 * button, and gives it dragging and modal use. Each resize lays out the title, cuts the window
 * mask and repaints, so the three stay in step with the size. ShowModal runs a nested event loop
 * that ends when the window is hidden; SetModalResult stores an answer and hides it. The close
 * button just emits CloseClicked, so a derived window has to connect that signal for the button to
 * have an effect.
 */
#include "FramelessWindow.h"

#include "WindowHelpers.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace {

const QColor GradientEdge(235, 235, 235);

// The title's picture: a tab in the program's colours, its top corners hidden above the window's edge.
QPixmap TitlePicture()
{
    QPixmap picture(200, TFramelessWindow::TitleHeight);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, picture.height());
    fill.setColorAt(0, QColor(84, 128, 156));
    fill.setColorAt(1, QColor(46, 86, 112));
    QPainterPath tab;
    tab.addRoundedRect(QRectF(0.5, 0.5, picture.width() - 1.0, picture.height() - 1.0), 9, 9);
    painter.fillPath(tab, fill);
    painter.setPen(QColor(38, 70, 92));
    painter.drawPath(tab);
    return picture;
}

} // namespace

TFramelessWindow::TFramelessWindow(QWidget* Parent) : QWidget(Parent, Qt::Window | Qt::FramelessWindowHint)
{
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    TitleImage = new QLabel(this);
    TitleImage->setPixmap(TitlePicture());
    TitleImage->setScaledContents(true);
    // Presses on the title pass through to the window, which starts the drag; the same goes for
    // the caption below.
    TitleImage->setAttribute(Qt::WA_TransparentForMouseEvents);

    TitleLabel = new QLabel(this);
    QFont titleFont(QStringLiteral("Tahoma"));
    titleFont.setPixelSize(17);
    TitleLabel->setFont(titleFont);
    QPalette titlePalette = TitleLabel->palette();
    titlePalette.setColor(QPalette::WindowText, Qt::white);
    TitleLabel->setPalette(titlePalette);
    TitleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);

    FTitleCloseButton = new TShapeButton(this);
    connect(FTitleCloseButton, &QAbstractButton::clicked, this, &TFramelessWindow::CloseClicked);
}

QString TFramelessWindow::FormCaption() const
{
    return TitleLabel->text();
}

void TFramelessWindow::SetFormCaption(const QString& Value)
{
    TitleLabel->setText(Value);
    setWindowTitle(Value);
    LayOutTitle();
}

void TFramelessWindow::SetClientSize(int Width, int Height)
{
    resize(Width, Height);
}

void TFramelessWindow::LayOutTitle()
{
    TitleLabel->adjustSize();
    const int labelWidth = TitleLabel->width();
    const int imageWidth = labelWidth + 40;
    // In a window 530 wide, a 200-pixel caption gets a 240-pixel picture at x 145 and itself
    // starts at 165, which leaves 20 pixels on each side.
    TitleImage->setGeometry(width() / 2 - imageWidth / 2, -TitleAbove, imageWidth, TitleHeight);
    // The label sits in the part of the picture that shows below the window's edge.
    const int visible = TitleHeight - TitleAbove;
    TitleLabel->move(width() / 2 - labelWidth / 2, std::max(0, (visible - TitleLabel->height()) / 2));
    FTitleCloseButton->move(width() - FTitleCloseButton->width() - 10, 6);
    TitleImage->lower();
}

void TFramelessWindow::UpdateShape()
{
    // The corners are cut from the window itself, so they are round with or without a compositing desktop.
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), CornerEllipse / 2.0, CornerEllipse / 2.0);
    setMask(QRegion(outline.toFillPolygon().toPolygon()));
}

QVector<TFramelessWindow::TGradientBand> TFramelessWindow::GradientBands(int Start, int Height, int Depth,
                                                                         const QColor& From, const QColor& To)
{
    QVector<TGradientBand> bands;
    // For Height 500 at 32-bit depth, quarter is 125, which gives 125 steps and stride 1, so 126
    // bands of 2 pixels cover 252 rows, about half the window. Lower colour depths use fewer,
    // taller bands.
    const int quarter = Height / 4;
    int steps = std::min(quarter, 255);
    if (Depth < 8)
        steps = 4;
    else if (Depth == 8)
        steps = std::min(steps, 50);
    // A height under 4 makes quarter 0; returning here avoids a division by zero below.
    if (steps <= 0 || quarter <= 0)
        return bands;
    const int stride = quarter / steps;
    for (int i = 0; i <= steps; ++i) {
        // Runs from 0 to exactly 100, so the first and last bands have the pure end colours. From
        // 235 to 255, step 62 of 125 is 49 percent and gives 244.
        const int percent = i * 100 / steps;
        const QColor colour(From.red() + (To.red() - From.red()) * percent / 100,
                            From.green() + (To.green() - From.green()) * percent / 100,
                            From.blue() + (To.blue() - From.blue()) * percent / 100);
        bands.append({Start + i * (1 + stride), stride + 1, colour});
    }
    return bands;
}

void TFramelessWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    const int quarter = height() / 4;
    const int colourDepth = depth();
    for (const TGradientBand& band : GradientBands(0, height(), colourDepth, GradientEdge, Qt::white))
        painter.fillRect(0, band.Top, width(), band.Height, band.Colour);
    // Starts at the middle, 250 for a height of 500. With 2-pixel bands the last one runs to 502
    // and is clipped at the window's edge.
    for (const TGradientBand& band :
         GradientBands(height() - 2 * quarter, height(), colourDepth, Qt::white, GradientEdge))
        painter.fillRect(0, band.Top, width(), band.Height, band.Colour);
    // The one-pixel white rim along the rounded edge.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 1.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), CornerEllipse / 2.0, CornerEllipse / 2.0);
}

void TFramelessWindow::resizeEvent(QResizeEvent* Event)
{
    QWidget::resizeEvent(Event);
    LayOutTitle();
    UpdateShape();
    update();
}

void TFramelessWindow::showEvent(QShowEvent* Event)
{
    // Centring happens at the first show alone, so a window the user has moved reappears where it
    // was left.
    if (!FCentred) {
        FCentred = true;
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            move(area.center() - QPoint(width() / 2, height() / 2));
        }
    }
    LayOutTitle();
    QWidget::showEvent(Event);
}

void TFramelessWindow::ShowAndActivate()
{
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

int TFramelessWindow::ShowModal()
{
    FModalResult = ModalNone;
    const Qt::WindowModality before = windowModality();
    if (before != Qt::ApplicationModal) {
        // The modality of a shown window cannot change.
        const bool wasVisible = isVisible();
        if (wasVisible)
            hide();
        setWindowModality(Qt::ApplicationModal);
    }
    const TModalScope modal;
    QEventLoop loop;
    FModalLoop = &loop;
    ShowAndActivate();
    // The window may already have been hidden while it was being shown. A quit() before the loop
    // runs has no effect, so exec would then wait with nothing left to end it.
    if (isVisible())
        loop.exec(QEventLoop::DialogExec);
    FModalLoop = nullptr;
    if (isVisible())
        hide();
    setWindowModality(before);
    // A window closed without SetModalResult counts as cancelled.
    if (FModalResult == ModalNone)
        FModalResult = ModalCancel;
    return FModalResult;
}

void TFramelessWindow::SetModalResult(int Result)
{
    // Stored before hiding, because hiding ends the loop in ShowModal, which then returns this
    // value.
    FModalResult = Result;
    hide();
}

void TFramelessWindow::hideEvent(QHideEvent* Event)
{
    QWidget::hideEvent(Event);
    if (FModalLoop)
        FModalLoop->quit();
}

void TFramelessWindow::mousePressEvent(QMouseEvent* Event)
{
    if (Event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(Event);
        return;
    }
    // The window system moves the window where it can (it knows the screen edges and snapping); otherwise the
    // window follows the pointer by hand.
    if (windowHandle() && windowHandle()->startSystemMove()) {
        Event->accept();
        return;
    }
    FDragging = true;
    // A press at (130, 60) in a window at (100, 50) gives the offset (30, 10); a pointer at (200,
    // 90) then puts the window at (170, 80).
    FDragOffset = Event->globalPosition().toPoint() - frameGeometry().topLeft();
    Event->accept();
}

void TFramelessWindow::mouseMoveEvent(QMouseEvent* Event)
{
    // The button state is tested as well, so a drag whose release did not arrive does not go on
    // with no button held.
    if (FDragging && (Event->buttons() & Qt::LeftButton)) {
        move(Event->globalPosition().toPoint() - FDragOffset);
        Event->accept();
        return;
    }
    QWidget::mouseMoveEvent(Event);
}

void TFramelessWindow::mouseReleaseEvent(QMouseEvent* Event)
{
    FDragging = false;
    QWidget::mouseReleaseEvent(Event);
}
