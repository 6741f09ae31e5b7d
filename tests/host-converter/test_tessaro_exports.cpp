// libtessaro.so as the program uses it: loaded by path from the suite folder of the build tree and every export
// resolved by name, over the suite's real plug-ins and the real blandro. Each export's result, outputs and the
// information and error lines it leaves: null handles, the name lists, the DSP chain and ID-tag list, reading,
// writing and deleting tags and pictures, audio properties and their texts, files that do not exist or that no
// decoder reads, outputs cut at their capacity, texts nobody collects, the codec dialog with stored settings, and
// whole conversions through blandro with a DSP chain, tags and progress to 100.
#include "ConverterAPI.h"
#include "SettingsStore.h"
#include "SuiteLocation.h"
#include "TestModule.h"
#include "UserFolders.h"
#include "audiofixtures.h"
#include "testutils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The longest time Follow waits for a job. If a job hangs, polling ends with the progress below
// 100 and the caller's check fails, so the run does not block forever.
constexpr auto Deadline = 120s;

// ---------------------------------------------------------------------------------------------------------------
// The library, loaded once by path as the program loads it

struct TTessaro {
// Expands to one function pointer per export, null until it is resolved. The same export list is
// expanded again with QM_RESOLVE below, so a name added to the list gets both its slot and its
// lookup without further edits here.
#define QM_SLOT(name, result, params) PFN_##name name = nullptr;
    QM_CONVERTER_EXPORTS(QM_SLOT)
#undef QM_SLOT
    QString Missing;
    // Empty when the library loaded. Missing has a meaning only then: after a failed load no name
    // is looked up, and it stays empty as well.
    QString LoadError;
};

