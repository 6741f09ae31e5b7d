/*
 * Declares a plug-in dialog that works directly on its caller's name, settings and result
 * variables.
 */
#pragma once

#include "PluginDialog.h"

#include <QString>

#include <cstdint>
#include <memory>

// Forward declarations are enough for the unique_ptr members because constructor and destructor
// are defined where both types are complete.
class TPluginModules;
class TDSPPlugin;

// The DSP dialog: the suite's DSPs in path order; nothing is stored.
class TDSPSettingsDialog : public TPluginDialog {
    Q_OBJECT

public:
    TDSPSettingsDialog(const SX_MESSAGE_LOG& Log, const QString& ModuleFolder, QString& Name, QString& Settings,
                       int32_t& Result);
    ~TDSPSettingsDialog() override;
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
    // References to the caller's variables, which must outlive the dialog; Run stores its result
    // through FResult.
    QString& FName;
    QString& FSettings;
    int32_t& FResult;
    std::unique_ptr<TPluginModules> FHandler;
    std::unique_ptr<TDSPPlugin> FDSP;
};
