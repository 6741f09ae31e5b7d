/*
 * Builds the four settings panels and the base class that ties them to their effects. Each panel
 * only fills its controls from an effect and writes them out as key=value text; parsing and range
 * checks stay with the effect that the base class owns. Create constructs the panel and then shows
 * the effect's initial values. Later, SetSettingsText moves accepted text into the controls and
 * SettingsText reads them back through the effect.
 */
#include "DSPPanels.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>

namespace {

QFormLayout* MakeForm(QWidget* Panel, const QString& Note)
{
    // Passing the panel to the constructor installs the form as its layout, so callers only add
    // rows. The note is added without a label and spans both columns.
    auto* form = new QFormLayout(Panel);
    form->setContentsMargins(8, 8, 8, 8);
    if (!Note.isEmpty()) {
        auto* note = new QLabel(Note, Panel);
        note->setWordWrap(true);
        note->setStyleSheet(QStringLiteral("color: grey"));
        form->addRow(note);
    }
    return form;
}

} // namespace

TDSPPanel::TDSPPanel(TDSPKind Kind, QWidget* Parent) : TSxSettingsPanel(Parent), FEffect(CreateDSPEffect(Kind)) {}

TDSPPanel* TDSPPanel::Create(TDSPKind Kind, QWidget* Parent)
{
    TDSPPanel* panel = nullptr;
    switch (Kind) {
    case TDSPKind::Volume:
        panel = new TVolumePanel(Parent);
        break;
    case TDSPKind::Resample:
        panel = new TResamplePanel(Parent);
        break;
    case TDSPKind::ChannelCount:
        panel = new TChannelCountPanel(Parent);
        break;
    case TDSPKind::ReplayGain:
        panel = new TReplayGainPanel(Parent);
        break;
    }
    // A virtual call in the base constructor would not reach the derived ShowEffect, and the
    // controls would not exist yet, so the first values are shown here.
    if (panel)
        panel->ShowEffect(*panel->FEffect);
    return panel;
}

QString TDSPPanel::SettingsText() const
{
    // The effect normalises what the controls say (and keeps its last good values if a control holds nonsense).
    QString error;
    FEffect->SetSettings(ControlsText(), error);
    return FEffect->Settings();
}

void TDSPPanel::SetSettingsText(const QString& Text)
{
    QString error;
    if (FEffect->SetSettings(Text, error))
        ShowEffect(*FEffect);
}

// ---- Volume

TVolumePanel::TVolumePanel(QWidget* Parent) : TDSPPanel(TDSPKind::Volume, Parent)
{
    QFormLayout* form = MakeForm(this, tr("Changes the loudness of every sample. Integer output that would exceed "
                                          "full scale is held at full scale."));
    FGain = new QDoubleSpinBox(this);
    // The limits come from the effect's own constants, so box and parser cannot drift apart.
    FGain->setRange(TVolumeEffect::MinGain, TVolumeEffect::MaxGain);
    FGain->setDecimals(2);
    FGain->setSingleStep(0.5);
    FGain->setSuffix(tr(" dB"));
    form->addRow(tr("Gain:"), FGain);
}

void TVolumePanel::ShowEffect(const TDSPEffect& Effect)
{
    // The cast relies on CreateDSPEffect returning a TVolumeEffect for the kind this panel's
    // constructor passes; the other panels depend on the same pairing.
    FGain->setValue(static_cast<const TVolumeEffect&>(Effect).GainDB());
}

QString TVolumePanel::ControlsText() const
{
    // arg() formats with a point whatever the user's locale, so a box showing "-6,50 dB" still
    // gives gain=-6.50.
    return QStringLiteral("gain=%1").arg(FGain->value(), 0, 'f', 2);
}

// ---- Resample

TResamplePanel::TResamplePanel(QWidget* Parent) : TDSPPanel(TDSPKind::Resample, Parent)
{
    QFormLayout* form = MakeForm(this, tr("Converts the sample rate at very high quality."));
    FRate = new QComboBox(this);
    FRate->setEditable(true);
    for (int rate : {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000})
        FRate->addItem(QString::number(rate));
    // The list is only a set of suggestions: any whole rate from MinRate to MaxRate can be typed.
    // A half-typed number can still be read by ControlsText, and the effect then judges it.
    FRate->lineEdit()->setValidator(
        new QIntValidator(TResampleEffect::MinRate, TResampleEffect::MaxRate, FRate->lineEdit()));
    form->addRow(tr("Sample rate (Hz):"), FRate);
}

