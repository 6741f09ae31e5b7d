#pragma once

#include "SettingsPanel.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <vector>

class QLabel;
class QRadioButton;
class QSlider;

// One target mode of a lossy encoder: the values by slider position, the position used for any value the table does
// not hold, the settings part and the value label (each with %1 for the value, the label with %2 for an estimate).
struct TTargetTable {
    QStringList Values;
    int DefaultPosition;
    QString Part;
    QString Label;
    std::vector<int> Estimates; // kbps by position; empty when the label shows none
};

class TTargetSettingsPanel : public TSettingsPanel {
    Q_OBJECT

public:
    QString Settings() const override;

    TTargetType TargetType() const { return FTargetType; }
    QString EncodingValue() const { return FEncodingValue; }
    // What the radio buttons do: the current value moves to the new mode's table, or its default position.
    void SwitchTarget(TTargetType Target);

protected:
    TTargetSettingsPanel(const QString& Caption, QWidget* Parent);
    virtual const TTargetTable& Table(TTargetType Target) const = 0;
    // Checks the mode's button and puts the slider on the value (the default position when the table lacks it).
    void SetTarget(TTargetType Target, const QString& Value);

    TTargetType FTargetType = ttVBR;
    QString FEncodingValue;

private:
    void SliderChanged(int Position);

    QRadioButton* FTargetButtons[3];
    QSlider* FSlider;
    QLabel* FValueLabel;
};
