/*
 * Ties an encoder instance to its module, with the function slots filled and cleared through
 * SX_ENCODER_EXPORTS.
 */
#include "EncoderPlugin.h"

#include "TraceLog.h"

#define SX_RESOLVE_SLOT(name, result, params) Resolve(name, #name);
#define SX_CLEAR_SLOT(name, result, params) name = nullptr;

TEncoderPlugin::~TEncoderPlugin()
{
    Unload();
}

bool TEncoderPlugin::CreateInstance(const SX_MESSAGE_LOG& Log)
{
    // An instance already held is destroyed first, otherwise overwriting Instance would lose the
    // only handle to it.
    DestroyInstance();
    if (Loadable() && ENC_Create)
        Instance = ENC_Create(&Log);
    return Instance != 0;
}

void TEncoderPlugin::DestroyInstance()
{
    if (Instance && ENC_Destroy)
        ENC_Destroy(Instance);
    Instance = 0;
}

void TEncoderPlugin::ResolveFunctions()
{
    SX_ENCODER_EXPORTS(SX_RESOLVE_SLOT)
}

void TEncoderPlugin::ClearFunctions()
{
    SX_ENCODER_EXPORTS(SX_CLEAR_SLOT)
}
