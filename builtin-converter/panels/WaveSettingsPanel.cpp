/*
 * Passes the settings string to and from the shared lists, with no controls of its own.
 */
#include "WaveSettingsPanel.h"

TWaveSettingsPanel::TWaveSettingsPanel(QWidget* Parent) : TSettingsPanel(QStringLiteral("WAVE"), 452, Parent) {}

QString TWaveSettingsPanel::Settings() const
{
    return ListTokens();
}

void TWaveSettingsPanel::SetSettings(const QString& Value)
{
    SetLists(Value);
}