// The local static is set up once, on the first call, and C++ makes that first call thread-safe,
// which matters to the case that starts several threads. The library handle is not closed, so the
// pointers stay valid until the process ends.
const TTessaro& Tessaro()
{
    static const TTessaro library = [] {
        TTessaro t;
        // RTLD_NOW binds every undefined symbol at load time, so a missing dependency shows up
        // here with a message and not in the middle of a later call. RTLD_LOCAL keeps the
        // library's own symbols from satisfying those of modules loaded later.
        void* handle = dlopen(QM_SUITE_BINARY_DIR "/libtessaro.so", RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            // The loader owns the message and may overwrite it at the next dl call, so it is
            // copied at once. All slots stay null in the returned record.
            t.LoadError = QString::fromLocal8Bit(dlerror());
            return t;
        }
#define QM_RESOLVE(name, result, params)                                                                               \
    t.name = reinterpret_cast<PFN_##name>(dlsym(handle, #name));                                                       \
    if (!t.name)                                                                                                       \
        t.Missing += QStringLiteral(#name " ");
        // For DACCreate this becomes dlsym(handle, "DACCreate") cast to PFN_DACCreate. A name that
        // is not found is added to Missing and the expansion goes on, so one run reports all
        // absent exports together.
        QM_CONVERTER_EXPORTS(QM_RESOLVE)
#undef QM_RESOLVE
        return t;
    }();
    return library;
}

// QM_CALL(DACClearDSPList, h) becomes Tessaro().DACClearDSPList(h): a call through the resolved
// pointer, with the argument types checked against the declared signature.
#define QM_CALL(name, ...) Tessaro().name(__VA_ARGS__)

// unique_ptr does not call its deleter for a null pointer, so a failed create is not followed by a
// destroy. Otherwise the instance goes at the end of the scope, before the locals declared ahead
// of it.
struct TDestroy {
    void operator()(void* Handle) const { QM_CALL(DACDestroy, Handle); }
};
using TInstance = std::unique_ptr<void, TDestroy>;

TInstance NewInstance()
{
    return TInstance(QM_CALL(DACCreate));
}

// Points into the QString, with a terminating NUL behind the text. A temporary lives until the end
// of the full expression, so U16(a + b) works as a call argument, but the pointer must not be kept
// beyond the call.
const char16_t* U16(const QString& Text)
{
    return reinterpret_cast<const char16_t*>(Text.utf16());
}

// The path ends in a separator; callers append names such as "decoder" directly.
QString SuiteFolder()
{
    return sxtest::SuiteFolder();
}

// A caller's output buffer of one capacity class, zero-filled, with a guard zone behind it that must stay as it was.
class TOutput {
public:
    // The capacity is in bytes, so half as many UTF-16 units fit, the terminator included. Behind
    // it lie 64 guard bytes of 0xA5. The value is not zero, so even a lone terminator written one
    // place too far changes the guard.
    explicit TOutput(int CapacityBytes) : FCapacity(CapacityBytes), FBytes(size_t(CapacityBytes) + Guard, 0)
    {
        std::memset(FBytes.data() + CapacityBytes, 0xA5, Guard);
    }
    char16_t* Text() { return reinterpret_cast<char16_t*>(FBytes.data()); }
    uint8_t* Bytes() { return FBytes.data(); }
    // Stops at the first NUL or at the capacity, whichever comes first. Output without a
    // terminator therefore gives a full-length text and does not run on into the guard bytes.
    QString Value() const
    {
        const auto* units = reinterpret_cast<const char16_t*>(FBytes.data());
        qsizetype length = 0;
        while (length < FCapacity / 2 && units[length])
            ++length;
        return QString::fromUtf16(units, length);
    }
    // Finds writes that landed in the 64 bytes right behind the capacity; a write further out is
    // beyond what this can see.
    bool GuardIntact() const
    {
        for (size_t i = size_t(FCapacity); i < FBytes.size(); ++i) {
            if (FBytes[i] != 0xA5)
                return false;
        }
        return true;
    }
    // Puts known text in the buffer before a call, so that a case can tell "left alone" from
    // "emptied". The old content is cleared first, which also terminates the new text. The text
    // must be shorter than the capacity, as nothing checks it.
    void Fill(const QString& Text)
    {
        std::memset(FBytes.data(), 0, size_t(FCapacity));
        std::memcpy(FBytes.data(), Text.utf16(), size_t(Text.size()) * 2);
    }

private:
    static constexpr size_t Guard = 64;
    int FCapacity;
    std::vector<uint8_t> FBytes;
};

// Reading takes the lines away: a second call right after gives an empty text. Cases use this in
// two ways, to check the lines of the calls just made and, with the result dropped, to clear the
// log before the step they look at.
QString Information(void* Instance)
{
    TOutput out(DAC_CAPACITY_MESSAGES);
    return QM_CALL(DACGetLastInfo, Instance, out.Text()) > 0 ? out.Value() : QString();
}

// Same scheme for the error lines, which are kept apart from the information lines: fetching one
// kind leaves the other in place.
QString Errors(void* Instance)
{
    TOutput out(DAC_CAPACITY_MESSAGES);
    return QM_CALL(DACGetLastError, Instance, out.Text()) > 0 ? out.Value() : QString();
}

// Every line ends in CR LF, the last one too, so Lines({"a", "b"}) is "a\r\nb\r\n". Comparing with
// the whole text also proves that no other line was logged.
QString Lines(std::initializer_list<QString> List)
{
    QString text;
    for (const QString& line : List)
        text += line + QStringLiteral("\r\n");
    return text;
}

// ---------------------------------------------------------------------------------------------------------------
// Fixtures

const QByteArray& Cover()
{
    // Made once, so the picture written into the fixture and the one compared later are the same
    // bytes.
    static const QByteArray cover = fixtures::MakeJPEG();
    return cover;
}

// A fresh copy of a tagged FLAC with a front cover: tests may change it.
QString TaggedFlac(const QString& Name = QStringLiteral("tagged.flac"))
{
    // Encoding the original is done once per process and each case gets a copy. The checks inside
    // are EXPECT and not ASSERT because a fatal assertion cannot be used in a function that
    // returns a value.
    static const QString original = [] {
        const QString path = testutils::MakeScratchFolder(QStringLiteral("originals")) + QStringLiteral("tagged.flac");
        // 48000 Hz, two channels, 16 bits and two seconds; the audio property case below expects
        // exactly these numbers back.
        const QString failure = fixtures::MakeAudio(path, {48000, 2, 16, 2.0});
        EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
        EXPECT_TRUE(fixtures::WriteTags(path, fixtures::SampleTags(), Cover()));
        return path;
    }();
    const QString copy = testutils::MakeScratchFolder(QStringLiteral("copy")) + Name;
    // QFile::copy does not overwrite, so the target name must still be free. It also carries over
    // the permissions of the original, and the next line makes sure that the owner can write to
    // the copy.
    EXPECT_TRUE(QFile::copy(original, copy));
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
    return copy;
}

// One answer of DACReadIDTag. Result is 1 for an entry, 2 for a picture that did not fit the given
// capacity, 0 past the end and -1 when the file could not be read.
struct TTagEntry {
    int32_t Result;
    QString Element;
    QString Value;
    QByteArray Picture;
};

// Capacity is what the library is told, while the buffer behind it always has the full picture
// size. Cases can therefore claim any smaller room without risking the test's own memory.
TTagEntry ReadTag(void* Instance, const QString& File, int32_t Index, int64_t Capacity = DAC_CAPACITY_PICTURE)
{
    TOutput element(DAC_CAPACITY_NAME), value(DAC_CAPACITY_TEXT);
    std::vector<uint8_t> picture(DAC_CAPACITY_PICTURE, 0);
    // Goes in as the room for the picture and comes back as the number of bytes copied. A picture
    // that does not fit must come back with no length, or the entry below would pick up zero bytes
    // as its picture.
    int64_t length = Capacity;
    TTagEntry entry;
    entry.Result =
        QM_CALL(DACReadIDTag, Instance, U16(File), Index, element.Text(), value.Text(), picture.data(), &length);
    entry.Element = element.Value();
    entry.Value = value.Value();
    if (length > 0)
        entry.Picture = QByteArray(reinterpret_cast<const char*>(picture.data()), qsizetype(length));
    return entry;
}

// Every entry of a file, read the way the program reads them.
std::vector<TTagEntry> ReadAllTags(void* Instance, const QString& File)
{
    std::vector<TTagEntry> entries;
    // Index 0 has to come first, because that call reads the file and the later ones answer from
    // what it found. A result of 2 is positive, so a picture that is too big does not end the
    // walk.
    for (int32_t index = 0;; ++index) {
        TTagEntry entry = ReadTag(Instance, File, index);
        // The end of the list and a failed read both stop here and both may leave the list empty;
        // callers that must know which it was look at the error lines.
        if (entry.Result <= 0)
            break;
        entries.push_back(entry);
    }
    return entries;
}

// Gives the first match and ignores the case of the element name. A missing element and one with
// an empty value both give an empty text.
QString TagValue(const std::vector<TTagEntry>& Entries, const QString& Element)
{
    for (const TTagEntry& entry : Entries) {
        if (entry.Element.compare(Element, Qt::CaseInsensitive) == 0)
            return entry.Value;
    }
    return QString();
}

// ---------------------------------------------------------------------------------------------------------------

TEST(TessaroExports, AllNamesResolve)
{
    // Fatal, and before the check of Missing, because Missing is empty after a failed load too and
    // would pass on its own.
    ASSERT_TRUE(Tessaro().LoadError.isEmpty()) << Tessaro().LoadError.toStdString();
    EXPECT_TRUE(Tessaro().Missing.isEmpty()) << Tessaro().Missing.toStdString();
}

TEST(TessaroExports, NullHandleAnswersZero)
{
    ASSERT_TRUE(Tessaro().LoadError.isEmpty());
    TOutput a(DAC_CAPACITY_TEXT), b(DAC_CAPACITY_TEXT), c(DAC_CAPACITY_TEXT);
    // A real, readable file, so a zero below can come from the null handle alone; a missing file
    // would be answered with -1.
    const QString file = TaggedFlac();
    WAVEFORMATEX wfx{};
    WAVEFORMATEXTENSIBLE wfxe{};
    int64_t n1 = 0, n2 = 0, n3 = 0;
    int32_t i1 = 0;
    uint32_t u1 = 0;
    std::vector<uint8_t> data(16);
    // Each call is wrapped in a function, so nothing runs while the table is built and a failure
    // is reported under the name of its export. The outputs are valid buffers, which leaves the
    // null handle as the reason to refuse.
    const std::vector<std::pair<const char*, std::function<int32_t()>>> calls = {
        {"DACShowSettings", [&] { return QM_CALL(DACShowSettings, nullptr, u"FLAC", u"", a.Text(), b.Text()); }},
        {"DACShowSettingsOnForm", [&] { return QM_CALL(DACShowSettingsOnForm, nullptr, u"FLAC", u"", nullptr, 0, 0); }},
        {"DACRemoveSettings", [&] { return QM_CALL(DACRemoveSettings, nullptr, nullptr, a.Text()); }},
        {"DACShowDSPSettings",
         [&] { return QM_CALL(DACShowDSPSettings, nullptr, u"Volume", u"", a.Text(), b.Text()); }},
        {"DACGetEncoder", [&] { return QM_CALL(DACGetEncoder, nullptr, 0, a.Text(), b.Text()); }},
        {"DACGetDecoder", [&] { return QM_CALL(DACGetDecoder, nullptr, 0, a.Text(), b.Text(), c.Text()); }},
        {"DACGetDSP", [&] { return QM_CALL(DACGetDSP, nullptr, 0, a.Text()); }},
        {"DACReadAudioProperties",
         [&] { return QM_CALL(DACReadAudioProperties, nullptr, U16(file), &wfx, &n1, &n2, &n3); }},
        {"DACReadAudioPropStrings",
         [&] { return QM_CALL(DACReadAudioPropStrings, nullptr, U16(file), 0, a.Text(), b.Text()); }},
        {"DACReadIDTag",
         [&] { return QM_CALL(DACReadIDTag, nullptr, U16(file), 0, a.Text(), b.Text(), data.data(), &n1); }},
        {"DACWriteIDTag", [&] { return QM_CALL(DACWriteIDTag, nullptr, U16(file), u"Title", u"x", data.data(), &n1); }},
        {"DACDeleteIDTag", [&] { return QM_CALL(DACDeleteIDTag, nullptr, U16(file), u""); }},
        {"DACSetPriority", [&] { return QM_CALL(DACSetPriority, nullptr, 0); }},
        {"DACSetCPU", [&] { return QM_CALL(DACSetCPU, nullptr, 1); }},
        {"DACSetTagWriteThrough", [&] { return QM_CALL(DACSetTagWriteThrough, nullptr, 1); }},
        {"DACClearDSPList", [&] { return QM_CALL(DACClearDSPList, nullptr); }},
        {"DACAddDSPToList", [&] { return QM_CALL(DACAddDSPToList, nullptr, u"Volume", u""); }},
        {"DACReadDSPList", [&] { return QM_CALL(DACReadDSPList, nullptr, 0, a.Text(), b.Text()); }},
        {"DACRemoveFromDSPList", [&] { return QM_CALL(DACRemoveFromDSPList, nullptr, 0); }},
        {"DACConvertAudio", [&] { return QM_CALL(DACConvertAudio, nullptr, U16(file), u"/tmp/x.mp3", u"FLAC", u""); }},
        {"DACGetProgress", [&] { return QM_CALL(DACGetProgress, nullptr, &i1); }},
        {"DACSetPause", [&] { return QM_CALL(DACSetPause, nullptr, 1); }},
        {"DACSetCancelled", [&] { return QM_CALL(DACSetCancelled, nullptr); }},
        {"DACGetLastInfo", [&] { return QM_CALL(DACGetLastInfo, nullptr, a.Text()); }},
        {"DACGetLastError", [&] { return QM_CALL(DACGetLastError, nullptr, a.Text()); }},
        {"DACAddIDTagToList", [&] { return QM_CALL(DACAddIDTagToList, nullptr, u"Title", u"x"); }},
        {"DACClearIDTagList", [&] { return QM_CALL(DACClearIDTagList, nullptr); }},
        {"DACReadIDTagList", [&] { return QM_CALL(DACReadIDTagList, nullptr, 0, a.Text(), b.Text()); }},
        {"DACRemoveFromIDTagList", [&] { return QM_CALL(DACRemoveFromIDTagList, nullptr, 0); }},
        {"DADOpenFile", [&] { return QM_CALL(DADOpenFile, nullptr, U16(file), &wfxe, &n1); }},
        {"DADDecodeBlock", [&] { return QM_CALL(DADDecodeBlock, nullptr, data.data(), &u1, &i1, &n1); }},
        {"DADSetPosition", [&] { return QM_CALL(DADSetPosition, nullptr, 0); }},
        {"DADCloseFile", [&] { return QM_CALL(DADCloseFile, nullptr); }},
        {"DAEOpenFile", [&] { return QM_CALL(DAEOpenFile, nullptr, u"/tmp/x.flac", u"FLAC", u"", &wfxe); }},
        {"DAEEncodeBlock", [&] { return QM_CALL(DAEEncodeBlock, nullptr, data.data(), &u1, &i1); }},
        {"DAECloseFile", [&] { return QM_CALL(DAECloseFile, nullptr); }},
    };
    for (const auto& [name, call] : calls)
        EXPECT_EQ(call(), 0) << name;
    // The one exception among the calls here: destroying nothing counts as done and answers 1.
    EXPECT_EQ(QM_CALL(DACDestroy, nullptr), 1);
    // Buffer a is shared by many of the calls above, so one look shows that none of them wrote
    // text into it before refusing.
    EXPECT_EQ(a.Value(), QString());
}

TEST(TessaroExports, EncoderAndDSPListsAreThePluginsOfTheSuiteFolder)
{
    const TInstance instance = NewInstance();
    ASSERT_TRUE(instance);
    QStringList encoders, extensions;
    TOutput name(DAC_CAPACITY_NAME), extension(DAC_CAPACITY_NAME);
    // The library gives no count. The walk goes up from 0 until an index is no longer answered
    // with a positive result.
    for (int32_t index = 0; QM_CALL(DACGetEncoder, instance.get(), index, name.Text(), extension.Text()) > 0; ++index) {
        encoders << name.Value();
        extensions << extension.Value();
    }
    // The order goes by code units: "mp3 (Lame)" comes after "Wave" because a small m ranks above
    // every capital.
    EXPECT_EQ(encoders, QStringList({QStringLiteral("FLAC"), QStringLiteral("Ogg Vorbis"), QStringLiteral("Opus"),
                                     QStringLiteral("Wave"), QStringLiteral("mp3 (Lame)")}));
    EXPECT_EQ(extensions, QStringList({QStringLiteral(".flac"), QStringLiteral(".ogg"), QStringLiteral(".opus"),
                                       QStringLiteral(".wav"), QStringLiteral(".mp3")}));
    // Past the end: 0 and the buffers as they were.
    name.Fill(QStringLiteral("keep"));
    EXPECT_EQ(QM_CALL(DACGetEncoder, instance.get(), int32_t(encoders.size()), name.Text(), extension.Text()), 0);
    // A negative index is refused like one past the end, and neither touches the buffers. The
    // extension buffer is not filled anew here; the name buffer with its known text stands for
    // both.
    EXPECT_EQ(QM_CALL(DACGetEncoder, instance.get(), -1, name.Text(), extension.Text()), 0);
    EXPECT_EQ(name.Value(), QStringLiteral("keep"));
    // One pair of lines for the whole walk: the calls with a higher index, the one past the end
    // and the one with -1 add nothing.
    EXPECT_EQ(Information(instance.get()), Lines({QStringLiteral("Getting list of available encoders"),
                                                  QStringLiteral("Finished getting list of available encoders")}));

    QStringList dsps;
    for (int32_t index = 0; QM_CALL(DACGetDSP, instance.get(), index, name.Text()) > 0; ++index)
        dsps << name.Value();
    // Sorted by path in code-unit order.
    EXPECT_EQ(dsps, QStringList({QStringLiteral("Channel Count"), QStringLiteral("ReplayGain"),
                                 QStringLiteral("Resample"), QStringLiteral("Volume")}));
    EXPECT_EQ(Information(instance.get()), Lines({QStringLiteral("Getting list of available DSPs"),
                                                  QStringLiteral("Finished getting list of available DSPs")}));
    // The second call in a row has nothing left to give.
    EXPECT_EQ(Information(instance.get()), QString());
    EXPECT_EQ(Errors(instance.get()), QString());
}

TEST(TessaroExports, DecoderListHasOneRowPerDecoderAndExtension)
{
    // What each decoder module says it reads, asked directly.
    std::vector<std::tuple<QString, QString, QString>> expected;
    // The library's rows are compared in order, not as a set, so the modules are visited here
    // sorted by name, and within a module by query index.
    for (const QString& file :
         QDir(SuiteFolder() + QStringLiteral("decoder")).entryList({QStringLiteral("*.so")}, QDir::Files, QDir::Name)) {
        sxtest::TModule module(SuiteFolder() + QStringLiteral("decoder/") + file, sxtest::TFamily::Decoder);
        ASSERT_TRUE(module.Loaded()) << file.toStdString();
        const SX_MESSAGE_LOG log{0, 0, 0};
        const SX_INSTANCE instance = module.Fn<PFN_SX_Create>("Create")(&log);
        ASSERT_NE(instance, 0u);
        // The module is asked for one extension after another until it refuses an index or gives
        // no extension. A decoder that reads several extensions thus adds several rows under the
        // same name.
        for (uint32_t index = 0;; ++index) {
            SX_QUERY query{};
            query.Index = index;
            if (!module.Fn<PFN_SX_Get>("Get")(instance, u"Decodes", &query) || !query.Extension)
                break;
            // The query's texts are the module's own. They are copied into QStrings before Destroy
            // and before the module object goes away at the end of the round.
            const QString extension = QString::fromUtf16(query.Extension);
            // Entries marked with .IGNORE are ones the library must not list, so they are left out
            // of the expectation while the index still moves on.
            if (!extension.contains(QStringLiteral(".IGNORE")))
                expected.emplace_back(QFileInfo(file).completeBaseName(), extension,
                                      QString::fromUtf16(query.Description));
        }
        module.Fn<PFN_SX_Destroy>("Destroy")(instance);
    }
    // Without this, a suite folder with no decoders would compare two empty lists and pass.
    ASSERT_GT(expected.size(), 2u);

    const TInstance instance = NewInstance();
    std::vector<std::tuple<QString, QString, QString>> rows;
    TOutput name(DAC_CAPACITY_NAME), extension(DAC_CAPACITY_NAME), description(DAC_CAPACITY_NAME);
    for (int32_t index = 0;
         QM_CALL(DACGetDecoder, instance.get(), index, name.Text(), extension.Text(), description.Text()) > 0; ++index)
        rows.emplace_back(name.Value(), extension.Value(), description.Value());
    EXPECT_EQ(rows, expected);
    EXPECT_TRUE(name.GuardIntact() && extension.GuardIntact() && description.GuardIntact());
    EXPECT_EQ(Information(instance.get()), Lines({QStringLiteral("Getting list of available decoders"),
                                                  QStringLiteral("Finished getting list of available decoders")}));
}

TEST(TessaroExports, DSPChainAndIDTagListOperations)
{
    const TInstance instance = NewInstance();
    void* h = instance.get();
    TOutput a(DAC_CAPACITY_NAME), b(DAC_CAPACITY_NAME);
    // DSP chain.
    EXPECT_EQ(QM_CALL(DACAddDSPToList, h, u"Volume", u"gain=-6"), 1);
    EXPECT_EQ(QM_CALL(DACAddDSPToList, h, u"Resample", u"rate=44100"), 1);
    EXPECT_EQ(QM_CALL(DACAddDSPToList, h, u"Channel Count", u"channels=1"), 1);
    // The chain is Volume, Resample, Channel Count. Taking out index 1 moves Channel Count from 2
    // to 1, which is why index 2 is refused on the next line and index 1 reads back Channel Count
    // further down.
    EXPECT_EQ(QM_CALL(DACRemoveFromDSPList, h, 1), 1);
    EXPECT_EQ(QM_CALL(DACRemoveFromDSPList, h, 2), 0);
    EXPECT_EQ(QM_CALL(DACRemoveFromDSPList, h, -1), 0);
    ASSERT_EQ(QM_CALL(DACReadDSPList, h, 1, a.Text(), b.Text()), 1);
    EXPECT_EQ(a.Value(), QStringLiteral("Channel Count"));
    EXPECT_EQ(b.Value(), QStringLiteral("channels=1"));
    EXPECT_EQ(QM_CALL(DACReadDSPList, h, 2, a.Text(), b.Text()), 0);
    EXPECT_EQ(QM_CALL(DACReadDSPList, h, -1, a.Text(), b.Text()), 0);
    EXPECT_EQ(QM_CALL(DACClearDSPList, h), 1);
    EXPECT_EQ(QM_CALL(DACReadDSPList, h, 0, a.Text(), b.Text()), 0);
    // ID-tag list: an entry with an empty value is kept but not read back.
    EXPECT_EQ(QM_CALL(DACAddIDTagToList, h, u"Title", u"One"), 1);
    EXPECT_EQ(QM_CALL(DACAddIDTagToList, h, u"Comments", u""), 1);
    EXPECT_EQ(QM_CALL(DACAddIDTagToList, h, u"Artist", u"Two"), 1);
    // Comments sits at index 1 with an empty value and answers 0, just like an index past the end,
    // yet Artist behind it is still found at 2. A caller that stops at the first 0 would miss it.
    EXPECT_EQ(QM_CALL(DACReadIDTagList, h, 1, a.Text(), b.Text()), 0);
    ASSERT_EQ(QM_CALL(DACReadIDTagList, h, 2, a.Text(), b.Text()), 1);
    EXPECT_EQ(a.Value(), QStringLiteral("Artist"));
    EXPECT_EQ(b.Value(), QStringLiteral("Two"));
    // Removal counts the silent entry too: with Title gone, Comments is at 0 and Artist moves from
    // 2 to 1. The refused removals of 5 and -1 leave that order alone.
    EXPECT_EQ(QM_CALL(DACRemoveFromIDTagList, h, 0), 1);
    EXPECT_EQ(QM_CALL(DACRemoveFromIDTagList, h, 5), 0);
    EXPECT_EQ(QM_CALL(DACRemoveFromIDTagList, h, -1), 0);
    ASSERT_EQ(QM_CALL(DACReadIDTagList, h, 1, a.Text(), b.Text()), 1);
    EXPECT_EQ(a.Value(), QStringLiteral("Artist"));
    EXPECT_EQ(QM_CALL(DACClearIDTagList, h), 1);
    EXPECT_EQ(QM_CALL(DACReadIDTagList, h, 0, a.Text(), b.Text()), 0);
    // Job controls without a job.
    for (int32_t priority : {0, 1, 2, 3})
        EXPECT_EQ(QM_CALL(DACSetPriority, h, priority), 1) << priority;
    EXPECT_EQ(QM_CALL(DACSetPriority, h, 4), 0);
    EXPECT_EQ(QM_CALL(DACSetPriority, h, -1), 0);
    EXPECT_EQ(QM_CALL(DACSetCPU, h, 2), 1);
    EXPECT_EQ(QM_CALL(DACSetTagWriteThrough, h, 1), 1);
    EXPECT_EQ(QM_CALL(DACSetPause, h, 1), 1);
    EXPECT_EQ(QM_CALL(DACSetPause, h, 0), 1);
    // Cancelling with no job running is accepted. The progress asked for next is 0, not the 100
    // that marks an ended job.
    EXPECT_EQ(QM_CALL(DACSetCancelled, h), 1);
    // Starts at -1, a value the call does not give here, so the 0 checked afterwards must have
    // been written by it.
    int32_t position = -1;
    EXPECT_EQ(QM_CALL(DACGetProgress, h, &position), 1);
    EXPECT_EQ(position, 0);
    // None of the list operations and job controls above leaves a line, not even the refused ones.
    EXPECT_EQ(Information(h), QString());
    EXPECT_EQ(Errors(h), QString());
}

TEST(TessaroExports, ReadIDTagGivesTextsThenThePicture)
{
    const TInstance instance = NewInstance();
    const QString file = TaggedFlac();
    const std::vector<TTagEntry> entries = ReadAllTags(instance.get(), file);
    const fixtures::TTags tags = fixtures::SampleTags();
    EXPECT_EQ(TagValue(entries, QStringLiteral("Title")), tags.Title);
    EXPECT_EQ(TagValue(entries, QStringLiteral("Artist")), tags.Artist);
    EXPECT_EQ(TagValue(entries, QStringLiteral("Album artist")), tags.AlbumArtist);
    // Just the start is compared, since a track text may go on behind the number, for example with
    // a total.
    EXPECT_TRUE(TagValue(entries, QStringLiteral("Track")).startsWith(QStringLiteral("3")))
        << TagValue(entries, QStringLiteral("Track")).toStdString();
    ASSERT_FALSE(entries.empty());
    // The picture comes after all texts, with a fixed element name, an empty value and its bytes
    // in the third output. Later cases rely on this when they look at entries.back().
    const TTagEntry& picture = entries.back();
    EXPECT_EQ(picture.Element, QStringLiteral("Album art"));
    EXPECT_EQ(picture.Value, QString());
    EXPECT_EQ(picture.Picture, Cover());
    const int32_t pictureIndex = int32_t(entries.size()) - 1;
    // A full walk over all entries logs one start and one finish line, both from the read at index
    // 0.
    EXPECT_EQ(Information(instance.get()),
              Lines({QStringLiteral("Reading ID tags in file '") + file + QLatin1Char('\''),
                     QStringLiteral("Finished reading ID tags in file '") + file + QLatin1Char('\'')}));

    // The picture against the caller's capacity: one byte more than it fits, exactly its size does not.
    struct TCase {
        const char* Name;
        int64_t Capacity;
        int32_t Result;
        bool Copied;
    };
    // The capacity must be greater than the picture, not just equal to it: size + 1 gives result 1
    // and the bytes, the exact size gives result 2 and none. The element name is filled in either
    // way, so a caller can tell that a picture exists.
    const TCase cases[] = {
        {"room to spare", Cover().size() + 1, 1, true},
        {"exactly the picture's size", Cover().size(), 2, false},
        {"too small", Cover().size() / 2, 2, false},
        {"none", 0, 2, false},
    };
    for (const TCase& c : cases) {
        const TTagEntry entry = ReadTag(instance.get(), file, pictureIndex, c.Capacity);
        EXPECT_EQ(entry.Result, c.Result) << c.Name;
        EXPECT_EQ(entry.Element, QStringLiteral("Album art")) << c.Name;
        EXPECT_EQ(entry.Picture, c.Copied ? Cover() : QByteArray()) << c.Name;
    }
    // Past the end: 0, and the outputs are emptied.
    TOutput element(DAC_CAPACITY_NAME), value(DAC_CAPACITY_TEXT);
    // Old text goes in first so that emptying can be seen. This differs from DACGetEncoder, which
    // leaves its buffers untouched past the end.
    element.Fill(QStringLiteral("old"));
    value.Fill(QStringLiteral("old"));
    int64_t length = 100;
    EXPECT_EQ(QM_CALL(DACReadIDTag, instance.get(), U16(file), pictureIndex + 1, element.Text(), value.Text(), nullptr,
                      &length),
              0);
    EXPECT_EQ(element.Value(), QString());
    EXPECT_EQ(value.Value(), QString());

    // Later indexes answer from the last index-0 read, whatever file they name.
    const QString other = testutils::MakeScratchFolder(QStringLiteral("other")) + QStringLiteral("plain.wav");
    ASSERT_TRUE(fixtures::WriteWave(other, {}));
    // An index-0 read replaces the stored list even when it finds nothing. The next line names the
    // tagged file again and still gets 0, because index 1 does not read the file anew.
    EXPECT_EQ(ReadTag(instance.get(), other, 0).Result, 0); // no tags at all
    EXPECT_EQ(ReadTag(instance.get(), file, 1).Result, 0);
    ASSERT_EQ(ReadTag(instance.get(), file, 0).Result, 1);
    // The wave file has no tags, so the text returned for it here can have come only from the list
    // read from the FLAC file one line earlier.
    EXPECT_EQ(ReadTag(instance.get(), other, 1).Element, entries[1].Element);
    EXPECT_EQ(Errors(instance.get()), QString());
}

TEST(TessaroExports, AFileWithAPictureNearAMegabyteKeepsItsTags)
{
    const TInstance instance = NewInstance();
    const QString file = TaggedFlac(QStringLiteral("big picture.flac"));
    // A tag block of well over 999999 bytes: its texts and its picture all come through.
    QByteArray picture = fixtures::MakeJPEG();
    // A fixed seed makes the picture the same in each run. The random bytes go behind a real JPEG,
    // so the data still starts like a picture, and they make a shifted or cut copy visible in the
    // comparison.
    std::mt19937 random(5);
    while (picture.size() < 1200000)
        picture.append(char(random()));
    ASSERT_TRUE(fixtures::WriteTags(file, fixtures::SampleTags(), picture));
    const std::vector<TTagEntry> entries = ReadAllTags(instance.get(), file);
    EXPECT_EQ(TagValue(entries, QStringLiteral("Title")), fixtures::SampleTags().Title);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().Picture, picture);
    EXPECT_EQ(Errors(instance.get()), QString());
}

