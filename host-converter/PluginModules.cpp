/*
 * Turns a plug-in name or a file's extension into a loaded module with a live instance, and lists
 * what the folders hold. Encoders and DSPs go straight from name to path. A decoder is searched
 * for in three steps: the module already in the wrapper, the cached path, then the folder, where
 * TestDecoder asks each candidate which extensions it reads. A candidate that fails is unloaded
 * again, because a wrapper that still holds a module would not load the next one.
 */
#include "PluginModules.h"

#include "SuiteFiles.h"
#include "SuiteLocation.h"
#include "SuiteSettings.h"
#include "TraceLog.h"

#include <utility>

namespace {

const QString ModuleSuffix = QStringLiteral(".so");

const QString DecoderFolder = QStringLiteral("decoder/");

const QString EncoderFolder = QStringLiteral("encoder/");

const QString DSPFolder = QStringLiteral("DSPs/");

// The decoder list loads modules for no particular extension.
const QString UnusedExtension = QStringLiteral(".NOTUSING");

// A plug-in that answered every index would keep a listing going for ever; no decoder reads this many types.
constexpr uint32_t MaximumDecoderEntries = 4096;

// A null pointer becomes an empty text; otherwise the text is read up to its terminating zero.
QString Text(const SX_CHAR* Value)
{
    return Value ? QString::fromUtf16(Value) : QString();
}

// The pointer leads into Value's own buffer and is good only while Value lives. The temporaries
// passed below last until the end of the full expression, which covers the plug-in call.
const SX_CHAR* Name(const QString& Value)
{
    return reinterpret_cast<const SX_CHAR*>(Value.utf16());
}

// A plug-in name is a file title in its family's folder: a "/" would reach a module anywhere else.
bool UsableModuleName(const QString& Value)
{
    // A zero character would end the path early once it is handled as a C string.
    return !Value.isEmpty() && !Value.contains(QLatin1Char('/')) && !Value.contains(QChar(0));
}

} // namespace

TPluginModules::TPluginModules(const SX_MESSAGE_LOG& Log, QString ModuleFolder)
    : FLog(Log), FModuleFolder(std::move(ModuleFolder))
{
    // The path functions simply join the parts, so "/suite" has to become "/suite/". An empty
    // folder stays empty and gives relative paths.
    if (!FModuleFolder.isEmpty() && !FModuleFolder.endsWith(QLatin1Char('/')))
        FModuleFolder += QLatin1Char('/');
}

QString TPluginModules::EncoderPath(const QString& Name) const
{
    return FModuleFolder + EncoderFolder + Name + ModuleSuffix;
}

QString TPluginModules::DSPPath(const QString& Name) const
{
    return FModuleFolder + DSPFolder + Name + ModuleSuffix;
}

bool TPluginModules::LoadEncoder(const QString& Name, TEncoderPlugin& Encoder)
{
    const TTraceScope scope(FLog, "clSxCodecHandler::LoadEncoder");
    const QString path = EncoderPath(Name);
    SxTrace(QStringLiteral("Loading Encoder '") + path + QLatin1Char('\''), FLog);
    // Unloading comes before the name check, so a refused name also leaves the wrapper empty, and
    // Load does not just keep the earlier module.
    Encoder.Unload();
    if (!UsableModuleName(Name))
        return false;
    if (!Encoder.Load(path))
        return false;
    return Encoder.CreateInstance(FLog);
}

bool TPluginModules::LoadDSP(const QString& Name, TDSPPlugin& DSP)
{
    const TTraceScope scope(FLog, "clSxCodecHandler::LoadDSP");
    const QString path = DSPPath(Name);
    SxTrace(QStringLiteral("Loading DSP '") + path + QLatin1Char('\''), FLog);
    DSP.Unload();
    if (!UsableModuleName(Name))
        return false;
    if (!DSP.Load(path))
        return false;
    return DSP.CreateInstance(FLog);
}

