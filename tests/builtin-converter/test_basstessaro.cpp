// The built-in converter library through its exports: the encoder and decoder tables, the dialogs in a process
// without windows, the property reader, the tag enumeration, the block decoder, conversions with every encoder and
// tag write-through, encoder settings, surround sources mixed down for an encoder that cannot take their channels,
// cancel and pause, a missing encoder, bad input and odd file names, many instances at once, destroying a busy
// instance, the program's binding loading the real library, a full disk at every write of a conversion, the priority
// of conversions started by an unprivileged caller at the lowest priority, and the removal of stale intermediates.
//
// Fixture audio is made when a test first needs it (qm_audio_fixtures): every test runs in its own process
// under CTest, so each makes only what it uses.

#include "ConverterAPI.h"
#include "ConverterLibrary.h"
#include "SettingsStore.h"
#include "SuiteLocation.h"
#include "audiofixtures.h"
#include "testutils.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStandardPaths>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Far beyond any normal run; only keeps a broken library from hanging the test program.
constexpr auto Deadline = 120s;

// The pointer leads into Text's own zero-terminated storage and is good only as long as that
// string lives. A temporary passed in the argument list of an export lasts until the call returns,
// which is how the tests use it; storing the pointer in a variable for later would leave it
// dangling.
const char16_t* U16(const QString& Text)
{
    return reinterpret_cast<const char16_t*>(Text.utf16());
}

// ---------------------------------------------------------------------------------------------------------------
// Fixture sources, made on first use

enum class TSource { PlainWave, TaggedWave, DeepFLAC, TaggedMP3, TaggedOgg, ShortWave, LongWave, Flac51, Flac71 };

// The picture is made once per process and handed out by reference, so the bytes embedded in a
// source and the bytes a test later expects back from a tag are the same object.
const QByteArray& Cover()
{
    static const QByteArray cover = fixtures::MakeJPEG();
    return cover;
}

// The first request for a kind makes the file and tags it if its row says so; later requests
// return the remembered path. A failure in making it is recorded with EXPECT, so the path is still
// returned and remembered, and the calling test goes on with a file that may be absent or
// untagged.
const QString& SourceFile(TSource Kind)
{
    struct TSpec {
        const char* Name;
        fixtures::TPCMFormat Format;
        bool Tagged;
        bool WithCover;
        // Passed to the tag writer with the cover. The tag tests depend on it: "Front" on the MP3
        // comes back as the name of its picture entry, while the empty description on the FLAC
        // comes back as "Album art".
        const char* CoverDescription;
    };
    // A format reads rate, channels, bits, seconds, so {48000, 2, 24, 2.0} is two seconds of
    // 24-bit stereo. An empty one takes the defaults, which the tests below expect to be 48000 Hz,
    // stereo, 16 bit and two seconds; changing them breaks the expected 2000 ms and the sample
    // counts.
    static const std::map<TSource, TSpec> specs = {
        {TSource::PlainWave, {"plain.wav", {}, false, false, ""}},
        {TSource::TaggedWave, {"tagged.wav", {}, true, false, ""}},
        {TSource::DeepFLAC, {"deep.flac", {48000, 2, 24, 2.0}, true, true, ""}},
        {TSource::TaggedMP3, {"tagged.mp3", {}, true, true, "Front"}},
        {TSource::TaggedOgg, {"tagged.ogg", {}, true, false, ""}},
        {TSource::ShortWave, {"short.wav", {48000, 2, 16, 0.5}, true, false, ""}},
        {TSource::LongWave, {"long.wav", {48000, 2, 16, 30.0}, false, false, ""}},
        // A full-scale tone in every channel, in phase: the loudest input a downmix can get.
        {TSource::Flac51, {"surround 5.1.flac", {48000, 6, 16, 2.0, 1.0, true}, false, false, ""}},
        {TSource::Flac71, {"surround 7.1.flac", {48000, 8, 16, 2.0, 1.0, true}, false, false, ""}},
    };
    // References into a std::map stay valid when further entries are added, so the returned
    // QString reference survives later calls for other kinds.
    static std::map<TSource, QString> made;
    static const QString folder = testutils::MakeScratchFolder(QStringLiteral("sources"));
    auto found = made.find(Kind);
    if (found != made.end())
        return found->second;
    const TSpec& spec = specs.at(Kind);
    const QString path = folder + QLatin1String(spec.Name);
    const QString failure = fixtures::MakeAudio(path, spec.Format);
    EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
    if (spec.Tagged) {
        EXPECT_TRUE(fixtures::WriteTags(path, fixtures::SampleTags(), spec.WithCover ? Cover() : QByteArray(),
                                        QLatin1String(spec.CoverDescription)))
            << spec.Name;
    }
    return made.emplace(Kind, path).first->second;
}

// Hashes the complete content, so a conversion that rewrote its source in place is noticed even
// when size and time stamps stay the same.
QByteArray Digest(const QString& Path)
{
    return QCryptographicHash::hash(testutils::ReadFile(Path), QCryptographicHash::Sha256);
}

// ---------------------------------------------------------------------------------------------------------------
// Calling the exports

// An output buffer of one capacity class as the caller allocates it, followed by a guard the library must not touch.
class TBuffer {
public:
    // Capacity counts bytes, not characters. FCapacity has to stay declared before FBytes, because
    // members are initialised in declaration order and the size of FBytes is computed from it.
    // Fill covers the whole vector first and the guard then overwrites the last 64 bytes.
    explicit TBuffer(int Capacity, uint8_t Fill = 0) : FCapacity(size_t(Capacity)), FBytes(FCapacity + 64, Fill)
    {
        std::fill(FBytes.begin() + std::ptrdiff_t(FCapacity), FBytes.end(), GuardByte);
    }
    char16_t* Text() { return reinterpret_cast<char16_t*>(FBytes.data()); }
    uint8_t* Bytes() { return FBytes.data(); }
    // Reads up to the first zero unit, but no further than the capacity: a buffer of 8 bytes gives
    // at most 4 units. Text the library failed to terminate therefore ends at the capacity instead
    // of running into the guard, whose bytes are not zero.
    QString Value() const
    {
        const auto* units = reinterpret_cast<const char16_t*>(FBytes.data());
        size_t length = 0;
        while (length < FCapacity / 2 && units[length] != 0)
            ++length;
        return QString::fromUtf16(units, qsizetype(length));
    }
    // Bytes is not checked against the capacity here; the caller has to limit it, as ReadTag does
    // with a clamp.
    QByteArray Content(size_t Bytes) const { return QByteArray(reinterpret_cast<const char*>(FBytes.data()), Bytes); }
    bool GuardIntact() const
    {
        return std::all_of(FBytes.begin() + std::ptrdiff_t(FCapacity), FBytes.end(),
                           [](uint8_t b) { return b == GuardByte; });
    }
    // Shows that a call left the buffer alone: allocate it with a Fill the library would not
    // write, make the call, then ask for the same Fill. The guard is left out because it holds its
    // own value.
    bool AllEqual(uint8_t Fill) const
    {
        return std::all_of(FBytes.begin(), FBytes.begin() + std::ptrdiff_t(FCapacity),
                           [Fill](uint8_t b) { return b == Fill; });
    }

private:
    static constexpr uint8_t GuardByte = 0xA5;
    size_t FCapacity;
    std::vector<uint8_t> FBytes;
};

// One library instance, destroyed with the object unless released.
class TInstance {
public:
    TInstance() : FHandle(DACCreate()) {}
    // The handle is null after Release or when creation gave none, and then nothing is destroyed.
    ~TInstance()
    {
        if (FHandle)
            DACDestroy(FHandle);
    }
    // A copy would hold the same handle and destroy it a second time. This also makes the class
    // immovable, so containers of instances have to hold pointers.
    TInstance(const TInstance&) = delete;
    TInstance& operator=(const TInstance&) = delete;
    DAC_HANDLE get() const { return FHandle; }
    DAC_HANDLE Release() { return std::exchange(FHandle, nullptr); }

private:
    DAC_HANDLE FHandle;
};

// Works for the information and the error queue alike, since both exports share one signature. Any
// answer other than 1 gives an empty list. Lines are split at CR LF only, so a message quoting a
// file name with a bare line feed in it stays one line, which the test of odd file names needs.
QStringList TakeLines(PFN_DACGetLastInfo Take, DAC_HANDLE Handle)
{
    TBuffer out(DAC_CAPACITY_MESSAGES);
    if (Take(Handle, out.Text()) != 1)
        return {};
    EXPECT_TRUE(out.GuardIntact());
    return out.Value().split(QStringLiteral("\r\n"));
}

int32_t Progress(DAC_HANDLE Handle)
{
    // Starts at a value that is no progress, so a call that answers without writing the position
    // is told apart from one that reports 0.
    int32_t position = -1;
    EXPECT_EQ(DACGetProgress(Handle, &position), 1);
    return position;
}

// What a conversion reported from its start to its end.
struct TRun {
    QStringList Info;
    QStringList Errors;
    // Stays false when the deadline passed before the progress reached 100. The other fields then
    // hold only what was collected so far, so tests assert this one first.
    bool Ended = false;
    // Also the floor for the next poll: WaitForEnd compares each new value with it to notice
    // progress that goes backwards.
    int MaxProgress = 0;
};

// Polls as the program does (progress, then information, then errors) until the progress reaches 100. Watch sees
// every progress value below 100 and may act on the instance.
TRun WaitForEnd(DAC_HANDLE Handle, const std::function<void(int)>& Watch = {}, std::chrono::microseconds Interval = 5ms)
{
    TRun run;
    const auto deadline = std::chrono::steady_clock::now() + Deadline;
    while (std::chrono::steady_clock::now() < deadline) {
        // The progress is read before the queues. When it says 100, the messages queued up to then
        // are still fetched in this same round. Reading the queues first would lose a message that
        // arrives between that read and the final 100, because the loop ends there.
        const int progress = Progress(Handle);
        // Since the highest value starts at 0, this also rejects the -1 that Progress returns when
        // the library wrote no position.
        EXPECT_GE(progress, run.MaxProgress) << "progress went back";
        run.MaxProgress = std::max(run.MaxProgress, progress);
        run.Info += TakeLines(DACGetLastInfo, Handle);
        run.Errors += TakeLines(DACGetLastError, Handle);
        if (progress == 100) {
            run.Ended = true;
            break;
        }
        if (Watch)
            Watch(progress);
        // An interval of zero returns at once, which turns the loop into a busy poll; the
        // back-to-back test uses that to catch 100 as early as possible.
        std::this_thread::sleep_for(Interval);
    }
    return run;
}

