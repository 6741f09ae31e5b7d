// The suite's plug-in header and the support code every plug-in links: record layouts as C and C++ see them, the
// settings text, tag blocks, the message log, the export guard and the embedded settings panel.
#include "ConfigBit.h"
#include "SuiteCommon.h"
#include "SuitePanel.h"
#include "testutils.h"

#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

// Exercises the support code that plug-ins share, one area per group of cases, by building a small
// input, running it through the code and comparing the outcome exactly. Text formats are tested by
// writing and reading back, and the log and export guard by writing into pipes whose read ends the
// test then empties. The settings panel cases put a real widget into a host window, so a
// QApplication has to exist before they run. Each case builds its own objects, and the one
// process-wide setting changed, the SIGPIPE action, is put back.
extern "C" size_t sx_c_layout(int which);

TEST(PluginApi, CAndCppAgreeOnTheRecords)
{
    // The position in this array is the number passed to sx_c_layout, so both lists must keep the
    // same order: entry 2, for example, is the offset of Block in SX_QUERY. Offsets are checked
    // beside sizes because two layouts can have equal sizes and still place a field differently.
    const size_t Expected[] = {sizeof(SX_MESSAGE_LOG),
                               sizeof(SX_QUERY),
                               offsetof(SX_QUERY, Block),
                               sizeof(SX_DECODER_REQUEST),
                               offsetof(SX_DECODER_REQUEST, TagBlock),
                               sizeof(SX_DECODER_BLOCK),
                               offsetof(SX_DECODER_BLOCK, IsLast),
                               sizeof(SX_ENCODER_JOB),
                               offsetof(SX_ENCODER_JOB, FormatData),
                               sizeof(SX_ENCODER_BLOCK),
                               offsetof(SX_ENCODER_BLOCK, JobBytes),
                               sizeof(SX_DSP_BLOCK),
                               offsetof(SX_DSP_BLOCK, OutData)};
    for (int i = 0; i < int(std::size(Expected)); ++i)
        EXPECT_EQ(sx_c_layout(i), Expected[i]) << "entry " << i;
}

TEST(PluginApi, EncoderBlockCarriesTheJobFormatFirst)
{
    // A host copies job bytes 60..127 into the block; the block's copy then starts with the format.
    SX_ENCODER_JOB Job{};
    Job.FormatData = SxMakeFormat(SX_WAVE_FORMAT_PCM, 2, 44100, 16);
    SX_ENCODER_BLOCK Block{};
    // This copy works only while FormatData sits at byte 60 of the job; if a field before it grew,
    // the block would begin with other bytes and the checks below would fail.
    std::memcpy(Block.JobBytes, reinterpret_cast<const uint8_t*>(&Job) + 60, sizeof Block.JobBytes);
    WAVEFORMATEXTENSIBLE Copy;
    // Copied out rather than cast, since a byte array need not be aligned for the format
    // structure.
    std::memcpy(&Copy, Block.JobBytes, sizeof Copy);
    EXPECT_EQ(Copy.Format.nSamplesPerSec, 44100u);
    // Two channels of 16 bits make 2 * 16 / 8 = 4 bytes per frame.
    EXPECT_EQ(Copy.Format.nBlockAlign, 4);
}

struct TSettingsCase {
    const char* Name;
    const char* Text;
    bool Valid;
    const char* Key;      // looked up when valid
    const char* Expected; // its value
};

// Holds no state of its own; it only gives the parameterised test its case.
class SettingsText : public testing::TestWithParam<TSettingsCase> {};

TEST_P(SettingsText, ParsesOrRefuses)
{
    const TSettingsCase& Case = GetParam();
    QString Error;
    const auto Settings = TSxSettings::Parse(QString::fromUtf8(Case.Text), &Error);
    // An ASSERT, so that the test stops before an empty result is dereferenced below; the parser's
    // own message is shown on a mismatch.
    ASSERT_EQ(Settings.has_value(), Case.Valid) << Error.toStdString();
    if (!Case.Valid) {
        EXPECT_FALSE(Error.isEmpty());
        return;
    }
    // The fallback text tells an absent key from an empty value: "mode=" must give "", while an
    // empty settings text must give "<missing>".
    EXPECT_EQ(Settings->Value(QString::fromUtf8(Case.Key), QStringLiteral("<missing>")),
              QString::fromUtf8(Case.Expected));
    // What Text() writes reads back the same.
    const auto Again = TSxSettings::Parse(Settings->Text());
    ASSERT_TRUE(Again.has_value());
    // Entries are compared rather than texts, because blanks and quotes in the input need not be
    // written back the same way.
    EXPECT_EQ(Again->Entries(), Settings->Entries());
}

