#pragma once

#include "DynamicLibrary.h"
#include "PluginAPI.h"

#include <QString>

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
