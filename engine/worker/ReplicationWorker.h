#pragma once
// TReplicationWorker: the one background thread that does all replication work. It is the loop and the owner: it
// keeps its own configuration store (re-read when its files change), the folder watch, the facts cache, a pool of
// converters, the list of valid source files of the current cycle, and writes the daily log. The windows observe it
// through TWorkerSharedState. Each part of the work is a class of its own, made by the worker and handed what it needs
// (TWorkerContext, and the other parts it works with), never the worker itself:
//   TSourceCollector     the valid source files of a cycle and the filters (through TLibraryWalker)
//   TDestinationNamer    destination names; TCollisionResolver: several sources with one destination
//   TDestinationCleanup  where to delete, deletions, error entries, empty folders
//   TJobRunner           the job list: adding, starting, polling and clearing jobs, retries
//   TCopyRetagger        copies whose source changed in its tags alone, and the old names they leave
//   TPlaylistMirror      playlists written for the mirror
//
// Threads: everything here runs on the worker thread, except the hooks, which the worker hands to the window
// thread through RunOnWindowThread (and waits for). The worker's own code is split by concern:
//   ReplicationWorker.cpp          the loop, start and shut-down, the log, the configuration dump, the tray state
//   ReplicationWorkerCycle.cpp     the replication cycle, the no-change check of a tick, change detection, and the
//                                  steps of its clean-up
//   ReplicationWorkerWatch.cpp     the folder watch: what it watches, and the short cycle over the folders it names
//   ReplicationWorkerSources.cpp   the converters the collection reads with, and its steps
//   ReplicationWorkerNaming.cpp    the collision check of a cycle
//   ReplicationWorkerJobs.cpp      the steps of the job list
//   ReplicationWorkerPlaylists.cpp what the cycle knows of a library that holds a playlist back