// Each Name becomes part of the test's name, so it must be unique and hold no blanks or
// punctuation. Refused cases leave Key and Expected empty, as the test returns before using them.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsText,
    testing::Values(TSettingsCase{"Single", "gain=-6.0", true, "gain", "-6.0"},
                    TSettingsCase{"SeveralWithBlanks", " rate = 48000 ; channels=1 ", true, "channels", "1"},
                    TSettingsCase{"KeysIgnoreCase", "Rate=44100", true, "RATE", "44100"},
                    TSettingsCase{"LaterValueWins", "gain=1;gain=2", true, "gain", "2"},
                    TSettingsCase{"EscapedSemicolonAndQuote", "label=a{sc}b{qt}c", true, "label", "a;b\"c"},
                    TSettingsCase{"EmptyValue", "mode=", true, "mode", ""},
                    TSettingsCase{"EmptyText", "", true, "gain", "<missing>"},
                    TSettingsCase{"TrailingSeparator", "gain=3;", true, "gain", "3"},
                    TSettingsCase{"ValueWithEquals", "expr=a=b", true, "expr", "a=b"},
                    TSettingsCase{"QuotedValue", "gain=\"-1\"", true, "gain", "-1"},
                    TSettingsCase{"QuotedSeparator", "label=\"a;b\";gain=2", true, "label", "a;b"},
                    TSettingsCase{"UnmatchedQuote", "gain=\"-1", false, "", ""},
                    TSettingsCase{"QuoteInsideValue", "gain=-\"1\"", false, "", ""},
                    TSettingsCase{"NoEquals", "gain", false, "", ""}, TSettingsCase{"EmptyKey", "=5", false, "", ""},
                    TSettingsCase{"OneBadAmongGood", "gain=1;oops", false, "", ""}),
    [](const testing::TestParamInfo<TSettingsCase>& Info) { return std::string(Info.param.Name); });

TEST(SettingsText, NumbersAreCheckedNotGuessed)
{
    // "12abc" starts with digits, so it shows that the whole value must be a number, not just its
    // beginning. Likewise "-6.5" is a valid number but must not be cut down to an integer.
    const auto Settings = TSxSettings::Parse(QStringLiteral("gain=-6.5;rate=48000;bad=12abc"));
    ASSERT_TRUE(Settings.has_value());
    EXPECT_DOUBLE_EQ(Settings->Number(QStringLiteral("gain")).value(), -6.5);
    EXPECT_EQ(Settings->Integer(QStringLiteral("rate")).value(), 48000);
    EXPECT_FALSE(Settings->Number(QStringLiteral("bad")).has_value());
    EXPECT_FALSE(Settings->Integer(QStringLiteral("gain")).has_value());
    EXPECT_FALSE(Settings->Number(QStringLiteral("missing")).has_value());
}

TEST(TagBlock, RoundTripsTextsAndPictures)
{
    // The entries cover text outside ASCII, an empty value, a character that needs two UTF-16
    // units and a payload with a zero byte inside. The payload's length of 7 is given explicitly,
    // since otherwise it would end at that zero.
    const std::vector<TSxTagEntry> Entries{
        {QStringLiteral("Artist"), QStringLiteral("Björk & \"Friends\""), {}},
        {QStringLiteral("Title"), QString(), {}},
        {QStringLiteral("Album art"), QStringLiteral("Front"), QByteArray("\x89PNG\0\x01\x02", 7)},
        {QStringLiteral("Comments"), QStringLiteral("\U0001F3B5 line1\r\nline2"), {}}};
    const QByteArray Block = SxBuildTagBlock(Entries);
    const auto Read = SxParseTagBlock(reinterpret_cast<const uint8_t*>(Block.constData()), size_t(Block.size()));
    // Stops here on a wrong count, because the loop indexes both lists with the same number.
    ASSERT_EQ(Read.size(), Entries.size());
    for (size_t i = 0; i < Read.size(); ++i) {
        EXPECT_EQ(Read[i].Element, Entries[i].Element);
        EXPECT_EQ(Read[i].Value, Entries[i].Value);
        EXPECT_EQ(Read[i].Payload, Entries[i].Payload);
    }
}

