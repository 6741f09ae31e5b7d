#pragma once
// TFactsCache: what the worker has learnt about files, kept across runs so that a cycle over an unchanged library
// reads nothing but the folders and the files' status.
//
// Two kinds of facts:
//   - per source file (keyed by path): its tags, its bit rate, its audio properties and the destination name made
//     from them, each valid only while the file's stamp (size, last-write time in nanoseconds, inode) is the one
//     recorded with them; a changed stamp means a fresh read;
//   - per finished copy (keyed by destination path): the source it was made from (path, profile, and the source's
//     stamp read when the job started) and the copy's own size and last-write time as written. A copy is up to date
//     while both still hold. The record also keeps the checksum of that source's audio, so that a source whose
//     tags alone changed is told apart from one with new sound.
//
// Storage: one SQLite file, $XDG_CACHE_HOME/Quilvane Murelo/facts.sqlite3 (default ~/.cache/...). It is read whole
// when the cache opens and changes are written in one transaction by Flush. WAL and a busy timeout let two
// processes share it; each keeps its own view and writes only what it learnt. A cache that is missing, unreadable or
// damaged is replaced by an empty one; when even that fails, the cache lives in memory only. Nothing here is ever
// fatal, but a cache that cannot be kept is not harmless either: without the copy records the next run judges its
// copies by their times alone, so the owner reports Problem() rather than only logging it.
//
// Threads: one instance belongs to one thread (the worker's).

#include "FileEntry.h"
#include "FileSystem.h"
#include "TagData.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

struct sqlite3;

// Reads a file's stamp (and, when Time is given, its last-write time as a local date-time). False when the file does
// not exist or is not a regular file.
bool ReadFileStamp(const QString& Path, TFileStamp& Stamp, TDateTime* Time = nullptr);
// The stamp of any entry, folder or file, by its native path (a folder's size is what the file system says); false
// when it cannot be read.
bool ReadEntryStamp(const QByteArray& NativePath, TFileStamp& Stamp);

// Tags as one block: element, value, element, value ... each as UTF-8 ended by a zero byte.
QByteArray PackTags(const QList<TTag>& Tags);
QList<TTag> UnpackTags(const QByteArray& Packed);

struct TAudioFacts {
    bool Known = false; // the converter could read the file's properties
    int32_t SampleRate = 0;
    int32_t BitsPerSample = 0;
    int32_t Channels = 0;
};

struct TFileFacts {
    TFileStamp Stamp;
    bool HasTags = false;
    QByteArray PackedTags; // as PackTags makes them: one allocation per file, not two per tag
    QList<TTag> Tags() const { return UnpackTags(PackedTags); }
    void SetTags(const QList<TTag>& Tags) { PackedTags = PackTags(Tags); }
    bool HasBitrate = false;
    int32_t Bitrate = -1;
    bool HasProperties = false;
    TAudioFacts Properties;
    // The destination name last made from this version of the file, and the key of the naming rules it was made
    // under (a profile's patterns, folders, target extension and name limit): while both hold, the name is taken as
    // it is, without its tags.
    bool HasName = false;
    uint64_t NameKey = 0;
    QString Name;
    // The checksum of the file's audio alone (AudioChecksum); empty: not read yet, or not known for this file.
    QByteArray AudioChecksum;
    uint32_t Sweep = 0; // the sweep that last saw the file (not stored)
};

struct TCopyRecord {
    int32_t ProfileID = 0;
    QString Source;
    TFileStamp SourceStamp; // the source when its job started
    TFileStamp CopyStamp;   // the copy as written (size and time; the inode is not compared)
    // The audio checksum of the source the copy was made from; empty when not known. A later version of the
    // source with the same checksum differs from it in its tags only.
    QByteArray AudioChecksum;
    uint32_t Sweep = 0; // the sweep that last saw the copy (not stored)
};

// What the copy of a playlist was written from: the library files its entries name, and the signature of the
// copies they were given (PlaylistSignature). With it a cycle tells whether the playlist must be written again
// without reading it.
struct TPlaylistRecord {
    QStringList Names;
    uint64_t Signature = 0;
};

class TFactsCache {
public:
    // Opens (or makes) the cache at Path; an empty path means DefaultPath().
    explicit TFactsCache(const QString& Path = QString());
    ~TFactsCache();
    TFactsCache(const TFactsCache&) = delete;
    TFactsCache& operator=(const TFactsCache&) = delete;