TEST(TessaroExports, AFailedReadEmptiesTheTagList)
{
    const TInstance instance = NewInstance();
    const QString file = TaggedFlac();
    // The list has to be filled first: without entries from a good read, the later 0 for index 1
    // would prove nothing.
    ASSERT_EQ(ReadTag(instance.get(), file, 0).Result, 1);
    // A folder named like a FLAC file exists, has a decoder, and cannot be read.
    const QString path = testutils::MakeScratchFolder(QStringLiteral("failed")) + QStringLiteral("not a file.flac");
    ASSERT_TRUE(QDir().mkdir(path));
    // Drops the two lines of the good read, so that the exact comparison at the end sees the
    // failed one alone.
    Information(instance.get());
    EXPECT_EQ(ReadTag(instance.get(), path, 0).Result, -1);
    // Had the failed read left the old list in place, index 1 would still answer with the second
    // entry of the FLAC file.
    EXPECT_EQ(ReadTag(instance.get(), file, 1).Result, 0);
    EXPECT_THAT(Errors(instance.get()).toStdString(),
                HasSubstr(("Failed to read ID tags from file '" + path + "'\r\n").toStdString()));
    // The finish line appears although the read failed, so it marks the end of the attempt and not
    // its success; the failure shows in the result and the error lines.
    EXPECT_EQ(Information(instance.get()),
              Lines({QStringLiteral("Reading ID tags in file '") + path + QLatin1Char('\''),
                     QStringLiteral("Finished reading ID tags in file '") + path + QLatin1Char('\'')}));
}

