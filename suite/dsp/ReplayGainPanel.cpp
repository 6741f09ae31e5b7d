/*
 * Edits the reference loudness and the peak kind of a ReplayGain effect. ShowEffect fills the two
 * controls from the effect, and ControlsText writes them as the text the base class has the effect
 * parse.
 */
#include "ReplayGainPanel.h"

#include "ReplayGainEffect.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>

TReplayGainPanel::TReplayGainPanel(QWidget* Parent) : TDSPPanel(TDSPKind::ReplayGain, Parent)
{
    QFormLayout* form = MakeForm(this, tr("Measures the loudness of the converted track and writes its ReplayGain "
                                          "(track gain and peak) into the file's tags. The audio is not changed."));
    FReference = new QDoubleSpinBox(this);
    FReference->setRange(-70.0, 0.0);
    FReference->setDecimals(1);
    FReference->setSingleStep(1.0);
    FReference->setSuffix(tr(" LUFS"));
    form->addRow(tr("Reference loudness:"), FReference);
    FPeak = new QComboBox(this);
    // The item data holds the words the settings text uses, so only the labels are translated.
    // ShowEffect selects by position, so sample peak must stay at 0 and true peak at 1.
    FPeak->addItem(tr("Sample peak"), QStringLiteral("sample"));
    FPeak->addItem(tr("True peak"), QStringLiteral("true"));
    form->addRow(tr("Peak:"), FPeak);
}

void TReplayGainPanel::ShowEffect(const TDSPEffect& Effect)
{
    const auto& replayGain = static_cast<const TReplayGainEffect&>(Effect);
    FReference->setValue(replayGain.Reference());
    FPeak->setCurrentIndex(replayGain.TruePeak() ? 1 : 0);
}

QString TReplayGainPanel::ControlsText() const
{
    return QStringLiteral("reference=%1;peak=%2")
        .arg(FReference->value(), 0, 'f', 1)
        .arg(FPeak->currentData().toString());
}
