// The clean-up of a replication cycle: deciding where files may be deleted, deleting destination files that no
// source produces, forgetting error entries of files no longer wanted, and removing emptied destination folders.
//
// A mirror is never wiped on the strength of a source that could not be read: a profile whose source folder was
// missing, unreadable in part, or empty while its destination holds files, loses nothing in its destination folder
// that cycle (the scan states of the source collection say which), and neither does any profile when the
// collection itself failed. Deletion stays inside the destination folder: the finder does not walk links to
// folders, removing a link removes the link only, and folders are removed only when empty.

#include "DestinationCleanup.h"

#include "CommonTypes.h"
#include "DateTimes.h"
#include "DirectoryScanner.h"
#include "ErrorEntries.h"
#include "FactsCache.h"
#include "FileEntry.h"
#include "FileKinds.h"
#include "FileSystem.h"
#include "FolderOverlap.h"
#include "JobEntry.h"
#include "PathParts.h"
#include "ProfileData.h"
#include "SourceFilters.h"
#include "TemporaryNames.h"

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

// Whether a folder holds any file at any depth, without following links to folders.
bool HoldsFiles(const QString& Folder)
{
    QDirIterator it(Folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    return it.hasNext();
}

QSet<QString> WantedDestinations(const TFileEntryList& Sources)
{
    QSet<QString> wanted;
    wanted.reserve(qsizetype(Sources.size()));
    for (const auto& file : Sources)
        if (!file->DestinationFileName.isEmpty())
            wanted.insert(file->DestinationFileName);
    return wanted;
}

} // namespace

void TDestinationCleanup::BeginCycle()
{
    FFoldersHoldingFiles.clear();
    FDestinationFolders.clear();
    FDestinationStamps.clear();
    FWalkedDestinations.clear();
}

void TDestinationCleanup::DecideWhereToDelete(bool SourcesComplete, const QHash<int32_t, TProfileScanState>& ScanStates,
                                              const QSet<int32_t>& WithheldProfiles)
{
    FProtectedDestinations.clear();
    FProtectedProfiles.clear();
    FKeptCopies.clear();
    FProfilesWithKeptCopies.clear();
    {
        for (const auto& profile : FContext.Settings().Profiles()) {
            if (!profile->ProfileEnabled)
                continue;
            // A short cycle read nothing of the profiles it does not cover, which is no fault of theirs.
            if (FScope && !FScope->Folders.contains(profile->ID)) {
                FProtectedProfiles.insert(profile->ID);
                continue;
            }
            // A missing destination (an unplugged drive) gets nothing, which the run must not pass off as done.
            // Withheld profiles were reported when the sources were collected, once for all the profile's work.
            const bool reported = WithheldProfiles.contains(profile->ID);
            if (!IsFolder(NativePath(profile->DestinationFolder))) {
                // A profile not finished yet (a first start's over the music folder) has no folder to name.
                if (SourcesComplete && !reported)
                    FContext.Shared.AddRunProblem(
                        profile->DestinationFolder.isEmpty()
                            ? QStringLiteral("Profile %1 (%2) has no destination folder: nothing was converted for it. "
                                             "Set one with 'murelo profile set %1 --destination DIR'.")
                                  .arg(profile->ID)
                                  .arg(profile->SourceFolder)
                            : QStringLiteral("The destination folder %1 does not exist: nothing was "
                                             "converted into it.")
                                  .arg(profile->DestinationFolder));
                continue;
            }
            QString reason;
            if (MayDeleteIn(*profile, SourcesComplete, ScanStates, reason))
                continue;
            FProtectedProfiles.insert(profile->ID);
            const QString canonical = CanonicalFolder(profile->DestinationFolder);
            if (!canonical.isEmpty())
                FProtectedDestinations.append(canonical);
            // A cycle cut short by a user command protects everything without news; that is no error.
            if (SourcesComplete && !reported) {
                FContext.Log(QStringLiteral("Nothing is deleted in destination folder %1 this cycle: %2")
                                 .arg(profile->DestinationFolder, reason),
                             etERROR);
                FContext.Shared.AddRunProblem(QStringLiteral("Nothing was deleted in the destination folder %1: %2")
                                                  .arg(profile->DestinationFolder, reason));
            }
        }
    }
}

