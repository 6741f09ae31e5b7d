// TDestinationCleanup on its own: which destinations may lose files this cycle and why not, which destination files
// go (orphans, leftovers of a crash) and which stay (wanted copies, running jobs' files), which error entries are
// forgotten, and which emptied folders go.

#include "DestinationCleanup.h"

#include "CopyRetagger.h"
#include "DestinationNamer.h"
#include "FileEntryList.h"
#include "LibraryWalker.h"
#include "PlaylistMirror.h"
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

// Fills a scratch destination folder, hands the clean-up a scan state and a list of wanted
// entries, and checks what is left on disk, in the log, in the run's problems and in the error
// list. DecideWhereToDelete comes first in each test, since the later steps act on its verdict:
// the same orphan goes or stays depending on the states it was given. The source list then names
// the copies to spare, and folders are removed last, once deletions may have emptied them. The
// error list is shared state, so the helpers touch it under its lock.
class DestinationCleanup : public partcontext::TPartTest {
protected:
    // Creates the parent folders first, because opening a file for writing does not make them. The
    // check is an EXPECT since a gtest ASSERT cannot be used in a function that returns a value.
    QString Make(const QString& Relative)
    {
        const QString path = FTree.Destination + Relative;
        QDir().mkpath(path.left(path.lastIndexOf('/')));
        EXPECT_TRUE(testutils::WriteFile(path, "copy"));
        return path;
    }
    // The source folder read whole, with that many files found.
    QHash<int32_t, TProfileScanState> ReadWhole(int32_t Files = 1) const
    {
        // The fields are readable, reason and file count; a count of 0 describes a source that was
        // read without error but holds nothing to mirror.
        return {{FProfileID, {true, QString(), Files}}};
    }
    void AddError(const QString& Source, const QString& Destination)
    {
        auto entry = std::make_unique<TJobEntry>();
        entry->source_file = Source;
        entry->destination_file = Destination;
        entry->profile_id = FProfileID;
        std::lock_guard guard(FParts->Harness.Shared.Lock);
        // The list owns its entries, so the pointer is moved in while the guard is still held.
        FParts->Harness.Shared.ErrorList.push_back(std::move(entry));
    }
    // Copies the names out under the lock, so a test can compare them after it is released.
    QStringList ErrorSources() const
    {
        QStringList sources;
        std::lock_guard guard(FParts->Harness.Shared.Lock);
        for (const auto& entry : FParts->Harness.Shared.ErrorList)
            sources.append(entry->source_file);
        return sources;
    }
    // Stands in for the question whether a path belongs to a running job; answering false spares
    // no file on that ground.
    static bool NoJob(const QString&) { return false; }
};

