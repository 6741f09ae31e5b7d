#pragma once
// The suite's plug-ins as blandro uses them: one module load with every export of its family resolved, and one
// instance of it. A module that lacks any export of its family is not used. The instance is destroyed before the
// module is unloaded.

#include "DynamicLibrary.h"
#include "PluginAPI.h"

#include <QString>

#include <memory>

struct TSxDecoderFunctions {
#define SX_FIELD(name, result, params) PFN_SX_##name name = nullptr;
    SX_DECODER_EXPORTS(SX_FIELD)
#undef SX_FIELD
};

struct TSxEncoderFunctions {
#define SX_FIELD(name, result, params) PFN_SX_##name name = nullptr;
    SX_ENCODER_EXPORTS(SX_FIELD)
#undef SX_FIELD
};

struct TSxDSPFunctions {
#define SX_FIELD(name, result, params) PFN_SX_##name name = nullptr;
    SX_DSP_EXPORTS(SX_FIELD)
#undef SX_FIELD
};

// One loaded plug-in of a family (Functions is one of the structs above) and its instance.
template <class Functions> class TSxPlugin {
public:
    TSxPlugin() = default;
    ~TSxPlugin() { Unload(); }
    TSxPlugin(const TSxPlugin&) = delete;
    TSxPlugin& operator=(const TSxPlugin&) = delete;

    // Loads the module and creates an instance; false with the reason in Error.
    bool Load(const QString& Path, const SX_MESSAGE_LOG& Log, QString& Error);
    void Unload();
    SX_INSTANCE Instance() const { return FInstance; }
    const Functions& Call() const { return FFunctions; }
    QString Path() const { return FPath; }

private:
    TDynamicLibrary FLibrary;
    Functions FFunctions;
    SX_INSTANCE FInstance = 0;
    QString FPath;
};

using TSxDecoder = TSxPlugin<TSxDecoderFunctions>;
using TSxEncoder = TSxPlugin<TSxEncoderFunctions>;
using TSxDSP = TSxPlugin<TSxDSPFunctions>;

// The suite's folder: the folder of the running program, with a trailing "/".
QString SuiteFolder();

// The extension of a path with its dot, letters A to Z in lower case; "." when the name has no dot.
QString PathExtension(const QString& Path);

// Finds and loads the decoder for the file's extension: the decoder modules are tried in name order and the first
// that names the extension among its "Decodes" entries wins. False with the reason in Error.
bool FindDecoder(const QString& SuiteFolder, const QString& FilePath, const SX_MESSAGE_LOG& Log, TSxDecoder& Decoder,
                 QString& Error);

// "encoder/NAME.so" and "DSPs/NAME.so" of the suite; a name that could leave the folder is refused.
bool PluginPath(const QString& SuiteFolder, const QString& Family, const QString& Name, QString& Path, QString& Error);