// The condition is evaluated before the clock is looked at, so one that already holds succeeds
// without a wait. It is called again about every 2 ms and may itself call the library, so it has
// to be something that can be repeated without harm.
bool WaitUntil(const std::function<bool()>& Condition)
{
    const auto deadline = std::chrono::steady_clock::now() + Deadline;
    while (!Condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// An answer of 1 means only that the conversion was accepted. It then runs in the background, and
// its outcome shows through the progress and the two message queues; several tests below get 1
// here for conversions that are bound to fail. An answer of 0 is a refusal, as while another
// conversion is running.
int32_t Convert(DAC_HANDLE Handle, const QString& From, const QString& To, const QString& Codec,
                const QString& Settings)
{
    return DACConvertAudio(Handle, U16(From), U16(To), U16(Codec), U16(Settings));
}

// The exact information lines of a conversion without trouble, in order. Codec has to be spelled
// as the caller passed it, because the library echoes it: "MP3 (LAME)" is expected back in
// capitals. For "out 1.mp3" the name in the later lines is "out 1", without folder and last
// suffix.
QStringList SuccessInfo(const QString& From, const QString& To, const QString& Codec, bool Tags)
{
    const QString name = QFileInfo(To).completeBaseName();
    // All three values go into a single arg call, which replaces the markers in one pass. With
    // chained calls a source named "100%1 %2 done" would have its own %1 filled by the next value
    // and the expected line would be wrong.
    QStringList lines{QStringLiteral("Converting '%1' to '%2' [%3]").arg(From, To, Codec),
                      QStringLiteral("Encoding '%1'").arg(name)};
    if (Tags)
        lines << QStringLiteral("Writing ID Tags '%1'").arg(name);
    lines << QStringLiteral("Encoding finished");
    return lines;
}

// The fields of a WAVEFORMATEX, copied out of the packed record so that they can be compared.
struct TFormat {
    uint16_t wFormatTag, nChannels;
    uint32_t nSamplesPerSec, nAvgBytesPerSec;
    uint16_t nBlockAlign, wBitsPerSample, cbSize;
};

// The braces fill TFormat by position, so this list and the field order of TFormat have to change
// together.
TFormat Unpacked(const WAVEFORMATEX& Format)
{
    return {Format.wFormatTag,  Format.nChannels,      Format.nSamplesPerSec, Format.nAvgBytesPerSec,
            Format.nBlockAlign, Format.wBitsPerSample, Format.cbSize};
}

// The out values start at zero, so a failed read leaves zeros rather than leftovers of an earlier
// file. The field bps counts bits per second.
struct TProperties {
    int32_t Result = 0;
    TFormat Wfx{};
    int64_t Lengthms = 0;
    int64_t FileSize = 0;
    int64_t bps = 0;
};

// A recognisable value put in the caller's record before the call. DACReadAudioProperties is
// expected to fill the other fields and leave this one as it was.
constexpr uint16_t CallerCbSize = 0x7777;

TProperties ReadProperties(DAC_HANDLE Handle, const QString& File)
{
    TProperties p;
    WAVEFORMATEX wfx{};
    wfx.cbSize = CallerCbSize;
    p.Result = DACReadAudioProperties(Handle, U16(File), &wfx, &p.Lengthms, &p.FileSize, &p.bps);
    p.Wfx = Unpacked(wfx);
    return p;
}

// One answer of the tag enumeration. Result 1 is an entry, 2 a picture that did not fit its
// buffer, 0 no entry. Data holds bytes only when the library wrote into the picture buffer, so an
// empty Data is how the tests recognise a text entry.
struct TEntry {
    int32_t Result = 0;
    QString Element;
    QString Value;
    int64_t DataLen = 0;
    QByteArray Data;
};

// Capacity is both the size of the picture buffer and the length announced to the library, which
// replaces the length with what it delivered. The buffer is filled with 0xEE beforehand so that a
// write into it shows without trusting the returned length.
TEntry ReadTag(DAC_HANDLE Handle, const QString& File, int32_t Index, int64_t Capacity = DAC_CAPACITY_PICTURE)
{
    TBuffer element(DAC_CAPACITY_NAME), value(DAC_CAPACITY_TEXT), data(int(Capacity), 0xEE);
    TEntry entry;
    entry.DataLen = Capacity;
    entry.Result = DACReadIDTag(Handle, U16(File), Index, element.Text(), value.Text(), data.Bytes(), &entry.DataLen);
    EXPECT_TRUE(element.GuardIntact() && value.GuardIntact() && data.GuardIntact());
    entry.Element = element.Value();
    entry.Value = value.Value();
    if (!data.AllEqual(0xEE)) {
        EXPECT_EQ(entry.Result, 1) << "picture bytes written without a picture result";
        // The length comes from the library, so it is limited to the buffer before anything is
        // copied: with a capacity of 100, a claimed 5000 gives 100 bytes and a negative one gives
        // none.
        entry.Data = data.Content(size_t(std::clamp<int64_t>(entry.DataLen, 0, Capacity)));
    }
    return entry;
}

// Starts at index 0, which makes the library read the file; the following indexes answer from that
// read. It stops at the first answer of 0 or less. A picture that did not fit answers 2 and would
// still be collected. The limit of 200 ends the loop if the library never reports an end.
std::vector<TEntry> ReadAllTags(DAC_HANDLE Handle, const QString& File)
{
    std::vector<TEntry> entries;
    for (int32_t index = 0; index < 200; ++index) {
        TEntry entry = ReadTag(Handle, File, index);
        if (entry.Result <= 0)
            break;
        entries.push_back(entry);
    }
    return entries;
}

// Picture entries are left out by their data. If an element occurs more than once, emplace keeps
// the first value. The tests look elements up with at, which throws for a missing element and so
// fails the test.
std::map<QString, QString> TextEntries(const std::vector<TEntry>& Entries)
{
    std::map<QString, QString> texts;
    for (const TEntry& entry : Entries)
        if (entry.Data.isEmpty())
            texts.emplace(entry.Element, entry.Value);
    return texts;
}

// Hidden and system entries are included, so leftovers with a leading dot or dangling links count
// too. The list is sorted with QString's own order so that it can be compared with an expected
// list sorted the same way; subfolders are not seen.
QStringList FilesIn(const QString& Folder)
{
    QStringList files = QDir(Folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    files.sort();
    return files;
}

// Sets an environment variable for one scope.
class TScopedVariable {
public:
    // Both the presence and the old value are taken in the initialiser list, before the body
    // overwrites the variable. Name is kept as a pointer only, so it has to outlive the object;
    // the callers pass string literals.
    TScopedVariable(const char* Name, const QByteArray& Value)
        : FName(Name), FHad(qEnvironmentVariableIsSet(Name)), FSaved(qgetenv(Name))
    {
        qputenv(Name, Value);
    }
    ~TScopedVariable()
    {
        // A variable that was unset is removed again instead of being left behind empty, since
        // programs can tell these two apart.
        if (FHad)
            qputenv(FName, FSaved);
        else
            qunsetenv(FName);
    }

private:
    const char* FName;
    bool FHad;
    QByteArray FSaved;
};

class TScopedCurrentFolder {
public:
    // The old folder is stored by the initialiser before the body changes it. The current folder
    // belongs to the whole process, so threads running during this scope see the change as well.
    explicit TScopedCurrentFolder(const QString& Folder) : FSaved(QDir::currentPath()) { QDir::setCurrent(Folder); }
    ~TScopedCurrentFolder() { QDir::setCurrent(FSaved); }

private:
    QString FSaved;
};

// The state letter of this process's children running Program, from /proc ('T' = stopped).
QList<char> ChildStates(const QString& Program)
{
    QList<char> states;
    const QString self = QString::number(getpid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        // The line reads "pid (name) state parent ...". Entries of /proc without such a file give
        // no parentheses and are skipped, as is a process that ended between the listing and this
        // read.
        const QByteArray stat = testutils::ReadFile(QStringLiteral("/proc/%1/stat").arg(pid));
        // The program name may itself contain blanks or parentheses, so it is taken from the first
        // opening to the last closing one, and only the text behind it is split into fields.
        const qsizetype open = stat.indexOf('('), close = stat.lastIndexOf(')');
        if (open < 0 || close < 0)
            continue;
        // Skips the closing parenthesis and the blank after it, which makes field 0 the state
        // letter and field 1 the parent's process number. A child that has ended but was not
        // waited for is still listed, with the letter Z, so an empty result means that the
        // children were reaped too.
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() > 1 && stat.mid(open + 1, close - open - 1) == Program.toUtf8() && fields[1] == self)
            states << fields[0].at(0);
    }
    return states;
}

// ---------------------------------------------------------------------------------------------------------------
// Tables and an idle instance

TEST(BASSTessaroTables, EncoderTableAndItsEnd)
{
    TInstance instance;
    const std::pair<QString, QString> expected[] = {
        {QStringLiteral("mp3 (Lame)"), QStringLiteral(".mp3")},
        {QStringLiteral("Flac"), QStringLiteral(".flac")},
        {QStringLiteral("ogg vorbis"), QStringLiteral(".ogg")},
    };
    for (int32_t index = 0; index < 3; ++index) {
        TBuffer name(DAC_CAPACITY_NAME), extension(DAC_CAPACITY_NAME);
        ASSERT_EQ(DACGetEncoder(instance.get(), index, name.Text(), extension.Text()), 1);
        EXPECT_EQ(name.Value(), expected[index].first);
        EXPECT_EQ(extension.Value(), expected[index].second);
    }
    // One past the end, further past it, and negative all have to answer 0. The buffers are filled
    // with Z first, so a terminator written into an otherwise failing call would be noticed.
    for (const int32_t index : {3, 4, -1}) {
        TBuffer name(DAC_CAPACITY_NAME, 'Z'), extension(DAC_CAPACITY_NAME, 'Z');
        EXPECT_EQ(DACGetEncoder(instance.get(), index, name.Text(), extension.Text()), 0) << index;
        EXPECT_TRUE(name.AllEqual('Z') && extension.AllEqual('Z')) << "buffers changed at index " << index;
    }
}

TEST(BASSTessaroTables, DecoderTableHasEighteenRows)
{
    TInstance instance;
    struct TRow {
        int32_t Index;
        const char *Name, *Extension, *Description;
    };
    // A sample of rows, each checked at its fixed index; the loop after it counts the whole table.
    // A decoder inserted in the middle shifts the indexes and fails here even if the count is
    // adjusted.
    const TRow rows[] = {
        {0, "Aiff", ".aif", "AIFF"},     {2, "Aiff", ".aifc", "AIFC"},         {3, "FLAC", ".flac", "FLAC"},
        {4, "m4a", ".m4a", "mp4 Audio"}, {6, "mp3", ".mp3", "MPEG-1 Layer 3"}, {15, "Ogg Vorbis", ".ogg", "Ogg Vorbis"},
        {17, "Wave", ".wav", "Wave"},
    };
    for (const TRow& row : rows) {
        TBuffer name(DAC_CAPACITY_NAME), extension(DAC_CAPACITY_NAME), description(DAC_CAPACITY_NAME);
        ASSERT_EQ(DACGetDecoder(instance.get(), row.Index, name.Text(), extension.Text(), description.Text()), 1);
        EXPECT_EQ(name.Value(), QLatin1String(row.Name)) << row.Index;
        EXPECT_EQ(extension.Value(), QLatin1String(row.Extension)) << row.Index;
        EXPECT_EQ(description.Value(), QLatin1String(row.Description)) << row.Index;
    }
    int32_t count = 0;
    // The count is the first index that gives no row. The limit of 100 ends the loop for a library
    // that answers every index.
    while (count < 100) {
        TBuffer name(DAC_CAPACITY_NAME), extension(DAC_CAPACITY_NAME), description(DAC_CAPACITY_NAME);
        if (DACGetDecoder(instance.get(), count, name.Text(), extension.Text(), description.Text()) <= 0)
            break;
        ++count;
    }
    EXPECT_EQ(count, 18);
}

// Without a conversion or an open decoder the calls answer 0 for nothing done, while setting the
// priority still answers 1 because it needs no running conversion. The queues answer 0 and must
// not write even a terminator into the caller's buffer.
TEST(BASSTessaroInstance, IdleInstanceHasNothingToDo)
{
    TInstance instance;
    const DAC_HANDLE h = instance.get();
    EXPECT_EQ(DADCloseFile(h), 0) << "closing a decoder this instance never opened";
    EXPECT_EQ(DACSetPause(h, 1), 0);
    EXPECT_EQ(DACSetCancelled(h), 0);
    EXPECT_EQ(DACSetPriority(h, 7), 1);
    EXPECT_EQ(Progress(h), 0);
    TBuffer text(DAC_CAPACITY_MESSAGES, 'Z');
    EXPECT_EQ(DACGetLastInfo(h, text.Text()), 0);
    EXPECT_EQ(DACGetLastError(h, text.Text()), 0);
    EXPECT_TRUE(text.AllEqual('Z'));
}

// A process without windows (the program's headless modes) loads the same library: its dialogs show nothing and
// answer failure, and the window handle they are given is never looked at.
TEST(BASSTessaroInstance, DialogsWithoutWindowsAnswerFailure)
{
    TInstance instance;
    const DAC_HANDLE h = instance.get();
    // The address of this integer is passed where a window handle belongs. The check at the end
    // that it is still 0 shows that nothing was stored through the pointer.
    int notAWindow = 0;
    TBuffer codec(DAC_CAPACITY_NAME), settings(DAC_CAPACITY_TEXT);
    EXPECT_EQ(DACShowSettings(h, U16(QStringLiteral("flac")), U16(QStringLiteral("-8")), codec.Text(), settings.Text()),
              0);
    EXPECT_EQ(DACShowSettingsOnForm(h, U16(QStringLiteral("flac")), U16(QStringLiteral("-8")), &notAWindow, 0, 0), 0);
    EXPECT_EQ(DACRemoveSettings(h, &notAWindow, settings.Text()), 1);
    EXPECT_EQ(DACShowDSPSettings(h, U16(QStringLiteral("Reverb")), U16(QString()), codec.Text(), settings.Text()), -1);
    EXPECT_TRUE(codec.AllEqual(0) && settings.AllEqual(0));
    EXPECT_EQ(notAWindow, 0);
}

// ---------------------------------------------------------------------------------------------------------------
// Properties and tags

TEST(BASSTessaroProperties, PerFormat)
{
    struct TCase {
        TSource Source;
        uint16_t Bits;
        bool PCMBitRate; // FLAC: the decoded 16-bit PCM rate; all others: from the file size
    };
    const TCase cases[] = {
        {TSource::DeepFLAC, 24, true},
        {TSource::TaggedMP3, 16, false},
        {TSource::TaggedOgg, 16, false},
        {TSource::PlainWave, 16, false},
    };
    TInstance instance;
    for (const TCase& c : cases) {
        const QString file = SourceFile(c.Source);
        SCOPED_TRACE(file.toStdString());
        const TProperties p = ReadProperties(instance.get(), file);
        ASSERT_EQ(p.Result, 1);
        EXPECT_EQ(p.Wfx.wFormatTag, 1);
        EXPECT_EQ(p.Wfx.nChannels, 2);
        EXPECT_EQ(p.Wfx.nSamplesPerSec, 48000u);
        EXPECT_EQ(p.Wfx.wBitsPerSample, c.Bits);
        // Block alignment follows the depth of the source: 2 * 24 / 8 is 6 bytes for the deep FLAC
        // and 4 for the others.
        EXPECT_EQ(p.Wfx.nBlockAlign, 2 * c.Bits / 8);
        EXPECT_EQ(p.Wfx.cbSize, CallerCbSize);
        // The average rate is expected to be that of 16-bit stereo, 192000 bytes per second within
        // one per cent, for all the cases. The 24-bit FLAC is no exception, although its block
        // alignment of 6 would suggest 288000.
        EXPECT_NEAR(double(p.Wfx.nAvgBytesPerSec), 48000.0 * 4, 48000.0 * 4 * 0.01);
        EXPECT_EQ(p.FileSize, QFileInfo(file).size());
        EXPECT_NEAR(double(p.Lengthms), 2000, 60);
        // Has to stop the test rather than merely record a failure, because the expected bit rate
        // below is divided by this length.
        ASSERT_GT(p.Lengthms, 0);
        if (c.PCMBitRate) {
            EXPECT_EQ(p.Lengthms, 2000);
            EXPECT_EQ(p.bps, 48000 * 2 * 16);
        } else {
            // Bytes times 8 over milliseconds divided by 1000. A file of 384044 bytes lasting 2000
            // ms gives 1536176, header and tags included. The arithmetic is done in floating point
            // and cut to an integer at the end; another order or rounding could differ by one from
            // what the library returns.
            EXPECT_EQ(p.bps, int64_t(double(p.FileSize) * 8000 / double(p.Lengthms)));
        }
    }
}

TEST(BASSTessaroProperties, UnreadableFilesFail)
{
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("unreadable"));
    // A fixed seed gives the same noise in each run, so the test cannot pass or fail by the luck
    // of bytes that happen to look like audio frames.
    std::mt19937 random(7);
    QByteArray noise(40000, '\0');
    for (char& byte : noise)
        byte = char(random());
    testutils::WriteFile(folder + QStringLiteral("noise.mp3"), noise);
    testutils::WriteFile(folder + QStringLiteral("empty.flac"), QByteArray());
    TInstance instance;
    for (const QString& name :
         {QStringLiteral("missing.mp3"), QStringLiteral("noise.mp3"), QStringLiteral("empty.flac")})
        EXPECT_EQ(ReadProperties(instance.get(), folder + name).Result, -1) << name.toStdString();
}

// Element names follow the kind of tag: the FLAC and Ogg files answer with Vorbis comment names
// such as DATE, the MP3 with names such as Year. The picture, where there is one, is expected as
// the last entry with an empty value.
TEST(BASSTessaroTags, EnumerationWithPictures)
{
    const fixtures::TTags tags = fixtures::SampleTags();
    struct TCase {
        TSource Source;
        const char *TitleElement, *YearElement, *DiscElement;
        const char* PictureElement; // null: no picture entry
    };
    const TCase cases[] = {
        {TSource::DeepFLAC, "TITLE", "DATE", "DISCNUMBER", "Album art"},
        {TSource::TaggedMP3, "Title", "Year", "Disc", "Front"},
        {TSource::TaggedOgg, "TITLE", "DATE", "DISCNUMBER", nullptr},
    };
    TInstance instance;
    for (const TCase& c : cases) {
        const QString file = SourceFile(c.Source);
        SCOPED_TRACE(file.toStdString());
        const std::vector<TEntry> entries = ReadAllTags(instance.get(), file);
        ASSERT_FALSE(entries.empty());
        const std::map<QString, QString> texts = TextEntries(entries);
        EXPECT_EQ(texts.at(QLatin1String(c.TitleElement)), tags.Title);
        EXPECT_EQ(texts.at(QLatin1String(c.YearElement)), tags.Year);
        EXPECT_EQ(texts.at(QLatin1String(c.DiscElement)), QStringLiteral("2/3"));
        const TEntry& last = entries.back();
        if (c.PictureElement) {
            EXPECT_EQ(last.Result, 1);
            EXPECT_EQ(last.Element, QLatin1String(c.PictureElement));
            EXPECT_TRUE(last.Value.isEmpty());
            EXPECT_EQ(last.DataLen, Cover().size());
            EXPECT_EQ(last.Data, Cover());
        } else {
            EXPECT_TRUE(last.Data.isEmpty());
        }
        for (const TEntry& entry : entries)
            EXPECT_FALSE(entry.Element.isEmpty());
    }
}

TEST(BASSTessaroTags, PictureThatDoesNotFitGivesTwoAndLaterIndexesAnswerFromTheLastRead)
{
    TInstance instance;
    const DAC_HANDLE h = instance.get();
    const QString flac = SourceFile(TSource::DeepFLAC);
    const std::vector<TEntry> entries = ReadAllTags(h, flac);
    ASSERT_GE(entries.size(), 2u);
    // The picture is the last entry of the enumeration, so its index follows from the number of
    // entries; the data check at the end of this test would fail if that changed.
    const int32_t pictureIndex = int32_t(entries.size()) - 1;
    struct TCase {
        int64_t Capacity;
        int32_t Result;
        int64_t DataLen;
    };
    const int64_t size = Cover().size();
    // The exact size still fits and answers 1. One byte less, or a buffer of one byte, answers 2
    // with a length of 0 and no data, while the element name is filled in all three cases.
    const TCase cases[] = {{size, 1, size}, {size - 1, 2, 0}, {1, 2, 0}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Capacity);
        // Each round reads index 0 again, so that the picture is answered from a fresh read of
        // this file and not from what the round before left in the instance.
        ASSERT_EQ(ReadTag(h, flac, 0).Result, 1);
        const TEntry picture = ReadTag(h, flac, pictureIndex, c.Capacity);
        EXPECT_EQ(picture.Result, c.Result);
        EXPECT_EQ(picture.DataLen, c.DataLen);
        EXPECT_EQ(picture.Element, QStringLiteral("Album art"));
    }

    // Index k answers from the file of the last index-0 call, whatever file it names.
    const QString mp3 = SourceFile(TSource::TaggedMP3);
    ASSERT_EQ(ReadTag(h, flac, 0).Result, 1);
    const TEntry fromFlac = ReadTag(h, mp3, 1);
    EXPECT_EQ(fromFlac.Element, entries[1].Element);
    EXPECT_EQ(fromFlac.Value, entries[1].Value);
    // The file named here does not exist, and the picture still comes back: an index above 0 does
    // not open the file it is given.
    EXPECT_EQ(ReadTag(h, QStringLiteral("/nonexistent.ogg"), pictureIndex).Data, Cover());

    // A failed index-0 read forgets the earlier file.
    EXPECT_EQ(ReadTag(h, QStringLiteral("/nonexistent.flac"), 0).Result, 0);
    EXPECT_EQ(ReadTag(h, flac, 1).Result, 0);
}

