// The worker's loop, its start and orderly end, the daily log, the configuration dump and the tray state.

#include "ReplicationWorker.h"

#include "CommonTypes.h"
#include "DateTimes.h"
#include "FileEntry.h"
#include "FileSystem.h"
#include "ProfileData.h"
#include "SettingsStore.h"
#include "TextHelpers.h"
#include "VersionInfo.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The I/O priority class "idle" of ioprio_set: the worker's disk work yields to everything else.
constexpr int IoprioWhoProcess = 1;
constexpr int IoprioClassIdle = 3;
constexpr int IoprioClassShift = 13;

// The loop's beat while there is work (and, without a folder watch, for the configuration): the steps run at least
// this often.
constexpr auto Beat = std::chrono::seconds(1);
// How often a running conversion is looked at between beats, so that its end is acted on at once.
constexpr auto ConversionPeek = std::chrono::milliseconds(25);
// The scan passes work at most PaceWork before they rest PaceRest.
constexpr qint64 PaceWorkNs = 10'000'000;
constexpr int32_t PaceRestMs = 10;
// How long one job step may go on copying while copies free their places and more files wait.
constexpr qint64 CopyStepBudgetMs = 100;
// How often the log file's identity is compared with its path (a rotated or deleted log is opened afresh).
constexpr qint64 LogCheckIntervalMs = 1000;
constexpr qsizetype LogPendingBytes = 64 * 1024;

QString Flag(bool Value)
{
    return Value ? QStringLiteral("1") : QStringLiteral("0");
}

QString DumpDateTime(TDateTime Value)
{
    const QDateTime value = QDateTimeFromDateTime(Value);
    return QLocale::system().toString(value.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           value.time().toString(QStringLiteral("hh:mm:ss"));
}

int32_t CountdownUnits(std::chrono::steady_clock::time_point NextScan)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(NextScan - std::chrono::steady_clock::now()).count();
    return left > 0 ? int32_t(left / 300) : 0;
}

} // namespace

TReplicationWorker::TReplicationWorker(TWorkerSharedState& Shared, QObject* Parent)
    : QThread(Parent),
      FShared(Shared), FContext{.Shared = Shared,
                                .Settings = [this]() -> TApplicationSettings& { return *FAppSettings; },
                                .FactsCache = [this] { return FFactsCache.get(); },
                                .Log = [this](const QString& Message, TLogLevel Level) { WriteLog(Message, Level); },
                                .Logs = [this](TLogLevel Level) { return Logs(Level); },
                                .Interrupted = [this] { return Interrupted(); },
                                .StopRequested = [this] { return StopRequested(); },
                                .StartPacing = [this] { StartPacing(); },
                                .Pace = [this] { PaceScan(); },
                                .ConverterFor = [this](const QString& Path,
                                                       bool& Builtin) { return ConverterFor(Path, Builtin); },
                                .ConverterInUse = [this] { return ConverterInUse(); },
                                .LogConverterMessages =
                                    [this](TConverterLibrary& Converter) { LogConverterMessages(Converter); },
                                .MirrorChanged =
                                    [this](const QString& Path) {
                                        if (MirrorChangedForTesting)
                                            MirrorChangedForTesting(Path);
                                    },
                                .CopyWritten =
                                    [this](const QString& Temporary) {
                                        return CopyWrittenForTesting ? CopyWrittenForTesting(Temporary) : 0;
                                    }},
      FPlaylists(FContext), FNamer(FContext, FPlaylists, IgnoresCaseForTesting), FCollisions(FContext, FNamer),
      FRetagger(FContext, FPlaylists), FWalker(FContext), FCleanup(FContext, FNamer, FRetagger, FWalker),
      FSourceCollector(FContext, FSourceFileList, FNamer, FPlaylists, FWalker),
      FJobs(FContext, FSourceFileList, FConverters, FPlaylists, FRetagger, FSourceCollector, FWalker)
{
    FCheckingForUpdates = false;
}

TReplicationWorker::~TReplicationWorker()
{
    // The owner normally stops the thread first; a worker that is destroyed running is stopped here so that its
    // converters and the lists are released in order by Finalise on the worker thread.
    if (isRunning()) {
        RequestStop();
        wait();
    }
}

bool TReplicationWorker::StopRequested() const
{
    return FStopRequested || isInterruptionRequested();
}

bool TReplicationWorker::Interrupted() const
{
    return StopRequested() || FShared.UserCommandPending;
}

bool TReplicationWorker::CanCheckForUpdates() const
{
    std::lock_guard guard(FShared.Lock);
    return FShared.JobList.empty() && FSourceListEmpty;
}

bool TReplicationWorker::HasPendingWork() const
{
    if (!FShared.JobList.empty() || !FSourceFileList.empty())
        return true;
    std::lock_guard guard(FShared.Lock);
    for (const auto& entry : FShared.ErrorList)
        if (entry && entry->retry_job)
            return true;
    return false;
}

