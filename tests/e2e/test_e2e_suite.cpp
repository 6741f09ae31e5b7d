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

using e2e::Text;
using e2e::TRunResult;
using ::testing::HasSubstr;

namespace {

const QString SuiteFolder = QStringLiteral(QM_SUITE_BINARY_DIR "/");

// The largest sample magnitude of a 16-bit PCM WAVE file, as a fraction of full scale; -1 when the file is not
// one. Frames is set to the number of frames.
double PeakOfWave(const QString& Path, int64_t& Frames)
{
    Frames = 0;
    const QByteArray file = testutils::ReadFile(Path);
    if (file.size() < 12 || !file.startsWith("RIFF") || file.mid(8, 4) != "WAVE")
        return -1;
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
                return -1;
            const qsizetype bytes = std::min(size, file.size() - body);
            Frames = bytes / (2 * channels);
            int peak = 0;
            for (qsizetype i = body; i + 1 < body + bytes; i += 2)
                peak = std::max(peak, std::abs(int(int16_t(u16(i)))));
            return peak / 32768.0;
        }
        at = body + size + (size & 1);
    }
    return -1;
}

class SuiteRun : public e2e::TMirrorTest {};

TEST_F(SuiteRun, OnceConvertsThroughTheHostLibraryWithTheChainGiven)
{
    if (!QFileInfo::exists(SuiteFolder + QStringLiteral("libtessaro.so")))
        GTEST_SKIP() << "the build tree has no host converter library (" << Text(SuiteFolder)
                     << "libtessaro.so): the suite cannot convert here";

    // The suite registers itself for the user of the run's home.
    QProcess registration;
    registration.setProcessEnvironment(Home.Environment());
    registration.start(SuiteFolder + QStringLiteral("blandro"), {QStringLiteral("--register")});
    ASSERT_TRUE(registration.waitForFinished(60000));
    ASSERT_EQ(registration.exitCode(), 0) << registration.readAllStandardError().toStdString();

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

} // namespace
