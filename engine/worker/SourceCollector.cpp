// Collecting the valid source files of a cycle, the reading helpers and the filter that reads the file (the filters
// that read nothing are in SourceFilters.cpp).
//
// What the scan learns about each profile's source folder goes to FScanStates, which the clean-up reads:
// a profile whose source could not be read whole (missing, not a folder, a read error anywhere below, a name
// that had to be skipped, or a scan that was interrupted) must not have anything deleted in its destination.

#include "SourceCollector.h"

#include "CommonTypes.h"
#include "DateTimes.h"
#include "FileEntry.h"
#include "FileKinds.h"
#include "FileSystem.h"
#include "FolderOverlap.h"
#include "ParallelWork.h"
#include "PathParts.h"
#include "ProfileData.h"
#include "SourceFilters.h"
#include "TagData.h"
#include "TextHelpers.h"

#include <QElapsedTimer>
#include <QSet>
#include <QTime>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <exception>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>

namespace {

QString ExceptionText(const std::exception& Error)
{
    return QString::fromUtf8(Error.what());
}

QString UnknownExceptionText()
{
    return QStringLiteral("unknown error");
}

bool DirectoryExists(const QString& Path)
{
    return !Path.isEmpty() && IsFolder(NativePath(Path));
}

// Why a source folder cannot be read at all; empty when it is a folder that opens.
QString SourceFolderProblem(const QString& Folder)
{
    if (Folder.isEmpty())
        return QStringLiteral("the source folder is not configured");
    // Without the trailing separator, so that a file in the folder's place is seen as a file, not as absent.
    const QByteArray path = NativePath(ExcludeTrailingSeparator(Folder));
    struct stat status = {};
    if (::stat(path.constData(), &status) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return QStringLiteral("the source folder does not exist");
        return QStringLiteral("the source folder cannot be examined: %1").arg(SystemErrorText(error));
    }
    if (!S_ISDIR(status.st_mode))
        return QStringLiteral("the source folder is not a folder");
    const TFolderHandle handle(::opendir(path.constData()));
    if (!handle.get())
        return QStringLiteral("the source folder cannot be read: %1").arg(SystemErrorText(errno));
    return QString();
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// The scan

void TSourceCollector::Collect(const TCycleScope* Scope)
{
    FScope = Scope;
    FContext.Log(QStringLiteral(">>GetAllValidSourceFiles"), etDEBUG);
    FContext.Shared.SetWorkerStatusText(QStringLiteral("Getting all valid source files (applying filter criteria)..."));
    FSources.clear();
    FScanStates.clear();
    FOverlappingProfiles.clear();
    FMovedProfiles.clear();
    FNamer.ForgetAudioFolders();
    FAudioDestinationFoldersActive = false;
    // Every profile starts as "not read": whatever stops the scan early leaves no profile that looks complete.
    for (const auto& profile : FContext.Settings().Profiles())
        FScanStates.insert(profile->ID, {false, QStringLiteral("its source folder was not scanned"), 0});

    try {
        const bool completed = CollectAllProfiles() && FilterSourceFiles() && ResolveAncillaryDestinations() &&
                               RemoveAncillaryFilesWithoutAudio();
        FNamer.ForgetAudioFolders();
        FAudioDestinationFoldersActive = false;
        FAudioDestinationFolders.clear();

        FContext.Shared.SetWorkerStatusText(QString());
        // The count the windows show is the whole library's; a short cycle saw only a few folders of it, and
        // changes the count by what those folders hold now against what they held.
        QHash<QString, int32_t> nowByFolder;
        for (const auto& file : FSources)
            ++nowByFolder[FolderPart(file->FileName)];
        if (!FScope) {
            FContext.Shared.ValidSourceFileCount = int32_t(FSources.size());
            FFilesByFolder = std::move(nowByFolder);
        } else if (completed && FContext.Shared.ValidSourceFileCount >= 0) {
            int32_t difference = 0;
            for (auto folder = FFilesByFolder.begin(); folder != FFilesByFolder.end();) {
                if (FScope->Covers(folder.key() + QLatin1Char('_'))) {
                    difference -= folder.value();
                    folder = FFilesByFolder.erase(folder);
                } else {
                    ++folder;
                }
            }
            for (auto folder = nowByFolder.cbegin(); folder != nowByFolder.cend(); ++folder) {
                difference += folder.value();
                FFilesByFolder.insert(folder.key(), folder.value());
            }
            FContext.Shared.ValidSourceFileCount = std::max(0, FContext.Shared.ValidSourceFileCount + difference);
        }
        if (!completed || FContext.Shared.UserCommandPending.load()) {
            // A cycle never works on a half-filtered list, and nothing is deleted on the strength of one.
            FSources.clear();
            for (TProfileScanState& state : FScanStates) {
                if (state.SourceReadable) {
                    state.SourceReadable = false;
                    state.Reason = QStringLiteral("the scan was interrupted");
                }
            }
        } else {
            FContext.Log(
                QStringLiteral("Found %1 files which match the filter criteria.").arg(QString::number(FSources.size())),
                etDEBUG);
        }
    } catch (...) {
        FNamer.ForgetAudioFolders();
        FAudioDestinationFoldersActive = false;
        FSources.clear();
        for (TProfileScanState& state : FScanStates) {
            state.SourceReadable = false;
            state.Reason = QStringLiteral("the scan failed");
        }
        FContext.Shared.SetWorkerStatusText(QString());
        FScope = nullptr;
        throw;
    }
    FScope = nullptr;
    FContext.Log(QStringLiteral("<<GetAllValidSourceFiles"), etDEBUG);
}

bool TSourceCollector::CollectAllProfiles()
{
    QSet<int32_t> scanned;
    for (const auto& profilePointer : FContext.Settings().Profiles()) {
        if (FContext.Interrupted())
            return false;
        const TProfileData& profile = *profilePointer;
        if (FScope && !FScope->Touches(profile.SourceFolder))
            continue;
        FContext.Log(QStringLiteral("Getting files from source folder: %1").arg(profile.SourceFolder), etDEBUG);

        QStringList extensions;
        if (profile.CopyAncilliaryFiles)
            extensions << SplitList(profile.AncilliaryExtensions);
        for (const QString& extension : FContext.Settings().SupportedExtensions()) {
            if (PassesExtensionFilter(profile, extension))
                extensions << extension;
        }
        const QString extensionList = extensions.join(QLatin1Char(';'));
        FContext.Log(QStringLiteral("Extension filter: %1").arg(extensionList), etDEBUG);

        TProfileScanState state{false, QString(), 0};
        // A profile without sources writes nothing: no copy, no playlist, no folder.
        const auto withhold = [&](const QString& Reason, QSet<int32_t>& Profiles) {
            state.Reason = Reason;
            Profiles.insert(profile.ID);
            FContext.Log(
                QStringLiteral("Nothing is written or deleted in destination folder %1 this cycle (source folder "
                               "%2): %3")
                    .arg(profile.DestinationFolder, profile.SourceFolder, state.Reason),
                etERROR);
            FContext.Shared.AddRunProblem(
                QStringLiteral("Nothing was written or deleted in the destination folder %1 (source "
                               "folder %2): %3")
                    .arg(profile.DestinationFolder, profile.SourceFolder, state.Reason));
        };
        QString overlapped, moved;
        if (!profile.ProfileEnabled) {
            state.Reason = QStringLiteral("the library is not enabled");
        } else if (overlapped = OverlappedSource(FContext.Settings(), profile); !overlapped.isEmpty()) {
            // Checked every cycle, not only when the profile was saved: a link may lead elsewhere since, and the
            // store may hold folders that never passed the checks.
            withhold(OverlapReason(overlapped), FOverlappingProfiles);
        } else if (!DirectoryExists(profile.DestinationFolder)) {
            FContext.Log(
                profile.DestinationFolder.isEmpty()
                    ? QStringLiteral("ERROR, destination folder is not configured")
                    : QStringLiteral("ERROR, destination folder does not exist: %1").arg(profile.DestinationFolder),
                etERROR);
            state.Reason = QStringLiteral("the destination folder does not exist");
        } else if (moved = FFileSystems.Check(profile); !moved.isEmpty()) {
            // An unplugged drive's empty mount point, on the destination's side or the source's.
            withhold(moved, FMovedProfiles);
        } else {
            state = ScanProfileSource(profile, extensionList);
            if (!FScope && state.SourceReadable)
                FCollectedAtFullScan.insert(profile.ID, state.CollectedFiles);
            if (!state.SourceReadable) {
                FContext.Log(
                    QStringLiteral("ERROR, source folder could not be read completely (%1), nothing is deleted in "
                                   "its destination folder this cycle: %2")
                        .arg(state.Reason, profile.SourceFolder),
                    etERROR);
            }
        }
        if (scanned.contains(profile.ID)) {
            // Two profiles with one ID: neither may look complete unless both are.
            const TProfileScanState& earlier = FScanStates[profile.ID];
            state.SourceReadable = state.SourceReadable && earlier.SourceReadable;
            state.CollectedFiles += earlier.CollectedFiles;
            if (state.Reason.isEmpty())
                state.Reason = earlier.Reason;
        }
        scanned.insert(profile.ID);
        FScanStates.insert(profile.ID, state);
        if (FContext.Interrupted())
            return false;
    }
    return true;
}

TProfileScanState TSourceCollector::ScanProfileSource(const TProfileData& Profile, const QString& Extensions)
{
    TProfileScanState state;
    const QString problem = SourceFolderProblem(Profile.SourceFolder);
    if (!problem.isEmpty()) {
        state.SourceReadable = false;
        state.Reason = problem;
        return state;
    }
    QElapsedTimer timer;
    timer.start();
    TLibraryWalker::TOutcome outcome;
    if (!FScope) {
        FWalker.Walk(Profile.SourceFolder, Profile.ID, FSources, Extensions, outcome, true, true);
    } else {
        // The folders the watch named, each alone, and the new ones whole; one outcome for all of them.
        const auto walk = [&](const QString& Folder, bool Whole) {
            TLibraryWalker::TOutcome part;
            FWalker.Walk(Folder, Profile.ID, FSources, Extensions, part, true, true, nullptr, Whole);
            outcome.CollectedFiles += part.CollectedFiles;
            outcome.SkippedNames += part.SkippedNames;
            outcome.Interrupted = outcome.Interrupted || part.Interrupted;
            if (outcome.ReadError.isEmpty())
                outcome.ReadError = part.ReadError;
        };
        for (const QString& tree : FScope->TreesBelow(Profile.SourceFolder))
            walk(tree, true);
        for (const QString& folder : FScope->FoldersBelow(Profile.SourceFolder))
            walk(folder, false);
    }
    FContext.Log(QStringLiteral("Searching for files took: %1").arg(ElapsedTimeText(timer.elapsed())), etDEBUG);
    FContext.Log(QStringLiteral("Found a total of %1 files.").arg(QString::number(FSources.size())), etDEBUG);

    state.CollectedFiles = outcome.CollectedFiles;
    // The guard against an emptied source (an unmounted drive) looks at the whole source, which a short cycle did
    // not read: the last full scan's count stands for it.
    if (FScope)
        state.CollectedFiles = FCollectedAtFullScan.value(Profile.ID, outcome.CollectedFiles);
    if (!outcome.ReadError.isEmpty()) {
        state.SourceReadable = false;
        state.Reason = QStringLiteral("a read error occurred: %1").arg(outcome.ReadError);
    } else if (outcome.SkippedNames > 0) {
        // The destination may hold the copy of a file whose name could not be read; deleting it would be wrong.
        state.SourceReadable = false;
        state.Reason = QStringLiteral("%1 name(s) that are not valid UTF-8 were skipped")
                           .arg(QString::number(outcome.SkippedNames));
    } else if (outcome.Interrupted) {
        state.SourceReadable = false;
        state.Reason = QStringLiteral("the scan was interrupted");
    }
    return state;
}

bool TSourceCollector::SiftSourceFileList(const std::function<bool(TFileEntry&)>& Keep, const QString& Rejected)
{
    size_t kept = 0, index = 0;
    bool completed = true;
    FContext.StartPacing();
    for (; index < FSources.size(); ++index) {
        if (FContext.Interrupted()) {
            completed = false;
            break;
        }
        if (Keep(*FSources[index])) {
            FSources[kept++] = std::move(FSources[index]);
        } else {
            FSources[index].reset();
            FContext.Log(Rejected, etDEBUG);
        }
        // Rest after every slice of work rather than after every file: a file whose facts are known costs
        // microseconds, one read from disk costs milliseconds, and the load stays bounded either way.
        FContext.Pace();
    }
    // The files not reached stay counted: an interrupted scan reports how far it got.
    for (; index < FSources.size(); ++index)
        FSources[kept++] = std::move(FSources[index]);
    FSources.resize(kept);
    return completed;
}

bool TSourceCollector::FilterSourceFiles()
{
    FContext.Log(QStringLiteral("Finished getting all files from source folder(s), applying filters."), etDEBUG);
    FDestinationExists.clear();
    FNamer.ForgetNamingKeys();
    FPlaylists.ForgetAudioFolders();
    if (!ReadTagsAhead())
        return false;
    return SiftSourceFileList([this](TFileEntry& file) { return FilterSourceFile(file); },
                              QStringLiteral("File rejected by filter."));
}

bool TSourceCollector::ReadTagsAhead()
{
    TFactsCache* const cache = FContext.FactsCache();
    if (!cache)
        return true;
    // The files the filter pass will read the tags of: audio named by patterns without a name made from this very
    // version of the file, or filtered by tags, whose tags are not known yet. Only those the built-in library
    // reads: each of its instances keeps its own state, so that several read at once.
    std::vector<TFileEntry*> pending;
    for (const auto& entry : FSources) {
        TFileEntry& file = *entry;
        if (file.Stamp.Size < 0 || !IsAudioExtension(FContext.Settings(), file.Extension))
            continue;
        const TProfileData* profile = FContext.Settings().ProfileByID(file.ProfileID);
        if (!profile)
            continue;
        const bool patterns = profile->UseCustomFileNameFormat || profile->UseCustomFolderNameFormat;
        if (!patterns && !profile->UseIDTagFilter)
            continue;
        const TFileFacts* known = cache->Find(file.FileName, file.Stamp);
        if (known && known->HasTags)
            continue;
        if (!profile->UseIDTagFilter && known && known->HasName && known->NameKey == FNamer.NamingKey(*profile) &&
            !known->Name.isEmpty())
            continue;
        bool builtin = false;
        if (FContext.ConverterFor(file.FileName, builtin) && builtin)
            pending.push_back(&file);
    }
    // A few files are read as they come.
    const size_t threads = ParallelWorkThreads();
    if (pending.size() < 2 * threads || threads < 2)
        return true;

    // One reader per thread, made and freed on this thread.
    std::vector<std::unique_ptr<TConverterLibrary>> readers;
    for (size_t i = 0; i < threads; ++i) {
        auto reader = std::make_unique<TConverterLibrary>(true);
        if (!reader->HasInstance())
            break;
        readers.push_back(std::move(reader));
    }
    if (readers.size() < 2)
        return true;
    struct TRead {
        QList<TTag> Tags;
        bool Done = false;
    };
    // A slice at a time, with the pass's pause after each: the load stays bounded, and a stop or a user command
    // ends the pass between slices.
    const size_t slice = 16 * readers.size();
    FContext.StartPacing();
    for (size_t begin = 0; begin < pending.size(); begin += slice) {
        if (FContext.Interrupted())
            return false;
        const size_t end = std::min(pending.size(), begin + slice);
        std::vector<TRead> reads(end - begin);
        // Each reader takes every n-th file of the slice: a reader is used by one thread only.
        RunInParallel(readers.size(), [&](size_t Reader) {
            TConverterLibrary& converter = *readers[Reader];
            for (size_t index = Reader; index < reads.size(); index += readers.size()) {
                TRead& read = reads[index];
                const QString& path = pending[begin + index]->FileName;
                for (int32_t tag = 0;; ++tag) {
                    QString element, value;
                    // No stream: pictures are not needed for naming or filtering.
                    if (!converter.ReadIDTag(path, tag, element, value, nullptr))
                        break;
                    if (!element.isEmpty())
                        read.Tags.append({element, value});
                }
                read.Done = true;
            }
        });
        for (const auto& reader : readers)
            FContext.LogConverterMessages(*reader);
        // The facts the filter pass then finds, as ReadTags would have kept them.
        for (size_t index = 0; index < reads.size(); ++index) {
            if (!reads[index].Done)
                continue;
            const TFileEntry& file = *pending[begin + index];
            TFileFacts& facts = cache->Update(file.FileName, file.Stamp);
            facts.HasTags = true;
            facts.SetTags(reads[index].Tags);
        }
        FContext.Pace();
    }
    FContext.Log(QStringLiteral("Read the tags of %1 files ahead on %2 threads.")
                     .arg(QString::number(pending.size()), QString::number(readers.size())),
                 etDEBUG);
    return true;
}

bool TSourceCollector::FilterSourceFile(TFileEntry& File)
{
    if (FContext.Logs(etDEBUG))
        FContext.Log(QStringLiteral("Applying filter to source file: %1, ID: %2")
                         .arg(File.FileName, QString::number(File.ProfileID)),
                     etDEBUG);
    const int32_t profileIndex = FindProfileIndex(File.ProfileID);
    if (profileIndex < 0)
        return false;
    const TProfileData& profile = *FContext.Settings().Profiles()[size_t(profileIndex)];
    if (profile.DestinationFolder.isEmpty()) {
        FContext.Log(QStringLiteral("ERROR, destination folder is not configured"), etERROR);
        return false;
    }
    // Looked at once per profile and pass, not once per file.
    auto known = FDestinationExists.constFind(profile.ID);
    if (known == FDestinationExists.constEnd())
        known = FDestinationExists.insert(profile.ID, DirectoryExists(profile.DestinationFolder));
    if (!*known) {
        FContext.Log(QStringLiteral("ERROR*, destination folder does not exist: %1").arg(profile.DestinationFolder),
                     etERROR);
        return false;
    }
    File.IsAncilliaryExtension = IsAncillaryExtension(profile, File.Extension);
    const bool audio = IsAudioExtension(FContext.Settings(), File.Extension);
    if (audio)
        FPlaylists.NoteAudioFolder(File.ProfileID, FolderPart(File.FileName));

    // Runs one filter; a filter that fails is logged and rejects the file.
    const auto guarded = [&](const char* failureText, const std::function<bool()>& filter) {
        try {
            return filter();
        } catch (const std::exception& error) {
            FContext.Log(QString::fromLatin1(failureText).arg(ExceptionText(error), File.FileName), etERROR);
        } catch (...) {
            FContext.Log(QString::fromLatin1(failureText).arg(UnknownExceptionText(), File.FileName), etERROR);
        }
        return false;
    };

    bool accepted = false;
    if (File.IsAncilliaryExtension) {
        bool failed = true;
        accepted = guarded("Exception error checking folder filter: %1 [%2]", [&] {
            const bool passes = PassesFolderFilter(profile, File);
            failed = false;
            return passes;
        });
        if (!accepted && !failed)
            FContext.Log(QStringLiteral("Ancilliary file is in a folder which is not allowed by the folder filter: %1")
                             .arg(File.FileName),
                         etDEBUG);
    }
    if (audio) {
        // A name made from this very version of the file under the same naming rules is taken as it stands: most
        // of a cycle over a named library would otherwise go into reading tags and filling patterns again.
        const bool patterns = profile.UseCustomFileNameFormat || profile.UseCustomFolderNameFormat;
        const bool remember = patterns && FContext.FactsCache() && File.Stamp.Size >= 0;
        const uint64_t nameKey = remember ? FNamer.NamingKey(profile) : 0;
        const TFileFacts* known = remember ? FContext.FactsCache()->Find(File.FileName, File.Stamp) : nullptr;
        const bool named = known && known->HasName && known->NameKey == nameKey && !known->Name.isEmpty();
        if (named)
            File.DestinationFileName = known->Name;
        if ((patterns && !named) || profile.UseIDTagFilter) {
            guarded("Exception error getting IDTag metadata: %1 [%2]", [&] {
                ReadTags(File);
                return true;
            });
        }
        if (!named) {
            bool made = false;
            guarded("Exception error generating filename from IDtag: %1 [%2]", [&] {
                QString refusal;
                made = FNamer.MakeDestinationName(profile, File, &refusal);
                if (!refusal.isEmpty())
                    FContext.Log(QStringLiteral("Exception error generating filename from IDtag: %1 [%2]")
                                     .arg(refusal, File.FileName),
                                 etERROR);
                return true;
            });
            if (made && remember && !File.DestinationFileName.isEmpty()) {
                TFileFacts& facts = FContext.FactsCache()->Update(File.FileName, File.Stamp);
                facts.HasName = true;
                facts.NameKey = nameKey;
                facts.Name = File.DestinationFileName;
            }
        }
        accepted =
            guarded("Exception error checking folder filter: %1 [%2]",
                    [&] { return PassesFolderFilter(profile, File); }) &&
            guarded("Exception error checking file properties filter: %1 [%2]",
                    [&] { return PassesPropertyFilter(profile, File); }) &&
            guarded("Exception error checking IDTag filter: %1 [%2]", [&] { return PassesTagFilter(profile, File); });
        // Naming and the tag filter are the tags' only readers: a library-sized list need not carry them on.
        File.TagList = QList<TTag>();
    }
    return accepted;
}

bool TSourceCollector::ResolveAncillaryDestinations()
{
    FContext.Log(QStringLiteral("Finished applying filters to source files, checking ancilliary files."), etDEBUG);
    // The audio files' destination folders by source folder, so that each ancillary file is placed without a walk
    // over the whole list. The pass adds only ancillary entries, so the index stays true throughout.
    FNamer.IndexAudioFolders(FSources);

    TFileEntryList added;
    const bool completed = SiftSourceFileList(
        [&](TFileEntry& file) { return !file.IsAncilliaryExtension || ResolveAncillaryFile(file, added); },
        QStringLiteral("Ancilliary file rejected by filter."));
    for (auto& file : added)
        FSources.push_back(std::move(file));
    FNamer.ForgetAudioFolders();
    return completed;
}

bool TSourceCollector::ResolveAncillaryFile(TFileEntry& File, TFileEntryList& Added)
{
    const bool debug = FContext.Logs(etDEBUG);
    if (debug)
        FContext.Log(
            QStringLiteral("Checking ancilliary file: %1, ID: %2").arg(File.FileName, QString::number(File.ProfileID)),
            etDEBUG);
    const int32_t profileIndex = FindProfileIndex(File.ProfileID);
    if (profileIndex < 0)
        return false;
    const TProfileData& profile = *FContext.Settings().Profiles()[size_t(profileIndex)];
    if (!profile.CopyAncilliaryFiles)
        return false;
    if (debug)
        FContext.Log(QStringLiteral("Generating ancilliary file destination filename(s): %1, ID: %2")
                         .arg(File.FileName, QString::number(File.ProfileID)),
                     etDEBUG);
    QStringList destinations;
    try {
        FNamer.MakeAncillaryDestinations(profile, File, FSources, destinations);
    } catch (const std::exception& error) {
        FContext.Log(QStringLiteral("Exception error generating ancilliary file destination filename(s): %1 [%2]")
                         .arg(ExceptionText(error), File.FileName),
                     etERROR);
        return false;
    } catch (...) {
        FContext.Log(QStringLiteral("Exception error generating ancilliary file destination filename(s): %1 [%2]")
                         .arg(UnknownExceptionText(), File.FileName),
                     etERROR);
        return false;
    }
    for (qsizetype k = 0; k < destinations.size(); ++k) {
        if (k == 0) {
            File.DestinationFileName = destinations.at(0);
            if (debug)
                FContext.Log(QStringLiteral("Destination filename: %1").arg(File.DestinationFileName), etDEBUG);
            continue;
        }
        if (debug)
            FContext.Log(QStringLiteral("Destination filename %1: %2").arg(QString::number(k), destinations.at(k)),
                         etDEBUG);
        auto copy = std::make_unique<TFileEntry>();
        copy->FileName = File.FileName;
        copy->ProfileID = File.ProfileID;
        copy->IsAncilliaryExtension = File.IsAncilliaryExtension;
        copy->Extension = FileExtension(File.FileName);
        if (ReadFileStamp(File.FileName, copy->Stamp, &copy->FileDateTime)) {
            copy->Size = copy->Stamp.Size;
        } else {
            copy->FileDateTime = FWalker.FileDateTime(File.FileName);
            copy->Size = GetFileSize64(File.FileName);
        }
        copy->DestinationFileName = destinations.at(k);
        Added.push_back(std::move(copy));
    }
    if (File.DestinationFileName.isEmpty()) {
        FContext.Log(QStringLiteral("Error, could not resolve destination filename for ancilliary source file: %1")
                         .arg(File.FileName),
                     etERROR);
        return false;
    }
    return true;
}

bool TSourceCollector::RemoveAncillaryFilesWithoutAudio()
{
    FAudioDestinationFolders.clear();
    for (const auto& file : FSources) {
        if (!file->IsAncilliaryExtension)
            FAudioDestinationFolders.insert(FolderPart(file->DestinationFileName), true);
    }
    FAudioDestinationFoldersActive = true;

    const bool completed = SiftSourceFileList(
        [this](TFileEntry& file) {
            // A folder of playlists holds no audio of its own: its playlists name the files wherever they go.
            if (!file.IsAncilliaryExtension || FPlaylists.StandsAlone(file))
                return true;
            if (FContext.Logs(etDEBUG))
                FContext.Log(QStringLiteral("Checking ancilliary file for accompanying target audio files: %1, ID: %2")
                                 .arg(file.FileName, QString::number(file.ProfileID)),
                             etDEBUG);
            return HasAccompanyingAudio(file);
        },
        QStringLiteral("Ancilliary file rejected due to no accompanying target audio files."));
    FAudioDestinationFoldersActive = false;
    FAudioDestinationFolders.clear();
    return completed;
}

// ---------------------------------------------------------------------------------------------------------------
// Collection

int32_t TSourceCollector::FindProfileIndex(int32_t ProfileID) const
{
    const TProfileList& profiles = FContext.Settings().Profiles();
    for (size_t index = 0; index < profiles.size(); ++index) {
        if (profiles[index]->ID == ProfileID)
            return int32_t(index);
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------------------------
// Reading helpers

std::optional<TSourceCollector::TAudioRead> TSourceCollector::ReadAudioProperties(const QString& Path)
{
    bool builtin = false;
    TConverterLibrary* const converter = FContext.ConverterFor(Path, builtin);
    if (!converter) {
        FContext.Log(QStringLiteral("Exception error reading audio properties %1 [%2]").arg(NoConverterText(), Path),
                     etERROR);
        return std::nullopt;
    }
    try {
        WAVEFORMATEX format = {};
        int64_t lengthms = 0, fileSize = 0, bitsPerSecond = 0;
        const bool known = converter->ReadAudioProperties(Path, format, lengthms, fileSize, bitsPerSecond);
        FContext.LogConverterMessages(*converter);
        return TAudioRead{
            {known, int32_t(format.nSamplesPerSec), int32_t(format.wBitsPerSample), int32_t(format.nChannels)},
            known ? int32_t(bitsPerSecond / 1000) : -1,
            builtin};
    } catch (const std::exception& error) {
        FContext.Log(QStringLiteral("Exception error reading audio properties %1 [%2]").arg(ExceptionText(error), Path),
                     etERROR);
    }
    return std::nullopt;
}

int32_t TSourceCollector::ReadBitrate(const QString& Path)
{
    TFileStamp stamp;
    const bool stamped = FContext.FactsCache() && ReadFileStamp(Path, stamp);
    if (stamped) {
        const TFileFacts* facts = FContext.FactsCache()->Find(Path, stamp);
        if (facts && facts->HasBitrate)
            return facts->Bitrate;
    }
    const std::optional<TAudioRead> read = ReadAudioProperties(Path);
    if (!read)
        return -1;
    if (read->Builtin)
        FContext.Log(QStringLiteral("Using internal converter to get file bitrate."), etDEBUG);
    if (stamped) {
        TFileFacts& facts = FContext.FactsCache()->Update(Path, stamp);
        facts.HasBitrate = true;
        facts.Bitrate = read->Bitrate;
    }
    return read->Bitrate;
}

TAudioFacts TSourceCollector::ReadAudioFormat(const QString& Path)
{
    TFileStamp stamp;
    const bool stamped = FContext.FactsCache() && ReadFileStamp(Path, stamp);
    if (stamped) {
        const TFileFacts* facts = FContext.FactsCache()->Find(Path, stamp);
        if (facts && facts->HasProperties)
            return facts->Properties;
    }
    const std::optional<TAudioRead> read = ReadAudioProperties(Path);
    if (!read)
        return {};
    if (stamped) {
        TFileFacts& facts = FContext.FactsCache()->Update(Path, stamp);
        facts.HasProperties = true;
        facts.Properties = read->Format;
    }
    return read->Format;
}

void TSourceCollector::ReadTags(TFileEntry& File)
{
    File.TagList.clear();
    // Tags read before from this very version of the file (same size, time and inode) are taken from the cache.
    TFileStamp stamp = File.Stamp;
    const bool stamped = FContext.FactsCache() && (stamp.Size >= 0 || ReadFileStamp(File.FileName, stamp));
    if (stamped) {
        const TFileFacts* facts = FContext.FactsCache()->Find(File.FileName, stamp);
        if (facts && facts->HasTags) {
            File.TagList = facts->Tags();
            return;
        }
    }
    try {
        bool builtin = false;
        TConverterLibrary* const library = FContext.ConverterFor(File.FileName, builtin);
        if (!library) {
            FContext.Log(QStringLiteral("Exception error reading IDtags from file: %1 [%2]")
                             .arg(NoConverterText(), File.FileName),
                         etERROR);
            return;
        }
        TConverterLibrary& converter = *library;
        if (builtin)
            FContext.Log(QStringLiteral("Using internal converter to read IDTags."), etDEBUG);
        for (int32_t index = 0; !FContext.StopRequested(); ++index) {
            QString element, value;
            // No stream: pictures are not needed for naming or filtering.
            if (!converter.ReadIDTag(File.FileName, index, element, value, nullptr))
                break;
            if (!element.isEmpty())
                File.TagList.append({element, value});
            FContext.LogConverterMessages(converter);
        }
        // What the converter said about the read that ended the list.
        FContext.LogConverterMessages(converter);
        if (stamped && !FContext.StopRequested()) {
            TFileFacts& facts = FContext.FactsCache()->Update(File.FileName, stamp);
            facts.HasTags = true;
            facts.SetTags(File.TagList);
        }
    } catch (const std::exception& error) {
        FContext.Log(QStringLiteral("Exception error reading IDtags from file: %1 [%2]")
                         .arg(ExceptionText(error), File.FileName),
                     etERROR);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Filters

bool TSourceCollector::PassesPropertyFilter(const TProfileData& Profile, const TFileEntry& File)
{
    if (!Profile.UseSourceFileFilter)
        return true;
    if (!PassesExtensionFilter(Profile, File.Extension))
        return false;

    // The converter in use decides, never the built-in one: it is the one that will read the file for a job.
    WAVEFORMATEX format = {};
    int64_t lengthms = 0, fileSize = 0, bitsPerSecond = 0;
    bool known = false;
    bool cached = false;
    const bool stamped = FContext.FactsCache() && File.Stamp.Size >= 0;
    if (stamped) {
        const TFileFacts* facts = FContext.FactsCache()->Find(File.FileName, File.Stamp);
        if (facts && facts->HasProperties) {
            cached = true;
            known = facts->Properties.Known;
            format.nSamplesPerSec = uint32_t(facts->Properties.SampleRate);
            format.wBitsPerSample = uint16_t(facts->Properties.BitsPerSample);
            format.nChannels = uint16_t(facts->Properties.Channels);
        }
    }
    TConverterLibrary* const inUse = FContext.ConverterInUse();
    if (!inUse) {
        FContext.Log(
            QStringLiteral("Exception error reading audio properties %1 [%2]").arg(NoConverterText(), File.FileName),
            etERROR);
        return false;
    }
    try {
        if (!cached) {
            known = inUse->ReadAudioProperties(File.FileName, format, lengthms, fileSize, bitsPerSecond);
            if (stamped) {
                TFileFacts& facts = FContext.FactsCache()->Update(File.FileName, File.Stamp);
                facts.HasProperties = true;
                facts.Properties = {known, int32_t(format.nSamplesPerSec), int32_t(format.wBitsPerSample),
                                    int32_t(format.nChannels)};
            }
        }
    } catch (const std::exception& error) {
        FContext.Log(
            QStringLiteral("Exception error reading audio properties %1 [%2]").arg(ExceptionText(error), File.FileName),
            etERROR);
        return false;
    }

    bool passes = true;
    if (known) {
        const auto outside = [](int64_t value, int64_t minimum, int64_t maximum) {
            return value < minimum || value > maximum;
        };
        if (outside(format.nSamplesPerSec, Profile.FilterMinSampleRate, Profile.FilterMaxSampleRate) ||
            outside(format.wBitsPerSample, Profile.FilterMinBitDepth, Profile.FilterMaxBitDepth) ||
            outside(format.nChannels, Profile.FilterMinChannels, Profile.FilterMaxChannels))
            passes = false;
        else if (Profile.UseModificationDateFilter && (File.FileDateTime < Profile.FilterMinModificationDate ||
                                                       File.FileDateTime > Profile.FilterMaxModificationDate))
            passes = false;
    }
    if (!cached)
        FContext.LogConverterMessages(*inUse);
    return passes;
}

bool TSourceCollector::HasAccompanyingAudio(const TFileEntry& File)
{
    const QString folder = FolderPart(File.DestinationFileName);
    if (FAudioDestinationFoldersActive)
        return FAudioDestinationFolders.contains(folder);
    for (const auto& file : FSources) {
        if (FContext.Interrupted())
            return false;
        if (!file->IsAncilliaryExtension && FolderPart(file->DestinationFileName) == folder)
            return true;
    }
    return false;
}
