// The worker's side of the job list (TJobRunner does the work): the steps the loop, a one-shot run and the tests
// drive.

#include "ReplicationWorker.h"

#include "ErrorEntries.h"

void TReplicationWorker::AddRetryJobsToJobList()
{
    FJobs.AddRetryJobs();
}

void TReplicationWorker::AddJobsToJobList()
{
    FJobs.AddJobs();
}

void TReplicationWorker::StartJobsInJobList()
{
    FJobs.StartJobs();
}

void TReplicationWorker::UpdateJobProgress()
{
    FJobs.UpdateProgress();
}

void TReplicationWorker::CleanupFinishedJobs()
{
    FJobs.CleanupFinishedJobs();
}

bool TReplicationWorker::IsSourceInJobList(const QString& Source, int32_t ProfileID) const
{
    return FJobs.IsSourceInJobList(Source, ProfileID);
}

bool TReplicationWorker::IsSourceInErrorList(const QString& Source, int32_t ProfileID) const
{
    return ::IsSourceInErrorList(FShared, Source, ProfileID);
}

int32_t TReplicationWorker::CountRetryEntries() const
{
    return FJobs.CountRetryEntries();
}

int32_t TReplicationWorker::FindFreeConverter() const
{
    return FJobs.FindFreeConverter();
}

void TReplicationWorker::StartConversion(TJobEntry& Job)
{
    FJobs.StartConversion(Job);
}

void TReplicationWorker::RunCopyJob(TJobEntry& Job)
{
    FJobs.RunCopyJob(Job);
}
