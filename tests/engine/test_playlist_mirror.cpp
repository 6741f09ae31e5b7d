// TPlaylistMirror on its own: what a playlist's copy names, what it leaves out and records, when the copy is to be
// written again, and when a playlist waits or is held back.

#include "PlaylistMirror.h"

#include "FileEntryList.h"
#include "partcontext.h"
#include "testutils.h"
#include "workerfixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <mutex>

using namespace workerfixture;
using partcontext::Entry;

namespace {

class PlaylistMirror : public ::testing::Test {
protected:
    void SetUp() override
    {
        FTree = MakeTree();
        FProfileID = SaveProfiles({ProfileFor(FTree)}).front().ID;
        FHarness = std::make_unique<TWorkerHarness>();
        FParts = std::make_unique<partcontext::TPartContext>(*FHarness);
        FMirror = std::make_unique<TPlaylistMirror>(FParts->Context);
        QDir().mkpath(FTree.Destination + "Album");
    }
    // A library of two audio files and an album playlist naming them, a file outside the library and one missing.
    void MakeAlbum()
    {
        FPlaylist = FTree.Source + "Album/album.m3u";
        QDir().mkpath(FTree.Source + "Album");
        ASSERT_TRUE(testutils::WriteFile(FPlaylist, "#EXTM3U\n#EXTINF:1,A\na.flac\nb.flac\n/etc/hosts\nnone.flac\n"));
        FSources.push_back(Entry(FTree.Source + "Album/a.flac", FProfileID, FTree.Destination + "Album/a.mp3"));
        FSources.push_back(Entry(FTree.Source + "Album/b.flac", FProfileID, FTree.Destination + "Album/b.mp3"));
        FSources.push_back(Entry(FPlaylist, FProfileID, FTree.Destination + "Album/album.m3u", true));
    }
    TJobEntry PlaylistJob() const
    {
        TJobEntry job;
        job.profile_id = FProfileID;
        job.source_file = FPlaylist;
        job.destination_file = FTree.Destination + "Album/album.m3u";
        job.job_type = jtCOPY;
        return job;
    }
    void Fail(const QString& Source)
    {
        auto entry = std::make_unique<TJobEntry>();
        entry->source_file = Source;
        entry->profile_id = FProfileID;
        std::lock_guard guard(FHarness->Shared.Lock);
        FHarness->Shared.ErrorList.push_back(std::move(entry));
    }