TEST(TessaroExports, MissingFilesAndFilesWithoutDecoder)
{
    const TInstance instance = NewInstance();
    void* h = instance.get();
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("missing"));
    const QString missing = folder + QStringLiteral("gone.flac");
    const QString unknown = folder + QStringLiteral("notes.xyz");
    ASSERT_TRUE(testutils::WriteFile(unknown, "not audio"));
    TOutput a(DAC_CAPACITY_NAME), b(DAC_CAPACITY_TEXT);
    std::vector<uint8_t> data(16);
    WAVEFORMATEX wfx{};
    int64_t n1 = 0, n2 = 0, n3 = 0;
    // One export with the start of its three messages. The path and the closing quote are added in
    // the loop, so each text here ends right after the opening quote.
    struct TCase {
        const char* Name;
        std::function<int32_t(const QString&)> Call;
        QString Missing;
        QString Starting;
        QString NoDecoder;
    };
    const TCase cases[] = {
        {"DACReadIDTag",
         [&](const QString& f) { return QM_CALL(DACReadIDTag, h, U16(f), 0, a.Text(), b.Text(), data.data(), &n1); },
         QStringLiteral("Error reading ID tags, file does not exist '"), QStringLiteral("Reading ID tags in file '"),
         QStringLiteral("Failed to find decoder to read ID tag in file '")},
        {"DACWriteIDTag",
         [&](const QString& f) { return QM_CALL(DACWriteIDTag, h, U16(f), u"Title", u"x", nullptr, nullptr); },
         QStringLiteral("Error writing ID tags, file does not exist '"), QStringLiteral("Writing ID tag to file '"),
         QStringLiteral("Failed to find decoder to write ID tag in file '")},
        {"DACDeleteIDTag", [&](const QString& f) { return QM_CALL(DACDeleteIDTag, h, U16(f), u"Title"); },
         QStringLiteral("Error deleting ID tag(s), file does not exist '"),
         QStringLiteral("Deleting ID tag(s) from file '"),
         QStringLiteral("Failed to find decoder to delete ID tag(s) from file '")},
        {"DACReadAudioProperties",
         [&](const QString& f) { return QM_CALL(DACReadAudioProperties, h, U16(f), &wfx, &n1, &n2, &n3); },
         QStringLiteral("Error reading audio info, file does not exist '"),
         QStringLiteral("Reading audio info from file '"),
         QStringLiteral("Failed to find decoder to read audio info from file '")},
        {"DACReadAudioPropStrings",
         [&](const QString& f) { return QM_CALL(DACReadAudioPropStrings, h, U16(f), 0, a.Text(), b.Text()); },
         QStringLiteral("Error reading audio properties, file does not exist '"),
         QStringLiteral("Reading audio properties from file '"),
         QStringLiteral("Failed to find decoder to read audio properties from file '")},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(c.Call(missing), -1) << c.Name;
        EXPECT_EQ(Errors(h), Lines({c.Missing + missing + QLatin1Char('\'')})) << c.Name;
        // Existence is checked before anything is announced: a missing file leaves an error line
        // but no start line.
        EXPECT_EQ(Information(h), QString()) << c.Name;
        EXPECT_EQ(c.Call(unknown), -1) << c.Name;
        EXPECT_EQ(Errors(h), Lines({c.NoDecoder + unknown + QLatin1Char('\'')})) << c.Name;
        // With no decoder for the extension, the start line is there but no finish line follows,
        // unlike a read that fails inside a decoder. Every fetch empties its log, so each check
        // covers the one call before it.
        EXPECT_EQ(Information(h), Lines({c.Starting + unknown + QLatin1Char('\'')})) << c.Name;
    }
    // The root of the file system always exists.
    EXPECT_EQ(QM_CALL(DACReadAudioProperties, h, u"/", &wfx, &n1, &n2, &n3), -1);
    // The root has no file name and no extension. The call still fails, but it must not claim that
    // the folder is missing.
    EXPECT_THAT(Errors(h).toStdString(), Not(HasSubstr("does not exist")));
}

