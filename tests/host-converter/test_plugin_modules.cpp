// The plug-in loader against the suite's real modules (two decoders that both read ".wav", five encoders, four
// DSPs) and two test decoders: the decoder cache (cached module first, the folder's first module otherwise, stale
// values replaced, letter case, files without an extension), reuse of a loaded decoder, modules that lack an
// export, the lists and loading encoders and DSPs by name.
#include "PluginModules.h"

#include "SuiteFiles.h"
#include "SuiteLocation.h"
#include "SuiteSettings.h"
#include "TestModule.h"
#include "TraceLog.h"
#include "testutils.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

const QString TestDecoderFolder = QStringLiteral(QM_SX_TEST_DECODER_DIR);
const QString TestDecoderPath = TestDecoderFolder + QStringLiteral("TestDecoder.so");
const QString NoDeletePath = TestDecoderFolder + QStringLiteral("NoDelete.so");

QString Cached(const QString& Extension)
{
    return SuiteSettingsReadText(SuiteDecoderCacheKeyPath, Extension);
}

void Cache(const QString& Extension, const QString& Path)
{
    ASSERT_TRUE(SuiteSettingsWriteText(SuiteDecoderCacheKeyPath, Extension, Path));
}

void Link(const QString& Target, const QString& LinkPath)
{
    ASSERT_EQ(::symlink(QFile::encodeName(Target).constData(), QFile::encodeName(LinkPath).constData()), 0)
        << LinkPath.toStdString();
}

// How often the test decoder's Create and Get ran. Holding the module open keeps its counts across the loader's
// own loads and unloads.
class TTestDecoderCalls {
public:
    TTestDecoderCalls() : FHandle(dlopen(QFile::encodeName(TestDecoderPath).constData(), RTLD_NOW | RTLD_LOCAL))
    {
        if (FHandle)
            FCalls = reinterpret_cast<void (*)(int32_t*, int32_t*)>(dlsym(FHandle, "SxTestDecoderCalls"));
    }
    ~TTestDecoderCalls()
    {
        if (FHandle)
            dlclose(FHandle);
    }
    TTestDecoderCalls(const TTestDecoderCalls&) = delete;
    TTestDecoderCalls& operator=(const TTestDecoderCalls&) = delete;
    bool Ready() const { return FCalls != nullptr; }
    // Creates and Gets so far.
    std::pair<int32_t, int32_t> Now() const
    {
        int32_t creates = 0, gets = 0;
        FCalls(&creates, &gets);
        return {creates, gets};
    }

private:
    void* FHandle;
    void (*FCalls)(int32_t*, int32_t*) = nullptr;
};

class PluginModules : public testing::Test {
protected:
    void SetUp() override
    {
        // A configuration store of its own per case, so no decoder cache value leaks from one case to the next.
        setenv("XDG_CONFIG_HOME", QFile::encodeName(testutils::MakeScratchFolder(QStringLiteral("config"))).constData(),
               1);
    }

    // A suite folder holding the real decoders and, when asked, the test decoders (as links).
    static QString MakeSuite(bool WithTestDecoders)
    {
        const QString folder = testutils::MakeScratchFolder(QStringLiteral("suite"));
        EXPECT_TRUE(QDir().mkpath(folder + QStringLiteral("decoder")));
        for (const char* name : {"FFmpeg.so", "Wave.so"})
            Link(RealSuite + QStringLiteral("decoder/") + QLatin1String(name),
                 folder + QStringLiteral("decoder/") + QLatin1String(name));
        if (WithTestDecoders) {
            Link(TestDecoderPath, folder + QStringLiteral("decoder/TestDecoder.so"));
            Link(NoDeletePath, folder + QStringLiteral("decoder/NoDelete.so"));
        }
        return folder;
    }

    static inline const QString RealSuite = sxtest::SuiteFolder();
    const QString FFmpeg = RealSuite + QStringLiteral("decoder/FFmpeg.so");
    const QString Wave = RealSuite + QStringLiteral("decoder/Wave.so");
    // The plug-ins write nothing: every handle of the record is 0.
    const SX_MESSAGE_LOG FLog{0, 0, 0};
};

} // namespace

