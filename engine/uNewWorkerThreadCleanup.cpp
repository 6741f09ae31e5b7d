// The replication cycle: collecting the valid source files, deleting destination files that no source produces,
// forgetting error entries of files no longer wanted, removing emptied destination folders, and keeping only the
// source files whose copy is missing or older than the source.
//
// A mirror is never wiped on the strength of a source that could not be read: a profile whose source folder was
// missing, unreadable in part, or empty while its destination holds files, loses nothing in its destination folder
// that cycle (the scan states of the source collection say which), and neither does any profile when the
// collection itself failed. Deletion stays inside the destination folder: the finder does not walk links to
// folders, removing a link removes the link only, and folders are removed only when empty.

#include "uNewWorkerThread.h"

#include "uCommonFunctions.h"
#include "uDirectoryFinder.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPair>
#include <QSet>
#include <QTime>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr TDateTime ModificationMargin = 30.0 / 86400.0;

// The folder's real place, with a trailing "/"; empty when it cannot be resolved.
QString CanonicalFolder(const QString& Folder)
{
    const QString canonical = QFileInfo(Folder).canonicalFilePath();
    if (canonical.isEmpty())
        return {};
    return canonical.endsWith(QLatin1Char('/')) ? canonical : canonical + QLatin1Char('/');
}