#include "ApplicationSettings.h"
#include "CollisionResolver.h"
#include "ConverterLibrary.h"
#include "CopyRetagger.h"
#include "CycleScope.h"
#include "DestinationCleanup.h"
#include "DestinationNamer.h"
#include "FactsCache.h"
#include "FileEntry.h"
#include "FileEntryList.h"
#include "FileSystem.h"
#include "FolderWatch.h"
#include "JobEntry.h"
#include "JobRunner.h"
#include "LibraryWalker.h"
#include "PlaylistMirror.h"
#include "ProfileData.h"
#include "ProfileScanState.h"
#include "SourceCollector.h"
#include "SourceFilters.h"
#include "TemporaryNames.h"
#include "WorkerContext.h"
#include "WorkerSharedState.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class TReplicationWorker : public QThread {
public:
    static constexpr int MaximumConverters = 20;

    explicit TReplicationWorker(TWorkerSharedState& Shared, QObject* Parent = nullptr);
    ~TReplicationWorker() override;

    // Hooks of the front end. RunOnWindowThread runs the given work on the window thread and returns when it has
    // run (default: runs it at once). TrayStateChanged receives the tray state (0 idle, 1 jobs present, 2 errors,
    // 3 replication off) and the balloon text; it is called through RunOnWindowThread. The worker hands work over
    // only at its start and after a user command, never once a stop was requested, so a window thread that waits
    // for the worker to end is not waited for in turn.
    std::function<void(const std::function<void()>&)> RunOnWindowThread;
    std::function<void(int32_t IconIndex, const QString& BalloonText)> TrayStateChanged;
    // A warning the user should see at once (the converter in use is not the one expected, when the worker starts;
    // a profile's drive is not attached, when a cycle finds it gone); called through RunOnWindowThread.
    std::function<void(const QString& Text)> WarningRaised;
    // Every log line that passes the level also goes here (the headless mode prints them).
    std::function<void(const QString& Line, TLogLevel Level)> LogLineWritten;
    // Lines up to this level reach LogLineWritten even when the configured level keeps them out of the file
    // (-1: only the lines the file gets).
    std::atomic<int> LogHookLevel{-1};

    bool CheckingForUpdates() const { return FCheckingForUpdates; }
    void SetCheckingForUpdates(bool Value) { FCheckingForUpdates = Value; }
    // Safe from the window thread.
    bool CanCheckForUpdates() const;
    // Asks the running step, and the loop, to end; the thread then shuts down in order (Finalise). Safe from any
    // thread, and wakes the worker out of any wait. The request is a flag of the worker's own, not only the thread's
    // interruption: a one-shot run drives the steps on the calling thread, whose request must end them as well. A
    // request is never taken back.
    void RequestStop()
    {
        FStopRequested = true;
        requestInterruption();
        FShared.WakeWorker();
    }
    bool StopRequested() const;
    // True when the running step should end early: a stop request or a pending user command.
    bool Interrupted() const;

    // The parts of the loop, public so that a one-shot run and the tests can drive them without the loop's timing.
    // Initialise is the loop's start (lists, configuration, converters), Finalise its orderly end.
    void Initialise();
    void Finalise();
    void RunReplicationCycle();
    // Whether a cycle now would find exactly what the last complete one found: the configuration, the error list and
    // every folder and file of the source and destination trees unchanged (a status read per entry, no listing, no
    // file read). The loop then lets the tick pass without a cycle.
    bool NothingChangedSinceLastCycle();
    // Whether cycles keep that snapshot (the loop does; a one-shot run has no next tick to spare).
    bool KeepCycleSnapshot = false;
    // A short cycle over the folders a scope names (the folder watch's changes): the same steps as a full cycle for
    // the files those folders hold and the copies made from them, nothing else read. False when the change must be
    // answered by a full cycle instead (a folder gone, a copy that another source may own, a playlist, a folder
    // that could not be read); nothing was then deleted or started.
    bool RunShortReplicationCycle(const TCycleScope& Scope);
    // How many cycles the loop ran of each kind (for tests and the benchmark's log).
    int32_t FullCycleCount() const { return FFullCycles; }
    int32_t ShortCycleCount() const { return FShortCycles; }
    // The loop's intervals between full cycles: WatchedInterval where the folder watch covers every enabled
    // profile's folders, TickInterval where it does not (a network file system, a watch refused, a folder missing).
    // Settle: how long a folder's changes rest before a short cycle takes them. Set before start; tests shorten them.
    std::chrono::milliseconds WatchedInterval{std::chrono::minutes(10)};
    std::chrono::milliseconds TickInterval{std::chrono::seconds(30)};
    std::chrono::milliseconds SettleTime{std::chrono::milliseconds(700)};
    // The interval between full cycles the loop uses now; safe from any thread.
    // A drive not attached is looked for on the tick: its return is no change the watch or the status check sees.
    // Safe from any thread.
    std::chrono::milliseconds FullCycleInterval() const
    {
        return FDriveAway ? TickInterval : std::chrono::milliseconds(FFullCycleIntervalMs);
    }
    // When set, answers the file-system type (statfs f_type) of a profile's folder in place of statfs: tests stand in
    // for a network file system. Unset in the program.
    std::function<int64_t(const QString& Folder)> FileSystemTypeForTesting;
    // Called on the worker thread right after the folder watch is made, before anything is watched: tests set its
    // limits. Unset in the program.
    std::function<void(TFolderWatch& Watch)> FolderWatchMadeForTesting;
    // The folder watch of the running loop (null outside it, or where the system gives none).
    TFolderWatch* FolderWatch() const { return FWatch.get(); }
    void RunJobStep();
    void RunProgressStep();
    // Called right after each change the worker makes to a mirror's names (a copy or playlist published, a copy's
    // old name removed), with the path changed: tests look there at what a stop at that moment would leave. Unset in
    // the program.
    std::function<void(const QString& Path)> MirrorChangedForTesting;
    // Called for each copy of a batch between the writing of its temporary file and the batch's flush and
    // renames; an errno it answers fails that copy's flush, as a disk found full only then would. Unset in the
    // program.
    std::function<int(const QString& Temporary)> CopyWrittenForTesting;
    // When set, answers whether a destination folder ignores case in place of the probe: tests stand in for a
    // case-insensitive file system where none can be mounted. Unset in the program.
    std::function<bool(const QString& Folder)> IgnoresCaseForTesting;
    // Which file systems the profiles' folders are on (tests set its IdentityForTesting to stand in for drives).
    TFileSystemGuard& FileSystemGuard() { return FSourceCollector.FileSystems(); }
    // Whether a conversion that was cancelled after its job failed is still ending (its temporary file then goes).
    bool ConversionsRetiring() const { return FJobs.ConversionsRetiring(); }
    void UpdateTrayState();

    void WriteLog(const QString& Message, TLogLevel Level);
    // Whether a line of that level goes anywhere: the passes ask before they build a line for every file.
    bool Logs(TLogLevel Level) const;
    // Writes the tracing lines that wait to go out together (see FLogPending).
    void FlushLog();
    // Waits that many milliseconds (returns at once for 1000 or more), or less when the thread is told to stop or a
    // user command arrives: the wait is woken, not polled.
    void WaitMilliseconds(int32_t Milliseconds);
    // The loop's wait between steps, also used by a one-shot run: returns at once when the last job step left work
    // that can start now (files waiting and places free), else when woken (a user command, a stop request), when a
    // running conversion has ended, or after at most Milliseconds.
    void WaitForWork(int32_t Milliseconds);
    void DumpConfiguration();
    void LogConverterMessages(TConverterLibrary& Converter);

    // The worker's own configuration store: valid from Initialise to Finalise.
    bool Initialised() const { return FAppSettings != nullptr; }
    TApplicationSettings& AppSettings() { return *FAppSettings; }
    TFileEntryList& SourceFileList() { return FSourceFileList; }
    TWorkerSharedState& Shared() { return FShared; }
    int32_t ActualNumberOfConverters() const { return FActualNumberOfConverters; }
    TConverterLibrary* PoolConverter(int32_t Index) const { return FJobs.PoolConverter(Index); }
    // The converter that reads Path (Builtin: the built-in one); null when it is not loaded.
    TConverterLibrary* ConverterFor(const QString& Path, bool& Builtin);
    // The converter in use, the one jobs convert with; null when it is not loaded.
    TConverterLibrary* ConverterInUse() const { return FConverter.get(); }
    // What the worker knows about files from earlier reads and earlier runs; null before Initialise.
    TFactsCache* FactsCache() const { return FFactsCache.get(); }

    // Source collection and filters (TSourceCollector)
    void GetAllValidSourceFiles();
    void CollectSourceFiles(const QString& Folder, int32_t ProfileID, TFileEntryList& List, const QString& Extensions);
    bool IsFileInList(const QString& Path, const TFileEntryList& List, bool ByDestination, int32_t ProfileID) const;
    int32_t FindProfileIndex(int32_t ProfileID) const;
    TDateTime GetFileDateTime(const QString& Path);
    int32_t ReadBitrate(const QString& Path) { return FSourceCollector.ReadBitrate(Path); }
    void ReadTags(TFileEntry& File) { FSourceCollector.ReadTags(File); }
    bool PassesExtensionFilter(const TProfileData& Profile, const QString& Extension) const
    {
        return ::PassesExtensionFilter(Profile, Extension);
    }
    bool PassesFolderFilter(const TProfileData& Profile, const TFileEntry& File) const
    {
        return ::PassesFolderFilter(Profile, File);
    }
    bool PassesPropertyFilter(const TProfileData& Profile, const TFileEntry& File)
    {
        return FSourceCollector.PassesPropertyFilter(Profile, File);
    }
    bool PassesTagFilter(const TProfileData& Profile, const TFileEntry& File) const
    {
        return ::PassesTagFilter(Profile, File);
    }
    bool HasAccompanyingAudio(const TFileEntry& File) { return FSourceCollector.HasAccompanyingAudio(File); }
    const QHash<int32_t, TProfileScanState>& ProfileScanStates() const { return FSourceCollector.ScanStates(); }

    // Destination naming
    // False for a file not below the profile's source folder, or (with the reason in Error) a pattern that leads
    // outside the destination folder.
    bool MakeDestinationName(const TProfileData& Profile, TFileEntry& File, QString* Error = nullptr)
    {
        return FNamer.MakeDestinationName(Profile, File, Error);
    }
    bool MakeAncillaryDestinations(const TProfileData& Profile, const TFileEntry& File, QStringList& Destinations)
    {
        return FNamer.MakeAncillaryDestinations(Profile, File, FSourceFileList, Destinations);
    }

    // The replication cycle. RunReplicationCycle decides, after collecting the source files, which destinations
    // may lose files this cycle; the three clean-up operations act on that decision, so run on their own they
    // delete only what the last cycle allowed.
    void CheckForTargetFilesToDelete();
    void CheckForErrorJobsToDelete();
    void RemoveEmptyDestinationDirectories();
    void CheckForNewAndModifiedSourceFiles();
    // Right after the collection: of several source files with one destination, the first (by source path and
    // profile) keeps it; every other audio file gets an error entry naming both, and none of them gets a job.
    void CheckForDestinationCollisions();

    // The job list
    void AddRetryJobsToJobList();
    void AddJobsToJobList();
    void StartJobsInJobList();
    void UpdateJobProgress();
    void CleanupFinishedJobs();
    bool IsSourceInJobList(const QString& Source, int32_t ProfileID) const;
    bool IsSourceInErrorList(const QString& Source, int32_t ProfileID) const;
    int32_t CountRetryEntries() const;
    int32_t FindFreeConverter() const;
    void StartConversion(TJobEntry& Job);
    void RunCopyJob(TJobEntry& Job);

    // Conversions and copies write to a hidden name beside the destination (TemporaryNames.h) and are renamed onto
    // it only when they ended well, so a destination file is always whole.
    static QString NewTemporaryName(const QString& Destination) { return ::NewTemporaryName(Destination); }
    static bool IsTemporaryName(const QString& Path) { return ::IsTemporaryName(Path); }

