// What the front end asks of the worker beyond its loop: a stop request while the caller's own thread runs the
// cycle (the one-shot run), a walk over a large tree that ends on request, failed files tried again when their
// source changes, and every log line, the configuration dump included, for --verbose.

#include "CommonTypes.h"
#include "DateTimes.h"
#include "DirectoryScanner.h"
#include "JobEntry.h"
#include "ProfileData.h"
#include "testutils.h"
#include "workerfixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <atomic>
#include <gtest/gtest.h>
#include <ostream>
#include <thread>

using namespace workerfixture;

namespace {

std::vector<TJobEntry> ErrorEntries(TWorkerHarness& harness)
{
    std::lock_guard guard(harness.Shared.Lock);
    std::vector<TJobEntry> entries;
    for (const auto& entry : harness.Shared.ErrorList)
        entries.push_back(*entry);
    return entries;
}

// ---------------------------------------------------------------------------------------------------------------
// Stop requests

TEST(WorkerStop, RequestFromAnotherThreadEndsACycleRunOnTheCallersThreadAndDeletesNothing)
{
    // Orphans a finished cycle would delete.
    const TTree tree = MakeTree();
    for (int i = 0; i < 30; ++i)
        SetModified(WriteAudio(tree.Source + QStringLiteral("Album %1/%2.flac").arg(i / 15).arg(i)), -3600);
    const QStringList orphans = {QStringLiteral("Gone/old.mp3"), QStringLiteral("stale.mp3")};
    for (const QString& orphan : orphans)
        ASSERT_TRUE(testutils::WriteFile(tree.Destination + orphan, "copy\n"));
    SaveProfiles({ProfileFor(tree)});

    TWorkerHarness harness;
    ASSERT_FALSE(harness.worker().isRunning());
    // Asked from another thread once the filters are under way, as a signal thread would; the cycle waits for the
    // request, so that it does not matter how fast the passes are.
    std::atomic<bool> filtering{false}, requested{false};
    harness.worker().LogLineWritten = [&](const QString& line, TLogLevel) {
        if (!filtering && line.contains(QStringLiteral("Applying filter to source file"))) {
            filtering = true;
            WaitFor([&] { return requested.load(); });
        }
    };
    std::thread requester([&] {
        WaitFor([&] { return filtering.load(); });
        harness.worker().RequestStop();
        requested = true;
    });
    harness.RunCycle();
    filtering = true;
    requester.join();

    EXPECT_TRUE(harness.worker().StopRequested());
    EXPECT_TRUE(harness.worker().Interrupted());
    // Nothing of the interrupted cycle is acted on: no deletion, no job.
    EXPECT_EQ(ListTree(tree.Destination), QStringList({QStringLiteral("Gone/old.mp3"), QStringLiteral("stale.mp3")}));
    EXPECT_TRUE(harness.worker().SourceFileList().empty());
    harness.worker().RunJobStep();
    std::lock_guard guard(harness.Shared.Lock);
    EXPECT_TRUE(harness.Shared.JobList.empty());
}

TEST(DirectoryScannerStop, WalkEndsWhenTheCheckSaysSoAndSaysItWasCutShort)
{
    const QString root = testutils::MakeScratchFolder(QStringLiteral("walk"));
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("a%1/b").arg(i)));

    TDirectoryScanner finder;
    int asked = 0;
    finder.SetStopCheck([&] { return ++asked > 5; });
    finder.GetDirectories(root);
    EXPECT_TRUE(finder.Stopped());
    EXPECT_LT(finder.Directories().size(), 10);
    EXPECT_GE(finder.GetNumDirectoriesInDirectory(root), 0);
    EXPECT_TRUE(finder.Stopped());

    // A check that never fires leaves the walk whole, and a later walk is not marked by an earlier stop.
    finder.SetStopCheck([] { return false; });
    finder.GetDirectories(root);
    EXPECT_FALSE(finder.Stopped());
    EXPECT_EQ(finder.Directories().size(), 81);
    EXPECT_EQ(finder.GetNumDirectoriesInDirectory(root), 80);
}

// ---------------------------------------------------------------------------------------------------------------
// Failed files tried again when their source changes

enum class TSourceChange { None, Time, Size };

struct TRetryCase {
    const char* Name;
    TSourceChange Change;
    bool Retried;
};

void PrintTo(const TRetryCase& c, std::ostream* out)
{
    *out << c.Name;
}

class WorkerRetryOnChangeTest : public ::testing::TestWithParam<TRetryCase> {};