// The tag writer: all tags removed, then element by element (with the reader's names and their synonyms) and the
// picture written into a file of each kind; an element it does not know is refused and changes nothing.
TEST(BASSTessaroTags, WriterReplacesTheUniformTagElementByElement)
{
    TInstance instance;
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("written"));
    for (const TSource kind : {TSource::TaggedMP3, TSource::TaggedOgg, TSource::DeepFLAC, TSource::TaggedWave}) {
        const QString source = SourceFile(kind);
        const QString file = folder + QFileInfo(source).fileName();
        SCOPED_TRACE(file.toStdString());
        ASSERT_TRUE(QFile::copy(source, file));
        ASSERT_EQ(DACDeleteIDTag(instance.get(), U16(file), U16(QString())), 1);
        // The result is checked with the fixtures' reader rather than the library's own, so a
        // writer and a reader that share a mistake do not confirm each other.
        EXPECT_EQ(fixtures::ReadTags(file).Title, QString());
        EXPECT_EQ(fixtures::ReadTags(file).Artist, QString());
        // The names come in mixed case and as synonyms on purpose, as the reader spells them
        // differently for each kind of tag. Of "7/9" the track number 7 is expected back.
        const std::pair<const char*, const char*> elements[] = {
            {"title", "Neue Töne"}, {"ALBUMARTIST", "The Larks"}, {"artist", "Lark"}, {"tracknumber", "7/9"}};
        for (const auto& [element, value] : elements) {
            // A text element passes no data pointer, and the length given with it has to be 0.
            int64_t none = 0;
            EXPECT_EQ(DACWriteIDTag(instance.get(), U16(file), U16(QLatin1String(element)),
                                    U16(QString::fromUtf8(value)), nullptr, &none),
                      1)
                << element;
        }
        int64_t none = 0;
        EXPECT_EQ(DACWriteIDTag(instance.get(), U16(file), U16(QStringLiteral("mood")), U16(QStringLiteral("x")),
                                nullptr, &none),
                  -1);
        // A picture goes through the same call: the element carries its description, the text
        // value is empty, and the length is the full size of the data passed.
        int64_t size = Cover().size();
        EXPECT_EQ(DACWriteIDTag(instance.get(), U16(file), U16(QStringLiteral("Front")), U16(QString()),
                                reinterpret_cast<const uint8_t*>(Cover().constData()), &size),
                  1);
        const fixtures::TTags tags = fixtures::ReadTags(file);
        EXPECT_EQ(tags.Title, QStringLiteral("Neue Töne"));
        EXPECT_EQ(tags.AlbumArtist, QStringLiteral("The Larks"));
        EXPECT_EQ(tags.Artist, QStringLiteral("Lark"));
        EXPECT_EQ(tags.Track, 7);
        // The album was in the source and is not written again, so an empty one shows that the
        // removal covered the whole tag and that the later writes did not bring old values back.
        EXPECT_EQ(tags.Album, QString());
        // All four kinds have to accept the picture above, but only the MP3 and the FLAC are read
        // back for it here.
        if (kind != TSource::TaggedOgg && kind != TSource::TaggedWave) {
            const std::vector<TEntry> entries = ReadAllTags(instance.get(), file);
            ASSERT_FALSE(entries.empty());
            EXPECT_EQ(entries.back().Data, Cover());
        }
    }
}

// The comment of 3000 characters has to come back with exactly the number of characters the buffer
// class holds. ReadTag checks the guard behind the buffer at the same time, so a terminator
// written one place too far fails as well.
TEST(BASSTessaroTags, LongValuesAreCutAtTheirCapacity)
{
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("long-tags"));
    const QString file = folder + QStringLiteral("long.flac");
    ASSERT_EQ(fixtures::MakeAudio(file, {48000, 2, 16, 0.2}), QString());
    fixtures::TTags tags = fixtures::SampleTags();
    tags.Comment = QString(3000, QLatin1Char('c'));
    ASSERT_TRUE(fixtures::WriteTags(file, tags));
    TInstance instance;
    const std::map<QString, QString> texts = TextEntries(ReadAllTags(instance.get(), file));
    EXPECT_EQ(texts.at(QStringLiteral("COMMENT")), QString(DAC_MAX_CHARS(DAC_CAPACITY_TEXT), QLatin1Char('c')));
}

// ---------------------------------------------------------------------------------------------------------------
// Block decoder

