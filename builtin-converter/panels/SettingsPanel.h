#pragma once
// The common ground of the encoders' settings panels: a borderless child widget with the sample-rate and channel
// lists, the encoder's grey caption, and the `Settings` string the panel turns its controls into and back.
// TTargetSettingsPanel adds what the lossy encoders share: the target mode (VBR, ABR, CBR) and a slider over the
// mode's table of values.
//
// Ownership and threads: a panel is a Qt child of the window it is shown in (the codec dialog, or a window of the
// library's caller) and is used only on the thread of the application object.

#include <QString>
#include <QWidget>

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
