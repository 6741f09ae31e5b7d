// "murelo --once" through the converter suite of the build tree: the suite registered by its own "blandro
// --register" in the run's home, a profile whose DSP chain is given on the command line, and a FLAC source
// converted by the suite's host library (libtessaro.so) with that chain. Skipped while the build tree holds no host
// library.

#include "e2e_support.h"
#include "testutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

using e2e::Text;
using e2e::TRunResult;
using ::testing::HasSubstr;

namespace {

const QString SuiteFolder = QStringLiteral(QM_SUITE_BINARY_DIR "/");

// The samples of a 16-bit PCM WAVE file, interleaved, as fractions of full scale; empty when the file is not one.
std::vector<double> ReadWave16(const QString& Path, int& Channels)
{
    Channels = 0;
    std::vector<double> samples;
    const QByteArray file = testutils::ReadFile(Path);
    if (file.size() < 12 || !file.startsWith("RIFF") || file.mid(8, 4) != "WAVE")
        return samples;
    auto u16 = [&](qsizetype at) { return uint16_t(uchar(file[at]) | uchar(file[at + 1]) << 8); };
    auto u32 = [&](qsizetype at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
    int channels = 0, bits = 0, format = 0;
    for (qsizetype at = 12; at + 8 <= file.size();) {
        const QByteArray id = file.mid(at, 4);
        const qsizetype size = qsizetype(u32(at + 4));
        const qsizetype body = at + 8;
        if (id == "fmt " && size >= 16 && body + 16 <= file.size()) {
            format = u16(body);
            channels = u16(body + 2);
            bits = u16(body + 14);
        } else if (id == "data") {
            if (format != 1 || bits != 16 || channels <= 0)
                return samples;
            const qsizetype bytes = std::min(size, file.size() - body) / (2 * channels) * (2 * channels);
            for (qsizetype i = body; i + 1 < body + bytes; i += 2)
                samples.push_back(int16_t(u16(i)) / 32768.0);
            Channels = channels;
            return samples;
        }
        at = body + size + (size & 1);
    }
    return samples;
}

// The largest sample magnitude of a 16-bit PCM WAVE file, as a fraction of full scale; -1 when the file is not
// one. Frames is set to the number of frames.
double PeakOfWave(const QString& Path, int64_t& Frames)
{
    int channels = 0;
    const std::vector<double> samples = ReadWave16(Path, channels);
    Frames = channels ? int64_t(samples.size()) / channels : 0;
    if (!channels)
        return -1;
    double peak = 0;
    for (const double sample : samples)
        peak = std::max(peak, std::fabs(sample));
    return peak;
}

class SuiteRun : public e2e::TMirrorTest {
protected:
    // The suite is built with the program: a build tree without its host library is broken, not a reason to skip.
    void SetUp() override
    {
        TMirrorTest::SetUp();
        ASSERT_TRUE(QFileInfo::exists(SuiteFolder + QStringLiteral("libtessaro.so")))
            << "the build tree has no host converter library in " << Text(SuiteFolder);
    }

    // The suite in Folder registers itself for the user of the run's home, by its own "blandro --register".
    void Register(const QString& Folder)
    {
        QProcess registration;
        registration.setProcessEnvironment(Home.Environment());
        registration.start(Folder + QStringLiteral("blandro"), {QStringLiteral("--register")});
        ASSERT_TRUE(registration.waitForFinished(60000));
        ASSERT_EQ(registration.exitCode(), 0) << registration.readAllStandardError().toStdString();
    }
};

// A damaged source fails through the suite as it does through the built-in converter: its job is listed as failed
// with the decoder's reason, the copy made from the good source stays as it was (no half-made file beside it), and
// the next run tries it again instead of taking the failure for a copy.
TEST_F(SuiteRun, DamagedSourcesFailAndKeepTheirEarlierCopies)
{
    ASSERT_NO_FATAL_FAILURE(Register(SuiteFolder));

    const auto Cut = [](const QByteArray& Bytes) { return Bytes.left(Bytes.size() * 2 / 3); };
    const auto Flip = [](QByteArray Bytes) {
        for (const double At : {0.3, 0.5, 0.7})
            for (qsizetype i = qsizetype(Bytes.size() * At), End = i + 64; i < End; ++i)
                Bytes[i] = char(Bytes[i] ^ 0x5A);
        return Bytes;
    };
    struct TCase {
        const char* Name;
        std::function<QByteArray(const QByteArray&)> Damage;
        const char* Reason;
    };
    const TCase Cases[] = {{"cutflac.flac", Cut, "the data ends at frame "},
                           {"cutmp3.mp3", Cut, "the data ends at frame "},
                           {"cutogg.ogg", Cut, ", inside an Ogg page"},
                           {"cutwave.wav", Cut, "the data ends at frame "},
                           {"flipped.ogg", Flip, "the data ends at frame "}};
    fixtures::TPCMFormat good;
    good.Seconds = 1.0;
    for (const TCase& c : Cases)
        ASSERT_EQ(fixtures::MakeAudio(Source + QLatin1String(c.Name), good), QString());
    AddProfile(
        {QStringLiteral("--encoder"), QStringLiteral("Wave"), QStringLiteral("--settings"), QStringLiteral("-b 16")});
    const TRunResult first = Home.Run({QStringLiteral("--once")});
    ASSERT_EQ(first.ExitCode, 0) << Text(first.Out) << Text(first.Err.right(3000));
    const QStringList copies = e2e::ListFiles(Destination);
    ASSERT_EQ(copies.size(), qsizetype(std::size(Cases))) << Text(copies.join(u' '));
    std::vector<QByteArray> before;
    for (const QString& copy : copies)
        before.push_back(testutils::ReadFile(Destination + copy));

    // Other music, so that no copy is taken for up to date by its audio, then damaged.
    fixtures::TPCMFormat other;
    other.Seconds = 3.0;
    other.Level = 0.3;
    for (const TCase& c : Cases) {
        const QString source = Source + QLatin1String(c.Name);
        ASSERT_EQ(fixtures::MakeAudio(source, other), QString());
        ASSERT_TRUE(testutils::WriteFile(source, c.Damage(testutils::ReadFile(source))));
    }
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const TRunResult run = Home.Run({QStringLiteral("--once")});
        ASSERT_TRUE(run.Finished && !run.Crashed) << Text(run.Err.right(3000));
        EXPECT_EQ(run.ExitCode, 1) << Text(run.Out);
        const e2e::TSummary summary = e2e::ParseSummary(run.Out);
        EXPECT_EQ(summary.Converted, 0) << Text(run.Out);
        EXPECT_EQ(summary.Failed, int(std::size(Cases))) << Text(run.Out);
        for (const TCase& c : Cases) {
            const QString source = Source + QLatin1String(c.Name);
            QString listed;
            for (const QString& line : run.Out.split(QLatin1Char('\n')))
                if (line.trimmed().startsWith(source + QStringLiteral(": ")))
                    listed = line;
            EXPECT_THAT(Text(listed), HasSubstr(Text(QStringLiteral("Decoding error in '") + source + "': ")))
                << Text(run.Out);
            EXPECT_THAT(Text(listed), HasSubstr(c.Reason));
        }
        EXPECT_EQ(QDir(Destination).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name), copies);
        for (size_t i = 0; i < before.size(); ++i)
            EXPECT_EQ(testutils::ReadFile(Destination + copies[qsizetype(i)]), before[i]) << Text(copies[i]);
    }
}

