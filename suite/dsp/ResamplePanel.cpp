/*
 * Lets the user pick or type a sample rate and translates between that box and the effect's
 * "rate=" text. The box takes its limits from TResampleEffect, so both accept the same range.
 */
#include "ResamplePanel.h"

#include "ResampleEffect.h"

#include <QComboBox>
#include <QFormLayout>
#include <QIntValidator>
#include <QLineEdit>

TResamplePanel::TResamplePanel(QWidget* Parent) : TDSPPanel(TDSPKind::Resample, Parent)
{
    QFormLayout* form = MakeForm(this, tr("Converts the sample rate at very high quality."));
    FRate = new QComboBox(this);
    FRate->setEditable(true);
    for (int rate : {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000})
        FRate->addItem(QString::number(rate));
    FRate->lineEdit()->setValidator(
        new QIntValidator(TResampleEffect::MinRate, TResampleEffect::MaxRate, FRate->lineEdit()));
    form->addRow(tr("Sample rate (Hz):"), FRate);
}

void TResamplePanel::ShowEffect(const TDSPEffect& Effect)
{
    // The cast is unchecked, so Effect must really be a TResampleEffect.
    const QString rate = QString::number(static_cast<const TResampleEffect&>(Effect).Rate());
    const int listed = FRate->findText(rate);
    if (listed >= 0)
        FRate->setCurrentIndex(listed);
    else
        FRate->setEditText(rate);
}

QString TResamplePanel::ControlsText() const
{
    return QStringLiteral("rate=%1").arg(FRate->currentText().trimmed());
}