bool TDestinationCleanup::MayDeleteIn(const TProfileData& Profile, bool SourcesComplete,
                                      const QHash<int32_t, TProfileScanState>& ScanStates, QString& Reason) const
{
    if (!SourcesComplete) {
        Reason = QStringLiteral("the source files could not all be collected");
        return false;
    }
    const auto state = ScanStates.constFind(Profile.ID);
    if (state == ScanStates.constEnd()) {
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
    if (const QString source = OverlappedSource(FContext.Settings(), Profile); !source.isEmpty()) {
        Reason = OverlapReason(source);
        return false;
    }
    // An empty source beside a full mirror is far more often an unmounted drive than a deleted library.
    if (state->CollectedFiles == 0 && HoldsFiles(Profile.DestinationFolder)) {
        Reason = QStringLiteral("the source folder %1 holds no files of the types that are mirrored")
                     .arg(Profile.SourceFolder);
        return false;
    }
    return true;
}

bool TDestinationCleanup::IsProtectedFolder(const QString& Folder) const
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

bool TDestinationCleanup::IsInsideProtectedDestination(const QString& Path) const
{
    return IsProtectedFolder(QFileInfo(Path).path());
}

void TDestinationCleanup::DeleteOrphans(const TFileEntryList& Sources, bool SourcesComplete,
                                        const std::function<bool(const QString& Path)>& IsTemporaryFileOfJob)
{
    FContext.Log(QStringLiteral(">>CheckForTargetFilesToDelete"), etDEBUG);
    FContext.Shared.SetWorkerStatusText(QStringLiteral("Checking for destination files to delete..."));

    // The same answers as IsFileInList by destination, without a walk over the source list per target file.
    const QSet<QString> wanted = WantedDestinations(Sources);
    // Where the destination ignores case, a copy listed in another case than its wanted name is that copy.
    const QHash<QString, QString> wantedFolded = FNamer.CaseFoldedDestinations(wanted);
    // Copies listed in another case than their wanted name, by the listed name: known by the wanted one.
    QHash<QString, QString> wantedNames;
    TFileEntryList targets;
    QHash<int32_t, QString> canonicalDestinations;
    for (const auto& profile : FContext.Settings().Profiles()) {
        if (FContext.Interrupted())
            break;
        FContext.Log(QStringLiteral("Getting files in target folder: %1").arg(profile->DestinationFolder), etDEBUG);
        if (!profile->ProfileEnabled)
            continue;
        if (FScope) {
            // Only the folders the short cycle's sources go to, or went to; a folder not there yet holds nothing.
            if (!FScope->Folders.contains(profile->ID) || !IsFolder(NativePath(profile->DestinationFolder)))
                continue;
            QStringList walked;
            for (const QString& folder : FScope->Folders.value(profile->ID)) {
                if (!IsFolder(NativePath(folder)))
                    continue;
                TLibraryWalker::TOutcome outcome;
                FWalker.Walk(folder, profile->ID, targets, QStringLiteral("*.*"), outcome, true, false, &wanted, false);
                if (outcome.ReadError.isEmpty() && !outcome.Interrupted)
                    walked.append(folder);
            }
            FDestinationFolders.insert(profile->ID, walked);
            canonicalDestinations.insert(profile->ID, CanonicalFolder(profile->DestinationFolder));
        } else if (IsFolder(NativePath(profile->DestinationFolder))) {
            QElapsedTimer timer;
            timer.start();
            // Whether a destination file is wanted depends on its path alone; its status, read beside the listing,
            // serves the judgement of the copies later in the cycle.
            TLibraryWalker::TOutcome outcome;
            FWalker.Walk(profile->DestinationFolder, profile->ID, targets, QStringLiteral("*.*"), outcome, true, false,
                         &wanted);
            if (outcome.ReadError.isEmpty() && !outcome.Interrupted) {
                FDestinationFolders.insert(profile->ID, outcome.Folders);
                FWalkedDestinations.append(profile->DestinationFolder);
            }
            FContext.Log(QStringLiteral("Searching for target files took: ") + ElapsedTimeText(timer.elapsed()),
                         etDEBUG);
            FContext.Log(QStringLiteral("Found a total of %1 target files.").arg(targets.size()), etDEBUG);
            canonicalDestinations.insert(profile->ID, CanonicalFolder(profile->DestinationFolder));
        } else if (!profile->DestinationFolder.isEmpty()) {
            // A profile without a destination was logged as such when the sources were collected.
            FContext.Log(QStringLiteral("ERROR, target folder does not exist: %1").arg(profile->DestinationFolder),
                         etERROR);
        }
    }

    QSet<QString> handled, deleted;
    QList<TUnreadSource> unread;
    int32_t unattributed = 0;
    // A short cycle saw a few folders: what it did not see is not known to be over.
    bool walkedAll = SourcesComplete && !FScope;
    for (const auto& target : targets) {
        if (FContext.Interrupted() || !SourcesComplete) {
            walkedAll = false;
            break;
        }
        const QString path = target->FileName;
        if (handled.contains(path))
            continue;
        handled.insert(path);
        if (wanted.contains(path))
            continue;
        if (!wantedFolded.isEmpty() && FNamer.DestinationIgnoresCase(target->ProfileID)) {
            const auto found = wantedFolded.constFind(path.toCaseFolded());
            if (found != wantedFolded.constEnd()) {
                wantedNames.insert(path, *found);
                continue;
            }
        }
        // A temporary file of a running job is work in progress; one of no job is what a crash left behind.
        if (IsTemporaryName(path) && IsTemporaryFileOfJob(path))
            continue;
        if (FScope && !FScope->MayJudge(*target))
            continue;
        if (FProtectedProfiles.contains(target->ProfileID) || IsInsideProtectedDestination(path))
            continue;
        const QString destination = canonicalDestinations.value(target->ProfileID);
        const QString folder = CanonicalFolder(QFileInfo(path).path());
        if (destination.isEmpty() || folder.isEmpty() || !folder.startsWith(destination))
            continue;
        // The copy of a source renamed by its new tags becomes the copy under the new name.
        if (FRetagger.HoldCopy(*target, Sources))
            continue;
        if (KeepCopyOfUnreadSource(*target, unread, unattributed))
            continue;
        if (FRetagger.RetireRenamedCopy(*target, Sources))
            continue;

        // A hidden temporary file of no job is what a crash left behind: removed, but it was never a copy, so it is
        // not counted among the deleted copies.
        const bool leftover = IsTemporaryName(path);
        if (leftover)
            FContext.Log(QStringLiteral("Removing a temporary file left behind: %1").arg(path), etINFO);
        else
            FContext.Log(QStringLiteral("Deleting target file (source no longer available or does not match filter "
                                        "criteria): %1")
                             .arg(path),
                         etINFO);
        if (::unlink(NativePath(AddLongPathPrefix(path)).constData()) == 0) {
            deleted.insert(path);
            if (!leftover) {
                ++FContext.Shared.DeletedFileCount;
                FContext.Log(QStringLiteral("Target file deleted: %1").arg(path), etINFO);
            }
        } else {
            const int error = errno;
            if (EntryExists(NativePath(path))) {
                FContext.Log(QStringLiteral("ERROR deleting target file: %1").arg(path), etERROR);
                FContext.Shared.AddRunProblem(
                    QStringLiteral("The file %1 could not be deleted: %2").arg(path, SystemErrorText(error)));
            }
        }
    }
    ReportUnreadSources(unread, walkedAll);
    if (unattributed > 0) {
        const QString text =
            QStringLiteral(
                "%1 destination file(s) without a source this cycle were kept: the converter suite registered "
                "in %2 cannot be found, and nothing tells whether their sources are gone or only unread")
                .arg(unattributed)
                .arg(FContext.Settings().MissingSuiteFolder());
        FContext.Log(text, etERROR);
        FContext.Shared.AddRunProblem(text);
    }
    // The folders that still hold a file need no look of their own when empty folders are sought. A folder's
    // files come together in the listing, so each folder is taken once.
    FFoldersHoldingFiles.clear();
    FDestinationStamps.clear();
    FDestinationStamps.reserve(qsizetype(targets.size()));
    QString lastFolder;
    for (const auto& target : targets) {
        if (deleted.contains(target->FileName))
            continue;
        const QString name = wantedNames.value(target->FileName, target->FileName);
        if (target->Stamp.Size >= 0)
            FDestinationStamps.insert(name, target->Stamp);
        if (TFactsCache* cache = FContext.FactsCache())
            cache->MarkCopy(name);
        const qsizetype slash = target->FileName.lastIndexOf(QLatin1Char('/'));
        if (lastFolder.size() != slash || !target->FileName.startsWith(lastFolder)) {
            lastFolder = target->FileName.left(slash);
            FFoldersHoldingFiles.insert(lastFolder);
        }
    }
    targets.clear();
    FContext.Shared.SetWorkerStatusText(QString());
    FContext.Log(QStringLiteral("<<CheckForTargetFilesToDelete"), etDEBUG);
}

bool TDestinationCleanup::KeepCopyOfUnreadSource(const TFileEntry& Target, QList<TUnreadSource>& Unread,
                                                 int32_t& Unattributed)
{
    const TProfileData* profile = FContext.Settings().ProfileByID(Target.ProfileID);
    if (!profile)
        return false;
    // Only a copy of an audio file is in question: the target type, or any type for a profile that copies as is.
    const bool copiesAsIs = profile->TargetExt == QLatin1String(".***");
    const QString copyExtension = FileExtension(Target.FileName);
    if (!copiesAsIs && copyExtension.compare(profile->TargetExt, Qt::CaseInsensitive) != 0)
        return false;
    TCopyRecord record;
    TFactsCache* cache = FContext.FactsCache();
    if (!cache || !cache->FindCopy(Target.FileName, record) || record.ProfileID != Target.ProfileID) {
        // Whose copy this is nobody knows; while the suite cannot be found it may well be one of a file only the
        // suite reads, which the scan did not list.
        if (FContext.Settings().MissingSuiteFolder().isEmpty())
            return false;
        ++Unattributed;
        return true;
    }
    // A source the converter in use reads was judged by the scan (gone, left out by a filter, or named anew).
    const QString extension = FileExtension(record.Source);
    if (IsAudioExtension(FContext.Settings(), extension) || !record.Source.startsWith(profile->SourceFolder))
        return false;
    // Left out by the user's own rules, or a file of another kind.
    if ((profile->CopyAncilliaryFiles && IsAncillaryExtension(*profile, extension)) ||
        !PassesExtensionFilter(*profile, extension))
        return false;
    TFileEntry source;
    source.FileName = record.Source;
    source.ProfileID = record.ProfileID;
    if (!PassesFolderFilter(*profile, source))
        return false;
    TFileStamp stamp;
    if (!ReadFileStamp(record.Source, stamp))
        return false;
    Unread.append({record.Source, record.ProfileID, Target.FileName});
    return true;
}

void TDestinationCleanup::ReportUnreadSources(const QList<TUnreadSource>& Unread, bool Complete)
{
    QSet<QString> current;
    for (const TUnreadSource& file : Unread) {
        current.insert(SourceIdentity(file.Source, file.ProfileID));
        FKeptCopies.insert(file.Copy);
        FProfilesWithKeptCopies.insert(file.ProfileID);
    }
    const QString converter = FContext.Settings().ConverterInUseText();
    QStringList added, ended;
    {
        std::lock_guard guard(FContext.Shared.Lock);
        const QHash<QString, TJobEntry*> entries = ErrorEntriesByIdentity(FContext.Shared.ErrorList);
        for (const TUnreadSource& file : Unread) {
            const QString message = QStringLiteral("Not converted: %1 cannot read %2 files; the copy made earlier "
                                                   "is kept (%3)")
                                        .arg(converter, FileExtension(file.Source), file.Copy);
            TJobEntry* entry = entries.value(SourceIdentity(file.Source, file.ProfileID));
            if (entry && entry->ignore_job && entry->last_message == message)
                continue;
            if (!entry) {
                auto created = std::make_unique<TJobEntry>();
                entry = created.get();
                FContext.Shared.ErrorList.push_back(std::move(created));
            }
            FillReportEntry(*entry, FContext.Settings().ProfileByID(file.ProfileID), file.ProfileID, file.Source,
                            file.Copy, message);
            added.append(QStringLiteral("%1: %2").arg(file.Source, message));
        }
        // Only a whole walk tells that a source is read again (or gone).
        if (Complete) {
            TJobList& errors = FContext.Shared.ErrorList;
            for (auto entry = errors.begin(); entry != errors.end();) {
                const QString key = *entry ? SourceIdentity((*entry)->source_file, (*entry)->profile_id) : QString();
                if (*entry && FUnreadSources.contains(key) && !current.contains(key)) {
                    // A protected destination was not looked at: its report stands.
                    if (FProtectedProfiles.contains((*entry)->profile_id)) {
                        current.insert(key);
                        ++entry;
                        continue;
                    }
                    ended.append((*entry)->source_file);
                    entry = errors.erase(entry);
                } else {
                    ++entry;
                }
            }
        }
    }
    if (Complete)
        FUnreadSources = current;
    else
        FUnreadSources.unite(current);
    // Logged after the lock is released: the error window must never wait for the log.
    for (const QString& line : added)
        FContext.Log(line, etERROR);
    for (const QString& source : ended)
        FContext.Log(QStringLiteral("Source read again or gone, error entry removed: %1").arg(source), etINFO);
}

void TDestinationCleanup::PruneErrorEntries(const TFileEntryList& Sources, bool SourcesComplete)
{
    FContext.Log(QStringLiteral(">>CheckForErrorJobsToDelete"), etDEBUG);
    FContext.Shared.SetWorkerStatusText(QStringLiteral("Checking for error jobs to remove..."));
    QStringList removed;
    bool anyErrors = false;
    {
        std::lock_guard guard(FContext.Shared.Lock);
        anyErrors = !FContext.Shared.ErrorList.empty();
    }
    // Only the worker adds entries, so an empty list stays empty while this runs.
    if (SourcesComplete && anyErrors) {
        const QSet<QString> wanted = WantedDestinations(Sources);
        std::lock_guard guard(FContext.Shared.Lock);
        TJobList& errors = FContext.Shared.ErrorList;
        for (auto entry = errors.begin(); entry != errors.end() && !FContext.Interrupted();) {
            if (!*entry) {
                entry = errors.erase(entry);
                continue;
            }
            const TJobEntry& item = **entry;
            if ((FScope && !FScope->Covers(item.source_file)) || wanted.contains(item.destination_file) ||
                FKeptCopies.contains(item.destination_file) || FProtectedProfiles.contains(item.profile_id) ||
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
        FContext.Log(
            QStringLiteral("Deleting error job (source no longer available or does not match filter criteria): "
                           "%1")
                .arg(destination),
            etINFO);
    FContext.Shared.SetWorkerStatusText(QString());
    FContext.Log(QStringLiteral("<<CheckForErrorJobsToDelete"), etDEBUG);
}

void TDestinationCleanup::RemoveEmptyFolders(bool SourcesComplete)
{
    FContext.Log(QStringLiteral(">>RemoveEmptyDestinationDirectories"), etDEBUG);
    TDirectoryScanner finder;
    finder.SetStopCheck([this] { return FContext.Interrupted(); });
    for (const auto& profile : FContext.Settings().Profiles()) {
        if (FContext.Interrupted())
            break;
        const QString destination = profile->DestinationFolder;
        if (destination.isEmpty() || !IsFolder(NativePath(destination)))
            continue;
        if (!SourcesComplete || FProtectedProfiles.contains(profile->ID))
            continue;
        // A short cycle looks only at the folders it read.
        if (FScope && FDestinationFolders.value(profile->ID).isEmpty())
            continue;
        // The folders as this cycle's destination walk found them (deletions remove files, never folders);
        // walked afresh when that walk did not read the whole tree.
        QStringList folders = FDestinationFolders.value(profile->ID);
        if (folders.isEmpty()) {
            if (!finder.GetDirectories(AddLongPathPrefix(destination)))
                FContext.Log(QStringLiteral("Exception error searching for folders: %1 [%2]")
                                 .arg(finder.LastError(), destination),
                             etERROR);
            folders = finder.Directories();
        }
        std::sort(folders.begin(), folders.end(),
                  [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
        const QString destinationPath = QDir::cleanPath(RemoveLongPathPrefix(destination));
        // A folder's own folders come before it (backwards, a path after every path it begins). A folder with a
        // folder that stays is not empty, which needs no look at the disk.
        QSet<QString> parentsOfKept;
        for (auto folder = folders.crbegin(); folder != folders.crend() && !FContext.Interrupted(); ++folder) {
            const QString path = RemoveLongPathPrefix(*folder);
            const QString key = ExcludeTrailingSeparator(path);
            const auto keep = [&] { parentsOfKept.insert(key.left(std::max<qsizetype>(key.lastIndexOf('/'), 0))); };
            if (FFoldersHoldingFiles.contains(key) || parentsOfKept.contains(key)) {
                keep();
                continue;
            }
            const auto unreadable = [&] {
                FContext.Log(QStringLiteral("Exception error checking if folder is empty: %1 [%2]")
                                 .arg(finder.LastError(), path),
                             etERROR);
                keep();
            };
            const int32_t files = finder.GetNumFilesInDirectory(*folder, QStringLiteral("*.*"));
            if (files != 0) {
                if (files < 0)
                    unreadable();
                else
                    keep();
                continue;
            }
            if (QDir::cleanPath(path) == destinationPath)
                continue;
            const int32_t subfolders = finder.GetNumDirectoriesInDirectory(*folder);
            if (subfolders < 0) {
                unreadable();
                continue;
            }
            // A count cut short by a stop says nothing about emptiness.
            if (subfolders > 0 || finder.Stopped() || IsProtectedFolder(path)) {
                keep();
                continue;
            }
            try {
                FContext.Log(QStringLiteral("Removing empty folder: %1").arg(path), etINFO);
                // rmdir only: a folder that is not empty after all stays with everything in it.
                if (::rmdir(NativePath(*folder).constData()) == 0) {
                    FContext.Log(QStringLiteral("Empty folder removed: %1").arg(path), etINFO);
                } else {
                    FContext.Log(QStringLiteral("ERROR removing folder: %1").arg(path), etERROR);
                    keep();
                }
            } catch (const std::exception& error) {
                FContext.Log(QStringLiteral("Exception error removing empty folder: %1 [%2]")
                                 .arg(QString::fromUtf8(error.what()), path),
                             etERROR);
                keep();
            }
        }
    }
    FDestinationFolders.clear();
    FContext.Log(QStringLiteral("<<RemoveEmptyDestinationDirectories"), etDEBUG);
}