void TReplicationWorker::SetLowestPriority()
{
    const pid_t thread = pid_t(::syscall(SYS_gettid));
    ::setpriority(PRIO_PROCESS, id_t(thread), 19);
    ::syscall(SYS_ioprio_set, IoprioWhoProcess, thread, IoprioClassIdle << IoprioClassShift);
}

// ---------------------------------------------------------------------------------------------------------------
// Start and end

void TReplicationWorker::Initialise()
{
    FIconIndex = 0;
    FErrorListCount = 0;
    FShared.NextScanCountdown = 0;
    {
        std::lock_guard guard(FShared.Lock);
        FShared.JobList.clear();
        FShared.ErrorList.clear();
        FShared.ListsExist = true;
    }
    FSourceFileList.clear();
    FSourceCollector.ForgetScanStates();
    FSourceListComplete = false;
    FJobs.Forget();
    FMoreWorkNow = false;

    FAppSettings = std::make_unique<TApplicationSettings>(FShared.SettingsProfileName);
    FConfigurationStamps.clear();
    const QString readFailure = QStringLiteral("Exception error (ReadConfiguration): '%1'");
    Guarded(readFailure, [&] {
        if (!FAppSettings->ReadConfiguration())
            WriteLog(readFailure.arg(FAppSettings->LastError()), etERROR);
    });
    Guarded(QStringLiteral("Exception error (DumpConfiguration): '%1'"), [&] { DumpConfiguration(); });
    Guarded(QStringLiteral("Exception error (OpenFactsCache): '%1'"), [&] {
        FFactsCache = std::make_unique<TFactsCache>();
        const QString problem = FFactsCache->TakeLastError();
        if (!problem.isEmpty())
            WriteLog(QStringLiteral("Facts cache: %1").arg(problem), etWARNING);
    });
    FShared.ReplicationEnabled = FAppSettings->RunAutomatically();
    Guarded(QStringLiteral("Exception error (UpdateTrayState): '%1'"), [&] { UpdateTrayState(); });

    const bool useBuiltin = FAppSettings->UseBuiltinConverter() || !FAppSettings->SondexaInstalled();
    Guarded(QStringLiteral("Exception error (CreateConverter): '%1'"), [&] {
        FConverter = std::make_unique<TConverterLibrary>(useBuiltin);
        if (!FConverter->LoadError().isEmpty())
            WriteLog(FConverter->LoadError(), etERROR);
        FBuiltinConverter = std::make_unique<TConverterLibrary>(true);
        if (!FBuiltinConverter->LoadError().isEmpty())
            WriteLog(FBuiltinConverter->LoadError(), etERROR);
    });
    Guarded(QStringLiteral("Exception error (CreateConverterPool): '%1'"), [&] {
        while (int32_t(FConverters.size()) < MaximumConverters && !StopRequested())
            FConverters.push_back(std::make_unique<TConverterLibrary>(useBuiltin));
    });
    FActualNumberOfConverters = int32_t(FConverters.size());
    Guarded(QStringLiteral("Exception error (CheckConverterInUse): '%1'"), [&] { CheckConverterInUse(); });
}

void TReplicationWorker::CheckConverterInUse()
{
    FConverterWarnings.clear();
    const QString missing = FAppSettings->MissingSuiteFolder();
    if (!missing.isEmpty())
        FConverterWarnings.append(
            QStringLiteral("The converter suite registered in %1 cannot be found (%2 is missing there): the built-in "
                           "converter is used, files only the suite reads are not converted, and their copies are "
                           "kept")
                .arg(missing, SuiteCommandLineConverterName));
    // Told apart per settings profile: each may use another converter.
    const QString key = QStringLiteral("converter/") + FShared.SettingsProfileName;
    const QString inUse = FAppSettings->ConverterInUseText();
    if (FFactsCache) {
        const QString last = FFactsCache->Remembered(key);
        if (!last.isEmpty() && last != inUse && missing.isEmpty())
            FConverterWarnings.append(QStringLiteral("The converter changed since the last run: %1 was used, %2 is "
                                                     "used now; files it does not read are not converted, and their "
                                                     "copies are kept")
                                          .arg(last, inUse));
        if (last != inUse)
            FFactsCache->Remember(key, inUse);
    }
    FShared.SetRunWarnings(FConverterWarnings);
    for (const QString& warning : FConverterWarnings)
        WriteLog(warning, etWARNING);
    if (FConverterWarnings.isEmpty() || !WarningRaised || StopRequested())
        return;
    const QString text = FConverterWarnings.join(QLatin1Char('\n'));
    if (RunOnWindowThread)
        RunOnWindowThread([this, text] { WarningRaised(text); });
    else
        WarningRaised(text);
}

