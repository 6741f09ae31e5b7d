// Copies whose source changed in its tags alone, driven step by step: the copy's record carries the checksum of its
// source's audio; cycles over an unchanged library read no audio at all; a retagged source has its copy's tags
// rewritten (through the converter's tag writer, here the test library, which notes every call in the file) instead
// of a conversion; tag write-through off, or a copy changed by hand, leaves the file to be converted; a renamed copy
// keeps its old name until the playlists naming it were written.

#include "AudioChecksum.h"
#include "FactsCache.h"
#include "audiofixtures.h"
#include "testutils.h"
#include "workerfixture.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace workerfixture;

namespace {

class WorkerRetag : public ::testing::Test {
protected:
    // A real FLAC source and, under its destination name, a copy that the facts cache says was made from it.
    void SetUp() override
    {
        Tree = MakeTree(QStringLiteral("retag"));
        Source = Tree.Source + QStringLiteral("album/a.flac");
        Copy = Tree.Destination + QStringLiteral("album/a.mp3");
        QDir().mkpath(Tree.Source + QStringLiteral("album"));
        ASSERT_EQ(fixtures::MakeAudio(Source, {44100, 2, 16, 0.5}), QString());
        ASSERT_TRUE(fixtures::WriteTags(Source, fixtures::SampleTags()));
        QDir().mkpath(Tree.Destination + QStringLiteral("album"));
        ASSERT_TRUE(testutils::WriteFile(Copy, "testaudio\nthe old copy\n"));
    }

    void Seed(TWorkerHarness& Harness)
    {
        TCopyRecord record;
        record.ProfileID = Profile.ID;
        record.Source = Source;
        ASSERT_TRUE(ReadFileStamp(Source, record.SourceStamp));
        ASSERT_TRUE(ReadFileStamp(Copy, record.CopyStamp));
        record.AudioChecksum = AudioChecksum(Source);
        ASSERT_FALSE(record.AudioChecksum.isEmpty());
        Harness.worker().FactsCache()->SetCopy(Copy, record);
    }

    static int ChecksumReads(TWorkerHarness& Harness)
    {
        return int(Harness.LogText().count(QStringLiteral("Reading the audio checksum of")));
    }

    void Retag()
    {
        fixtures::TTags tags = fixtures::SampleTags();
        tags.Title = QStringLiteral("Another Title");
        ASSERT_TRUE(fixtures::WriteTags(Source, tags));
    }

