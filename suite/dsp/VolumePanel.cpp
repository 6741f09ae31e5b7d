/*
 * Edits the gain in a spin box and writes it as the "gain=" text that TVolumeEffect reads, within
 * that effect's own limits.
 */
#include "VolumePanel.h"

#include "VolumeEffect.h"

#include <QDoubleSpinBox>
#include <QFormLayout>

TVolumePanel::TVolumePanel(QWidget* Parent) : TDSPPanel(TDSPKind::Volume, Parent)
{
    QFormLayout* form = MakeForm(this, tr("Changes the loudness of every sample. Integer output that would exceed "
                                          "full scale is held at full scale."));
    FGain = new QDoubleSpinBox(this);
    FGain->setRange(TVolumeEffect::MinGain, TVolumeEffect::MaxGain);
    FGain->setDecimals(2);
    FGain->setSingleStep(0.5);
    FGain->setSuffix(tr(" dB"));
    form->addRow(tr("Gain:"), FGain);
}

void TVolumePanel::ShowEffect(const TDSPEffect& Effect)
{
    // Needs a TVolumeEffect; the box rounds to two decimals, so 0.123 shows as 0.12.
    FGain->setValue(static_cast<const TVolumeEffect&>(Effect).GainDB());
}

QString TVolumePanel::ControlsText() const
{
    // Written with a point in every locale, as in "gain=-6.50".
    return QStringLiteral("gain=%1").arg(FGain->value(), 0, 'f', 2);
}