void TReplicationWorker::Finalise()
{
    // Conversions end before their converters go, and the converters (whose library threads may still write)
    // before the temporary files of their jobs are removed.
    Guarded(QStringLiteral("Exception error (Finalise) ending conversions: '%1'"),
            [&] { FJobs.EndRunningConversions(); });
    for (auto& converter : FConverters) {
        Guarded(QStringLiteral("Exception error (Finalise) cancelling conversion: '%1'"), [&] {
            if (converter) {
                converter->SetPause(false);
                converter->SetCancelled();
            }
        });
        Guarded(QStringLiteral("Exception error (Finalise) freeing converter: '%1'"), [&] { converter.reset(); });
    }
    FConverters.clear();
    FActualNumberOfConverters = 0;

    Guarded(QStringLiteral("Exception error (Finalise) removing temporary files: '%1'"), [&] {
        // Only this thread adds or removes jobs, so the list is walked without the lock; each change takes it.
        for (auto& job : FShared.JobList)
            if (job)
                FJobs.RemoveTemporaryFile(*job);
    });
    Guarded(QStringLiteral("Exception error (Finalise) freeing converters: '%1'"), [&] {
        FBuiltinConverter.reset();
        FConverter.reset();
    });
    Guarded(QStringLiteral("Exception error (Finalise) freeing source file list: '%1'"),
            [&] { FSourceFileList.clear(); });
    FSourceListEmpty = true;
    Guarded(QStringLiteral("Exception error (Finalise) freeing job lists: '%1'"), [&] {
        std::lock_guard guard(FShared.Lock);
        FShared.ErrorList.clear();
        FShared.JobList.clear();
        FShared.ListsExist = false;
    });
    FJobs.Forget();
    FlushFactsCache();
    Guarded(QStringLiteral("Exception error (Finalise) closing facts cache: '%1'"), [&] { FFactsCache.reset(); });
    // The store goes last: every step above may still need the log, whose place it holds.
    FlushLog();
    FAppSettings.reset();
    FLogFile.reset();
    FLogFileName.clear();
}

// ---------------------------------------------------------------------------------------------------------------
// The loop