void TResamplePanel::ShowEffect(const TDSPEffect& Effect)
{
    const QString rate = QString::number(static_cast<const TResampleEffect&>(Effect).Rate());
    const int listed = FRate->findText(rate);
    // 44100 is found at index 5 and selected; a rate that is not listed, such as 37800, gives -1
    // and is put into the edit field instead.
    if (listed >= 0)
        FRate->setCurrentIndex(listed);
    else
        FRate->setEditText(rate);
}

QString TResamplePanel::ControlsText() const
{
    return QStringLiteral("rate=%1").arg(FRate->currentText().trimmed());
}

// ---- Channel Count

TChannelCountPanel::TChannelCountPanel(QWidget* Parent) : TDSPPanel(TDSPKind::ChannelCount, Parent)
{
    QFormLayout* form = MakeForm(this, tr("Mixes the channels down or up to another speaker layout."));
    FChannels = new QComboBox(this);
    // The order matters: the position plus one is the channel count. "5.1 Surround" is at index 5,
    // so it is shown with 6 and carries 6 as its data.
    const QStringList layouts = {tr("Mono"),     tr("Stereo"),       tr("2.1"),       tr("Quadraphonic"),
                                 tr("Surround"), tr("5.1 Surround"), tr("7 Channel"), tr("7.1 Theater")};
    for (int i = 0; i < layouts.size(); ++i)
        FChannels->addItem(QStringLiteral("%1 (%2)").arg(i + 1).arg(layouts[i]), i + 1);
    form->addRow(tr("Channels:"), FChannels);
}

void TChannelCountPanel::ShowEffect(const TDSPEffect& Effect)
{
    // Looks the count up by item data, not by text, so translated names do not matter. A count
    // outside 1 to 8 would find -1 and leave nothing selected.
    FChannels->setCurrentIndex(FChannels->findData(static_cast<const TChannelCountEffect&>(Effect).Channels()));
}

QString TChannelCountPanel::ControlsText() const
{
    return QStringLiteral("channels=%1").arg(FChannels->currentData().toInt());
}

// ---- ReplayGain

TReplayGainPanel::TReplayGainPanel(QWidget* Parent) : TDSPPanel(TDSPKind::ReplayGain, Parent)
{
    QFormLayout* form = MakeForm(this, tr("Measures the loudness of the converted track and writes its ReplayGain "
                                          "(track gain and peak) into the file's tags. The audio is not changed."));
    FReference = new QDoubleSpinBox(this);
    // Matches the range TReplayGainEffect::SetSettings accepts; widening only one of them would
    // let the panel offer values the effect refuses.
    FReference->setRange(-70.0, 0.0);
    FReference->setDecimals(1);
    FReference->setSingleStep(1.0);
    FReference->setSuffix(tr(" LUFS"));
    form->addRow(tr("Reference loudness:"), FReference);
    FPeak = new QComboBox(this);
    FPeak->addItem(tr("Sample peak"), QStringLiteral("sample"));
    FPeak->addItem(tr("True peak"), QStringLiteral("true"));
    form->addRow(tr("Peak:"), FPeak);
}

void TReplayGainPanel::ShowEffect(const TDSPEffect& Effect)
{
    const auto& replayGain = static_cast<const TReplayGainEffect&>(Effect);
    // The box keeps one decimal, so a reference of -18.26 given as text shows as -18.3 and is read
    // back from the panel as -18.3.
    FReference->setValue(replayGain.Reference());
    FPeak->setCurrentIndex(replayGain.TruePeak() ? 1 : 0);
}

QString TReplayGainPanel::ControlsText() const
{
    return QStringLiteral("reference=%1;peak=%2")
        .arg(FReference->value(), 0, 'f', 1)
        .arg(FPeak->currentData().toString());
}
