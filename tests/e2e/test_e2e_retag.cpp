// "murelo --once" over a library whose tags change while its audio does not: the copies get the new tags without a
// conversion and move to the names the new tags make, leaving nothing under the old names. New audio under the same
// tags, a copy without a record of its source, and a profile without tag write-through are converted as before.

#include "ApplicationSettings.h"
#include "e2e_support.h"
#include "testutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using e2e::Text;
using e2e::TRunResult;
using e2e::TSummary;

namespace {

class RetagRun : public e2e::TMirrorTest {
protected:
    void SetUp() override
    {
        TMirrorTest::SetUp();
        Library = e2e::SampleLibrary();
        ASSERT_EQ(e2e::MakeLibrary(Source, Library), QString());
        AddProfile({QStringLiteral("--folder-pattern"), QStringLiteral("%album artist%/%album%"),
                    QStringLiteral("--file-pattern"), QStringLiteral("%tracknumber_nn% - %title%")});
    }

    TSummary Once()
    {
        const TRunResult run = Home.Run({QStringLiteral("--once")});
        EXPECT_TRUE(run.Finished && !run.Crashed) << Text(run.Err.right(3000));
        EXPECT_EQ(run.ExitCode, 0) << Text(run.Out) << Text(run.Err.right(3000));
        const TSummary summary = e2e::ParseSummary(run.Out);
        EXPECT_TRUE(summary.Found) << Text(run.Out);
        EXPECT_THAT(e2e::TemporaryFiles(Destination), ::testing::IsEmpty());
        LastOut = run.Out + run.Err.right(3000);
        return summary;
    }

    // The summary's counts: converted, updated tags, copied, deleted (no failures).
    void Expect(const TSummary& Summary, int Converted, int UpdatedTags, int Copied, int Deleted)
    {
        EXPECT_EQ(Summary.Converted, Converted) << Text(LastOut);
        EXPECT_EQ(Summary.UpdatedTags, UpdatedTags) << Text(LastOut);
        EXPECT_EQ(Summary.Copied, Copied) << Text(LastOut);
        EXPECT_EQ(Summary.Deleted, Deleted) << Text(LastOut);
        EXPECT_EQ(Summary.Failed, 0) << Text(LastOut);
    }

    // Every track gets a new title; the album of the first two gets a new album artist. Only the tags are
    // rewritten (TagLib), the audio stays as it is.
    void Retag()
    {
        for (e2e::TTrack& track : Library) {
            track.Tags.Title += QStringLiteral(" (Remastered)");
            if (track.Tags.Album == QLatin1String("Evening Songs"))
                track.Tags.AlbumArtist = QStringLiteral("The Larks");
            ASSERT_TRUE(fixtures::WriteTags(Source + track.Path, track.Tags, fixtures::MakeJPEG(), "front"));
        }
    }

    // Turns the profile's tag write-through on or off in the program's store (an option the command line does not
    // offer).
    void SetWriteThrough(bool On)
    {
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(Home.Root() + QStringLiteral("config")));
        {
            TApplicationSettings settings;
            ASSERT_TRUE(settings.ReadConfiguration());
            ASSERT_EQ(settings.Profiles().size(), 1u);
            settings.Profiles().front()->WriteThroughTags = On;
            ASSERT_TRUE(settings.SaveConfiguration());
        }
        qputenv("XDG_CONFIG_HOME", saved);
    }

    std::vector<e2e::TTrack> Library;
    QString LastOut;
};

const QStringList FirstNames = {
    QStringLiteral("Lark Ensemble/Evening Songs/01 - Dusk.mp3"),
    QStringLiteral("Lark Ensemble/Evening Songs/02 - Dämmerung.mp3"),
    QStringLiteral("Lark Ensemble/Evening Songs/cover.jpg"),
    QStringLiteral("Lark Ensemble/Evening Songs/playlist.m3u"),
    QStringLiteral("Sparrow/Morning/01 - Dawn.mp3"),
    QStringLiteral("Sparrow/Morning/cover.jpg"),
    QStringLiteral("Sparrow/Morning/playlist.m3u"),
};

const QStringList RetaggedNames = {
    QStringLiteral("Sparrow/Morning/01 - Dawn (Remastered).mp3"),
    QStringLiteral("Sparrow/Morning/cover.jpg"),
    QStringLiteral("Sparrow/Morning/playlist.m3u"),
    QStringLiteral("The Larks/Evening Songs/01 - Dusk (Remastered).mp3"),
    QStringLiteral("The Larks/Evening Songs/02 - Dämmerung (Remastered).mp3"),
    QStringLiteral("The Larks/Evening Songs/cover.jpg"),
    QStringLiteral("The Larks/Evening Songs/playlist.m3u"),
};

