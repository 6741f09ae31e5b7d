/*
 * Declares the settings panel of the volume effect, built around one decibel box.
 */
#pragma once

#include "DSPEffect.h"
#include "DSPPanel.h"

class TVolumePanel : public TDSPPanel {
    Q_OBJECT

public:
    explicit TVolumePanel(QWidget* Parent);
    /* The panel owns the box. */
    QDoubleSpinBox* GainBox() const { return FGain; }

protected:
    void ShowEffect(const TDSPEffect& Effect) override;
    QString ControlsText() const override;

private:
    QDoubleSpinBox* FGain;
};