TEST(BASSTessaroDecoder, DecodesDirectlyOrThroughTheConverter)
{
    struct TCase {
        const char* Name;
        TSource Source;
        // A zero asks for the source's own rate or channel count. The library writes the format it
        // really delivers into the same record.
        uint32_t AskRate, AskChannels;
        uint32_t BlockBytes;
        uint32_t Rate, Channels;
        bool SameSamples; // no rate or channel conversion: the 16-bit source comes back unchanged
    };
    // Each block size leaves a short last block, which the loop below requires. Two seconds of
    // stereo are 384000 bytes, or 93 blocks of 4096 and one of 3072. For the mono case, 192000
    // bytes are 64 blocks of 2998 and a rest of 128; a size of 3000 would divide them evenly.
    const TCase cases[] = {
        {"as the source", TSource::PlainWave, 0, 0, 4096, 48000, 2, true},
        {"buffer ending inside a frame", TSource::PlainWave, 0, 0, 4098, 48000, 2, true},
        {"24-bit FLAC", TSource::DeepFLAC, 0, 0, 8192, 48000, 2, false},
        {"resampled to 44100 mono", TSource::PlainWave, 44100, 1, 4096, 44100, 1, false},
        {"same rate, fewer channels", TSource::DeepFLAC, 0, 1, 2998, 48000, 1, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TInstance instance;
        const DAC_HANDLE h = instance.get();
        WAVEFORMATEXTENSIBLE wfx{};
        wfx.Format.nSamplesPerSec = c.AskRate;
        wfx.Format.nChannels = uint16_t(c.AskChannels);
        // Arbitrary marks in the part of the record behind the basic format. They have to come
        // back unchanged, which shows that the library writes only the basic part.
        wfx.Samples = 0x1234;
        wfx.dwChannelMask = 0x5678;
        wfx.SubFormat.Data1 = 0x9ABC;
        int64_t lengthms = 0;
        ASSERT_EQ(DADOpenFile(h, U16(SourceFile(c.Source)), &wfx, &lengthms), 1);
        EXPECT_EQ(lengthms, 2000);
        const TFormat format = Unpacked(wfx.Format);
        EXPECT_EQ(format.wFormatTag, 1);
        EXPECT_EQ(format.nSamplesPerSec, c.Rate);
        EXPECT_EQ(format.nChannels, c.Channels);
        EXPECT_EQ(format.wBitsPerSample, 16);
        EXPECT_EQ(format.nBlockAlign, c.Channels * 2);
        EXPECT_EQ(format.nAvgBytesPerSec, c.Rate * c.Channels * 2);
        EXPECT_EQ(format.cbSize, 0);
        EXPECT_EQ(uint16_t(wfx.Samples), 0x1234) << "the extensible part is the caller's";
        EXPECT_EQ(uint32_t(wfx.dwChannelMask), 0x5678u);
        EXPECT_EQ(uint32_t(wfx.SubFormat.Data1), 0x9ABCu);

        std::vector<int16_t> decoded;
        // One sample more than the block needs, so the buffer still covers a block size that is
        // not a multiple of two bytes.
        std::vector<int16_t> block(c.BlockBytes / 2 + 1);
        int lastBlocks = 0;
        int64_t position = 0;
        // The loop does not stop at the block marked last but asks on until the decoder refuses.
        // Any further block would break the checks on lastBlocks. The counter only bounds a
        // decoder that never ends.
        for (int guard = 0; guard < 100000; ++guard) {
            uint32_t bytes = c.BlockBytes;
            // Neither 0 nor 1, so a call that does not set the mark fails the check below.
            int32_t isLast = -1;
            const int32_t result = DADDecodeBlock(h, block.data(), &bytes, &isLast, &position);
            if (result != 1)
                break;
            ASSERT_EQ(bytes % (c.Channels * 2), 0u) << "a block of whole frames";
            ASSERT_LE(bytes, c.BlockBytes);
            if (isLast == 1) {
                ++lastBlocks;
                // Compared with the whole frames that fit, not with the buffer size: 4098 bytes
                // hold 1024 stereo frames, or 4096 bytes, and the last block has to be shorter
                // than that.
                EXPECT_LT(bytes, c.BlockBytes - c.BlockBytes % (c.Channels * 2)) << "the last block is the short one";
            } else {
                ASSERT_EQ(isLast, 0);
                ASSERT_EQ(lastBlocks, 0) << "a block after the last one";
            }
            // The call returns bytes and the vector holds 16-bit samples, hence the half. The rest
            // of the block is left over from the previous round and must not be appended.
            decoded.insert(decoded.end(), block.begin(), block.begin() + bytes / 2);
        }
        EXPECT_EQ(lastBlocks, 1);
        EXPECT_NEAR(double(position), 2000, 25);
        const double frames = double(decoded.size()) / c.Channels;
        EXPECT_NEAR(frames, 2.0 * c.Rate, c.Rate * 0.01);
        if (c.SameSamples) {
            // Two seconds at 48000 Hz are 96000 frames of two samples. An exact count has to hold
            // before the loop below indexes up to the last frames.
            ASSERT_EQ(decoded.size(), size_t(96000 * 2));
            // Looks at 97 frames spread over the file. The step is a prime, so the checked frames
            // do not keep falling on the same phase of the tone, and a shift by a single frame
            // shows.
            for (size_t frame = 0; frame < 96000; frame += 997)
                for (int channel = 0; channel < 2; ++channel)
                    ASSERT_EQ(decoded[frame * 2 + channel], fixtures::Sine16(int64_t(frame), channel, 48000))
                        << "frame " << frame;
        }
        EXPECT_EQ(DADCloseFile(h), 1);
    }
}

TEST(BASSTessaroDecoder, SetPositionMoves)
{
    struct TCase {
        const char* Name;
        uint32_t AskRate, AskChannels;
    };
    for (const TCase& c : {TCase{"direct", 0, 0}, TCase{"through the converter", 44100, 1}}) {
        SCOPED_TRACE(c.Name);
        TInstance instance;
        const DAC_HANDLE h = instance.get();
        WAVEFORMATEXTENSIBLE wfx{};
        wfx.Format.nSamplesPerSec = c.AskRate;
        wfx.Format.nChannels = uint16_t(c.AskChannels);
        int64_t lengthms = 0;
        ASSERT_EQ(DADOpenFile(h, U16(SourceFile(TSource::PlainWave)), &wfx, &lengthms), 1);
        ASSERT_EQ(DADSetPosition(h, 1500), 1);
        // Room for 2002 samples, which is the 4004 bytes asked for below: 1001 stereo frames, or
        // 2002 mono ones.
        std::vector<int16_t> block(2002);
        uint64_t total = 0;
        int64_t position = 0;
        int32_t isLast = 0;
        bool first = true;
        while (!isLast) {
            // Not a divisor of the half second left, so the last block is a short one.
            uint32_t bytes = 4004;
            if (DADDecodeBlock(h, block.data(), &bytes, &isLast, &position) != 1)
                break;
            // Only the direct case can be compared sample by sample, because resampling and mixing
            // change the values. 1500 ms at 48000 Hz is frame 72000; sample i belongs to frame
            // 72000 + i / 2 and channel i % 2.
            if (first && c.AskRate == 0) {
                for (int i = 0; i < 20; ++i)
                    EXPECT_EQ(block[size_t(i)], fixtures::Sine16(72000 + i / 2, i % 2, 48000)) << i;
                // The position is that of the end of the delivered block: 1001 frames last 20.9
                // ms, so about 1520.9 is expected after the first one.
                EXPECT_NEAR(double(position), 1500 + 1001.0 * 1000 / 48000, 2);
            }
            first = false;
            total += bytes;
        }
        EXPECT_EQ(isLast, 1);
        // Uses the byte rate the library wrote when the file was opened, so the same line serves
        // both cases: 96000 bytes at 192000 per second, and 44100 at 88200, are both half a
        // second.
        EXPECT_NEAR(double(total) / Unpacked(wfx.Format).nAvgBytesPerSec, 0.5, 0.02) << "the last half second remains";
        EXPECT_NEAR(double(position), 2000, 25);
        EXPECT_EQ(DADCloseFile(h), 1);
    }
}

TEST(BASSTessaroDecoder, UnopenableFileQueuesAnError)
{
    TInstance instance;
    const QString missing = testutils::MakeScratchFolder(QStringLiteral("decoder")) + QStringLiteral("none.flac");
    WAVEFORMATEXTENSIBLE wfx{};
    int64_t lengthms = 0;
    EXPECT_EQ(DADOpenFile(instance.get(), U16(missing), &wfx, &lengthms), 0);
    EXPECT_THAT(TakeLines(DACGetLastError, instance.get()),
                ElementsAreArray({QStringLiteral("Error, could not open source file '%1'").arg(missing)}));
    uint32_t bytes = 4096;
    int32_t isLast = 0;
    int64_t position = 0;
    std::vector<int16_t> block(2048);
    // After a failed open there is no decoder in the instance, and asking for a block has to
    // answer 0 even though the buffers are valid.
    EXPECT_EQ(DADDecodeBlock(instance.get(), block.data(), &bytes, &isLast, &position), 0);
}

// ---------------------------------------------------------------------------------------------------------------
// Conversions

TEST(BASSTessaroConvert, EveryEncoderWithTagWriteThrough)
{
    struct TCase {
        TSource Source;
        const char* Codec;
        const char* Settings;
        const char* Extension;
        bool WriteThrough;
        bool DiscTravels; // Vorbis comments carry the disc; ID3v2 targets do not
        bool CoverTravels;
    };
    // The settings mix plain encoder options with the quoted -q form, and one codec name is
    // written in other capitals to show that the lookup ignores case. The last row converts a
    // fully tagged source with write-through off, so its empty title is the switch's doing.
    const TCase cases[] = {
        {TSource::DeepFLAC, "mp3 (Lame)", "-V 5", ".mp3", true, false, true},
        {TSource::TaggedOgg, "Flac", "-5", ".flac", true, true, false},
        {TSource::TaggedMP3, "ogg vorbis", "-q=\"2\"", ".ogg", true, true, true},
        {TSource::TaggedWave, "MP3 (LAME)", "-b 128", ".mp3", true, false, false},
        {TSource::TaggedWave, "wave", "", ".wav", true, false, false},
        {TSource::TaggedMP3, "Flac", "", ".flac", false, false, false},
    };
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("convert"));
    const fixtures::TTags tags = fixtures::SampleTags();
    TInstance instance;
    const DAC_HANDLE h = instance.get();
    int number = 0;
    for (const TCase& c : cases) {
        const QString source = SourceFile(c.Source);
        const QString destination = folder + QStringLiteral("out %1%2").arg(++number).arg(QLatin1String(c.Extension));
        SCOPED_TRACE((source + QStringLiteral(" -> ") + destination).toStdString());
        const QByteArray before = Digest(source);
        // One instance serves all the rows, so the switch is set explicitly each time; the last
        // row has to turn off what the rows before it turned on.
        ASSERT_EQ(DACSetTagWriteThrough(h, c.WriteThrough ? 1 : 0), 1);
        ASSERT_EQ(Convert(h, source, destination, QLatin1String(c.Codec), QLatin1String(c.Settings)), 1);
        const TRun run = WaitForEnd(h);
        ASSERT_TRUE(run.Ended);
        EXPECT_THAT(run.Errors, IsEmpty());
        EXPECT_THAT(run.Info,
                    ElementsAreArray(SuccessInfo(source, destination, QLatin1String(c.Codec), c.WriteThrough)));
        EXPECT_EQ(Digest(source), before) << "the source was changed";

        const TProperties p = ReadProperties(h, destination);
        ASSERT_EQ(p.Result, 1);
        EXPECT_EQ(p.Wfx.nSamplesPerSec, 48000u);
        EXPECT_EQ(p.Wfx.nChannels, 2);
        // Lossy encoders add delay and padding, so the length is allowed 80 ms either way.
        EXPECT_NEAR(double(p.Lengthms), 2000, 80);

        const fixtures::TTags written = fixtures::ReadTags(destination);
        if (!c.WriteThrough) {
            EXPECT_TRUE(written.Title.isEmpty());
            continue;
        }
        EXPECT_EQ(written.Title, tags.Title);
        EXPECT_EQ(written.Artist, tags.Artist);
        EXPECT_EQ(written.Album, tags.Album);
        EXPECT_EQ(written.AlbumArtist, tags.AlbumArtist);
        EXPECT_EQ(written.Year, tags.Year);
        EXPECT_EQ(written.Track, tags.Track);
        EXPECT_EQ(written.Genre, tags.Genre);
        if (c.DiscTravels) {
            EXPECT_EQ(written.Disc, tags.Disc);
        }
        // The picture is the last entry when there is one. Without a cover the last entry is a
        // text one with empty data, so a single comparison covers both outcomes.
        const std::vector<TEntry> entries = ReadAllTags(h, destination);
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.back().Data, c.CoverTravels ? Cover() : QByteArray());
    }
}

// Both files come from the same source with only the quality changed, so equal sizes would mean
// that the setting was dropped on its way. The sizes are compared with each other only, not with
// fixed numbers.
TEST(BASSTessaroConvert, QualitySettingReachesTheEncoder)
{
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("quality"));
    TInstance instance;
    std::map<QString, qint64> sizes;
    for (const QString& quality : {QStringLiteral("0"), QStringLiteral("8")}) {
        const QString destination = folder + QStringLiteral("q%1.ogg").arg(quality);
        ASSERT_EQ(Convert(instance.get(), SourceFile(TSource::PlainWave), destination, QStringLiteral("ogg vorbis"),
                          QStringLiteral("-q=\"%1\"").arg(quality)),
                  1);
        const TRun run = WaitForEnd(instance.get());
        ASSERT_TRUE(run.Ended);
        EXPECT_THAT(run.Errors, IsEmpty());
        sizes[quality] = QFileInfo(destination).size();
    }
    EXPECT_GT(sizes[QStringLiteral("8")], sizes[QStringLiteral("0")]);
}

// Stereo 44.1 kHz 16-bit WAVE that a Vorbis encoder spends bits on the way it does on music: changing chords of
// harmonic tones with their overtones, a decay per note and a floor of noise (a pure sine costs next to nothing at any
// quality and would hide a wrong quality).
bool WriteMusicLikeWave(const QString& Path, double Seconds)
{
    constexpr int rate = 44100;
    constexpr int channels = 2;
    const int64_t frames = int64_t(Seconds * rate);
    const double chords[][3] = {
        {220.0, 277.18, 329.63}, {196.0, 246.94, 293.66}, {174.61, 220.0, 261.63}, {246.94, 311.13, 369.99}};
    // Seeded with a constant, so each run encodes the same noise and the bit rates compared later
    // do not drift between runs.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    QByteArray data;
    data.reserve(int(frames * channels * 2));
    for (int64_t frame = 0; frame < frames; ++frame) {
        const double time = double(frame) / rate;
        // Two notes per second: at 0.7 s the note is 1, and the chords repeat after four notes, or
        // two seconds.
        const int note = int(time * 2.0);
        const double* chord = chords[note % 4];
        // The exponent uses the fraction of the note that has passed, so the level starts at 1 for
        // each note and falls to exp(-3), about 0.05, at its end.
        const double decay = std::exp(-3.0 * (time * 2.0 - note));
        for (int channel = 0; channel < channels; ++channel) {
            double value = 0.0;
            for (int tone = 0; tone < 3; ++tone)
                for (int overtone = 1; overtone <= 6; ++overtone)
                    value += std::sin(2.0 * M_PI * chord[tone] * overtone * time + channel * tone) / overtone;
            // The tones add up to at most 3 * 2.45, or 7.35, which 0.06 brings to 0.44; with the
            // noise the sum stays below 0.5. The clamp in the next step therefore changes nothing
            // unless these factors are raised.
            value = 0.06 * decay * value + 0.05 * noise(random);
            // Going through int16_t and then to unsigned keeps the two's complement bits, so that
            // the shift which takes the high byte does not carry a sign along.
            const auto sample = uint16_t(int16_t(std::lround(std::clamp(value, -1.0, 1.0) * 32767.0)));
            data.append(char(sample & 0xFF)).append(char(sample >> 8));
        }
    }
    // Lowest byte first, as RIFF requires and regardless of the machine: 44100 in four bytes is 44
    // AC 00 00 in hexadecimal.
    auto le = [](QByteArray& Out, uint32_t Value, int Bytes) {
        for (int i = 0; i < Bytes; ++i)
            Out.append(char((Value >> (8 * i)) & 0xFF));
    };
    QByteArray file("RIFF");
    // The size in the RIFF header counts everything after itself. The complete header has 44
    // bytes, and 36 of them follow this field.
    le(file, uint32_t(36 + data.size()), 4);
    file.append("WAVEfmt ");
    le(file, 16, 4);
    le(file, 1, 2);
    le(file, channels, 2);
    le(file, rate, 4);
    le(file, rate * channels * 2, 4);
    le(file, channels * 2, 2);
    le(file, 16, 2);
    file.append("data");
    le(file, uint32_t(data.size()), 4);
    file.append(data);
    return testutils::WriteFile(Path, file);
}

