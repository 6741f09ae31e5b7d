#pragma once
// The Ogg Vorbis encoder's settings panel: a target mode (VBR quality, ABR or managed CBR bit rate), a slider over
// the mode's values, and the sample-rate and channel lists. Settings look like `-q="0.4"`, `-b="128"`,
// `--managed -b="128" -channels="mono"`.

#include "TargetSettingsPanel.h"

class TOggSettingsPanel : public TTargetSettingsPanel {
    Q_OBJECT

public:
    explicit TOggSettingsPanel(QWidget* Parent = nullptr);
    void SetSettings(const QString& Value) override;

protected:
    const TTargetTable& Table(TTargetType Target) const override;
};