TEST_F(SuiteRun, OnceConvertsThroughTheHostLibraryWithTheChainGiven)
{
    // The suite registers itself for the user of the run's home.
    ASSERT_NO_FATAL_FAILURE(Register(SuiteFolder));

    const TRunResult version = Home.Run({QStringLiteral("--version")});
    EXPECT_THAT(Text(version.Out), HasSubstr(Text(QStringLiteral("Converter suite: ") + SuiteFolder + " (blandro ")));
    const TRunResult listed = Home.Run({QStringLiteral("dsp"), QStringLiteral("list")});
    EXPECT_THAT(Text(listed.Out), HasSubstr("Volume:gain="));

    fixtures::TPCMFormat format;
    format.Rate = 44100;
    format.Seconds = 1.0;
    format.Level = 0.5;
    ASSERT_EQ(fixtures::MakeAudio(Source + QStringLiteral("tone.flac"), format), QString());
    AddProfile({QStringLiteral("--encoder"), QStringLiteral("Wave"), QStringLiteral("--settings"),
                QStringLiteral("-b 16"), QStringLiteral("--dsp"), QStringLiteral("Volume:gain=-6.0")});

    const TRunResult run = Home.Run({QStringLiteral("--once")});
    ASSERT_TRUE(run.Finished && !run.Crashed) << Text(run.Err.right(3000));
    EXPECT_EQ(run.ExitCode, 0) << Text(run.Out) << Text(run.Err.right(3000));
    const e2e::TSummary summary = e2e::ParseSummary(run.Out);
    EXPECT_EQ(summary.Converted, 1) << Text(run.Out);
    EXPECT_EQ(summary.Failed, 0) << Text(run.Out);

    const QString copy = Destination + QStringLiteral("tone.wav");
    ASSERT_TRUE(QFileInfo::exists(copy)) << Text(e2e::ListFiles(Destination).join(QLatin1Char(' ')));
    int64_t frames = 0;
    const double peak = PeakOfWave(copy, frames);
    ASSERT_GT(peak, 0.0) << "the copy does not decode as 16-bit PCM WAVE";
    EXPECT_NEAR(double(frames), 44100.0, 100.0);
    // The source's tone peaks at 0.5 of full scale; -6 dB halves it.
    EXPECT_NEAR(peak, 0.5 * std::pow(10.0, -6.0 / 20.0), 0.01);
}