// Asks for entries by rising index until one matches or the plug-in has no more. On success the
// wrapper keeps the module and its instance; on every other way out it is unloaded.
bool TPluginModules::TestDecoder(const QString& Path, const QString& Extension, TDecoderPlugin& Decoder)
{
    if (Decoder.Load(Path, Extension) && Decoder.CreateInstance(FLog)) {
        for (uint32_t index = 0; index < MaximumDecoderEntries; ++index) {
            // A fresh query each round keeps an extension pointer of the previous entry from being
            // taken for a new answer.
            SX_QUERY query{};
            query.Index = index;
            if (!Decoder.Get(Decoder.Instance, Name(QStringLiteral("Decodes")), &query) || !query.Extension)
                break;
            if (SxSameExtension(Text(query.Extension), Extension))
                return true;
        }
    }
    Decoder.Unload();
    return false;
}

bool TPluginModules::FindDecoder(const QString& FilePath, TDecoderPlugin& Decoder)
{
    const TTraceScope scope(FLog, "clSxCodecHandler::FindDecoder");
    // Done before anything can fail, so a file without a decoder does not leave the previous
    // file's instance in the wrapper.
    Decoder.DestroyInstance();
    const QString extension = SxExtension(FilePath);

    // The module in hand reads this extension already: only a new instance is needed.
    if (Decoder.IsLoaded() && Decoder.Loadable() && !Decoder.FExtension.isEmpty() &&
        SxSameExtension(Decoder.FExtension, extension))
        return Decoder.CreateInstance(FLog);

    const QString cached = SuiteSettingsReadText(SuiteDecoderCacheKeyPath, extension);
    bool found = !cached.isEmpty() && TestDecoder(cached, extension, Decoder);
    if (!found) {
        // A stale cache value (module gone, or no longer reading the extension) gives way to the folder search.
        for (const QString& path : SxListFiles(FModuleFolder + DecoderFolder, ModuleSuffix)) {
            // The cached module was tried just above and failed, so it is not loaded a second
            // time.
            if (path == cached)
                continue;
            if (TestDecoder(path, extension, Decoder)) {
                found = true;
                break;
            }
        }
    }
    if (!found)
        return false;
    SxTrace(QStringLiteral("Decoder for '") + extension + QStringLiteral("': '") + Decoder.FPath + QLatin1Char('\''),
            FLog);
    // A hit on the cached path writes nothing; only a module found by the folder search is stored.
    if (Decoder.FPath != cached)
        SuiteSettingsWriteText(SuiteDecoderCacheKeyPath, extension, Decoder.FPath);
    return true;
}

TEncoderPluginList TPluginModules::ListEncoders()
{
    const TTraceScope scope(FLog, "clSxCodecHandler::ListEncoders");
    TEncoderPluginList list;
    for (const QString& path : SxListFiles(FModuleFolder + EncoderFolder, ModuleSuffix)) {
        TEncoderPlugin encoder;
        if (!encoder.Load(path) || !encoder.CreateInstance(FLog))
            continue;
        SX_QUERY query{};
        if (encoder.ENC_Get(encoder.Instance, Name(QStringLiteral("Extension")), &query) && query.Extension) {
            list.Paths.append(path);
            list.Extensions.append(Text(query.Extension));
        }
    }
    return list;
}

TDecoderPluginList TPluginModules::ListDecoders()
{
    const TTraceScope scope(FLog, "clSxCodecHandler::ListDecoders");
    TDecoderPluginList list;
    for (const QString& path : SxListFiles(FModuleFolder + DecoderFolder, ModuleSuffix)) {
        TDecoderPlugin decoder;
        if (!decoder.Load(path, UnusedExtension) || !decoder.CreateInstance(FLog))
            continue;
        for (uint32_t index = 0; index < MaximumDecoderEntries; ++index) {
            SX_QUERY query{};
            query.Index = index;
            // Here a missing description ends the listing too, while TestDecoder needs only the
            // extension.
            if (!decoder.Get(decoder.Instance, Name(QStringLiteral("Decodes")), &query) || !query.Extension ||
                !query.Description)
                break;
            const QString extension = Text(query.Extension);
            // Entries a decoder keeps for its own use are marked in their extension text.
            if (extension.contains(QStringLiteral(".IGNORE")))
                continue;
            // The three lists grow together, so one index describes one row.
            list.Paths.append(path);
            list.Extensions.append(extension);
            list.Descriptions.append(Text(query.Description));
        }
    }
    return list;
}

QStringList TPluginModules::ListDSPs()
{
    return SxListFiles(FModuleFolder + DSPFolder, ModuleSuffix);
}
