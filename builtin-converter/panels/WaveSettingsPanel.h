#pragma once
// The WAVE writer's settings panel: only the sample-rate and channel lists. Its settings are the two tokens, or an
// empty string when both lists say "Same as source".

#include "SettingsPanel.h"

class TWaveSettingsPanel : public TSettingsPanel {
    Q_OBJECT

public:
    explicit TWaveSettingsPanel(QWidget* Parent = nullptr);
    QString Settings() const override;
    void SetSettings(const QString& Value) override;
};
