#pragma once
// TFramelessWindow: the frameless base window of the program's windows. White with a soft grey gradient at the top and
// bottom, rounded corners, a title centred on a picture at the top edge and a picture close button at the top
// right, whose meaning each window gives (it only emits CloseClicked). The window is dragged by any point of its
// client area that no control takes. Closing only hides it.
//
// TTransparentPanel: a panel that, when Transparent and given an Image, shows the part of the image that lies
// behind it instead of its own background.
//
// Threads: window thread only.

#include "ShapeButton.h"
#include "TransparentPanel.h"

#include <QLabel>
#include <QPoint>
#include <QVector>
#include <QWidget>

class TFramelessWindow : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString FormCaption READ FormCaption WRITE SetFormCaption)
public:
    // One horizontal band of the background gradient.
    struct TGradientBand {
        int Top = 0;
        int Height = 0;
        QColor Colour;
    };
    static constexpr int CornerEllipse = 40;
    static constexpr int TitleHeight = 28;
    static constexpr int TitleAbove = 5; // the title picture starts this far above the window's top edge

    explicit TFramelessWindow(QWidget* Parent = nullptr);

    QString FormCaption() const;
    void SetFormCaption(const QString& Value);

    // The bands of one gradient from From to To, starting at Start, for a window Height high on a display of the
    // given colour depth (bits per pixel).
    static QVector<TGradientBand> GradientBands(int Start, int Height, int Depth, const QColor& From, const QColor& To);

    // Shows the window (centred on the screen the first time), raises it and gives it the focus.
    void ShowAndActivate();

    // Modal use: shows the window over every other window of the program and returns once it is hidden, with the
    // result set by SetModalResult (ModalCancel when it was closed any other way).
    static constexpr int ModalNone = 0;
    static constexpr int ModalOK = 1;
    static constexpr int ModalCancel = 2;
    int ShowModal();
    // Ends a modal run with Result (the window hides); outside a modal run it only hides the window.
    void SetModalResult(int Result);
    int ModalResult() const { return FModalResult; }

Q_SIGNALS:
    void CloseClicked();

protected:
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void showEvent(QShowEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    // Sets the client area's size; the windows give theirs in pixels.
    void SetClientSize(int Width, int Height);

    QLabel* TitleImage;
    QLabel* TitleLabel;
    TShapeButton* FTitleCloseButton;

private:
    void LayOutTitle();
    void UpdateShape();
    bool FCentred = false;
    int FModalResult = ModalNone;
    class QEventLoop* FModalLoop = nullptr;
    // Dragging by hand, where the window system does not move the window itself.
    bool FDragging = false;
    QPoint FDragOffset;
};
