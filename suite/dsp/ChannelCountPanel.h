/*
 * Declares the settings panel that lets the user pick the output channel count from a combo box.
 */
#pragma once

#include "DSPEffect.h"
#include "DSPPanel.h"

class TChannelCountPanel : public TDSPPanel {
    Q_OBJECT

public:
    explicit TChannelCountPanel(QWidget* Parent);
    QComboBox* ChannelsBox() const { return FChannels; }

protected:
    void ShowEffect(const TDSPEffect& Effect) override;
    QString ControlsText() const override;

private:
    QComboBox* FChannels;
};
