// "murelo --once" on a small real library (FLAC, MP3 and Ogg tracks with tags, a cover and a playlist per album
// folder), converted by the real built-in library: mirrored and pattern-built names, a mirror kept in step over
// several runs (nothing to do, a changed source, a deleted source, a source folder gone), a tag filter, a 5.1 source
// mixed down to a stereo MP3, a corrupt source that ends the run with exit code 1, and a facts cache that cannot be
// used, which ends every run with exit code 1 and leaves change detection to the files' times.

#include "e2e_support.h"
#include "testutils.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

using e2e::Text;
using e2e::TRunResult;
using e2e::TSummary;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

class OnceRun : public e2e::TMirrorTest {
protected:
    void SetUp() override
    {
        TMirrorTest::SetUp();
        ASSERT_EQ(e2e::MakeLibrary(Source, e2e::SampleLibrary()), QString());
    }

    // Runs --once; the run must end by itself, with a summary and without a temporary file left behind.
    TRunResult Once(int ExpectedExitCode = 0)
    {
        TRunResult run = Home.Run({QStringLiteral("--once")});
        EXPECT_TRUE(run.Finished && !run.Crashed) << Text(run.Err.right(3000));
        EXPECT_EQ(run.ExitCode, ExpectedExitCode) << Text(run.Out) << Text(run.Err.right(3000));
        EXPECT_TRUE(e2e::ParseSummary(run.Out).Found) << Text(run.Out);
        // Not a terminal: plain lines, no progress line rewritten in place.
        EXPECT_FALSE(run.Out.contains(QLatin1Char('\r')) || run.Out.contains(QLatin1Char('\033'))) << Text(run.Out);
        EXPECT_THAT(e2e::TemporaryFiles(Destination), IsEmpty());
        return run;
    }

    static void ExpectSummary(const TRunResult& Run, int Converted, int Copied, int Deleted, int Failed)
    {
        const TSummary summary = e2e::ParseSummary(Run.Out);
        EXPECT_EQ(summary.Converted, Converted) << Text(Run.Out);
        EXPECT_EQ(summary.Copied, Copied) << Text(Run.Out);
        EXPECT_EQ(summary.Deleted, Deleted) << Text(Run.Out);
        EXPECT_EQ(summary.Failed, Failed) << Text(Run.Out);
    }

    std::map<QString, QDateTime> DestinationTimes() const
    {
        std::map<QString, QDateTime> times;
        for (const QString& file : e2e::ListFiles(Destination))
            times[file] = e2e::ModificationTime(Destination + file);
        return times;
    }
};

const QStringList MirroredFiles = {
    QStringLiteral("Evening Songs/01 Dusk.mp3"), QStringLiteral("Evening Songs/02 Dämmerung.mp3"),
    QStringLiteral("Evening Songs/cover.jpg"),   QStringLiteral("Evening Songs/playlist.m3u"),
    QStringLiteral("Morning/01 Dawn.mp3"),       QStringLiteral("Morning/cover.jpg"),
    QStringLiteral("Morning/playlist.m3u"),
};