    static QString DefaultPath();
    QString Path() const { return FPath; }
    // Whether facts reach the disk (false: the file could not be opened or made; the cache works in memory).
    bool Persistent() const { return FDb != nullptr; }
    // What went wrong last (opening, rebuilding, writing), for the log; empty when nothing did. Cleared by reading.
    QString TakeLastError();
    // Why facts do not reach the disk: the cache could not be opened or made, or its last Flush failed. Empty while
    // they do; kept until a Flush writes (not cleared by reading).
    QString Problem() const { return FProblem; }

    // The facts of a file when they were recorded with this stamp; null otherwise.
    const TFileFacts* Find(const QString& Path, const TFileStamp& Stamp) const;
    // The facts of a file for this stamp, made empty when the recorded ones are for another stamp. The caller fills
    // what it read; the entry is written at the next Flush.
    TFileFacts& Update(const QString& Path, const TFileStamp& Stamp);

    bool FindCopy(const QString& Destination, TCopyRecord& Record) const;
    // The path as the cache holds it when it knows the file (or copy), else Path itself: a library-sized list that
    // takes its paths from here holds each path once instead of twice.
    // SeenPath also marks the file for the sweep below.
    QString SeenPath(const QString& Path);
    QString SharedCopyPath(const QString& Destination) const;
    void SetCopy(const QString& Destination, const TCopyRecord& Record);
    void ForgetCopy(const QString& Destination);
    // Playlist records go with their copy's record: forgetting or sweeping away the copy drops them too.
    bool FindPlaylist(const QString& Destination, TPlaylistRecord& Record) const;
    void SetPlaylist(const QString& Destination, const TPlaylistRecord& Record);

    // Small facts about the runs themselves (the converter the last one used), by key; written at once.
    QString Remembered(const QString& Key) const { return FRemembered.value(Key); }
    void Remember(const QString& Key, const QString& Value);
    // The value as the file holds it now, read afresh (another process may have changed or forgotten it since this
    // cache was opened); the remembered value when the file cannot be read.
    QString RereadRemembered(const QString& Key);
    // Forgets a remembered fact in the cache file at Path (DefaultPath() when empty) without opening the cache
    // whole: what a short-lived command does. A missing file remembers nothing, so that is no failure.
    static bool ForgetRemembered(const QString& Path, const QString& Key, QString& Error);

    // Forgetting what is gone, so that the cache does not grow with every file ever seen: a cycle begins a sweep,
    // marks every source file and every copy it finds, and when it read its folders whole, ends the sweep below
    // those folders. Entries there that were not marked (files deleted, moved or renamed) are dropped at the next
    // Flush; entries elsewhere (a profile switched off, a drive not attached) stay.
    void BeginSweep();
    void MarkFile(const QString& Path);
    void MarkCopy(const QString& Destination);
    // Returns how many entries were dropped.
    int32_t EndSweep(const QStringList& SourceFolders, const QStringList& DestinationFolders);

    // Writes every change since the last Flush in one transaction. False (and the changes are kept for the next
    // try) when the file could not be written.
    bool Flush();

    int32_t FileCount() const { return int32_t(FFiles.size()); }

private:
    bool Open();
    // Opens the file and loads it whole; false leaves nothing open and nothing loaded, with FOpenFailure set.
    bool OpenAndLoad();
    bool OpenFile();
    void Close();
    bool Load();
    bool LoadPlaylists();
    bool LoadRemembered();
    bool FlushPlaylists();
    // Drops the playlist records whose copy is no longer recorded.
    void DropOrphanedPlaylists();
    void Note(const QString& Text);

    QString FPath;
    sqlite3* FDb = nullptr;
    // SQLite's result for the last failed open: only a damaged file (or one of another layout) is replaced; a file
    // another process holds locked, or one that cannot be read, belongs to someone and is left as it is.
    int FOpenFailure = 0;
    QString FLastError;
    QString FProblem;
    QHash<QString, TFileFacts> FFiles;
    QHash<QString, TCopyRecord> FCopies;
    uint32_t FSweep = 0;
    QHash<QString, bool> FChangedFiles;  // paths to write (a missing entry means delete)
    QHash<QString, bool> FChangedCopies; // destinations to write (a missing record means delete)
    QHash<QString, TPlaylistRecord> FPlaylists;
    QHash<QString, bool> FChangedPlaylists;
    QHash<QString, QString> FRemembered;
};