TEST(TessaroExports, WriteAndDeleteTags)
{
    const TInstance instance = NewInstance();
    void* h = instance.get();
    const QString file = TaggedFlac();
    // Entries collected for a conversion are gone after a write: the list holds only the written tag.
    EXPECT_EQ(QM_CALL(DACAddIDTagToList, h, u"Artist", u"Collected"), 1);
    EXPECT_EQ(QM_CALL(DACAddIDTagToList, h, u"Album", u"Collected too"), 1);
    // A length of zero together with a null picture makes this a plain text write.
    int64_t none = 0;
    ASSERT_EQ(QM_CALL(DACWriteIDTag, h, U16(file), u"Title", u"New \"title\"", nullptr, &none), 1)
        << Errors(h).toStdString();
    TOutput a(DAC_CAPACITY_NAME), b(DAC_CAPACITY_NAME);
    // The write went through the instance's own tag list and replaced what was in it. A caller who
    // writes a tag between collecting and converting has to collect again.
    ASSERT_EQ(QM_CALL(DACReadIDTagList, h, 0, a.Text(), b.Text()), 1);
    EXPECT_EQ(a.Value(), QStringLiteral("Title"));
    EXPECT_EQ(b.Value(), QStringLiteral("New \"title\""));
    EXPECT_EQ(QM_CALL(DACReadIDTagList, h, 1, a.Text(), b.Text()), 0);
    EXPECT_EQ(Information(h), Lines({QStringLiteral("Writing ID tag to file '") + file + QLatin1Char('\''),
                                     QStringLiteral("Finished writing ID tag to file '") + file + QLatin1Char('\'')}));
    // Read back with the fixtures' own reader, so a mistake the library made the same way in
    // writing and reading would still be seen. The unchanged artist shows that one element was
    // replaced and not the whole tag.
    fixtures::TTags written = fixtures::ReadTags(file);
    EXPECT_EQ(written.Title, QStringLiteral("New \"title\""));
    EXPECT_EQ(written.Artist, fixtures::SampleTags().Artist);

    // A picture replaces the pictures.
    QByteArray picture = fixtures::MakeJPEG(20);
    int64_t length = picture.size();
    ASSERT_EQ(QM_CALL(DACWriteIDTag, h, U16(file), u"Album art", u"", reinterpret_cast<const uint8_t*>(picture.data()),
                      &length),
              1);
    // Read through the library this time, since the new picture is expected in the last place,
    // after the texts.
    std::vector<TTagEntry> entries = ReadAllTags(h, file);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().Picture, picture);
    // A length beyond the Picture class is refused before anything is read from the caller's bytes.
    int64_t huge = int64_t(DAC_CAPACITY_PICTURE) + 1;
    // Clears the log, so that the comparison after the refused write sees its line alone.
    Errors(h);
    EXPECT_EQ(QM_CALL(DACWriteIDTag, h, U16(file), u"Album art", u"", reinterpret_cast<const uint8_t*>(picture.data()),
                      &huge),
              -1);
    EXPECT_EQ(Errors(h), Lines({QStringLiteral("Failed to write ID tag to file '") + file + QLatin1Char('\'')}));

    Information(h);
    // Several elements go in one text, separated by semicolons; the picture goes by the same name
    // under which it is read.
    ASSERT_EQ(QM_CALL(DACDeleteIDTag, h, U16(file), u"Title;Album art"), 1);
    EXPECT_EQ(Information(h),
              Lines({QStringLiteral("Deleting ID tag(s) from file '") + file + QLatin1Char('\''),
                     QStringLiteral("Finished deleting ID tag(s) from file '") + file + QLatin1Char('\'')}));
    entries = ReadAllTags(h, file);
    EXPECT_EQ(TagValue(entries, QStringLiteral("Title")), QString());
    EXPECT_EQ(TagValue(entries, QStringLiteral("Artist")), fixtures::SampleTags().Artist);
    // With the picture gone the last entry is a text, which carries no bytes.
    EXPECT_TRUE(entries.back().Picture.isEmpty());

    Information(h);
    // An empty element name means all tags. The start line says so, while the finish line is the
    // same as for single elements.
    ASSERT_EQ(QM_CALL(DACDeleteIDTag, h, U16(file), u""), 1);
    EXPECT_EQ(Information(h),
              Lines({QStringLiteral("Deleting all ID tags from file '") + file + QLatin1Char('\''),
                     QStringLiteral("Finished deleting ID tag(s) from file '") + file + QLatin1Char('\'')}));
    // An empty result could also come from a failed read, so the check for error lines behind it
    // is what proves that the file is still readable and simply has no tags.
    EXPECT_TRUE(ReadAllTags(h, file).empty());
    EXPECT_EQ(Errors(h), QString());
}

TEST(TessaroExports, LongValuesAreCutAtTheirCapacity)
{
    const TInstance instance = NewInstance();
    void* h = instance.get();
    const QString file = TaggedFlac();
    // Longer than both a Text and a Name output can hold, so the same value serves for the tag and
    // for the DSP settings further down.
    const QString longValue = QString(3000, QLatin1Char('v'));
    ASSERT_EQ(QM_CALL(DACWriteIDTag, h, U16(file), u"Comments", U16(longValue), nullptr, nullptr), 1);
    TOutput element(DAC_CAPACITY_NAME), value(DAC_CAPACITY_TEXT);
    std::vector<uint8_t> data(16);
    // The buffer really is 16 bytes, so the claimed length must not be larger. The cover does not
    // fit, which gives result 2 and lets the walk go on.
    int64_t length = 16;
    bool found = false;
    for (int32_t index = 0;
         QM_CALL(DACReadIDTag, h, U16(file), index, element.Text(), value.Text(), data.data(), &length) > 0; ++index) {
        if (element.Value() == QStringLiteral("Comments")) {
            found = true;
            // The value is cut to what fits with its terminator and comes back as an ordinary
            // positive result, so a caller gets no sign in the result that text was lost.
            EXPECT_EQ(value.Value(), longValue.left(DAC_MAX_CHARS(DAC_CAPACITY_TEXT)));
        }
        // The length goes in and comes out of each call. It is set back before the next one so
        // that every call is told the buffer's true size.
        length = 16;
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(element.GuardIntact());
    EXPECT_TRUE(value.GuardIntact());
    // A DSP chain step's settings are a Name output.
    ASSERT_EQ(QM_CALL(DACAddDSPToList, h, u"Volume", U16(longValue)), 1);
    TOutput name(DAC_CAPACITY_NAME), settings(DAC_CAPACITY_NAME);
    ASSERT_EQ(QM_CALL(DACReadDSPList, h, 0, name.Text(), settings.Text()), 1);
    // Name outputs have their own, different limit. The setting goes in with all 3000 units, and
    // the cut shows when it is read back.
    EXPECT_EQ(settings.Value(), longValue.left(DAC_MAX_CHARS(DAC_CAPACITY_NAME)));
    EXPECT_TRUE(settings.GuardIntact());
}

TEST(TessaroExports, UncollectedLinesKeepTheNewest)
{
    const TInstance instance = NewInstance();
    void* h = instance.get();
    // The long folder name is never created. It makes every error line more than 200 units long,
    // so 400 lines come to over 80,000 units, none of which is fetched until the end.
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("long")) + QString(200, QLatin1Char('d'));
    WAVEFORMATEX wfx{};
    int64_t n1 = 0, n2 = 0, n3 = 0;
    for (int i = 0; i < 400; ++i) {
        const QString missing = folder + QStringLiteral("/%1.flac").arg(i);
        ASSERT_EQ(QM_CALL(DACReadAudioProperties, h, U16(missing), &wfx, &n1, &n2, &n3), -1);
    }
    TOutput out(DAC_CAPACITY_MESSAGES);
    ASSERT_EQ(QM_CALL(DACGetLastError, h, out.Text()), 1);
    const QString text = out.Value();
    EXPECT_TRUE(out.GuardIntact());
    EXPECT_LE(text.size(), DAC_MAX_CHARS(DAC_CAPACITY_MESSAGES));
    // The kept text begins at the start of a line: the oldest lines are dropped whole, and no half
    // line is left in front.
    EXPECT_TRUE(text.startsWith(QStringLiteral("Error reading audio info, file does not exist '")))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("/399.flac'\r\n"))) << text.toStdString();
    // The lines that were dropped are gone for good; they do not turn up in a second fetch.
    EXPECT_EQ(QM_CALL(DACGetLastError, h, out.Text()), 0);
}

