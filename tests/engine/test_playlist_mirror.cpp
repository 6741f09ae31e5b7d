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

// Takes the playlist mirror through its steps without a whole worker cycle. CollectTargets learns
// from the source list where each file's copy goes, Write turns a job into the playlist's copy and
// its record, and CopyOutdated later holds that record against the targets collected last.
// MustWait and HeldBack decide whether a playlist may be written at all, from the waiting files,
// the job list and what the scan could read. The tests share the source list that MakeAlbum fills,
// so it runs first, and CollectTargets runs again whenever a destination in that list changes.
class PlaylistMirror : public partcontext::TPartTest {
protected:
    void SetUp() override
    {
        // The base goes first, as the next line needs FTree. The album folder is made here because
        // Write does not create it: WriteFailuresSayWhy expects an error for a folder that is
        // missing.
        TPartTest::SetUp();
        QDir().mkpath(FTree.Destination + "Album");
    }
    // A library of two audio files and an album playlist naming them, a file outside the library and one missing.
    void MakeAlbum()
    {
        FPlaylist = FTree.Source + "Album/album.m3u";
        QDir().mkpath(FTree.Source + "Album");
        // Four names, each with its own fate: a.flac and b.flac are in the list below, /etc/hosts
        // lies outside the library, and none.flac is in no list. Only a.flac has an #EXTINF line.
        ASSERT_TRUE(testutils::WriteFile(FPlaylist, "#EXTM3U\n#EXTINF:1,A\na.flac\nb.flac\n/etc/hosts\nnone.flac\n"));
        // The tests rely on this order: a.flac is Sources[0], b.flac is Sources[1] and the
        // playlist is the last. The audio files are entries only; nothing is written to disk for
        // them.
        FParts->Sources.push_back(Entry(FTree.Source + "Album/a.flac", FProfileID, FTree.Destination + "Album/a.mp3"));
        FParts->Sources.push_back(Entry(FTree.Source + "Album/b.flac", FProfileID, FTree.Destination + "Album/b.mp3"));
        FParts->Sources.push_back(Entry(FPlaylist, FProfileID, FTree.Destination + "Album/album.m3u", true));
    }
    TJobEntry PlaylistJob() const
    {
        // Uses FPlaylist, so MakeAlbum has to come first. temp_file stays empty, which lets a test
        // see that Write filled it in.
        TJobEntry job;
        job.profile_id = FProfileID;
        job.source_file = FPlaylist;
        job.destination_file = FTree.Destination + "Album/album.m3u";
        job.job_type = jtCOPY;
        return job;
    }
    // Marks a source as failed by putting it on the shared error list with just its path and its
    // profile, under the lock that guards the list.
    void Fail(const QString& Source)
    {
        auto entry = std::make_unique<TJobEntry>();
        entry->source_file = Source;
        entry->profile_id = FProfileID;
        std::lock_guard guard(FParts->Harness.Shared.Lock);
        FParts->Harness.Shared.ErrorList.push_back(std::move(entry));
    }

    QString FPlaylist;
};

