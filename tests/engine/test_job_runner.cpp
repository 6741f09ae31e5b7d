// TJobRunner on its own: a copy from the list of waiting files to its published destination and its record, the
// reasons a job fails and where a failed job goes, retries asked for by the user, and a failed file tried again
// when its source changes.

#include "JobRunner.h"

#include "CopyRetagger.h"
#include "DestinationNamer.h"
#include "FactsCache.h"
#include "FileEntryList.h"
#include "LibraryWalker.h"
#include "PlaylistMirror.h"
#include "SourceCollector.h"
#include "partcontext.h"
#include "sourcetesthelpers.h"
#include "testutils.h"
#include "workerfixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <mutex>

using namespace workerfixture;
using partcontext::Entry;
using sourcetesthelpers::Touch;

namespace {

class JobRunner : public partcontext::TPartTest {
protected:
    // A waiting ancillary file (copied, never converted) of the profile.
    void Wait(const QString& Source, const QString& Destination)
    {
        auto file = Entry(Source, FProfileID, Destination, true);
        EXPECT_TRUE(ReadFileStamp(Source, file->Stamp));
        file->Size = file->Stamp.Size;
        FParts->Sources.push_back(std::move(file));
    }
    std::vector<TJobEntry> Errors() const
    {
        std::vector<TJobEntry> errors;
        std::lock_guard guard(FParts->Harness.Shared.Lock);
        for (const auto& entry : FParts->Harness.Shared.ErrorList)
            errors.push_back(*entry);
        return errors;
    }
    void AddError(const QString& Source, bool Retry, bool Report = false)
    {
        auto entry = std::make_unique<TJobEntry>();
        entry->source_file = Source;
        entry->destination_file = FTree.Destination + "x.jpg";
        entry->destination_folder = FTree.Destination;
        entry->profile_id = FProfileID;
        entry->job_type = jtCOPY;
        entry->retry_job = Retry;
        entry->ignore_job = Report;
        std::lock_guard guard(FParts->Harness.Shared.Lock);
        FParts->Harness.Shared.ErrorList.push_back(std::move(entry));
    }
};

TEST_F(JobRunner, ACopyIsPublishedWholeAndRecorded)
{
    const QString source = FTree.Source + "A/cover.jpg";
    const QString destination = FTree.Destination + "A/cover.jpg";
    Touch(source, "a picture");
    Wait(source, destination);
    FParts->Jobs.AddJobs();
    EXPECT_TRUE(FParts->Sources.empty()) << "the waiting file became a job";
    ASSERT_EQ(FParts->Harness.Shared.JobList.size(), 1u);
    EXPECT_TRUE(FParts->Jobs.IsSourceInJobList(source, FProfileID));

    FParts->Jobs.StartJobs();
    const TJobEntry& job = *FParts->Harness.Shared.JobList.front();
    EXPECT_EQ(job.job_status, jsFINISHED);
    EXPECT_EQ(job.last_message, QStringLiteral("File copy completed '%1' to '%2'").arg(source, destination));
    EXPECT_EQ(testutils::ReadFile(destination), QByteArray("a picture"));
    EXPECT_FALSE(HasTemporaryFile(FTree.Destination));

    FParts->Jobs.CleanupFinishedJobs();
    EXPECT_TRUE(FParts->Harness.Shared.JobList.empty());
    EXPECT_EQ(FParts->Harness.Shared.CopiedFileCount.load(), 1);
    EXPECT_TRUE(Errors().empty());
    // The copy's record names its source as the job found it.
    TCopyRecord record;
    ASSERT_TRUE(FParts->Harness.worker().FactsCache()->FindCopy(destination, record));
    EXPECT_EQ(record.Source, source);
    EXPECT_EQ(record.ProfileID, FProfileID);
    TFileStamp stamp;
    ASSERT_TRUE(ReadFileStamp(source, stamp));
    EXPECT_EQ(record.SourceStamp.Size, stamp.Size);
}

// Copies beyond the simultaneous jobs go in one batch; a stop that comes before or while the batch is written ends
// it early: the copies already written are published whole, the others wait again as jobs not started, nothing
// fails and nothing is left under a temporary name. Started again, the waiting ones are copied.
TEST_F(JobRunner, ABatchOfCopiesStoppedEarlyLeavesWholeCopiesAndWaitingJobs)
{
    constexpr int Files = 60;
    for (int i = 0; i < Files; ++i) {
        const QString name = QStringLiteral("A/%1.jpg").arg(i);
        Touch(FTree.Source + name, QByteArray(4096 + i, char('a' + i % 26)));
        Wait(FTree.Source + name, FTree.Destination + name);
    }
    FParts->Jobs.AddJobs();
    ASSERT_EQ(FParts->Harness.Shared.JobList.size(), size_t(Files)) << "copies do not wait for conversion places";
    // The start of every job looks at the request once; the batch then finds it made, before its first file (the
    // request is looked at again for each file this thread writes).
    int asked = 0;
    FParts->Context.StopRequested = [&] { return ++asked > Files; };
    FParts->Jobs.StartJobs();

    int waiting = 0;
    for (const auto& job : FParts->Harness.Shared.JobList) {
        EXPECT_NE(job->job_status, jsFAILED) << job->last_message.toStdString();
        EXPECT_TRUE(job->temp_file.isEmpty());
        if (job->job_status == jsFINISHED) {
            EXPECT_EQ(testutils::ReadFile(job->destination_file), testutils::ReadFile(job->source_file))
                << job->destination_file.toStdString();
        } else {
            ++waiting;
            EXPECT_EQ(job->job_status, jsWAITING);
            EXPECT_FALSE(QFileInfo::exists(job->destination_file)) << job->destination_file.toStdString();
        }
    }
    EXPECT_EQ(waiting, Files);
    EXPECT_FALSE(HasTemporaryFile(FTree.Destination));

    FParts->Context.StopRequested = [] { return false; };
    FParts->Jobs.StartJobs();
    for (const auto& job : FParts->Harness.Shared.JobList) {
        EXPECT_EQ(job->job_status, jsFINISHED) << job->destination_file.toStdString();
        EXPECT_EQ(testutils::ReadFile(job->destination_file), testutils::ReadFile(job->source_file));
    }
    EXPECT_FALSE(HasTemporaryFile(FTree.Destination));
}

TEST_F(JobRunner, AFailedJobSaysWhyAndGoesToTheErrorList)
{
    struct TCase {
        const char* What;
        QString Source;
        QString Destination;
        QString Message;
    };
    Touch(FTree.Source + "here.jpg");
    const std::vector<TCase> cases = {
        {"source gone", FTree.Source + "gone.jpg", FTree.Destination + "gone.jpg",
         "Error: source file no longer exists."},
        {"destination is the source", FTree.Source + "here.jpg", FTree.Source + "here.jpg",
         "Error: destination file is the source file."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        {
            std::lock_guard guard(FParts->Harness.Shared.Lock);
            FParts->Harness.Shared.ErrorList.clear();
        }
        auto file = Entry(c.Source, FProfileID, c.Destination, true);
        FParts->Sources.push_back(std::move(file));
        FParts->Jobs.AddJobs();
        FParts->Jobs.StartJobs();
        FParts->Jobs.CleanupFinishedJobs();
        EXPECT_TRUE(FParts->Harness.Shared.JobList.empty());
        const std::vector<TJobEntry> errors = Errors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].source_file, c.Source);
        EXPECT_EQ(errors[0].job_status, jsFAILED);
        EXPECT_EQ(errors[0].last_message, c.Message);
        EXPECT_FALSE(errors[0].retry_job);
    }
    EXPECT_EQ(FParts->Harness.Shared.CopiedFileCount.load(), 0);
}

