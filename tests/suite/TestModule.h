#pragma once
// Loads a suite plug-in module the way a host does: by path, resolving every name of its family. Shared by the
// suite's test programs.

#include "PluginAPI.h"

#include <QString>

#include <dlfcn.h>
#include <map>
#include <string>

namespace sxtest {

// The suite folder of the build tree, with a trailing "/".
inline QString SuiteFolder()
{
    return QStringLiteral(QM_SUITE_BINARY_DIR "/");
}

enum class TFamily { Decoder, Encoder, DSP };

// A loaded module and its family's functions. Loaded() is false when the module does not load or lacks any name
// of its family; Missing() then names what was missing.
class TModule {
public:
    TModule(const QString& Path, TFamily Family)
    {
        FHandle = dlopen(Path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
        if (!FHandle) {
            FMissing = QString::fromLocal8Bit(dlerror());
            return;
        }
#define SX_RESOLVE(name, result, params) Resolve(#name);
        switch (Family) {
        case TFamily::Decoder:
            SX_DECODER_EXPORTS(SX_RESOLVE)
            break;
        case TFamily::Encoder:
            SX_ENCODER_EXPORTS(SX_RESOLVE)
            break;
        case TFamily::DSP:
            SX_DSP_EXPORTS(SX_RESOLVE)
            break;
        }
#undef SX_RESOLVE
    }
    ~TModule()
    {
        if (FHandle)
            dlclose(FHandle);
    }
    TModule(const TModule&) = delete;
    TModule& operator=(const TModule&) = delete;

    bool Loaded() const
    {
        return FHandle && FMissing.isEmpty();
    }
    QString Missing() const
    {
        return FMissing;
    }
    void* Handle() const
    {
        return FHandle;
    }

    // The function of that name, typed by its pointer type: Fn<PFN_SX_Open>("Open").
    template <class T> T Fn(const char* Name) const
    {
        const auto Found = FFunctions.find(Name);
        return Found == FFunctions.end() ? nullptr : reinterpret_cast<T>(Found->second);
    }

private:
    void Resolve(const char* Name)
    {
        void* Address = dlsym(FHandle, Name);
        if (!Address)
            FMissing += QString::fromLatin1(Name) + QLatin1Char(' ');
        FFunctions[Name] = Address;
    }

    void* FHandle = nullptr;
    QString FMissing;
    std::map<std::string, void*> FFunctions;
};

} // namespace sxtest
