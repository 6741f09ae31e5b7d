/*
 * Moves one settings text between FSettings and the live panel. Show hands the text to a new panel
 * and Remove reads it back before the panel goes. FPanel turns null by itself when the host's
 * window deletes its child, and FSettings then answers with the last text stored there.
 */
#include "ConfigBit.h"

#include <QApplication>

TSxConfigBit::~TSxConfigBit()
{
    delete FPanel.data();
}

bool TSxConfigBit::Show(SX_WINDOW Parent, int32_t X, int32_t Y, const QString& Settings, const TPanelFactory& Factory)
{
    // Must come before FSettings is set: Remove overwrites it with the old panel's text.
    Remove();
    FSettings = Settings;
    auto* Host = static_cast<QWidget*>(Parent);
    if (!Host || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    TSxSettingsPanel* Panel = Factory(Host);
    if (!Panel)
        return false;
    Panel->SetSettingsText(Settings);
    Panel->move(X, Y);
    Panel->show();
    FPanel = Panel;
    return true;
}

const SX_CHAR* TSxConfigBit::Remove()
{
    if (TSxSettingsPanel* Panel = FPanel.data()) {
        FSettings = Panel->SettingsText();
        Panel->hide();
        // The host's window may still be handling an event of the panel: delete it once control returns there.
        Panel->setParent(nullptr);
        Panel->deleteLater();
        FPanel.clear();
    }
    return FReturned.Hold(FSettings);
}

QString TSxConfigBit::Settings() const
{
    if (const TSxSettingsPanel* Panel = FPanel.data())
        return Panel->SettingsText();
    return FSettings;
}

void TSxConfigBit::SetSettings(const QString& Settings)
{
    FSettings = Settings;
    if (TSxSettingsPanel* Panel = FPanel.data())
        Panel->SetSettingsText(Settings);
}
