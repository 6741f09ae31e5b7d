// The folder watch's side of the worker: what it watches, what its changes mean for a cycle, and the short cycle
// over the folders it names.
//
// A short cycle is a full cycle restricted to a few source folders: the same collection, naming, collision check,
// clean-up and change detection, run over the files those folders hold and the destination folders their copies go
// to or went to. Where that restriction could decide wrongly, it gives way to a full cycle before anything is
// deleted or started: a folder it cannot read (one that went), a destination that a source it did not read may own
// (a copy recorded for another source, a copy nobody recorded, an error entry naming it), a playlist (whose entries
// name files anywhere in the library).

#include "ReplicationWorker.h"

#include "FactsCache.h"
#include "FileSystem.h"
#include "PathParts.h"
#include "ProfileData.h"
#include "SettingsStore.h"
#include "TemporaryNames.h"

#include <QPair>

void TReplicationWorker::SetUpFolderWatch()
{
    if (!FWatch || !FWatch->Started() || !FAppSettings)
        return;
    QStringList sources, destinations;
    bool everyFolderWatched = true;
    FMissingWatchRoots.clear();
    for (const auto& profile : FAppSettings->Profiles()) {
        if (!profile->ProfileEnabled)
            continue;
        for (const QString& folder : {profile->SourceFolder, profile->DestinationFolder}) {
            if (folder.isEmpty())
                continue;
            if (!IsFolder(NativePath(folder))) {
                FMissingWatchRoots.insert(IncludeTrailingSeparator(folder));
                everyFolderWatched = false;
                continue;
            }
            const int64_t type =
                FileSystemTypeForTesting ? FileSystemTypeForTesting(folder) : TFolderWatch::FileSystemType(folder);
            if (TFolderWatch::IsNetworkFileSystem(type)) {
                // Changes made on this machine are still reported at once; those made elsewhere only the tick finds.
                everyFolderWatched = false;
                if (!FNetworkFoldersReported.contains(folder)) {
                    FNetworkFoldersReported.insert(folder);
                    WriteLog(QStringLiteral("The folder %1 is on a network file system, which does not report changes "
                                            "made elsewhere: it is scanned every %2 seconds.")
                                 .arg(folder)
                                 .arg(TickInterval.count() / 1000),
                             etINFO);
                }
            }
        }
        sources.append(profile->SourceFolder);
        destinations.append(profile->DestinationFolder);
    }
    const QString store = TSettingsStore::DefaultPath();
    FWatch->Watch(sources, destinations, {store, store + QStringLiteral("-wal")});
    for (const QString& root : FWatch->UnwatchedRoots())
        if (!FMissingWatchRoots.contains(root))
            everyFolderWatched = false;
    const QString problem = FWatch->TakeWatchProblem();
    if (!problem.isEmpty())
        WriteLog(problem, etWARNING);
    FFullCycleIntervalMs = (everyFolderWatched ? WatchedInterval : TickInterval).count();
    FChanges = TFolderWatch::TChanges();
}

bool TReplicationWorker::MissingWatchRootAppeared() const
{
    QSet<QString> roots = FMissingWatchRoots;
    if (FWatch)
        roots.unite(FWatch->LostRoots());
    for (const QString& root : roots)
        if (IsFolder(NativePath(root)))
            return true;
    return false;
}

TCycleScope TReplicationWorker::ScopeOfChanges(const TFolderWatch::TChanges& Changes, bool& NeedsFull)
{
    NeedsFull = Changes.FullWalk;
    TCycleScope scope;
    scope.Folders = Changes.Folders;
    scope.Trees = Changes.NewFolders;
    for (const QString& copy : Changes.DeletedCopies) {
        // A copy taken away by hand comes back when its source is still there; the copy of a source that went
        // (most often one this worker deleted itself) needs nothing.
        TCopyRecord record;
        if (FFactsCache && FFactsCache->FindCopy(copy, record)) {
            TFileStamp stamp;
            if (ReadFileStamp(record.Source, stamp))
                scope.Folders.insert(FolderPart(record.Source));
            continue;
        }
        // Without a record, where the mirror's folders are the source's own, the folder tells the source folder.
        // A hidden file without a record is the worker's own (a probe of the destination's file system, a temporary
        // file): nothing to bring back.
        if (NamePart(copy).startsWith(QLatin1Char('.')))
            continue;
        for (const auto& profile : FAppSettings->Profiles()) {
            if (!profile->ProfileEnabled || profile->UseCustomFolderNameFormat ||
                !copy.startsWith(IncludeTrailingSeparator(profile->DestinationFolder)))
                continue;
            const QString source = IncludeTrailingSeparator(profile->SourceFolder) +
                                   FolderPart(copy).mid(IncludeTrailingSeparator(profile->DestinationFolder).size());
            if (IsFolder(NativePath(source)))
                scope.Folders.insert(source);
        }
    }
    return scope;
}

