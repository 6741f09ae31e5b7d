#pragma once
// The codec dialog, and the entry points of the two modal dialogs in which the user picks an encoder or a DSP of the
// suite and edits its settings. The dialogs draw no options of their own: the chosen plug-in embeds its settings panel
// in the dialog (its ENC_/DSP_ShowConfigBit) and hands the panel's text back when the panel is taken out
// (ENC_/DSP_RemoveConfigBit).
//
// Threads: only on the thread that runs the application's windows (a QApplication must exist); the entry points
// refuse any other thread with result 0, because widgets made elsewhere crash Qt.
// Ownership: a dialog lives for one entry-point call. It owns its plug-in wrapper, and takes the plug-in's panel
// back and lets it be deleted before the wrapper unloads the plug-in, because the panel's code lives in it.

#include "DSPSettingsDialog.h"
#include "PluginDialog.h"

#include <QString>

#include <cstdint>
#include <memory>

class TPluginModules;
class TEncoderPlugin;

// The codec settings dialog ("Codec settings"). Name and Settings in: the encoder whose panel is shown first and
// the text it starts with. Out: after OK the encoder shown last and its panel's text (also stored as that
// encoder's "Rvk_CLI"); after Cancel or closing, both empty. Result 1 when the given encoder loaded (also after
// Cancel), 0 when it did not (the dialog is then never shown and both outputs are empty).
int32_t SxShowCodecDialog(const SX_MESSAGE_LOG& Log, const QString& ModuleFolder, QString& Name, QString& Settings);
// The DSP settings dialog ("DSP settings"): the same for the suite's DSPs, which store nothing; a DSP chosen in the
// dialog starts with empty settings.
int32_t SxShowDSPDialog(const SX_MESSAGE_LOG& Log, const QString& ModuleFolder, QString& Name, QString& Settings);

// The codec dialog: the suite's encoders (those not writing ".IGNORE"), their last texts in "Rvk_CLI".
class TPluginSettingsDialog : public TPluginDialog {
    Q_OBJECT

public:
    TPluginSettingsDialog(const SX_MESSAGE_LOG& Log, const QString& ModuleFolder, QString& Name, QString& Settings,
                          int32_t& Result);
    ~TPluginSettingsDialog() override;
    void Run();

protected:
    void FillList() override;
    bool LoadAndShow(const QString& Name, const QString& Settings) override;
    QString RemoveAndDestroy() override;
    QString SettingsOfChosen(const QString& Name) override;
    void KeepSettingsOfLeft(const QString& Name, const QString& Settings) override;

private:
    SX_MESSAGE_LOG FLog;
    QString FModuleFolder;
    QString& FName;
    QString& FSettings;
    int32_t& FResult;
    std::unique_ptr<TPluginModules> FHandler;
    std::unique_ptr<TEncoderPlugin> FEncoder;
};