TEST_P(WorkerRetryOnChangeTest, FailedFileComesBackOnlyWhenItsSourceChanged)
{
    const TRetryCase& c = GetParam();
    const TTree tree = MakeTree();
    const QString source = WriteAudio(tree.Source + QStringLiteral("song.flac"));
    // A time the file system keeps exactly, so that putting it back after a rewrite changes only the size.
    const TDateTime when = Now() - 1.0 / 24;
    ASSERT_TRUE(SetFileModificationTime(source, when));
    TProfileData profile = ProfileFor(tree);
    profile.ConversionSettings = QStringLiteral("-behaviour=\"fail\"");
    const int32_t id = SaveProfiles({profile})[0].ID;

    TWorkerHarness harness;
    harness.RunCycle();
    ASSERT_TRUE(harness.DrainJobs());
    std::vector<TJobEntry> errors = ErrorEntries(harness);
    ASSERT_EQ(errors.size(), 1u);
    // The entry remembers the source as it was when the job failed.
    EXPECT_EQ(errors[0].source_file_size, QFileInfo(source).size());
    EXPECT_EQ(errors[0].source_file_date_time, GetFileModificationTime(source));

    switch (c.Change) {
    case TSourceChange::None:
        break;
    case TSourceChange::Time:
        ASSERT_TRUE(SetFileModificationTime(source, when + 10.0 / 86400));
        break;
    case TSourceChange::Size:
        WriteAudio(source, {{QStringLiteral("title"), QStringLiteral("Fixed")}});
        ASSERT_TRUE(SetFileModificationTime(source, when));
        ASSERT_EQ(GetFileModificationTime(source), errors[0].source_file_date_time);
        break;
    }
    harness.RunCycle();
    const TFileEntryList& pending = harness.worker().SourceFileList();
    ASSERT_EQ(pending.size(), c.Retried ? 1u : 0u);
    errors = ErrorEntries(harness);
    if (c.Retried) {
        EXPECT_EQ(pending.front()->FileName, source);
        EXPECT_TRUE(errors.empty());
        EXPECT_TRUE(harness.LogText().contains(
            QStringLiteral("2 -> Source file changed since it failed, trying again: %1").arg(source)))
            << harness.LogText().toStdString();
        // Done again, it fails again and is remembered with the source as it is now.
        ASSERT_TRUE(harness.DrainJobs());
        errors = ErrorEntries(harness);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].source_file_size, QFileInfo(source).size());
        EXPECT_EQ(errors[0].source_file_date_time, GetFileModificationTime(source));
    } else {
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].profile_id, id);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WorkerRetryOnChangeTest,
                         ::testing::Values(TRetryCase{"Unchanged", TSourceChange::None, false},
                                           TRetryCase{"Touched", TSourceChange::Time, true},
                                           TRetryCase{"RewrittenWithTheSameTime", TSourceChange::Size, true}),
                         [](const ::testing::TestParamInfo<TRetryCase>& info) { return std::string(info.param.Name); });

TEST(WorkerRetry, EntryWithoutSourceFactsWaitsForTheUser)
{
    // An entry that holds no facts (its source was missing when it failed) is never taken for a changed source.
    const TTree tree = MakeTree();
    const QString source = WriteAudio(tree.Source + QStringLiteral("song.flac"));
    const int32_t id = SaveProfiles({ProfileFor(tree)})[0].ID;
    TWorkerHarness harness;
    {
        auto entry = std::make_unique<TJobEntry>();
        entry->source_file = source;
        entry->destination_file = tree.Destination + QStringLiteral("song.mp3");
        entry->destination_folder = tree.Destination;
        entry->conversion_type = QStringLiteral("mp3 (Lame)");
        entry->job_type = jtCONVERT;
        entry->profile_id = id;
        entry->job_status = jsFAILED;
        std::lock_guard guard(harness.Shared.Lock);
        harness.Shared.ErrorList.push_back(std::move(entry));
    }
    harness.RunCycle();
    EXPECT_TRUE(harness.worker().SourceFileList().empty());
    EXPECT_EQ(ErrorEntries(harness).size(), 1u);

    // The user's request marks it, and the next job step makes it a job.
    EXPECT_EQ(harness.Shared.MarkAllErrorsForRetry(Now()), 1);
    EXPECT_TRUE(harness.Shared.UserCommandPending.load());
    harness.worker().RunJobStep();
    {
        std::lock_guard guard(harness.Shared.Lock);
        ASSERT_EQ(harness.Shared.JobList.size(), 1u);
        EXPECT_EQ(harness.Shared.JobList.front()->source_file, source);
        EXPECT_TRUE(harness.Shared.ErrorList.empty());
    }
    ASSERT_TRUE(harness.DrainJobs());
    EXPECT_EQ(ListTree(tree.Destination), QStringList{QStringLiteral("song.mp3")});
}

// ---------------------------------------------------------------------------------------------------------------
// --verbose

TEST(WorkerDump, VerboseHookGetsTheDumpAlsoBelowTracingLevel)
{
    SaveProfiles({}, 4, etINFO);
    TWorkerHarness harness;
    QStringList hooked;
    harness.worker().LogHookLevel = etDEBUG;
    harness.worker().LogLineWritten = [&](const QString& line, TLogLevel) { hooked.append(line); };
    harness.worker().DumpConfiguration();
    EXPECT_TRUE(hooked.join(QLatin1Char('\n')).contains(QStringLiteral("3 -> Configuration Dump")))
        << hooked.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(hooked.join(QLatin1Char('\n')).contains(QStringLiteral("3 -> Logging level: 2")))
        << hooked.join(QLatin1Char('\n')).toStdString();
    // The file keeps to its level.
    EXPECT_FALSE(harness.LogText().contains(QStringLiteral("Configuration Dump"))) << harness.LogText().toStdString();
}

} // namespace