// The "ogg vorbis" quality is on the settings panel's scale, -0.1 to 1, and reaches oggenc ten times as large; a value
// above 1 is oggenc's own and reaches it unchanged. Each conversion's bit rate is set against oggenc's own on the
// same WAVE at the quality it should have received.
TEST(BASSTessaroConvert, OggQualityOnThePanelsScaleReachesOggencTenfold)
{
    constexpr double seconds = 6.0;
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("oggquality"));
    const QString source = folder + QStringLiteral("music.wav");
    ASSERT_TRUE(WriteMusicLikeWave(source, seconds));
    // The whole file counts, container included. The references are measured in the same way, so
    // the overhead weighs on both sides; 96000 bytes over 6 seconds are 128 kbit/s.
    auto kbps = [&](const QString& File) { return double(QFileInfo(File).size()) * 8.0 / seconds / 1000.0; };

    // Reference rates by the quality oggenc was given directly. The keys have to cover each value
    // in the Oggenc column below, since a missing one would be read as 0 by the index operator.
    std::map<QString, double> oggenc;
    for (const char* quality : {"1", "4", "10"}) {
        const QString reference = folder + QStringLiteral("oggenc-q%1.ogg").arg(QLatin1String(quality));
        ASSERT_EQ(fixtures::RunProgram(QStringLiteral("oggenc"),
                                       {QStringLiteral("--quiet"), QStringLiteral("-q"), QLatin1String(quality),
                                        QStringLiteral("-o"), reference, source}),
                  QString());
        oggenc[QLatin1String(quality)] = kbps(reference);
    }
    // The fixture has to cost what music costs, or the comparisons below prove nothing.
    ASSERT_GT(oggenc[QStringLiteral("4")], 100.0);
    ASSERT_LT(oggenc[QStringLiteral("4")], 160.0);
    ASSERT_LT(oggenc[QStringLiteral("1")], 0.85 * oggenc[QStringLiteral("4")]);
    ASSERT_GT(oggenc[QStringLiteral("10")], 1.5 * oggenc[QStringLiteral("4")]);

    struct TCase {
        const char* Settings;
        const char* Oggenc; // the quality oggenc should receive
    };
    // The first and second rows have to meet at the same encoder quality from both sides of the
    // scale. The value 1 is the edge and still belongs to the panel's scale, so it becomes 10. The
    // others cover a value without quotes and one that follows another token.
    const TCase cases[] = {
        {"-q=\"0.4\"", "4"}, {"-q=\"4\"", "4"},  {"-q=0.4", "4"},
        {"-q=\"0.1\"", "1"}, {"-q=\"1\"", "10"}, {"-freq=\"44100\" -q=\"0.4\"", "4"},
    };
    TInstance instance;
    std::map<QString, double> converted;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Settings);
        // The map grows by one with each row, which numbers the files. This needs distinct
        // settings: a repeated row would not add an entry, and the next conversion would write
        // over the file before it.
        const QString destination = folder + QStringLiteral("out%1.ogg").arg(converted.size());
        ASSERT_EQ(Convert(instance.get(), source, destination, QStringLiteral("ogg vorbis"), QLatin1String(c.Settings)),
                  1);
        const TRun run = WaitForEnd(instance.get());
        ASSERT_TRUE(run.Ended);
        EXPECT_THAT(run.Errors, IsEmpty());
        const double rate = kbps(destination);
        converted[QLatin1String(c.Settings)] = rate;
        const double expected = oggenc[QLatin1String(c.Oggenc)];
        EXPECT_NEAR(rate, expected, 0.05 * expected) << "oggenc alone at -q " << c.Oggenc << ": " << expected;
    }
    // The two spellings should reach the encoder as the same quality, so they are held to one per
    // cent of each other, tighter than the five per cent allowed against oggenc run directly.
    EXPECT_NEAR(converted[QStringLiteral("-q=\"0.4\"")], converted[QStringLiteral("-q=\"4\"")],
                0.01 * converted[QStringLiteral("-q=\"4\"")]);
}

TEST(BASSTessaroConvert, RateAndChannelTokens)
{
    struct TCase {
        const char* Codec;
        const char* Settings;
        const char* Extension;
        uint32_t Rate;
        uint16_t Channels;
    };
    // Values are trimmed and compared without regard to case, so " Mono " is one channel and "
    // 32000 " a rate. Values that make no sense, such as "fast" and "quad", do not fail the
    // conversion: the source's 48000 Hz and two channels stay. The tokens may stand before,
    // between or after the encoder's own options.
    const TCase cases[] = {
        {"mp3 (Lame)", "-V 5 -freq=\"44100\" -channels=\"mono\"", ".mp3", 44100, 1},
        {"wave", "-freq=\"44100\" -channels=\"mono\"", ".wav", 44100, 1},
        {"Flac", "-channels=\" Mono \" -5 -freq=\" 32000 \"", ".flac", 32000, 1},
        {"ogg vorbis", "-freq=\"22050\" -q=\"1\"", ".ogg", 22050, 2},
        {"wave", "-freq=\"fast\" -channels=\"quad\"", ".wav", 48000, 2},
        // The rate's value runs to the next double quote, so it is not a number; the channel token still counts.
        {"wave", "-freq=\"44100 -channels=\"mono\"", ".wav", 48000, 1},
    };
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("tokens"));
    TInstance instance;
    int number = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Settings);
        const QString destination = folder + QStringLiteral("out%1%2").arg(++number).arg(QLatin1String(c.Extension));
        ASSERT_EQ(Convert(instance.get(), SourceFile(TSource::PlainWave), destination, QLatin1String(c.Codec),
                          QLatin1String(c.Settings)),
                  1);
        const TRun run = WaitForEnd(instance.get());
        ASSERT_TRUE(run.Ended);
        EXPECT_THAT(run.Errors, IsEmpty());
        const TProperties p = ReadProperties(instance.get(), destination);
        ASSERT_EQ(p.Result, 1);
        EXPECT_EQ(p.Wfx.nSamplesPerSec, c.Rate);
        EXPECT_EQ(p.Wfx.nChannels, c.Channels);
        EXPECT_NEAR(double(p.Lengthms), 2000, 80);
    }
}

// The whole of a file as the block decoder gives it, 16-bit interleaved, at its own rate and channel count.
std::vector<int16_t> DecodeWhole(DAC_HANDLE Handle, const QString& File, int& Channels)
{
    std::vector<int16_t> decoded;
    // All zero, which asks the decoder for the file's own rate and channel count.
    WAVEFORMATEXTENSIBLE wfx{};
    int64_t lengthms = 0;
    Channels = 0;
    // An unopened file gives an empty result and zero channels, which the caller checks before it
    // divides by the sample count.
    if (DADOpenFile(Handle, U16(File), &wfx, &lengthms) != 1)
        return decoded;
    Channels = wfx.Format.nChannels;
    std::vector<int16_t> block(8192);
    for (int guard = 0; guard < 100000; ++guard) {
        uint32_t bytes = uint32_t(block.size() * 2);
        int32_t isLast = 0;
        int64_t position = 0;
        if (DADDecodeBlock(Handle, block.data(), &bytes, &isLast, &position) != 1)
            break;
        decoded.insert(decoded.end(), block.begin(), block.begin() + bytes / 2);
        if (isLast)
            break;
    }
    DADCloseFile(Handle);
    return decoded;
}

TEST(BASSTessaroConvert, SurroundIsMixedToStereoOnlyForAnEncoderThatNeedsIt)
{
    struct TCase {
        TSource Source;
        const char* Codec;
        const char* Settings;
        const char* Extension;
        int Channels;
        bool MixedDown; // the converter chose the stereo mix and says so
    };
    // The first two rows leave the channel count open, so the library has to choose stereo for MP3
    // and say so. The last two ask for a count themselves, and the message is then not expected
    // although channels are mixed there as well. Flac, Vorbis and wave keep all channels.
    const TCase cases[] = {
        {TSource::Flac51, "mp3 (Lame)", "-V 6", ".mp3", 2, true},
        {TSource::Flac71, "mp3 (Lame)", "-V 6", ".mp3", 2, true},
        {TSource::Flac51, "Flac", "-5", ".flac", 6, false},
        {TSource::Flac71, "Flac", "-5", ".flac", 8, false},
        {TSource::Flac71, "ogg vorbis", "-q=\"2\"", ".ogg", 8, false},
        {TSource::Flac51, "wave", "", ".wav", 6, false},
        {TSource::Flac51, "mp3 (Lame)", "-V 6 -channels=\"mono\"", ".mp3", 1, false},
        {TSource::Flac71, "mp3 (Lame)", "-V 6 -channels=\"stereo\"", ".mp3", 2, false},
    };
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("surround"));
    TInstance instance;
    const DAC_HANDLE h = instance.get();
    int number = 0;
    for (const TCase& c : cases) {
        const QString source = SourceFile(c.Source);
        const QString destination = folder + QStringLiteral("out %1%2").arg(++number).arg(QLatin1String(c.Extension));
        SCOPED_TRACE((source + QStringLiteral(" -> ") + destination).toStdString());
        ASSERT_EQ(Convert(h, source, destination, QLatin1String(c.Codec), QLatin1String(c.Settings)), 1);
        const TRun run = WaitForEnd(h);
        ASSERT_TRUE(run.Ended);
        EXPECT_THAT(run.Errors, IsEmpty());
        // Without the tag line, because write-through is not turned on for this instance.
        QStringList info = SuccessInfo(source, destination, QLatin1String(c.Codec), false);
        // The mix is reported between the line that announces the conversion and the one that
        // starts the encoder, hence position 1.
        if (c.MixedDown)
            info.insert(1, QStringLiteral("Mixing '%1' down from %2 channels to stereo: %3 takes at most 2")
                               .arg(source)
                               .arg(c.Source == TSource::Flac51 ? 6 : 8)
                               .arg(QLatin1String(c.Codec)));
        EXPECT_THAT(run.Info, ElementsAreArray(info));

        const TProperties p = ReadProperties(h, destination);
        ASSERT_EQ(p.Result, 1);
        EXPECT_EQ(p.Wfx.nChannels, c.Channels);
        EXPECT_EQ(p.Wfx.nSamplesPerSec, 48000u);
        EXPECT_NEAR(double(p.Lengthms), 2000, 80);

        // Every channel still holds a sine, not one squared off at full scale: a clipped sum shows as a peak close
        // to its mean level (a sine's peak is 1.41 times its root mean square).
        int channels = 0;
        const std::vector<int16_t> decoded = DecodeWhole(h, destination, channels);
        ASSERT_EQ(channels, c.Channels);
        // More than a second of sound per channel, so the levels below are measured on real
        // content and the sample count is not zero.
        ASSERT_GT(decoded.size(), size_t(channels) * 48000);
        for (int channel = 0; channel < channels; ++channel) {
            double peak = 0, energy = 0;
            size_t count = 0;
            // The samples are interleaved, so one channel is reached by starting at its number and
            // stepping by the channel count.
            for (size_t i = size_t(channel); i < decoded.size(); i += size_t(channels)) {
                peak = std::max(peak, std::abs(double(decoded[i])));
                energy += double(decoded[i]) * decoded[i];
                ++count;
            }
            const double rms = std::sqrt(energy / double(count));
            // A pure sine gives 1.41 and a square wave 1.0. The limit of 1.3 leaves room for the
            // changes of a lossy encoder but not for a tone flattened by clipping.
            EXPECT_GT(peak / rms, 1.3) << "channel " << channel << " peak " << peak << " rms " << rms;
            // Loud enough: the tone in phase everywhere is scaled to full scale, not far below it.
            EXPECT_GT(rms, 0.6 * 32767 * M_SQRT1_2) << "channel " << channel;
        }
    }
}

// The request is accepted and the failure arrives through the error queue, naming the channel
// count, the source and the limit. Only the first error is fixed to a text, so further ones may
// follow it.
TEST(BASSTessaroConvert, TooManyChannelsFailWithTheReasonAndTheSource)
{
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("wide"));
    const QString source = folder + QStringLiteral("ten channels.wav");
    ASSERT_TRUE(fixtures::WriteWave(source, {48000, 10, 16, 0.5}));
    TInstance instance;
    const DAC_HANDLE h = instance.get();
    // MP3 takes two channels and FLAC eight: both would need a mix of ten, which the downmix does not know.
    for (const auto& [codec, extension] : {std::pair{"mp3 (Lame)", ".mp3"}, std::pair{"Flac", ".flac"}}) {
        SCOPED_TRACE(codec);
        const QString destination = folder + QStringLiteral("out") + QLatin1String(extension);
        ASSERT_EQ(Convert(h, source, destination, QLatin1String(codec), QString()), 1);
        const TRun run = WaitForEnd(h);
        ASSERT_TRUE(run.Ended);
        ASSERT_FALSE(run.Errors.isEmpty());
        EXPECT_EQ(run.Errors.front(), QStringLiteral("Error, cannot mix the 10 channels of '%1' to 2: 10 channels are "
                                                     "more than the 8 of the largest layout (7.1) the downmix knows")
                                          .arg(source));
        EXPECT_FALSE(run.Info.join(QLatin1Char('\n')).contains(QLatin1String("Mixing")))
            << "no mix was made:\n"
            << run.Info.join(QLatin1Char('\n')).toStdString();
        EXPECT_THAT(run.Info, Not(Contains(QStringLiteral("Encoding finished"))));
        EXPECT_FALSE(QFileInfo::exists(destination));
    }
}

