#pragma once

#include "PluginAPI.h"
#include "PluginModule.h"

#include <QString>

// One function slot of the family per export.
#define SX_WRAPPER_SLOT(name, result, params) PFN_SX_##name name = nullptr;

// A decoder module, loaded for one extension.
class TDecoderPlugin : public TPluginModule {
public:
    ~TDecoderPlugin() override;
    using TPluginModule::Load;
    // Unloads (destroying the instance), then loads the module; when it is loadable, remembers the extension it
    // was loaded for and its path.
    bool Load(const QString& Path, const QString& Extension);
    bool CreateInstance(const SX_MESSAGE_LOG& Log) override;
    void DestroyInstance() override;

    // The extension the module was loaded for; empty when none.
    QString FExtension;
    SX_DECODER_EXPORTS(SX_WRAPPER_SLOT)

protected:
    void ResolveFunctions() override;
    void ClearFunctions() override;
};

#undef SX_WRAPPER_SLOT