bool TReplicationWorker::ShortCycleStandsAlone(const TCycleScope& Scope)
{
    QHash<QString, QPair<QString, int32_t>> failedDestinations;
    {
        std::lock_guard guard(FShared.Lock);
        for (const auto& entry : FShared.ErrorList)
            if (entry && !entry->destination_file.isEmpty())
                failedDestinations.insert(entry->destination_file, {entry->source_file, entry->profile_id});
    }
    for (const auto& file : FSourceFileList) {
        if (FPlaylists.IsRewrittenPlaylist(*file)) {
            WriteLog(QStringLiteral("A playlist changed, the whole library is scanned: %1").arg(file->FileName),
                     etDEBUG);
            return false;
        }
        const QString& destination = file->DestinationFileName;
        if (destination.isEmpty())
            continue;
        const auto other = [&](const QString& Source, int32_t ProfileID) {
            return (Source != file->FileName || ProfileID != file->ProfileID) && !Scope.Covers(Source);
        };
        if (const auto failed = failedDestinations.constFind(destination);
            failed != failedDestinations.constEnd() && other(failed->first, failed->second))
            return false;
        TCopyRecord record;
        TFileStamp stamp;
        if (FFactsCache && FFactsCache->FindCopy(destination, record)) {
            if (other(record.Source, record.ProfileID) && ReadFileStamp(record.Source, stamp)) {
                WriteLog(QStringLiteral("The copy %1 was made from %2, which this scan did not read: the whole "
                                        "library is scanned.")
                             .arg(destination, record.Source),
                         etDEBUG);
                return false;
            }
        } else if (EntryExists(NativePath(AddLongPathPrefix(destination)))) {
            WriteLog(QStringLiteral("Nothing tells which source the file %1 was made from: the whole library is "
                                    "scanned.")
                         .arg(destination),
                     etDEBUG);
            return false;
        }
    }
    return true;
}

void TReplicationWorker::NoteCopyFolders(bool Afresh)
{
    if (Afresh)
        FCopyFolders.clear();
    // A folder's files come together in the list, and most go to one folder: each pair is noted once.
    int32_t lastProfile = -1;
    QString lastSource, lastDestination;
    for (const auto& file : FSourceFileList) {
        if (file->DestinationFileName.isEmpty())
            continue;
        const qsizetype sourceSlash = file->FileName.lastIndexOf(QLatin1Char('/'));
        const qsizetype destinationSlash = file->DestinationFileName.lastIndexOf(QLatin1Char('/'));
        if (file->ProfileID == lastProfile && lastSource.size() == sourceSlash + 1 &&
            lastDestination.size() == destinationSlash + 1 && file->FileName.startsWith(lastSource) &&
            file->DestinationFileName.startsWith(lastDestination))
            continue;
        lastProfile = file->ProfileID;
        lastSource = file->FileName.left(sourceSlash + 1);
        lastDestination = file->DestinationFileName.left(destinationSlash + 1);
        FCopyFolders[lastProfile][lastSource].insert(lastDestination);
    }
}

