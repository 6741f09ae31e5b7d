#pragma once
// The settings panels of the DSP plug-ins: a few controls each, turned into the effect's settings text and back
// through the effect itself, so the panel and the command line read one grammar.
//
// Threads: widgets, so only on the thread of the host's application object.

#include "DSPEffect.h"
#include "SuitePanel.h"

class QComboBox;
class QFormLayout;
class QDoubleSpinBox;

class TDSPPanel : public TSxSettingsPanel {
    Q_OBJECT

public:
    static TDSPPanel* Create(TDSPKind Kind, QWidget* Parent);

    QString SettingsText() const override;
    // A text the effect refuses leaves the controls as they are (the defaults for a new panel).
    void SetSettingsText(const QString& Text) override;

protected:
    static QFormLayout* MakeForm(QWidget* Panel, const QString& Note);

    TDSPPanel(TDSPKind Kind, QWidget* Parent);
    // Moves the controls to the effect's values, and the effect to the controls' values.
    virtual void ShowEffect(const TDSPEffect& Effect) = 0;
    virtual QString ControlsText() const = 0;

    std::unique_ptr<TDSPEffect> FEffect;
};