protected:
    void run() override; // the loop

private:
    // Runs one operation; a failure is logged at level 0 with Format ("%1" is the error text) and the caller goes
    // on. False when the operation raised.
    template <typename Operation> bool Guarded(const QString& Format, Operation&& Run);
    void SetLowestPriority();
    // Reads the configuration again when its store changed since the last read, or when Always; true when it read.
    bool ReloadConfiguration(bool Always);
    // (Re)places the folder watch over the enabled profiles' folders and the store, and sets the interval between
    // full cycles by what it could watch.
    void SetUpFolderWatch();
    // Whether a root the watch could not place for want of the folder, or whose watch went, exists now.
    bool MissingWatchRootAppeared() const;
    // The short cycle's scope for what the watch reported; NeedsFull when only a full cycle can answer it.
    TCycleScope ScopeOfChanges(const TFolderWatch::TChanges& Changes, bool& NeedsFull);
    // Whether the sources a short cycle collected can be worked on alone: no copy or error entry of a source it did
    // not read shares a destination with them, and no playlist is among them.
    bool ShortCycleStandsAlone(const TCycleScope& Scope);
    // The destination folders each source folder's copies went to (by profile), from the last full cycle and the
    // short ones since: where a short cycle looks for the copies of sources that went.
    void NoteCopyFolders(bool Afresh);
    // The steps every cycle, whole or short, ends with: which destinations may lose files (decided once, before the
    // first deletion, so that the three clean-up steps agree), the deletions, and the new and changed files queued.
    void DeleteAndQueue();
    // Whether the job list or the source file list holds anything, or the error list an entry to retry.
    bool HasPendingWork() const;
    // The scan passes' pacing: called once per file; after every 10 ms of work it rests 10 ms (a wait that a user
    // command or a stop ends). StartPacing begins a pass.
    void StartPacing();
    void PaceScan();
    // Writes the facts learnt since the last flush; a failure is logged and becomes a problem of the run, never
    // raised.
    void FlushFactsCache();
    // Adds the facts cache's problem, when it has one, to the problems of the run.
    void ReportFactsCacheProblem();
    // At the end of a cycle that read its folders whole: the cache forgets the files and copies that are gone.
    void SweepFactsCache();
    void RunFullReplicationCycle();
    // Whether a source file's copy is missing or out of date (CheckForNewAndModifiedSourceFiles).
    bool CopyNeedsWork(const TFileEntry& Source);

    TWorkerSharedState& FShared;
    std::unique_ptr<TApplicationSettings> FAppSettings;
    std::unique_ptr<TConverterLibrary> FConverter;
    std::unique_ptr<TConverterLibrary> FBuiltinConverter;
    std::vector<std::unique_ptr<TConverterLibrary>> FConverters;
    int32_t FIconIndex = 0;
    int32_t FErrorListCount = 0;
    int32_t FActualNumberOfConverters = 0;
    std::atomic<bool> FCheckingForUpdates{false};
    std::atomic<bool> FStopRequested{false};
    TFileEntryList FSourceFileList;
    std::unique_ptr<TFactsCache> FFactsCache;
    // The last job step stopped with files waiting and places free (a one-shot run and the loop go on at once).
    bool FMoreWorkNow = false;
    QElapsedTimer FPaceClock;
    // The configuration store's files as they were at the last read (size and time of the file and its log).
    QList<TFileStamp> FConfigurationStamps;
    // What the last complete cycle saw: every folder and file it listed (native path and stamp), the configuration
    // and the error list. Valid only when nothing of it changed while the cycle ran.
    struct TSnapshotEntry {
        QByteArray Path;
        TFileStamp Stamp; // all zero: the entry did not exist
        bool Folder = false;
    };
    using TSnapshotEntries = std::vector<TSnapshotEntry>;
    // The same, grouped by folder for the look: a file is looked at relative to its open folder, which spares the
    // kernel the walk along the whole path for every file.
    struct TSnapshotFolder {
        QByteArray Path;
        std::vector<std::pair<QByteArray, TFileStamp>> Files; // name, stamp
    };
    struct TCycleSnapshot {
        TSnapshotEntries Entries;             // the folders, each looked at by its path
        std::vector<TSnapshotFolder> Folders; // the files
        size_t Count = 0;
        QList<TFileStamp> Configuration;
        size_t ErrorList = 0;
        bool Valid = false;
    };
    TCycleSnapshot FSnapshot;
    size_t ErrorListSignature() const;

    // The log is written by the worker; the lock keeps lines whole should another thread ever log.
    std::mutex FLogLock;
    bool FLogFailureReported = false;
    // The open log file: kept open between lines and opened again when the day, the folder or the file changes.
    TFileDescriptor FLogFile;
    int FLogOpenError = 0; // errno of the last failed attempt to open FLogFile
    QByteArray FLogFileName;
    qint64 FLogCheckedAt = 0; // when the file's identity was last compared with the path's (ms, monotonic)
    uint64_t FLogFileInode = 0;
    qint64 FLogPrefixSecond = -1; // the second the cached line prefix belongs to
    QString FLogDay, FLogPrefix;
    QString FLogFolder;        // the folder FLogPathForDay was made for
    QString FLogPathDay;       // the day FLogPathForDay was made for
    QByteArray FLogPathForDay; // the log file's native path for that folder and day
    // Tracing lines (a few per file of a scan) wait here and go out in one write with the next line of any other
    // level, when 64 KiB are together, and whenever the worker waits or ends: a scan of a large library would
    // otherwise make a system call per line. Whole lines only, so appends stay whole beside other writers.
    QByteArray FLogPending;
    void WriteLogPending(); // with FLogLock held

    bool FConfigurationFailureReported = false;
    // Whether the source file list is empty, as the window thread may ask; set by the worker after each step.
    std::atomic<bool> FSourceListEmpty{true};
    // False when the last collection of source files raised or was cut short: the cycle then deletes nothing.
    bool FSourceListComplete = false;

    // Warns when the converter in use is not the one expected: a registered suite that cannot be found, or another
    // converter than the last run's. Once, when the worker starts.
    void CheckConverterInUse();
    QStringList FConverterWarnings;

    // Playlists written for the mirror (PlaylistMirror.h).
    bool PlaylistHeldBack(const TFileEntry& File);

    // The folder watch (made by the loop) and what it reported that no cycle took yet.
    std::unique_ptr<TFolderWatch> FWatch;
    TFolderWatch::TChanges FChanges;
    QSet<QString> FMissingWatchRoots;
    QSet<QString> FNetworkFoldersReported;
    std::atomic<int64_t> FFullCycleIntervalMs{30000};
    // Whether the last cycle found a profile's folder on another file system than before (its drive away).
    std::atomic<bool> FDriveAway{false};
    QHash<int32_t, QHash<QString, QSet<QString>>> FCopyFolders;
    std::atomic<int32_t> FFullCycles{0};
    std::atomic<int32_t> FShortCycles{0};
    // A short cycle runs (the whole library's counts stay as the last full cycle left them).
    bool FShortCycle = false;

    // What the parts of the work are given instead of the worker; made before them.
    TWorkerContext FContext;
    TPlaylistMirror FPlaylists;
    TDestinationNamer FNamer;
    TCollisionResolver FCollisions;
    TCopyRetagger FRetagger;
    TLibraryWalker FWalker;
    TDestinationCleanup FCleanup;
    TSourceCollector FSourceCollector;
    TJobRunner FJobs;
};

template <typename Operation> bool TReplicationWorker::Guarded(const QString& Format, Operation&& Run)
{
    QString error;
    try {
        Run();
        return true;
    } catch (const std::exception& exception) {
        error = QString::fromUtf8(exception.what());
    } catch (...) {
        error = QStringLiteral("unknown error");
    }
    WriteLog(Format.arg(error), etERROR);
    return false;
}
