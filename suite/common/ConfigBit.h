#pragma once

#include "SuitePanel.h"

#include "SuiteCommon.h"

#include <QPointer>
#include <QWidget>

#include <functional>

// The settings text of an encoder or DSP instance and the panel that edits it, behind ENC_/DSP_ShowConfigBit and
// ENC_/DSP_RemoveConfigBit.
class TSxConfigBit {
public:
    using TPanelFactory = std::function<TSxSettingsPanel*(QWidget* Parent)>;

    TSxConfigBit() = default;
    TSxConfigBit(const TSxConfigBit&) = delete;
    TSxConfigBit& operator=(const TSxConfigBit&) = delete;
    ~TSxConfigBit();

    // Embeds a new panel made by Factory in Parent at X, Y, showing Settings (which also becomes the held text);
    // any panel shown before is taken out first. False without a parent window or a running application.
    bool Show(SX_WINDOW Parent, int32_t X, int32_t Y, const QString& Settings, const TPanelFactory& Factory);
    // Takes the panel out (keeping its text) and answers the held text; the pointer lives until the next call.
    const SX_CHAR* Remove();

    // The panel's text while one is shown, else the held text.
    QString Settings() const;
    void SetSettings(const QString& Settings);
    TSxSettingsPanel* Panel() const { return FPanel.data(); }

private:
    QString FSettings;
    QPointer<TSxSettingsPanel> FPanel;
    TSxHeldText FReturned;
};
