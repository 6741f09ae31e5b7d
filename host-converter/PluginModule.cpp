/*
 * Ties one library load to its function slots, loadable flag and path, so that they are filled and
 * emptied together.
 */
#include "PluginModule.h"

#include "SuiteFiles.h"
#include "TraceLog.h"

#include <QFile>

TPluginModule::~TPluginModule() = default;

bool TPluginModule::Load(const QString& Path)
{
    if (FLibrary.IsLoaded())
        return FLoadable;
    // Set before resolving, because Resolve only ever clears the flag.
    FLoadable = true;
    if (!FLibrary.Load(QFile::decodeName(SxNativePath(SxLongPath(Path, SxFileOpenPathLimit))))) {
        FLoadable = false;
        return false;
    }
    ResolveFunctions();
    FPath = Path;
    return FLoadable;
}

void TPluginModule::Unload()
{
    // Destroying needs the family's destroy function, so it comes before the slots are emptied.
    DestroyInstance();
    ClearFunctions();
    FLibrary.Unload();
    FLoadable = false;
    FPath.clear();
}
