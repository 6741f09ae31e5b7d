// TCopyRetagger on its own, over real audio sources (their checksums are read from the containers) and copies the
// test converter library writes tags into: when a copy takes its source's new tags instead of a conversion, and
// when it must be converted after all; a copy renamed by its new tags; old names that wait for the playlists of
// their library and for the copy that replaces them.

#include "CopyRetagger.h"

#include "AudioChecksum.h"
#include "FactsCache.h"
#include "FileEntryList.h"
#include "PlaylistMirror.h"
#include "audiofixtures.h"
#include "partcontext.h"
#include "testutils.h"
#include "workerfixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

using namespace workerfixture;
using partcontext::Entry;

namespace {

class CopyRetagger : public ::testing::Test {
protected:
    void SetUp() override
    {
        FTree = MakeTree(QStringLiteral("retag"));
        FSource = FTree.Source + "album/a.flac";
        FCopy = FTree.Destination + "album/a.mp3";
        QDir().mkpath(FTree.Source + "album");
        ASSERT_EQ(fixtures::MakeAudio(FSource, {44100, 2, 16, 0.5}), QString());
        ASSERT_TRUE(fixtures::WriteTags(FSource, fixtures::SampleTags()));
        QDir().mkpath(FTree.Destination + "album");
        ASSERT_TRUE(testutils::WriteFile(FCopy, "testaudio\nthe old copy\n"));
    }
    void Start(const std::function<void(TProfileData&)>& Change = {})
    {
        TProfileData profile = ProfileFor(FTree);
        if (Change)
            Change(profile);
        FParts.reset();
        FProfileID = SaveProfiles({profile}).front().ID;
        FParts = std::make_unique<partcontext::TParts>();
        FParts->Context.MirrorChanged = [this](const QString& Path) { FChanged.append(Path); };
        // The copy's record: made from the source as it is now.
        TCopyRecord record;
        record.ProfileID = FProfileID;
        record.Source = FSource;
        ASSERT_TRUE(ReadFileStamp(FSource, record.SourceStamp));
        ASSERT_TRUE(ReadFileStamp(FCopy, record.CopyStamp));
        record.AudioChecksum = AudioChecksum(FSource);
        ASSERT_FALSE(record.AudioChecksum.isEmpty());
        FParts->Harness.worker().FactsCache()->SetCopy(FCopy, record);
    }
    void Retag()
    {
        fixtures::TTags tags = fixtures::SampleTags();
        tags.Title = QStringLiteral("Another Title");
        ASSERT_TRUE(fixtures::WriteTags(FSource, tags));
    }
    // The source as the cycle lists it (its stamp read), going to Destination.
    std::unique_ptr<TFileEntry> SourceEntry(const QString& Destination) const
    {
        auto file = Entry(FSource, FProfileID, Destination);
        EXPECT_TRUE(ReadFileStamp(FSource, file->Stamp));
        return file;
    }
    // The conversion job of the source to Destination, as it starts.
    TCopyRetagger::TJobStart StartJob(TJobEntry& Job, const QString& Destination)
    {
        Job.profile_id = FProfileID;
        Job.source_file = FSource;
        Job.destination_file = Destination;
        Job.job_type = jtCONVERT;
        Job.write_through_tags = true;
        TFileStamp stamp;
        EXPECT_TRUE(ReadFileStamp(FSource, stamp));
        return FParts->Retagger.StartJob(Job, stamp);
    }

