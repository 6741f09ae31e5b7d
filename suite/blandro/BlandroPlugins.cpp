/*
 * Finds plug-in modules in the suite's folders and binds each to a table of function pointers and
 * one instance. Load and Unload are written once for every family and reach the family's own
 * create and destroy exports through TFamily. FindDecoder picks a module by asking loaded decoders
 * what they decode, while PluginPath only works out a path from a name and leaves the loading to
 * its caller.
 */
#include "BlandroPlugins.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

QString FromUtf16(const SX_CHAR* Text)
{
    return Text ? QString::fromUtf16(Text) : QString();
}

// Gives the template the parts that differ between families: the list of exports and the names of
// the create and destroy calls. It has no general body, so a family without its own specialization
// does not compile.
template <class Functions> struct TFamily;

template <> struct TFamily<TSxDecoderFunctions> {
    static bool Resolve(TDynamicLibrary& Library, TSxDecoderFunctions& F, QString& Missing)
    {
// Runs once for each export in the list and does not stop at a failure, so Missing ends up with
// the last name that was not found. An empty Missing means that the table is complete.
#define SX_RESOLVE(name, result, params)                                                                               \
    F.name = reinterpret_cast<PFN_SX_##name>(Library.Resolve(#name));                                                  \
    if (!F.name)                                                                                                       \
        Missing = QStringLiteral(#name);
        SX_DECODER_EXPORTS(SX_RESOLVE)
        return Missing.isEmpty();
    }
    static SX_INSTANCE Create(const TSxDecoderFunctions& F, const SX_MESSAGE_LOG* Log)
    {
        return F.Create(Log);
    }
    static void Destroy(const TSxDecoderFunctions& F, SX_INSTANCE I)
    {
        F.Destroy(I);
    }
};

template <> struct TFamily<TSxEncoderFunctions> {
    static bool Resolve(TDynamicLibrary& Library, TSxEncoderFunctions& F, QString& Missing)
    {
        SX_ENCODER_EXPORTS(SX_RESOLVE)
        return Missing.isEmpty();
    }
    static SX_INSTANCE Create(const TSxEncoderFunctions& F, const SX_MESSAGE_LOG* Log) { return F.ENC_Create(Log); }
    static void Destroy(const TSxEncoderFunctions& F, SX_INSTANCE I) { F.ENC_Destroy(I); }
};

template <> struct TFamily<TSxDSPFunctions> {
    static bool Resolve(TDynamicLibrary& Library, TSxDSPFunctions& F, QString& Missing)
    {
        SX_DSP_EXPORTS(SX_RESOLVE)
#undef SX_RESOLVE
        return Missing.isEmpty();
    }
    static SX_INSTANCE Create(const TSxDSPFunctions& F, const SX_MESSAGE_LOG* Log)
    {
        return F.DSP_Create(Log);
    }
    static void Destroy(const TSxDSPFunctions& F, SX_INSTANCE I)
    {
        F.DSP_Destroy(I);
    }
};

} // namespace

template <class Functions>
bool TSxPlugin<Functions>::Load(const QString& Path, const SX_MESSAGE_LOG& Log, QString& Error)
{
    // Dropping the earlier module first lets one object be loaded again and again, as FindDecoder
    // does while it tries modules.
    Unload();
    if (!FLibrary.Load(Path)) {
        Error = QStringLiteral("Cannot load '%1': %2").arg(Path, FLibrary.LastError());
        return false;
    }
    QString missing;
    if (!TFamily<Functions>::Resolve(FLibrary, FFunctions, missing)) {
        Error = QStringLiteral("'%1' is no plug-in of its kind (it lacks %2)").arg(Path, missing);
        // No instance exists yet, so Unload skips the destroy call, whose pointer may be null
        // here, and only clears the table and releases the module.
        Unload();
        return false;
    }
    FInstance = TFamily<Functions>::Create(FFunctions, &Log);
    if (!FInstance) {
        Error = QStringLiteral("'%1' gave no instance").arg(Path);
        Unload();
        return false;
    }
    FPath = Path;
    return true;
}