TEST_F(OnceRun, MirrorIsMadeAndKeptInStep)
{
    AddProfile();

    // 1. Everything is new: three conversions, and each folder's cover and playlist copied beside them.
    TRunResult run = Once();
    ExpectSummary(run, 3, 4, 0, 0);
    ASSERT_EQ(e2e::ListFiles(Destination), MirroredFiles);
    for (const e2e::TTrack& track : e2e::SampleLibrary()) {
        const QString copy = Destination + track.Path.left(track.Path.lastIndexOf(QLatin1Char('.'))) + ".mp3";
        const fixtures::TTags tags = fixtures::ReadTags(copy);
        EXPECT_EQ(tags.Title, track.Tags.Title) << Text(copy);
        EXPECT_EQ(tags.Artist, track.Tags.Artist) << Text(copy);
        EXPECT_EQ(tags.Album, track.Tags.Album) << Text(copy);
        EXPECT_EQ(tags.Track, track.Tags.Track) << Text(copy);
    }
    EXPECT_EQ(testutils::ReadFile(Destination + "Morning/cover.jpg"),
              testutils::ReadFile(Source + "Morning/cover.jpg"));
    // The playlist names the copies, not the sources.
    EXPECT_EQ(testutils::ReadFile(Source + "Evening Songs/playlist.m3u"), "#EXTM3U\n01 Dusk.flac\n02 Dämmerung.mp3\n");
    EXPECT_EQ(testutils::ReadFile(Destination + "Evening Songs/playlist.m3u"),
              "#EXTM3U\n01 Dusk.mp3\n02 Dämmerung.mp3\n");

    // 2. Nothing changed: nothing is done and no copy is rewritten.
    const auto times = DestinationTimes();
    run = Once();
    ExpectSummary(run, 0, 0, 0, 0);
    EXPECT_EQ(DestinationTimes(), times);

    // 3. A source changed a minute after its copy was made is converted again, and only that one. Both times lie
    // in the past, as they would had the change been made a minute after the first run.
    const QString touched = Source + QStringLiteral("Evening Songs/01 Dusk.flac");
    const QString touchedCopy = Destination + QStringLiteral("Evening Songs/01 Dusk.mp3");
    const QDateTime copyMade = QDateTime::currentDateTime().addSecs(-120);
    ASSERT_TRUE(e2e::SetModificationTime(touchedCopy, copyMade));
    ASSERT_TRUE(e2e::SetModificationTime(touched, copyMade.addSecs(60)));
    run = Once();
    ExpectSummary(run, 1, 0, 0, 0);
    EXPECT_EQ(e2e::ListFiles(Destination), MirroredFiles);
    EXPECT_GT(e2e::ModificationTime(touchedCopy), copyMade.addSecs(60));
    EXPECT_EQ(e2e::ModificationTime(Destination + "Morning/01 Dawn.mp3"),
              times.at(QStringLiteral("Morning/01 Dawn.mp3")));

    // 4. A deleted source loses its copy, and the cover it leaves alone goes too. The playlist left in a folder
    // without audio stays a playlist of the library: it is written again without the entry that lost its copy.
    ASSERT_TRUE(QFile::remove(Source + QStringLiteral("Morning/01 Dawn.ogg")));
    run = Once();
    ExpectSummary(run, 0, 1, 2, 0);
    EXPECT_EQ(e2e::ListFiles(Destination), MirroredFiles.mid(0, 4) << QStringLiteral("Morning/playlist.m3u"));
    EXPECT_EQ(testutils::ReadFile(Destination + "Morning/playlist.m3u"), "#EXTM3U\n");
    ASSERT_TRUE(QFile::remove(Source + QStringLiteral("Morning/playlist.m3u")));
    run = Once();
    ExpectSummary(run, 0, 0, 1, 0);
    EXPECT_EQ(e2e::ListFiles(Destination), MirroredFiles.mid(0, 4));
    EXPECT_EQ(e2e::ListFolders(Destination), QStringList{QStringLiteral("Evening Songs")});

    // 5. The whole source folder renamed away (an unmounted drive looks the same): the mirror loses nothing, and
    // the run says so and fails, since it could not keep the mirror in step.
    ASSERT_TRUE(QDir().rename(Source, Work + QStringLiteral("music-away")));
    run = Once(1);
    ExpectSummary(run, 0, 0, 0, 0);
    EXPECT_EQ(e2e::ListFiles(Destination), MirroredFiles.mid(0, 4));
    EXPECT_THAT(Text(run.Err), HasSubstr("Nothing is deleted in destination folder"));
    EXPECT_THAT(Text(run.Out), HasSubstr("Problem: Nothing was deleted in the destination folder"));
}