TEST(TagBlock, MalformedEntriesEndTheParseKeepingWhatCameBefore)
{
    const QByteArray Good = SxBuildTagBlock(
        {{QStringLiteral("Artist"), QStringLiteral("A"), {}}, {QStringLiteral("Title"), QStringLiteral("T"), {}}});
    const auto Parse = [](const QByteArray& Block) {
        return SxParseTagBlock(reinterpret_cast<const uint8_t*>(Block.constData()), size_t(Block.size()));
    };
    // The sum is 4 + 4 + 14 + 4 = 26, the offset of the second entry's size field. Characters
    // count double because the text is UTF-16.
    const int SecondEntry = 4 + 4 + 2 * 7 + 2 * 2; // count, size, "Artist\0", "A\0"

    QByteArray Negative = Good;
    // The size is stored low byte first, so its fourth byte holds the sign bit.
    Negative[SecondEntry + 3] = char(0x80); // size below zero
    EXPECT_EQ(Parse(Negative).size(), 1u);

    EXPECT_EQ(Parse(Good.left(Good.size() - 1)).size(), 1u) << "second entry runs past the block";

    // An entry whose element fills it leaves no room for a value.
    QByteArray NoRoom;
    // Builds a block by hand with a count of 1 and an entry size of 8: four bytes for the size
    // itself and four for "A" with its terminator. Lengths are passed explicitly because the bytes
    // contain zeros.
    NoRoom.append("\x01\x00\x00\x00", 4);
    NoRoom.append("\x08\x00\x00\x00", 4);
    NoRoom.append("A\0\0\0", 4);
    EXPECT_TRUE(Parse(NoRoom).empty());

    // A null block yields no entries even when a size is given with it.
    EXPECT_TRUE(SxParseTagBlock(nullptr, 100).empty());
    // Two bytes are too few for the four-byte count.
    EXPECT_TRUE(Parse(QByteArray("\x05\x00", 2)).empty());
    // A count larger than the entries present reads those present.
    QByteArray Overcount = Good;
    // Changes the low byte of the count from 2 to 9 while the block still holds two entries.
    Overcount[0] = 9;
    EXPECT_EQ(Parse(Overcount).size(), 2u);
}

TEST(ElementNames, SplitAtSemicolonsAndLineBreaks)
{
    // Blanks around a name go, but the one inside "Album art" stays. The "\r\n" pair, the doubled
    // line break and the final semicolon must not produce empty names.
    const auto Names = SxSplitElementNames(QStringLiteral(" Artist ;Title\r\nAlbum art\n\n;"));
    EXPECT_EQ(Names,
              (std::vector<QString>{QStringLiteral("Artist"), QStringLiteral("Title"), QStringLiteral("Album art")}));
    EXPECT_TRUE(SxSplitElementNames(QString()).empty());
}

namespace {

// A pipe's read end as a QString of UTF-16 little-endian text.
QString Drain(int Fd)
{
    QByteArray Bytes;
    char Buffer[4096];
    // Reads until nothing is left. The write end is still open, so there is no end of file; the
    // loop ends because a non-blocking read on an empty pipe fails.
    for (;;) {
        const ssize_t Got = ::read(Fd, Buffer, sizeof Buffer);
        if (Got <= 0)
            break;
        Bytes.append(Buffer, Got);
    }
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(Bytes.constData()), Bytes.size() / 2);
}

// Owns three pipes, one per log sink, with index 0 the read end and index 1 the write end. The
// destructor closes both ends of each.
struct TPipes {
    int Error[2];
    int Info[2];
    int Trace[2];
    TPipes()
    {
        // O_NONBLOCK is what lets Drain return; with a blocking pipe it would wait forever once
        // the text was read.
        for (int* p : {Error, Info, Trace})
            EXPECT_EQ(pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
    }
    ~TPipes()
    {
        for (int* p : {Error, Info, Trace}) {
            close(p[0]);
            close(p[1]);
        }
    }
    // The record borrows the write ends, so it must not be used after the pipes are destroyed.
    SX_MESSAGE_LOG Record() const { return SX_MESSAGE_LOG{Error[1], Info[1], Trace[1]}; }
};

} // namespace

