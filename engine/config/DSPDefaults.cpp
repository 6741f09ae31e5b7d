#include "DSPDefaults.h"

#include "DynamicLibrary.h"
#include "FileSystem.h"
#include "PluginAPI.h"

#include <QFileInfo>

namespace {

// Every export of the family, so that a module the suite would not load is not used here either.
struct TDSPModule {
#define QM_DSP_SLOT(name, type, params) PFN_SX_##name name = nullptr;
    SX_DSP_EXPORTS(QM_DSP_SLOT)
#undef QM_DSP_SLOT
};

} // namespace

TDSPDefaults ReadDSPDefaultSettings(const QString& SuiteFolder, const QString& DSPName)
{
    TDSPDefaults result;
    // A name is a module's file title: anything that would lead out of the DSP folder is no DSP of the suite.
    if (DSPName.isEmpty() || DSPName.contains(QLatin1Char('/')) || DSPName == QLatin1String("..")) {
        result.Error = QStringLiteral("'%1' is not a DSP name").arg(DSPName);
        return result;
    }
    const QString path =
        IncludeTrailingSeparator(SuiteFolder) + QStringLiteral("DSPs/") + DSPName + QStringLiteral(".so");
    if (!QFileInfo(path).isFile()) {
        result.Error = QStringLiteral("its module '%1' does not exist").arg(path);
        return result;
    }
    TDynamicLibrary library;
    if (!library.Load(path)) {
        result.Error = QStringLiteral("its module '%1' cannot be loaded: %2").arg(path, library.LastError());
        return result;
    }
    TDSPModule module;
#define QM_DSP_RESOLVE(name, type, params)                                                                             \
    module.name = reinterpret_cast<PFN_SX_##name>(library.Resolve(#name));                                             \
    if (!module.name) {                                                                                                \
        result.Error = QStringLiteral("its module '%1' does not export %2").arg(path, QStringLiteral(#name));          \
        return result;                                                                                                 \
    }
    SX_DSP_EXPORTS(QM_DSP_RESOLVE)
#undef QM_DSP_RESOLVE

    // A log record of zeros: the instance writes its lines nowhere. What went wrong is said by the result.
    const SX_MESSAGE_LOG log{};
    const SX_INSTANCE instance = module.DSP_Create(&log);
    if (instance == 0) {
        result.Error = QStringLiteral("its module '%1' gives no instance").arg(path);
        return result;
    }
    SX_QUERY query{};
    // The text belongs to the instance: copied before the instance goes.
    if (module.DSP_Get(instance, u"Settings", &query) != 0 && query.Extension) {
        result.Settings = QString::fromUtf16(query.Extension);
        result.Known = true;
    } else {
        result.Error = QStringLiteral("its module '%1' does not give its settings").arg(path);
    }
    module.DSP_Destroy(instance);
    return result;
}