TEST_F(OnceRun, PatternsBuildFolderAndFileNames)
{
    AddProfile({QStringLiteral("--folder-pattern"), QStringLiteral("%album artist%/%album%"),
                QStringLiteral("--file-pattern"), QStringLiteral("%tracknumber_nn% - %title%"),
                QStringLiteral("--ancillary"), QStringLiteral(".jpg;.m3u;.m3u8")});
    // A top-level playlist folder (CR LF, UTF-8) beside the album playlists.
    QDir().mkpath(Source + "Playlists");
    ASSERT_TRUE(testutils::WriteFile(Source + "Playlists/all.m3u8",
                                     "#EXTM3U\r\n#EXTINF:1,Dusk\r\n../Evening Songs/01 Dusk.flac\r\n" +
                                         (Source + "Morning/01 Dawn.ogg").toUtf8() + "\r\n../Morning/gone.ogg\r\n"));
    TRunResult run = Once();
    ExpectSummary(run, 3, 5, 0, 0);
    const QStringList expected = {
        QStringLiteral("Lark Ensemble/Evening Songs/01 - Dusk.mp3"),
        QStringLiteral("Lark Ensemble/Evening Songs/02 - Dämmerung.mp3"),
        QStringLiteral("Lark Ensemble/Evening Songs/cover.jpg"),
        QStringLiteral("Lark Ensemble/Evening Songs/playlist.m3u"),
        QStringLiteral("Playlists/all.m3u8"),
        QStringLiteral("Sparrow/Morning/01 - Dawn.mp3"),
        QStringLiteral("Sparrow/Morning/cover.jpg"),
        QStringLiteral("Sparrow/Morning/playlist.m3u"),
    };
    ASSERT_EQ(e2e::ListFiles(Destination), expected);
    EXPECT_EQ(fixtures::ReadTags(Destination + expected[1]).Title, QStringLiteral("Dämmerung"));
    // Every playlist names the copies by their tag-made names, relative to where the playlist lies.
    EXPECT_EQ(testutils::ReadFile(Destination + expected[3]), "#EXTM3U\n01 - Dusk.mp3\n02 - Dämmerung.mp3\n");
    EXPECT_EQ(testutils::ReadFile(Destination + expected[4]),
              "#EXTM3U\r\n#EXTINF:1,Dusk\r\n../Lark Ensemble/Evening Songs/01 - Dusk.mp3\r\n"
              "../Sparrow/Morning/01 - Dawn.mp3\r\n");
    EXPECT_EQ(testutils::ReadFile(Destination + expected[7]), "#EXTM3U\n01 - Dawn.mp3\n");
    EXPECT_THAT(Text(run.Err), HasSubstr("gone.ogg (not a file of the library that is mirrored)"));

    // The built names are recognised next time: nothing is converted again, nothing deleted.
    run = Once();
    ExpectSummary(run, 0, 0, 0, 0);
    EXPECT_EQ(e2e::ListFiles(Destination), expected);
}

TEST_F(OnceRun, TagFilterChoosesTheTracks)
{
    AddProfile({QStringLiteral("--allow-tag"), QStringLiteral("artist contains lark")});
    const TRunResult run = Once();
    ExpectSummary(run, 2, 2, 0, 0);
    EXPECT_EQ(e2e::ListFiles(Destination), MirroredFiles.mid(0, 4));
}

TEST_F(OnceRun, SurroundSourceBecomesAStereoMp3)
{
    const QString surround = Source + QStringLiteral("Evening Songs/03 Wide.flac");
    ASSERT_EQ(fixtures::MakeAudio(surround, {44100, 6, 16, 1.0}), QString());
    AddProfile();
    const TRunResult run = Once();
    ExpectSummary(run, 4, 4, 0, 0);
    EXPECT_EQ(fixtures::ChannelCount(Destination + QStringLiteral("Evening Songs/03 Wide.mp3")), 2);
}

TEST_F(OnceRun, CorruptSourceIsReportedAsFailed)
{
    const QByteArray junk = e2e::RandomBytes(64 * 1024, 7);
    const QString broken = Source + QStringLiteral("Evening Songs/03 Broken.flac");
    ASSERT_TRUE(testutils::WriteFile(broken, junk));
    AddProfile();

    const TRunResult run = Once(1);
    ExpectSummary(run, 3, 4, 0, 1);
    // The failure names its file and says what went wrong.
    const QStringList lines = run.Out.split(QLatin1Char('\n'));
    const auto failure = std::find_if(lines.begin(), lines.end(),
                                      [&](const QString& line) { return line.startsWith("  " + broken + ": "); });
    ASSERT_NE(failure, lines.end()) << Text(run.Out);
    EXPECT_GT(failure->size(), broken.size() + 4);
    EXPECT_FALSE(QFileInfo::exists(Destination + QStringLiteral("Evening Songs/03 Broken.mp3")));
    EXPECT_EQ(e2e::ListFiles(Destination), MirroredFiles);
    // The source is left as it was.
    EXPECT_EQ(testutils::ReadFile(broken), junk);
}

