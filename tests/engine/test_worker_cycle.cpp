// The replication cycle on scratch trees: orphaned copies, emptied folders, error entries of files no longer
// wanted, change detection with and without the copy records, and the guards that keep a mirror whole: a source that
// could not be read deletes nothing, deletion stays inside the destination, and unfinished copies never pass for files.

#include "FactsCache.h"
#include "JobEntry.h"
#include "ProfileData.h"
#include "testutils.h"
#include "unprivileged.h"
#include "workerfixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace workerfixture;

namespace {

void Touch(const QString& path, const QByteArray& content = "copy\n")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    ASSERT_TRUE(testutils::WriteFile(path, content)) << path.toStdString();
}

std::unique_ptr<TJobEntry> ErrorEntry(const QString& source, const QString& destination, int32_t profileID)
{
    auto entry = std::make_unique<TJobEntry>();
    entry->source_file = source;
    entry->destination_file = destination;
    entry->profile_id = profileID;
    entry->job_status = jsFAILED;
    return entry;
}

QStringList ErrorDestinations(TWorkerHarness& harness)
{
    std::lock_guard guard(harness.Shared.Lock);
    QStringList destinations;
    for (const auto& entry : harness.Shared.ErrorList)
        destinations.append(entry->destination_file);
    return destinations;
}

TEST(WorkerCycle, OrphansGoAndTwoProfilesSharingADestinationKeepEachOthersFiles)
{
    const TTree a = MakeTree(QStringLiteral("first")), b = MakeTree(QStringLiteral("second"));
    WriteAudio(a.Source + QStringLiteral("one.flac"));
    WriteAudio(b.Source + QStringLiteral("two.flac"));
    TProfileData second = ProfileFor(b);
    second.DestinationFolder = a.Destination;
    SaveProfiles({ProfileFor(a), second});
    Touch(a.Destination + QStringLiteral("one.mp3"));
    Touch(a.Destination + QStringLiteral("two.mp3"));
    Touch(a.Destination + QStringLiteral("by hand.mp3"));
    Touch(a.Destination + QStringLiteral("old/gone.ogg"));
    Touch(a.Destination + QStringLiteral("notes")); // no full stop: not a replicated file

    TWorkerHarness harness;
    harness.RunCycle();
    EXPECT_EQ(ListTree(a.Destination),
              (QStringList{QStringLiteral("notes"), QStringLiteral("one.mp3"), QStringLiteral("two.mp3")}));
    EXPECT_FALSE(QFileInfo::exists(a.Destination + QStringLiteral("old")));
    const QString log = harness.LogText();
    EXPECT_TRUE(log.contains(QStringLiteral("2 -> Deleting target file (source no longer available or does not match "
                                            "filter criteria): %1by hand.mp3")
                                 .arg(a.Destination)))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("2 -> Target file deleted: %1by hand.mp3").arg(a.Destination)))
        << log.toStdString();
    // Both copies are up to date: nothing is left to do.
    EXPECT_TRUE(harness.worker().SourceFileList().empty());
}

TEST(WorkerCycle, NestedEmptyFoldersGoDeepestFirstAndTheDestinationStays)
{
    const TTree tree = MakeTree();
    WriteAudio(tree.Source + QStringLiteral("kept/song.flac"));
    SaveProfiles({ProfileFor(tree)});
    Touch(tree.Destination + QStringLiteral("kept/song.mp3"));
    Touch(tree.Destination + QStringLiteral("x/y/z/orphan.mp3"));
    QDir().mkpath(tree.Destination + QStringLiteral("empty"));

    TWorkerHarness harness;
    harness.RunCycle();
    EXPECT_EQ(QDir(tree.Destination).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("kept")});
    const QString log = harness.LogText();
    const QString removed = QStringLiteral("2 -> Empty folder removed: %1").arg(tree.Destination);
    const qsizetype z = log.indexOf(removed + QStringLiteral("x/y/z"));
    const qsizetype y = log.indexOf(removed + QStringLiteral("x/y\n"));
    const qsizetype x = log.indexOf(removed + QStringLiteral("x\n"));
    EXPECT_TRUE(z >= 0 && z < y && y < x) << log.toStdString();

    // A destination that is empty once its last file has gone is still there.
    QFile::remove(tree.Source + QStringLiteral("kept/song.flac"));
    WriteAudio(tree.Source + QStringLiteral("other.flac"));
    harness.RunCycle();
    EXPECT_TRUE(QFileInfo(tree.Destination).isDir());
    EXPECT_TRUE(ListTree(tree.Destination).isEmpty());
}

TEST(WorkerCycle, ErrorEntriesAndCopiesGoWhenAFilterTightens)
{
    const TTree tree = MakeTree();
    const QString flac = WriteAudio(tree.Source + QStringLiteral("a.flac"));
    const QString ogg = WriteAudio(tree.Source + QStringLiteral("b.ogg"));
    TProfileData profile = ProfileFor(tree);
    profile.UseSourceFileFilter = true;
    profile.FilterExtensions = QStringLiteral(".flac");
    const int32_t id = SaveProfiles({profile})[0].ID;
    Touch(tree.Destination + QStringLiteral("b.mp3"));

    TWorkerHarness harness;
    {
        std::lock_guard guard(harness.Shared.Lock);
        harness.Shared.ErrorList.push_back(ErrorEntry(flac, tree.Destination + QStringLiteral("a.mp3"), id));
        harness.Shared.ErrorList.push_back(ErrorEntry(ogg, tree.Destination + QStringLiteral("b.mp3"), id));
        harness.Shared.ErrorList.push_back(nullptr);
    }
    harness.RunCycle();
    EXPECT_EQ(ErrorDestinations(harness), QStringList{tree.Destination + QStringLiteral("a.mp3")});
    EXPECT_TRUE(ListTree(tree.Destination).isEmpty());
    EXPECT_TRUE(harness.LogText().contains(
        QStringLiteral("2 -> Deleting error job (source no longer available or does not match filter criteria): %1")
            .arg(tree.Destination + QStringLiteral("b.mp3"))))
        << harness.LogText().toStdString();
    // The file in the error list is not queued again although its copy is missing.
    EXPECT_TRUE(harness.worker().SourceFileList().empty());
}

struct TChangeCase {
    const char* Name;
    bool HasCopy;
    double SourceSecondsAfterCopy;
    bool InErrorList;
    bool NeedsWork;
};

void PrintTo(const TChangeCase& c, std::ostream* out)
{
    *out << c.Name;
}

class WorkerChangeTest : public ::testing::TestWithParam<TChangeCase> {};

