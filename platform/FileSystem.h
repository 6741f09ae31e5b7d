#pragma once
// The small file-system helpers every folder shares: an owned descriptor, existence and identity checks, the
// trailing-separator rules of folder names, and the checked copy. Free functions without state, safe from any
// thread.
//
// Paths are the file system's own bytes: QFile::encodeName of a name, or NativePath below (which also takes
// off a long-path prefix). The functions never decode or change them.

#include "FileDescriptor.h"
#include "FolderHandle.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

// Whether something exists at the path, a link followed to its target (a link that leads nowhere does not count).
bool Exists(const QByteArray& Path);
// Whether an entry of that name exists, a link taken as itself (a link that leads nowhere counts).
bool EntryExists(const QByteArray& Path);
// Whether the path leads to a folder (a link to one counts).
bool IsFolder(const QByteArray& Path);
// Whether two paths name one file: the same path, or one file reached by two names (a link, a hard link, a folder
// that ignores case). False when either cannot be examined.
bool SameFile(const QByteArray& First, const QByteArray& Second);

// The folder's real place, with one trailing "/": every link followed, and "." and ".." taken as the file system
// takes them. The part of the path that does not exist yet (a folder still to be made) has no links to follow: it is
// kept as written below the real place of its nearest existing parent, which is where it will be made. A relative
// path is taken from the current folder; an empty path gives an empty answer.
QString CanonicalFolder(const QString& Folder);
// Whether one folder lies inside the other, or both are one folder: as written (each with a trailing "/") or at their
// real places (CanonicalFolder), so that no link on either path hides a mirror written into its own library. A
// folder that merely holds the other's path further down ("/backup/music/" and "/music/") is a separate tree. False
// when either is empty.
bool FoldersOverlap(const QString& First, const QString& Second);

// The folder with one trailing "/"; an empty folder stays empty (a lone "/" would name the root of the file system).
QString IncludeTrailingSeparator(const QString& Folder);
// The folder without trailing "/" (the root stays "/").
QString ExcludeTrailingSeparator(QString Folder);

// Creates the folder and whichever of its parents are missing, each with mode 0700 whatever the umask: for what
// only this program reads (its logs, its temporary files). Folders that exist are left as they are. 0, or the errno
// of the first failure; a folder that another process makes meanwhile is no failure.
int CreatePrivateFolder(const QByteArray& Path);
// Creates the folder and whichever of its parents are missing, with the umask's modes (for what the user reads). 0,
// or the errno of the first failure, with the folder that could not be made in Failed when given; a folder that
// another process makes meanwhile is no failure.
int CreateFolders(const QByteArray& Path, QByteArray* Failed = nullptr);

// Opens a file for appending, creating it with mode 0600. An existing file of this user loses any group and other
// permission bits, so that a file made by an older version becomes private too. The descriptor, or -1 (errno set).
int OpenPrivateFileForAppend(const QByteArray& Path);

// The system's text for an errno value ("No space left on device").
QString SystemErrorText(int Error);

// Flushes a file's data (or, with Folder, a folder's entries) to the disk: 0, or the errno of the failure. A folder
// on a file system that cannot sync its entries is no failure.
int SyncToDisk(const QByteArray& Path, bool Folder);

enum class TCopyTarget {
    New,     // the copy is a new file; an existing file at the target is an error (EEXIST), never overwritten
    Replace, // an existing file at the target is truncated and written over
};

// Copies a whole file, checking every read and write, and flushes the copy to the disk before it answers: 0, or
// the errno of the first failure (so the caller can give the system's reason). A failed copy may leave a partial
// target behind; removing it is the caller's choice. The copy is made with mode 0644 (less the umask), whatever
// the source's mode.
int CopyFileChecked(const QByteArray& Source, const QByteArray& Target, TCopyTarget Kind);
// The same copy without the flush: the copy stays open in Output, its data perhaps still in memory, for a caller
// that flushes many copies at once (SyncFileSystem) before it gives any of them its final name. 0, or the errno
// of the first failure (Output may then hold the partial target, still open).
int WriteFileCopy(const QByteArray& Source, const QByteArray& Target, TCopyTarget Kind, TFileDescriptor& Output);
// Flushes, in one step, everything written so far to the file system that holds the open file Descriptor: the
// files' data and the folders' entries. 0, or the errno of the failure (a write of any file there that failed
// since Descriptor was opened counts). ENOTSUP for a file system whose whole flush is not known to reach the disk
// (a network or FUSE file system may answer without flushing anything): the caller then flushes each file itself.
int SyncFileSystem(int Descriptor);

// A stored path as the file system wants it: without a long-path prefix in front of an absolute path.
QString FileSystemPath(const QString& Path);
// Long-path prefixes ("\\?\" in front of an absolute path) as stored paths may carry them. A path that starts with
// two backslashes has one already, or is a network path that must never get one.
bool HasLongPathPrefix(const QString& Path);
// The path with the prefix in front, unless it is empty, starts with two backslashes (HasLongPathPrefix) or is
// shorter than FromLength code units: the engine prefixes every path, the host library only those that reach one
// of its file-system limits.
QString AddLongPathPrefix(const QString& Path, int FromLength = 0);
QString RemoveLongPathPrefix(const QString& Path);
// Every file-system call of the engine takes its path through here; on this system the path passes unchanged
// apart from a long-path prefix.
QByteArray NativePath(const QString& Path);
// The size of a file, 0 for a folder, -1 when it cannot be read.
int64_t GetFileSize64(const QString& Path);
// True when another program holds a lock on the file (or it exists and cannot be opened).
bool IsFileLocked(const QString& Path);
// The same for a file already open (for reading, non-blocking): whether another program holds a lock on it.
bool IsOpenFileLocked(int Descriptor);