// A destination folder that became a link into the library after the profile passed its checks: the run writes
// nothing into the library, deletes nothing, says why and fails, and the profile commands refuse such folders,
// also a source reached through a link with the destination still to be made inside the real source.
TEST_F(OnceRun, DestinationLinkedIntoTheSourceGetsNothing)
{
    AddProfile();
    ASSERT_TRUE(QDir(Destination).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(Source + QStringLiteral("mp3")));
    ASSERT_TRUE(QFile::link(Source + QStringLiteral("mp3"), Work + QStringLiteral("copy")));
    const QStringList files = e2e::ListFiles(Source), folders = e2e::ListFolders(Source);

    const TRunResult run = Once(1);
    ExpectSummary(run, 0, 0, 0, 0);
    EXPECT_EQ(e2e::ListFiles(Source), files);
    EXPECT_EQ(e2e::ListFolders(Source), folders);
    EXPECT_THAT(Text(run.Out), HasSubstr(Text(QStringLiteral("Problem: Nothing was written or deleted in the "
                                                             "destination folder %1 (source folder %2): it overlaps "
                                                             "the source folder %2")
                                                  .arg(Destination, Source))));
    EXPECT_THAT(Text(run.Err),
                HasSubstr(Text(QStringLiteral("Nothing is written or deleted in destination folder ") + Destination)));

    const QString sourceLink = Work + QStringLiteral("musiclink");
    ASSERT_TRUE(QFile::link(Source, sourceLink));
    const QStringList commands[] = {
        {QStringLiteral("set"), QStringLiteral("1"), QStringLiteral("--no-ancillary")},
        {QStringLiteral("add"), QStringLiteral("--source"), sourceLink, QStringLiteral("--destination"),
         Source + QStringLiteral("m2"), QStringLiteral("--create")},
    };
    for (const QStringList& arguments : commands) {
        const TRunResult refused = Home.Run(QStringList{QStringLiteral("profile")} + arguments);
        EXPECT_EQ(refused.ExitCode, 1) << Text(arguments.join(QLatin1Char(' ')));
        EXPECT_THAT(Text(refused.Err), HasSubstr("One of the folders appears to be a sub-folder of the other."));
    }
    EXPECT_FALSE(QFileInfo::exists(Source + QStringLiteral("m2")));
}

// A facts cache that cannot be kept: a source replaced seconds after its copy was made is still converted again
// (the copies are judged by their times), and every run names the cache as a problem and ends with exit code 1.
enum class TLostCache { BelowAFile, OnAFullDisk };

// A first mirror killed (SIGKILL, no orderly end) while its batches of copies are written and renamed: at that
// moment every file under a final name is a whole copy of its source, and the next run removes the temporary
// files the kill left and finishes the mirror.
class OnceKilled : public e2e::TMirrorTest {};

TEST_F(OnceKilled, FirstMirrorWhileCopyingLeavesOnlyWholeFilesUnderTheirNames)
{
    constexpr int Files = 800;
    for (int i = 0; i < Files; ++i)
        ASSERT_TRUE(testutils::WriteFile(Source + QStringLiteral("Album %1/%2.mp3").arg(i / 10).arg(i),
                                         e2e::RandomBytes(48 * 1024 + i, quint32(i))));
    AddProfile({QStringLiteral("--copy-same-format")});
    const auto once = Home.Start({QStringLiteral("--once")});
    // The kill comes as soon as the first copies have their names, while the rest of the batch is renamed.
    const auto published = [&] {
        for (const QString& file : e2e::ListFiles(Destination))
            if (!QFileInfo(file).fileName().startsWith(QLatin1Char('.')))
                return true;
        return false;
    };
    QElapsedTimer waited;
    waited.start();
    while (!published() && once->state() != QProcess::NotRunning && waited.elapsed() < 120000)
        QThread::usleep(200);
    once->kill();
    once->waitForFinished(10000);

    int whole = 0;
    for (const QString& file : e2e::ListFiles(Destination)) {
        if (QFileInfo(file).fileName().startsWith(QLatin1Char('.')))
            continue;
        EXPECT_EQ(testutils::ReadFile(Destination + file), testutils::ReadFile(Source + file)) << Text(file);
        ++whole;
    }
    EXPECT_GT(whole, 0);
    RecordProperty("WholeAfterKill", whole);

    const TRunResult again = Home.Run({QStringLiteral("--once")});
    EXPECT_EQ(again.ExitCode, 0) << Text(again.Out) << Text(again.Err.right(3000));
    EXPECT_THAT(e2e::TemporaryFiles(Destination), IsEmpty());
    const QStringList mirrored = e2e::ListFiles(Destination);
    EXPECT_EQ(mirrored.size(), Files);
    for (const QString& file : mirrored)
        EXPECT_EQ(testutils::ReadFile(Destination + file), testutils::ReadFile(Source + file)) << Text(file);
}