// Without a record of the copy (none was ever made here): a source newer than its copy by any margin is redone.
TEST_P(WorkerChangeTest, SourceNewerThanItsCopyIsRedone)
{
    const TChangeCase& c = GetParam();
    const TTree tree = MakeTree();
    const QString source = WriteAudio(tree.Source + QStringLiteral("song.flac"));
    const int32_t id = SaveProfiles({ProfileFor(tree)})[0].ID;
    const QString copy = tree.Destination + QStringLiteral("song.mp3");
    if (c.HasCopy) {
        Touch(copy);
        SetModified(copy, -600);
    }
    SetModified(source, -600 + c.SourceSecondsAfterCopy);

    TWorkerHarness harness;
    if (c.InErrorList) {
        std::lock_guard guard(harness.Shared.Lock);
        harness.Shared.ErrorList.push_back(ErrorEntry(source, copy, id));
    }
    harness.RunCycle();
    const TFileEntryList& pending = harness.worker().SourceFileList();
    ASSERT_EQ(pending.size(), c.NeedsWork ? 1u : 0u);
    if (c.NeedsWork) {
        EXPECT_EQ(pending.front()->FileName, source);
    }
    EXPECT_EQ(harness.Shared.ProcessedFileCount.load(), c.NeedsWork || c.InErrorList ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, WorkerChangeTest,
                         ::testing::Values(TChangeCase{"NoCopyYet", false, 0, false, true},
                                           TChangeCase{"TouchedTenSecondsAfterTheCopy", true, 10, false, true},
                                           TChangeCase{"SameTimeAsTheCopy", true, 0, false, false},
                                           TChangeCase{"TouchedAMinuteAfterTheCopy", true, 60, false, true},
                                           TChangeCase{"OlderThanTheCopy", true, -60, false, false},
                                           TChangeCase{"MissingCopyButListedAsFailed", false, 0, true, false}),
                         [](const ::testing::TestParamInfo<TChangeCase>& info) {
                             return std::string(info.param.Name);
                         });

// ---------------------------------------------------------------------------------------------------------------
// Every finished copy records the source it was made from: the next cycles compare with that record, not times.

enum class TAfterCopy { Nothing, SourceReplacedDuringTheJob, SourceInTheFuture, CopyEmptied, CopyReplaced, Retouched };

struct TRecordCase {
    const char* Name;
    TAfterCopy Change;
    bool Redone;
};

void PrintTo(const TRecordCase& c, std::ostream* out)
{
    *out << c.Name;
}

class WorkerCopyRecordTest : public ::testing::TestWithParam<TRecordCase> {};

// Writes new content under a temporary name and renames it over the path, as an editor saving atomically does.
void ReplaceAtomically(const QString& path, const QByteArray& content)
{
    const QString temporary = path + QStringLiteral(".new");
    ASSERT_TRUE(testutils::WriteFile(temporary, content));
    ASSERT_EQ(::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()), 0);
}