// For each encoder, cancelling a running conversion has to end it, remove the partial destination
// and leave nothing in the temporary folder. The outcome is reported as a destination that was not
// found, with progress 100 as for any other end.
TEST(BASSTessaroConvert, CancelDeletesTheDestination)
{
    struct TCase {
        const char* Codec;
        const char* Settings;
        const char* Extension;
        bool PauseFirst;
    };
    const TCase cases[] = {
        {"mp3 (Lame)", "-V 0 -q 0", ".mp3", false},
        {"Flac", "-8", ".flac", true},
        {"ogg vorbis", "-q=\"10\"", ".ogg", false},
    };
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("cancel"));
    const QString source = SourceFile(TSource::LongWave);
    // Taken after the source was made and before the first conversion, so anything new in the
    // final comparison came from the conversions. Other programs writing to the same temporary
    // folder meanwhile would disturb it.
    const QStringList temporaryBefore = FilesIn(QDir::tempPath());
    TInstance instance;
    const DAC_HANDLE h = instance.get();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Codec);
        const QString destination = folder + QStringLiteral("cancelled") + QLatin1String(c.Extension);
        ASSERT_EQ(Convert(h, source, destination, QLatin1String(c.Codec), QLatin1String(c.Settings)), 1);
        bool cancelled = false;
        const TRun run = WaitForEnd(
            h,
            [&](int progress) {
                // Waits for the first real progress, so that the encoder is at work when it is
                // cancelled, and acts only once.
                if (progress < 1 || cancelled)
                    return;
                // The variant in which a paused conversion is cancelled: it has to end without
                // being resumed first.
                if (c.PauseFirst) {
                    EXPECT_EQ(DACSetPause(h, 1), 1);
                }
                EXPECT_EQ(DACSetCancelled(h), 1);
                cancelled = true;
            },
            1ms);
        ASSERT_TRUE(run.Ended);
        // Guards against a conversion that finished before the cancel was sent, since the checks
        // below would then say nothing about cancelling.
        ASSERT_TRUE(cancelled);
        EXPECT_FALSE(QFileInfo::exists(destination));
        EXPECT_THAT(run.Errors, Contains(QStringLiteral("Error, destination file not found '%1'").arg(destination)));
        EXPECT_THAT(run.Info, Not(Contains(QStringLiteral("Encoding finished"))));
        EXPECT_EQ(Progress(h), 100);
        EXPECT_EQ(DACSetCancelled(h), 0) << "nothing left to cancel";
    }
    EXPECT_EQ(FilesIn(QDir::tempPath()), temporaryBefore) << "a temporary file was left behind";
    EXPECT_THAT(FilesIn(folder), IsEmpty());
}

TEST(BASSTessaroConvert, PauseHoldsTheEncoderAndResumeFinishes)
{
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("pause"));
    const QString source = SourceFile(TSource::LongWave);
    const QString destination = folder + QStringLiteral("paused.mp3");
    TInstance instance;
    const DAC_HANDLE h = instance.get();
    ASSERT_EQ(Convert(h, source, destination, QStringLiteral("mp3 (Lame)"), QStringLiteral("-V 7")), 1);
    bool paused = false;
    const TRun run = WaitForEnd(
        h,
        [&](int progress) {
            if (progress < 1 || paused)
                return;
            // Set before the checks, because a failing ASSERT leaves only this lambda; the next
            // poll would otherwise run the whole pause sequence again.
            paused = true;
            // Only the low byte counts: 0x101 pauses, 0x100 resumes.
            ASSERT_EQ(DACSetPause(h, 0x101), 1);
            // Gives the pause time to take hold and the data already on its way time to be
            // counted. Only after that is the progress expected to stand still.
            std::this_thread::sleep_for(300ms);
            const int held = Progress(h);
            // Exactly one lame process, and it is stopped: the pause acts on the encoder itself
            // and not merely on the reported progress.
            EXPECT_THAT(ChildStates(QStringLiteral("lame")), ElementsAreArray({'T'}));
            EXPECT_EQ(
                Convert(h, source, folder + QStringLiteral("second.mp3"), QStringLiteral("mp3 (Lame)"), QString()), 0)
                << "a second conversion while one runs";
            std::this_thread::sleep_for(300ms);
            EXPECT_EQ(Progress(h), held) << "progress moved while paused";
            ASSERT_EQ(DACSetPause(h, 0x100), 1);
        },
        1ms);
    ASSERT_TRUE(run.Ended);
    ASSERT_TRUE(paused);
    EXPECT_THAT(run.Errors, IsEmpty());
    EXPECT_THAT(run.Info, ElementsAreArray(SuccessInfo(source, destination, QStringLiteral("mp3 (Lame)"), false)));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("second.mp3")));
    const TProperties p = ReadProperties(h, destination);
    ASSERT_EQ(p.Result, 1);
    // The result has the full 30 seconds, so no audio was lost around the pause.
    EXPECT_NEAR(double(p.Lengthms), 30000, 100);
}

TEST(BASSTessaroConvert, MissingEncoderProgramLeavesNoDestination)
{
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("no-encoder"));
    const QString source = SourceFile(TSource::PlainWave);
    // Points the search path at an empty folder for the rest of the test. The source above is made
    // first, while the programs that making it may need can still be found.
    const TScopedVariable path("PATH", QFile::encodeName(testutils::MakeScratchFolder(QStringLiteral("empty-path"))));
    TInstance instance;
    // The third column is the program name the error has to quote, which differs from the codec
    // name the caller used.
    const std::tuple<const char*, const char*, const char*> codecs[] = {
        {"mp3 (Lame)", ".mp3", "lame"}, {"ogg vorbis", ".ogg", "oggenc"}, {"Flac", ".flac", "flac"}};
    for (const auto& [codec, extension, program] : codecs) {
        SCOPED_TRACE(codec);
        const QString destination = folder + QStringLiteral("out") + QLatin1String(extension);
        ASSERT_EQ(Convert(instance.get(), source, destination, QLatin1String(codec), QString()), 1);
        const TRun run = WaitForEnd(instance.get());
        ASSERT_TRUE(run.Ended);
        EXPECT_THAT(run.Errors, ElementsAreArray({QStringLiteral("Error, could not start the encoder '%1': it was not "
                                                                 "found")
                                                      .arg(QLatin1String(program))}));
        EXPECT_FALSE(QFileInfo::exists(destination));
    }
}

TEST(BASSTessaroConvert, MissingSourceAndMessageQueues)
{
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("missing"));
    const QString source = folder + QStringLiteral("gone.flac");
    TInstance instance;
    const DAC_HANDLE h = instance.get();
    ASSERT_EQ(DACSetTagWriteThrough(h, 1), 1);
    ASSERT_EQ(Convert(h, source, folder + QStringLiteral("out.mp3"), QStringLiteral("mp3 (Lame)"), QString()), 1);
    const TRun run = WaitForEnd(h);
    ASSERT_TRUE(run.Ended);
    // One error and no information line at all: a missing source ends the conversion before it is
    // announced, and no second error about the missing destination follows.
    EXPECT_THAT(run.Errors, ElementsAreArray({QStringLiteral("Error, source file not found '%1'").arg(source)}));
    EXPECT_THAT(run.Info, IsEmpty());
    EXPECT_EQ(Progress(h), 100);

    // Pending messages wait, joined by CR LF, until they are read once.
    ASSERT_EQ(Convert(h, source, folder + QStringLiteral("out.mp3"), QStringLiteral("Flac"), QString()), 1);
    // Resuming is harmless; it answers 0 once the instance holds no conversion.
    ASSERT_TRUE(WaitUntil([&] { return DACSetPause(h, 0) == 0; }));
    // Started without reading the queue, so the error of the first conversion is still waiting
    // when the second adds its own.
    ASSERT_EQ(Convert(h, source, folder + QStringLiteral("out.mp3"), QStringLiteral("Flac"), QString()), 1);
    ASSERT_TRUE(WaitUntil([&] { return DACSetPause(h, 0) == 0; }));
    TBuffer first(DAC_CAPACITY_MESSAGES), second(DAC_CAPACITY_MESSAGES);
    ASSERT_EQ(DACGetLastError(h, first.Text()), 1);
    const QString line = QStringLiteral("Error, source file not found '%1'").arg(source);
    // Both errors arrive in one read, in order and without a line break at the end. That read
    // empties the queue, which is why the next one answers 0.
    EXPECT_EQ(first.Value(), line + QStringLiteral("\r\n") + line);
    EXPECT_EQ(DACGetLastError(h, second.Text()), 0);
}

TEST(BASSTessaroConvert, ReportsOneHundredOnlyOnceTheNextConversionIsAccepted)
{
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("back-to-back"));
    TInstance instance;
    const DAC_HANDLE h = instance.get();
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const QString destination = folder + QStringLiteral("out%1.wav").arg(round);
        // Called straight after the previous round saw 100. An instance that reported the end
        // before it was ready for new work would answer 0 here, and eight rounds with a short
        // source give such a gap several chances to show.
        ASSERT_EQ(Convert(h, SourceFile(TSource::ShortWave), destination, QStringLiteral("wave"), QString()), 1)
            << "refused right after the previous conversion reported 100";
        // Poll without pause, as a busy caller would, to see 100 as early as it is given.
        const TRun run = WaitForEnd(h, {}, 0us);
        ASSERT_TRUE(run.Ended);
        EXPECT_THAT(run.Errors, IsEmpty());
    }
}

TEST(BASSTessaroConvert, BadSourcesFailCleanly)
{
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("bad"));
    // Writes the first half of a good file under a new name and returns its path. The header is
    // intact, so the damage appears only while the audio is being decoded.
    const auto cut = [&](TSource Kind, const QString& Name) {
        const QByteArray bytes = testutils::ReadFile(SourceFile(Kind));
        testutils::WriteFile(folder + Name, bytes.left(bytes.size() / 2));
        return folder + Name;
    };
    std::mt19937 random(11);
    QByteArray noise(64000, '\0');
    for (char& byte : noise)
        byte = char(random());
    testutils::WriteFile(folder + QStringLiteral("noise.mp3"), noise);
    testutils::WriteFile(folder + QStringLiteral("empty.wav"), QByteArray());
    struct TCase {
        QString Source;
        const char* Codec;
        const char* Extension;
    };
    const TCase cases[] = {
        {cut(TSource::DeepFLAC, QStringLiteral("half.flac")), "mp3 (Lame)", ".mp3"},
        {cut(TSource::TaggedMP3, QStringLiteral("half.mp3")), "Flac", ".flac"},
        {folder + QStringLiteral("noise.mp3"), "ogg vorbis", ".ogg"},
        {folder + QStringLiteral("empty.wav"), "wave", ".wav"},
    };
    const QStringList temporaryBefore = FilesIn(QDir::tempPath());
    TInstance instance;
    const DAC_HANDLE h = instance.get();
    ASSERT_EQ(DACSetTagWriteThrough(h, 1), 1);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Source.toStdString());
        const QString destination = folder + QStringLiteral("out") + QLatin1String(c.Extension);
        ASSERT_EQ(Convert(h, c.Source, destination, QLatin1String(c.Codec), QString()), 1);
        const TRun run = WaitForEnd(h);
        ASSERT_TRUE(run.Ended);
        // One reason, the source's own: not the missing destination that follows from it.
        ASSERT_EQ(run.Errors.size(), 1) << run.Errors.join(QLatin1Char('|')).toStdString();
        EXPECT_THAT(run.Errors.front().toStdString(), HasSubstr(c.Source.toStdString()));
        EXPECT_FALSE(run.Errors.front().startsWith(QStringLiteral("Error, destination file not found")))
            << run.Errors.front().toStdString();
        EXPECT_THAT(run.Info, Not(Contains(QStringLiteral("Encoding finished"))));
        EXPECT_FALSE(QFileInfo::exists(destination)) << "a destination from a source that did not decode";
        EXPECT_EQ(Progress(h), 100);
        // Reading such a file's tags answers, whatever it finds.
        ReadAllTags(h, c.Source);
    }
    EXPECT_EQ(FilesIn(QDir::tempPath()), temporaryBefore) << "an intermediate file was left behind";
}

TEST(BASSTessaroConvert, BrokenTagStillConverts)
{
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("broken-tag"));
    const QString plain = folder + QStringLiteral("plain.mp3");
    ASSERT_EQ(fixtures::MakeAudio(plain), QString());
    // An ID3v2.3 tag of 64 bytes whose one frame claims far more bytes than the tag holds.
    QByteArray tag = QByteArray("ID3\x03\x00\x00\x00\x00\x00\x40", 10);
    // The lengths are given explicitly because the text contains zero bytes, at which a plain
    // conversion would stop. These 11 bytes and the 53 of filler on the next line make up the 64
    // the tag header announces, so the audio starts exactly where the tag says it ends.
    tag += QByteArray("TIT2\x7F\xFF\xFF\xF0\x00\x00\x01", 11);
    tag += QByteArray(64 - 11, '\xFF');
    const QString source = folder + QStringLiteral("broken.mp3");
    testutils::WriteFile(source, tag + testutils::ReadFile(plain));

    TInstance instance;
    const DAC_HANDLE h = instance.get();
    // Reading the tag directly has to come back, whatever it returns; the conversion with
    // write-through then goes through the same damaged tag.
    ReadAllTags(h, source);
    ASSERT_EQ(DACSetTagWriteThrough(h, 1), 1);
    const QString destination = folder + QStringLiteral("out.ogg");
    ASSERT_EQ(Convert(h, source, destination, QStringLiteral("ogg vorbis"), QString()), 1);
    const TRun run = WaitForEnd(h);
    ASSERT_TRUE(run.Ended);
    EXPECT_THAT(run.Errors, IsEmpty());
    EXPECT_THAT(run.Info, Contains(QStringLiteral("Encoding finished")));
    const TProperties p = ReadProperties(h, destination);
    ASSERT_EQ(p.Result, 1);
    EXPECT_NEAR(double(p.Lengthms), 2000, 80);
}