void TReplicationWorker::run()
{
    // The converters are made before this thread lowers its priority: a converter library that starts its own
    // threads when it is loaded gives them the normal priority, from which conversions run as asked (a thread
    // without privileges can lower its priority but never raise it again).
    KeepCycleSnapshot = true;
    Initialise();
    SetLowestPriority();

    // The watch is in place before the first cycle walks the library, so a change during that walk is reported
    // after it rather than lost.
    FWatch = std::make_unique<TFolderWatch>([this] { FShared.WakeWorker(); });
    FWatch->SetSettleTime(SettleTime);
    if (FolderWatchMadeForTesting)
        FolderWatchMadeForTesting(*FWatch);
    QString watchError;
    if (FWatch->Start(watchError)) {
        SetUpFolderWatch();
    } else {
        WriteLog(QStringLiteral("%1: changes are found by the scan every %2 seconds.")
                     .arg(watchError)
                     .arg(TickInterval.count() / 1000),
                 etWARNING);
        FWatch.reset();
        FFullCycleIntervalMs = TickInterval.count();
    }

    using Clock = std::chrono::steady_clock;
    // The first cycle runs as soon as the worker is ready: a start should not sit idle before its first scan. The
    // interval counts from there.
    Clock::time_point nextScan = Clock::now();
    Clock::time_point nextBeat = Clock::now();
    bool fullCycleWanted = false;
    // A drive that went or came back during a cycle: the watch is placed afresh on what is mounted now, and a drive
    // that came back gets a full cycle for what changed while it was away.
    const auto afterDriveChanges = [&](const QSet<int32_t>& AwayBefore, bool Full) {
        const QSet<int32_t>& away = FSourceCollector.ProfilesOnAnotherFileSystem();
        FDriveAway = !away.isEmpty();
        if (away == AwayBefore)
            return;
        if (FWatch)
            SetUpFolderWatch();
        if (!Full && !(AwayBefore - away).isEmpty())
            fullCycleWanted = true;
    };
    const auto runFullCycle = [&] {
        Guarded(QStringLiteral("Exception error (DumpConfiguration): '%1'"), [&] { DumpConfiguration(); });
        const QSet<int32_t> awayBefore = FSourceCollector.ProfilesOnAnotherFileSystem();
        RunReplicationCycle();
        afterDriveChanges(awayBefore, true);
        // A cycle cut short by a user command is taken up again soon, not at the end of a long interval.
        nextScan = Clock::now() + (Interrupted() ? TickInterval : FullCycleInterval());
    };
    while (!StopRequested()) {
        // While there is work, the steps run on the beat, and at once when something happened: a user command, a
        // conversion that ended, copies that left more files ready to go. Idle, the thread sleeps until the next
        // full cycle or a wake-up (the folder watch, a user command); without a watch, the store is looked at on
        // the beat as well.
        const bool beat = Clock::now() >= nextBeat;
        if (beat)
            nextBeat = Clock::now() + Beat;
        if (FWatch)
            FWatch->TakeChanges(FChanges);
        if (FShared.ReplicationEnabled) {
            FShared.NextScanCountdown = CountdownUnits(nextScan);
            FShared.SetNextScanDue(nextScan);
            if (FWatch ? FChanges.Configuration : beat) {
                FChanges.Configuration = false;
                // New folders or new rules: the watch is placed afresh, and a full cycle applies them at once.
                if (ReloadConfiguration(false) && FWatch) {
                    SetUpFolderWatch();
                    fullCycleWanted = true;
                }
            }
            if (FShared.JobList.empty() && FSourceFileList.empty() && !FCheckingForUpdates) {
                if (Clock::now() >= nextScan || fullCycleWanted || FChanges.FullWalk) {
                    const bool asked = fullCycleWanted || FChanges.FullWalk || FDriveAway;
                    if (FChanges.FullWalk)
                        WriteLog(QStringLiteral("The whole library is scanned: %1.").arg(FChanges.FullWalkReason),
                                 etDEBUG);
                    // The full cycle answers everything reported so far.
                    FChanges = TFolderWatch::TChanges();
                    fullCycleWanted = false;
                    if ((ReloadConfiguration(false) || MissingWatchRootAppeared()) && FWatch)
                        SetUpFolderWatch();
                    // A folder whose watch went is looked at on the tick until it is watched again.
                    if (FWatch && !FWatch->LostRoots().isEmpty())
                        FFullCycleIntervalMs = TickInterval.count();
                    // An interval over an unchanged library only looks at the folders' and files' status.
                    if (asked || !NothingChangedSinceLastCycle())
                        runFullCycle();
                    else
                        nextScan = Clock::now() + FullCycleInterval();
                } else if (!FChanges.Empty()) {
                    bool needsFull = false;
                    const TCycleScope scope = ScopeOfChanges(FChanges, needsFull);
                    FChanges = TFolderWatch::TChanges();
                    if (!needsFull && !scope.Empty()) {
                        QStringList named = scope.Folders.values() + scope.Trees.values();
                        named.sort();
                        WriteLog(QStringLiteral("Changes in %1 folder(s), scanning them: %2")
                                     .arg(named.size())
                                     .arg(named.join(QStringLiteral(", "))),
                                 etDEBUG);
                        const QSet<int32_t> awayBefore = FSourceCollector.ProfilesOnAnotherFileSystem();
                        needsFull = !RunShortReplicationCycle(scope);
                        afterDriveChanges(awayBefore, false);
                    }
                    if (needsFull && Interrupted())
                        fullCycleWanted = true;
                    else if (needsFull)
                        runFullCycle();
                }
                FShared.NextScanCountdown = CountdownUnits(nextScan);
                FShared.SetNextScanDue(nextScan);
            } else if (Clock::now() >= nextScan) {
                // Busy with the last cycle's work: this interval is let pass.
                nextScan = Clock::now() + FullCycleInterval();
            }
            // Idle (nothing queued, running or to retry) the steps would only log that they found nothing.
            if (HasPendingWork())
                RunJobStep();
        }
        // Also for a cancelled conversion still ending: its temporary file goes once it has stopped.
        if (!FShared.JobList.empty() || FJobs.ConversionsRetiring())
            RunProgressStep();
        FShared.SetWorkerStatusText(FCheckingForUpdates ? QStringLiteral("Getting Murelo software update.")
                                                        : QString());
        if (FShared.UserCommandPending) {
            WriteLog(QStringLiteral("User command received, replicate: %1").arg(FShared.ReplicationEnabled ? 1 : 0),
                     etDEBUG);
            FShared.UserCommandPending = false;
            // Not when stopping: the window thread may already be waiting for this thread to end.
            if (!StopRequested())
                Guarded(QStringLiteral("Exception error (UpdateTrayState): '%1'"), [&] { UpdateTrayState(); });
        }
        const bool busy =
            HasPendingWork() || !FShared.JobList.empty() || FJobs.ConversionsRetiring() || FCheckingForUpdates;
        Clock::time_point until = nextBeat;
        if (FWatch && !busy) {
            if (FShared.ReplicationEnabled && (!FChanges.Empty() || fullCycleWanted || FWatch->Ready()))
                until = Clock::now();
            else if (FShared.ReplicationEnabled)
                until = nextScan;
            else
                // Off: only a user command (which wakes the thread) gives it something to do.
                until = Clock::now() + std::chrono::hours(1);
        }
        // Rounded up: the wait ends at its time or after it, never just before it.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        WaitForWork(int32_t(std::clamp<qint64>(left.count(), 0, 3'600'000)));
    }
    FWatch.reset();
    FShared.ClearNextScanDue();
    Finalise();
}

