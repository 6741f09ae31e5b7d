/*
 * Declares the settings panel of the resampling effect, built around one editable rate box.
 */
#pragma once

#include "DSPEffect.h"
#include "DSPPanel.h"

class TResamplePanel : public TDSPPanel {
    Q_OBJECT

public:
    explicit TResamplePanel(QWidget* Parent);
    /* The panel owns the box. */
    QComboBox* RateBox() const { return FRate; }

protected:
    void ShowEffect(const TDSPEffect& Effect) override;
    QString ControlsText() const override;

private:
    QComboBox* FRate;
};