// A 5.1 source becomes MP3 through either converter with the same stereo downmix: the same source converted by the
// built-in converter, then (the suite registered) by the suite, both copies decoded by lame, sound the same on
// each side within what MP3 coding changes.
TEST_F(SuiteRun, SurroundToMp3SoundsAsThroughTheBuiltInConverter)
{
    fixtures::TPCMFormat format;
    format.Channels = 6;
    format.Seconds = 1.0;
    format.Level = 0.5;
    ASSERT_EQ(fixtures::MakeAudio(Source + QStringLiteral("surround.flac"), format), QString());
    AddProfile({QStringLiteral("--settings"), QStringLiteral("-b 320")});

    std::vector<double> sides[2];
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "built-in converter" : "suite");
        if (round == 1) {
            ASSERT_NO_FATAL_FAILURE(Register(SuiteFolder));
        }
        const TRunResult run = Home.Run({QStringLiteral("--once")});
        ASSERT_TRUE(run.Finished && !run.Crashed) << Text(run.Err.right(3000));
        ASSERT_EQ(run.ExitCode, 0) << Text(run.Out) << Text(run.Err.right(3000));
        EXPECT_EQ(e2e::ParseSummary(run.Out).Converted, 1) << Text(run.Out);
        const QString copy = Destination + QStringLiteral("surround.mp3");
        const QString decoded = Work + QStringLiteral("decoded%1.wav").arg(round);
        ASSERT_EQ(fixtures::RunProgram(QStringLiteral("lame"),
                                       {QStringLiteral("--quiet"), QStringLiteral("--decode"), copy, decoded}),
                  QString());
        int channels = 0;
        sides[round] = ReadWave16(decoded, channels);
        ASSERT_EQ(channels, 2);
        ASSERT_TRUE(QFile::remove(copy)); // the next round converts it again
    }
    ASSERT_EQ(sides[0].size(), sides[1].size());
    // Over the steady middle: the difference between the two copies against the signal, per side.
    const size_t frames = sides[0].size() / 2;
    for (size_t side = 0; side < 2; ++side) {
        double signal = 0, difference = 0;
        for (size_t f = frames / 4; f < frames * 3 / 4; ++f) {
            const double a = sides[0][f * 2 + side], b = sides[1][f * 2 + side];
            signal += a * a;
            difference += (a - b) * (a - b);
        }
        ASSERT_GT(signal, 0.0);
        EXPECT_LT(std::sqrt(difference / signal), 0.02) << "side " << side;
    }
}

// The suite moved away after it made copies (an upgrade, a removed package): the built-in converter takes over, which
// does not read Opus. The Opus source is still there, so its copy stays and the source is listed as failed; the run
// warns about the suite and exits 1. A copy whose source did go is still deleted, and with the suite back the copy
// is found up to date and the report ends.
// Names as long as the file system takes (250 bytes, two-byte characters among them) convert through the suite as
// through the built-in converter: every hidden name on the way (the worker's, then blandro's made from it) fits.
TEST_F(SuiteRun, LongestNamesConvertThroughTheSuite)
{
    ASSERT_NO_FATAL_FAILURE(Register(SuiteFolder));

    fixtures::TPCMFormat format;
    format.Seconds = 0.3;
    const QStringList stems{QString(245, QLatin1Char('n')), QString(122, QChar(u'\u00e9')) + QStringLiteral("x")};
    for (const QString& stem : stems) {
        ASSERT_EQ((stem + QStringLiteral(".flac")).toUtf8().size(), 250);
        // Made under a short name: the fixture's own intermediate file would not fit beside the long one.
        const QString made = Work + QStringLiteral("made.flac");
        ASSERT_EQ(fixtures::MakeAudio(made, format), QString());
        ASSERT_TRUE(QFile::rename(made, Source + stem + QStringLiteral(".flac")));
    }
    AddProfile();
    const TRunResult run = Home.Run({QStringLiteral("--once")});
    EXPECT_EQ(run.ExitCode, 0) << Text(run.Out) << Text(run.Err.right(3000));
    EXPECT_EQ(e2e::ParseSummary(run.Out).Converted, 2) << Text(run.Out);
    QStringList copies;
    for (const QString& stem : stems)
        copies.append(stem + QStringLiteral(".mp3"));
    copies.sort();
    EXPECT_EQ(e2e::ListFiles(Destination), copies);
}

