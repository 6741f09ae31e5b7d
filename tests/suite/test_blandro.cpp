// blandro's parts: how a host's command file is read and split, the lines it prints, the named events, and what
// "--register" leaves in the configuration store.

#include "BlandroCommandFile.h"
#include "BlandroOutput.h"
#include "BlandroPlugins.h"
#include "BlandroRegister.h"
#include "BlandroSampleFormat.h"
#include "BlandroTestSupport.h"
#include "ConverterLibrary.h"
#include "NamedEvent.h"
#include "SettingsStore.h"
#include "SuiteLocation.h"
#include "Watchdog.h"
#include "testutils.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <thread>
#include <unistd.h>

namespace {

using blandrotest::THostEvent;
using blandrotest::Utf16LE;

// ---------------------------------------------------------------------------------------------------------------
// Splitting with the Windows rules

struct TSplitCase {
    // GoogleTest makes this part of the test's name through the generator at the end of the list,
    // so it holds letters and digits without blanks and must differ from the other cases' names.
    const char* Name;
    QString Line;
    // The arguments as they stand after splitting: the quotes that group text are gone and escaped
    // ones are resolved. An empty string in the list stands for an argument that was given as "".
    QStringList Expected;
};

// Carries the case to the test body through GetParam(); it needs no set-up of its own.
class SplitCommandLineTest : public ::testing::TestWithParam<TSplitCase> {};

TEST_P(SplitCommandLineTest, GivesTheArguments)
{
    const TSplitCase& c = GetParam();
    // The text of each argument is gathered into one list first, so a wrong count, a wrong order
    // and a wrong text all show up in the single comparison below.
    QStringList actual;
    for (const TCommandArgument& argument : SplitCommandLine(c.Line))
        actual << argument.Text;
    EXPECT_EQ(actual, c.Expected) << c.Line.toStdString();
}

// The backslash cases follow one rule: backslashes count in pairs only when a quote comes right
// after them. In a\\\"b three backslashes precede the quote: the first two give one backslash, the
// third makes the quote literal, and the result is a\"b. In "a\\" b there are two: they give one
// backslash and the quote closes the argument, so b stands alone. In a\\b\c no quote follows and
// nothing is halved.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitCommandLineTest,
    ::testing::Values(
        TSplitCase{"Blanks", QStringLiteral("  a\tb  c "), {"a", "b", "c"}},
        TSplitCase{"QuotedValue", QStringLiteral(R"(-infile="/m/a b.flac" x)"), {"-infile=/m/a b.flac", "x"}},
        TSplitCase{"ShellCharactersStayLiteral",
                   QStringLiteral(R"(-infile="/m/$(touch x) `id` ; 'q' *.flac")"),
                   {"-infile=/m/$(touch x) `id` ; 'q' *.flac"}},
        TSplitCase{"BackslashesWithoutQuoteAreLiteral", QStringLiteral(R"(a\\b\c)"), {R"(a\\b\c)"}},
        TSplitCase{"EscapedQuote", QStringLiteral(R"(a\"b "c\"d")"), {R"(a"b)", R"(c"d)"}},
        TSplitCase{"EvenBackslashesBeforeQuote", QStringLiteral(R"("a\\" b)"), {R"(a\)", "b"}},
        TSplitCase{"OddBackslashesBeforeQuote", QStringLiteral(R"(a\\\"b)"), {R"(a\"b)"}},
        TSplitCase{"DoubledQuoteInsideQuotes", QStringLiteral(R"("a""b" c)"), {R"(a"b)", "c"}},
        TSplitCase{"EmptyQuotedArgument", QStringLiteral(R"(a "" b)"), {"a", "", "b"}},
        TSplitCase{"UnclosedQuoteRunsToTheEnd", QStringLiteral(R"(a "b c)"), {"a", "b c"}},
        TSplitCase{"LineBreaksSeparate", QStringLiteral("a\r\nb"), {"a", "b"}},
        TSplitCase{"NonLatinText", QStringLiteral("\"Бах – Фуга.flac\" 東京"), {"Бах – Фуга.flac", "東京"}}),
    [](const ::testing::TestParamInfo<TSplitCase>& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------------------------------------------
// The command file a host writes

// What a host writes: five fixed arguments, the optional ones, the effect chain (ending with a blank), then a blank
// and the encoder's settings.
const QString HostLine = QStringLiteral(
    R"x( -infile="/music/Don't $(rm -rf x) [live].flac" -outfile="/out/a&b; c.mp3" -convert_to="mp3 (Lame)")x"
    R"x( -evtquit="sxevt-cancel-123" -evtwatchdog="sxevt-watch-456" -processor="2" -priority="idle")x"
    R"x( -dspeffect1="Volume=gain=-6.0" -dspeffect2="Channel Count=channels=1;note={qt}x{qt}" )x"
    R"x( -noidtag -tag="TITLE=Say {qt}Hi{qt}" -tag="ARTIST=A=B" -V 6 --tt "x y")x");

// Takes the long line above through the parser once and checks each field it should fill. The
// paths hold blanks, quotes, brackets and shell characters, which must come out unchanged.
TEST(BlandroCommandFile, ReadsEveryArgumentOfAHostLine)
{
    TBlandroJob job;
    QString error;
    // An ASSERT, because the fields checked below mean nothing once parsing has failed.
    ASSERT_TRUE(ParseCommandLine(HostLine, job, error)) << error.toStdString();
    EXPECT_EQ(job.InFile, QStringLiteral("/music/Don't $(rm -rf x) [live].flac"));
    EXPECT_EQ(job.OutFile, QStringLiteral("/out/a&b; c.mp3"));
    EXPECT_EQ(job.ConvertTo, QStringLiteral("mp3 (Lame)"));
    EXPECT_EQ(job.CancelEvent, QStringLiteral("sxevt-cancel-123"));
    EXPECT_EQ(job.WatchdogEvent, QStringLiteral("sxevt-watch-456"));
    EXPECT_EQ(job.Processor, 2);
    EXPECT_EQ(job.Priority, TBlandroPriority::Idle);
    // The count must hold before the elements are indexed; an EXPECT would go on and read past the
    // end of a short list.
    ASSERT_EQ(job.Effects.size(), 2u);
    EXPECT_EQ(job.Effects[0].Name, QStringLiteral("Volume"));
    // The value is cut at its first "=" only: Volume=gain=-6.0 gives the name Volume and the
    // settings gain=-6.0, whose own "=" stays.
    EXPECT_EQ(job.Effects[0].Settings, QStringLiteral("gain=-6.0"));
    EXPECT_EQ(job.Effects[1].Name, QStringLiteral("Channel Count"));
    // A quote cannot stand plainly inside a quoted argument, so the host writes {qt} for it. The
    // parser turns note={qt}x{qt} back into note="x"; tag values are treated alike.
    EXPECT_EQ(job.Effects[1].Settings, QStringLiteral("channels=1;note=\"x\""));
    EXPECT_FALSE(job.CopyTags);
    ASSERT_EQ(job.Tags.size(), 2u);
    EXPECT_EQ(job.Tags[0].Element, QStringLiteral("TITLE"));
    EXPECT_EQ(job.Tags[0].Value, QStringLiteral("Say \"Hi\""));
    EXPECT_EQ(job.Tags[1].Element, QStringLiteral("ARTIST"));
    // Again the first "=" divides: the element is ARTIST, and the rest, A=B, is the value.
    EXPECT_EQ(job.Tags[1].Value, QStringLiteral("A=B"));
    // The settings reach the encoder as written, quotes and all.
    EXPECT_EQ(job.EncoderSettings, QStringLiteral(R"(-V 6 --tt "x y")"));
}

// Gives just the three arguments that a job cannot do without, so what the other fields hold here
// is what a host gets by leaving their arguments out. Tags are copied unless -noidtag is present.
TEST(BlandroCommandFile, MinimalLineKeepsTheDefaults)
{
    TBlandroJob job;
    QString error;
    ASSERT_TRUE(
        ParseCommandLine(QStringLiteral(R"( -infile="a.wav" -outfile="b.flac" -convert_to="FLAC" )"), job, error));
    EXPECT_TRUE(job.CopyTags);
    EXPECT_TRUE(job.Effects.empty());
    EXPECT_TRUE(job.Tags.empty());
    EXPECT_TRUE(job.EncoderSettings.isEmpty());
    EXPECT_TRUE(job.CancelEvent.isEmpty());
    EXPECT_EQ(job.Processor, 0);
    EXPECT_EQ(job.Priority, TBlandroPriority::Normal);
}

// The line names effect 2 before effect 1, so a parser that kept the order of writing would fail
// here. The order matters to the sound, since each effect works on what the one before it made.
TEST(BlandroCommandFile, EffectsRunInTheOrderOfTheirNumbers)
{
    TBlandroJob job;
    QString error;
    ASSERT_TRUE(ParseCommandLine(QStringLiteral(R"( -infile="a" -outfile="b" -convert_to="c")"
                                                R"( -dspeffect2="Second=x=2" -dspeffect1="First")"),
                                 job, error));
    ASSERT_EQ(job.Effects.size(), 2u);
    EXPECT_EQ(job.Effects[0].Name, QStringLiteral("First"));
    // An effect given without "=" is a bare name and leaves the settings empty; it is not an
    // error.
    EXPECT_TRUE(job.Effects[0].Settings.isEmpty());
    EXPECT_EQ(job.Effects[1].Name, QStringLiteral("Second"));
}

// A line that must be refused, with a piece of the message to expect. The piece is the argument at
// fault or a telling word, so the rest of the message can be reworded without touching the cases.
struct TBadLineCase {
    const char* Name;
    QString Line;
    const char* ErrorHolds;
};

class BadCommandLineTest : public ::testing::TestWithParam<TBadLineCase> {};

// Checks both halves of a refusal: the false result and a message that tells the host which
// argument to mend.
TEST_P(BadCommandLineTest, IsRefusedWithAReason)
{
    TBlandroJob job;
    QString error;
    EXPECT_FALSE(ParseCommandLine(GetParam().Line, job, error));
    EXPECT_TRUE(error.contains(QLatin1String(GetParam().ErrorHolds))) << error.toStdString();
}

// Each line has one fault and is otherwise complete, so the message can be tied to that fault. An
// empty -infile counts as a missing one, and "=x" is refused as a tag because nothing stands
// before its "=".
INSTANTIATE_TEST_SUITE_P(
    Cases, BadCommandLineTest,
    ::testing::Values(
        TBadLineCase{"NoSource", QStringLiteral(R"( -outfile="b" -convert_to="c")"), "-infile"},
        TBadLineCase{"EmptySource", QStringLiteral(R"( -infile="" -outfile="b" -convert_to="c")"), "-infile"},
        TBadLineCase{"NoDestination", QStringLiteral(R"( -infile="a" -convert_to="c")"), "-outfile"},
        TBadLineCase{"NoEncoder", QStringLiteral(R"( -infile="a" -outfile="b")"), "-convert_to"},
        // A known argument after the settings began is part of the settings, so the source is still missing.
        TBadLineCase{"SourceAfterSettings", QStringLiteral(R"( -outfile="b" -convert_to="c" -V 6 -infile="a")"),
                     "-infile"},
        TBadLineCase{"TagWithoutElement", QStringLiteral(R"( -infile="a" -outfile="b" -convert_to="c" -tag="=x")"),
                     "-tag"},
        TBadLineCase{"BadProcessor", QStringLiteral(R"( -infile="a" -outfile="b" -convert_to="c" -processor="x")"),
                     "-processor"},
        TBadLineCase{"BadPriority", QStringLiteral(R"( -infile="a" -outfile="b" -convert_to="c" -priority="max")"),
                     "-priority"},
        TBadLineCase{"EffectTwice",
                     QStringLiteral(R"( -infile="a" -outfile="b" -convert_to="c" -dspeffect1="A" -dspeffect1="B")"),
                     "twice"}),
    [](const ::testing::TestParamInfo<TBadLineCase>& info) { return std::string(info.param.Name); });

// The source name holds a character beyond the 16-bit range. U+1D11E takes two code units, D834
// and DD1E, written as the bytes 34 D8 1E DD, so a reader that treated units as whole characters
// would spoil the name.
TEST(BlandroCommandFile, ReadsUtf16LittleEndianFromDisk)
{
    const QString line =
        QStringLiteral(R"( -infile="/m/Sigur Rós – 𝄞.flac" -outfile="/o/x.ogg" -convert_to="Ogg Vorbis" -q 5)");
    const QString folder = testutils::MakeScratchFolder();
    // Three ways of writing the same line: bare, after a byte order mark, and with one closing NUL
    // character. The mark and the terminator must leave no trace in the job, neither before the
    // first argument nor after the encoder's settings.
    const struct {
        const char* Name;
        QByteArray Bytes;
    } files[] = {{"plain", Utf16LE(line)},
                 {"with-bom", QByteArray("\xFF\xFE", 2) + Utf16LE(line)},
                 {"with-terminator", Utf16LE(line) + QByteArray(2, '\0')}};
    for (const auto& file : files) {
        const QString path = folder + QLatin1String(file.Name);
        ASSERT_TRUE(testutils::WriteFile(path, file.Bytes));
        TBlandroJob job;
        QString error;
        ASSERT_TRUE(ReadCommandFile(path, job, error)) << file.Name << ": " << error.toStdString();
        EXPECT_EQ(job.InFile, QStringLiteral("/m/Sigur Rós – 𝄞.flac")) << file.Name;
        EXPECT_EQ(job.EncoderSettings, QStringLiteral("-q 5")) << file.Name;
    }

    TBlandroJob job;
    QString error;
    // One extra byte makes the length odd, which no sequence of 16-bit units can have. The message
    // must name the encoding expected.
    ASSERT_TRUE(testutils::WriteFile(folder + QStringLiteral("odd"), Utf16LE(line) + QByteArray("x")));
    EXPECT_FALSE(ReadCommandFile(folder + QStringLiteral("odd"), job, error));
    EXPECT_TRUE(error.contains(QStringLiteral("UTF-16"))) << error.toStdString();
    // A file written as UTF-8 by mistake is no UTF-16 text with an even length, or holds NUL characters.
    ASSERT_TRUE(
        testutils::WriteFile(folder + QStringLiteral("nul"),
                             Utf16LE(QStringLiteral("a")) + QByteArray(2, '\0') + Utf16LE(QStringLiteral("b"))));
    // A NUL between two characters is refused, unlike the single one at the end accepted above.
    EXPECT_FALSE(ReadCommandFile(folder + QStringLiteral("nul"), job, error));
    // This file was never written. The reason must hold the file's name, which the next check
    // looks for.
    EXPECT_FALSE(ReadCommandFile(folder + QStringLiteral("missing"), job, error));
    EXPECT_TRUE(error.contains(QStringLiteral("missing"))) << error.toStdString();
}

// ---------------------------------------------------------------------------------------------------------------
// Output lines

TEST(BlandroOutput, LinesAreUtf16WithCrLfAndOneWriteEach)
{
    // Encoding adds the CR LF itself, so callers pass the text without a line end.
    EXPECT_EQ(TBlandroOutput::Encode(QStringLiteral("MSGTO: Rvk: PCDone: 42")),
              Utf16LE(QStringLiteral("MSGTO: Rvk: PCDone: 42\r\n")));
    // A line break inside a text would make two lines of it at the host.
    EXPECT_EQ(TBlandroOutput::Encode(QStringLiteral("a\r\nb\nc")), Utf16LE(QStringLiteral("a  b c\r\n")));

    // One pipe stands in for standard output and one for standard error. Nothing reads them until
    // the writing is over, which works because these few short lines fit into a pipe's buffer.
    int out[2], err[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    {
        // The two descriptors are the places for normal lines and for errors, in that order.
        TBlandroOutput output(out[1], err[1]);
        output.Message(QStringLiteral("Action"), QStringLiteral("Converting"));
        output.Progress(5);
        output.Progress(5); // unchanged: not repeated
        output.Progress(6);
        output.Info(QStringLiteral("Ünïcode"));
        output.Error(QStringLiteral("Cannot decode 'x'"));
    }
    // The write ends must be closed before draining: read() reports the end of a pipe only when no
    // write end is open, and the loop below would otherwise wait forever.
    close(out[1]);
    close(err[1]);
    const auto drain = [](int fd) {
        QByteArray bytes;
        char buffer[4096];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, n);
        close(fd);
        return bytes;
    };
    // Messages and progress carry the "MSGTO: Rvk: " prefix, while Info's text goes out bare on
    // the same stream. Progress was called three times but 5 appears once.
    EXPECT_EQ(drain(out[0]), Utf16LE(QStringLiteral("MSGTO: Rvk: Action: Converting\r\nMSGTO: Rvk: PCDone: 5\r\n"
                                                    "MSGTO: Rvk: PCDone: 6\r\nÜnïcode\r\n")));
    // The error must turn up here and not among the lines above, so a host can tell the two
    // streams apart.
    EXPECT_EQ(drain(err[0]), Utf16LE(QStringLiteral("Cannot decode 'x'\r\n")));
}

// ---------------------------------------------------------------------------------------------------------------
// Named events

TEST(NamedEvent, SetTestAndMissingNames)
{
    // The semaphore starts at 0, which is the unset state; a count of 1 is the set state.
    THostEvent host("sxevt-test");
    ASSERT_NE(host.Semaphore(), SEM_FAILED);
    TNamedEvent event;
    QString error;
    ASSERT_TRUE(event.Open(host.Name(), error)) << error.toStdString();
    EXPECT_FALSE(event.IsSet());
    event.Set();
    event.Set(); // setting a set event leaves it set once
    EXPECT_TRUE(event.IsSet());
    // Two calls to Set() must not add up to 2, or the host would have to take the event twice to
    // reset it. The count also shows that IsSet() looked without taking, since it ran just before.
    EXPECT_EQ(host.Value(), 1);
    // Takes the count back to 0 from the host's side, and the program's side must see the event as
    // unset at once.
    ASSERT_EQ(sem_trywait(host.Semaphore()), 0);
    EXPECT_FALSE(event.IsSet());
    // The host names events without the leading "/" of a semaphore; one given with it is the same event.
    TNamedEvent same;
    ASSERT_TRUE(same.Open(QLatin1Char('/') + host.Name(), error));
    same.Set();
    EXPECT_TRUE(event.IsSet());

    TNamedEvent missing;
    // The process id keeps the name apart from those of other runs, and nothing here creates it,
    // so opening must fail and name the event.
    EXPECT_FALSE(missing.Open(QStringLiteral("sxevt-none-%1").arg(getpid()), error));
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_TRUE(error.contains(QStringLiteral("sxevt-none"))) << error.toStdString();
    missing.Set(); // harmless
    EXPECT_FALSE(missing.IsSet());
}

// First checks direct signs of life, then the ones given while a line waits for room in a full
// pipe.
TEST(NamedEvent, SignsOfLifeComeFromWorkAndFromWaitingOnTheHost)
{
    THostEvent host("sxevt-watch");
    TNamedEvent event;
    QString error;
    ASSERT_TRUE(event.Open(host.Name(), error)) << error.toStdString();
    // The watchdog is given the event's address, so the event is declared first and outlives it.
    const TWatchdog watchdog(&event);
    watchdog.Alive();
    watchdog.Alive(); // a sign the host has not taken yet stays one
    EXPECT_EQ(host.Value(), 1);
    // Back to 0, so that the signs looked for later cannot be a leftover of the calls above.
    ASSERT_EQ(sem_trywait(host.Semaphore()), 0);
    TWatchdog().Alive(); // nobody watching: harmless
    EXPECT_EQ(host.Value(), 0);

    // A host that does not read fills the output pipe: blandro is held up, not hung, so the line that waits for
    // room keeps giving signs of life. Every line still arrives whole and in order once the host reads.
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    // The pipe is shrunk so that the text cannot fit. The 300 lines come to 5780 bytes: 10 of 16
    // bytes, 90 of 18 and 200 of 20. With 4096 bytes of room the writer must stop part-way,
    // whereas the usual larger buffer would swallow everything and test nothing.
    ASSERT_GT(fcntl(out[1], F_SETPIPE_SZ, 4096), 0);
    TBlandroOutput output(out[1], out[1]);
    output.SetWatchdog(watchdog);
    constexpr int Lines = 300;
    QByteArray expected;
    for (int i = 0; i < Lines; ++i)
        expected += TBlandroOutput::Encode(QStringLiteral("line %1").arg(i));
    // The writer needs its own thread: Info() is held up once the pipe is full, and this thread is
    // the one that will read.
    std::thread writer([&] {
        for (int i = 0; i < Lines; ++i)
            output.Info(QStringLiteral("line %1").arg(i));
    });
    // TakeWithin() resets the event, so the second round needs a fresh sign and proves that they
    // keep coming while the line waits. These are EXPECTs because leaving the test here would
    // destroy a thread not yet joined, which ends the whole program.
    for (int round = 0; round < 2; ++round)
        EXPECT_TRUE(host.TakeWithin(30)) << "round " << round;
    QByteArray received;
    char buffer[4096];
    ssize_t n;
    // The size is tested before reading, since the write end is still open: a further read() after
    // the last byte would block instead of returning 0.
    while (received.size() < expected.size() && (n = read(out[0], buffer, sizeof buffer)) > 0)
        received.append(buffer, n);
    // Joining comes after the reading, or both threads would wait for each other, and before the
    // closing, or the writer could write into a closed pipe.
    writer.join();
    close(out[0]);
    close(out[1]);
    EXPECT_EQ(received, expected);
}

// ---------------------------------------------------------------------------------------------------------------
// Sample formats between the plug-ins

TEST(BlandroSampleFormat, RoundTripsAndClips)
{
    // Sends the same samples through each integer width and back. The format leaves the channel
    // mask at 0, and the record must still give one: 0x3 for two channels, the two lowest bits.
    for (int bits : {8, 16, 24, 32}) {
        TSampleFormat format{44100, 2, bits, false, 0};
        TSampleFormat read;
        ASSERT_TRUE(ReadSampleFormat(MakeFormatRecord(format), read)) << bits;
        EXPECT_EQ(read.Bits, bits);
        EXPECT_FALSE(read.IsFloat);
        EXPECT_EQ(read.ChannelMask, 0x3u);
        // The last two samples lie outside -1 to 1 and must come back as the limits; wrapping
        // round would turn a loud peak into a value of the other sign.
        const std::vector<float> in = {0.0f, 0.5f, -0.5f, 0.25f, 1.5f, -2.0f};
        std::vector<uint8_t> bytes;
        FromFloat(format, in.data(), in.size(), bytes);
        std::vector<float> out;
        // FromFloat() counts single samples and ToFloat() counts frames, so the 6 values are 3
        // frames of two channels here.
        ToFloat(format, bytes.data(), in.size() / 2, out);
        // One quantizing step of the width, 2/256 or about 0.0078 at 8 bits. Full scale needs this
        // room: the highest 8-bit level is 127/128, one step short of 1.0. The shift is done in 64
        // bits because 1 << 32 does not fit an int.
        const float step = 2.0f / float(1LL << bits);
        const std::vector<float> expected = {0.0f, 0.5f, -0.5f, 0.25f, 1.0f, -1.0f};
        ASSERT_EQ(out.size(), expected.size());
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_NEAR(out[i], expected[i], step) << bits << " bits, sample " << i;
    }
    TSampleFormat floating{48000, 6, 32, true, 0};
    TSampleFormat read;
    ASSERT_TRUE(ReadSampleFormat(MakeFormatRecord(floating), read));
    EXPECT_TRUE(read.IsFloat);
    // Six channels without a mask give the six lowest bits, 0x3F.
    EXPECT_EQ(read.ChannelMask, 0x3Fu);

    // Starts from a zeroed record and changes one field at a time, so each answer can be put down
    // to that field. 12 bits is refused and 16 accepted with the block size and byte rate still 0.
    WAVEFORMATEXTENSIBLE plain{};
    plain.Format.wFormatTag = SX_WAVE_FORMAT_PCM;
    plain.Format.nChannels = 1;
    plain.Format.nSamplesPerSec = 8000;
    plain.Format.wBitsPerSample = 12;
    EXPECT_FALSE(ReadSampleFormat(plain, read));
    plain.Format.wBitsPerSample = 16;
    EXPECT_TRUE(ReadSampleFormat(plain, read));
    plain.Format.wFormatTag = 0x55; // MPEG layer 3: not something to pass between plug-ins
    EXPECT_FALSE(ReadSampleFormat(plain, read));
}

TEST(BlandroPlugins, ExtensionsAndNames)
{
    EXPECT_EQ(PathExtension(QStringLiteral("/m/Song.FLAC")), QStringLiteral(".flac"));
    // The dot in the folder's name must not count. A file without an extension gives ".", not an
    // empty string.
    EXPECT_EQ(PathExtension(QStringLiteral("/m.dir/Song")), QStringLiteral("."));
    EXPECT_EQ(PathExtension(QStringLiteral("/m/a.b.ÖGG")), QStringLiteral(".Ögg")); // only A to Z fold
    QString path, error;
    const QString suite = testutils::MakeScratchFolder(QStringLiteral("suite"));
    // A plug-in's name comes from the host's command file and becomes part of a path, so names
    // that would lead out of the plug-in folder are refused.
    EXPECT_FALSE(PluginPath(suite, QStringLiteral("encoder"), QStringLiteral("../../x"), path, error));
    EXPECT_FALSE(PluginPath(suite, QStringLiteral("encoder"), QStringLiteral(".."), path, error));
    EXPECT_FALSE(PluginPath(suite, QStringLiteral("encoder"), QStringLiteral("Absent"), path, error));
    EXPECT_TRUE(error.contains(QStringLiteral("Absent"))) << error.toStdString();
    QDir().mkpath(suite + QStringLiteral("encoder"));
    // The path is the suite folder, the kind, the name and ".so". The content is no library, which
    // is enough for PluginPath() and lets the load further down fail.
    ASSERT_TRUE(testutils::WriteFile(suite + QStringLiteral("encoder/mp3 (Lame).so"), "x"));
    ASSERT_TRUE(PluginPath(suite, QStringLiteral("encoder"), QStringLiteral("mp3 (Lame)"), path, error));
    EXPECT_EQ(path, suite + QStringLiteral("encoder/mp3 (Lame).so"));
    // A file that is no plug-in is refused with the loader's reason, not loaded half-way.
    TSxEncoder encoder;
    const SX_MESSAGE_LOG log{0, 0, 0};
    EXPECT_FALSE(encoder.Load(path, log, error));
    EXPECT_EQ(encoder.Instance(), 0u);
    TSxDecoder decoder;
    // The suite made here has no decoder at all, so the search must fail and name the extension it
    // looked for.
    EXPECT_FALSE(FindDecoder(suite, QStringLiteral("/m/a.flac"), log, decoder, error));
    EXPECT_TRUE(error.contains(QStringLiteral(".flac"))) << error.toStdString();
}

// ---------------------------------------------------------------------------------------------------------------
// Registration

QString BlandroProgram()
{
    return QStringLiteral(QM_SUITE_BINARY_DIR "/blandro");
}

TEST(BlandroRegister, TheProgramFindsTheSuiteFolder)
{
    // Symbolic links are resolved here and in the comparisons below, so two spellings of the same
    // folder count as equal.
    const QString suite = QFileInfo(BlandroProgram()).canonicalPath();
    {
        // An older registration under the 32-bit key, which the program reads first, and a stale decoder cache.
        TSettingsStore store;
        store.WriteString(TRootKey::ClassesRoot, SuiteTypeLibraryKey(false), QString(), QStringLiteral("/old/x"));
        store.WriteString(TRootKey::CurrentUser, SuiteDecoderCacheKeyPath, QStringLiteral(".flac"),
                          QStringLiteral("/old/decoder/x.so"));
        store.WriteString(TRootKey::CurrentUser, SuiteCodecKeyPath + QStringLiteral("\\FLAC"),
                          QStringLiteral("Rvk_CLI"), QStringLiteral("-8"));
    }
    QProcess process;
    process.start(BlandroProgram(), {QStringLiteral("--register")});
    ASSERT_TRUE(process.waitForFinished(60000));
    // Checked before the exit code, which means something only when the program ended by itself
    // and did not crash.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();

    // Looks the suite up through the converter library, so the test covers what a host would find
    // and not merely which keys were written.
    const TConverterLocation location = TConverterLibrary::Locate(false);
    EXPECT_EQ(QFileInfo(location.InstallDirectory).canonicalFilePath(), suite);
    EXPECT_TRUE(location.SondexaInstalled);

    TSettingsStore store;
    // The old key has to go, since it is read first and would hide the new registration. The
    // decoder cache differs: its key stays and just its values are cleared.
    EXPECT_FALSE(store.KeyExists(TRootKey::ClassesRoot, SuiteTypeLibraryKey(false)));
    EXPECT_TRUE(store.KeyExists(TRootKey::CurrentUser, SuiteDecoderCacheKeyPath));
    EXPECT_TRUE(store.GetValueNames(TRootKey::CurrentUser, SuiteDecoderCacheKeyPath).isEmpty());
    // An encoder's last settings are the user's and stay.
    EXPECT_EQ(
        store.ReadString(TRootKey::CurrentUser, SuiteCodecKeyPath + QStringLiteral("\\FLAC"), QStringLiteral("Rvk_CLI"))
            .Value,
        QStringLiteral("-8"));

    // Registering again (after a move, say) changes nothing else.
    process.start(BlandroProgram(), {QStringLiteral("--register")});
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(QFileInfo(TConverterLibrary::Locate(false).InstallDirectory).canonicalFilePath(), suite);
}

TEST(BlandroRegister, UnwritableStoreIsAnError)
{
    // The store's folder is a file: nothing can be created there.
    const QString config = testutils::MakeScratchFolder(QStringLiteral("blocked-config"));
    // A plain file takes the name of the folder the store needs. This blocks writing without
    // relying on permissions, which would not stop a test run as root.
    ASSERT_TRUE(testutils::WriteFile(config + QStringLiteral("vendrel"), "not a folder"));
    QProcess process;
    // Starts from the present environment and replaces one variable, so the program still finds
    // whatever else it needs there.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    process.setProcessEnvironment(environment);
    process.start(BlandroProgram(), {QStringLiteral("--register")});
    ASSERT_TRUE(process.waitForFinished(60000));
    // Registration must not fail quietly: the caller learns it from the exit code and a person
    // from the text on standard error.
    EXPECT_NE(process.exitCode(), 0);
    const QByteArray errors = process.readAllStandardError();
    EXPECT_TRUE(errors.contains("cannot register")) << errors.toStdString();
}

TEST(BlandroRegister, UnknownArgumentsShowTheUsage)
{
    // No argument at all, a known switch with something extra behind it, and an unknown switch.
    // The second shows that --register is accepted only when it stands alone.
    for (const QStringList& arguments : {QStringList{}, QStringList{QStringLiteral("--register"), QStringLiteral("x")},
                                         QStringList{QStringLiteral("-convert")}}) {
        QProcess process;
        process.start(BlandroProgram(), arguments);
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_NE(process.exitCode(), 0) << arguments.join(u' ').toStdString();
        const QByteArray errors = process.readAllStandardError();
        EXPECT_TRUE(errors.contains("usage")) << arguments.join(u' ').toStdString() << ": " << errors.toStdString();
    }
}

} // namespace
