#include "DynamicLibrary.h"

#include "UserFolders.h"

#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>
#include <link.h>

namespace {

// dlerror() is per thread and cleared by reading it; take it right after the failing call.
QString TakeLoaderError(const QString& fallback)
{
    const char* message = dlerror();
    return message ? QString::fromLocal8Bit(message) : fallback;
}

} // namespace

TDynamicLibrary::~TDynamicLibrary()
{
    Unload();
}

bool TDynamicLibrary::Load(const QString& path)
{
    Unload();
    FLastError.clear();
    // dlopen(NULL) would hand back the program itself, not a failure.
    if (path.isEmpty()) {
        FLastError = QStringLiteral("No library file given.");
        return false;
    }
    dlerror();
    FHandle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!FHandle) {
        FLastError = TakeLoaderError(QStringLiteral("Cannot load \"%1\".").arg(path));
        return false;
    }
    return true;
}

void TDynamicLibrary::Unload()
{
    if (FHandle) {
        dlclose(FHandle);
        FHandle = nullptr;
    }
}

void* TDynamicLibrary::Resolve(const char* name) const
{
    if (!FHandle || !name)
        return nullptr;
    return dlsym(FHandle, name);
}

QString ModuleFolderOf(const void* address)
{
    Dl_info info{};
    link_map* map = nullptr;
    if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP))
        return QString();
    // The main program's entry has no name of its own (dli_fname is then whatever argv[0] was), so ask /proc.
    QString path;
    if (!map || !map->l_name || !*map->l_name || !info.dli_fname || !*info.dli_fname)
        path = ProgramPath();
    else
        path = QFileInfo(QFile::decodeName(info.dli_fname)).absoluteFilePath();
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash + 1);
}