TEST(MessageLog, LinesReachTheirSinksAsUtf16WithCrLf)
{
    TPipes Pipes;
    const SX_MESSAGE_LOG Record = Pipes.Record();
    const TSxMessageLog Log(&Record);
    // Information and error lines go to their own sink and, with a "*** " prefix, to the trace
    // sink too. A context is added in brackets after two blanks.
    Log.Information(QStringLiteral("Opened 'ä.flac'"));
    Log.Error(QStringLiteral("Failed"), QStringLiteral("FLAC::Open"));
    Log.Error(QStringLiteral("No context"));
    Log.Trace(QStringLiteral("step"));

    EXPECT_EQ(Drain(Pipes.Info[0]), QStringLiteral("Opened 'ä.flac'\r\n"));
    EXPECT_EQ(Drain(Pipes.Error[0]), QStringLiteral("Failed  [FLAC::Open]\r\nNo context\r\n"));
    // The trace sink shows the four calls in order; a line sent by Trace itself carries no prefix.
    EXPECT_EQ(Drain(Pipes.Trace[0]), QStringLiteral("*** Information: Opened 'ä.flac'\r\n"
                                                    "*** Error: Failed  [FLAC::Open]\r\n"
                                                    "*** Error: No context\r\n"
                                                    "step\r\n"));
}

TEST(MessageLog, EmptyHandlesAndClosedSinksWriteNothingAndDoNotFail)
{
    // Both 0 and -1 stand for no sink here, so neither may be written to.
    const SX_MESSAGE_LOG Zero{0, 0, -1};
    const TSxMessageLog Log(&Zero);
    Log.Information(QStringLiteral("nowhere"));
    Log.Error(QStringLiteral("nowhere"));
    const TSxMessageLog NoRecord(nullptr);
    NoRecord.Error(QStringLiteral("nowhere"));

    // A sink whose reader has gone: the line is dropped and the process lives on, with the default SIGPIPE action
    // (which would end it) in place.
    int Ends[2];
    ASSERT_EQ(pipe2(Ends, O_CLOEXEC), 0);
    // With the reader closed, a write to the other end fails and raises SIGPIPE. Closing it before
    // the log call is what sets up the case.
    close(Ends[0]);
    const auto OldHandler = signal(SIGPIPE, SIG_DFL);
    const SX_MESSAGE_LOG Closed{Ends[1], 0, 0};
    TSxMessageLog(&Closed).Error(QStringLiteral("lost"));
    TSxMessageLog(&Closed).Information(QStringLiteral("lost too"));
    signal(SIGPIPE, OldHandler);
    close(Ends[1]);
    // A signal raised while blocked stays pending rather than acting at once, so surviving the
    // write is not enough: this also checks that none was left behind.
    sigset_t Pending;
    sigpending(&Pending);
    EXPECT_EQ(sigismember(&Pending, SIGPIPE), 0) << "no SIGPIPE left waiting";
}

TEST(ExportGuard, ExceptionsBecomeTheFailureResultAndAnErrorLine)
{
    TPipes Pipes;
    const SX_MESSAGE_LOG Record = Pipes.Record();
    const TSxMessageLog Log(&Record);
    // The four calls cover a standard exception, whose text becomes the message, a thrown int,
    // which gets a general message, a null log, where just the failure result remains, and a
    // normal return, whose 7 passes through.
    EXPECT_EQ(SxGuard(&Log, "Open", int32_t(0), []() -> int32_t { throw std::runtime_error("bad header"); }), 0);
    EXPECT_EQ(SxGuard(&Log, "Open", int32_t(0), []() -> int32_t { throw 42; }), 0);
    EXPECT_EQ(SxGuard<int32_t>(nullptr, "Open", 0, []() -> int32_t { throw std::bad_alloc(); }), 0);
    EXPECT_EQ(SxGuard(&Log, "Open", int32_t(0), [] { return int32_t(7); }), 7);
    // Two lines from four calls: the call without a log and the successful one add nothing.
    EXPECT_EQ(Drain(Pipes.Error[0]), QStringLiteral("bad header  [Open]\r\nUnexpected failure  [Open]\r\n"));
}

