// Failed files tried again without a window: an error entry remembers its source's size and last-write time from
// when it failed, and a cycle that finds the source changed since then forgets the entry and queues the file
// anew. (The user's own request, "murelo retry" or SIGHUP, marks every entry through the shared state.)

#include "CommonTypes.h"
#include "FileEntry.h"
#include "FileSystem.h"
#include "JobEntry.h"
#include "ReplicationWorker.h"

void TReplicationWorker::NoteFailedSource(TJobEntry& Entry)
{
    WriteLog(QStringLiteral("Failed file kept for a retry: %1").arg(Entry.source_file), etDEBUG);
    // Facts the record already holds stay (read when its job started, or when an earlier attempt failed): a source
    // that changed since then counts as changed, and is tried once more.
    if (Entry.source_file_date_time != 0)
        return;
    const TDateTime time = GetFileDateTime(Entry.source_file);
    const int64_t size = time != 0 ? GetFileSize64(Entry.source_file) : 0;
    std::lock_guard guard(FShared.Lock);
    Entry.source_file_date_time = time;
    Entry.source_file_size = size;
}

bool TReplicationWorker::ForgetErrorOfChangedSource(const TFileEntry& File)
{
    bool forgotten = false;
    {
        std::lock_guard guard(FShared.Lock);
        TJobList& errors = FShared.ErrorList;
        for (auto entry = errors.begin(); entry != errors.end(); ++entry) {
            const TJobEntry* item = entry->get();
            if (!item || item->source_file != File.FileName || item->profile_id != File.ProfileID)
                continue;
            // An entry without the facts (its source was missing when it failed) waits for the user.
            if (item->source_file_date_time == 0 ||
                (item->source_file_date_time == File.FileDateTime && item->source_file_size == File.Size))
                return false;
            errors.erase(entry);
            forgotten = true;
            break;
        }
    }
    if (forgotten)
        WriteLog(QStringLiteral("Source file changed since it failed, trying again: %1").arg(File.FileName), etINFO);
    return forgotten;
}
