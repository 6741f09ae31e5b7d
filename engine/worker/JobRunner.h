#pragma once
// TJobRunner: the job list. Source files and retried error entries become jobs; copies (and playlists) run at once
// on the worker thread; conversions go to a free converter of the pool and are polled; ended jobs leave the list,
// finished ones with their copy's record, failed ones into the error list. Every conversion and copy writes to a
// hidden temporary name and is renamed onto its destination only when it ended well and its data is on the disk.
// The copies a step starts go in one batch: their data is written on a few threads, flushed to the disk together,
// and only then renamed onto their names, in order. A failed file is tried again when its source changes (or when
// the user asks).
//
// Owner: the replication worker, one for its life; the pool of converters and the list of waiting source files are
// the worker's, the jobs' own bookkeeping (the source stamps, checksums and retags of the running jobs, the
// cancelled conversions still ending) is the runner's. Threads: the worker thread alone adds and removes jobs, so
// it reads the job list without the lock, but every change to either list or to an entry is made under the shared
// lock; log lines are written after it is released.

#include "CopyRetagger.h"
#include "FileEntry.h"
#include "FileEntryList.h"
#include "FileSystem.h"
#include "JobEntry.h"
#include "LibraryWalker.h"
#include "PlaylistMirror.h"
#include "SourceCollector.h"
#include "WorkerContext.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <cstdint>
#include <memory>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

class TJobRunner {
public:
    using TConverterPool = std::vector<std::unique_ptr<TConverterLibrary>>;
    TJobRunner(const TWorkerContext& Context, TFileEntryList& Sources, const TConverterPool& Converters,
               TPlaylistMirror& Playlists, TCopyRetagger& Retagger, TSourceCollector& Collector, TLibraryWalker& Walker)
        : FContext(Context), FSources(Sources), FConverters(Converters), FPlaylists(Playlists), FRetagger(Retagger),
          FCollector(Collector), FWalker(Walker)
    {
    }

    // The steps of the loop: error entries marked for retry, then waiting source files, become jobs (up to the
    // configured number of simultaneous jobs); waiting jobs start; running conversions are polled; ended jobs go.
    void AddRetryJobs();
    void AddJobs();
    void StartJobs();
    void UpdateProgress();
    void CleanupFinishedJobs();
    void StartConversion(TJobEntry& Job);
    // Copies the job's file now (a playlist job writes its playlist): the job has ended when this returns, unless
    // a stop came first (it then waits again).
    void RunCopyJob(TJobEntry& Job);

    bool IsSourceInJobList(const QString& Source, int32_t ProfileID) const;
    int32_t CountRetryEntries() const;
    int32_t FindFreeConverter() const;
    TConverterLibrary* PoolConverter(int32_t Index) const;
    // Whether a hidden temporary file is a running job's, or a cancelled conversion's still ending.
    bool IsTemporaryFileOfJob(const QString& Path) const;
    void RemoveTemporaryFile(TJobEntry& Job);
    // Whether a running conversion has reached progress 100 (peeked, without taking its messages), or a
    // cancelled one has stopped.
    bool ConversionEnded() const;
    // Whether a conversion that was cancelled after its job failed is still ending (its temporary file then goes).
    bool ConversionsRetiring() const { return !FRetiringConversions.empty(); }
    // Cancels every running conversion and waits (bounded) until the library has retired each; for the end.
    void EndRunningConversions();
    // Forgets the jobs' bookkeeping (the worker's start and end).
    void Forget();
    // Change detection: removes the error entry of a source file that changed since it failed and answers true
    // (the file is then to be done again).
    bool ForgetErrorOfChangedSource(const TFileEntry& File);

private:
    // Ends a job: state failed, marked for removal, its message set, and the line logged at level 0.
    void FailJob(TJobEntry& Job, const QString& Message, const QString& LogLine);
    // Whether a job's source is there, readable and not locked; otherwise the job fails with the reason, its log
    // line naming what it was Doing ("copying", "converting").
    bool SourceUsable(TJobEntry& Job, const QString& Doing);
    // Ends a job whose file was renamed onto its destination: state finished, marked for removal, the destination's
    // folder flushed to the disk, and Text logged.
    void FinishPublishedJob(TJobEntry& Job, const QString& Text);
    // The same without the folder's flush, for a batch that flushes its folders together afterwards.
    void EndPublishedJob(TJobEntry& Job, const QString& Text);
    // The loop of StartJobs over the waiting jobs.
    void StartJobsOfList();
    // Renames a finished job's temporary file onto its destination; false (job failed) when that is impossible.
    bool CommitTemporaryFile(TJobEntry& Job);
    // Records, for a finished job, the source its copy was made from and the copy as written (facts cache).
    void RecordFinishedCopy(const TJobEntry& Job);
    // At a conversion job's start: true when its copy took the source's new tags instead (the job is done).
    bool RetagInsteadOfConverting(TJobEntry& Job);
    void RunPlaylistJob(TJobEntry& Job);
    // A copy job joins the step's batch (a playlist job is written at once); WriteCopyBatch ends every job of it.
    void QueueCopyJob(TJobEntry& Job);
    void WriteCopyBatch();
    // Whether a waiting source file becomes a copy whatever its file holds: such jobs take a copy's place, not one
    // of the simultaneous jobs (AddJobs).
    bool CopiedWithoutReading(const TFileEntry& File, const TProfileData& Profile) const;
    void PollRetiringConversions();
    // Records in a new error entry its source's size and last-write time, unless the job recorded them at its start.
    void NoteFailedSource(TJobEntry& Entry);

    const TWorkerContext& FContext;
    TFileEntryList& FSources;
    const TConverterPool& FConverters;
    TPlaylistMirror& FPlaylists;
    TCopyRetagger& FRetagger;
    TSourceCollector& FCollector;
    TLibraryWalker& FWalker;
    // The source of each started job as it was when the job started: recorded with the copy when the job finishes.
    std::unordered_map<const TJobEntry*, TFileStamp> FJobSourceStamps;
    // Of the jobs in the list: the audio checksum of each one's source, and those done by a retag.
    std::unordered_map<const TJobEntry*, QByteArray> FJobAudioChecksums;
    QSet<const TJobEntry*> FRetaggedJobs;
    // Conversions whose job has ended (failed) while the library still ran them: they were told to stop, and their
    // converter stays held until the library has retired them, so that nothing of theirs (a late message, a file
    // still being written) reaches the next job on that converter. Their temporary file is removed then.
    struct TRetiringConversion {
        int32_t ConverterIndex = -1;
        QString TemporaryFile;
    };
    std::vector<TRetiringConversion> FRetiringConversions;
    // The copies the running step has started: the job, its files' native paths, the file system it goes to and
    // how its copy went.
    struct TPendingCopy {
        TJobEntry* Job = nullptr;
        QByteArray Source;
        QByteArray Temporary;
        dev_t Device = 0;
        int Error = 0;
        bool Cancelled = false; // not begun when a stop came: the job waits again
    };
    std::vector<TPendingCopy> FCopyBatch;
    bool FPriorityWarningLogged = false;
};