    TTree FTree;
    int32_t FProfileID = 0;
    std::unique_ptr<TWorkerHarness> FHarness;
    std::unique_ptr<partcontext::TPartContext> FParts;
    std::unique_ptr<TPlaylistMirror> FMirror;
    TFileEntryList FSources;
    QString FPlaylist;
};

TEST_F(PlaylistMirror, NamesTheCopiesThatExistAndLeavesOutTheRest)
{
    MakeAlbum();
    ASSERT_TRUE(testutils::WriteFile(FTree.Destination + "Album/a.mp3", "copy"));
    FMirror->CollectTargets(FSources);
    TJobEntry job = PlaylistJob();
    const TPlaylistMirror::TWriteOutcome outcome = FMirror->Write(job);
    ASSERT_TRUE(outcome.Written) << outcome.LogLine.toStdString();
    EXPECT_EQ(
        outcome.Message,
        QStringLiteral("Playlist written '%1' to '%2' (1 entries, 3 left out)").arg(FPlaylist, job.destination_file));
    // The entry of a copy not made takes its #EXTINF with it; so does nothing else.
    EXPECT_EQ(testutils::ReadFile(job.destination_file), QByteArray("#EXTM3U\n#EXTINF:1,A\na.mp3\n"));
    EXPECT_FALSE(job.temp_file.isEmpty());
    EXPECT_FALSE(QFile::exists(job.temp_file)) << "the hidden name was renamed onto the destination";
    const QStringList leftOut = FParts->Logged(etWARNING);
    ASSERT_EQ(leftOut.size(), 3);
    EXPECT_TRUE(leftOut[0].contains("b.flac")) << leftOut[0].toStdString();
    EXPECT_TRUE(leftOut[0].contains("its copy does not exist")) << leftOut[0].toStdString();
    EXPECT_TRUE(leftOut[1].contains("/etc/hosts (outside the library)")) << leftOut[1].toStdString();
    EXPECT_TRUE(leftOut[2].contains("not a file of the library that is mirrored")) << leftOut[2].toStdString();
}

TEST_F(PlaylistMirror, CopyIsWrittenAgainWhenACopyItNamesChanges)
{
    MakeAlbum();
    ASSERT_TRUE(testutils::WriteFile(FTree.Destination + "Album/a.mp3", "copy"));
    ASSERT_TRUE(testutils::WriteFile(FTree.Destination + "Album/b.mp3", "copy"));
    FMirror->CollectTargets(FSources);
    TJobEntry job = PlaylistJob();
    ASSERT_TRUE(FMirror->Write(job).Written);
    const TFileEntry& playlist = *FSources.back();
    const QHash<QString, TFileStamp> walked;
    EXPECT_FALSE(FMirror->CopyOutdated(playlist, walked)) << "nothing it names changed";

    // b's copy goes under another name (its tags changed): the playlist must name the new one.
    FSources[1]->DestinationFileName = FTree.Destination + "Album/B2.mp3";
    FMirror->CollectTargets(FSources);
    EXPECT_TRUE(FMirror->CopyOutdated(playlist, walked));
    EXPECT_EQ(FParts->Logged(etDEBUG).back(),
              QStringLiteral("Playlist to be written again (a copy it names changed): %1").arg(FPlaylist));
}

TEST_F(PlaylistMirror, FailedSourceWithoutCopyIsNoReasonToWriteAgain)
{
    MakeAlbum();
    ASSERT_TRUE(testutils::WriteFile(FTree.Destination + "Album/a.mp3", "copy"));
    Fail(FSources[1]->FileName);
    FMirror->CollectTargets(FSources);
    TJobEntry job = PlaylistJob();
    ASSERT_TRUE(FMirror->Write(job).Written);
    const TFileEntry& playlist = *FSources.back();
    // b failed and has no copy: the playlist that left it out is right as it is, cycle after cycle.
    EXPECT_FALSE(FMirror->CopyOutdated(playlist, {}));
    // Once b's copy exists (the walk found it), the playlist names it.
    QHash<QString, TFileStamp> walked;
    walked.insert(FSources[1]->DestinationFileName, TFileStamp());
    EXPECT_TRUE(FMirror->CopyOutdated(playlist, walked));
    // A copy without its record was copied as it stood: written for the mirror.
    const auto other = Entry(FTree.Source + "other.m3u", FProfileID, FTree.Destination + "other.m3u", true);
    EXPECT_TRUE(FMirror->CopyOutdated(*other, {}));
}

TEST_F(PlaylistMirror, WriteFailuresSayWhy)
{
    MakeAlbum();
    FMirror->CollectTargets(FSources);
    struct TCase {
        const char* What;
        int32_t ProfileID;
        QString Destination;
        QString Reason;
    };
    const std::vector<TCase> cases = {
        {"library gone", 999, FTree.Destination + "Album/album.m3u", "its music library no longer exists"},
        {"destination folder missing", FProfileID, FTree.Destination + "Gone/album.m3u", "No such file or directory"},
    };
    for (const TCase& c : cases) {
        TJobEntry job = PlaylistJob();
        job.profile_id = c.ProfileID;
        job.destination_file = c.Destination;
        const TPlaylistMirror::TWriteOutcome outcome = FMirror->Write(job);
        EXPECT_FALSE(outcome.Written) << c.What;
        EXPECT_EQ(outcome.Message, "Error: the playlist cannot be written for the mirror: " + c.Reason) << c.What;
        EXPECT_EQ(outcome.LogLine,
                  QStringLiteral("Error writing playlist (%3) '%1' to '%2'").arg(FPlaylist, c.Destination, c.Reason))
            << c.What;
        EXPECT_FALSE(QFile::exists(c.Destination)) << c.What;
    }
}

TEST_F(PlaylistMirror, WaitsWhileItsLibraryHasCopiesToMake)
{
    MakeAlbum();
    const TFileEntry& playlist = *FSources.back();
    FMirror->BeginJobStep();
    EXPECT_TRUE(FMirror->MustWait(playlist, FSources)) << "audio of its library waits in the list";

    TFileEntryList onlyPlaylists;
    onlyPlaylists.push_back(Entry(FPlaylist, FProfileID, FTree.Destination + "Album/album.m3u", true));
    FMirror->BeginJobStep();
    EXPECT_FALSE(FMirror->MustWait(playlist, onlyPlaylists));

    // A conversion of its library still in the job list.
    auto job = std::make_unique<TJobEntry>(PlaylistJob());
    job->source_file = FSources[0]->FileName;
    job->job_type = jtCONVERT;
    FHarness->Shared.JobList.push_back(std::move(job));
    FMirror->BeginJobStep();
    EXPECT_TRUE(FMirror->MustWait(playlist, onlyPlaylists));
    // Audio never waits.
    EXPECT_FALSE(FMirror->MustWait(*FSources[0], FSources));
}

TEST_F(PlaylistMirror, HeldBackWhileItsLibraryIsNotKnownWhole)
{
    MakeAlbum();
    const TFileEntry& playlist = *FSources.back();
    struct TCase {
        bool ReadWhole;
        bool KeepsUnreadCopies;
        const char* Reason; // empty: written
    };
    const std::vector<TCase> cases = {
        {true, false, ""},
        {false, false, "its library's source folder was not read whole"},
        {true, true, "its library holds copies of files the converter in use does not read"},
        {false, true, "its library's source folder was not read whole"},
    };
    for (const TCase& c : cases) {
        FParts->Lines.clear();
        const bool held = FMirror->HeldBack(playlist, c.ReadWhole, c.KeepsUnreadCopies);
        EXPECT_EQ(held, *c.Reason != 0) << c.Reason;
        const QStringList info = FParts->Logged(etINFO);
        const QStringList expected = {
            QStringLiteral("Playlist not written this cycle (%1): %2").arg(c.Reason, FPlaylist)};
        EXPECT_EQ(info, held ? expected : QStringList()) << c.Reason;
        // Audio is never held back.
        EXPECT_FALSE(FMirror->HeldBack(*FSources[0], c.ReadWhole, c.KeepsUnreadCopies));
    }
}

} // namespace
