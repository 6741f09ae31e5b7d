// Failures that stay with their own file: "murelo --once" with four simultaneous jobs over an album of good FLAC
// tracks and one cut short, converted by the real built-in library to MP3 and to FLAC (whose encoder writes an
// intermediate file). Every good track is converted, the broken one fails with the decoder's own reason, no
// message names a hidden temporary file, nothing temporary is left in the destination or the temporary folder, and
// the second run converts nothing.

#include "e2e_support.h"
#include "testutils.h"

#include <QDir>
#include <QFile>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using e2e::Text;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

struct TEncoderCase {
    const char* Encoder;
    const char* Settings;
    const char* Extension;
};

class FailureStaysWithItsFile : public ::testing::TestWithParam<TEncoderCase> {};

TEST_P(FailureStaysWithItsFile, BrokenTrackAmongGoodOnesWithFourJobs)
{
    const TEncoderCase& c = GetParam();
    const e2e::TMureloHome home;
    const QString source = home.Root() + QStringLiteral("source/");
    const QString album = source + QStringLiteral("Album/");
    const QString destination = home.Root() + QStringLiteral("copy/");
    ASSERT_TRUE(QDir().mkpath(album));
    QStringList expected;
    for (int track = 1; track <= 6; ++track) {
        const QString name = QStringLiteral("track%1").arg(track);
        ASSERT_EQ(fixtures::MakeAudio(album + name + QStringLiteral(".flac"), {44100, 2, 16, 2.0}), QString());
        expected << QStringLiteral("Album/") + name + QLatin1String(c.Extension);
    }
    // Cut to its first third: the decoder stops part-way, while the encoder has already written.
    const QString broken = album + QStringLiteral("broken.flac");
    ASSERT_EQ(fixtures::MakeAudio(broken, {44100, 2, 16, 6.0}), QString());
    const QByteArray whole = testutils::ReadFile(broken);
    ASSERT_TRUE(testutils::WriteFile(broken, whole.left(whole.size() / 3)));

    QString failure;
    ASSERT_GT(
        home.AddProfile({QStringLiteral("--source"), source, QStringLiteral("--destination"), destination,
                         QStringLiteral("--create"), QStringLiteral("--encoder"), QLatin1String(c.Encoder),
                         QStringLiteral("--settings"), QLatin1String(c.Settings), QStringLiteral("--folder-pattern"),
                         QString(), QStringLiteral("--file-pattern"), QString()},
                        &failure),
        0)
        << Text(failure);

    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const e2e::TRunResult result = home.Run({QStringLiteral("--once")});
        ASSERT_TRUE(result.Finished && !result.Crashed) << Text(result.Err);
        EXPECT_EQ(result.ExitCode, 1);
        const e2e::TSummary summary = e2e::ParseSummary(result.Out);
        ASSERT_TRUE(summary.Found) << Text(result.Out);
        EXPECT_EQ(summary.Converted, run == 1 ? 6 : 0);
        EXPECT_EQ(summary.Failed, 1);
        EXPECT_THAT(Text(result.Out),
                    HasSubstr(Text(broken + QStringLiteral(": Error, could not decode source file '") + broken)));
        // The hidden temporary names may show up only in debug lines (level 3).
        for (const QString& line : (result.Out + result.Err).split(QLatin1Char('\n')))
            if (!line.contains(QStringLiteral(" 3 -> "))) {
                EXPECT_THAT(Text(line), Not(HasSubstr(".qmpart-")));
            }
        EXPECT_EQ(e2e::ListFiles(destination), expected);
        EXPECT_THAT(e2e::TemporaryFiles(destination), IsEmpty());
        EXPECT_THAT(e2e::ListFiles(home.Root() + QStringLiteral("tmp/")), IsEmpty()) << "an intermediate was left";
    }
}

INSTANTIATE_TEST_SUITE_P(Encoders, FailureStaysWithItsFile,
                         ::testing::Values(TEncoderCase{"mp3 (Lame)", "-V 6", ".mp3"},
                                           TEncoderCase{"Flac", "-5", ".flac"}),
                         [](const ::testing::TestParamInfo<TEncoderCase>& info) {
                             return std::string(info.param.Extension + 1);
                         });

} // namespace