TEST_F(PluginModules, WithoutACacheValueTheFirstDecoderByNameWinsAndIsCached)
{
    TPluginModules handler(FLog, RealSuite);
    TDecoderPlugin decoder;
    ASSERT_TRUE(handler.FindDecoder(QStringLiteral("/music/a.wav"), decoder));
    EXPECT_NE(decoder.Instance, 0u);
    EXPECT_EQ(decoder.FPath, FFmpeg); // "FFmpeg.so" sorts before "Wave.so"
    EXPECT_EQ(decoder.FExtension, QStringLiteral(".wav"));
    EXPECT_EQ(Cached(QStringLiteral(".wav")), FFmpeg);
}

TEST_F(PluginModules, TheCachedDecoderWinsAlsoForACapitalExtension)
{
    Cache(QStringLiteral(".wav"), Wave);
    TPluginModules handler(FLog, RealSuite);
    for (const char* path : {"/music/a.wav", "/music/B.WAV"}) {
        TDecoderPlugin decoder;
        ASSERT_TRUE(handler.FindDecoder(QString::fromLatin1(path), decoder)) << path;
        EXPECT_EQ(decoder.FPath, Wave) << path;
        EXPECT_NE(decoder.Instance, 0u);
    }
    EXPECT_EQ(Cached(QStringLiteral(".wav")), Wave);
}

TEST_F(PluginModules, AStaleCacheValueIsReplacedByTheFolderSearch)
{
    struct TCase {
        const char* Why;
        QString Extension, CachedPath;
    };
    const TCase cases[] = {
        {"module gone", QStringLiteral(".wav"), RealSuite + QStringLiteral("decoder/Gone.so")},
        {"module no longer reads the extension", QStringLiteral(".flac"), Wave},
    };
    TPluginModules handler(FLog, RealSuite);
    for (const TCase& c : cases) {
        Cache(c.Extension, c.CachedPath);
        TDecoderPlugin decoder;
        ASSERT_TRUE(handler.FindDecoder(QStringLiteral("/music/song") + c.Extension, decoder)) << c.Why;
        EXPECT_EQ(decoder.FPath, FFmpeg) << c.Why;
        EXPECT_EQ(Cached(c.Extension), FFmpeg) << c.Why;
    }
}

TEST_F(PluginModules, AFileWithoutExtensionIsLookedUpUnderADot)
{
    // The test decoder is outside the folder: only the cache value "." can lead to it.
    Cache(QStringLiteral("."), TestDecoderPath);
    TPluginModules handler(FLog, MakeSuite(false));
    for (const char* path : {"/music/README", "/music.d/README", "/music/"}) {
        TDecoderPlugin decoder;
        ASSERT_TRUE(handler.FindDecoder(QString::fromLatin1(path), decoder)) << path;
        EXPECT_EQ(decoder.FPath, TestDecoderPath);
    }
}

TEST_F(PluginModules, ASecondFindForTheSameExtensionOnlyMakesANewInstance)
{
    const TTestDecoderCalls calls;
    ASSERT_TRUE(calls.Ready());
    TPluginModules handler(FLog, MakeSuite(true));
    TDecoderPlugin decoder;
    ASSERT_TRUE(handler.FindDecoder(QStringLiteral("/music/a.tda"), decoder));
    const SX_INSTANCE first = decoder.Instance;
    const auto before = calls.Now();

    ASSERT_TRUE(handler.FindDecoder(QStringLiteral("/other/b.TDA"), decoder));
    const auto after = calls.Now();
    EXPECT_EQ(after.first, before.first + 1); // one Create
    EXPECT_EQ(after.second, before.second);   // and no search through the "Decodes" list
    EXPECT_NE(decoder.Instance, 0u);
    EXPECT_NE(decoder.Instance, first);

    // Another extension is a search of its own.
    ASSERT_TRUE(handler.FindDecoder(QStringLiteral("/music/c.tdb"), decoder));
    EXPECT_GT(calls.Now().second, after.second);
    EXPECT_EQ(decoder.FExtension, QStringLiteral(".tdb"));
}

TEST_F(PluginModules, ExtensionsMatchWithOnlyAToZFolded)
{
    TPluginModules handler(FLog, MakeSuite(true));
    TDecoderPlugin decoder;
    ASSERT_TRUE(handler.FindDecoder(QStringLiteral("/music/a.td\u00e9"), decoder));
    EXPECT_EQ(SxFileName(decoder.FPath), QStringLiteral("TestDecoder.so"));
    TDecoderPlugin other;
    EXPECT_FALSE(handler.FindDecoder(QStringLiteral("/music/a.td\u00c9"), other));
    EXPECT_EQ(other.Instance, 0u);
    EXPECT_FALSE(other.IsLoaded());
}