struct TLostCacheCase {
    const char* Name;
    TLostCache Where;
};

class OnceRunWithoutCache : public OnceRun, public ::testing::WithParamInterface<TLostCacheCase> {};

TEST_P(OnceRunWithoutCache, AReplacedSourceIsConvertedAgainAndTheCacheIsReported)
{
    std::unique_ptr<testutils::TSmallDisk> disk;
    if (GetParam().Where == TLostCache::BelowAFile) {
        ASSERT_TRUE(testutils::WriteFile(Work + QStringLiteral("file"), "not a folder\n"));
        Home.SetVariable(QStringLiteral("XDG_CACHE_HOME"), Work + QStringLiteral("file/cache"));
    } else {
        disk = std::make_unique<testutils::TSmallDisk>(12 * 1024, QStringLiteral("cache-disk"));
        if (disk->Folder().isEmpty())
            GTEST_SKIP() << Text(disk->Reason());
        // Whatever the disk still takes is taken.
        testutils::WriteFile(disk->Folder() + QStringLiteral("filler"), QByteArray(12 * 1024, 'x'));
        Home.SetVariable(QStringLiteral("XDG_CACHE_HOME"), disk->Folder() + QStringLiteral("cache"));
    }
    // A library left alone for an hour: its copies are made well after it.
    for (const QString& file : e2e::ListFiles(Source))
        ASSERT_TRUE(e2e::SetModificationTime(Source + file, QDateTime::currentDateTime().addSecs(-3600)));
    AddProfile();
    const QString problem = QStringLiteral("Problem: The facts cache could not be used (");

    TRunResult run = Once(1);
    EXPECT_EQ(e2e::ParseSummary(run.Out).Converted, 3) << Text(run.Out);
    EXPECT_THAT(Text(run.Out), HasSubstr(Text(problem)));

    // The new version of a track, with another title, dated three seconds after its copy.
    const QString source = Source + QStringLiteral("Evening Songs/01 Dusk.flac");
    const QString copy = Destination + QStringLiteral("Evening Songs/01 Dusk.mp3");
    std::vector<e2e::TTrack> changed;
    for (const e2e::TTrack& track : e2e::SampleLibrary())
        if (Source + track.Path == source)
            changed.push_back(track);
    ASSERT_EQ(changed.size(), 1u);
    changed[0].Tags.Title = QStringLiteral("Dusk, again");
    ASSERT_EQ(e2e::MakeLibrary(Work + QStringLiteral("new/"), changed), QString());
    ASSERT_TRUE(QFile::remove(source));
    ASSERT_TRUE(QFile::copy(Work + QStringLiteral("new/") + changed[0].Path, source));
    const QDateTime copyMade = QDateTime::currentDateTime().addSecs(-120);
    ASSERT_TRUE(e2e::SetModificationTime(copy, copyMade));
    ASSERT_TRUE(e2e::SetModificationTime(source, copyMade.addSecs(3)));

    run = Once(1);
    const TSummary summary = e2e::ParseSummary(run.Out);
    EXPECT_EQ(summary.Converted, 1) << Text(run.Out);
    EXPECT_EQ(summary.Failed, 0) << Text(run.Out);
    EXPECT_THAT(Text(run.Out), HasSubstr(Text(problem)));
    EXPECT_EQ(fixtures::ReadTags(copy).Title, QStringLiteral("Dusk, again"));
}

INSTANTIATE_TEST_SUITE_P(Cases, OnceRunWithoutCache,
                         ::testing::Values(TLostCacheCase{"BelowAFile", TLostCache::BelowAFile},
                                           TLostCacheCase{"OnAFullDisk", TLostCache::OnAFullDisk}),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