bool TReplicationWorker::RunShortReplicationCycle(const TCycleScope& Scope)
{
    // Whatever the short cycle does, the library is no longer what the snapshot says.
    FSnapshot.Valid = false;
    FSourceListComplete = false;
    FShortCycle = true;
    struct TEnd {
        bool& Flag;
        ~TEnd() { Flag = false; }
    } end{FShortCycle};
    FCleanup.BeginCycle();
    FRetagger.BeginCycle();
    const bool collected = Guarded(QStringLiteral("Exception error (GetAllValidSourceFiles): '%1'"),
                                   [&] { FSourceCollector.Collect(&Scope); });
    const auto giveWay = [&] {
        FSourceFileList.clear();
        FSourceListEmpty = true;
        return false;
    };
    if (!collected || Interrupted())
        return giveWay();
    TDestinationCleanup::TScope cleanup;
    for (const auto& profile : FAppSettings->Profiles()) {
        if (!profile->ProfileEnabled || !Scope.Touches(profile->SourceFolder))
            continue;
        const auto state = FSourceCollector.ScanStates().constFind(profile->ID);
        // A folder that went, one not read whole, a destination missing: the full cycle says what that means.
        if (FSourceCollector.OverlappingProfiles().contains(profile->ID))
            continue;
        if (state == FSourceCollector.ScanStates().constEnd() || !state->SourceReadable) {
            WriteLog(QStringLiteral("A changed folder could not be read on its own (%1): the whole library is scanned.")
                         .arg(state == FSourceCollector.ScanStates().constEnd() ? QStringLiteral("not scanned")
                                                                                : state->Reason),
                     etDEBUG);
            return giveWay();
        }
        // The folders the copies of these sources go to now, went to before, and (where the mirror's folders are
        // the source's own) the source folder's own place in the mirror.
        const QString destinationRoot = IncludeTrailingSeparator(profile->DestinationFolder);
        const QString sourceRoot = IncludeTrailingSeparator(profile->SourceFolder);
        QSet<QString> folders;
        for (const auto& file : FSourceFileList)
            if (file->ProfileID == profile->ID && !file->DestinationFileName.isEmpty())
                folders.insert(FolderPart(file->DestinationFileName));
        const QHash<QString, QSet<QString>> known = FCopyFolders.value(profile->ID);
        for (const QString& folder : Scope.FoldersBelow(sourceRoot)) {
            folders.unite(known.value(folder));
            if (!profile->UseCustomFolderNameFormat)
                folders.insert(destinationRoot + folder.mid(sourceRoot.size()));
        }
        QStringList inside;
        for (const QString& folder : folders)
            if (folder.startsWith(destinationRoot))
                inside.append(folder);
        inside.sort();
        cleanup.Folders.insert(profile->ID, inside);
    }
    if (!ShortCycleStandsAlone(Scope))
        return giveWay();

    FSourceListComplete = true;
    cleanup.Covers = [&Scope](const QString& Source) { return Scope.Covers(Source); };
    cleanup.MayJudge = [&](const TFileEntry& Copy) {
        // Only the copies of sources this cycle read are its to judge; a hidden file of no job is left to the full
        // cycle, which knows every job of the library.
        if (IsTemporaryName(Copy.FileName))
            return false;
        TCopyRecord record;
        if (FFactsCache && FFactsCache->FindCopy(Copy.FileName, record))
            return record.ProfileID == Copy.ProfileID && Scope.Covers(record.Source);
        const TProfileData* profile = FAppSettings->ProfileByID(Copy.ProfileID);
        if (!profile || profile->UseCustomFolderNameFormat)
            return false;
        const QString destinationRoot = IncludeTrailingSeparator(profile->DestinationFolder);
        const QString folder = FolderPart(Copy.FileName);
        return folder.startsWith(destinationRoot) &&
               Scope.Folders.contains(IncludeTrailingSeparator(profile->SourceFolder) +
                                      folder.mid(destinationRoot.size()));
    };
    FCleanup.SetScope(&cleanup);
    struct TScopeEnd {
        TDestinationCleanup& Cleanup;
        ~TScopeEnd() { Cleanup.SetScope(nullptr); }
    } scopeEnd{FCleanup};

    // Not a whole list: no collision is known to be over, and no change of hands is noted. A check that raised
    // leaves a list that may hold two sources for one destination.
    if (!Guarded(QStringLiteral("Exception error (CheckForDestinationCollisions): '%1'"),
                 [&] { FCollisions.Resolve(FSourceFileList, false, FCleanup.UnreadSources()); }))
        return giveWay();
    Guarded(QStringLiteral("Exception error (CollectPlaylistTargets): '%1'"),
            [&] { FPlaylists.CollectTargets(FSourceFileList); });
    NoteCopyFolders(false);
    DeleteAndQueue();
    // The collection kept the count of files found; of those, no more are done than did not fail (a copy made
    // earlier may have gone with its source, which only a full cycle counts again).
    {
        int32_t errors = 0;
        {
            std::lock_guard guard(FShared.Lock);
            errors = int32_t(FShared.ErrorList.size());
        }
        if (const int32_t found = FShared.ValidSourceFileCount; found >= 0)
            FShared.ProcessedFileCount = std::min(FShared.ProcessedFileCount.load(), std::max(0, found - errors));
    }
    FlushFactsCache();
    ++FShortCycles;
    return true;
}