TEST(TessaroExports, AudioPropertiesAndTheirTexts)
{
    const TInstance instance = NewInstance();
    void* h = instance.get();
    const QString file = TaggedFlac();
    // The format is the plain 18-byte record: nothing may be written behind it.
    struct {
        WAVEFORMATEX Format;
        uint8_t Behind[16];
    } wfx;
    std::memset(&wfx, 0xA5, sizeof wfx);
    int64_t length = 0, size = 0, bps = 0;
    ASSERT_EQ(QM_CALL(DACReadAudioProperties, h, U16(file), &wfx.Format, &length, &size, &bps), 1);
    EXPECT_EQ(wfx.Format.nChannels, 2);
    EXPECT_EQ(wfx.Format.nSamplesPerSec, 48000u);
    EXPECT_EQ(wfx.Format.wBitsPerSample, 16);
    // The length is in milliseconds: two seconds of audio are 2000, with 50 allowed for rounding
    // in the container.
    EXPECT_NEAR(double(length), 2000.0, 50.0);
    EXPECT_EQ(size, QFileInfo(file).size());
    EXPECT_GT(bps, 0);
    // All 16 bytes must still hold the fill value; the record in front of them was overwritten
    // with the format.
    EXPECT_EQ(std::count(std::begin(wfx.Behind), std::end(wfx.Behind), uint8_t(0xA5)), 16);
    EXPECT_EQ(Information(h),
              Lines({QStringLiteral("Reading audio info from file '") + file + QLatin1Char('\''),
                     QStringLiteral("Finished reading audio info from file '") + file + QLatin1Char('\'')}));

    QStringList elements, values;
    TOutput element(DAC_CAPACITY_NAME), value(DAC_CAPACITY_TEXT);
    for (int32_t index = 0; QM_CALL(DACReadAudioPropStrings, h, U16(file), index, element.Text(), value.Text()) > 0;
         ++index) {
        elements << element.Value();
        values << value.Value();
    }
    // Fatal because the lines below index into the lists. Just the first three properties have a
    // fixed place here; what follows is left open.
    ASSERT_GE(elements.size(), 3);
    EXPECT_EQ(elements.mid(0, 3),
              QStringList({QStringLiteral("Codec"), QStringLiteral("Sample rate"), QStringLiteral("Channels")}));
    EXPECT_EQ(values.at(1), QStringLiteral("48000 Hz"));
    EXPECT_EQ(values.at(2), QStringLiteral("2"));
    EXPECT_EQ(Information(h),
              Lines({QStringLiteral("Reading audio properties from file '") + file + QLatin1Char('\''),
                     QStringLiteral("Finished reading audio properties from file '") + file + QLatin1Char('\'')}));
    EXPECT_EQ(Errors(h), QString());
}

// ---------------------------------------------------------------------------------------------------------------
// Conversions

// The command files the runner left in this user's private folder below the temporary folder (UTF-16LE texts).
QStringList CommandFiles(const QString& Folder)
{
    QStringList texts;
    for (const QFileInfo& info : QDir(Folder).entryInfoList({QStringLiteral("TMPSxT*")}, QDir::Files)) {
        const QByteArray bytes = testutils::ReadFile(info.absoluteFilePath());
        texts << QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    }
    return texts;
}

// Polls the job as the program does until progress reaches 100; the progress values seen, all information and
// all errors.
struct TJob {
    std::vector<int32_t> Progress;
    QString Information;
    QString Errors;
};

// Returns either because progress reached 100 or because the deadline passed, so callers must
// check the last progress value. At least one value is there, since the loop's first round always
// runs.
TJob Follow(void* Instance)
{
    TJob job;
    const auto until = std::chrono::steady_clock::now() + Deadline;
    int32_t position = 0;
    while (position < 100 && std::chrono::steady_clock::now() < until) {
        // Progress is asked before the lines are fetched. Lines logged before the job reported 100
        // are then still picked up in that last round; in the other order they could be left
        // behind.
        EXPECT_EQ(QM_CALL(DACGetProgress, Instance, &position), 1);
        job.Progress.push_back(position);
        job.Information += Information(Instance);
        // Fetched on every round and added up, because the library keeps only the newest lines
        // once too many are waiting.
        job.Errors += Errors(Instance);
        std::this_thread::sleep_for(10ms);
    }
    return job;
}

// The peak of the 16-bit samples of a file, decoded through the library's own block decoder.
double Peak(void* Instance, const QString& File)
{
    WAVEFORMATEXTENSIBLE format{};
    format.Format.wBitsPerSample = 16; // whatever the decoder gives natively
    int64_t length = 0;
    // The format goes in with the wanted sample size and comes back with the real one. Anything
    // but 16 bits would make the samples below meaningless, so the answer is -1, which no
    // comparison with a real peak accepts.
    if (QM_CALL(DADOpenFile, Instance, U16(File), &format, &length) != 1 || format.Format.wBitsPerSample != 16)
        return -1;
    std::vector<int16_t> buffer(8192);
    int peak = 0;
    for (;;) {
        // In: the room in bytes, two per sample. Out: the bytes decoded. It is set anew each
        // round, as a short block would otherwise shrink the room for the next one.
        uint32_t bytes = uint32_t(buffer.size() * 2);
        int32_t last = 0;
        int64_t position = 0;
        if (QM_CALL(DADDecodeBlock, Instance, buffer.data(), &bytes, &last, &position) != 1)
            break;
        for (uint32_t i = 0; i < bytes / 2; ++i)
            peak = std::max(peak, std::abs(int(buffer[i])));
        // An empty block ends the loop as well, so a decoder that does not set the last flag
        // cannot keep it going.
        if (last || bytes == 0)
            break;
    }
    QM_CALL(DADCloseFile, Instance);
    // Dividing by 32768 maps the 16-bit range to 0 to 1: a largest sample of 13107 gives about
    // 0.4.
    return peak / 32768.0;
}

class TTemporaryFolder {
public:
    // The old value is saved while the members are set up, before the body changes the variable.
    // Cases declare this object ahead of the instance, so the instance is destroyed while TMPDIR
    // still points at the scratch folder, and each case finds its own command files there.
    TTemporaryFolder() : FFolder(testutils::MakeScratchFolder(QStringLiteral("tmp"))), FOld(qgetenv("TMPDIR"))
    {
        qputenv("TMPDIR", QFile::encodeName(FFolder));
    }
    ~TTemporaryFolder() { qputenv("TMPDIR", FOld); }
    const QString& Folder() const { return FFolder; }

private:
    QString FFolder;
    QByteArray FOld;
};

TEST(TessaroConversion, FlacToMp3WithAVolumeStepAndTags)
{
    TTemporaryFolder temporary;
    const TInstance instance = NewInstance();
    void* h = instance.get();
    const QString source = TaggedFlac(QStringLiteral("source.flac"));
    const QString destination = QFileInfo(source).absolutePath() + QStringLiteral("/converted.mp3");
    // As the program starts a job: priority, the chain (an unnamed step is not passed on), write-through.
    ASSERT_EQ(QM_CALL(DACSetPriority, h, 0), 1);
    ASSERT_EQ(QM_CALL(DACClearDSPList, h), 1);
    // This step would make the tone four times as loud if it got through. The chain accepts it
    // without a name, and the check of the command file shows that it was left out.
    ASSERT_EQ(QM_CALL(DACAddDSPToList, h, u"", u"gain=12"), 1);
    ASSERT_EQ(QM_CALL(DACAddDSPToList, h, u"Volume", u"gain=-6"), 1);
    ASSERT_EQ(QM_CALL(DACSetTagWriteThrough, h, 1), 1);
    // The list names this encoder "mp3 (Lame)". The job accepts another mix of capitals, and the
    // first information line repeats the caller's spelling. A result of 1 means that the job was
    // started, not that it is done.
    ASSERT_EQ(QM_CALL(DACConvertAudio, h, U16(source), U16(destination), u"MP3 (LAME)", u"-V 5"), 1);
    // A second start while the first runs is refused and leaves it running.
    EXPECT_EQ(QM_CALL(DACConvertAudio, h, U16(source), U16(destination + QStringLiteral(".2.mp3")), u"mp3 (Lame)", u""),
              0);
    const TJob job = Follow(h);
    ASSERT_FALSE(job.Progress.empty());
    EXPECT_EQ(job.Progress.back(), 100);
    // A progress bar fed with these values must not jump back.
    EXPECT_TRUE(std::is_sorted(job.Progress.begin(), job.Progress.end()));
    EXPECT_EQ(job.Errors, QString());
    EXPECT_TRUE(job.Information.startsWith(QStringLiteral("Converting '") + source + QStringLiteral("' to '") +
                                           destination + QStringLiteral("' [MP3 (LAME)]\r\n")))
        << job.Information.toStdString();
    EXPECT_THAT(job.Information.toStdString(), HasSubstr("Encoding finished\r\n"));
    EXPECT_FALSE(QFileInfo::exists(destination + QStringLiteral(".2.mp3")));

    // A single file: the refused second start left no command behind. PrivateTempFolder is asked
    // while the override is active, as the files were written under it.
    const QStringList commands = CommandFiles(PrivateTempFolder());
    ASSERT_EQ(commands.size(), 1);
    EXPECT_THAT(commands.first().toStdString(), HasSubstr(" -dspeffect1=\"Volume=gain=-6\" "));
    EXPECT_THAT(commands.first().toStdString(), Not(HasSubstr("gain=12")));

    const fixtures::TTags tags = fixtures::ReadTags(destination);
    // No tags were collected on the instance, so these come from the source file itself.
    EXPECT_EQ(tags.Title, fixtures::SampleTags().Title);
    EXPECT_EQ(tags.Artist, fixtures::SampleTags().Artist);
    EXPECT_EQ(tags.Album, fixtures::SampleTags().Album);
    EXPECT_EQ(tags.Track, fixtures::SampleTags().Track);
    // The fixture's tone peaks at 0.4 of full scale; -6 dB halves it.
    EXPECT_NEAR(Peak(h, source), 0.4, 0.02);
    // -6 dB is a factor of about 0.501, so 0.4 becomes 0.2. The tolerance is wider than for the
    // source because mp3 changes the samples.
    EXPECT_NEAR(Peak(h, destination), 0.2, 0.03);

    // The instance takes the next job once this one has ended.
    ASSERT_EQ(QM_CALL(DACClearDSPList, h), 1);
    // Without the clear before it, this job would run with the volume step again. The target name
    // ends in ".mp3.flac"; the encoder is chosen by its name and not by the file's extension.
    ASSERT_EQ(QM_CALL(DACConvertAudio, h, U16(source), U16(destination + QStringLiteral(".flac")), u"FLAC", u""), 1);
    EXPECT_EQ(Follow(h).Progress.back(), 100);
    EXPECT_TRUE(QFileInfo::exists(destination + QStringLiteral(".flac")));
}

