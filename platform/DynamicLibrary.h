#pragma once
// A shared library loaded by full path (dlopen RTLD_NOW | RTLD_LOCAL), unloaded when the object goes. The system
// counts loads, so a library stays in memory while any object holds it. Used by one thread at a time; unload only
// after every object the library handed out is gone.

#include <QString>

class TDynamicLibrary {
public:
    TDynamicLibrary() = default;
    ~TDynamicLibrary();
    TDynamicLibrary(const TDynamicLibrary&) = delete;
    TDynamicLibrary& operator=(const TDynamicLibrary&) = delete;

    // False with the loader's message in LastError() when the file cannot be loaded.
    bool Load(const QString& path);
    void Unload();
    bool IsLoaded() const { return FHandle != nullptr; }
    // The address of an exported symbol, or null.
    void* Resolve(const char* name) const;
    QString LastError() const { return FLastError; }

private:
    void* FHandle = nullptr;
    QString FLastError;
};

// The folder (with a trailing "/") of the loaded file that holds the given address, found with dladdr.
QString ModuleFolderOf(const void* address);
