#pragma once
// The lame encoder's settings panel: a target mode (VBR quality, ABR or CBR bit rate), a slider over the mode's
// values, and the sample-rate and channel lists. Settings look like `-V 4`, `--abr 160 -freq="44100"`, `-b 128`.

#include "TargetSettingsPanel.h"

class TMp3SettingsPanel : public TTargetSettingsPanel {
    Q_OBJECT

public:
    explicit TMp3SettingsPanel(QWidget* Parent = nullptr);
    void SetSettings(const QString& Value) override;

protected:
    const TTargetTable& Table(TTargetType Target) const override;
};