    TTree FTree;
    QString FSource, FCopy;
    int32_t FProfileID = 0;
    QStringList FChanged;
    std::unique_ptr<partcontext::TParts> FParts;
};

TEST_F(CopyRetagger, ARetaggedSourceHasItsCopysTagsUpdated)
{
    Start();
    const QByteArray checksum = AudioChecksum(FSource);
    Retag();
    FParts->Retagger.BeginCycle();
    FParts->Retagger.Plan(*SourceEntry(FCopy), {});
    TJobEntry job;
    const TCopyRetagger::TJobStart start = StartJob(job, FCopy);
    EXPECT_TRUE(start.Retagged);
    EXPECT_EQ(start.Checksum, checksum) << "the copy's record keeps the checksum it was made with";
    EXPECT_EQ(job.job_status, jsFINISHED);
    EXPECT_TRUE(job.remove_job_from_joblist);
    EXPECT_EQ(job.last_message, QStringLiteral("Tags updated '%1' to '%2'").arg(FSource, FCopy));
    // The test converter notes every tag call in the file: the old tags went first.
    const QByteArray copy = testutils::ReadFile(FCopy);
    EXPECT_TRUE(copy.startsWith("testaudio\nthe old copy\ndeleted:\n")) << copy.toStdString();
    EXPECT_TRUE(job.temp_file.isEmpty());
    EXPECT_EQ(FChanged, QStringList{FCopy});
    // The plan is spent: the same job started again converts.
    TJobEntry again;
    EXPECT_FALSE(StartJob(again, FCopy).Retagged);
}

TEST_F(CopyRetagger, InDoubtTheCopyIsConverted)
{
    struct TCase {
        const char* What;
        std::function<void(TProfileData&)> Profile;
        std::function<void(const QString& Source, const QString& Copy)> Change; // after the retag of the source
    };
    const std::vector<TCase> cases = {
        {"tag write-through off", [](TProfileData& p) { p.WriteThroughTags = false; }, {}},
        {"a DSP wrote into the copy", [](TProfileData& p) { p.DSPSettings = "Volume=gain=-3.0"; }, {}},
        {"the copy was changed by hand",
         {},
         [](const QString&, const QString& Copy) { ASSERT_TRUE(testutils::WriteFile(Copy, "testaudio\nmine now\n")); }},
        {"the audio changed too",
         {},
         [](const QString& Source, const QString&) {
             ASSERT_EQ(fixtures::MakeAudio(Source, {44100, 2, 16, 0.7}), QString());
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        SetUp();
        Start(c.Profile);
        Retag();
        if (c.Change)
            c.Change(FSource, FCopy);
        const QByteArray before = testutils::ReadFile(FCopy);
        FParts->Retagger.BeginCycle();
        FParts->Retagger.Plan(*SourceEntry(FCopy), {});
        TJobEntry job;
        const TCopyRetagger::TJobStart start = StartJob(job, FCopy);
        EXPECT_FALSE(start.Retagged);
        EXPECT_EQ(testutils::ReadFile(FCopy), before) << "the copy is left to the conversion";
        EXPECT_EQ(job.job_status, jsWAITING);
        // With tag write-through the conversion's copy gets the source's checksum for its record.
        EXPECT_EQ(start.Checksum, AudioChecksum(FSource));
    }
}

TEST_F(CopyRetagger, ACopyRenamedByItsTagsKeepsItsOldNameUntilThePlaylistsAreWritten)
{
    Start();
    Retag();
    const QString renamed = FTree.Destination + "Another Title/a.mp3";
    TFileEntryList sources;
    sources.push_back(SourceEntry(renamed));
    FParts->Retagger.BeginCycle();
    // The clean-up finds the old copy wanted by no one: it is held, to become the new copy.
    const auto target = Entry(FCopy, FProfileID, QString());
    EXPECT_TRUE(FParts->Retagger.HoldCopy(*target, sources));
    FParts->Retagger.Plan(*sources.front(), {});
    QDir().mkpath(FTree.Destination + "Another Title");
    TJobEntry job;
    ASSERT_TRUE(StartJob(job, renamed).Retagged);
    EXPECT_TRUE(QFile::exists(renamed));
    EXPECT_TRUE(QFile::exists(FCopy)) << "the old name stays until the playlists are written";

    // A playlist of its library still waits to be written: the old name stays.
    TFileEntryList waiting;
    waiting.push_back(Entry(FTree.Source + "album/album.m3u", FProfileID, FTree.Destination + "album/album.m3u", true));
    FParts->Retagger.RemoveRetiredCopyNames(waiting);
    EXPECT_TRUE(QFile::exists(FCopy));
    EXPECT_TRUE(FParts->Retagger.HasRetiredCopyNames());

    FParts->Retagger.RemoveRetiredCopyNames({});
    EXPECT_FALSE(QFile::exists(FCopy));
    EXPECT_FALSE(QDir(FTree.Destination + "album").exists()) << "the emptied folder goes at once";
    EXPECT_FALSE(FParts->Retagger.HasRetiredCopyNames());
    EXPECT_TRUE(
        FParts->Logged(etINFO).contains(QStringLiteral("Renamed target file '%1' to '%2'").arg(FCopy, renamed)));
    EXPECT_EQ(FChanged.back(), FCopy);
}

TEST_F(CopyRetagger, AnOldNameReplacedByAConversionGoesOnlyOnceTheNewCopyIsMade)
{
    Start();
    const QString renamed = FTree.Destination + "album/b.mp3";
    TFileEntryList sources;
    sources.push_back(SourceEntry(renamed));
    FParts->Retagger.BeginCycle();
    const auto target = Entry(FCopy, FProfileID, QString());
    // The source is unchanged: nothing to retag, but its old copy is retired, not deleted.
    EXPECT_FALSE(FParts->Retagger.HoldCopy(*target, sources));
    EXPECT_TRUE(FParts->Retagger.RetireRenamedCopy(*target, sources));

    // Its conversion waits in the list: the old copy stays.
    FParts->Retagger.RemoveRetiredCopyNames(sources);
    EXPECT_TRUE(QFile::exists(FCopy));
    // The conversion failed (no new copy): kept as the source's last good copy, found again next cycle.
    FParts->Retagger.RemoveRetiredCopyNames({});
    EXPECT_TRUE(QFile::exists(FCopy));
    EXPECT_FALSE(FParts->Retagger.HasRetiredCopyNames());

    EXPECT_TRUE(FParts->Retagger.RetireRenamedCopy(*target, sources));
    ASSERT_TRUE(testutils::WriteFile(renamed, "testaudio\nthe new copy\n"));
    FParts->Retagger.RemoveRetiredCopyNames({});
    EXPECT_FALSE(QFile::exists(FCopy));
    EXPECT_EQ(FParts->Harness.Shared.DeletedFileCount.load(), 1);
    TCopyRecord gone;
    EXPECT_FALSE(FParts->Harness.worker().FactsCache()->FindCopy(FCopy, gone));
}

} // namespace
