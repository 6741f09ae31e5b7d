/*
 * Ties a decoder instance to its module and remembers the extension the module was loaded for,
 * with slots filled and cleared through SX_DECODER_EXPORTS.
 */
#include "DecoderPlugin.h"

#include "TraceLog.h"

#define SX_RESOLVE_SLOT(name, result, params) Resolve(name, #name);
#define SX_CLEAR_SLOT(name, result, params) name = nullptr;

TDecoderPlugin::~TDecoderPlugin()
{
    Unload();
}

bool TDecoderPlugin::Load(const QString& Path, const QString& Extension)
{
    Unload();
    FExtension.clear();
    if (!TPluginModule::Load(Path))
        return false;
    // Set only after the load has succeeded, so a failed one leaves the extension empty.
    FExtension = Extension;
    return true;
}

bool TDecoderPlugin::CreateInstance(const SX_MESSAGE_LOG& Log)
{
    DestroyInstance();
    if (Loadable() && Create)
        Instance = Create(&Log);
    return Instance != 0;
}

void TDecoderPlugin::DestroyInstance()
{
    if (Instance && Destroy)
        Destroy(Instance);
    Instance = 0;
}

// Each slot's own name is also the symbol looked up, so both change together.
void TDecoderPlugin::ResolveFunctions()
{
    SX_DECODER_EXPORTS(SX_RESOLVE_SLOT)
}

void TDecoderPlugin::ClearFunctions()
{
    SX_DECODER_EXPORTS(SX_CLEAR_SLOT)
    FExtension.clear();
}