TEST_F(SuiteRun, MovedSuiteDeletesNoCopyOfASourceOnlyItReads)
{
    if (fixtures::RunProgram(QStringLiteral("opusenc"), {QStringLiteral("--version")}) != QString())
        GTEST_SKIP() << "opusenc (opus-tools) is not installed";

    // A suite of its own, which the test can move.
    const QString installed = Work + QStringLiteral("suite/");
    const QString moved = Work + QStringLiteral("suite.old/");
    ASSERT_EQ(fixtures::RunProgram(QStringLiteral("cp"), {QStringLiteral("-a"), SuiteFolder, installed}), QString());
    ASSERT_NO_FATAL_FAILURE(Register(installed));

    fixtures::TPCMFormat format;
    format.Seconds = 0.5;
    ASSERT_EQ(fixtures::MakeAudio(Source + QStringLiteral("op.opus"), format), QString());
    ASSERT_EQ(fixtures::MakeAudio(Source + QStringLiteral("defeat.flac"), format), QString());
    ASSERT_EQ(fixtures::MakeAudio(Source + QStringLiteral("gone.flac"), format), QString());
    AddProfile();

    const TRunResult first = Home.Run({QStringLiteral("--once")});
    ASSERT_EQ(first.ExitCode, 0) << Text(first.Out) << Text(first.Err.right(3000));
    const QStringList copies{QStringLiteral("defeat.mp3"), QStringLiteral("gone.mp3"), QStringLiteral("op.mp3")};
    ASSERT_EQ(e2e::ListFiles(Destination), copies);
    const QByteArray opusCopy = testutils::ReadFile(Destination + QStringLiteral("op.mp3"));

    ASSERT_TRUE(QDir().rename(installed, moved));
    ASSERT_TRUE(QFile::remove(Source + QStringLiteral("gone.flac")));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "the run after the move" : "the run after that");
        const TRunResult run = Home.Run({QStringLiteral("--once")});
        ASSERT_TRUE(run.Finished && !run.Crashed) << Text(run.Err.right(3000));
        EXPECT_EQ(run.ExitCode, 1) << Text(run.Out);
        const e2e::TSummary summary = e2e::ParseSummary(run.Out);
        EXPECT_EQ(summary.Deleted, round == 0 ? 1 : 0) << Text(run.Out);
        EXPECT_EQ(summary.Failed, 1) << Text(run.Out);
        EXPECT_THAT(Text(run.Out), HasSubstr(Text(QStringLiteral("Warning: The converter suite registered in ") +
                                                  installed + QStringLiteral(" cannot be found"))));
        EXPECT_THAT(Text(run.Out), HasSubstr(Text(Source + QStringLiteral("op.opus: Not converted: the built-in "
                                                                          "converter cannot read .opus files"))));
        EXPECT_EQ(e2e::ListFiles(Destination), (QStringList{QStringLiteral("defeat.mp3"), QStringLiteral("op.mp3")}));
        EXPECT_EQ(testutils::ReadFile(Destination + QStringLiteral("op.mp3")), opusCopy);
    }

    // Back in place: the switch back is told, the copy is up to date and nothing fails.
    ASSERT_TRUE(QDir().rename(moved, installed));
    const TRunResult back = Home.Run({QStringLiteral("--once")});
    EXPECT_EQ(back.ExitCode, 0) << Text(back.Out);
    const e2e::TSummary summary = e2e::ParseSummary(back.Out);
    EXPECT_EQ(summary.Converted, 0) << Text(back.Out);
    EXPECT_EQ(summary.Failed, 0) << Text(back.Out);
    EXPECT_THAT(Text(back.Out), HasSubstr("Warning: The converter changed since the last run: the built-in converter "
                                          "was used, the converter suite in"));
    EXPECT_EQ(testutils::ReadFile(Destination + QStringLiteral("op.mp3")), opusCopy);
}

} // namespace
