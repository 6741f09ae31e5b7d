#pragma once
// TDirectoryScanner lists the folders of a tree and the files of one folder whose names match a list of masks. It
// knows nothing of profiles; the source collection and the destination clean-up each create one for a task.
//
// Entries are full paths: the path the caller gave followed by the names found (a separator added between them),
// in the order the file system delivers them, so a caller that passes a path with the long-path prefix gets
// entries with it. Names are read as raw bytes; a name whose bytes do not survive the round trip through the
// program's text form (not valid UTF-8) is left out of every list and count and reported in SkippedNames, so that
// no one ever acts on a garbled name (a copy or deletion would hit another file, or none).
//
// Links: by default a link to a folder below the folder given is neither listed nor walked, so a link loop or a
// link out of the tree never widens a walk; the destination clean-up relies on this. With FollowFolderLinks (the
// source collection: albums kept on another disk and linked into the library), links to folders are walked, and
// listed under the link's own path, with these rules, so that the same tree always gives the same lists:
//   - each folder (by device and inode) is walked once per operation: the folders reached without a link first,
//     then the links in the order of their paths; a link to a folder walked already (a second link to it, a link
//     to the folder given or to one of its parents, a loop) is left out and reported in SkippedLinks;
//   - a walk through a link never enters one of the excluded folders (the destinations), nor anything below the
//     walk that is one of them; such a link is reported too;
//   - a link that leads nowhere is a failure of GetFiles (raised after the rest is listed): what it led to cannot
//     be read, and a copy of it must not look orphaned.
// A link to a regular file counts as that file. Entries that are neither folders nor regular files (pipes,
// sockets, devices, and without FollowFolderLinks dangling links) are left out. The folder given itself may be a
// link to a folder.
//
// Errors: a folder given that does not exist gives empty lists and counts of 0. Any other failure (a folder that
// cannot be opened or read, one removed during a walk) makes the operation answer false (a count -1) with the
// reason in LastError(); a walk first goes on with the rest of the tree, so the lists hold everything that could be
// read, and the reason is that of the first failure.
//
// Listings kept (KeepListings): a collection walks a tree and then asks for the files of each folder it found. With
// listings kept, the walk remembers the regular files of every folder it read (and, with ReadFileStatus, their
// size, time and inode, read beside the listing rather than by full path), and the first GetFiles of one of those
// folders, by the same path, answers from that memory and drops it. So each folder is read once per collection.
// The answer is what the folder held when the walk read it.
//
// Ownership and threads: the object owns its lists; one thread uses an object at a time.

#include <QHash>
#include <QString>
#include <QStringList>

#include <compare>
#include <cstdint>
#include <functional>
#include <vector>

class TDirectoryScanner {
public:
    TDirectoryScanner() = default;
    TDirectoryScanner(const TDirectoryScanner&) = delete;
    TDirectoryScanner& operator=(const TDirectoryScanner&) = delete;

    bool Terminated() const { return FTerminated; }
    void SetTerminated(bool Value) { FTerminated = Value; }
    // Folders found by the last GetDirectories: the folder given first, then every folder below it.
    const QStringList& Directories() const { return FDirList; }
    // Files found by the last GetFiles.
    const QStringList& Files() const { return FFileList; }
    // What the walk read of each of those files, in the same order, when the answer came from a kept listing with
    // ReadFileStatus; otherwise empty. A file that could not be examined has Size -1.
    struct TFileStatus {
        int64_t Size = -1;
        int64_t ModifiedNs = 0;
        uint64_t Inode = 0;
    };
    const std::vector<TFileStatus>& FileStatuses() const { return FFileStatuses; }
    void KeepListings(bool Keep) { FKeepListings = Keep; }
    void ReadFileStatus(bool Read) { FReadFileStatus = Read; }
    // Names left out by the last operation because they are not valid UTF-8: the folder's path followed by the
    // name with every byte that is not printable ASCII written as \xHH. For the log only; never a usable path.
    const QStringList& SkippedNames() const { return FSkippedNames; }
    // Whether the folder given to the last operation existed as a folder.
    bool FolderFound() const { return FFolderFound; }
    // Walk links to folders (see above), never entering ExcludedFolders or anything below them.
    void FollowFolderLinks(const QStringList& ExcludedFolders = {});
    // Links to folders (and folders reached twice) that the last GetDirectories did not walk: the path and why.
    const QStringList& SkippedLinks() const { return FSkippedLinks; }
    // Asked before each folder a walk reads (GetDirectories, GetNumDirectoriesInDirectory): when it answers true the
    // walk ends at once, its list or count holds what was read so far, and Stopped() is true until the next walk.
    // So a stop request ends a walk over a large tree without waiting for the rest of it.
    void SetStopCheck(std::function<bool()> Check) { FStopCheck = std::move(Check); }
    bool Stopped() const { return FStopped; }

    // False when a folder could not be read (see Errors above).
    bool GetDirectories(const QString& SearchPath);
    bool GetFiles(const QString& Directory, const QString& SupportedExtensions);
    // -1 when a folder could not be read.
    int32_t GetNumFilesInDirectory(const QString& Directory, const QString& SupportedExtensions);
    int32_t GetNumDirectoriesInDirectory(const QString& Directory);
    // Why the last operation failed; empty after one that succeeded.
    const QString& LastError() const { return FLastError; }

    // Wildcard match of one name: "*" any run (also none), "?" exactly one character, a to z without regard to
    // case, everything else itself.
    static bool MatchesMask(const QString& Name, const QString& Mask);

private:
    struct TFolderIdentity {
        uint64_t Device = 0;
        uint64_t Inode = 0;
        auto operator<=>(const TFolderIdentity&) const = default;
    };
    struct TEntry {
        QString Name;
        bool IsFolder = false;
        bool IsLink = false;      // a link to a folder (listed only when links are followed)
        TFolderIdentity Identity; // of the folder, when links are followed
        TFileStatus Status;       // of a file, with ReadFileStatus
    };
    struct TListing {
        std::vector<TEntry> Files;
        QStringList BrokenLinks;
    };
    struct TPending {
        QString Path;
        bool ThroughLink = false;
    };
    bool ReadFolder(const QString& Folder, std::vector<TEntry>& Entries, QString& Error);
    // Reads a folder during a walk, keeping its listing when asked to.
    bool ReadWalkedFolder(const QString& Folder, std::vector<TEntry>& Entries, QString& Error);
    void Walk(const QString& Folder, QStringList* Folders, int32_t& Count, QString& FirstError);
    int32_t CountMatchingFiles(const QString& Directory, QStringList* Found);
    bool MatchesAnyMask(const QString& Name) const;

    void WalkFollowingLinks(const QString& Folder, QStringList* Folders, int32_t& Count, QString& FirstError);
    static bool Identify(const QByteArray& Path, TFolderIdentity& Identity);

    bool FTerminated = false;
    bool FFollowFolderLinks = false;
    QStringList FExcludedFolders;
    QStringList FSkippedLinks;
    QStringList FBrokenLinks;
    QStringList FDirList;
    QStringList FFileList;
    std::vector<QString> FMaskArray;
    QString FMaskSource;         // the extension list FMaskArray was made from by GetFiles
    bool FMasksForFiles = false; // whether FMaskArray holds GetFiles' masks of FMaskSource
    QStringList FSkippedNames;
    bool FFolderFound = false;
    std::function<bool()> FStopCheck;
    bool FStopped = false;
    QString FLastError;
    bool FKeepListings = false;
    bool FReadFileStatus = false;
    QHash<QString, TListing> FListings;
    std::vector<TFileStatus> FFileStatuses;
};
