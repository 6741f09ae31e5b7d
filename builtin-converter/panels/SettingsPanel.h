#pragma once
// The common ground of the encoders' settings panels: a borderless child widget with the sample-rate and channel
// lists, the encoder's grey caption, and the `Settings` string the panel turns its controls into and back.
// TTargetSettingsPanel adds what the lossy encoders share: the target mode (VBR, ABR, CBR) and a slider over the
// mode's table of values.
//
// Ownership and threads: a panel is a Qt child of the window it is shown in (the codec dialog, or a window of the
// library's caller) and is used only on the thread of the application object.

#include <QString>
#include <QStringList>
#include <QWidget>

#include <vector>

class QComboBox;
class QLabel;
class QRadioButton;
class QSlider;

enum TTargetType { ttVBR, ttABR, ttCBR };

class TSettingsPanel : public QWidget {
    Q_OBJECT

public:
    // The encoder's settings string built from the controls.
    virtual QString Settings() const = 0;
    // Sets the controls from a settings string (one written for another encoder gives the defaults).
    virtual void SetSettings(const QString& Value) = 0;

    // Lower-cased encoder names that have a panel, and the panel of one of them (null for any other name).
    static bool HasPanel(const QString& LowerCaseName);
    static TSettingsPanel* Create(const QString& LowerCaseName, QWidget* Parent);

protected:
    TSettingsPanel(const QString& Caption, int ClientWidth, QWidget* Parent);

    // The rate and channel tokens the two lists ask for, each with its leading blank; empty for "Same as source".
    QString ListTokens() const;
    // Selects the list entries a settings string asks for, "Same as source" for anything else.
    void SetLists(const QString& Value);

    // The panel's grid: the two lists along the bottom, the caption at the right just above them, and the panel's
    // own controls above.
    static constexpr int Margin = 8;
    static constexpr int ListRowTop = 100;
    static constexpr int CaptionTop = 80;

private:
    QComboBox* FSampleRateList;
    QComboBox* FChannelsList;
    QLabel* FCaptionLabel;
};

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
