// "murelo --once" with four simultaneous jobs over a library in which about a third of the files are broken in
// different ways (cut short, empty, random bytes behind an audio extension, a header that promises far more than
// the file holds), one title too long for a file name and two tracks that map to the same copy. Every good file must
// be converted, every bad one must fail under its own name with its own reason (not the text of a job that ran on
// the same converter before it), no temporary file may be left anywhere, and a second run converts nothing.

#include "e2e_support.h"
#include "testutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

using e2e::Text;
using e2e::TRunResult;
using ::testing::IsEmpty;

namespace {

// A PCM WAVE header announcing 30 minutes of 44.1 kHz stereo, followed by only 4 KB of samples.
QByteArray WaveClaimingThirtyMinutes()
{
    const quint32 dataSize = 30u * 60u * 44100u * 4u;
    QByteArray header;
    const auto u32 = [&](quint32 value) {
        for (int i = 0; i < 4; ++i)
            header.append(char((value >> (8 * i)) & 0xFF));
    };
    const auto u16 = [&](quint16 value) {
        header.append(char(value & 0xFF));
        header.append(char(value >> 8));
    };
    header += "RIFF";
    u32(36 + dataSize);
    header += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(2);
    u32(44100);
    u32(44100 * 4);
    u16(4);
    u16(16);
    header += "data";
    u32(dataSize);
    return header + e2e::RandomBytes(4096, 11);
}

// A real FLAC file whose stream information is changed to announce 30 minutes, cut to its first 4 KB.
QByteArray FlacClaimingThirtyMinutes(QByteArray Flac)
{
    // STREAMINFO follows "fLaC" and a 4-byte block header; its bytes 13 (low nibble) to 17 hold the 36-bit total.
    const quint64 total = 30ull * 60ull * 44100ull;
    Flac[8 + 13] = char((uchar(Flac[8 + 13]) & 0xF0) | int((total >> 32) & 0x0F));
    for (int i = 0; i < 4; ++i)
        Flac[8 + 14 + i] = char((total >> (8 * (3 - i))) & 0xFF);
    return Flac.left(4096);
}

class BrokenLibrary : public e2e::TMirrorTest {
protected:
    // A tagged audio file of the kind its extension names, one second long.
    void Good(const QString& Relative, const QString& Title, int Track)
    {
        const QString path = Source + Relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        ASSERT_EQ(fixtures::MakeAudio(path, {44100, 2, 16, 1.0}), QString()) << Text(path);
        fixtures::TTags tags = fixtures::SampleTags();
        tags.Title = Title;
        tags.Track = Track;
        ASSERT_TRUE(fixtures::WriteTags(path, tags)) << Text(path);
        GoodFiles.append(path);
    }

    // A broken file, alone in its folder so that its untagged name collides with nothing.
    void Bad(const QString& Relative, const QByteArray& Content)
    {
        const QString path = Source + Relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        ASSERT_TRUE(testutils::WriteFile(path, Content)) << Text(path);
        BadFiles.append(path);
    }

    // The failure lines of the summary ("  SOURCE: REASON"), by source.
    std::map<QString, QString> Failures(const TRunResult& Run) const
    {
        std::map<QString, QString> failures;
        for (const QString& line : Run.Out.split(QLatin1Char('\n'))) {
            if (!line.startsWith(QStringLiteral("  ")))
                continue;
            for (const QString& file : GoodFiles + BadFiles) {
                if (line.startsWith(QStringLiteral("  ") + file + QStringLiteral(": "))) {
                    EXPECT_EQ(failures.count(file), 0u) << "named twice: " << Text(line);
                    failures[file] = line.mid(file.size() + 4);
                }
            }
        }
        return failures;
    }

    // The audio copies in the destination (covers and playlists are not made here).
    QStringList Copies() const { return e2e::ListFiles(Destination); }