TEST_F(RetagRun, RetaggedLibraryIsUpdatedWithoutConverting)
{
    Expect(Once(), 3, 0, 4, 0);
    ASSERT_EQ(e2e::ListFiles(Destination), FirstNames);
    const QByteArray firstDawn = testutils::ReadFile(Destination + FirstNames[4]);

    // FLAC, MP3 and Ogg sources retagged: three tag updates, no conversion. The album that moved takes its cover
    // and playlist along (copied anew, the old ones deleted); the playlist of the album that stayed is written again
    // because its track was renamed. No file or folder stays under an old name, and every playlist names the copies.
    Retag();
    Expect(Once(), 0, 3, 3, 2);
    ASSERT_EQ(e2e::ListFiles(Destination), RetaggedNames);
    for (const QString& name : RetaggedNames) {
        if (!name.endsWith(QLatin1String(".m3u")))
            continue;
        const QString folder = QFileInfo(Destination + name).path() + QLatin1Char('/');
        const QStringList entries = QString::fromUtf8(testutils::ReadFile(Destination + name))
                                        .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                        .filter(QRegularExpression(QStringLiteral("^[^#]")));
        EXPECT_FALSE(entries.isEmpty()) << Text(name);
        for (const QString& entry : entries)
            EXPECT_TRUE(QFileInfo::exists(folder + entry)) << Text(name + QStringLiteral(": ") + entry);
    }
    EXPECT_EQ(e2e::ListFolders(Destination),
              (QStringList{QStringLiteral("Sparrow"), QStringLiteral("Sparrow/Morning"), QStringLiteral("The Larks"),
                           QStringLiteral("The Larks/Evening Songs")}));
    for (const e2e::TTrack& track : Library) {
        const QString copy = Destination + track.Tags.AlbumArtist + QLatin1Char('/') + track.Tags.Album +
                             QStringLiteral("/0%1 - %2.mp3").arg(track.Tags.Track).arg(track.Tags.Title);
        const fixtures::TTags tags = fixtures::ReadTags(copy);
        EXPECT_EQ(tags.Title, track.Tags.Title) << Text(copy);
        EXPECT_EQ(tags.AlbumArtist, track.Tags.AlbumArtist) << Text(copy);
        EXPECT_EQ(tags.Artist, track.Tags.Artist) << Text(copy);
        EXPECT_EQ(tags.Album, track.Tags.Album) << Text(copy);
        EXPECT_EQ(tags.Track, track.Tags.Track) << Text(copy);
    }
    // The copy is the old one with other tags, not a new encoding: its audio frames are the same bytes.
    const QByteArray dawn = testutils::ReadFile(Destination + RetaggedNames[0]);
    EXPECT_TRUE(dawn.contains(firstDawn.right(2048)));

    // Nothing changed: nothing done, and the copies are judged up to date by their new records.
    Expect(Once(), 0, 0, 0, 0);
    EXPECT_EQ(e2e::ListFiles(Destination), RetaggedNames);
}

TEST_F(RetagRun, NewAudioUnderTheSameTagsIsConverted)
{
    Expect(Once(), 3, 0, 4, 0);
    // Every track gets other sound (longer), with its tags as they were.
    for (const e2e::TTrack& track : Library) {
        ASSERT_EQ(fixtures::MakeAudio(Source + track.Path, {44100, 2, 16, 1.5}), QString());
        ASSERT_TRUE(fixtures::WriteTags(Source + track.Path, track.Tags, fixtures::MakeJPEG(), "front"));
    }
    Expect(Once(), 3, 0, 0, 0);
    EXPECT_EQ(e2e::ListFiles(Destination), FirstNames);
}

TEST_F(RetagRun, WithoutRecordOrTagWriteThroughTheCopiesAreConverted)
{
    struct TCase {
        const char* Name;
        bool ForgetRecords;
        bool WriteThrough;
    };
    for (const TCase& test :
         {TCase{"no record of the copies", true, true}, TCase{"tag write-through off", false, false}}) {
        SCOPED_TRACE(test.Name);
        ASSERT_TRUE(QDir(Destination).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(Destination));
        // A library older than its copies: without their records the copies are judged by their times, which this
        // program writes to the even second below, so a source from the same moment would pass for newer.
        for (const QString& file : e2e::ListFiles(Source))
            ASSERT_TRUE(e2e::SetModificationTime(Source + file, QDateTime::currentDateTime().addSecs(-3600)));
        SetWriteThrough(true);
        Expect(Once(), 3, 0, 4, 0);
        if (test.ForgetRecords)
            for (const char* suffix : {"", "-wal", "-shm"})
                QFile::remove(Home.Root() + QStringLiteral("cache/Quilvane Murelo/facts.sqlite3") +
                              QLatin1String(suffix));
        SetWriteThrough(test.WriteThrough);
        Retag();
        // Converted under the new names; the old copies go as orphans, and so do the moved album's cover and
        // playlist. The playlist of the album that stayed is written again for its renamed track.
        Expect(Once(), 3, 0, 3, 5);
        EXPECT_EQ(e2e::ListFiles(Destination), RetaggedNames);
        ASSERT_EQ(e2e::MakeLibrary(Source, e2e::SampleLibrary()), QString());
        Library = e2e::SampleLibrary();
    }
}

} // namespace
