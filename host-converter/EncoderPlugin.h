#pragma once

#include "PluginAPI.h"
#include "PluginModule.h"

// One function slot of the family per export.
#define SX_WRAPPER_SLOT(name, result, params) PFN_SX_##name name = nullptr;

// An encoder module.
class TEncoderPlugin : public TPluginModule {
public:
    ~TEncoderPlugin() override;
    bool CreateInstance(const SX_MESSAGE_LOG& Log) override;
    void DestroyInstance() override;

    SX_ENCODER_EXPORTS(SX_WRAPPER_SLOT)

protected:
    void ResolveFunctions() override;
    void ClearFunctions() override;
};

#undef SX_WRAPPER_SLOT