TEST(BASSTessaroConvert, OddFileNamesReachNoShell)
{
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("odd names"));
    // A shell that ran one of these names would create its file x in the current folder. Making
    // that the test folder keeps the effect out of other places and puts it where the listing at
    // the end looks.
    const TScopedCurrentFolder current(folder);
    // Each name would change meaning in a shell, as an option, in a line-based message or, for the
    // last one, in a text template with numbered markers.
    const QString names[] = {
        QStringLiteral("it's \"quoted\""), QStringLiteral("$(touch x)"), QStringLiteral("`touch x`; touch x"),
        QStringLiteral("-leading dash"),   QStringLiteral("new\nline"),  QStringLiteral("back\\slash\\ \\\"q"),
        QStringLiteral("100%1 %2 done"),
    };
    // The encoders whose command lines carry the destination's name (flac writes a temporary file of our naming).
    const std::pair<const char*, const char*> codecs[] = {{"mp3 (Lame)", ".mp3"}, {"ogg vorbis", ".ogg"}};
    TInstance instance;
    const DAC_HANDLE h = instance.get();
    ASSERT_EQ(DACSetTagWriteThrough(h, 1), 1);
    QStringList expected;
    for (const QString& name : names) {
        const QString source = folder + name + QStringLiteral(".wav");
        ASSERT_TRUE(QFile::copy(SourceFile(TSource::ShortWave), source));
        expected << QFileInfo(source).fileName();
        for (const auto& [codec, extension] : codecs) {
            // Joined by adding, not by arg: the name with %1 and %2 in it would otherwise be taken
            // for a template.
            const QString destination = folder + name + QLatin1String(extension);
            SCOPED_TRACE((destination + QStringLiteral(" ") + QLatin1String(codec)).toStdString());
            ASSERT_EQ(Convert(h, source, destination, QLatin1String(codec), QString()), 1);
            const TRun run = WaitForEnd(h);
            ASSERT_TRUE(run.Ended);
            EXPECT_THAT(run.Errors, IsEmpty());
            EXPECT_THAT(run.Info, ElementsAreArray(SuccessInfo(source, destination, QLatin1String(codec), true)));
            EXPECT_EQ(fixtures::ReadTags(destination).Title, fixtures::SampleTags().Title);
            expected << QFileInfo(destination).fileName();
        }
    }
    expected.removeDuplicates();
    expected.sort();
    // An exact listing catches more than the file x: a destination cut off at a special character
    // or a leftover intermediate would also appear as an extra or a missing name.
    EXPECT_EQ(FilesIn(folder), expected) << "only the sources and their conversions";
    EXPECT_FALSE(QFileInfo::exists(QDir::currentPath() + QStringLiteral("/x")));
}

// ---------------------------------------------------------------------------------------------------------------
// Many instances, and instances destroyed while busy

TEST(BASSTessaroInstances, TwentyConvertAtOnce)
{
    const std::pair<const char*, const char*> codecs[] = {
        {"mp3 (Lame)", ".mp3"}, {"Flac", ".flac"}, {"ogg vorbis", ".ogg"}, {"wave", ".wav"}};
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("twenty"));
    const QString source = SourceFile(TSource::ShortWave);
    // Instances can be neither copied nor moved, so the vector holds pointers to them.
    std::vector<std::unique_ptr<TInstance>> instances;
    QStringList destinations;
    for (int i = 0; i < 20; ++i) {
        instances.push_back(std::make_unique<TInstance>());
        // Walks through the four codecs in turn, which gives five conversions of each.
        const auto& [codec, extension] = codecs[size_t(i) % std::size(codecs)];
        destinations << folder + QStringLiteral("out%1%2").arg(i).arg(QLatin1String(extension));
        ASSERT_EQ(DACSetTagWriteThrough(instances.back()->get(), 1), 1);
        ASSERT_EQ(Convert(instances.back()->get(), source, destinations.back(), QLatin1String(codec), QString()), 1);
    }
    // All twenty were started before this loop. Waiting for them one after another does not
    // serialise them, because a finished instance keeps its 100 and its messages until they are
    // read.
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(destinations[i].toStdString());
        const TRun run = WaitForEnd(instances[size_t(i)]->get());
        ASSERT_TRUE(run.Ended);
        EXPECT_THAT(run.Errors, IsEmpty());
        EXPECT_THAT(run.Info, Contains(QStringLiteral("Encoding finished")));
        const TProperties p = ReadProperties(instances[size_t(i)]->get(), destinations[i]);
        ASSERT_EQ(p.Result, 1);
        EXPECT_NEAR(double(p.Lengthms), 500, 60);
        EXPECT_EQ(fixtures::ReadTags(destinations[i]).Artist, fixtures::SampleTags().Artist);
    }
}

TEST(BASSTessaroInstances, DestroyWhileConverting)
{
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("destroy"));
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "running");
        const QString destination = folder + QStringLiteral("busy%1.mp3").arg(paused);
        auto instance = std::make_unique<TInstance>();
        const DAC_HANDLE h = instance->get();
        ASSERT_EQ(DACSetTagWriteThrough(h, 1), 1);
        ASSERT_EQ(Convert(h, SourceFile(TSource::LongWave), destination, QStringLiteral("mp3 (Lame)"),
                          QStringLiteral("-V 0 -q 0")),
                  1);
        // The file has to exist before the instance is destroyed; otherwise the later wait for its
        // disappearance would succeed at once and prove nothing.
        ASSERT_TRUE(WaitUntil([&] { return Progress(h) >= 1 && QFileInfo::exists(destination); }));
        if (paused) {
            ASSERT_EQ(DACSetPause(h, 1), 1);
        }
        // Destroys the library's instance while its conversion runs; the handle in h must not be
        // used after this.
        instance.reset();
        // The orphaned conversion stops on its own and removes what it wrote.
        EXPECT_TRUE(WaitUntil([&] { return !QFileInfo::exists(destination); }));
        // An ended child that was not waited for would still be listed, so this also requires the
        // library to reap the encoder of an instance that no longer exists. In the paused round
        // that encoder was stopped before.
        EXPECT_TRUE(WaitUntil([] { return ChildStates(QStringLiteral("lame")).isEmpty(); }));
    }
    // The library's own thread is still there for the next instance's end step.
    TInstance next;
    const QString destination = folder + QStringLiteral("after.ogg");
    ASSERT_EQ(Convert(next.get(), SourceFile(TSource::ShortWave), destination, QStringLiteral("ogg vorbis"), QString()),
              1);
    const TRun run = WaitForEnd(next.get());
    ASSERT_TRUE(run.Ended);
    EXPECT_THAT(run.Errors, IsEmpty());
    EXPECT_TRUE(QFileInfo::exists(destination));
    // Let the end steps of the destroyed instances run before the program ends, so a sanitizer build sees them.
    std::this_thread::sleep_for(200ms);
}

// ---------------------------------------------------------------------------------------------------------------
// The program's binding over the real library

TEST(BASSTessaroBinding, TConverterLoadsTheLibraryAsTheSuite)
{
    TSettingsStore store;
    // Removes what another registration may have left, so that the only suite the binding can find
    // is the one built below. The same key is removed again at the end of the test.
    store.DeleteKey(TRootKey::ClassesRoot, QStringLiteral("TypeLib"));
    const QString suite = testutils::MakeScratchFolder(QStringLiteral("suite"));
    const QString library = testutils::BinaryFolder() + BuiltinConverterLibraryName;
    ASSERT_TRUE(QFileInfo::exists(library)) << library.toStdString();
    // The built library appears in the suite's folder under the name the binding looks for. A link
    // is enough, and the path the binding reports has to be this one.
    ASSERT_TRUE(QFile::link(library, suite + HostConverterLibraryName));
    ASSERT_TRUE(testutils::WriteFile(suite + SuiteCommandLineConverterName, "#!/bin/sh\n"));
    // Registers a type library path in the suite folder. The file x.tlb itself is not created; the
    // binding is expected to work out the library's place from the path.
    store.WriteString(TRootKey::ClassesRoot, SuiteTypeLibraryKey(false), QString(), suite + QStringLiteral("x.tlb"));

    {
        // Lives in a block of its own, so the binding is gone before the registration it was
        // loaded from is deleted.
        TConverterLibrary converter(false);
        ASSERT_TRUE(converter.HasInstance()) << converter.LoadError().toStdString();
        EXPECT_TRUE(converter.SondexaInstalled());
        EXPECT_EQ(converter.DLLFullPath(), suite + HostConverterLibraryName);

        QStringList encoders, decoders;
        QString name, extension, description;
        // The call fills the strings and returns false after the last row, which ends the loop.
        // Joining name and extension lets one list comparison check both.
        for (int32_t index = 0; converter.GetEncoder(index, name, extension); ++index)
            encoders << name + extension;
        for (int32_t index = 0; converter.GetDecoder(index, name, extension, description); ++index)
            decoders << extension;
        EXPECT_EQ(encoders, QStringList({QStringLiteral("mp3 (Lame).mp3"), QStringLiteral("Flac.flac"),
                                         QStringLiteral("ogg vorbis.ogg")}));
        EXPECT_EQ(decoders.size(), 18);

        const QString destination = suite + QStringLiteral("converted.ogg");
        ASSERT_EQ(converter.SetTagWriteThrough(true), 1);
        ASSERT_TRUE(converter.ConvertAudio(SourceFile(TSource::ShortWave), destination, QStringLiteral("ogg vorbis"),
                                           QStringLiteral("-q=\"1\"")));
        // Only polls the progress, so the messages are still queued for the reads below. A false
        // from GetLastError means that no error was waiting.
        ASSERT_TRUE(WaitUntil([&] { return converter.GetProgress() == 100; }));
        QString error, info;
        EXPECT_FALSE(converter.GetLastError(error)) << error.toStdString();
        ASSERT_TRUE(converter.GetLastInfo(info));
        EXPECT_THAT(info.toStdString(), HasSubstr("Encoding finished"));
        EXPECT_EQ(fixtures::ReadTags(destination).Album, fixtures::SampleTags().Album);
    }
    store.DeleteKey(TRootKey::ClassesRoot, QStringLiteral("TypeLib"));
}

// ---------------------------------------------------------------------------------------------------------------
// A full disk at every write of a conversion

// A picture of noise, large enough that a tag holding it does not fit where the audio just fits.
QByteArray LargeJPEG()
{
    QImage image(700, 700, QImage::Format_RGB32);
    std::mt19937 random(5);
    // Noise hardly compresses, so the picture stays above the 200 KiB asserted in the test that
    // uses it. The seed is fixed, so repeated calls give the same picture.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, random());
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 100);
    return bytes;
}

TEST(BASSTessaroConvert, FullDiskFailsWithTheSystemsReason)
{
    // Which folder lies on the small disk: the one the destination goes to, or the temporary one
    // that holds the intermediate file.
    enum class TFull { Destination, Intermediate };
    struct TCase {
        const char* Name;
        const char* Codec;
        const char* Settings;
        const char* Extension;
        TFull Full;
        bool Tags; // the audio fits, its tag does not
    };
    const TCase cases[] = {
        {"mp3 encoder output", "mp3 (Lame)", "-b 320", ".mp3", TFull::Destination, false},
        {"ogg encoder output", "ogg vorbis", "-q=\"10\"", ".ogg", TFull::Destination, false},
        {"wave written directly", "wave", "", ".wav", TFull::Destination, false},
        {"flac intermediate", "Flac", "-0", ".flac", TFull::Intermediate, false},
        {"flac copy of the intermediate", "Flac", "-0", ".flac", TFull::Destination, false},
        {"mp3 tag rewrite", "mp3 (Lame)", "-b 32", ".mp3", TFull::Destination, true},
    };
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("full"));
    // The tag case: a short source with a large cover; its audio alone is measured first.
    const QString tagged = folder + QStringLiteral("covered.wav");
    ASSERT_TRUE(QFile::copy(SourceFile(TSource::ShortWave), tagged));
    ASSERT_TRUE(fixtures::WriteTags(tagged, fixtures::SampleTags(), LargeJPEG()));
    TInstance instance;
    const DAC_HANDLE h = instance.get();
    ASSERT_EQ(
        Convert(h, tagged, folder + QStringLiteral("plain.mp3"), QStringLiteral("mp3 (Lame)"), QStringLiteral("-b 32")),
        1);
    ASSERT_TRUE(WaitForEnd(h).Ended);
    // The size of the audio without tags. It sets the size of the disk for the tag case below, so
    // that the encoder's output fits and only the tag does not.
    const qint64 audioSize = QFileInfo(folder + QStringLiteral("plain.mp3")).size();
    ASSERT_GT(audioSize, 0);
    ASSERT_GT(LargeJPEG().size(), 200 * 1024);

    const QString space = QString::fromLocal8Bit(std::strerror(ENOSPC));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // For the tag case, the audio's full blocks and 16 more: an audio size of 2000 bytes gives
        // (0 + 16) * 4096, or 64 KiB, while the cover alone takes over 200 KiB. The others get 192
        // KiB for 30 seconds of sound, which already takes 1.2 MB as MP3 at 320 kbit/s.
        testutils::TSmallDisk disk(c.Tags ? (audioSize / 4096 + 16) * 4096 : 192 * 1024);
        // A small disk cannot be set up everywhere; the test is then skipped with the reason
        // rather than failed.
        if (disk.Folder().isEmpty())
            GTEST_SKIP() << disk.Reason().toStdString();
        const QString intermediates = testutils::MakeScratchFolder(QStringLiteral("intermediates"));
        // Declared after the disk, so it is destroyed first: TMPDIR is back at its old value
        // before the disk goes away.
        const TScopedVariable temporary(
            "TMPDIR", QFile::encodeName(c.Full == TFull::Intermediate ? disk.Folder() : intermediates));
        const QString destination = (c.Full == TFull::Destination ? disk.Folder() : folder) + QStringLiteral("out") +
                                    QLatin1String(c.Extension);
        ASSERT_EQ(DACSetTagWriteThrough(h, c.Tags ? 1 : 0), 1);
        ASSERT_EQ(Convert(h, c.Tags ? tagged : SourceFile(TSource::LongWave), destination, QLatin1String(c.Codec),
                          QLatin1String(c.Settings)),
                  1);
        const TRun run = WaitForEnd(h);
        ASSERT_TRUE(run.Ended);
        ASSERT_EQ(run.Errors.size(), 1) << run.Errors.join(QLatin1Char('|')).toStdString();
        // The cause alone, after the name of the file: no progress or statistics the encoder printed on its way.
        EXPECT_THAT(run.Errors.front().toStdString(), EndsWith("': " + space.toStdString()));
        EXPECT_THAT(run.Info, Not(Contains(QStringLiteral("Encoding finished"))));
        EXPECT_FALSE(QFileInfo::exists(destination)) << "a short file was left";
        // The whole disk is listed, not just the destination's name, so a partial file under a
        // temporary name counts as well.
        EXPECT_THAT(FilesIn(disk.Folder()), IsEmpty());
        EXPECT_THAT(FilesIn(intermediates), IsEmpty()) << "an intermediate file was left";
    }
}