bool TReplicationWorker::ReloadConfiguration(bool Always)
{
    const QString readFailure = QStringLiteral("Exception error (ReadConfiguration): '%1'");
    bool read = false;
    Guarded(readFailure, [&] {
        // The store is read again only when one of its files changed: reading it every second would be most of an
        // idle worker's cost.
        QList<TFileStamp> stamps;
        const QString store = TSettingsStore::DefaultPath();
        for (const QString& path : {store, store + QStringLiteral("-wal")}) {
            TFileStamp stamp;
            ReadFileStamp(path, stamp);
            stamps.append(stamp);
        }
        if (!Always && stamps == FConfigurationStamps)
            return;
        // An unreadable store keeps the configuration read last; it is reported once, not every second.
        read = true;
        if (FAppSettings->ReadConfiguration()) {
            FConfigurationFailureReported = false;
            FConfigurationStamps = stamps;
        } else {
            FConfigurationStamps.clear();
            if (!FConfigurationFailureReported) {
                FConfigurationFailureReported = true;
                WriteLog(readFailure.arg(FAppSettings->LastError()), etERROR);
            }
        }
    });
    return read;
}

void TReplicationWorker::WaitForWork(int32_t Milliseconds)
{
    if (FMoreWorkNow || StopRequested() || FShared.UserCommandPending)
        return;
    FlushLog();
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(std::max(0, Milliseconds));
    for (;;) {
        // Kept exact (not in whole milliseconds): a wait that ended a fraction early must not turn into a spin.
        const auto left = end - Clock::now();
        if (left <= Clock::duration::zero())
            return;
        // Conversions are looked at every few milliseconds (a cheap progress query); without them the wait lasts.
        const bool converting = FJobs.ConversionsRetiring() ||
                                std::any_of(FShared.JobList.begin(), FShared.JobList.end(), [](const auto& job) {
                                    return job && job->converter_index >= 0 && !job->remove_job_from_joblist;
                                });
        const auto slice = converting ? std::min<Clock::duration>(left, ConversionPeek) : left;
        if (FShared.WaitForWake(std::chrono::duration_cast<std::chrono::nanoseconds>(slice)))
            return;
        if (StopRequested() || FShared.UserCommandPending || (converting && FJobs.ConversionEnded()))
            return;
    }
}

void TReplicationWorker::WaitMilliseconds(int32_t Milliseconds)
{
    if (Milliseconds >= 1000)
        return;
    FlushLog();
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(std::max(0, Milliseconds));
    while (!Interrupted()) {
        const auto left = end - Clock::now();
        if (left <= Clock::duration::zero())
            return;
        FShared.WaitForWake(std::chrono::duration_cast<std::chrono::nanoseconds>(left));
    }
}

void TReplicationWorker::StartPacing()
{
    FPaceClock.start();
}

void TReplicationWorker::PaceScan()
{
    if (!FPaceClock.isValid()) {
        FPaceClock.start();
        return;
    }
    if (FPaceClock.nsecsElapsed() < PaceWorkNs)
        return;
    WaitMilliseconds(PaceRestMs);
    FPaceClock.start();
}

void TReplicationWorker::FlushFactsCache()
{
    if (!FFactsCache)
        return;
    Guarded(QStringLiteral("Exception error (FlushFactsCache): '%1'"), [&] {
        const bool written = FFactsCache->Flush();
        const QString problem = FFactsCache->TakeLastError();
        if (!problem.isEmpty())
            WriteLog(QStringLiteral("Facts cache: %1").arg(problem), etWARNING);
        if (!written)
            ReportFactsCacheProblem();
    });
}

void TReplicationWorker::ReportFactsCacheProblem()
{
    if (!FFactsCache || FFactsCache->Problem().isEmpty())
        return;
    // Without the copy records a later run can tell a changed source from its copy by their times only: a run
    // that lost them (or never had them) is not a clean one.
    if (FFactsCache->Persistent())
        FShared.AddRunProblem(QStringLiteral("The facts cache could not be written (%1): the next run may judge this "
                                             "run's copies by their times alone.")
                                  .arg(FFactsCache->Problem()));
    else
        FShared.AddRunProblem(
            QStringLiteral("The facts cache could not be used (%1): copies were judged by their times alone.")
                .arg(FFactsCache->Problem()));
}

void TReplicationWorker::RunJobStep()
{
    QElapsedTimer budget;
    budget.start();
    bool budgetSpent = false;
    for (;;) {
        Guarded(QStringLiteral("Exception error (AddRetryJobsToJobList): '%1'"), [&] { AddRetryJobsToJobList(); });
        Guarded(QStringLiteral("Exception error (AddJobsToJobList): '%1'"), [&] { AddJobsToJobList(); });
        Guarded(QStringLiteral("Exception error (StartJobsInJobList): '%1'"), [&] { StartJobsInJobList(); });
        // Copies end inside the step. While they free their places and more files wait, the step goes on (for a
        // bounded time), so that a library of small files is copied at the disk's pace rather than a few a second.
        const bool placesFreed = std::any_of(FShared.JobList.begin(), FShared.JobList.end(),
                                             [](const auto& job) { return job && job->remove_job_from_joblist; });
        if (!placesFreed || FSourceFileList.empty() || Interrupted())
            break;
        if (budget.elapsed() >= CopyStepBudgetMs) {
            budgetSpent = true;
            break;
        }
        Guarded(QStringLiteral("Exception error (CleanupFinishedJobs): '%1'"), [&] { CleanupFinishedJobs(); });
    }
    Guarded(QStringLiteral("Exception error (RemoveRetiredCopyNames): '%1'"),
            [&] { FRetagger.RemoveRetiredCopyNames(FSourceFileList); });
    FSourceListEmpty = FSourceFileList.empty();
    // Only copies still flowing make the next step come at once: files that cannot start now (no destination
    // folder yet, no free converter) wait for the beat or a wake-up, never in a busy loop.
    FMoreWorkNow = budgetSpent && !Interrupted();
}