TEST_F(DestinationCleanup, NothingIsDeletedOnTheStrengthOfASourceNotReadWhole)
{
    struct TCase {
        const char* What;
        bool Complete;
        bool Readable;
        int32_t Files;
        QString Problem; // the run's problem; empty: the orphan goes
    };
    const std::vector<TCase> cases = {
        {"read whole", true, true, 3, ""},
        {"collection cut short", false, true, 3, ""},
        {"source unreadable", true, false, 3, "Nothing was deleted in the destination folder %1: a read error"},
        {"empty source, full mirror", true, true, 0,
         "Nothing was deleted in the destination folder %1: the source folder %2 holds no files of the types that are "
         "mirrored"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // All cases share one fixture, so a problem left by an earlier case would show up in the
        // next one's list.
        FParts->Harness.Shared.ClearRunProblems();
        // Made anew for each case, because the first one deletes both the file and its folder.
        const QString orphan = Make("album/orphan.mp3");
        QHash<int32_t, TProfileScanState> states = ReadWhole(c.Files);
        states[FProfileID].SourceReadable = c.Readable;
        // The reason reappears word for word after the colon in the expected problem.
        if (!c.Readable)
            states[FProfileID].Reason = "a read error";
        FParts->Cleanup.BeginCycle();
        FParts->Cleanup.DecideWhereToDelete(c.Complete, states, {});
        FParts->Cleanup.DeleteOrphans({}, c.Complete, NoJob);
        FParts->Cleanup.RemoveEmptyFolders(c.Complete);
        // An empty problem alone does not mean deletion: the collection cut short reports none and
        // still keeps the orphan, so completeness has to be tested as well.
        const bool deleted = c.Complete && c.Problem.isEmpty();
        EXPECT_EQ(QFile::exists(orphan), !deleted);
        EXPECT_EQ(QDir(FTree.Destination + "album").exists(), !deleted) << "the emptied folder goes with it";
        // A cycle cut short protects everything without news; that is no problem of the run.
        const QStringList expected =
            c.Problem.isEmpty() ? QStringList() : QStringList{c.Problem.arg(FTree.Destination, FTree.Source)};
        EXPECT_EQ(FParts->Harness.Shared.RunProblems(), expected);
    }
}

// A destination that is not there gets nothing, which the run must not pass off as done; the problem names what to
// mend: the missing folder, or, for a profile that has none yet (a first start's over the music folder), the
// command that sets one.
TEST_F(DestinationCleanup, ADestinationThatIsNotThereIsAProblemOfTheRun)
{
    TProfileData& profile = *FParts->Harness.worker().AppSettings().ProfileByID(FProfileID);
    const struct {
        const char* What;
        QString Destination;
        // In the second text, arg() replaces both %1 markers with the profile's ID at once, which
        // leaves %2 for the source folder.
        QString Problem;
    } cases[] = {
        {"missing folder", FTree.Destination + "gone/",
         QStringLiteral("The destination folder %1gone/ does not exist: nothing was converted into it.")
             .arg(FTree.Destination)},
        {"none chosen yet", QString(),
         QStringLiteral("Profile %1 (%2) has no destination folder: nothing was converted for it. Set one with "
                        "'murelo profile set %1 --destination DIR'.")
             .arg(FProfileID)
             .arg(FTree.Source)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        FParts->Harness.Shared.ClearRunProblems();
        // Written through a reference into the worker's own settings, so the clean-up meets the
        // changed folder without a new fixture.
        profile.DestinationFolder = c.Destination;
        FParts->Cleanup.BeginCycle();
        // The source counts as read whole with one file, so the destination is the sole cause of a
        // problem here.
        FParts->Cleanup.DecideWhereToDelete(true, ReadWhole(), {});
        EXPECT_EQ(FParts->Harness.Shared.RunProblems(), QStringList{c.Problem});
    }
}

TEST_F(DestinationCleanup, OrphansAndLeftoversGoWantedCopiesAndRunningJobsFilesStay)
{
    const QString wanted = Make("album/a.mp3");
    const QString orphan = Make("album/gone.mp3");
    // This name and the leftover's have the same form, a leading dot and .qmpart- with 16 hex
    // digits before the extension, so the name cannot tell them apart; the predicate passed to
    // DeleteOrphans does.
    const QString running = Make("album/.b.qmpart-00000000000000ff.mp3");
    const QString leftover = Make("album/.c.qmpart-0000000000000abc.mp3");
    TFileEntryList sources;
    sources.push_back(Entry(FTree.Source + "album/a.flac", FProfileID, wanted));
    FParts->Cleanup.BeginCycle();
    FParts->Cleanup.DecideWhereToDelete(true, ReadWhole(), {});
    FParts->Cleanup.DeleteOrphans(sources, true, [&](const QString& Path) { return Path == running; });

    EXPECT_TRUE(QFile::exists(wanted));
    EXPECT_TRUE(QFile::exists(running));
    EXPECT_FALSE(QFile::exists(orphan));
    EXPECT_FALSE(QFile::exists(leftover));
    // Two files went, the orphan and the leftover, but the count rises by one.
    EXPECT_EQ(FParts->Harness.Shared.DeletedFileCount.load(), 1) << "a leftover was never a copy";
    const QStringList info = FParts->Logged(etINFO);
    EXPECT_TRUE(info.contains("Target file deleted: " + orphan));
    EXPECT_TRUE(info.contains("Removing a temporary file left behind: " + leftover));
    // The walk's stamps serve the judgement of the copies later in the cycle; what went is not among them.
    EXPECT_TRUE(FParts->Cleanup.DestinationStamps().contains(wanted));
    EXPECT_FALSE(FParts->Cleanup.DestinationStamps().contains(orphan));
    EXPECT_EQ(FParts->Cleanup.WalkedDestinations(), QStringList{FTree.Destination});
}

TEST_F(DestinationCleanup, ErrorEntriesOfFilesNoLongerWantedAreForgotten)
{
    // No files are made for these entries: pruning is judged by the list of sources, not by what
    // is on disk.
    const QString wanted = FTree.Destination + "a.mp3";
    AddError(FTree.Source + "a.flac", wanted);
    AddError(FTree.Source + "gone.flac", FTree.Destination + "gone.mp3");
    TFileEntryList sources;
    sources.push_back(Entry(FTree.Source + "a.flac", FProfileID, wanted));

    // Not on a list that was cut short, nor in a destination that loses nothing this cycle.
    FParts->Cleanup.DecideWhereToDelete(false, ReadWhole(), {});
    FParts->Cleanup.PruneErrorEntries(sources, false);
    EXPECT_EQ(ErrorSources().size(), 2);
    // The list is complete this time but the source is unreadable, so the destination is protected
    // and both entries stay. Each PruneErrorEntries call relies on the decision made just before
    // it.
    FParts->Cleanup.DecideWhereToDelete(true, {{FProfileID, {false, "unreadable", 1}}}, {});
    FParts->Cleanup.PruneErrorEntries(sources, true);
    EXPECT_EQ(ErrorSources().size(), 2);

    FParts->Cleanup.DecideWhereToDelete(true, ReadWhole(), {});
    FParts->Cleanup.PruneErrorEntries(sources, true);
    // With a complete list and a readable source, gone.flac is dropped because no source entry
    // matches it, while a.flac is still wanted.
    EXPECT_EQ(ErrorSources(), QStringList{FTree.Source + "a.flac"});
    EXPECT_TRUE(FParts->Logged(etINFO).contains(
        "Deleting error job (source no longer available or does not match filter criteria): " + FTree.Destination +
        "gone.mp3"));
}

TEST_F(DestinationCleanup, EmptiedFoldersGoDeepestFirstAndTheDestinationStays)
{
    QDir().mkpath(FTree.Destination + "a/b/c");
    QDir().mkpath(FTree.Destination + "kept/empty");
    // This wanted copy keeps the folder kept in place while its empty subfolder goes.
    const QString copy = Make("kept/x.mp3");
    TFileEntryList sources;
    sources.push_back(Entry(FTree.Source + "kept/x.flac", FProfileID, copy));
    FParts->Cleanup.BeginCycle();
    FParts->Cleanup.DecideWhereToDelete(true, ReadWhole(), {});
    // There is no orphan here, so the folders removed next were empty from the start or held
    // nothing but empty folders.
    FParts->Cleanup.DeleteOrphans(sources, true, NoJob);
    FParts->Cleanup.RemoveEmptyFolders(true);
    EXPECT_FALSE(QDir(FTree.Destination + "a").exists());
    EXPECT_FALSE(QDir(FTree.Destination + "kept/empty").exists());
    EXPECT_TRUE(QFile::exists(copy));
    EXPECT_TRUE(QDir(FTree.Destination).exists());
    const QStringList removed = FParts->Logged(etINFO).filter("Empty folder removed: ");
    // The order is part of the check. A folder can go only after its subfolders: were a/b tried
    // before a/b/c, it would not be empty yet. Depth counts within a branch, not across the tree,
    // as kept/empty precedes the deeper a/b/c.
    EXPECT_EQ(removed, QStringList({"Empty folder removed: " + FTree.Destination + "kept/empty",
                                    "Empty folder removed: " + FTree.Destination + "a/b/c",
                                    "Empty folder removed: " + FTree.Destination + "a/b",
                                    "Empty folder removed: " + FTree.Destination + "a"}));
}

} // namespace
