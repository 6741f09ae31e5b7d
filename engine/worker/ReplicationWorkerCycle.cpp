// The replication cycle: collecting the valid source files, the check for sources that share a destination,
// the clean-up of the destinations (TDestinationCleanup), and change detection, which keeps only the
// source files whose copy is missing or out of date. In the loop, a tick whose folders and files are all as the
// last complete cycle left them runs no cycle at all.

#include "CommonTypes.h"
#include "DateTimes.h"
#include "FactsCache.h"
#include "FileEntry.h"
#include "FileSystem.h"
#include "ReplicationWorker.h"

#include <QPair>
#include <QSet>

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

size_t TReplicationWorker::ErrorListSignature() const
{
    std::lock_guard guard(FShared.Lock);
    size_t signature = FShared.ErrorList.size();
    for (const auto& entry : FShared.ErrorList)
        if (entry)
            signature =
                signature * 31 + qHash(entry->source_file) + size_t(entry->profile_id) * 7 + (entry->retry_job ? 1 : 0);
    return signature;
}

bool TReplicationWorker::NothingChangedSinceLastCycle()
{
    if (!FSnapshot.Valid || FSnapshot.Configuration != FConfigurationStamps ||
        FSnapshot.ErrorList != ErrorListSignature())
        return false;
    // The look is a pass like the others: paced, and given up at once for a user command or a stop.
    StartPacing();
    TFileStamp stamp;
    for (size_t index = 0; index < FSnapshot.Entries.size(); ++index) {
        if ((index & 63) == 0) {
            if (Interrupted())
                return false;
            PaceScan();
        }
        const TSnapshotEntry& entry = FSnapshot.Entries[index];
        if (!ReadEntryStamp(entry.Path, stamp))
            stamp = TFileStamp();
        if (!(stamp == entry.Stamp))
            return false;
    }
    for (const TSnapshotFolder& folder : FSnapshot.Folders) {
        if (Interrupted())
            return false;
        PaceScan();
        const TFileDescriptor handle(::open(folder.Path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!handle.valid())
            return false;
        bool same = true;
        for (const auto& [name, seen] : folder.Files) {
            struct stat status = {};
            if (::fstatat(handle.get(), name.constData(), &status, 0) != 0 || !S_ISREG(status.st_mode)) {
                same = false;
                break;
            }
            stamp.Size = int64_t(status.st_size);
            stamp.ModifiedNs = int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
            stamp.Inode = uint64_t(status.st_ino);
            if (!(stamp == seen)) {
                same = false;
                break;
            }
        }
        if (!same)
            return false;
    }
    WriteLog(
        QStringLiteral("Nothing changed since the last scan (%1 folders and files looked at).").arg(FSnapshot.Count),
        etDEBUG);
    return true;
}

void TReplicationWorker::RunReplicationCycle()
{
    // What this cycle lists becomes the snapshot that the next ticks compare with. A folder is looked at before it
    // is listed, so a later change to it shows in its time; only a change in the moment between the listing of the
    // tree and that look, or within the time resolution of its file system, could hide. A folder whose time lies
    // that close to the cycle makes the snapshot unusable (the next tick runs a full cycle).
    FSnapshot.Valid = false;
    if (!KeepCycleSnapshot) {
        RunFullReplicationCycle();
        return;
    }
    TSnapshotEntries capture;
    struct timespec began = {};
    ::clock_gettime(CLOCK_REALTIME, &began);
    const int64_t beganNs = int64_t(began.tv_sec) * 1000000000 + began.tv_nsec;
    // Every profile's own folders, also when missing (a drive plugged in later is a change).
    for (const auto& profile : FAppSettings->Profiles()) {
        for (const QString& folder : {profile->SourceFolder, profile->DestinationFolder}) {
            TFileStamp stamp;
            const QByteArray native = NativePath(AddLongPathPrefix(folder));
            if (!ReadEntryStamp(native, stamp))
                stamp = TFileStamp();
            capture.push_back({native, stamp, true});
        }
    }
    FWalker.SetCapture([&capture](const QByteArray& Path, const TFileStamp& Stamp, bool Folder) {
        capture.push_back({Path, Stamp, Folder});
    });
    RunFullReplicationCycle();
    FWalker.SetCapture({});
    // Some file systems keep times to two seconds, and a network drive's clock may run a little ahead.
    constexpr int64_t UnsureNs = 10'000'000'000;
    const bool settled = std::none_of(capture.begin(), capture.end(), [&](const TSnapshotEntry& entry) {
        return entry.Folder && entry.Stamp.ModifiedNs >= beganNs - UnsureNs;
    });
    if (FSourceListComplete && !Interrupted() && settled) {
        FSnapshot.Count = capture.size();
        FSnapshot.Entries.clear();
        FSnapshot.Folders.clear();
        QHash<QByteArray, size_t> folderIndex;
        for (TSnapshotEntry& entry : capture) {
            const qsizetype slash = entry.Path.lastIndexOf('/');
            if (entry.Folder || slash < 0 || entry.Stamp.Size < 0) {
                FSnapshot.Entries.push_back(std::move(entry));
                continue;
            }
            const QByteArray folder = entry.Path.left(slash + 1);
            auto found = folderIndex.constFind(folder);
            if (found == folderIndex.constEnd()) {
                found = folderIndex.insert(folder, FSnapshot.Folders.size());
                FSnapshot.Folders.push_back({folder, {}});
            }
            FSnapshot.Folders[*found].Files.emplace_back(entry.Path.mid(slash + 1), entry.Stamp);
        }
        FSnapshot.Configuration = FConfigurationStamps;
        FSnapshot.ErrorList = ErrorListSignature();
        FSnapshot.Valid = true;
    }
}

void TReplicationWorker::RunFullReplicationCycle()
{
    ++FFullCycles;
    FSourceListComplete = false;
    FCleanup.BeginCycle();
    if (FFactsCache)
        FFactsCache->BeginSweep();
    FSourceCollector.ForgetScanStates();
    FRetagger.BeginCycle();
    FShared.ClearRunProblems();
    if (FFactsCache && !FFactsCache->Persistent())
        ReportFactsCacheProblem();
    const bool collected =
        Guarded(QStringLiteral("Exception error (GetAllValidSourceFiles): '%1'"), [&] { GetAllValidSourceFiles(); });
    FSourceListComplete = collected && !Interrupted();
    if (!collected) {
        WriteLog(QStringLiteral("Nothing is deleted this cycle: the source files could not all be collected."),
                 etERROR);
        FShared.AddRunProblem(QStringLiteral("The source files could not all be collected: nothing was deleted."));
    }
    Guarded(QStringLiteral("Exception error (CheckForDestinationCollisions): '%1'"),
            [&] { CheckForDestinationCollisions(); });
    Guarded(QStringLiteral("Exception error (CollectPlaylistTargets): '%1'"),
            [&] { FPlaylists.CollectTargets(FSourceFileList); });
    if (FSourceListComplete)
        NoteCopyFolders(true);

    DeleteAndQueue();
    SweepFactsCache();
    // What the cycle read from files lasts beyond this run.
    FlushFactsCache();
}

void TReplicationWorker::CheckForTargetFilesToDelete()
{
    FCleanup.DeleteOrphans(FSourceFileList, FSourceListComplete,
                           [this](const QString& Path) { return FJobs.IsTemporaryFileOfJob(Path); });
}

void TReplicationWorker::CheckForErrorJobsToDelete()
{
    FCleanup.PruneErrorEntries(FSourceFileList, FSourceListComplete);
}

void TReplicationWorker::RemoveEmptyDestinationDirectories()
{
    FCleanup.RemoveEmptyFolders(FSourceListComplete);
}

void TReplicationWorker::CheckForNewAndModifiedSourceFiles()
{
    WriteLog(QStringLiteral(">>CheckForNewAndModifiedSourceFiles"), etDEBUG);
    FShared.SetWorkerStatusText(QStringLiteral("Checking for new and modified source files..."));
    int32_t dropped = 0;
    // The error list as a set, so that each file is looked up once rather than the list walked for every file.
    QSet<QPair<QString, int32_t>> failed;
    {
        std::lock_guard guard(FShared.Lock);
        for (const auto& entry : FShared.ErrorList)
            if (entry)
                failed.insert({entry->source_file, entry->profile_id});
    }
    StartPacing();
    // Kept files move up in place (one pass, not an erase per file); files not reached when a pass is cut short
    // stay, as before.
    size_t kept = 0, index = 0;
    for (; index < FSourceFileList.size() && !Interrupted(); ++index) {
        const TFileEntry& item = *FSourceFileList[index];
        bool needsWork = false;
        if (item.DestinationFileName.isEmpty() || PlaylistHeldBack(item)) {
            needsWork = false;
        } else if (failed.contains({item.FileName, item.ProfileID})) {
            // A failed file waits for a retry, unless its source changed since it failed.
            needsWork = FJobs.ForgetErrorOfChangedSource(item);
        } else {
            needsWork = CopyNeedsWork(item) || FPlaylists.CopyOutdated(item, FCleanup.DestinationStamps());
        }
        if (needsWork)
            FRetagger.Plan(item, FCleanup.DestinationStamps());
        if (needsWork) {
            FSourceFileList[kept++] = std::move(FSourceFileList[index]);
        } else {
            FSourceFileList[index].reset();
            ++dropped;
        }
        PaceScan();
    }
    for (; index < FSourceFileList.size(); ++index)
        FSourceFileList[kept++] = std::move(FSourceFileList[index]);
    FSourceFileList.resize(kept);
    FShared.SetWorkerStatusText(QString());
    if (FShared.UserCommandPending) {
        FSourceFileList.clear();
    } else {
        // The largest sources first: the longest conversions start early, so that no converter sits idle at the
        // end waiting for one long job that started last.
        std::stable_sort(FSourceFileList.begin(), FSourceFileList.end(),
                         [](const auto& a, const auto& b) { return a->Size > b->Size; });
        WriteLog(QStringLiteral("Found %1 files to convert/copy.").arg(FSourceFileList.size()), etDEBUG);
        int32_t errors = 0;
        {
            std::lock_guard guard(FShared.Lock);
            errors = int32_t(FShared.ErrorList.size());
        }
        // The count is the whole library's; a short cycle read a few folders of it.
        if (!FShortCycle)
            FShared.ProcessedFileCount = dropped > errors ? dropped - errors : 0;
    }
    WriteLog(QStringLiteral("<<CheckForNewAndModifiedSourceFiles"), etDEBUG);
}

void TReplicationWorker::SweepFactsCache()
{
    if (!FFactsCache || !FSourceListComplete || Interrupted() || FShared.UserCommandPending)
        return;
    QStringList sources;
    for (const auto& profile : FAppSettings->Profiles()) {
        const auto state = FSourceCollector.ScanStates().constFind(profile->ID);
        if (profile->ProfileEnabled && state != FSourceCollector.ScanStates().constEnd() && state->SourceReadable)
            sources.append(profile->SourceFolder);
    }
    const int32_t dropped = FFactsCache->EndSweep(sources, FCleanup.WalkedDestinations());
    if (dropped > 0)
        WriteLog(QStringLiteral("Facts cache: forgot %1 files and copies that are gone.").arg(dropped), etDEBUG);
}

bool TReplicationWorker::CopyNeedsWork(const TFileEntry& Source)
{
    TFileStamp copy;
    TDateTime copyTime = 0;
    const QHash<QString, TFileStamp>& stamps = FCleanup.DestinationStamps();
    if (const auto walked = stamps.constFind(Source.DestinationFileName); walked != stamps.constEnd()) {
        copy = *walked;
        copyTime = DateTimeFromFileTime(copy.ModifiedNs);
    } else if (!ReadFileStamp(Source.DestinationFileName, copy, &copyTime)) {
        return true;
    }
    // A copy made by this program carries the record of the source it was made from: it is up to date while the
    // source is still that one (size and time as read when its job started) and the copy is still what was
    // written. So a source replaced during its job, a source dated in the future and a copy emptied or replaced
    // by hand are all judged right, where comparing times alone cannot.
    TCopyRecord record;
    if (FFactsCache && FFactsCache->FindCopy(Source.DestinationFileName, record) && record.Source == Source.FileName &&
        record.ProfileID == Source.ProfileID) {
        const bool sourceSame =
            record.SourceStamp.Size == Source.Stamp.Size && record.SourceStamp.ModifiedNs == Source.Stamp.ModifiedNs;
        const bool copySame = record.CopyStamp.Size == copy.Size && record.CopyStamp.ModifiedNs == copy.ModifiedNs;
        return !sourceSame || !copySame;
    }
    // Without a record (a copy from before the records, made by another program, or a cache that cannot be used):
    // any source newer than its copy is made again. A margin for coarse or drifting clocks would pass a source
    // replaced soon after its copy was made for up to date; converting once more is the cheaper mistake. Every
    // finished job dates its copy at its end, after its source.
    if (Source.Stamp.Size >= 0)
        return copy.ModifiedNs < Source.Stamp.ModifiedNs;
    return Source.FileDateTime > copyTime;
}

void TReplicationWorker::DeleteAndQueue()
{
    Guarded(QStringLiteral("Exception error (CheckForFilesToDelete): '%1'"), [&] {
        FCleanup.DecideWhereToDelete(FSourceListComplete, FSourceCollector.ScanStates(),
                                     FSourceCollector.WithheldProfiles());
    });
    Guarded(QStringLiteral("Exception error (CheckForFilesToDelete): '%1'"), [&] { CheckForTargetFilesToDelete(); });
    Guarded(QStringLiteral("Exception error (CheckForErrorJobsToDelete): '%1'"), [&] { CheckForErrorJobsToDelete(); });
    Guarded(QStringLiteral("Exception error (RemoveEmptyDestinationDirectories): '%1'"),
            [&] { RemoveEmptyDestinationDirectories(); });
    Guarded(QStringLiteral("Exception error (CheckForNewSourceFiles): '%1'"),
            [&] { CheckForNewAndModifiedSourceFiles(); });
    FSourceListEmpty = FSourceFileList.empty();
    FCleanup.ForgetDestinationStamps();
}
