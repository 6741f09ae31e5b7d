// The exports of a DSP plug-in module. Every module of the family is built from this file with its own effect; each
// export forwards to the instance behind the handle, and nothing thrown leaves the module.

// The build declares this family's exports (SX_DECLARE_DSP_EXPORTS), so the definitions below are checked against
// the header's list.
#include "DSPInstance.h"
#include "PluginAPI.h"

namespace {

// The effect of this module: the build names it (QM_DSP_KIND) for each module made from this file.
TDSPKind DSPModuleKind()
{
    return TDSPKind::QM_DSP_KIND;
}

// Runs the call on a live instance; a null handle, or anything thrown (logged), gives Failure.
template <class R, class F> R Forward(SX_INSTANCE Instance, const char* Context, R Failure, F&& Call)
{
    TDSPInstance* instance = SxObject<TDSPInstance>(Instance);
    if (!instance)
        return Failure;
    return SxGuard(&instance->Log(), Context, Failure, [&] { return Call(*instance); });
}

} // namespace

extern "C" {

SX_API SX_INSTANCE DSP_Create(const SX_MESSAGE_LOG* log)
{
    return SxGuard(nullptr, "DSP_Create", SX_INSTANCE(0),
                   [&] { return SxHandle(new TDSPInstance(DSPModuleKind(), log)); });
}

SX_API int32_t DSP_Destroy(SX_INSTANCE instance)
{
    return SxGuard(nullptr, "DSP_Destroy", int32_t(1), [&] {
        delete SxObject<TDSPInstance>(instance);
        return int32_t(1);
    });
}

SX_API int32_t DSP_Get(SX_INSTANCE instance, const SX_CHAR* name, SX_QUERY* query)
{
    return Forward(instance, "DSP_Get", int32_t(0), [&](TDSPInstance& i) { return i.Get(SxText(name), query); });
}

SX_API int32_t DSP_Set(SX_INSTANCE instance, const SX_CHAR* name, SX_QUERY* query)
{
    return Forward(instance, "DSP_Set", int32_t(0), [&](TDSPInstance& i) { return i.Set(SxText(name), query); });
}

SX_API int32_t DSP_ShowConfigBit(SX_INSTANCE instance, SX_WINDOW parent, int32_t x, int32_t y, const SX_CHAR* settings)
{
    return Forward(instance, "DSP_ShowConfigBit", int32_t(0),
                   [&](TDSPInstance& i) { return i.ShowConfigBit(parent, x, y, SxText(settings)); });
}

SX_API const SX_CHAR* DSP_RemoveConfigBit(SX_INSTANCE instance, SX_WINDOW, intptr_t, intptr_t)
{
    static const SX_CHAR empty[1] = {0};
    return Forward(instance, "DSP_RemoveConfigBit", static_cast<const SX_CHAR*>(empty),
                   [&](TDSPInstance& i) { return i.RemoveConfigBit(); });
}

SX_API int32_t DSP_BeginConversion(SX_INSTANCE instance, SX_ENCODER_JOB* job)
{
    return Forward(instance, "DSP_BeginConversion", int32_t(0),
                   [&](TDSPInstance& i) { return i.BeginConversion(job); });
}

SX_API int32_t DSP_EndConversion(SX_INSTANCE instance, SX_ENCODER_JOB*, int32_t* abandon)
{
    return Forward(instance, "DSP_EndConversion", int32_t(0),
                   [&](TDSPInstance& i) { return i.EndConversion(abandon); });
}

SX_API int32_t DSP_PassAudioBlock(SX_INSTANCE instance, SX_DSP_BLOCK* block)
{
    return Forward(instance, "DSP_PassAudioBlock", int32_t(0),
                   [&](TDSPInstance& i) { return i.PassAudioBlock(block); });
}

SX_API int32_t DSP_PassNonLive(SX_INSTANCE instance, SX_DSP_BLOCK* block)
{
    return Forward(instance, "DSP_PassNonLive", int32_t(0), [&](TDSPInstance& i) { return i.PassNonLive(block); });
}

SX_API int32_t DSP_AfterConversion(SX_INSTANCE instance, SX_ENCODER_JOB* job)
{
    return Forward(instance, "DSP_AfterConversion", int32_t(0),
                   [&](TDSPInstance& i) { return i.AfterConversion(job); });
}

} // extern "C"