TEST_F(PlaylistMirror, NamesTheCopiesThatExistAndLeavesOutTheRest)
{
    MakeAlbum();
    // Only a's copy exists, so b.flac is left out although it belongs to the library and has a
    // destination.
    ASSERT_TRUE(testutils::WriteFile(FTree.Destination + "Album/a.mp3", "copy"));
    FParts->Playlists.CollectTargets(FParts->Sources);
    TJobEntry job = PlaylistJob();
    const TPlaylistMirror::TWriteOutcome outcome = FParts->Playlists.Write(job);
    ASSERT_TRUE(outcome.Written) << outcome.LogLine.toStdString();
    // One entry for a.flac; the three left out are b.flac, /etc/hosts and none.flac.
    EXPECT_EQ(
        outcome.Message,
        QStringLiteral("Playlist written '%1' to '%2' (1 entries, 3 left out)").arg(FPlaylist, job.destination_file));
    // The entry of a copy not made takes its #EXTINF with it; so does nothing else.
    EXPECT_EQ(testutils::ReadFile(job.destination_file), QByteArray("#EXTM3U\n#EXTINF:1,A\na.mp3\n"));
    // The job came without a temporary name, so this one was set by Write. That it no longer
    // exists shows the playlist was written beside its destination first and appeared there whole.
    EXPECT_FALSE(job.temp_file.isEmpty());
    EXPECT_FALSE(QFile::exists(job.temp_file)) << "the hidden name was renamed onto the destination";
    const QStringList leftOut = FParts->Logged(etWARNING);
    // ASSERT, because the lines below index the list. The warnings come in the order of the
    // playlist's own lines.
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
    FParts->Playlists.CollectTargets(FParts->Sources);
    TJobEntry job = PlaylistJob();
    ASSERT_TRUE(FParts->Playlists.Write(job).Written);
    // Refers to the entry and not to its place in the list, so it sees later changes to that
    // entry.
    const TFileEntry& playlist = *FParts->Sources.back();
    // Stands for a walk that found no copies, so the answers here rest on the record and the
    // collected targets alone.
    const QHash<QString, TFileStamp> walked;
    EXPECT_FALSE(FParts->Playlists.CopyOutdated(playlist, walked)) << "nothing it names changed";

    // b's copy goes under another name (its tags changed): the playlist must name the new one.
    FParts->Sources[1]->DestinationFileName = FTree.Destination + "Album/B2.mp3";
    // Changing the entry is not enough: the new destination counts only once the targets have been
    // collected again.
    FParts->Playlists.CollectTargets(FParts->Sources);
    EXPECT_TRUE(FParts->Playlists.CopyOutdated(playlist, walked));
    EXPECT_EQ(FParts->Logged(etDEBUG).back(),
              QStringLiteral("Playlist to be written again (a copy it names changed): %1").arg(FPlaylist));
}

TEST_F(PlaylistMirror, FailedSourceWithoutCopyIsNoReasonToWriteAgain)
{
    MakeAlbum();
    ASSERT_TRUE(testutils::WriteFile(FTree.Destination + "Album/a.mp3", "copy"));
    // The failure is noted before the targets are collected and the playlist is written, so both
    // steps already meet b as a failed source.
    Fail(FParts->Sources[1]->FileName);
    FParts->Playlists.CollectTargets(FParts->Sources);
    TJobEntry job = PlaylistJob();
    ASSERT_TRUE(FParts->Playlists.Write(job).Written);
    const TFileEntry& playlist = *FParts->Sources.back();
    // b failed and has no copy: the playlist that left it out is right as it is, cycle after cycle.
    EXPECT_FALSE(FParts->Playlists.CopyOutdated(playlist, {}));
    // Once b's copy exists (the walk found it), the playlist names it.
    QHash<QString, TFileStamp> walked;
    // The stamp is left blank and no b.mp3 is on disk: being listed by the walk is enough for the
    // copy to count as existing.
    walked.insert(FParts->Sources[1]->DestinationFileName, TFileStamp());
    EXPECT_TRUE(FParts->Playlists.CopyOutdated(playlist, walked));
    // A copy without its record was copied as it stood: written for the mirror.
    const auto other = Entry(FTree.Source + "other.m3u", FProfileID, FTree.Destination + "other.m3u", true);
    // This playlist never went through Write, so it has no record to compare and must be written.
    EXPECT_TRUE(FParts->Playlists.CopyOutdated(*other, {}));
}

