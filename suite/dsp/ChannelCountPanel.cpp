/*
 * Offers the channel counts 1 to 8 in a combo box and translates between its selection and the
 * effect's settings text.
 */
#include "ChannelCountPanel.h"

#include "ChannelCountEffect.h"

#include <QComboBox>
#include <QFormLayout>

TChannelCountPanel::TChannelCountPanel(QWidget* Parent) : TDSPPanel(TDSPKind::ChannelCount, Parent)
{
    QFormLayout* form = MakeForm(this, tr("Mixes the channels down or up to another speaker layout."));
    FChannels = new QComboBox(this);
    const QStringList layouts = {tr("Mono"),     tr("Stereo"),       tr("2.1"),       tr("Quadraphonic"),
                                 tr("Surround"), tr("5.1 Surround"), tr("7 Channel"), tr("7.1 Theater")};
    // The position in the list defines the count: "5.1 Surround" at index 5 becomes entry 6 with
    // data 6, so reordering the names would mislabel the layouts.
    for (int i = 0; i < layouts.size(); ++i)
        FChannels->addItem(QStringLiteral("%1 (%2)").arg(i + 1).arg(layouts[i]), i + 1);
    form->addRow(tr("Channels:"), FChannels);
}

void TChannelCountPanel::ShowEffect(const TDSPEffect& Effect)
{
    // The cast is unchecked: Effect must be a TChannelCountEffect.
    FChannels->setCurrentIndex(FChannels->findData(static_cast<const TChannelCountEffect&>(Effect).Channels()));
}

QString TChannelCountPanel::ControlsText() const
{
    return QStringLiteral("channels=%1").arg(FChannels->currentData().toInt());
}