bool IsFolder(const QString& Path)
{
    struct stat info {};
    return ::stat(NativePath(Path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool Exists(const QString& Path)
{
    struct stat info {};
    return ::lstat(NativePath(Path).constData(), &info) == 0;
}

// Whether a folder holds any file at any depth, without following links to folders.
bool HoldsFiles(const QString& Folder)
{
    QDirIterator it(Folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    return it.hasNext();
}

QString WithoutTrailingSlash(QString Path)
{
    while (Path.size() > 1 && Path.endsWith(QLatin1Char('/')))
        Path.chop(1);
    return Path;
}

QSet<QString> WantedDestinations(const TFileObjectList& Sources)
{
    QSet<QString> wanted;
    wanted.reserve(qsizetype(Sources.size()));
    for (const auto& file : Sources)
        if (!file->DestinationFileName.isEmpty())
            wanted.insert(file->DestinationFileName);
    return wanted;
}

} // namespace

size_t TNewWorkerThread::ErrorListSignature() const
{
    std::lock_guard guard(FShared.Lock);
    size_t signature = FShared.ErrorList.size();
    for (const auto& entry : FShared.ErrorList)
        if (entry)
            signature =
                signature * 31 + qHash(entry->source_file) + size_t(entry->profile_id) * 7 + (entry->retry_job ? 1 : 0);
    return signature;
}

bool TNewWorkerThread::NothingChangedSinceLastCycle()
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
        const int handle = ::open(folder.Path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (handle < 0)
            return false;
        bool same = true;
        for (const auto& [name, seen] : folder.Files) {
            struct stat status = {};
            if (::fstatat(handle, name.constData(), &status, 0) != 0 || !S_ISREG(status.st_mode)) {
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
        ::close(handle);
        if (!same)
            return false;
    }
    WriteLog(
        QStringLiteral("Nothing changed since the last scan (%1 folders and files looked at).").arg(FSnapshot.Count),
        etDEBUG);
    return true;
}

void TNewWorkerThread::RunReplicationCycle()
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
    FSnapshotCapture = &capture;
    RunFullReplicationCycle();
    FSnapshotCapture = nullptr;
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

void TNewWorkerThread::RunFullReplicationCycle()
{
    FSourceListComplete = false;
    FFoldersHoldingFiles.clear();
    FProfileScanStates.clear();
    FShared.ClearRunProblems();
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

    // Which destinations may lose files is decided once, before the first deletion, so that the three clean-up
    // operations agree.
    FProtectedDestinations.clear();
    FProtectedProfiles.clear();
    Guarded(QStringLiteral("Exception error (CheckForFilesToDelete): '%1'"), [&] {
        for (const auto& profile : FAppSettings->Profiles()) {
            if (!profile->ProfileEnabled)
                continue;
            // A missing destination (an unplugged drive) gets nothing, which the run must not pass off as done.
            if (!IsFolder(profile->DestinationFolder)) {
                if (FSourceListComplete)
                    FShared.AddRunProblem(QStringLiteral("The destination folder %1 does not exist: nothing was "
                                                         "converted into it.")
                                              .arg(profile->DestinationFolder));
                continue;
            }
            QString reason;
            if (MayDeleteIn(*profile, reason))
                continue;
            FProtectedProfiles.insert(profile->ID);
            const QString canonical = CanonicalFolder(profile->DestinationFolder);
            if (!canonical.isEmpty())
                FProtectedDestinations.append(canonical);
            // A cycle cut short by a user command protects everything without news; that is no error.
            if (FSourceListComplete) {
                WriteLog(QStringLiteral("Nothing is deleted in destination folder %1 this cycle: %2")
                             .arg(profile->DestinationFolder, reason),
                         etERROR);
                FShared.AddRunProblem(QStringLiteral("Nothing was deleted in the destination folder %1: %2")
                                          .arg(profile->DestinationFolder, reason));
            }
        }
    });

    Guarded(QStringLiteral("Exception error (CheckForFilesToDelete): '%1'"), [&] { CheckForTargetFilesToDelete(); });
    Guarded(QStringLiteral("Exception error (CheckForErrorJobsToDelete): '%1'"), [&] { CheckForErrorJobsToDelete(); });
    Guarded(QStringLiteral("Exception error (RemoveEmptyDestinationDirectories): '%1'"),
            [&] { RemoveEmptyDestinationDirectories(); });
    Guarded(QStringLiteral("Exception error (CheckForNewSourceFiles): '%1'"),
            [&] { CheckForNewAndModifiedSourceFiles(); });
    FSourceListEmpty = FSourceFileList.empty();
    // What the cycle read from files lasts beyond this run.
    FlushFactsCache();
}

bool TNewWorkerThread::MayDeleteIn(const TProfileData& Profile, QString& Reason) const
{
    if (!FSourceListComplete) {
        Reason = QStringLiteral("the source files could not all be collected");
        return false;
    }
    const auto state = FProfileScanStates.constFind(Profile.ID);
    if (state == FProfileScanStates.constEnd()) {
        Reason = QStringLiteral("the source folder %1 was not scanned").arg(Profile.SourceFolder);
        return false;
    }
    if (!state->SourceReadable) {
        Reason = state->Reason.isEmpty()
                     ? QStringLiteral("the source folder %1 could not be read").arg(Profile.SourceFolder)
                     : state->Reason;
        return false;
    }
    // A destination that holds a source folder, or lies inside one, would lose the user's own files: nothing is
    // deleted there, whatever the configuration says.
    const QString destination = CanonicalFolder(Profile.DestinationFolder);
    for (const auto& other : FAppSettings->Profiles()) {
        const QString source = CanonicalFolder(other->SourceFolder);
        if (!destination.isEmpty() && !source.isEmpty() &&
            (destination.startsWith(source) || source.startsWith(destination))) {
            Reason = QStringLiteral("it overlaps the source folder %1").arg(other->SourceFolder);
            return false;
        }
    }
    // An empty source beside a full mirror is far more often an unmounted drive than a deleted library.
    if (state->CollectedFiles == 0 && HoldsFiles(Profile.DestinationFolder)) {
        Reason = QStringLiteral("the source folder %1 holds no files").arg(Profile.SourceFolder);
        return false;
    }
    return true;
}

bool TNewWorkerThread::IsProtectedFolder(const QString& Folder) const
{
    if (FProtectedDestinations.isEmpty())
        return false;
    const QString folder = CanonicalFolder(Folder);
    if (folder.isEmpty())
        return true;
    for (const QString& protectedFolder : FProtectedDestinations)
        if (folder.startsWith(protectedFolder))
            return true;
    return false;
}

bool TNewWorkerThread::IsInsideProtectedDestination(const QString& Path) const
{
    return IsProtectedFolder(QFileInfo(Path).path());
}

void TNewWorkerThread::CheckForTargetFilesToDelete()
{
    WriteLog(QStringLiteral(">>CheckForTargetFilesToDelete"), etDEBUG);
    FShared.SetWorkerStatusText(QStringLiteral("Checking for destination files to delete..."));

    TFileObjectList targets;
    QHash<int32_t, QString> canonicalDestinations;
    for (const auto& profile : FAppSettings->Profiles()) {
        if (Interrupted())
            break;
        WriteLog(QStringLiteral("Getting files in target folder: %1").arg(profile->DestinationFolder), etDEBUG);
        if (!profile->ProfileEnabled)
            continue;
        if (IsFolder(AddLongPathPrefix(profile->DestinationFolder))) {
            QElapsedTimer timer;
            timer.start();
            // Names only: whether a destination file is wanted depends on its path alone.
            TCollectOutcome outcome;
            CollectFiles(profile->DestinationFolder, profile->ID, targets, QStringLiteral("*.*"), outcome, false);
            WriteLog(QStringLiteral("Searching for target files took: ") + ElapsedTimeText(timer.elapsed()), etDEBUG);
            WriteLog(QStringLiteral("Found a total of %1 target files.").arg(targets.size()), etDEBUG);
            canonicalDestinations.insert(profile->ID, CanonicalFolder(profile->DestinationFolder));
        } else {
            WriteLog(QStringLiteral("ERROR, target folder does not exist: %1").arg(profile->DestinationFolder),
                     etERROR);
        }
    }

    // The same answers as IsFileInList by destination, without a walk over the source list per target file.
    const QSet<QString> wanted = WantedDestinations(FSourceFileList);
    QSet<QString> handled, deleted;
    for (const auto& target : targets) {
        if (Interrupted() || !FSourceListComplete)
            break;
        const QString path = target->FileName;
        if (handled.contains(path))
            continue;
        handled.insert(path);
        if (wanted.contains(path))
            continue;
        // A temporary file of a running job is work in progress; one of no job is what a crash left behind.
        if (IsTemporaryName(path) && IsTemporaryFileOfJob(path))
            continue;
        if (FProtectedProfiles.contains(target->ProfileID) || IsInsideProtectedDestination(path))
            continue;
        const QString destination = canonicalDestinations.value(target->ProfileID);
        const QString folder = CanonicalFolder(QFileInfo(path).path());
        if (destination.isEmpty() || folder.isEmpty() || !folder.startsWith(destination))
            continue;

        WriteLog(QStringLiteral("Deleting target file (source no longer available or does not match filter "
                                "criteria): %1")
                     .arg(path),
                 etINFO);
        if (::unlink(NativePath(AddLongPathPrefix(path)).constData()) == 0) {
            deleted.insert(path);
            ++FShared.DeletedFileCount;
            WriteLog(QStringLiteral("Target file deleted: %1").arg(path), etINFO);
        } else {
            const int error = errno;
            if (Exists(path)) {
                WriteLog(QStringLiteral("ERROR deleting target file: %1").arg(path), etERROR);
                FShared.AddRunProblem(QStringLiteral("The file %1 could not be deleted: %2")
                                          .arg(path, QString::fromLocal8Bit(std::strerror(error))));
            }
        }
    }
    // The folders that still hold a file need no look of their own when empty folders are sought.
    FFoldersHoldingFiles.clear();
    for (const auto& target : targets)
        if (!deleted.contains(target->FileName))
            FFoldersHoldingFiles.insert(WithoutTrailingSlash(FolderPart(target->FileName)));
    targets.clear();
    FShared.SetWorkerStatusText(QString());
    WriteLog(QStringLiteral("<<CheckForTargetFilesToDelete"), etDEBUG);
}

void TNewWorkerThread::CheckForErrorJobsToDelete()
{
    WriteLog(QStringLiteral(">>CheckForErrorJobsToDelete"), etDEBUG);
    FShared.SetWorkerStatusText(QStringLiteral("Checking for error jobs to remove..."));
    QStringList removed;
    if (FSourceListComplete) {
        const QSet<QString> wanted = WantedDestinations(FSourceFileList);
        std::lock_guard guard(FShared.Lock);
        TJobList& errors = FShared.ErrorList;
        for (auto entry = errors.begin(); entry != errors.end() && !Interrupted();) {
            if (!*entry) {
                entry = errors.erase(entry);
                continue;
            }
            const TObjectItemData& item = **entry;
            if (wanted.contains(item.destination_file) || FProtectedProfiles.contains(item.profile_id) ||
                IsInsideProtectedDestination(item.destination_file)) {
                ++entry;
                continue;
            }
            removed.append(item.destination_file);
            entry = errors.erase(entry);
        }
    }
    // Logged after the lock is released: the error window must never wait for the log.
    for (const QString& destination : removed)
        WriteLog(QStringLiteral("Deleting error job (source no longer available or does not match filter criteria): "
                                "%1")
                     .arg(destination),
                 etINFO);
    FShared.SetWorkerStatusText(QString());
    WriteLog(QStringLiteral("<<CheckForErrorJobsToDelete"), etDEBUG);
}

void TNewWorkerThread::RemoveEmptyDestinationDirectories()
{
    WriteLog(QStringLiteral(">>RemoveEmptyDestinationDirectories"), etDEBUG);
    TDirectoryFinder finder;
    finder.SetStopCheck([this] { return Interrupted(); });
    for (const auto& profile : FAppSettings->Profiles()) {
        if (Interrupted())
            break;
        const QString destination = profile->DestinationFolder;
        if (destination.isEmpty() || !IsFolder(AddLongPathPrefix(destination)))
            continue;
        if (!FSourceListComplete || FProtectedProfiles.contains(profile->ID))
            continue;
        try {
            finder.GetDirectories(AddLongPathPrefix(destination));
        } catch (const std::exception& error) {
            WriteLog(QStringLiteral("Exception error searching for folders: %1 [%2]")
                         .arg(QString::fromUtf8(error.what()), destination),
                     etERROR);
        }
        QStringList folders = finder.Directories();
        std::sort(folders.begin(), folders.end(),
                  [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
        const QString destinationPath = QDir::cleanPath(RemoveLongPathPrefix(destination));
        for (auto folder = folders.crbegin(); folder != folders.crend() && !Interrupted(); ++folder) {
            const QString path = RemoveLongPathPrefix(*folder);
            if (FFoldersHoldingFiles.contains(WithoutTrailingSlash(path)))
                continue;
            try {
                if (finder.GetNumFilesInDirectory(*folder, QStringLiteral("*.*")) > 0)
                    continue;
                if (QDir::cleanPath(path) == destinationPath)
                    continue;
                // A count cut short by a stop says nothing about emptiness.
                if (finder.GetNumDirectoriesInDirectory(*folder) > 0 || finder.Stopped())
                    continue;
                if (IsProtectedFolder(path))
                    continue;
            } catch (const std::exception& error) {
                WriteLog(QStringLiteral("Exception error checking if folder is empty: %1 [%2]")
                             .arg(QString::fromUtf8(error.what()), path),
                         etERROR);
                continue;
            }
            try {
                WriteLog(QStringLiteral("Removing empty folder: %1").arg(path), etINFO);
                // rmdir only: a folder that is not empty after all stays with everything in it.
                if (::rmdir(NativePath(*folder).constData()) == 0)
                    WriteLog(QStringLiteral("Empty folder removed: %1").arg(path), etINFO);
                else
                    WriteLog(QStringLiteral("ERROR removing folder: %1").arg(path), etERROR);
            } catch (const std::exception& error) {
                WriteLog(QStringLiteral("Exception error removing empty folder: %1 [%2]")
                             .arg(QString::fromUtf8(error.what()), path),
                         etERROR);
            }
        }
    }
    WriteLog(QStringLiteral("<<RemoveEmptyDestinationDirectories"), etDEBUG);
}

void TNewWorkerThread::CheckForNewAndModifiedSourceFiles()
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
        const TFileObject& item = *FSourceFileList[index];
        bool needsWork = false;
        if (item.DestinationFileName.isEmpty()) {
            needsWork = false;
        } else if (failed.contains({item.FileName, item.ProfileID})) {
            // A failed file waits for a retry, unless its source changed since it failed.
            needsWork = ForgetErrorOfChangedSource(item);
        } else {
            needsWork = CopyNeedsWork(item);
        }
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
        FShared.ProcessedFileCount = dropped > errors ? dropped - errors : 0;
    }
    WriteLog(QStringLiteral("<<CheckForNewAndModifiedSourceFiles"), etDEBUG);
}

bool TNewWorkerThread::CopyNeedsWork(const TFileObject& Source)
{
    TFileStamp copy;
    TDateTime copyTime = 0;
    if (!ReadFileStamp(Source.DestinationFileName, copy, &copyTime))
        return true;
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
    // Without a record (a copy from before the records, or made by another program): newer by the margin.
    return Source.FileDateTime > copyTime + ModificationMargin;
}
