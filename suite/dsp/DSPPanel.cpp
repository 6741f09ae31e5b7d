/*
 * Creates the settings panel for a kind of effect and passes settings text both ways through an
 * effect the panel owns. Incoming text is parsed before the controls move, and outgoing text is
 * the effect's normalised form of the controls.
 */
#include "DSPPanel.h"

#include "ChannelCountPanel.h"
#include "ReplayGainPanel.h"
#include "ResamplePanel.h"
#include "VolumePanel.h"

#include <QFormLayout>
#include <QLabel>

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
    // ShowEffect needs the controls that the derived constructor makes, so it runs here and not in
    // the base constructor. An unknown kind returns null.
    if (panel)
        panel->ShowEffect(*panel->FEffect);
    return panel;
}

QString TDSPPanel::SettingsText() const
{
    // The effect normalises what the controls say (and keeps its last good values if a control holds nonsense).
    QString error;
    // This changes the effect inside a const method, because a const unique_ptr does not make its
    // target const.
    FEffect->SetSettings(ControlsText(), error);
    return FEffect->Settings();
}

void TDSPPanel::SetSettingsText(const QString& Text)
{
    QString error;
    if (FEffect->SetSettings(Text, error))
        ShowEffect(*FEffect);
}

QFormLayout* TDSPPanel::MakeForm(QWidget* Panel, const QString& Note)
{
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