TEST(WaveFormat, BlockAlignRateAndExtensibleChoice)
{
    struct TCase {
        uint16_t Tag, Channels;
        uint32_t Rate;
        uint16_t Bits;
        uint16_t ExpectedTag, ExpectedAlign;
    };
    // The expected alignment is channels times bytes per sample, as in 2 * 24 / 8 = 6 and 6 * 32 /
    // 8 = 24. The 24-bit and the six-channel rows are those that expect the extensible tag.
    const TCase Cases[] = {
        {SX_WAVE_FORMAT_PCM, 2, 44100, 16, SX_WAVE_FORMAT_PCM, 4},
        {SX_WAVE_FORMAT_PCM, 1, 8000, 8, SX_WAVE_FORMAT_PCM, 1},
        {SX_WAVE_FORMAT_PCM, 2, 96000, 24, SX_WAVE_FORMAT_EXTENSIBLE, 6},
        {SX_WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 32, SX_WAVE_FORMAT_IEEE_FLOAT, 8},
        {SX_WAVE_FORMAT_IEEE_FLOAT, 6, 48000, 32, SX_WAVE_FORMAT_EXTENSIBLE, 24},
    };
    for (const TCase& Case : Cases) {
        const WAVEFORMATEXTENSIBLE Format = SxMakeFormat(Case.Tag, Case.Channels, Case.Rate, Case.Bits);
        EXPECT_EQ(Format.Format.wFormatTag, Case.ExpectedTag);
        EXPECT_EQ(Format.Format.nBlockAlign, Case.ExpectedAlign);
        EXPECT_EQ(Format.Format.nAvgBytesPerSec, Case.ExpectedAlign * Case.Rate);
        // The sample tag must come back as given even when wFormatTag says extensible.
        EXPECT_EQ(SxSampleTag(Format), Case.Tag);
        if (Case.ExpectedTag == SX_WAVE_FORMAT_EXTENSIBLE) {
            // The extensible structure adds 22 bytes after the 18 of the basic format.
            EXPECT_EQ(Format.Format.cbSize, 22);
            EXPECT_NE(Format.dwChannelMask, 0u);
        }
    }
}

namespace {

// The smallest panel that can carry settings: its text is whatever the line edit holds. Qt's
// parent ownership deletes the edit together with the panel.
class TTextPanel : public TSxSettingsPanel {
public:
    explicit TTextPanel(QWidget* Parent) : TSxSettingsPanel(Parent), FEdit(new QLineEdit(this))
    {
        (new QVBoxLayout(this))->addWidget(FEdit);
    }
    QString SettingsText() const override { return FEdit->text(); }
    void SetSettingsText(const QString& Text) override { FEdit->setText(Text); }
    QLineEdit* FEdit;
};

TSxSettingsPanel* MakeTextPanel(QWidget* Parent)
{
    return new TTextPanel(Parent);
}

} // namespace

TEST(ConfigBit, PanelSitsInTheHostWindowAndHandsBackItsText)
{
    // Declared before Bit, so the window is destroyed after it.
    QWidget Host;
    Host.resize(400, 300);
    TSxConfigBit Bit;
    ASSERT_TRUE(Bit.Show(&Host, 17, 30, QStringLiteral("gain=-3"), MakeTextPanel));
    ASSERT_NE(Bit.Panel(), nullptr);
    EXPECT_EQ(Bit.Panel()->parentWidget(), &Host);
    EXPECT_EQ(Bit.Panel()->pos(), QPoint(17, 30));
    EXPECT_EQ(Bit.Settings(), QStringLiteral("gain=-3"));

    // The cast holds because MakeTextPanel created this panel. Editing the field directly plays
    // the user's part, so Remove must fetch the current text and not the one given to Show.
    static_cast<TTextPanel*>(Bit.Panel())->FEdit->setText(QStringLiteral("gain=2.5"));
    const SX_CHAR* Text = Bit.Remove();
    EXPECT_EQ(SxText(Text), QStringLiteral("gain=2.5"));
    EXPECT_EQ(Bit.Panel(), nullptr);
    // Without a panel the held text answers, also for a second removal.
    EXPECT_EQ(SxText(Bit.Remove()), QStringLiteral("gain=2.5"));
}

TEST(ConfigBit, RefusesWithoutAHostWindowAndSurvivesTheHostGoingFirst)
{
    TSxConfigBit Bit;
    EXPECT_FALSE(Bit.Show(nullptr, 0, 0, QStringLiteral("a=1"), MakeTextPanel));
    // The refused Show still keeps the text it was given, so Remove returns the settings
    // unchanged.
    EXPECT_EQ(SxText(Bit.Remove()), QStringLiteral("a=1"));
    {
        // The inner scope destroys the window while Bit lives on, the reverse of the order in the
        // case above.
        QWidget Host;
        ASSERT_TRUE(Bit.Show(&Host, 0, 0, QStringLiteral("b=2"), MakeTextPanel));
    }
    // The host deleted the panel with its window: the last text given stays.
    EXPECT_EQ(Bit.Panel(), nullptr);
    // Removing after the panel has gone must fall back on the held text instead of reaching for
    // the deleted widget.
    EXPECT_EQ(SxText(Bit.Remove()), QStringLiteral("b=2"));
}
