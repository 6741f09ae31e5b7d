// A DSP plug-in module for the tests, with every export of the suite's DSP family. A fresh instance holds the
// settings "level=1;module=TITLE", TITLE being the module's file title, so that copies under different names give
// different defaults. It processes nothing: a test copies it into a scratch suite's "DSPs" folder to stand for a DSP
// whose settings a host reads.

#define SX_DECLARE_DSP_EXPORTS
#include "PluginAPI.h"

#include <dlfcn.h>

#include <string>

namespace {

struct TTestDSP {
    std::u16string Settings;
};

std::u16string ModuleTitle()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&ModuleTitle), &info) == 0 || !info.dli_fname)
        return u"unknown";
    std::string name = info.dli_fname;
    name = name.substr(name.rfind('/') + 1);
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
        name.resize(name.size() - 3);
    // The tests name their copies in ASCII.
    return std::u16string(name.begin(), name.end());
}

TTestDSP* Object(SX_INSTANCE Instance)
{
    return reinterpret_cast<TTestDSP*>(static_cast<uintptr_t>(Instance));
}

bool Named(const SX_CHAR* Name, const char16_t* Expected)
{
    return Name && std::u16string(Name) == Expected;
}

} // namespace

extern "C" {

SX_API SX_INSTANCE DSP_Create(const SX_MESSAGE_LOG*)
{
    auto* dsp = new TTestDSP;
    dsp->Settings = u"level=1;module=" + ModuleTitle();
    return static_cast<SX_INSTANCE>(reinterpret_cast<uintptr_t>(dsp));
}

SX_API int32_t DSP_Destroy(SX_INSTANCE instance)
{
    delete Object(instance);
    return 1;
}

SX_API int32_t DSP_Get(SX_INSTANCE instance, const SX_CHAR* name, SX_QUERY* query)
{
    if (!Object(instance) || !query || !Named(name, u"Settings"))
        return 0;
    query->Extension = Object(instance)->Settings.c_str();
    return 1;
}

SX_API int32_t DSP_Set(SX_INSTANCE instance, const SX_CHAR* name, SX_QUERY* query)
{
    if (!Object(instance) || !query || !query->Extension || !Named(name, u"Settings"))
        return 0;
    Object(instance)->Settings = query->Extension;
    return 1;
}

SX_API int32_t DSP_ShowConfigBit(SX_INSTANCE, SX_WINDOW, int32_t, int32_t, const SX_CHAR*)
{
    return 0;
}

SX_API const SX_CHAR* DSP_RemoveConfigBit(SX_INSTANCE instance, SX_WINDOW, intptr_t, intptr_t)
{
    return Object(instance) ? Object(instance)->Settings.c_str() : u"";
}

SX_API int32_t DSP_BeginConversion(SX_INSTANCE, SX_ENCODER_JOB*)
{
    return 0;
}

SX_API int32_t DSP_EndConversion(SX_INSTANCE, SX_ENCODER_JOB*, int32_t*)
{
    return 1;
}

SX_API int32_t DSP_PassAudioBlock(SX_INSTANCE, SX_DSP_BLOCK*)
{
    return 0;
}

SX_API int32_t DSP_PassNonLive(SX_INSTANCE, SX_DSP_BLOCK*)
{
    return 0;
}

SX_API int32_t DSP_AfterConversion(SX_INSTANCE, SX_ENCODER_JOB*)
{
    return 1;
}
}
