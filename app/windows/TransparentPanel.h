#pragma once

#include <QLabel>
#include <QRect>
#include <QWidget>

class TTransparentPanel : public QWidget {
    Q_OBJECT
public:
    explicit TTransparentPanel(QWidget* Parent = nullptr);

    QLabel* Image() const { return FImage; }
    void SetImage(QLabel* Value);
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool Value);

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    void UpdateImageRect();
    QLabel* FImage = nullptr;
    bool FTransparent = false;
    QRect FLastRect;  // the panel's geometry when the image rectangle was last worked out
    QRect FImageRect; // the image's area behind the panel, in the image's coordinates
};