    QStringList GoodFiles, BadFiles;
};

TEST_F(BrokenLibrary, EveryFailureStaysWithItsOwnFile)
{
    // Good tracks: four albums of six, in all three source formats.
    const QStringList kinds = {QStringLiteral(".flac"), QStringLiteral(".mp3"), QStringLiteral(".ogg")};
    for (int album = 1; album <= 4; ++album)
        for (int track = 1; track <= 6; ++track)
            Good(QStringLiteral("Album %1/%2 Song%3").arg(album).arg(track).arg(kinds[(album + track) % 3]),
                 QStringLiteral("Song %1-%2").arg(album).arg(track), track);
    // A title that makes a file name far over 255 bytes: converted under a shortened name.
    const QString longTitle = QString(100, QChar(0x00E9)) + QString(100, QLatin1Char('x'));
    Good(QStringLiteral("Long/01 Long.flac"), longTitle, 1);
    // Two tracks of one album with the same number and title: the first (by path) keeps the name.
    Good(QStringLiteral("Twins/a.flac"), QStringLiteral("Twin"), 3);
    const QString twinLoser = Source + QStringLiteral("Twins/b.flac");
    Good(QStringLiteral("Twins/b.flac"), QStringLiteral("Twin"), 3);
    GoodFiles.removeAll(twinLoser);

    // Broken files, each in a way of its own.
    const QByteArray flac = [&] {
        const QString path = Work + QStringLiteral("whole.flac");
        EXPECT_EQ(fixtures::MakeAudio(path, {44100, 2, 16, 3.0}), QString());
        return testutils::ReadFile(path);
    }();
    ASSERT_GT(flac.size(), 8192);
    Bad(QStringLiteral("Cut 1/cut-third.flac"), flac.left(flac.size() / 3));
    Bad(QStringLiteral("Cut 2/cut-two-thirds.flac"), flac.left(flac.size() * 2 / 3));
    Bad(QStringLiteral("Empty 1/empty.flac"), QByteArray());
    Bad(QStringLiteral("Empty 2/empty.mp3"), QByteArray());
    Bad(QStringLiteral("Empty 3/empty.ogg"), QByteArray());
    Bad(QStringLiteral("Noise 1/noise.flac"), e2e::RandomBytes(64 * 1024, 1));
    Bad(QStringLiteral("Noise 2/noise.mp3"), e2e::RandomBytes(64 * 1024, 2));
    Bad(QStringLiteral("Noise 3/noise.ogg"), e2e::RandomBytes(64 * 1024, 3));
    Bad(QStringLiteral("Promise 1/promise.wav"), WaveClaimingThirtyMinutes());
    Bad(QStringLiteral("Promise 2/promise.flac"), FlacClaimingThirtyMinutes(flac));
    BadFiles.append(twinLoser);

    QString failure;
    ASSERT_GT(Home.AddProfile({QStringLiteral("--source"), Source, QStringLiteral("--destination"), Destination,
                               QStringLiteral("--no-ancillary"), QStringLiteral("--file-pattern"),
                               QStringLiteral("%tracknumber_nn% - %title%")},
                              &failure),
              0)
        << Text(failure);

    const QString scratchTemp = Home.Root() + QStringLiteral("tmp/");
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const TRunResult run = Home.Run({QStringLiteral("--once")}, 600000);
        ASSERT_TRUE(run.Finished && !run.Crashed) << Text(run.Err.right(3000));
        EXPECT_EQ(run.ExitCode, 1) << Text(run.Out);
        const e2e::TSummary summary = e2e::ParseSummary(run.Out);
        ASSERT_TRUE(summary.Found) << Text(run.Out);
        // The second run finds every good copy up to date, and tries the broken files again.
        EXPECT_EQ(summary.Converted, round == 1 ? GoodFiles.size() : 0) << Text(run.Out);
        EXPECT_EQ(summary.Copied, 0) << Text(run.Out);
        EXPECT_EQ(summary.Deleted, 0) << Text(run.Out);
        EXPECT_EQ(summary.Failed, BadFiles.size()) << Text(run.Out);

        const std::map<QString, QString> failures = Failures(run);
        for (const QString& good : GoodFiles)
            EXPECT_EQ(failures.count(good), 0u) << "good file failed: " << Text(good) << ": "
                                                << Text(failures.count(good) ? failures.at(good) : QString());
        for (const QString& bad : BadFiles) {
            ASSERT_EQ(failures.count(bad), 1u) << "not reported: " << Text(bad) << "\n" << Text(run.Out);
            const QString reason = failures.at(bad);
            // Its own reason: what happened to this file, in the names the user knows.
            EXPECT_FALSE(reason.contains(QStringLiteral(".qmpart-"))) << Text(reason);
            EXPECT_FALSE(reason.contains(QStringLiteral("destination file not found"), Qt::CaseInsensitive))
                << Text(reason);
            for (const QString& other : GoodFiles + BadFiles) {
                if (other == bad || (bad == twinLoser && other == Source + QStringLiteral("Twins/a.flac")))
                    continue;
                EXPECT_FALSE(reason.contains(other)) << Text(bad) << " reports " << Text(reason);
            }
        }
        // The losing twin names both sources.
        EXPECT_TRUE(failures.count(twinLoser) &&
                    failures.at(twinLoser).contains(Source + QStringLiteral("Twins/a.flac")))
            << Text(run.Out);

        // One copy per good file, each name within the file system's limit, no temporary file anywhere.
        const QStringList copies = Copies();
        EXPECT_EQ(copies.size(), GoodFiles.size()) << Text(copies.join(QLatin1Char('\n')));
        for (const QString& copy : copies)
            EXPECT_LE(QFileInfo(copy).fileName().toUtf8().size(), 255) << Text(copy);
        EXPECT_TRUE(std::any_of(copies.begin(), copies.end(), [&](const QString& copy) {
            return copy.startsWith(QStringLiteral("Long/01 - ") + longTitle.left(50));
        })) << Text(copies.join(QLatin1Char('\n')));
        EXPECT_THAT(e2e::TemporaryFiles(Destination), IsEmpty());
        EXPECT_THAT(e2e::ListFiles(scratchTemp), IsEmpty());
        EXPECT_THAT(e2e::ProcessesMentioning(Work), IsEmpty());
    }
}

} // namespace