TEST_F(PlaylistMirror, WriteFailuresSayWhy)
{
    MakeAlbum();
    FParts->Playlists.CollectTargets(FParts->Sources);
    struct TCase {
        const char* What;
        int32_t ProfileID;
        QString Destination;
        QString Reason;
    };
    // No profile was set up with the ID 999, so the first row fails before any file is touched.
    // The second has a valid library and fails on opening the file, so its reason is the system's
    // own text.
    const std::vector<TCase> cases = {
        {"library gone", 999, FTree.Destination + "Album/album.m3u", "its music library no longer exists"},
        {"destination folder missing", FProfileID, FTree.Destination + "Gone/album.m3u", "No such file or directory"},
    };
    for (const TCase& c : cases) {
        TJobEntry job = PlaylistJob();
        job.profile_id = c.ProfileID;
        job.destination_file = c.Destination;
        const TPlaylistMirror::TWriteOutcome outcome = FParts->Playlists.Write(job);
        EXPECT_FALSE(outcome.Written) << c.What;
        EXPECT_EQ(outcome.Message, "Error: the playlist cannot be written for the mirror: " + c.Reason) << c.What;
        // The reason is %3 but stands first in the text; the numbers tie each argument to its
        // place, whatever the order.
        EXPECT_EQ(outcome.LogLine,
                  QStringLiteral("Error writing playlist (%3) '%1' to '%2'").arg(FPlaylist, c.Destination, c.Reason))
            << c.What;
        // A failed write must not leave a partial playlist under the published name.
        EXPECT_FALSE(QFile::exists(c.Destination)) << c.What;
    }
}

TEST_F(PlaylistMirror, WaitsWhileItsLibraryHasCopiesToMake)
{
    MakeAlbum();
    const TFileEntry& playlist = *FParts->Sources.back();
    // Called again before each question that follows a change to the waiting files or the jobs, so
    // that the answer belongs to the present state.
    FParts->Playlists.BeginJobStep();
    EXPECT_TRUE(FParts->Playlists.MustWait(playlist, FParts->Sources)) << "audio of its library waits in the list";

    // The same playlist, now with no audio waiting beside it. A playlist in the list does not make
    // a playlist wait, or it would wait for itself for ever.
    TFileEntryList onlyPlaylists;
    onlyPlaylists.push_back(Entry(FPlaylist, FProfileID, FTree.Destination + "Album/album.m3u", true));
    FParts->Playlists.BeginJobStep();
    EXPECT_FALSE(FParts->Playlists.MustWait(playlist, onlyPlaylists));

    // A conversion of its library still in the job list.
    auto job = std::make_unique<TJobEntry>(PlaylistJob());
    // Turns the playlist's job into a conversion of a.flac. The profile stays the same, which ties
    // the job to the playlist's library.
    job->source_file = FParts->Sources[0]->FileName;
    job->job_type = jtCONVERT;
    FParts->Harness.Shared.JobList.push_back(std::move(job));
    FParts->Playlists.BeginJobStep();
    EXPECT_TRUE(FParts->Playlists.MustWait(playlist, onlyPlaylists));
    // Audio never waits.
    EXPECT_FALSE(FParts->Playlists.MustWait(*FParts->Sources[0], FParts->Sources));
}

TEST_F(PlaylistMirror, HeldBackWhileItsLibraryIsNotKnownWhole)
{
    MakeAlbum();
    const TFileEntry& playlist = *FParts->Sources.back();
    struct TCase {
        bool ReadWhole;
        bool KeepsUnreadCopies;
        const char* Reason; // empty: written
    };
    // The last row has both causes at once: only one reason is given, and the unread source folder
    // goes before the unread copies.
    const std::vector<TCase> cases = {
        {true, false, ""},
        {false, false, "its library's source folder was not read whole"},
        {true, true, "its library holds copies of files the converter in use does not read"},
        {false, true, "its library's source folder was not read whole"},
    };
    for (const TCase& c : cases) {
        // Empties the captured log so that each row is compared with its own lines only.
        FParts->Lines.clear();
        const bool held = FParts->Playlists.HeldBack(playlist, c.ReadWhole, c.KeepsUnreadCopies);
        // The reason doubles as the expected answer: a row that has a text must be held back, one
        // without must not.
        EXPECT_EQ(held, *c.Reason != 0) << c.Reason;
        const QStringList info = FParts->Logged(etINFO);
        const QStringList expected = {
            QStringLiteral("Playlist not written this cycle (%1): %2").arg(c.Reason, FPlaylist)};
        // A playlist that may be written adds no line at this level, so the log speaks only of
        // those held back.
        EXPECT_EQ(info, held ? expected : QStringList()) << c.Reason;
        // Audio is never held back.
        EXPECT_FALSE(FParts->Playlists.HeldBack(*FParts->Sources[0], c.ReadWhole, c.KeepsUnreadCopies));
    }
}

} // namespace