void TReplicationWorker::RunProgressStep()
{
    Guarded(QStringLiteral("Exception error (UpdateJobProgress): '%1'"), [&] { UpdateJobProgress(); });
    Guarded(QStringLiteral("Exception error (CleanupFinishedJobs): '%1'"), [&] { CleanupFinishedJobs(); });
    Guarded(QStringLiteral("Exception error (RemoveRetiredCopyNames): '%1'"),
            [&] { FRetagger.RemoveRetiredCopyNames(FSourceFileList); });
    // The records of finished copies.
    FlushFactsCache();
}

// ---------------------------------------------------------------------------------------------------------------
// The log

bool TReplicationWorker::Logs(TLogLevel Level) const
{
    return FAppSettings && (Level <= FAppSettings->LogLevel() || Level <= LogHookLevel);
}

void TReplicationWorker::WriteLog(const QString& Message, TLogLevel Level)
{
    if (!FAppSettings)
        return;
    const bool toFile = Level <= FAppSettings->LogLevel();
    if (!toFile && Level > LogHookLevel)
        return;
    QString line;
    {
        std::lock_guard guard(FLogLock);
        // The date and time of a line are formatted once a second: a scan writes many lines a second.
        struct timespec wall = {};
        ::clock_gettime(CLOCK_REALTIME, &wall);
        if (qint64(wall.tv_sec) != FLogPrefixSecond) {
            FLogPrefixSecond = qint64(wall.tv_sec);
            const QDateTime now = QDateTime::fromSecsSinceEpoch(wall.tv_sec, Qt::LocalTime);
            FLogDay = now.toString(QStringLiteral("yyyyMMdd"));
            FLogPrefix = FLogDay + QLatin1Char(' ') + now.toString(QStringLiteral("hh:mm:ss")) + QLatin1Char(' ');
        }
        // One message, one line: a file name that holds a line break or a terminal sequence is shown escaped.
        line = FLogPrefix + QString::number(int(Level)) + QStringLiteral(" -> ") + EscapeControlCharacters(Message);

        const QString folder = ExcludeTrailingSeparator(FAppSettings->LogFilePath());
        if (toFile && !folder.isEmpty()) {
            // A log that cannot be written costs its lines, never the worker: the failure goes to standard error once.
            if (folder != FLogFolder || FLogDay != FLogPathDay) {
                FLogFolder = folder;
                FLogPathDay = FLogDay;
                FLogPathForDay = NativePath(folder + QLatin1Char('/') + FLogDay + QStringLiteral(".log"));
            }
            const QByteArray& fileName = FLogPathForDay;
            // The file stays open between lines (appends of whole lines, readable by others at any time). It is opened
            // again for a new day or folder, and when the file at the path is no longer the open one (deleted,
            // rotated).
            struct timespec monotonic = {};
            ::clock_gettime(CLOCK_MONOTONIC, &monotonic);
            const qint64 nowMs = qint64(monotonic.tv_sec) * 1000 + monotonic.tv_nsec / 1000000;
            if (FLogFile.valid() && (fileName != FLogFileName || nowMs - FLogCheckedAt >= LogCheckIntervalMs)) {
                struct stat atPath {};
                if (fileName != FLogFileName || ::stat(fileName.constData(), &atPath) != 0 ||
                    uint64_t(atPath.st_ino) != FLogFileInode) {
                    // The lines that wait belong to the file they were written for.
                    WriteLogPending();
                    FLogFile.reset();
                }
                FLogCheckedAt = nowMs;
            }
            if (!FLogFile.valid()) {
                // The log folder lives below the user's state folder, which a first run may not have yet: missing
                // parents are made too. The log lists the user's whole library, so what is made here is private.
                const int folderError = CreatePrivateFolder(NativePath(folder));
                FLogFile.reset(OpenPrivateFileForAppend(fileName));
                // Kept for the report: by the time the lines are written, other calls have changed errno.
                FLogOpenError = FLogFile.valid() ? 0 : folderError != 0 ? folderError : errno;
                FLogFileName = fileName;
                FLogCheckedAt = nowMs;
                struct stat opened {};
                FLogFileInode = FLogFile.valid() && ::fstat(FLogFile.get(), &opened) == 0 ? uint64_t(opened.st_ino) : 0;
            }
            FLogPending += line.toUtf8();
            FLogPending += '\n';
            if (Level < etDEBUG || FLogPending.size() >= LogPendingBytes)
                WriteLogPending();
        }
    }
    if (LogLineWritten)
        LogLineWritten(line, Level);
}

