#pragma once

#include <QAbstractButton>
#include <QWidget>

// The picture button of the windows' top right corner (28 by 28 pixels).
class TShapeButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit TShapeButton(QWidget* Parent = nullptr);
    QSize sizeHint() const override { return {28, 28}; }

protected:
    void paintEvent(QPaintEvent* Event) override;
    void enterEvent(QEnterEvent* Event) override;
    void leaveEvent(QEvent* Event) override;

private:
    bool FHover = false;
};
