/*
 * Declares the ReplayGain settings panel, which supplies two controls to the text handling of its
 * base class and exposes them through accessors.
 */
#pragma once

#include "DSPEffect.h"
#include "DSPPanel.h"

class TReplayGainPanel : public TDSPPanel {
    Q_OBJECT

public:
    explicit TReplayGainPanel(QWidget* Parent);
    QDoubleSpinBox* ReferenceBox() const { return FReference; }
    QComboBox* PeakBox() const { return FPeak; }

protected:
    void ShowEffect(const TDSPEffect& Effect) override;
    QString ControlsText() const override;

private:
    QDoubleSpinBox* FReference;
    QComboBox* FPeak;
};