TEST_F(PluginModules, ADecoderWithoutDeleteATagIsNeverLoadable)
{
    const QString suite = MakeSuite(true);
    TPluginModules handler(FLog, suite);
    TDecoderPlugin decoder;
    // It alone reads ".tdn". It also claims ".tda", before the test decoder in folder order, and even the cache
    // naming it does not make it usable.
    EXPECT_FALSE(handler.FindDecoder(QStringLiteral("/music/a.tdn"), decoder));
    EXPECT_EQ(decoder.Instance, 0u);
    EXPECT_TRUE(Cached(QStringLiteral(".tdn")).isEmpty());
    Cache(QStringLiteral(".tda"), NoDeletePath);
    ASSERT_TRUE(handler.FindDecoder(QStringLiteral("/music/a.tda"), decoder));
    EXPECT_EQ(decoder.FPath, suite + QStringLiteral("decoder/TestDecoder.so"));
    EXPECT_EQ(Cached(QStringLiteral(".tda")), decoder.FPath);

    TDecoderPlugin direct;
    EXPECT_FALSE(direct.Load(NoDeletePath, QStringLiteral(".tdn")));
    EXPECT_FALSE(direct.Loadable());
    EXPECT_TRUE(direct.FExtension.isEmpty());
    EXPECT_EQ(direct.DeleteATag, nullptr);
    EXPECT_NE(direct.Create, nullptr); // the names it has are resolved all the same
    EXPECT_FALSE(direct.CreateInstance(FLog));
    // A loaded module answers its flag again until it is unloaded.
    EXPECT_FALSE(direct.Load(TestDecoderPath));
    direct.Unload();
    EXPECT_TRUE(direct.Load(TestDecoderPath));
}

TEST_F(PluginModules, AnExtensionNoDecoderReadsFindsNothing)
{
    TPluginModules handler(FLog, RealSuite);
    TDecoderPlugin decoder;
    EXPECT_FALSE(handler.FindDecoder(QStringLiteral("/music/a.xyz"), decoder));
    EXPECT_EQ(decoder.Instance, 0u);
    EXPECT_FALSE(decoder.IsLoaded());
    EXPECT_TRUE(Cached(QStringLiteral(".xyz")).isEmpty());
    // A suite folder without decoders.
    TPluginModules empty(FLog, testutils::MakeScratchFolder(QStringLiteral("empty-suite")));
    EXPECT_FALSE(empty.FindDecoder(QStringLiteral("/music/a.wav"), decoder));
}

TEST_F(PluginModules, ListsEveryEncoderWithItsExtension)
{
    TPluginModules handler(FLog, RealSuite);
    const TEncoderPluginList list = handler.ListEncoders();
    const QStringList names{"FLAC", "Ogg Vorbis", "Opus", "Wave", "mp3 (Lame)"};
    QStringList paths;
    for (const QString& name : names)
        paths.append(RealSuite + QStringLiteral("encoder/") + name + QStringLiteral(".so"));
    EXPECT_EQ(list.Paths, paths);
    EXPECT_EQ(list.Extensions, (QStringList{".flac", ".ogg", ".opus", ".wav", ".mp3"}));
}

TEST_F(PluginModules, ListsDecodersOncePerExtension)
{
    TPluginModules handler(FLog, RealSuite);
    const TDecoderPluginList list = handler.ListDecoders();
    ASSERT_EQ(list.Paths.size(), list.Extensions.size());
    ASSERT_EQ(list.Paths.size(), list.Descriptions.size());
    // FFmpeg's rows come first, then Wave's one row; both read ".wav".
    ASSERT_GT(list.Paths.size(), 10);
    EXPECT_EQ(list.Paths.first(), FFmpeg);
    EXPECT_EQ(list.Paths.last(), Wave);
    EXPECT_EQ(list.Paths.count(Wave), 1);
    EXPECT_EQ(list.Extensions.last(), QStringLiteral(".wav"));
    EXPECT_EQ(list.Extensions.count(QStringLiteral(".wav")), 2);
    EXPECT_TRUE(list.Extensions.contains(QStringLiteral(".flac"))) << list.Extensions.join(u'\n').toStdString();
    for (const QString& description : list.Descriptions)
        EXPECT_FALSE(description.isEmpty());
}

