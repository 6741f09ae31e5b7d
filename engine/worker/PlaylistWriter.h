#pragma once
// Playlists (.m3u, .m3u8) rewritten for a mirror: every entry that names a file of the library is made to name that
// file's copy, relative to where the playlist's own copy lies, so that the playlist plays in the mirror. An entry
// left out takes with it the #EXT directives that describe it (#EXTINF and the like between the entry before it and
// itself). Everything else of the file stays as it was: comments, the playlist's own #EXT lines (#EXTM3U), blank
// lines, each line's own line end, a byte-order mark, and the text encoding (.m3u8 is UTF-8; an .m3u is UTF-8 when
// it reads as UTF-8, else Latin-1).
//
// Nothing here touches the file system except ReadPlaylistFile; the worker decides where each entry goes.
// Threads: plain functions, safe anywhere.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

// Playlists above this size are not read: no real playlist comes near it, and a file that large given a playlist's
// extension is something else.
constexpr qint64 MaximumPlaylistBytes = 16 * 1024 * 1024;

enum class TPlaylistEncoding { Utf8, Latin1 };

struct TPlaylistLine {
    QByteArray Text; // without its line end
    QByteArray End;  // "\n", "\r\n", "\r" or empty (the last line without one)
};

struct TPlaylistFile {
    QByteArray ByteOrderMark; // as found (UTF-8 only), written back the same
    std::vector<TPlaylistLine> Lines;
    TPlaylistEncoding Encoding = TPlaylistEncoding::Utf8;
};

// Whether a file of that extension (with its dot) is a playlist this program rewrites; case is ignored.
bool IsPlaylistExtension(const QString& Extension);

// Splits a playlist's bytes; Utf8ByName is true for an .m3u8. False, with the reason, for data that is no text
// playlist (zero bytes: binary or UTF-16) or an .m3u8 that is not UTF-8.
bool ParsePlaylist(const QByteArray& Data, bool Utf8ByName, TPlaylistFile& Playlist, QString& Error);
// Reads and splits the file at Path (a native path is made of it); false with the reason when it is too large,
// cannot be read, or ParsePlaylist refuses it.
bool ReadPlaylistFile(const QString& Path, TPlaylistFile& Playlist, QString& Error);

// Where one entry's copy is: Destination empty means the entry is left out, Problem then says why.
struct TPlaylistTarget {
    QString Destination;
    QString Problem;
};
using TPlaylistResolver = std::function<TPlaylistTarget(const QString& SourcePath)>;

struct TPlaylistRewrite {
    QByteArray Text;         // the playlist for the mirror
    QStringList Names;       // the library files the entries name, in order
    QStringList Written;     // for each name: the copy written for it, or empty when it was left out
    QStringList LeftOut;     // one text per entry left out: the entry as written and why
    int32_t KeptEntries = 0; // entries in the new text (library entries and those left as written)
};

// SourceFolder: the folder of the playlist itself; LibraryFolder: the library's source folder (with its trailing
// "/"); DestinationFolder: the folder of the playlist's copy. Entries that name a place outside the library are
// left out; entries that are addresses other than file:// (http://...) stay as written.
TPlaylistRewrite RewritePlaylist(const TPlaylistFile& Playlist, const QString& SourceFolder,
                                 const QString& LibraryFolder, const QString& DestinationFolder,
                                 const TPlaylistResolver& Resolve);

// What a rewrite made of the files a playlist names, as one number that stays the same across runs.
uint64_t PlaylistSignature(const QStringList& Names, const QStringList& Destinations);