TEST_F(JobRunner, RetriesTheUserAskedFor)
{
    const QString source = FTree.Source + "a.jpg";
    Touch(source);
    AddError(source, true);
    AddError(FTree.Source + "b.jpg", false);
    AddError(FTree.Source + "c.jpg", true, true); // a report of two sources with one destination
    EXPECT_EQ(FParts->Jobs.CountRetryEntries(), 2);
    FParts->Jobs.AddRetryJobs();

    ASSERT_EQ(FParts->Harness.Shared.JobList.size(), 1u);
    const TJobEntry& job = *FParts->Harness.Shared.JobList.front();
    EXPECT_EQ(job.source_file, source);
    EXPECT_EQ(job.job_status, jsWAITING);
    EXPECT_EQ(job.last_message, QStringLiteral("Retrying replication"));
    // The report is dropped (the next cycle decides afresh); the entry not marked stays.
    const std::vector<TJobEntry> errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].source_file, FTree.Source + "b.jpg");
    EXPECT_TRUE(FParts->Logged(etINFO).contains("Retrying replication for file: " + source));
}

TEST_F(JobRunner, AFailedFileIsTriedAgainWhenItsSourceChanges)
{
    const QString source = FTree.Source + "a.jpg";
    Touch(source, "before");
    auto file = Entry(source, FProfileID, FTree.Destination + "a.jpg", true);
    ASSERT_TRUE(ReadFileStamp(source, file->Stamp, &file->FileDateTime));
    file->Size = file->Stamp.Size;
    // It failed as it is now (its job named the source itself as the destination); the failure noted its facts.
    FParts->Sources.push_back(Entry(source, FProfileID, FTree.Source + "a.jpg", true));
    FParts->Jobs.AddJobs();
    FParts->Jobs.StartJobs();
    FParts->Jobs.CleanupFinishedJobs();
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0].source_file_size, file->Size);

    EXPECT_FALSE(FParts->Jobs.ForgetErrorOfChangedSource(*file)) << "unchanged: it waits for the user";
    EXPECT_EQ(Errors().size(), 1u);
    file->Size += 1;
    EXPECT_TRUE(FParts->Jobs.ForgetErrorOfChangedSource(*file));
    EXPECT_TRUE(Errors().empty());
    EXPECT_TRUE(FParts->Logged(etINFO).contains("Source file changed since it failed, trying again: " + source));
}

} // namespace
