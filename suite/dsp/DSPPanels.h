#pragma once
// The settings panels of the DSP plug-ins: a few controls each, turned into the effect's settings text and back
// through the effect itself, so the panel and the command line read one grammar.
//
// Threads: widgets, so only on the thread of the host's application object.

#include "DSPEffects.h"
#include "SuitePanel.h"

class QComboBox;
class QDoubleSpinBox;

class TDSPPanel : public TSxSettingsPanel {
    Q_OBJECT

public:
    static TDSPPanel* Create(TDSPKind Kind, QWidget* Parent);

    QString SettingsText() const override;
    // A text the effect refuses leaves the controls as they are (the defaults for a new panel).
    void SetSettingsText(const QString& Text) override;

protected:
    TDSPPanel(TDSPKind Kind, QWidget* Parent);
    // Moves the controls to the effect's values, and the effect to the controls' values.
    virtual void ShowEffect(const TDSPEffect& Effect) = 0;
    virtual QString ControlsText() const = 0;

    std::unique_ptr<TDSPEffect> FEffect;
};

class TVolumePanel : public TDSPPanel {
    Q_OBJECT

public:
    explicit TVolumePanel(QWidget* Parent);
    QDoubleSpinBox* GainBox() const { return FGain; }

protected:
    void ShowEffect(const TDSPEffect& Effect) override;
    QString ControlsText() const override;

private:
    QDoubleSpinBox* FGain;
};

class TResamplePanel : public TDSPPanel {
    Q_OBJECT

public:
    explicit TResamplePanel(QWidget* Parent);
    QComboBox* RateBox() const { return FRate; }

protected:
    void ShowEffect(const TDSPEffect& Effect) override;
    QString ControlsText() const override;

private:
    QComboBox* FRate;
};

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