    TTree Tree;
    QString Source, Copy;
    TProfileData Profile;
};

TEST_F(WorkerRetag, UnchangedCyclesReadNoAudioAndARetagUpdatesTheCopy)
{
    Profile = SaveProfiles({ProfileFor(Tree)}).front();
    TWorkerHarness harness;
    Seed(harness);
    harness.RunCycle();
    harness.RunCycle();
    EXPECT_TRUE(harness.worker().SourceFileList().empty());
    EXPECT_EQ(ChecksumReads(harness), 0);

    Retag();
    harness.RunCycle();
    ASSERT_TRUE(harness.DrainJobs());
    EXPECT_EQ(harness.Shared.RetaggedFileCount.load(), 1);
    EXPECT_EQ(harness.Shared.ConvertedFileCount.load(), 0);
    const QByteArray copy = testutils::ReadFile(Copy);
    EXPECT_TRUE(copy.startsWith("testaudio\nthe old copy\ndeleted:\n")) << copy.toStdString();
    EXPECT_FALSE(HasTemporaryFile(Tree.Destination));
    const int reads = ChecksumReads(harness);
    EXPECT_GE(reads, 1);

    // The updated copy is up to date, with its new record: the next cycles read nothing again.
    harness.RunCycle();
    harness.RunCycle();
    EXPECT_TRUE(harness.worker().SourceFileList().empty());
    EXPECT_EQ(ChecksumReads(harness), reads);
    TCopyRecord record;
    ASSERT_TRUE(harness.worker().FactsCache()->FindCopy(Copy, record));
    EXPECT_EQ(record.AudioChecksum, AudioChecksum(Source));
}

TEST_F(WorkerRetag, InDoubtTheSourceIsConverted)
{
    struct TCase {
        const char* Name;
        bool WriteThrough;
        bool CopyChangedByHand;
        const char* DSPSettings;
    };
    // A DSP may have written tags of its own into the copy (loudness), which a tag update would lose.
    for (const TCase& test :
         {TCase{"tag write-through off", false, false, ""}, TCase{"copy changed by hand", true, true, ""},
          TCase{"DSP chain on the profile", true, false, "-dspeffect1=\"ReplayGain=\" "}}) {
        SCOPED_TRACE(test.Name);
        SetUp();
        TProfileData profile = ProfileFor(Tree);
        profile.WriteThroughTags = test.WriteThrough;
        profile.DSPSettings = QString::fromLatin1(test.DSPSettings);
        Profile = SaveProfiles({profile}).front();
        TWorkerHarness harness;
        Seed(harness);
        if (test.CopyChangedByHand) {
            ASSERT_TRUE(testutils::WriteFile(Copy, "testaudio\nreplaced by hand, a little longer\n"));
        }
        Retag();
        harness.RunCycle();
        ASSERT_EQ(harness.worker().SourceFileList().size(), 1u);
        ASSERT_TRUE(harness.DrainJobs());
        EXPECT_EQ(harness.Shared.RetaggedFileCount.load(), 0);
        EXPECT_FALSE(testutils::ReadFile(Copy).contains("deleted:")) << testutils::ReadFile(Copy).toStdString();
        if (!test.WriteThrough) {
            EXPECT_EQ(ChecksumReads(harness), 0) << "nothing to gain from a checksum";
        }
    }
}

// A retag that renames copies removes their old names only after the playlists naming them were written again:
// stopped after any change the worker makes to the mirror, no playlist names a copy that is gone. So does a rename
// whose new copies must be converted (their audio changed too): the old copies are no orphans to delete at once.
// The sources are the test converter's own files (their tags make the names); their audio checksum is given
// through the facts cache.
TEST(WorkerRetagPlaylists, NoMomentOfARenameLeavesAPlaylistNamingAGoneCopy)
{
    const struct {
        const char* Name;
        bool AudioChanged;
        bool WriteThroughTags;
    } cases[] = {{"tags only: retagged", false, true},
                 {"audio changed: converted under the new names", true, true},
                 {"copies without the source's tags: converted under the new names", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const bool converted = c.AudioChanged || !c.WriteThroughTags;
        const TTree tree = MakeTree(QStringLiteral("retag-playlists"));
        TProfileData profile = ProfileFor(tree);
        profile.WriteThroughTags = c.WriteThroughTags;
        profile.UseCustomFileNameFormat = true;
        profile.CustomFileNameFormat = QStringLiteral("%tracknumber_nn% - %title%");
        profile.AncilliaryExtensions = QStringLiteral(".m3u;.m3u8");
        profile = SaveProfiles({profile}).front();
        const auto tagsOf = [](int track, const QString& title) {
            return QList<TTag>{{"track", QString::number(track)}, {"title", title}};
        };
        QStringList sources;
        for (int track = 1; track <= 4; ++track)
            sources.append(WriteAudio(tree.Source + QStringLiteral("album/%1.flac").arg(track),
                                      tagsOf(track, QStringLiteral("Song %1").arg(track))));
        ASSERT_TRUE(testutils::WriteFile(tree.Source + "album/album.m3u", "#EXTM3U\n1.flac\n2.flac\n3.flac\n4.flac\n"));
        QDir().mkpath(tree.Source + QStringLiteral("lists"));
        ASSERT_TRUE(testutils::WriteFile(tree.Source + "lists/mix.m3u8", "../album/4.flac\n../album/2.flac\n"));

        TWorkerHarness harness;
        harness.RunCycle();
        ASSERT_TRUE(harness.DrainJobs());
        ASSERT_EQ(testutils::ReadFile(tree.Destination + "lists/mix.m3u8"),
                  QByteArray("../album/04 - Song 4.mp3\n../album/02 - Song 2.mp3\n"));

        for (int track = 1; track <= 4; ++track) {
            const QString& source = sources.at(track - 1);
            const QString copy = tree.Destination + QStringLiteral("album/0%1 - Song %1.mp3").arg(track);
            TCopyRecord record;
            ASSERT_TRUE(harness.worker().FactsCache()->FindCopy(copy, record));
            record.AudioChecksum = QByteArray("audio ") + QByteArray::number(track);
            harness.worker().FactsCache()->SetCopy(copy, record);
            WriteAudio(source, tagsOf(track, QStringLiteral("New %1").arg(track)));
            SetModified(source, 120);
            TFileStamp stamp;
            ASSERT_TRUE(ReadFileStamp(source, stamp));
            harness.worker().FactsCache()->Update(source, stamp).AudioChecksum =
                c.AudioChanged ? QByteArray("other audio") : record.AudioChecksum;
        }
        QStringList moments;
        const auto expectWholePlaylists = [&](const QString& moment) {
            for (const QString& playlist : Playlists(tree.Destination))
                EXPECT_EQ(BrokenEntries(tree.Destination + playlist).join(" | ").toStdString(), "")
                    << playlist.toStdString() << " after " << moment.toStdString();
        };
        harness.worker().MirrorChangedForTesting = [&](const QString& path) {
            moments.append(path);
            expectWholePlaylists(path);
        };
        harness.RunCycle();
        expectWholePlaylists(QStringLiteral("the cycle's clean-up"));
        ASSERT_TRUE(harness.DrainJobs());
        harness.worker().MirrorChangedForTesting = nullptr;

        EXPECT_EQ(harness.Shared.RetaggedFileCount.load(), converted ? 0 : 4);
        EXPECT_EQ(harness.Shared.ConvertedFileCount.load(), converted ? 8 : 4); // 4 of the first cycle
        // Every change was looked at: four copies under their new names, two playlists, four old names removed.
        EXPECT_EQ(moments.size(), 10) << moments.join(" | ").toStdString();
        EXPECT_EQ(ListTree(tree.Destination + "album"),
                  (QStringList{"01 - New 1.mp3", "02 - New 2.mp3", "03 - New 3.mp3", "04 - New 4.mp3", "album.m3u"}));
        EXPECT_EQ(testutils::ReadFile(tree.Destination + "lists/mix.m3u8"),
                  QByteArray("../album/04 - New 4.mp3\n../album/02 - New 2.mp3\n"));
    }
}

// A copy under an old name goes only once its source has a copy under its new one. Sources damaged in place read
// no tags, so their names change (and both fall on one default name) while their conversions fail: their earlier
// copies are their last good ones and stay, each source listed as failed, until the sources read again.
TEST(WorkerRenamedCopies, AnOldNameStaysUntilTheNewCopyIsMade)
{
    const TTree tree = MakeTree(QStringLiteral("renamed"));
    TProfileData profile = ProfileFor(tree);
    profile.UseCustomFileNameFormat = true;
    profile.CustomFileNameFormat = QStringLiteral("%artist% - %title%");
    profile = SaveProfiles({profile}).front();
    const auto tagsOf = [](const QString& title) { return QList<TTag>{{"artist", "X"}, {"title", title}}; };
    const QString a = WriteAudio(tree.Source + QStringLiteral("a.flac"), tagsOf(QStringLiteral("A")));
    const QString b = WriteAudio(tree.Source + QStringLiteral("b.flac"), tagsOf(QStringLiteral("B")));
    TWorkerHarness harness;
    harness.RunCycle();
    ASSERT_TRUE(harness.DrainJobs());
    ASSERT_EQ(ListTree(tree.Destination), (QStringList{"X - A.mp3", "X - B.mp3"}));
    const QByteArray firstCopyOfB = testutils::ReadFile(tree.Destination + "X - B.mp3");

    // The test converter opens what it cannot read all the same: its conversions are told to fail, as a real
    // converter's of a damaged file do.
    TProfileData& used = *harness.worker().AppSettings().ProfileByID(profile.ID);
    used.ConversionSettings = QStringLiteral("-behaviour=\"fail\"");
    for (const QString& source : {a, b}) {
        ASSERT_TRUE(testutils::WriteFile(source, "no longer audio\n"));
        SetModified(source, 120);
    }
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "the cycle after the damage" : "the cycle after that");
        harness.RunCycle();
        ASSERT_TRUE(harness.DrainJobs());
        EXPECT_EQ(ListTree(tree.Destination), (QStringList{"X - A.mp3", "X - B.mp3"}));
        EXPECT_EQ(testutils::ReadFile(tree.Destination + "X - B.mp3"), firstCopyOfB);
        EXPECT_EQ(harness.Shared.DeletedFileCount.load(), 0);
        std::lock_guard guard(harness.Shared.Lock);
        QStringList failed;
        for (const auto& entry : harness.Shared.ErrorList)
            if (entry)
                failed.append(entry->source_file);
        failed.sort();
        EXPECT_EQ(failed, (QStringList{a, b}));
    }

    // Both read again, A under a new title: its old name goes once the new copy is made; B's copy is made again.
    used.ConversionSettings.clear();
    WriteAudio(a, tagsOf(QStringLiteral("A2")));
    WriteAudio(b, tagsOf(QStringLiteral("B")));
    SetModified(a, 240);
    SetModified(b, 240);
    harness.RunCycle();
    ASSERT_TRUE(harness.DrainJobs());
    EXPECT_EQ(ListTree(tree.Destination), (QStringList{"X - A2.mp3", "X - B.mp3"}));
    EXPECT_EQ(harness.Shared.DeletedFileCount.load(), 1);
}

} // namespace
