// The walk over a library's folders: the folders first (links to folders followed where asked, never into a
// destination), then each folder's files, listed with what their status read gave.

#include "LibraryWalker.h"

#include "DateTimes.h"
#include "DirectoryScanner.h"
#include "FileEntry.h"
#include "PathParts.h"

#include <QHash>

#include <cerrno>
#include <memory>
#include <sys/stat.h>

void TLibraryWalker::Walk(const QString& Folder, int32_t ProfileID, TFileEntryList& List, const QString& Extensions,
                          TOutcome& Outcome, bool ReadStatus, bool FollowFolderLinks, const QSet<QString>* SharedPaths,
                          bool WholeTree)
{
    TDirectoryScanner finder;
    if (FollowFolderLinks) {
        QStringList destinations;
        for (const auto& profile : FContext.Settings().Profiles())
            destinations.append(AddLongPathPrefix(profile->DestinationFolder));
        finder.FollowFolderLinks(destinations);
    }
    finder.SetStopCheck([this] { return FContext.Interrupted(); });
    finder.KeepListings(true);
    finder.ReadFileStatus(ReadStatus);
    QStringList skipped;
    const auto noteSkipped = [&] {
        for (const QString& name : finder.SkippedNames()) {
            if (!skipped.contains(name))
                skipped.append(name);
        }
    };
    const auto noteReadError = [&](const QString& text) {
        if (Outcome.ReadError.isEmpty())
            Outcome.ReadError = text;
    };

    // The finder is given plain paths: the file system takes them as they are, and the names found then need no
    // prefix taken off one by one.
    QStringList folders;
    if (!WholeTree) {
        // A folder that is gone is a read error like any other (GetFiles below says so): what was in it cannot be
        // judged from here.
        folders.append(RemoveLongPathPrefix(Folder));
    } else {
        if (!finder.GetDirectories(RemoveLongPathPrefix(Folder))) {
            FContext.Log(
                QStringLiteral("Exception error searching for folders: %1 [%2]").arg(finder.LastError(), Folder),
                etERROR);
            noteReadError(finder.LastError());
        }
        noteSkipped();
        for (const QString& link : finder.SkippedLinks())
            FContext.Log(QStringLiteral("Folder link not walked: %1").arg(RemoveLongPathPrefix(link)), etWARNING);
        if (finder.Stopped())
            Outcome.Interrupted = true;
        folders = finder.Directories();
    }
    Outcome.Folders = folders;
    if (FCapture) {
        TFileStamp stamp;
        for (const QString& folder : folders)
            if (ReadEntryStamp(NativePath(folder), stamp))
                FCapture(NativePath(folder), stamp, true);
    }

    // The same outcome as asking IsFileInList for every file, without a walk over the list each time.
    QHash<QString, bool> known;
    for (const auto& file : List) {
        if (file->ProfileID == ProfileID)
            known.insert(file->FileName, true);
    }

    TFactsCache* cache = FContext.FactsCache();
    QString lastExtension;
    for (const QString& folder : folders) {
        if (FContext.Interrupted()) {
            Outcome.Interrupted = true;
            break;
        }
        if (!finder.GetFiles(folder, Extensions)) {
            FContext.Log(QStringLiteral("Exception error getting files which match extension list: %1 [%2]")
                             .arg(finder.LastError(), Extensions),
                         etERROR);
            noteReadError(finder.LastError());
        } else if (!finder.FolderFound()) {
            noteReadError(QStringLiteral("the folder %1 disappeared during the scan").arg(folder));
        }
        noteSkipped();
        const QStringList& found = finder.Files();
        const auto& statuses = finder.FileStatuses();
        for (qsizetype index = 0; index < found.size(); ++index) {
            const QString& path = found.at(index);
            if (!known.isEmpty() && known.contains(path))
                continue;
            auto file = std::make_unique<TFileEntry>();
            // A library's paths are most of the memory of a cycle: each is held once where it can be.
            if (const auto shared = SharedPaths ? SharedPaths->constFind(path) : QSet<QString>::const_iterator();
                SharedPaths && shared != SharedPaths->constEnd())
                file->FileName = *shared;
            else
                file->FileName = cache ? cache->SeenPath(path) : path;
            file->Extension = FileExtension(path);
            if (file->Extension == lastExtension)
                file->Extension = lastExtension;
            else
                lastExtension = file->Extension;
            // One status read gives the time, the size and the stamp that keys the file's cached facts; the walk
            // read it already where it could.
            const bool walked = size_t(index) < statuses.size() && statuses[size_t(index)].Size >= 0;
            if (ReadStatus && walked) {
                const auto& status = statuses[size_t(index)];
                file->Stamp.Size = status.Size;
                file->Stamp.ModifiedNs = status.ModifiedNs;
                file->Stamp.Inode = status.Inode;
                file->FileDateTime = DateTimeFromFileTime(status.ModifiedNs);
                file->Size = status.Size;
            } else if (ReadStatus && ReadFileStamp(path, file->Stamp, &file->FileDateTime)) {
                file->Size = file->Stamp.Size;
            } else if (ReadStatus) {
                file->FileDateTime = FileDateTime(path);
                file->Size = GetFileSize64(path);
            }
            file->ProfileID = ProfileID;
            file->IsAncilliaryExtension = false;
            if (FCapture) {
                const QByteArray native = NativePath(path);
                TFileStamp stamp = file->Stamp;
                if ((ReadStatus && stamp.Size >= 0) || ReadEntryStamp(native, stamp))
                    FCapture(native, stamp, false);
            }
            // Each folder is listed once and holds each name once: no file of this walk can come again.
            List.push_back(std::move(file));
            ++Outcome.CollectedFiles;
        }
    }
    for (const QString& name : skipped)
        FContext.Log(
            QStringLiteral("ERROR, skipped a name that is not valid UTF-8: %1").arg(RemoveLongPathPrefix(name)),
            etERROR);
    Outcome.SkippedNames += int32_t(skipped.size());
}

TDateTime TLibraryWalker::FileDateTime(const QString& Path)
{
    struct stat status = {};
    if (::stat(NativePath(AddLongPathPrefix(Path)).constData(), &status) != 0) {
        const int error = errno;
        if (error != ENOENT && error != ENOTDIR)
            FContext.Log(
                QStringLiteral("Exception error getting file date time: %1 [%2]").arg(SystemErrorText(error), Path),
                etERROR);
        return 0;
    }
    if (S_ISDIR(status.st_mode))
        return 0;
    return GetFileModificationTime(Path);
}
