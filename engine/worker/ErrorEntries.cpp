/*
 * Fills entries that stand as failed without a job having run, and finds error entries by source
 * and profile: one by a walk that takes the shared lock itself, or many through a hash built under
 * the caller's lock.
 */
#include "ErrorEntries.h"

#include "DateTimes.h"

#include <mutex>

void FillReportEntry(TJobEntry& Entry, const TProfileData* Profile, int32_t ProfileID, const QString& Source,
                     const QString& Destination, const QString& Message)
{
    Entry.profile_id = ProfileID;
    Entry.source_file = Source;
    Entry.destination_file = Destination;
    // Without a profile these fields keep whatever Entry held before.
    if (Profile) {
        Entry.destination_folder = Profile->DestinationFolder;
        Entry.conversion_type = Profile->ConversionType;
        Entry.conversion_settings = Profile->ConversionSettings;
        Entry.dsp_settings = Profile->DSPSettings;
        Entry.write_through_tags = Profile->WriteThroughTags;
    }
    Entry.converter_index = -1;
    Entry.job_type = jtCONVERT;
    Entry.job_status = jsFAILED;
    Entry.last_message = Message;
    Entry.ignore_job = true;
    Entry.retry_job = false;
    // One reading of the clock, so start and end are equal and the duration is zero.
    Entry.start_time = Entry.end_time = Entry.last_modified = Now();
}

bool IsSourceInErrorList(TWorkerSharedState& Shared, const QString& Source, int32_t ProfileID)
{
    std::lock_guard guard(Shared.Lock);
    for (const auto& entry : Shared.ErrorList)
        if (entry && entry->source_file == Source && entry->profile_id == ProfileID)
            return true;
    return false;
}

QHash<QString, TJobEntry*> ErrorEntriesByIdentity(const TJobList& Errors)
{
    QHash<QString, TJobEntry*> entries;
    for (const auto& entry : Errors)
        if (entry)
            entries.insert(SourceIdentity(entry->source_file, entry->profile_id), entry.get());
    // Of two entries with the same identity the later one in the list wins. The pointers are
    // borrowed: removing an entry from the list leaves its pointer here dangling.
    return entries;
}