TEST_F(PluginModules, TheDecoderListLeavesOutIgnoredEntriesAndUnloadableModules)
{
    const QString suite = MakeSuite(true);
    TPluginModules handler(FLog, suite);
    const TDecoderPluginList list = handler.ListDecoders();
    QStringList testExtensions;
    for (qsizetype i = 0; i < list.Paths.size(); ++i) {
        EXPECT_NE(SxFileName(list.Paths[i]), QStringLiteral("NoDelete.so"));
        EXPECT_FALSE(list.Extensions[i].contains(QStringLiteral(".IGNORE"))) << list.Extensions[i].toStdString();
        if (list.Paths[i] == suite + QStringLiteral("decoder/TestDecoder.so"))
            testExtensions.append(list.Extensions[i]);
    }
    // The decoder's other entries are listed, in its own order.
    EXPECT_EQ(testExtensions, (QStringList{".tda", ".tdb", QStringLiteral(".td\u00e9"), "."}));
    EXPECT_FALSE(list.Extensions.contains(QStringLiteral(".tdn"))) << list.Extensions.join(u'\n').toStdString();
}

TEST_F(PluginModules, ListsDSPsSortedWithoutLoadingThem)
{
    TPluginModules handler(FLog, RealSuite);
    QStringList expected;
    for (const char* name : {"Channel Count", "ReplayGain", "Resample", "Volume"})
        expected.append(RealSuite + QStringLiteral("DSPs/") + QLatin1String(name) + QStringLiteral(".so"));
    EXPECT_EQ(handler.ListDSPs(), expected);
}

TEST_F(PluginModules, LoadsEncodersAndDSPsByName)
{
    TPluginModules handler(FLog, RealSuite);
    TEncoderPlugin encoder;
    for (const char* name : {"mp3 (Lame)", "FLAC", "Ogg Vorbis", "Opus", "Wave"}) {
        ASSERT_TRUE(handler.LoadEncoder(QString::fromLatin1(name), encoder)) << name;
        EXPECT_NE(encoder.Instance, 0u);
        SX_QUERY query{};
        EXPECT_NE(encoder.ENC_Get(encoder.Instance, u"Extension", &query), 0) << name;
        EXPECT_NE(query.Extension, nullptr);
    }
    TDSPPlugin dsp;
    for (const char* name : {"Volume", "Resample", "Channel Count", "ReplayGain"}) {
        ASSERT_TRUE(handler.LoadDSP(QString::fromLatin1(name), dsp)) << name;
        EXPECT_NE(dsp.Instance, 0u);
        SX_QUERY query{};
        EXPECT_NE(dsp.DSP_Get(dsp.Instance, u"Name", &query), 0) << name;
    }

    // A name that is not there, or that reaches out of the family's folder, loads nothing and leaves the wrapper
    // empty.
    for (const char* name : {"Missing", "", "../encoder/FLAC", "../DSPs/Volume"}) {
        EXPECT_FALSE(handler.LoadEncoder(QString::fromLatin1(name), encoder)) << name;
        EXPECT_EQ(encoder.Instance, 0u);
        EXPECT_FALSE(encoder.IsLoaded());
        EXPECT_FALSE(handler.LoadDSP(QString::fromLatin1(name), dsp)) << name;
        EXPECT_EQ(dsp.Instance, 0u);
        EXPECT_FALSE(dsp.IsLoaded());
    }
    // A DSP is not an encoder.
    EXPECT_FALSE(handler.LoadEncoder(QStringLiteral("Volume"), encoder));
}

TEST_F(PluginModules, LoadingTracesThePathInsideTheOperation)
{
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    SxResetTraceState();
    const SX_MESSAGE_LOG log{0, 0, fds[1]};
    {
        TPluginModules handler(log, RealSuite);
        TEncoderPlugin encoder;
        EXPECT_TRUE(handler.LoadEncoder(QStringLiteral("FLAC"), encoder));
    }
    QByteArray bytes(1 << 16, '\0');
    const ssize_t got = read(fds[0], bytes.data(), bytes.size());
    close(fds[0]);
    close(fds[1]);
    ASSERT_GT(got, 0);
    const QString trace = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), got / 2);
    EXPECT_EQ(trace, QStringLiteral("->->  [clSxCodecHandler::LoadEncoder]\r\n"
                                    "  Loading Encoder '") +
                         RealSuite +
                         QStringLiteral("encoder/FLAC.so'\r\n"
                                        "<-<-  [clSxCodecHandler::LoadEncoder]\r\n"));
}