TEST(TessaroConversion, QuotesInSettingsReachBlandroEscaped)
{
    TTemporaryFolder temporary;
    const TInstance instance = NewInstance();
    void* h = instance.get();
    const QString source = TaggedFlac(QStringLiteral("quotes.flac"));
    const QString destination = QFileInfo(source).absolutePath() + QStringLiteral("/quotes.wav");
    // The setting sits inside a quoted option in the command, where a bare quote would end the
    // option early. Each quote is therefore passed as {qt}: gain="-3" becomes gain={qt}-3{qt}.
    ASSERT_EQ(QM_CALL(DACAddDSPToList, h, u"Volume", u"gain=\"-3\""), 1);
    // A step without a name between two real ones. The numbers in the command leave no gap for it,
    // so Resample becomes dspeffect2 and not dspeffect3.
    ASSERT_EQ(QM_CALL(DACAddDSPToList, h, u"", u""), 1);
    ASSERT_EQ(QM_CALL(DACAddDSPToList, h, u"Resample", u"rate=44100"), 1);
    ASSERT_EQ(QM_CALL(DACConvertAudio, h, U16(source), U16(destination), u"Wave", u""), 1);
    const TJob job = Follow(h);
    EXPECT_EQ(job.Progress.back(), 100); // whatever blandro makes of the settings, the job ends
    const QStringList commands = CommandFiles(PrivateTempFolder());
    ASSERT_EQ(commands.size(), 1);
    EXPECT_THAT(commands.first().toStdString(),
                HasSubstr(" -dspeffect1=\"Volume=gain={qt}-3{qt}\" -dspeffect2=\"Resample=rate=44100\" "));
}

TEST(TessaroConversion, AMissingSourceEndsTheJobWithAnError)
{
    TTemporaryFolder temporary;
    const TInstance instance = NewInstance();
    void* h = instance.get();
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("nosource"));
    // The start succeeds although the source is missing. The failure shows up while the job runs,
    // so a caller has to follow the job and read its errors.
    ASSERT_EQ(QM_CALL(DACConvertAudio, h, U16(folder + QStringLiteral("gone.flac")),
                      U16(folder + QStringLiteral("out.mp3")), u"mp3 (Lame)", u""),
              1);
    const TJob job = Follow(h);
    // 100 means that the job is over, whether it worked or not; the error text and the absent
    // target tell which.
    EXPECT_EQ(job.Progress.back(), 100);
    EXPECT_FALSE(job.Errors.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("out.mp3")));
}

// ---------------------------------------------------------------------------------------------------------------
// The codec dialog

// Answers the next modal dialog from the event loop the dialog runs.
class TModalAnswer {
public:
    // A modal dialog blocks its caller and runs an event loop of its own, so the answer has to
    // come from a timer inside that loop. Create this object before the call that opens the dialog
    // and keep it until the call returns. The timer is a member, so it cannot fire once the object
    // is gone.
    explicit TModalAnswer(std::function<void(QWidget*)> Answer) : FAnswer(std::move(Answer))
    {
        FClock.start();
        FTimer.setInterval(5);
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Check(); });
        FTimer.start();
    }
    bool Came() const { return FCame; }

private:
    void Check()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) {
            // After 30 seconds without a dialog the polling ends, and Came() stays false for the
            // case to check.
            if (FClock.elapsed() > 30000)
                FTimer.stop();
            return;
        }
        // Stopped before the answer runs: a click can process further events, and another tick
        // would then answer the same dialog twice.
        FTimer.stop();
        FCame = true;
        FAnswer(modal);
        // If the answer did not end the dialog, for example because the button was not found, it
        // is closed here. Otherwise the library's call would not return and the run would hang.
        if (QApplication::activeModalWidget() == modal)
            modal->close();
    }

    std::function<void(QWidget*)> FAnswer;
    QTimer FTimer;
    QElapsedTimer FClock;
    bool FCame = false;
};

QAbstractButton* Button(QWidget* Dialog, const QString& Text)
{
    for (QAbstractButton* button : Dialog->findChildren<QAbstractButton*>()) {
        // Button texts may hold an & that marks the shortcut letter, so "&OK" has to match "OK".
        // The text is a copy; the button itself is not changed.
        if (button->text().remove(QLatin1Char('&')) == Text)
            return button;
    }
    return nullptr;
}

TEST(TessaroSettings, EmptySettingsShowTheStoredTextAndCancelGivesNothing)
{
    TSettingsStore store(TSettingsStore::DefaultPath());
    // Puts a known text where the codec's settings are kept, so that the first case can show that
    // empty settings fall back to it.
    store.WriteString(TRootKey::CurrentUser, SuiteCodecKeyPath + QStringLiteral("\\FLAC"), SuiteSettingsValueName,
                      QStringLiteral("-3"));
    const TInstance instance = NewInstance();
    struct TCase {
        const char* Name;
        const char16_t* Settings;
        const char* Press;
        int32_t Result;
        QString Codec;
        QString Returned;
    };
    // The order matters. The first case needs the stored "-3"; pressing OK in the second stores
    // "-7", which is what the check after the loop expects to find.
    const TCase cases[] = {
        {"stored text", u"", "OK", 1, QStringLiteral("FLAC"), QStringLiteral("-3")},
        {"given text", u"-7", "OK", 1, QStringLiteral("FLAC"), QStringLiteral("-7")},
        {"cancel", u"-7", "Cancel", 1, QString(), QString()},
    };
    for (const TCase& c : cases) {
        QString shown;
        // Set up before DACShowSettings, which does not return until the dialog is closed. The
        // title is noted here because the dialog can no longer be asked afterwards.
        TModalAnswer answer([&](QWidget* Dialog) {
            shown = Dialog->windowTitle();
            if (QAbstractButton* button = Button(Dialog, QLatin1String(c.Press)))
                button->click();
        });
        TOutput codec(DAC_CAPACITY_NAME), settings(DAC_CAPACITY_TEXT);
        EXPECT_EQ(QM_CALL(DACShowSettings, instance.get(), u"FLAC", c.Settings, codec.Text(), settings.Text()),
                  c.Result)
            << c.Name;
        EXPECT_TRUE(answer.Came()) << c.Name;
        EXPECT_EQ(shown, QStringLiteral("Codec settings")) << c.Name;
        // Cancel also answers 1. A caller can tell it from OK by the empty codec name, so the
        // result alone must not be taken as consent.
        EXPECT_EQ(codec.Value(), c.Codec) << c.Name;
        EXPECT_EQ(settings.Value(), c.Returned) << c.Name;
    }
    // OK stored the text shown last.
    EXPECT_EQ(
        store.ReadString(TRootKey::CurrentUser, SuiteCodecKeyPath + QStringLiteral("\\FLAC"), SuiteSettingsValueName)
            .Value,
        QStringLiteral("-7"));
    // An encoder that does not load shows nothing.
    TOutput codec(DAC_CAPACITY_NAME), settings(DAC_CAPACITY_TEXT);
    // No answer object waits here: an encoder that cannot be loaded has to give 0 before any
    // dialog opens, or the call would block.
    EXPECT_EQ(QM_CALL(DACShowSettings, instance.get(), u"No such encoder", u"", codec.Text(), settings.Text()), 0);
}

