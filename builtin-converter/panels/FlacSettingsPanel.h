#pragma once
// The flac encoder's settings panel: the compression level 0 to 8 on a slider, and the sample-rate and channel
// lists. Settings look like `-5` or `-8 -freq="48000"`.

#include "SettingsPanel.h"

class TFlacSettingsPanel : public TSettingsPanel {
    Q_OBJECT

public:
    explicit TFlacSettingsPanel(QWidget* Parent = nullptr);
    QString Settings() const override;
    void SetSettings(const QString& Value) override;

    QString EncodingValue() const { return FEncodingValue; }

private:
    void SliderChanged(int Position);

    QString FEncodingValue;
    QSlider* FSlider;
    QLabel* FValueLabel;
};