void TReplicationWorker::WriteLogPending()
{
    if (FLogPending.isEmpty())
        return;
    bool written = false;
    int failure = FLogOpenError;
    if (FLogFile.valid()) {
        // A write cut short (the disk filled part-way) sets no errno: the rest is tried, and that attempt's errno is
        // the reason. Taken before the close, which may set errno of its own.
        const char* data = FLogPending.constData();
        size_t left = size_t(FLogPending.size());
        failure = 0;
        while (left > 0) {
            const ssize_t put = ::write(FLogFile.get(), data, left);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                failure = put < 0 ? errno : EIO;
                break;
            }
            data += put;
            left -= size_t(put);
        }
        written = left == 0;
        if (!written)
            FLogFile.reset();
    }
    if (!written && !FLogFailureReported) {
        FLogFailureReported = true;
        std::fprintf(stderr, "Quilvane Murelo: cannot write the log file %s: %s\n",
                     EscapeControlCharacters(QFile::decodeName(FLogFileName)).toLocal8Bit().constData(),
                     std::strerror(failure != 0 ? failure : EIO));
    } else if (written) {
        FLogFailureReported = false;
    }
    FLogPending.clear();
}

void TReplicationWorker::FlushLog()
{
    std::lock_guard guard(FLogLock);
    WriteLogPending();
}

void TReplicationWorker::LogConverterMessages(TConverterLibrary& Converter)
{
    QString info, error;
    try {
        if (!Converter.GetLastInfo(info))
            info.clear();
    } catch (...) {
        info.clear();
    }
    try {
        if (!Converter.GetLastError(error))
            error.clear();
    } catch (...) {
        error.clear();
    }
    for (const QString& text : {info, error}) {
        for (const QString& line : text.split(QLatin1Char('\n'))) {
            const QString trimmed = line.trimmed();
            if (!trimmed.isEmpty())
                WriteLog(trimmed, etERROR);
        }
    }
}

// ---------------------------------------------------------------------------------------------------------------
// The configuration dump

