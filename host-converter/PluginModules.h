#pragma once
// The suite's plug-in modules as the host library uses them: one wrapper per family (decoder, encoder, DSP) that
// owns a loaded module, its family's functions and one plug-in instance, and the loader that finds them in the
// suite folder: encoders and DSPs by name, the decoder of a file through the decoder cache of the configuration
// store, and the lists behind the converter's encoder, decoder and DSP names.
//
// The suite folder is the folder of the host library (absolute, with a trailing "/"); plug-ins live in its
// "encoder/", "decoder/" and "DSPs/" folders as NAME.so.
//
// Ownership: a wrapper owns its module load and its instance. It destroys the instance with its family's destroy
// function before it unloads or loads again, so a module never goes while an instance of it lives.
// Threads: a wrapper and a loader are used by one thread at a time; separate objects are independent.

#include "DynamicLibrary.h"
#include "PluginAPI.h"

#include <QString>
#include <QStringList>

// The base of the plug-in wrappers: one module load and the flag that tells whether the module exports every
// function of its family.
class TPluginModule {
public:
    TPluginModule() = default;
    virtual ~TPluginModule();
    TPluginModule(const TPluginModule&) = delete;
    TPluginModule& operator=(const TPluginModule&) = delete;

    // Loads the module and resolves its family's functions; answers the loadable flag: false when the module does
    // not load or lacks any function (whose slot stays empty). While a module is loaded, a further Load changes
    // nothing and answers the flag as it is: Unload first to load another one.
    virtual bool Load(const QString& Path);
    // Destroys the instance and releases the module; every function slot is emptied.
    void Unload();
    bool IsLoaded() const { return FLibrary.IsLoaded(); }
    bool Loadable() const { return FLoadable; }

    // Creates a new instance writing to the message log (the plug-in copies the record), destroying an earlier
    // one first. True when the plug-in gave one.
    virtual bool CreateInstance(const SX_MESSAGE_LOG& Log) = 0;
    // Destroys the instance, if any, with the family's destroy function.
    virtual void DestroyInstance() = 0;

    // The plug-in instance; 0 = none.
    SX_INSTANCE Instance = 0;
    // The loaded module's path; empty when none is loaded.
    QString FPath;

protected:
    // Fill, or empty, the family's function slots.
    virtual void ResolveFunctions() = 0;
    virtual void ClearFunctions() = 0;
    // One slot: the address exported under Name, or empty (and the module not loadable) when there is none.
    template <class T> void Resolve(T& Slot, const char* Name)
    {
        Slot = reinterpret_cast<T>(FLibrary.Resolve(Name));
        if (!Slot)
            FLoadable = false;
    }

private:
    TDynamicLibrary FLibrary;
    bool FLoadable = false;
};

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

// A DSP (sound processor) module.
class TDSPPlugin : public TPluginModule {
public:
    ~TDSPPlugin() override;
    bool CreateInstance(const SX_MESSAGE_LOG& Log) override;
    void DestroyInstance() override;

    SX_DSP_EXPORTS(SX_WRAPPER_SLOT)

protected:
    void ResolveFunctions() override;
    void ClearFunctions() override;
};

#undef SX_WRAPPER_SLOT

// Encoders of the suite folder: module paths and the extension each writes, in folder order.
struct TEncoderPluginList {
    QStringList Paths, Extensions;
};
// Decoders: one row per (module, extension) pair, so a module that reads several extensions has several rows.
struct TDecoderPluginList {
    QStringList Paths, Extensions, Descriptions;
};

// Finds, loads and lists the plug-ins of one suite folder. The loader keeps only the message log record and the
// folder; the wrappers it fills belong to the caller. It reports through its results and the trace only: the
// calling operation writes the error line.
class TPluginModules {
public:
    // Log: the record every instance writes to (copied). ModuleFolder: the suite folder, absolute, with "/".
    TPluginModules(const SX_MESSAGE_LOG& Log, QString ModuleFolder);

    // Loads "encoder/<Name>.so" into the wrapper (destroying and unloading what it held) and creates an instance.
    // True when there is an instance. A name that is empty or holds a "/" is refused: it would reach outside the
    // encoder folder.
    bool LoadEncoder(const QString& Name, TEncoderPlugin& Encoder);
    // The same for "DSPs/<Name>.so".
    bool LoadDSP(const QString& Name, TDSPPlugin& DSP);
    // Gives the wrapper a new instance of the decoder for the file's extension: the module it holds already when
    // it was loaded for that extension, else the one the decoder cache names, else the first in the decoder folder
    // (by name) that decodes the extension, which is then cached. True when there is an instance.
    bool FindDecoder(const QString& FilePath, TDecoderPlugin& Decoder);

    // Every encoder that loads, gives an instance and answers its extension.
    TEncoderPluginList ListEncoders();
    // Every extension of every decoder that loads and answers; entries whose extension holds ".IGNORE" are left
    // out.
    TDecoderPluginList ListDecoders();
    // The paths of the DSP modules (not loaded), sorted in code-unit order.
    QStringList ListDSPs();

    // The module path an encoder or DSP name stands for.
    QString EncoderPath(const QString& Name) const;
    QString DSPPath(const QString& Name) const;
    const QString& ModuleFolder() const { return FModuleFolder; }

private:
    // Loads the module for the extension and keeps it with an instance when one of its entries is the extension.
    bool TestDecoder(const QString& Path, const QString& Extension, TDecoderPlugin& Decoder);

    SX_MESSAGE_LOG FLog;
    QString FModuleFolder;
};
