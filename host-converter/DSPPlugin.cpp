/*
 * Ties the instance of a DSP module to its wrapper, and fills or clears the function slots by
 * expanding one macro for each entry of SX_DSP_EXPORTS.
 */
#include "DSPPlugin.h"

#include "TraceLog.h"

#define SX_RESOLVE_SLOT(name, result, params) Resolve(name, #name);
#define SX_CLEAR_SLOT(name, result, params) name = nullptr;

TDSPPlugin::~TDSPPlugin()
{
    // Called here because in the base destructor this class's overrides can no longer be reached.
    Unload();
}

bool TDSPPlugin::CreateInstance(const SX_MESSAGE_LOG& Log)
{
    DestroyInstance();
    if (Loadable() && DSP_Create)
        Instance = DSP_Create(&Log);
    return Instance != 0;
}

void TDSPPlugin::DestroyInstance()
{
    if (Instance && DSP_Destroy)
        DSP_Destroy(Instance);
    Instance = 0;
}

void TDSPPlugin::ResolveFunctions()
{
    SX_DSP_EXPORTS(SX_RESOLVE_SLOT)
}

void TDSPPlugin::ClearFunctions()
{
    SX_DSP_EXPORTS(SX_CLEAR_SLOT)
}