TEST(TessaroSettings, DSPDialogGivesNameAndSettingsAndStoresNothing)
{
    const TInstance instance = NewInstance();
    struct TCase {
        const char* Name;
        const char16_t* DSP;
        const char* Press;
        int32_t Result;
        QString RetDSP;
        QString RetSettingsStart;
    };
    // A null Press stands for "no dialog may appear". The unknown DSP has to be refused with 0,
    // while Cancel answers 1 with empty outputs, as in the codec dialog.
    const TCase cases[] = {
        {"ok", u"Volume", "OK", 1, QStringLiteral("Volume"), QStringLiteral("gain=-6")},
        {"cancel", u"Volume", "Cancel", 1, QString(), QString()},
        {"no such DSP", u"Echo", nullptr, 0, QString(), QString()},
    };
    for (const TCase& c : cases) {
        TModalAnswer answer([&](QWidget* Dialog) {
            // Should a dialog appear where none is expected, it is cancelled so that the run goes
            // on, and the check of Came() reports it.
            if (QAbstractButton* button = Button(Dialog, QLatin1String(c.Press ? c.Press : "Cancel")))
                button->click();
        });
        TOutput dsp(DAC_CAPACITY_NAME), settings(DAC_CAPACITY_TEXT);
        EXPECT_EQ(QM_CALL(DACShowDSPSettings, instance.get(), c.DSP, u"gain=-6", dsp.Text(), settings.Text()), c.Result)
            << c.Name;
        EXPECT_EQ(answer.Came(), c.Press != nullptr) << c.Name;
        EXPECT_EQ(dsp.Value(), c.RetDSP) << c.Name;
        // Compares the start only, since the DSP may write more settings behind the gain it was
        // given.
        EXPECT_TRUE(settings.Value().startsWith(c.RetSettingsStart))
            << c.Name << ": " << settings.Value().toStdString();
    }
}

TEST(TessaroSettings, PanelOnTheCallersWindowAndBack)
{
    TSettingsStore store(TSettingsStore::DefaultPath());
    const QString key = SuiteCodecKeyPath + QStringLiteral("\\FLAC");
    const TInstance instance = NewInstance();
    QWidget window;
    window.resize(400, 300);
    // The count before the panel is the reference for both removals below: afterwards the caller's
    // window must hold no more and no fewer widgets.
    const int childrenBefore = int(window.findChildren<QWidget*>().size());
    ASSERT_EQ(QM_CALL(DACShowSettingsOnForm, instance.get(), u"FLAC", u"-4", &window, 10, 20), 1);
    EXPECT_GT(window.findChildren<QWidget*>().size(), childrenBefore);
    TOutput settings(DAC_CAPACITY_TEXT);
    // Taking the panel back does three things that are checked in turn: it returns the settings
    // shown, stores them as the codec's settings, and removes the panel from the window.
    ASSERT_EQ(QM_CALL(DACRemoveSettings, instance.get(), &window, settings.Text()), 1);
    EXPECT_EQ(settings.Value(), QStringLiteral("-4"));
    EXPECT_EQ(store.ReadString(TRootKey::CurrentUser, key, SuiteSettingsValueName).Value, QStringLiteral("-4"));
    // Lets work still waiting in the event queue finish before the widgets are counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(window.findChildren<QWidget*>().size(), childrenBefore);
    // Nothing shown: nothing to take back, nothing stored.
    TOutput again(DAC_CAPACITY_TEXT);
    // Removing with no panel shown is not an error: it answers 1 with an empty text.
    EXPECT_EQ(QM_CALL(DACRemoveSettings, instance.get(), &window, again.Text()), 1);
    EXPECT_EQ(again.Value(), QString());
    EXPECT_EQ(QM_CALL(DACShowSettingsOnForm, instance.get(), u"No such encoder", u"", &window, 0, 0), 0);
    // An instance destroyed while its panel is shown takes the panel back first.
    {
        // The inner block destroys the instance while the window lives on. A panel left behind
        // would stay in a window that does not know whose it is, and the count after the block
        // would be too high.
        const TInstance other = NewInstance();
        ASSERT_EQ(QM_CALL(DACShowSettingsOnForm, other.get(), u"FLAC", u"-2", &window, 0, 0), 1);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(window.findChildren<QWidget*>().size(), childrenBefore);
}

TEST(TessaroBlocks, EncodeAndDecodeBlocksThroughThePlugins)
{
    const TInstance instance = NewInstance();
    void* h = instance.get();
    const QString file = testutils::MakeScratchFolder(QStringLiteral("blocks")) + QStringLiteral("blocks.flac");
    WAVEFORMATEXTENSIBLE format{};
    // Two channels of 16 bits make 4 bytes per frame, and 44100 frames a second make 44100 * 4
    // bytes per second. The fields depend on each other, so a change of one needs the others
    // changed too.
    format.Format = {DAC_WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 16, 0};
    ASSERT_EQ(QM_CALL(DAEOpenFile, h, U16(file), u"FLAC", u"", &format), 1) << Errors(h).toStdString();
    std::vector<int16_t> samples(44100 * 2);
    // i / 2 is the frame number, so both channels get the same value. It climbs in steps of 100
    // from -10000 at frame 0 to 9900 at frame 199 and starts again at frame 200, which makes a
    // shifted or swapped block easy to notice.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t((i / 2) % 200 * 100 - 10000);
    uint32_t bytes = uint32_t(samples.size() * 2);
    // The whole second goes in as one block, so the first block is also marked as the last.
    int32_t last = 1;
    EXPECT_EQ(QM_CALL(DAEEncodeBlock, h, samples.data(), &bytes, &last), 1);
    // Closed before the file is opened for reading, so that everything the encoder still holds is
    // written and the length is final.
    ASSERT_EQ(QM_CALL(DAECloseFile, h), 1);

    // All zero, so no sample format is asked for and the decoder answers with its own. Peak, by
    // contrast, asks for 16 bits.
    WAVEFORMATEXTENSIBLE wanted{};
    int64_t length = 0;
    ASSERT_EQ(QM_CALL(DADOpenFile, h, U16(file), &wanted, &length), 1);
    EXPECT_EQ(wanted.Format.nSamplesPerSec, 44100u);
    EXPECT_NEAR(double(length), 1000.0, 5.0);
    std::vector<int16_t> decoded(samples.size());
    uint32_t got = uint32_t(decoded.size() * 2);
    int64_t position = 0;
    ASSERT_EQ(QM_CALL(DADDecodeBlock, h, decoded.data(), &got, &last, &position), 1);
    // The room offered equals the whole file, and a single call fills it.
    EXPECT_EQ(got, uint32_t(samples.size() * 2));
    // FLAC is lossless, so every sample must match and no tolerance is needed.
    EXPECT_EQ(decoded, samples);
    EXPECT_EQ(QM_CALL(DADSetPosition, h, 500), 1);
    EXPECT_EQ(QM_CALL(DADCloseFile, h), 1);
}

TEST(TessaroConversion, CancelEndsTheJob)
{
    TTemporaryFolder temporary;
    const TInstance instance = NewInstance();
    void* h = instance.get();
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("cancel"));
    const QString source = folder + QStringLiteral("long.wav");
    // A minute of audio, so that the job is most likely still at work when the cancel arrives a
    // moment later.
    ASSERT_TRUE(fixtures::WriteWave(source, {48000, 2, 16, 60.0}));
    ASSERT_EQ(QM_CALL(DACConvertAudio, h, U16(source), U16(folder + QStringLiteral("long.mp3")), u"mp3 (Lame)", u""),
              1);
    EXPECT_EQ(QM_CALL(DACSetPause, h, 1), 1);
    EXPECT_EQ(QM_CALL(DACSetPause, h, 0), 1);
    EXPECT_EQ(QM_CALL(DACSetCancelled, h), 1);
    const TJob job = Follow(h);
    // A cancelled job ends like any other, with progress 100 and the finish line, so neither of
    // them tells a caller that the file is complete.
    EXPECT_EQ(job.Progress.back(), 100);
    EXPECT_THAT(job.Information.toStdString(), HasSubstr("Encoding finished\r\n"));
    // The next job starts afresh: not cancelled.
    const QString shortSource = folder + QStringLiteral("short.wav");
    ASSERT_TRUE(fixtures::WriteWave(shortSource, {48000, 2, 16, 0.5}));
    // The same instance is used on purpose: had the cancel carried over, this job would end
    // without leaving its target.
    ASSERT_EQ(
        QM_CALL(DACConvertAudio, h, U16(shortSource), U16(folder + QStringLiteral("short.mp3")), u"mp3 (Lame)", u""),
        1);
    const TJob next = Follow(h);
    EXPECT_EQ(next.Progress.back(), 100);
    EXPECT_EQ(next.Errors, QString());
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("short.mp3")));
}

TEST(TessaroExports, InstancesOnSeveralThreads)
{
    const QString file = TaggedFlac(QStringLiteral("shared.flac"));
    std::vector<std::thread> threads;
    // One counter per thread, with the size fixed before the threads start, so no lock is needed.
    // The main thread reads them after the joins.
    std::vector<int> failures(4, 0);
    for (size_t t = 0; t < failures.size(); ++t) {
        // The thread's number is copied because the loop variable moves on while the thread runs.
        // The rest is used by reference and outlives the threads, as they are joined below.
        threads.emplace_back([&, t] {
            const TInstance instance = NewInstance();
            for (int round = 0; round < 8; ++round) {
                const std::vector<TTagEntry> entries = ReadAllTags(instance.get(), file);
                // Each thread has its own instance, and all of them read the same file. A stored
                // tag list shared between instances could mix their entries.
                if (TagValue(entries, QStringLiteral("Title")) != fixtures::SampleTags().Title)
                    ++failures[t];
                // The lines belong to the instance, so each round must find those of its own read
                // and not an empty log that another thread has already fetched.
                if (!Information(instance.get()).startsWith(QStringLiteral("Reading ID tags in file '")))
                    ++failures[t];
            }
            if (!Errors(instance.get()).isEmpty())
                ++failures[t];
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}
} // namespace