// A destination that cannot be written gives the system's reason, whichever encoder writes it.
TEST(BASSTessaroConvert, UnwritableDestinationSaysWhy)
{
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("unwritable"));
    struct TCase {
        QString Destination;
        int Error;
    };
    ASSERT_TRUE(testutils::WriteFile(folder + QStringLiteral("a-file"), "not a folder"));
    // Two failures that do not depend on permissions, so they also occur for root: a path that
    // leads through an ordinary file, and a name longer than the 255 bytes Linux file systems
    // commonly allow.
    const TCase cases[] = {
        {folder + QStringLiteral("a-file/out"), ENOTDIR},
        {folder + QString(300, QLatin1Char('n')), ENAMETOOLONG},
    };
    const std::pair<const char*, const char*> codecs[] = {
        {"mp3 (Lame)", ".mp3"}, {"ogg vorbis", ".ogg"}, {"Flac", ".flac"}, {"wave", ".wav"}};
    TInstance instance;
    const DAC_HANDLE h = instance.get();
    for (const TCase& c : cases)
        for (const auto& [codec, extension] : codecs) {
            const QString destination = c.Destination + QLatin1String(extension);
            SCOPED_TRACE(codec + (QStringLiteral(" ") + destination).toStdString());
            // Accepted in spite of the impossible path; the reason arrives through the error
            // queue. The wording is the system's own, which is why the check asks strerror instead
            // of using a fixed text.
            ASSERT_EQ(Convert(h, SourceFile(TSource::ShortWave), destination, QLatin1String(codec), QString()), 1);
            const TRun run = WaitForEnd(h);
            ASSERT_TRUE(run.Ended);
            ASSERT_EQ(run.Errors.size(), 1) << run.Errors.join(QLatin1Char('|')).toStdString();
            EXPECT_THAT(run.Errors.front().toStdString(), HasSubstr(std::strerror(c.Error)));
        }
    EXPECT_EQ(FilesIn(folder), QStringList{QStringLiteral("a-file")});
}

// ---------------------------------------------------------------------------------------------------------------
// Runs in a process of its own (this program started again by a test below, told what to do through the
// environment). Disabled, so that neither a plain run of this program nor CTest runs it on its own; skipped when
// asked for without a scenario.

constexpr char ChildScenario[] = "QM_BASSTESSARO_CHILD";

// Starts this program again with only the child test, with the scenario and the extra variables, optionally as an
// unprivileged user and at the lowest priority from the start; the child's exit status.
int RunChild(const QByteArray& Scenario, const std::vector<std::pair<const char*, QByteArray>>& Variables,
             bool DropPrivileges, bool LowestPriorityFromStart)
{
    // Worked out before the fork and kept in a local, so the child only has to pass the finished
    // bytes to exec.
    const QByteArray program = QFile::encodeName(QCoreApplication::applicationFilePath());
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv(ChildScenario, Scenario.constData(), 1);
        ::unsetenv("QM_SCRATCH_ROOT");
        // Set last, so a variable given by the caller wins over the two settings just above.
        for (const auto& [name, value] : Variables)
            ::setenv(name, value.constData(), 1);
        // Done before the privileges are dropped and before exec. The nice value survives exec, so
        // the library in the new program is loaded at the lowest priority already.
        if (LowestPriorityFromStart)
            ::setpriority(PRIO_PROCESS, 0, 19);
        // Only root has privileges to give up; started by any other user, the child keeps the
        // identity it has.
        if (DropPrivileges && ::geteuid() == 0) {
            const gid_t nobodyGroup = 65534;
            // The order matters: once the user is changed, the process may no longer change its
            // groups. A failure ends the child at once, so the scenario never runs with more
            // rights than it claims, and the codes 3 and 4 tell this failure and a failed exec
            // apart.
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobodyGroup) != 0 || ::setuid(65534) != 0)
                ::_exit(3);
        }
        // The filter has to match the name of the child test exactly, and the extra switch is
        // needed because that test is disabled. The list ends with a null pointer, as exec
        // requires.
        const char* arguments[] = {program.constData(), "--gtest_filter=BASSTessaroChild.DISABLED_Scenario",
                                   "--gtest_also_run_disabled_tests", nullptr};
        ::execv(program.constData(), const_cast<char* const*>(arguments));
        ::_exit(4);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal gives 128 plus its number, as a shell would report it: 137 for
    // signal 9. Callers expect 0, so a crash cannot pass for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A folder every user may use, below the scratch root (which is opened for the child to pass through).
QString SharedFolder(const QString& Name)
{
    const QString folder = testutils::MakeScratchFolder(Name);
    // Climbs from the folder up to the scratch root, opening each step for passing through. The
    // trailing slash is cut before taking the parent and put back afterwards. The new folder
    // itself also gets 0755 here, so its wider mode has to be set after the loop.
    for (QString path = folder; path.size() > 1 && path.startsWith(testutils::ScratchRoot());
         path = QFileInfo(path.chopped(1)).path() + QLatin1Char('/'))
        ::chmod(QFile::encodeName(path).constData(), 0755);
    ::chmod(QFile::encodeName(folder).constData(), 0777);
    return folder;
}

TEST(BASSTessaroChild, DISABLED_Scenario)
{
    const QByteArray scenario = qgetenv(ChildScenario);
    // Without a scenario the test was asked for by hand, and skipping keeps such a run from
    // failing.
    if (scenario.isEmpty())
        GTEST_SKIP() << "runs only when a test below starts it";
    if (scenario == "priority-normal" || scenario == "priority-lowest") {
        // The caller runs at the lowest priority, as the program's worker does.
        const pid_t thread = pid_t(::syscall(SYS_gettid));
        ::setpriority(PRIO_PROCESS, id_t(thread), 19);
        ::syscall(SYS_ioprio_set, 1, thread, 3 << 13);
        // On Linux the nice value belongs to a thread, and new threads and processes inherit it
        // from the one that starts them. Work started straight from this thread would therefore
        // run at the lowest priority, which the conversion below must not do in the normal
        // scenario.
        TInstance instance;
        const DAC_HANDLE h = instance.get();
        // A library loaded at the normal priority gives its conversions the normal priority; one that was loaded
        // at the lowest cannot, and says so.
        EXPECT_EQ(DACSetPriority(h, 0), scenario == "priority-normal" ? 1 : -1);
        const QString destination = QFile::decodeName(qgetenv("QM_PRIORITY_DESTINATION"));
        ASSERT_EQ(Convert(h, SourceFile(TSource::ShortWave), destination, QStringLiteral("mp3 (Lame)"), QString()), 1);
        const TRun run = WaitForEnd(h);
        ASSERT_TRUE(run.Ended);
        EXPECT_THAT(run.Errors, IsEmpty());
        EXPECT_TRUE(QFileInfo::exists(destination));
    } else if (scenario == "sweep") {
        // The library swept the temporary folder it was loaded with; the sweep runs on its own thread.
        const QString folder = QFile::decodeName(qgetenv("QM_SWEEP_FOLDER"));
        // The disappearance of the old file shows that the sweep has run. The listing is checked
        // only after that, as an earlier one could pass or fail depending on timing.
        EXPECT_TRUE(WaitUntil([&] { return !QFileInfo::exists(folder + QStringLiteral("0123ABCD-77-1.flac")); }));
        EXPECT_EQ(FilesIn(folder), QStringList({QStringLiteral("0123ABCD-77-2.flac"), QStringLiteral("notes.flac")}));
    } else {
        FAIL() << "unknown scenario " << scenario.constData();
    }
}

// Conversions run at the priority asked for, not at the lowest one of an unprivileged caller (the program's
// worker): their encoder runs at nice 0 in the best-effort I/O class. A library that cannot give it says so.
TEST(BASSTessaroPriority, ConversionsOfAnUnprivilegedCallerRunAtNormalPriority)
{
    const QString lame = QStandardPaths::findExecutable(QStringLiteral("lame"));
    ASSERT_FALSE(lame.isEmpty());
    const QString shared = SharedFolder(QStringLiteral("priority"));
    const QString bin = SharedFolder(QStringLiteral("bin"));
    // An encoder that records its own nice value and I/O class, then encodes as the real one does.
    const QString report = shared + QStringLiteral("report");
    // Field 19 of the process's stat line is its nice value, and ionice prints the I/O class, so
    // the report has two lines in this order. Because exec replaces the shell, the real encoder
    // runs in the very process that was measured.
    ASSERT_TRUE(
        testutils::WriteFile(bin + QStringLiteral("lame"),
                             QStringLiteral("#!/bin/sh\n{ cut -d' ' -f19 /proc/$$/stat; ionice -p $$; } > '%1'\n"
                                            "exec '%2' \"$@\"\n")
                                 .arg(report, lame)
                                 .toUtf8()));
    ::chmod(QFile::encodeName(bin + QStringLiteral("lame")).constData(), 0755);
    const QByteArray path = QFile::encodeName(bin) + ":" + qgetenv("PATH");

    struct TCase {
        const char* Scenario;
        bool LowestFromStart;
        const char* Nice;
    };
    // An unprivileged process may raise its nice value but normally not lower it again. Loaded at
    // 0, the library can still offer 0 to its conversions; loaded at 19, the encoder stays at 19.
    const TCase cases[] = {{"priority-normal", false, "0"}, {"priority-lowest", true, "19"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Scenario);
        QFile::remove(report);
        const QString destination = shared + QLatin1String(c.Scenario) + QStringLiteral(".mp3");
        // The child drops its privileges in both rounds, because root could simply raise the
        // priority again and the test would not show what it is for.
        ASSERT_EQ(RunChild(c.Scenario,
                           {{"PATH", path},
                            {"TMPDIR", QFile::encodeName(shared)},
                            {"QM_PRIORITY_DESTINATION", QFile::encodeName(destination)}},
                           true, c.LowestFromStart),
                  0);
        const QStringList lines = QString::fromUtf8(testutils::ReadFile(report)).split(QLatin1Char('\n'));
        ASSERT_GE(lines.size(), 2) << testutils::ReadFile(report).toStdString();
        EXPECT_EQ(lines[0], QLatin1String(c.Nice));
        // Expected in both rounds: even where the nice value cannot be restored, the encoder has
        // to leave the caller's I/O class.
        EXPECT_TRUE(lines[1].startsWith(QStringLiteral("best-effort"))) << lines[1].toStdString();
    }
}

// Intermediates a killed conversion left in the temporary folder more than a day ago are removed when the library
// is loaded; newer ones, and files of other names, stay.
TEST(BASSTessaroConvert, StaleIntermediatesAreRemovedAtStart)
{
    const QString folder = SharedFolder(QStringLiteral("stale"));
    for (const char* name : {"0123ABCD-77-1.flac", "0123ABCD-77-2.flac", "notes.flac"})
        ASSERT_TRUE(testutils::WriteFile(folder + QLatin1String(name), "intermediate"));
    // Two days back, clearly past the limit of one day, so the result does not depend on the time
    // the test itself takes.
    const time_t old = ::time(nullptr) - 2 * 24 * 60 * 60;
    const utimbuf times{old, old};
    // Each file that stays isolates one condition: notes.flac is old but has another kind of name,
    // and the one ending in 77-2 has the right name but is new. Only the file that meets both
    // conditions may go.
    for (const char* name : {"0123ABCD-77-1.flac", "notes.flac"})
        ::utime(QFile::encodeName(folder + QLatin1String(name)).constData(), &times);
    // Needs a process of its own, because the sweep happens when the library is loaded, and in
    // this process that was before the files existed. The folder is passed twice: once as the
    // library's temporary folder and once for the child's checks.
    EXPECT_EQ(RunChild("sweep", {{"TMPDIR", QFile::encodeName(folder)}, {"QM_SWEEP_FOLDER", QFile::encodeName(folder)}},
                       false, false),
              0);
    EXPECT_EQ(FilesIn(folder), QStringList({QStringLiteral("0123ABCD-77-2.flac"), QStringLiteral("notes.flac")}));
}

} // namespace