void TReplicationWorker::DumpConfiguration()
{
    // Written when anyone takes its lines: the log file at level 3, or the hook (--verbose) at any level.
    if (!FAppSettings || (FAppSettings->LogLevel() < etDEBUG && LogHookLevel < etDEBUG))
        return;
    TApplicationSettings& settings = *FAppSettings;
    const QString rule(72, QLatin1Char('='));
    auto log = [&](const QString& text) { WriteLog(text, etDEBUG); };
    auto heading = [&](const QString& title) {
        log(rule);
        log(title);
        log(rule);
    };

    heading(QStringLiteral("Configuration Dump"));
    const TVersionInfo versions(settings);
    log(QStringLiteral("OS version: %1").arg(versions.OSVersion()));
    log(QStringLiteral("Application version: %1").arg(versions.ApplicationVersion()));
    log(QStringLiteral("Audio converter version: %1").arg(versions.TessaroVersion()));
    log(QStringLiteral("Internal audio converter version: %1").arg(versions.InternalTessaroVersion()));
    log(QStringLiteral("Sondexa version: %1").arg(versions.SondexaVersion()));

    log(QStringLiteral("Application path: %1").arg(settings.AppPath()));
    log(QStringLiteral("Temp path: %1").arg(settings.TempPath()));
    log(QStringLiteral("Logfile path: %1").arg(settings.LogFilePath()));
    log(QStringLiteral("Logging level: %1").arg(int(settings.LogLevel())));
    log(QStringLiteral("Startup with Windows: %1").arg(Flag(settings.StartupWithWindows())));
    log(QStringLiteral("Run automatically: %1").arg(Flag(settings.RunAutomatically())));
    log(QStringLiteral("Machine CPU count: %1").arg(settings.CPUCount()));
    log(QStringLiteral("Number of simultaneous jobs: %1").arg(settings.SimultaneousJobs()));
    log(QStringLiteral("Sondexa installed: %1").arg(Flag(settings.SondexaInstalled())));
    log(QStringLiteral("Use Sondexa: %1").arg(Flag(!settings.UseBuiltinConverter())));
    if (!FShared.SettingsProfileName.isEmpty())
        log(QStringLiteral("Settings profile name: %1").arg(FShared.SettingsProfileName));

    heading(QStringLiteral("Supported Decoder Extensions"));
    for (const QString& extension : settings.SupportedExtensions())
        log(extension);

    heading(QStringLiteral("Available Encoders"));
    for (qsizetype index = 0; index < settings.Encoders().size(); ++index)
        log(QStringLiteral("%1 (%2)").arg(settings.Encoders()[index], settings.EncoderExtensions().value(index)));

    heading(QStringLiteral("Music Libraries"));
    int32_t number = 0;
    for (const auto& profile : settings.Profiles()) {
        const TProfileData& p = *profile;
        log(QStringLiteral("Library #: %1").arg(number++));
        log(QStringLiteral("ID: %1").arg(p.ID));
        log(QStringLiteral("Name: %1").arg(p.Name));
        log(QStringLiteral("Source folder: %1").arg(p.SourceFolder));
        log(QStringLiteral("Destination folder: %1").arg(p.DestinationFolder));
        log(QStringLiteral("Encoder: %1").arg(p.ConversionType));
        log(QStringLiteral("Encoder settings: %1").arg(p.ConversionSettings));
        log(QStringLiteral("DSP settings: %1").arg(p.DSPSettings));
        log(QStringLiteral("Write through tags: %1").arg(Flag(p.WriteThroughTags)));
        log(QStringLiteral("Target extension: %1").arg(p.TargetExt));
        log(QStringLiteral("Temp folder: %1").arg(p.TempFolder));
        log(QStringLiteral("Active: %1").arg(Flag(p.Active)));
        log(QStringLiteral("Localize files: %1").arg(Flag(p.LocalizeFiles)));
        log(QStringLiteral("Copy ancilliary files: %1").arg(Flag(p.CopyAncilliaryFiles)));
        log(QStringLiteral("Ancilliary extensions: %1").arg(p.AncilliaryExtensions));
        log(QStringLiteral("Copy if same format: %1").arg(Flag(p.CopyIfSourceFormatCorrect)));
        if (p.ApplyMaximumBitrateForCopy)
            log(QStringLiteral("Convert if bitrate higher than: %1").arg(p.MaximumBitrateForCopy));
        if (p.MaximumSampleRateForCopy > 0 || p.MaximumBitDepthForCopy > 0)
            log(QStringLiteral("Convert if sample rate or bit depth higher than: %1 Hz, %2 bits")
                    .arg(p.MaximumSampleRateForCopy)
                    .arg(p.MaximumBitDepthForCopy));
        if (p.UseSourceFileFilter) {
            log(QStringLiteral("Source file filter active"));
            log(QStringLiteral("Source file filter extensions: %1").arg(p.FilterExtensions));
            log(QStringLiteral("Min sample rate: %1").arg(p.FilterMinSampleRate));
            log(QStringLiteral("Max sample rate: %1").arg(p.FilterMaxSampleRate));
            log(QStringLiteral("Min bit depth: %1").arg(p.FilterMinBitDepth));
            log(QStringLiteral("Max bit depth: %1").arg(p.FilterMaxBitDepth));
            log(QStringLiteral("Min channels: %1").arg(p.FilterMinChannels));
            log(QStringLiteral("Max channels: %1").arg(p.FilterMaxChannels));
            if (p.UseModificationDateFilter) {
                log(QStringLiteral("Modification date filter active"));
                log(QStringLiteral("Min modification date; %1").arg(DumpDateTime(p.FilterMinModificationDate)));
                log(QStringLiteral("Max modification date; %1").arg(DumpDateTime(p.FilterMaxModificationDate)));
            }
        }
        if (p.UseFolderFilter) {
            log(QStringLiteral("Folder filter active"));
            log(QStringLiteral("Allow folders: %1").arg(Flag(p.FolderFilterAllow)));
            log(QStringLiteral("Folder filter: %1").arg(p.FolderFilterList));
        }
        if (p.UseCustomFolderNameFormat)
            log(QStringLiteral("Custom folder name format: %1").arg(p.CustomFolderNameFormat));
        if (p.UseCustomFileNameFormat)
            log(QStringLiteral("Custom file name format: %1").arg(p.CustomFileNameFormat));
    }
    log(rule);
}

// ---------------------------------------------------------------------------------------------------------------
// The tray state

void TReplicationWorker::UpdateTrayState()
{
    auto update = [this] {
        int32_t state = 0;
        int32_t errors = 0;
        QString text;
        {
            std::lock_guard guard(FShared.Lock);
            if (!FShared.ListsExist)
                return;
            errors = int32_t(FShared.ErrorList.size());
            if (!FShared.ReplicationEnabled) {
                state = 3;
            } else if (errors > 0) {
                state = 2;
                text = errors == 1 ? QStringLiteral("%1 error reported, click here to view").arg(errors)
                                   : QStringLiteral("%1 errors reported, click here to view").arg(errors);
            } else {
                state = FShared.JobList.empty() ? 0 : 1;
            }
        }
        if (state == FIconIndex && errors == FErrorListCount)
            return;
        FIconIndex = state;
        FErrorListCount = errors;
        if (TrayStateChanged)
            TrayStateChanged(state, text);
    };
    if (RunOnWindowThread)
        RunOnWindowThread(update);
    else
        update();
}