TEST_P(WorkerCopyRecordTest, ACopyIsRedoneExactlyWhenItsSourceOrItselfChanged)
{
    const TRecordCase& c = GetParam();
    const TTree tree = MakeTree();
    const QString source = WriteAudio(tree.Source + QStringLiteral("song.flac"), {{"title", "one"}});
    if (c.Change == TAfterCopy::SourceInTheFuture)
        SetModified(source, 3600);
    TProfileData profile = ProfileFor(tree);
    profile.ConversionSettings = QStringLiteral("-duration=\"600\"");
    SaveProfiles({profile});
    const QString copy = tree.Destination + QStringLiteral("song.mp3");

    {
        TWorkerHarness harness;
        harness.RunCycle();
        ASSERT_EQ(harness.worker().SourceFileList().size(), 1u);
        harness.worker().RunJobStep();
        ASSERT_EQ(harness.Shared.JobList.size(), 1u);
        if (c.Change == TAfterCopy::SourceReplacedDuringTheJob) {
            // The conversion has read the old content; the new one arrives while it runs, with an older time
            // than the copy will get.
            ReplaceAtomically(source, "testaudio\ntag:title=two\n");
        }
        ASSERT_TRUE(harness.DrainJobs());
        ASSERT_TRUE(QFileInfo::exists(copy));
    }
    switch (c.Change) {
    case TAfterCopy::CopyEmptied:
        ASSERT_TRUE(testutils::WriteFile(copy, QByteArray()));
        SetModified(copy, -5);
        break;
    case TAfterCopy::CopyReplaced:
        ASSERT_TRUE(testutils::WriteFile(copy, "something else entirely\n"));
        SetModified(copy, -5);
        break;
    case TAfterCopy::Retouched:
        // Only the source's time moves, by less than the old margin: still a changed source.
        SetModified(source, 5);
        break;
    default:
        break;
    }

    // A new run: the record comes from the cache on disk.
    TWorkerHarness harness;
    harness.RunCycle();
    EXPECT_EQ(harness.worker().SourceFileList().size(), c.Redone ? 1u : 0u);
    if (c.Redone) {
        ASSERT_TRUE(harness.DrainJobs());
        harness.RunCycle();
        EXPECT_TRUE(harness.worker().SourceFileList().empty()) << "redone once, then up to date";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkerCopyRecordTest,
    ::testing::Values(TRecordCase{"Unchanged", TAfterCopy::Nothing, false},
                      TRecordCase{"SourceReplacedDuringTheJob", TAfterCopy::SourceReplacedDuringTheJob, true},
                      TRecordCase{"SourceDatedInTheFutureIsConvertedOnce", TAfterCopy::SourceInTheFuture, false},
                      TRecordCase{"CopyEmptied", TAfterCopy::CopyEmptied, true},
                      TRecordCase{"CopyReplacedByHand", TAfterCopy::CopyReplaced, true},
                      TRecordCase{"SourceTouchedSecondsLater", TAfterCopy::Retouched, true}),
    [](const ::testing::TestParamInfo<TRecordCase>& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------------------------------------------
// A facts cache that cannot be kept: the copies are judged by their times, a source replaced seconds after its copy
// is still made again, and every run says that it ran without the records.

enum class TCacheState { Usable, BelowAFile };

struct TCacheStateCase {
    const char* Name;
    TCacheState Cache;
    bool SourceReplaced;
};

void PrintTo(const TCacheStateCase& c, std::ostream* out)
{
    *out << c.Name;
}

class WorkerCacheStateTest : public ::testing::TestWithParam<TCacheStateCase> {
protected:
    void SetUp() override { FCacheHome = qgetenv("XDG_CACHE_HOME"); }
    void TearDown() override { qputenv("XDG_CACHE_HOME", FCacheHome); }

private:
    QByteArray FCacheHome;
};

TEST_P(WorkerCacheStateTest, AReplacedSourceIsRedoneAndALostCacheIsReported)
{
    const TCacheStateCase& c = GetParam();
    const TTree tree = MakeTree();
    if (c.Cache == TCacheState::BelowAFile) {
        const QString blocker = testutils::MakeScratchFolder(QStringLiteral("cache-home")) + QStringLiteral("file");
        ASSERT_TRUE(testutils::WriteFile(blocker, "not a folder\n"));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(blocker + QStringLiteral("/cache")));
    }
    const QString source = WriteAudio(tree.Source + QStringLiteral("song.flac"), {{"title", "one"}});
    SetModified(source, -600);
    SaveProfiles({ProfileFor(tree)});
    const QString copy = tree.Destination + QStringLiteral("song.mp3");
    const auto expectCacheProblem = [&](const TWorkerHarness& harness) {
        const QStringList problems = harness.Shared.RunProblems();
        if (c.Cache == TCacheState::Usable) {
            EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
            return;
        }
        ASSERT_EQ(problems.size(), 1) << problems.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(problems[0].startsWith(QStringLiteral("The facts cache could not be used (")))
            << problems[0].toStdString();
        EXPECT_TRUE(problems[0].contains(QStringLiteral("/cache/"))) << problems[0].toStdString();
    };

    {
        TWorkerHarness harness;
        harness.RunCycle();
        ASSERT_EQ(harness.worker().SourceFileList().size(), 1u);
        ASSERT_TRUE(harness.DrainJobs());
        expectCacheProblem(harness);
    }
    ASSERT_TRUE(QFileInfo::exists(copy));
    struct stat made = {};
    ASSERT_EQ(::stat(QFile::encodeName(copy).constData(), &made), 0);
    if (c.SourceReplaced) {
        // New content, dated three seconds after the copy was made.
        ASSERT_TRUE(testutils::WriteFile(source, "testaudio\ntag:title=two\n"));
        struct timespec times[2] = {made.st_mtim, made.st_mtim};
        times[1].tv_sec += 3;
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(source).constData(), times, 0), 0);
    }

    TWorkerHarness harness;
    harness.RunCycle();
    expectCacheProblem(harness);
    ASSERT_EQ(harness.worker().SourceFileList().size(), c.SourceReplaced ? 1u : 0u);
    ASSERT_TRUE(harness.DrainJobs());
    // The test converter writes the tags it read into the copy.
    EXPECT_EQ(testutils::ReadFile(copy).contains("tag:title=two\n"), c.SourceReplaced);
    expectCacheProblem(harness);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkerCacheStateTest,
    ::testing::Values(TCacheStateCase{"UsableCacheUnchangedSource", TCacheState::Usable, false},
                      TCacheStateCase{"UsableCacheReplacedSource", TCacheState::Usable, true},
                      TCacheStateCase{"CacheBelowAFileUnchangedSource", TCacheState::BelowAFile, false},
                      TCacheStateCase{"CacheBelowAFileReplacedSource", TCacheState::BelowAFile, true}),
    [](const ::testing::TestParamInfo<TCacheStateCase>& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------------------------------------------
// A tick over an unchanged library only looks: any change to a folder or file of either tree, to the configuration
// or to the error list makes the next tick a full cycle.

// Dates every folder below the folders (and themselves) a minute back, as in a library left alone for a while.
void AgeFolders(const QStringList& folders)
{
    for (const QString& folder : folders) {
        QDirIterator it(folder, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        QStringList entries{folder};
        while (it.hasNext())
            entries.append(it.next());
        struct timespec past[2] = {};
        ::clock_gettime(CLOCK_REALTIME, &past[0]);
        past[0].tv_sec -= 60;
        past[1] = past[0];
        for (const QString& entry : entries)
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(entry).constData(), past, 0), 0);
    }
}

enum class TTickChange {
    Nothing,
    SourceRewritten,
    SourceAdded,
    CopyDeleted,
    CopyEmptied,
    FileInDestination,
    SubfolderAdded,
    ErrorListChanged
};

struct TTickCase {
    const char* Name;
    TTickChange Change;
    bool Unchanged;
};

void PrintTo(const TTickCase& c, std::ostream* out)
{
    *out << c.Name;
}

class WorkerTickTest : public ::testing::TestWithParam<TTickCase> {};

TEST_P(WorkerTickTest, OnlyAnUnchangedLibraryLetsTheTickPass)
{
    const TTickCase& c = GetParam();
    const TTree tree = MakeTree();
    const QString source = WriteAudio(tree.Source + QStringLiteral("album/song.flac"));
    WriteAudio(tree.Source + QStringLiteral("album/other.flac"));
    SaveProfiles({ProfileFor(tree)});
    TWorkerHarness harness;
    harness.worker().KeepCycleSnapshot = true;
    harness.RunCycle();
    ASSERT_TRUE(harness.DrainJobs());
    AgeFolders({tree.Source, tree.Destination});
    EXPECT_FALSE(harness.worker().NothingChangedSinceLastCycle()) << "the copies came after the last cycle";
    harness.RunCycle();
    ASSERT_TRUE(harness.worker().SourceFileList().empty());
    ASSERT_TRUE(harness.worker().NothingChangedSinceLastCycle());

    const QString copy = tree.Destination + QStringLiteral("album/song.mp3");
    switch (c.Change) {
    case TTickChange::Nothing:
        break;
    case TTickChange::SourceRewritten: {
        // In place, same size, as a tag editor may save.
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(file.size() - 1);
        file.write("\n");
        break;
    }
    case TTickChange::SourceAdded:
        WriteAudio(tree.Source + QStringLiteral("album/new.flac"));
        break;
    case TTickChange::CopyDeleted:
        ASSERT_TRUE(QFile::remove(copy));
        break;
    case TTickChange::CopyEmptied:
        ASSERT_TRUE(QFile(copy).resize(0));
        break;
    case TTickChange::FileInDestination:
        Touch(tree.Destination + QStringLiteral("album/stray.txt"));
        break;
    case TTickChange::SubfolderAdded:
        ASSERT_TRUE(QDir().mkpath(tree.Source + QStringLiteral("album/disc 2")));
        break;
    case TTickChange::ErrorListChanged: {
        std::lock_guard guard(harness.Shared.Lock);
        harness.Shared.ErrorList.push_back(ErrorEntry(source, copy, 1));
        break;
    }
    }
    EXPECT_EQ(harness.worker().NothingChangedSinceLastCycle(), c.Unchanged);
}

INSTANTIATE_TEST_SUITE_P(Cases, WorkerTickTest,
                         ::testing::Values(TTickCase{"Nothing", TTickChange::Nothing, true},
                                           TTickCase{"SourceRewrittenInPlace", TTickChange::SourceRewritten, false},
                                           TTickCase{"SourceAdded", TTickChange::SourceAdded, false},
                                           TTickCase{"CopyDeleted", TTickChange::CopyDeleted, false},
                                           TTickCase{"CopyEmptied", TTickChange::CopyEmptied, false},
                                           TTickCase{"FileInDestination", TTickChange::FileInDestination, false},
                                           TTickCase{"SubfolderAdded", TTickChange::SubfolderAdded, false},
                                           TTickCase{"ErrorListChanged", TTickChange::ErrorListChanged, false}),
                         [](const ::testing::TestParamInfo<TTickCase>& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------------------------------------------
// A source that could not be read deletes nothing.

enum class TDamage { None, RenamedAway, Emptied, SubfolderNameNotUtf8, SubfolderUnreadable };

struct TSourceCase {
    const char* Name;
    TDamage Damage;
};

void PrintTo(const TSourceCase& c, std::ostream* out)
{
    *out << c.Name;
}

class WorkerUnreadableSourceTest : public ::testing::TestWithParam<TSourceCase> {};

TEST_P(WorkerUnreadableSourceTest, DeletesNothingAndSaysWhy)
{
    const TSourceCase& c = GetParam();
    if (c.Damage == TDamage::SubfolderUnreadable && testutils::RerunWherePermissionsBind())
        return;
    const TTree tree = MakeTree();
    WriteAudio(tree.Source + QStringLiteral("a.flac"));
    WriteAudio(tree.Source + QStringLiteral("sub/b.flac"));
    const int32_t id = SaveProfiles({ProfileFor(tree)})[0].ID;
    Touch(tree.Destination + QStringLiteral("a.mp3"));
    Touch(tree.Destination + QStringLiteral("sub/b.mp3"));
    Touch(tree.Destination + QStringLiteral("orphan.mp3"));
    QDir().mkpath(tree.Destination + QStringLiteral("emptied"));

    switch (c.Damage) {
    case TDamage::None:
        break;
    case TDamage::RenamedAway:
        ASSERT_TRUE(QDir().rename(tree.Source, tree.Source.chopped(1) + QStringLiteral("-moved")));
        break;
    case TDamage::Emptied:
        ASSERT_TRUE(QDir(tree.Source).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(tree.Source));
        break;
    case TDamage::SubfolderNameNotUtf8: {
        const QByteArray folder = QFile::encodeName(tree.Source) + QByteArray("bad\xff");
        ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
        const int file = ::open((folder + "/c.flac").constData(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(file, 0);
        ::close(file);
        break;
    }
    case TDamage::SubfolderUnreadable:
        ASSERT_EQ(::chmod(QFile::encodeName(tree.Source + QStringLiteral("sub")).constData(), 0), 0);
        break;
    }
    const QStringList before = ListTree(tree.Destination);

    TWorkerHarness harness;
    {
        std::lock_guard guard(harness.Shared.Lock);
        harness.Shared.ErrorList.push_back(
            ErrorEntry(tree.Source + QStringLiteral("x.flac"), tree.Destination + QStringLiteral("x.mp3"), id));
    }
    harness.RunCycle();
    if (c.Damage == TDamage::SubfolderUnreadable)
        ::chmod(QFile::encodeName(tree.Source + QStringLiteral("sub")).constData(), 0755);
    if (c.Damage == TDamage::SubfolderNameNotUtf8) {
        // The scratch clean-up cannot name what the program cannot name either.
        const QByteArray folder = QFile::encodeName(tree.Source) + QByteArray("bad\xff");
        ::unlink((folder + "/c.flac").constData());
        ::rmdir(folder.constData());
    }

    const QString log = harness.LogText();
    if (c.Damage == TDamage::None) {
        // The control case: the same tree, read whole, loses its orphan and the error entry.
        EXPECT_EQ(ListTree(tree.Destination), (QStringList{QStringLiteral("a.mp3"), QStringLiteral("sub/b.mp3")}));
        EXPECT_TRUE(ErrorDestinations(harness).isEmpty());
        EXPECT_FALSE(log.contains(QStringLiteral("Nothing is deleted"))) << log.toStdString();
    } else {
        EXPECT_EQ(ListTree(tree.Destination), before);
        EXPECT_TRUE(QFileInfo(tree.Destination + QStringLiteral("emptied")).isDir());
        EXPECT_EQ(ErrorDestinations(harness).size(), 1);
        EXPECT_TRUE(log.contains(
            QStringLiteral(" 0 -> Nothing is deleted in destination folder %1 this cycle: ").arg(tree.Destination)))
            << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("Target file deleted"))) << log.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WorkerUnreadableSourceTest,
                         ::testing::Values(TSourceCase{"SourceReadWhole", TDamage::None},
                                           TSourceCase{"SourceRenamedAway", TDamage::RenamedAway},
                                           TSourceCase{"SourceEmptied", TDamage::Emptied},
                                           TSourceCase{"SubfolderNameNotUtf8", TDamage::SubfolderNameNotUtf8},
                                           TSourceCase{"SubfolderUnreadable", TDamage::SubfolderUnreadable}),
                         [](const ::testing::TestParamInfo<TSourceCase>& info) {
                             return std::string(info.param.Name);
                         });

// A copy whose recorded source is still there, but of a kind the converter in use does not read (made by another
// converter), stays and its source is listed as failed; a source that went, or that the user's filter leaves out,
// still takes its copy along.
struct TUnreadSourceCase {
    const char* Name;
    QString Filter; // the profile's extension filter, empty for none
    bool SourceThere;
    bool Kept;
};

std::ostream& operator<<(std::ostream& out, const TUnreadSourceCase& c)
{
    return out << c.Name;
}

class WorkerUnreadSourceTest : public ::testing::TestWithParam<TUnreadSourceCase> {};

TEST_P(WorkerUnreadSourceTest, KeepsTheCopyOnlyWhileTheSourceIsThereAndWanted)
{
    const TUnreadSourceCase& c = GetParam();
    const TTree tree = MakeTree();
    WriteAudio(tree.Source + QStringLiteral("a.flac"));
    const QString unread = tree.Source + QStringLiteral("b.opus");
    Touch(unread, "audio only another converter reads\n");
    TProfileData profile = ProfileFor(tree);
    profile.UseSourceFileFilter = !c.Filter.isEmpty();
    profile.FilterExtensions = c.Filter;
    const int32_t id = SaveProfiles({profile})[0].ID;
    const QString copy = tree.Destination + QStringLiteral("b.mp3");
    Touch(copy);
    {
        TFactsCache cache;
        TCopyRecord record;
        record.ProfileID = id;
        record.Source = unread;
        ASSERT_TRUE(ReadFileStamp(unread, record.SourceStamp));
        ASSERT_TRUE(ReadFileStamp(copy, record.CopyStamp));
        cache.SetCopy(copy, record);
        ASSERT_TRUE(cache.Flush());
    }
    if (!c.SourceThere) {
        ASSERT_TRUE(QFile::remove(unread));
    }

    TWorkerHarness harness;
    harness.RunCycle();
    ASSERT_TRUE(harness.DrainJobs());
    EXPECT_EQ(QFileInfo::exists(copy), c.Kept);
    EXPECT_EQ(harness.Shared.DeletedFileCount.load(), c.Kept ? 0 : 1);
    const auto unreadEntries = [&] {
        std::lock_guard guard(harness.Shared.Lock);
        QStringList messages;
        for (const auto& entry : harness.Shared.ErrorList)
            if (entry && entry->source_file == unread)
                messages.append(entry->last_message);
        return messages;
    };
    if (!c.Kept) {
        EXPECT_TRUE(unreadEntries().isEmpty());
        return;
    }
    ASSERT_EQ(unreadEntries().size(), 1);
    EXPECT_TRUE(unreadEntries().front().contains(QStringLiteral("cannot read .opus files")))
        << unreadEntries().front().toStdString();
    EXPECT_TRUE(QFileInfo::exists(tree.Destination + QStringLiteral("a.mp3")));

    // Reported once however many cycles find it; gone with its source, and the copy with it.
    harness.RunCycle();
    EXPECT_EQ(unreadEntries().size(), 1);
    ASSERT_TRUE(QFile::remove(unread));
    harness.RunCycle();
    EXPECT_TRUE(unreadEntries().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(copy));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkerUnreadSourceTest,
    ::testing::Values(TUnreadSourceCase{"SourceThere", QString(), true, true},
                      TUnreadSourceCase{"LeftOutByTheFilter", QStringLiteral(".flac"), true, false},
                      TUnreadSourceCase{"SourceGone", QString(), false, false}),
    [](const ::testing::TestParamInfo<TUnreadSourceCase>& info) { return std::string(info.param.Name); });

TEST(WorkerCycle, LinksInTheDestinationAreNotFollowedOut)
{
    const TTree tree = MakeTree();
    WriteAudio(tree.Source + QStringLiteral("song.flac"));
    SaveProfiles({ProfileFor(tree)});
    const QString outside = testutils::MakeScratchFolder(QStringLiteral("outside"));
    Touch(outside + QStringLiteral("precious.mp3"));
    Touch(outside + QStringLiteral("deep/album/track.mp3"));
    Touch(outside + QStringLiteral("single.mp3"));
    QDir().mkpath(outside + QStringLiteral("deep/empty"));
    ASSERT_TRUE(QFile::link(outside, tree.Destination + QStringLiteral("linked folder")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("single.mp3"), tree.Destination + QStringLiteral("linked.mp3")));
    const QStringList outsideBefore = ListTree(outside);

    TWorkerHarness harness;
    harness.RunCycle();
    EXPECT_EQ(ListTree(outside), outsideBefore);
    EXPECT_TRUE(QFileInfo(outside + QStringLiteral("deep/empty")).isDir());
    // The link to a file is itself an orphan and goes; what it pointed to stays.
    EXPECT_FALSE(QFileInfo(tree.Destination + QStringLiteral("linked.mp3")).isSymLink());
    EXPECT_TRUE(QFileInfo(tree.Destination + QStringLiteral("linked folder")).isSymLink());
}

// An album folder moved to another disk and linked back: its copies stay, new files in it are converted, a link
// loop inside it ends the walk with a log line, and while the other disk is away nothing of it is deleted.
TEST(WorkerCycle, LinkedSourceFolders)
{
    const TTree tree = MakeTree();
    const QString elsewhere = testutils::MakeScratchFolder(QStringLiteral("other disk"));
    WriteAudio(tree.Source + QStringLiteral("Album/1.flac"));
    WriteAudio(tree.Source + QStringLiteral("Single/2.flac"));
    SaveProfiles({ProfileFor(tree)});
    {
        TWorkerHarness harness;
        harness.RunCycle();
        ASSERT_TRUE(harness.DrainJobs());
    }
    const QStringList copies = {QStringLiteral("Album/1.mp3"), QStringLiteral("Single/2.mp3")};
    ASSERT_EQ(ListTree(tree.Destination), copies);
    const QString copy = tree.Destination + QStringLiteral("Album/1.mp3");
    const QByteArray copied = testutils::ReadFile(copy);

    ASSERT_TRUE(QDir().rename(tree.Source + QStringLiteral("Album"), elsewhere + QStringLiteral("Album")));
    ASSERT_TRUE(QFile::link(elsewhere + QStringLiteral("Album"), tree.Source + QStringLiteral("Album")));
    WriteAudio(elsewhere + QStringLiteral("Album/3.flac"));
    ASSERT_TRUE(QFile::link(tree.Source, elsewhere + QStringLiteral("Album/loop")));

    TWorkerHarness harness;
    harness.RunCycle();
    ASSERT_EQ(harness.worker().SourceFileList().size(), 1u);
    EXPECT_EQ(harness.worker().SourceFileList().front()->FileName, tree.Source + QStringLiteral("Album/3.flac"));
    ASSERT_TRUE(harness.DrainJobs());
    EXPECT_EQ(ListTree(tree.Destination), (QStringList{QStringLiteral("Album/1.mp3"), QStringLiteral("Album/3.mp3"),
                                                       QStringLiteral("Single/2.mp3")}));
    EXPECT_EQ(testutils::ReadFile(copy), copied);
    EXPECT_TRUE(
        harness.LogText().contains(QStringLiteral("1 -> Folder link not walked: %1Album/loop (").arg(tree.Source)))
        << harness.LogText().toStdString();
    harness.RunCycle();
    EXPECT_TRUE(harness.worker().SourceFileList().empty());

    // The other disk is away: the link leads nowhere, and its album's copies are not orphans.
    ASSERT_TRUE(QDir().rename(elsewhere + QStringLiteral("Album"), elsewhere + QStringLiteral("Unplugged")));
    QFile::remove(tree.Source + QStringLiteral("Single/2.flac"));
    harness.RunCycle();
    EXPECT_EQ(ListTree(tree.Destination), (QStringList{QStringLiteral("Album/1.mp3"), QStringLiteral("Album/3.mp3"),
                                                       QStringLiteral("Single/2.mp3")}));
    EXPECT_TRUE(harness.LogText().contains(tree.Source + QStringLiteral("Album leads nowhere")))
        << harness.LogText().toStdString();
    EXPECT_TRUE(harness.LogText().contains(
        QStringLiteral("Nothing is deleted in destination folder %1 this cycle").arg(tree.Destination)))
        << harness.LogText().toStdString();
}

// ---------------------------------------------------------------------------------------------------------------
// Names

QStringList ErrorMessages(TWorkerHarness& harness)
{
    std::lock_guard guard(harness.Shared.Lock);
    QStringList messages;
    for (const auto& entry : harness.Shared.ErrorList)
        messages.append(entry->source_file + QStringLiteral(" | ") + entry->last_message);
    return messages;
}

// Of two sources with one destination the first by path keeps it, every cycle; the other is reported once and
// never written over the first one's copy, not even when the user retries it; when the first goes, the other's
// copy is made.
TEST(WorkerCycle, TwoSourcesWithOneDestination)
{
    const TTree tree = MakeTree();
    const QString x = WriteAudio(tree.Source + QStringLiteral("A/x.flac"), {{"comment", "x"}});
    const QString y = WriteAudio(tree.Source + QStringLiteral("A/y.flac"), {{"comment", "y"}});
    const QString first = WriteAudio(tree.Source + QStringLiteral("B/2.flac"), {{"title", "Same"}, {"track", "1"}});
    const QString second = WriteAudio(tree.Source + QStringLiteral("B/1 (other).flac"),
                                      {{"title", "Same"}, {"track", "1"}, {"comment", "other"}});
    // Names that differ in case only are two names where the file system says so (here it does).
    WriteAudio(tree.Source + QStringLiteral("C/a.flac"), {{"title", "Song"}});
    WriteAudio(tree.Source + QStringLiteral("C/b.flac"), {{"title", "song"}});
    TProfileData profile = ProfileFor(tree);
    profile.UseCustomFileNameFormat = true;
    profile.CustomFileNameFormat = QStringLiteral("%tracknumber_nn% - %title%");
    SaveProfiles({profile});
    const QString untagged = tree.Destination + QStringLiteral("A/00 - unknown title.mp3");
    const QString same = tree.Destination + QStringLiteral("B/01 - Same.mp3");
    const auto expected = [&] {
        return QStringList{
            y + QStringLiteral(" | Error, two source files give one destination file '%1': '%2' keeps it and '%3' is "
                               "not converted (make the names differ through the name patterns or the tags)")
                    .arg(untagged, x, y),
            first + QStringLiteral(" | Error, two source files give one destination file '%1': '%2' keeps it and "
                                   "'%3' is not converted (make the names differ through the name patterns or the "
                                   "tags)")
                        .arg(same, second, first)};
    };

    TWorkerHarness harness;
    harness.RunCycle();
    QStringList errors = ErrorMessages(harness);
    errors.sort();
    QStringList wanted = expected();
    wanted.sort();
    EXPECT_EQ(errors, wanted);
    ASSERT_TRUE(harness.DrainJobs());
    EXPECT_EQ(ListTree(tree.Destination),
              (QStringList{QStringLiteral("A/00 - unknown title.mp3"), QStringLiteral("B/01 - Same.mp3"),
                           QStringLiteral("C/00 - Song.mp3"), QStringLiteral("C/00 - song.mp3")}));
    EXPECT_TRUE(testutils::ReadFile(untagged).contains("tag:comment=x")) << testutils::ReadFile(untagged).toStdString();
    EXPECT_TRUE(testutils::ReadFile(same).contains("tag:comment=other")) << testutils::ReadFile(same).toStdString();
    const QByteArray kept = testutils::ReadFile(untagged);

    // The next cycles: the same outcome, nothing redone, nothing reported again.
    for (int cycle = 0; cycle < 2; ++cycle) {
        harness.RunCycle();
        EXPECT_TRUE(harness.worker().SourceFileList().empty());
        errors = ErrorMessages(harness);
        errors.sort();
        EXPECT_EQ(errors, wanted);
    }
    EXPECT_EQ(harness.LogText().count(QStringLiteral("0 -> Error, two source files give one destination file")), 2);

    // A retry only drops the report; the next cycle makes it again, and no job writes over the kept copy.
    {
        std::lock_guard guard(harness.Shared.Lock);
        for (const auto& entry : harness.Shared.ErrorList)
            entry->retry_job = true;
    }
    ASSERT_TRUE(harness.DrainJobs());
    EXPECT_TRUE(ErrorMessages(harness).isEmpty());
    harness.RunCycle();
    ASSERT_TRUE(harness.DrainJobs());
    EXPECT_EQ(ErrorMessages(harness).size(), 2);
    EXPECT_EQ(testutils::ReadFile(untagged), kept);

    // The source that kept the name goes: the other one's copy takes its place and its report goes.
    QFile::remove(x);
    harness.RunCycle();
    ASSERT_TRUE(harness.DrainJobs());
    EXPECT_TRUE(testutils::ReadFile(untagged).contains("tag:comment=y")) << testutils::ReadFile(untagged).toStdString();
    EXPECT_EQ(ErrorMessages(harness).size(), 1);
    harness.RunCycle();
    EXPECT_TRUE(harness.worker().SourceFileList().empty());
}

// Two libraries that share a destination folder share its names too: the first source by path keeps the name.
TEST(WorkerCycle, TwoLibrariesWithOneDestinationName)
{
    const TTree a = MakeTree(QStringLiteral("first")), b = MakeTree(QStringLiteral("second"));
    WriteAudio(a.Source + QStringLiteral("song.flac"), {{"comment", "first"}});
    const QString other = WriteAudio(b.Source + QStringLiteral("song.ogg"), {{"comment", "second"}});
    TProfileData second = ProfileFor(b);
    second.DestinationFolder = a.Destination;
    const int32_t secondID = SaveProfiles({ProfileFor(a), second})[1].ID;

    TWorkerHarness harness;
    harness.RunCycle();
    ASSERT_TRUE(harness.DrainJobs());
    EXPECT_EQ(ListTree(a.Destination), QStringList{QStringLiteral("song.mp3")});
    EXPECT_TRUE(testutils::ReadFile(a.Destination + QStringLiteral("song.mp3")).contains("tag:comment=first"))
        << testutils::ReadFile(a.Destination + QStringLiteral("song.mp3")).toStdString();
    std::lock_guard guard(harness.Shared.Lock);
    ASSERT_EQ(harness.Shared.ErrorList.size(), 1u);
    EXPECT_EQ(harness.Shared.ErrorList.front()->source_file, other);
    EXPECT_EQ(harness.Shared.ErrorList.front()->profile_id, secondID);
}

// A name longer than the file system takes is shortened the same way every cycle, so the copy under the shortened
// name is recognised: neither deleted as an orphan nor made again.
TEST(WorkerCycle, ShortenedNamesAreRecognisedNextCycle)
{
    const TTree tree = MakeTree();
    const QString longTitle = QString(150, QChar(0x00e9)); // 300 bytes
    WriteAudio(tree.Source + QStringLiteral("x.flac"), {{"title", longTitle}, {"album", longTitle}});
    TProfileData profile = ProfileFor(tree);
    profile.UseCustomFolderNameFormat = profile.UseCustomFileNameFormat = true;
    profile.CustomFolderNameFormat = QStringLiteral("%album%");
    profile.CustomFileNameFormat = QStringLiteral("%title%");
    SaveProfiles({profile});

    TWorkerHarness harness;
    harness.RunCycle();
    ASSERT_EQ(harness.worker().SourceFileList().size(), 1u);
    const QString name = harness.worker().SourceFileList().front()->DestinationFileName;
    for (const QString& level : name.mid(tree.Destination.size()).split(QLatin1Char('/')))
        EXPECT_LE(level.toUtf8().size(), 255);
    // Made by hand here: the conversion itself is the job's concern.
    Touch(name);
    harness.worker().SourceFileList().clear();

    harness.RunCycle();
    EXPECT_TRUE(harness.worker().SourceFileList().empty());
    EXPECT_TRUE(QFileInfo::exists(name));
    EXPECT_EQ(ListTree(tree.Destination).size(), 1);
}

// A stored profile whose destination holds its own source (or lies inside it) must not treat the user's library as
// orphaned copies, and a copy must never replace its own source.
TEST(WorkerCycle, DestinationOverlappingASourceLosesNothing)
{
    struct Case {
        const char* Name;
        const char* Destination; // relative to the tree's source folder's parent
    };
    const Case cases[] = {{"destination holds the source", ""},
                          {"destination inside the source", "music/copies/"},
                          {"destination is the source", "music/"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString root = testutils::MakeScratchFolder(QStringLiteral("overlap"));
        const QString source = root + QStringLiteral("music/");
        const QString song = WriteAudio(source + QStringLiteral("song.mp3"));
        SetModified(song, -3600);
        Touch(source + QStringLiteral("album/track.ogg"));
        QDir().mkpath(root + QString::fromLatin1(c.Destination));
        TProfileData profile = ProfileFor({source, root + QString::fromLatin1(c.Destination)});
        SaveProfiles({profile});
        const QStringList before = ListTree(root);

        TWorkerHarness harness;
        harness.RunCycle();
        ASSERT_TRUE(harness.DrainJobs());
        const QStringList after = ListTree(root);
        for (const QString& file : before)
            EXPECT_TRUE(after.contains(file)) << file.toStdString();
        EXPECT_EQ(testutils::ReadFile(song).left(9), QByteArray("testaudio"));
        EXPECT_TRUE(harness.LogText().contains(QStringLiteral("it overlaps the source folder")))
            << harness.LogText().toStdString();
    }
}

namespace {

// Every entry below a folder, folders and links included (links not followed), as relative paths, sorted; those
// below Open are left out.
QStringList ListEntries(const QString& folder, const QString& Open = QString())
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (Open.isEmpty() || !(path + QLatin1Char('/')).startsWith(Open))
            entries.append(path.mid(folder.size()));
    }
    entries.sort();
    return entries;
}

} // namespace

// Folders that overlap once links are followed, stored without passing the profile checks: the profile converts,
// copies, rewrites and retries nothing, creates no folder, deletes nothing, and says so once per cycle, while a
// profile beside it goes on as usual.
TEST(WorkerCycle, ProfileWhoseFoldersOverlapThroughLinksWritesAndDeletesNothing)
{
    struct TCase {
        const char* Name;
        std::vector<std::pair<const char*, const char*>> Profiles; // source and destination, below the case's root
        int Overlapping;                                           // which of them overlaps
    };
    const TCase cases[] = {
        {"source through a link, destination inside the real source", {{"musiclink", "music/m2"}}, 0},
        {"destination a link into the source", {{"music", "intomusic"}}, 0},
        {"source inside the destination through a link", {{"outlink/lib", "out"}}, 0},
        {"another profile's destination inside this source through a link",
         {{"music", "out"}, {"other", "musiclink/mp3"}},
         1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString root = testutils::MakeScratchFolder(QStringLiteral("overlap-links"));
        SetModified(WriteAudio(root + QStringLiteral("music/song.flac")), -3600);
        WriteAudio(root + QStringLiteral("music/album/track.ogg"));
        Touch(root + QStringLiteral("music/album/list.m3u"), "#EXTM3U\ntrack.ogg\n");
        Touch(root + QStringLiteral("music/album/cover.jpg"));
        Touch(root + QStringLiteral("music/m2/old.mp3"));
        QDir().mkpath(root + QStringLiteral("music/mp3"));
        WriteAudio(root + QStringLiteral("out/lib/inner.flac"));
        Touch(root + QStringLiteral("out/orphan.mp3"));
        WriteAudio(root + QStringLiteral("other/b.flac"));
        const std::pair<const char*, const char*> links[] = {
            {"music", "musiclink"}, {"music/m2", "intomusic"}, {"out", "outlink"}};
        for (const auto& [target, link] : links)
            ASSERT_TRUE(QFile::link(root + QString::fromLatin1(target), root + QString::fromLatin1(link)));
        std::vector<TProfileData> profiles;
        for (const auto& [source, destination] : c.Profiles)
            profiles.push_back(ProfileFor({root + QString::fromLatin1(source) + QLatin1Char('/'),
                                           root + QString::fromLatin1(destination) + QLatin1Char('/')}));
        profiles = SaveProfiles(profiles);
        const TProfileData& overlapping = profiles[size_t(c.Overlapping)];
        // Only another profile's destination may change.
        const QString open = profiles.size() > 1 ? profiles[0].DestinationFolder : QString();
        const QStringList before = ListEntries(root, open);

        TWorkerHarness harness;
        {
            std::lock_guard guard(harness.Shared.Lock);
            auto entry = ErrorEntry(root + QStringLiteral("music/song.flac"),
                                    overlapping.DestinationFolder + QStringLiteral("song.mp3"), overlapping.ID);
            entry->destination_folder = overlapping.DestinationFolder;
            entry->conversion_type = overlapping.ConversionType;
            entry->job_type = jtCONVERT;
            entry->retry_job = true;
            harness.Shared.ErrorList.push_back(std::move(entry));
        }
        for (int cycle = 0; cycle < 2; ++cycle) {
            harness.RunCycle();
            ASSERT_TRUE(harness.DrainJobs());
            const QStringList problems = harness.Shared.RunProblems();
            ASSERT_EQ(problems.size(), 1) << problems.join(QLatin1Char('\n')).toStdString();
            for (const QString& folder : {overlapping.SourceFolder, overlapping.DestinationFolder})
                EXPECT_TRUE(problems[0].contains(folder)) << problems[0].toStdString();
            EXPECT_TRUE(problems[0].contains(QStringLiteral("it overlaps the source folder")))
                << problems[0].toStdString();
        }
        EXPECT_EQ(ListEntries(root, open).join(QLatin1Char('\n')).toStdString(),
                  before.join(QLatin1Char('\n')).toStdString());
        EXPECT_EQ(harness.LogText().count(QStringLiteral("0 -> Nothing is written or deleted in destination folder %1 "
                                                         "this cycle (source folder %2): it overlaps the source folder")
                                              .arg(overlapping.DestinationFolder, overlapping.SourceFolder)),
                  2);
        {
            std::lock_guard guard(harness.Shared.Lock);
            ASSERT_EQ(harness.Shared.ErrorList.size(), 1u);
            EXPECT_FALSE(harness.Shared.ErrorList.front()->retry_job);
        }
        if (!open.isEmpty()) {
            EXPECT_TRUE(QFileInfo::exists(open + QStringLiteral("song.mp3")));
            EXPECT_FALSE(QFileInfo::exists(open + QStringLiteral("orphan.mp3")));
        }
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Unfinished copies

TEST(WorkerCycle, StaleTemporaryFileIsRemovedButARunningJobsIsNot)
{
    const TTree tree = MakeTree();
    WriteAudio(tree.Source + QStringLiteral("song.flac"));
    WriteAudio(tree.Source + QStringLiteral("slow.flac"));
    TProfileData profile = ProfileFor(tree);
    SaveProfiles({profile});
    const QString stale = tree.Destination + QStringLiteral(".song.qmpart-dead.mp3");
    Touch(stale, "testaudio\n");

    {
        TWorkerHarness harness;
        harness.RunCycle();
        EXPECT_FALSE(QFileInfo::exists(stale));
        // Removed, but never a copy: not counted among the deleted ones.
        EXPECT_EQ(harness.Shared.DeletedFileCount.load(), 0);
        ASSERT_TRUE(harness.DrainJobs());
        EXPECT_EQ(ListTree(tree.Destination), (QStringList{QStringLiteral("slow.mp3"), QStringLiteral("song.mp3")}));
    }

    // A conversion that writes while it runs: its temporary file survives a cycle that runs beside it.
    QFile::remove(tree.Destination + QStringLiteral("slow.mp3"));
    profile.ConversionSettings = QStringLiteral("-behaviour=\"hang\" -partial=\"yes\"");
    SaveProfiles({profile});
    TWorkerHarness harness;
    harness.RunCycle();
    harness.worker().RunJobStep();
    ASSERT_TRUE(WaitFor([&] { return HasTemporaryFile(tree.Destination); }));
    harness.RunCycle();
    EXPECT_TRUE(HasTemporaryFile(tree.Destination));
    EXPECT_FALSE(QFileInfo::exists(tree.Destination + QStringLiteral("slow.mp3")));
}

// Run in child processes by the test below. The first converts with a converter that writes as it goes and never
// ends, until it is killed; the second then runs the cycle that must redo the killed conversion. Disabled, so that
// neither a plain run of this program nor CTest runs them on their own; the test below asks for them.
TEST(WorkerCrashChild, DISABLED_ConvertsUntilKilled)
{
    const QString source = QString::fromUtf8(qgetenv("QM_CRASH_SOURCE"));
    const QString destination = QString::fromUtf8(qgetenv("QM_CRASH_DESTINATION"));
    if (source.isEmpty())
        GTEST_SKIP() << "runs only as the child of KilledConversionLeavesNoFileAndIsRedone";
    TProfileData profile = ProfileFor(TTree{source, destination});
    profile.ConversionSettings = QStringLiteral("-behaviour=\"hang\" -partial=\"yes\" -cancel=\"keep\"");
    SaveProfiles({profile});
    TWorkerHarness harness;
    harness.RunCycle();
    for (;;) {
        harness.worker().RunJobStep();
        harness.worker().RunProgressStep();
        QThread::msleep(20);
    }
}

TEST(WorkerCrashChild, DISABLED_RedoesTheKilledConversion)
{
    const QString source = QString::fromUtf8(qgetenv("QM_REDO_SOURCE"));
    const QString destination = QString::fromUtf8(qgetenv("QM_REDO_DESTINATION"));
    if (source.isEmpty())
        GTEST_SKIP() << "runs only as the child of KilledConversionLeavesNoFileAndIsRedone";
    SaveProfiles({ProfileFor(TTree{source, destination})});
    TWorkerHarness harness;
    harness.RunCycle();
    ASSERT_TRUE(harness.DrainJobs());
}

// Runs the test program's case Name in a child process with Variables set; its exit code, or -1 when it did not
// end by itself.
int RunChildCase(const char* Name, const QList<std::pair<const char*, QString>>& Variables, QProcess& Child,
                 bool WaitForEnd)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [Variable, Value] : Variables)
        environment.insert(QString::fromLatin1(Variable), Value);
    Child.setProcessEnvironment(environment);
    Child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + QLatin1String(Name),
                                                          QStringLiteral("--gtest_also_run_disabled_tests")});
    if (!Child.waitForStarted())
        return -1;
    if (!WaitForEnd)
        return 0;
    return Child.waitForFinished(300000) && Child.exitStatus() == QProcess::NormalExit ? Child.exitCode() : -1;
}

// A conversion killed with its process leaves only its hidden working file, never a half-written copy under the real
// name, and the next run converts the source again. Both runs are processes of their own; this one only starts them
// and looks at the files. (In a process that had started a child and seen it killed, the thread sanitizer reported
// a lock-guarded list of the test converter as racing; conversions it checks run in fresh processes.)
TEST(WorkerCrash, KilledConversionLeavesNoFileAndIsRedone)
{
    const TTree tree = MakeTree();
    WriteAudio(tree.Source + QStringLiteral("song.flac"));
    QProcess converting;
    ASSERT_EQ(RunChildCase("WorkerCrashChild.DISABLED_ConvertsUntilKilled",
                           {{"QM_CRASH_SOURCE", tree.Source}, {"QM_CRASH_DESTINATION", tree.Destination}}, converting,
                           false),
              0);
    const bool started = WaitFor([&] { return HasTemporaryFile(tree.Destination); });
    ::kill(pid_t(converting.processId()), SIGKILL);
    converting.waitForFinished();
    ASSERT_TRUE(started);

    // The half-written file never carries the real name.
    EXPECT_FALSE(QFileInfo::exists(tree.Destination + QStringLiteral("song.mp3")));
    EXPECT_TRUE(HasTemporaryFile(tree.Destination));

    QProcess redoing;
    EXPECT_EQ(RunChildCase("WorkerCrashChild.DISABLED_RedoesTheKilledConversion",
                           {{"QM_REDO_SOURCE", tree.Source}, {"QM_REDO_DESTINATION", tree.Destination}}, redoing, true),
              0);
    EXPECT_EQ(ListTree(tree.Destination), QStringList{QStringLiteral("song.mp3")});
    EXPECT_TRUE(testutils::ReadFile(tree.Destination + QStringLiteral("song.mp3")).contains("converted-with="))
        << testutils::ReadFile(tree.Destination + QStringLiteral("song.mp3")).toStdString();
}

} // namespace