template <class Functions> void TSxPlugin<Functions>::Unload()
{
    // Destroy runs code inside the module, so it must come before the library is unloaded. The
    // table is cleared as well, since its pointers would then lead nowhere. The zeroed instance
    // makes a second Unload, such as the destructor's, skip the destroy call.
    if (FInstance)
        TFamily<Functions>::Destroy(FFunctions, FInstance);
    FInstance = 0;
    FFunctions = Functions();
    FLibrary.Unload();
    FPath.clear();
}

// The member bodies live in this file, so other files can link only to the families instantiated
// here. A new family needs its own line.
template class TSxPlugin<TSxDecoderFunctions>;
template class TSxPlugin<TSxEncoderFunctions>;
template class TSxPlugin<TSxDSPFunctions>;

QString SuiteFolder()
{
    // The link is resolved to the real program file, so starting blandro through a symbolic link
    // still gives the folder where the program itself lies. Qt's answer serves when the link
    // cannot be resolved.
    QString folder = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    if (folder.isEmpty())
        folder = QCoreApplication::applicationDirPath();
    return folder + QLatin1Char('/');
}

QString PathExtension(const QString& Path)
{
    const qsizetype dot = Path.lastIndexOf(u'.');
    // A dot before the last slash belongs to a folder: "/a.b/song" gives ".", while
    // "/a.b/Song.FLAC" gives ".flac".
    if (dot < 0 || dot < Path.lastIndexOf(u'/'))
        return QStringLiteral(".");
    QString extension = Path.mid(dot);
    for (QChar& c : extension)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    return extension;
}

bool FindDecoder(const QString& SuiteFolder, const QString& FilePath, const SX_MESSAGE_LOG& Log, TSxDecoder& Decoder,
                 QString& Error)
{
    const QString extension = PathExtension(FilePath);
    const QDir folder(SuiteFolder + QStringLiteral("decoder"));
    const QStringList files = folder.entryList({QStringLiteral("*.so")}, QDir::Files, QDir::Name);
    for (const QString& file : files) {
        QString loadError;
        // A module that does not load is passed over and its reason dropped, so one bad module
        // does not end the search.
        if (!Decoder.Load(folder.filePath(file), Log, loadError))
            continue;
        // The index counts up from 0 until the decoder refuses it or gives no extension; that is
        // the end of its list.
        for (uint32_t index = 0;; ++index) {
            SX_QUERY query{};
            query.Index = index;
            if (!Decoder.Call().Get(Decoder.Instance(), u"Decodes", &query) || !query.Extension)
                break;
            // The decoder's entry is normalized like the file's own extension, so ".FLAC" matches
            // "song.flac". On a match the decoder stays loaded for the caller.
            if (PathExtension(FromUtf16(query.Extension)) == extension)
                return true;
        }
        Decoder.Unload();
    }
    Error = QStringLiteral("No decoder for '%1' files in '%2'").arg(extension, folder.path());
    return false;
}

bool PluginPath(const QString& SuiteFolder, const QString& Family, const QString& Name, QString& Path, QString& Error)
{
    if (Name.isEmpty() || Name.contains(u'/') || Name == QStringLiteral(".") || Name == QStringLiteral("..")) {
        Error = QStringLiteral("Invalid plug-in name '%1'").arg(Name);
        return false;
    }
    Path = SuiteFolder + Family + QLatin1Char('/') + Name + QStringLiteral(".so");
    // Names are matched without regard to case, as the host library matches them ("flac" is "FLAC").
    if (!QFileInfo(Path).isFile()) {
        const QFileInfoList modules =
            QDir(SuiteFolder + Family).entryInfoList({QStringLiteral("*.so")}, QDir::Files, QDir::Name);
        // An exact spelling has already won by now; among names that differ only in case, the
        // first in name order is taken.
        for (const QFileInfo& module : modules)
            if (module.completeBaseName().compare(Name, Qt::CaseInsensitive) == 0) {
                Path = module.filePath();
                return true;
            }
    }
    // After a search without a match, Path still holds the spelling that was asked for, and the
    // error shows it.
    if (!QFileInfo(Path).isFile()) {
        Error = QStringLiteral("No plug-in '%1' (%2)").arg(Name, Path);
        return false;
    }
    return true;
}
