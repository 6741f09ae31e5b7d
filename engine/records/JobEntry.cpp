#include "JobEntry.h"

bool CopyJobRecord(const TJobEntry* Source, TJobEntry* Destination)
{
    if (Source == nullptr || Destination == nullptr)
        return false;
    try {
        // The whole record is copied so that a field added later is carried along; the state that belongs to the
        // destination's own list entry is put back afterwards.
        const bool removeJobFromJoblist = Destination->remove_job_from_joblist;
        const int32_t progress = Destination->progress;
        const bool selected = Destination->selected;
        const bool retryJob = Destination->retry_job;
        const bool ignoreJob = Destination->ignore_job;
        *Destination = *Source;
        Destination->remove_job_from_joblist = removeJobFromJoblist;
        Destination->progress = progress;
        Destination->selected = selected;
        Destination->retry_job = retryJob;
        Destination->ignore_job = ignoreJob;
        Destination->converter_index = -1;
        return true;
    } catch (...) {
        return false;
    }
}
