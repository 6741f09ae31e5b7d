/*
 * A settings panel whose text enters through SetLists and leaves through ListTokens, neither
 * altered here.
 */
#include "uWAVESettingsForm.h"

TWAVESettingsForm::TWAVESettingsForm(QWidget* Parent) : TSettingsPanel(QStringLiteral("WAVE"), 452, Parent) {}

QString TWAVESettingsForm::Settings() const
{
    return ListTokens();
}

void TWAVESettingsForm::SetSettings(const QString& Value)
{
    SetLists(Value);
}
