/*
 * Turns the raw bytes of an .m3u or .m3u8 into lines and writes them out again with each library
 * entry pointing at its copy. ReadPlaylistFile loads the bytes under a size limit and hands them
 * to ParsePlaylist, which picks one encoding for the whole playlist and keeps each line's end
 * beside its text. RewritePlaylist then walks those lines, asks the caller's resolver for each
 * library path, and collects the new text together with lists of what was named, written and left
 * out. PlaylistSignature condenses two such lists into one number. No state is shared between
 * calls; everything passes through the arguments and results.
 */
#include "PlaylistWriter.h"

#include "FileSystem.h"

#include <QDir>
#include <QStringDecoder>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsValidUtf8(const QByteArray& Data)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a proxy that converts only when it is assigned to a string, so this
    // otherwise unused variable is what makes hasError() meaningful. The stateless flag makes a
    // sequence cut off at the end count as an error too.
    const QString text = decoder.decode(Data);
    return !decoder.hasError();
}

QString DecodeLine(const TPlaylistFile& Playlist, const QByteArray& Text)
{
    // Neither branch loses anything: ParsePlaylist has already checked the whole body as UTF-8,
    // and Latin-1 maps each byte to the character of the same number.
    return Playlist.Encoding == TPlaylistEncoding::Utf8 ? QString::fromUtf8(Text) : QString::fromLatin1(Text);
}

// False when the text cannot be written in the playlist's encoding.
bool EncodeLine(const TPlaylistFile& Playlist, const QString& Text, QByteArray& Encoded)
{
    if (Playlist.Encoding == TPlaylistEncoding::Utf8) {
        Encoded = Text.toUtf8();
        return true;
    }
    // Checked beforehand because toLatin1() replaces what it cannot hold without reporting it, and
    // the entry would then name another file. "é" (0xE9) passes, "ř" (0x159) does not; Encoded is
    // left untouched on failure.
    for (const QChar character : Text)
        if (character.unicode() > 0xFF)
            return false;
    Encoded = Text.toLatin1();
    return true;
}

// An address such as http://host/x.mp3 (a scheme of letters, digits, "+", "-" or "." before "://").
bool IsAddress(const QString& Entry)
{
    const qsizetype marker = Entry.indexOf(QLatin1String("://"));
    // Covers both no marker (-1) and an empty scheme (0).
    if (marker <= 0)
        return false;
    for (qsizetype index = 0; index < marker; ++index) {
        const QChar character = Entry.at(index);
        if (!(character.isLetterOrNumber() && character.unicode() < 0x80) && character != QLatin1Char('+') &&
            character != QLatin1Char('-') && character != QLatin1Char('.'))
            return false;
    }
    return true;
}

// Whether a line is an #EXT directive that describes the entry after it (#EXTINF, #EXTGRP, #EXTVLCOPT, ...),
// rather than the whole playlist (#EXTM3U, #EXTENC, the HLS header and end tags). An entry left out takes those
// with it, or its title would label the entry after it.
bool IsEntryDirective(const QString& Line)
{
    if (!Line.startsWith(QLatin1String("#EXT"), Qt::CaseInsensitive))
        return false;
    static const char* const PlaylistDirectives[] = {"#EXTM3U",
                                                     "#EXTENC",
                                                     "#EXT-X-VERSION",
                                                     "#EXT-X-TARGETDURATION",
                                                     "#EXT-X-MEDIA-SEQUENCE",
                                                     "#EXT-X-DISCONTINUITY-SEQUENCE",
                                                     "#EXT-X-PLAYLIST-TYPE",
                                                     "#EXT-X-ENDLIST",
                                                     "#EXT-X-INDEPENDENT-SEGMENTS",
                                                     "#EXT-X-START",
                                                     "#EXT-X-ALLOW-CACHE",
                                                     "#EXT-X-I-FRAMES-ONLY"};
    // Only the part before the colon is compared, and as a whole name: "#EXTINF:215,Title" becomes
    // "#EXTINF", which is not in the list and so belongs to the entry. A directive unknown to the
    // list is treated the same way.
    const qsizetype colon = Line.indexOf(QLatin1Char(':'));
    const QString name = (colon < 0 ? Line : Line.left(colon)).trimmed();
    return std::none_of(std::begin(PlaylistDirectives), std::end(PlaylistDirectives), [&](const char* directive) {
        return name.compare(QLatin1String(directive), Qt::CaseInsensitive) == 0;
    });
}

QString SourcePathOf(const QString& SourceFolder, const QString& Entry)
{
    // SourceFolder is joined as it is, so it must end in "/". Cleaning resolves "..", which the
    // library prefix test in RewritePlaylist relies on: "/music/lists/" with "../a/b.flac" gives
    // "/music/a/b.flac".
    return QDir::cleanPath(Entry.startsWith(QLatin1Char('/')) ? Entry : SourceFolder + Entry);
}

} // namespace

bool IsPlaylistExtension(const QString& Extension)
{
    return Extension.compare(QLatin1String(".m3u"), Qt::CaseInsensitive) == 0 ||
           Extension.compare(QLatin1String(".m3u8"), Qt::CaseInsensitive) == 0;
}

bool ParsePlaylist(const QByteArray& Data, bool Utf8ByName, TPlaylistFile& Playlist, QString& Error)
{
    // Starts from an empty playlist, so a reused object does not keep its former lines.
    Playlist = TPlaylistFile();
    if (Data.contains('\0')) {
        Error = QStringLiteral("it holds binary data or UTF-16 text, not a playlist's text");
        return false;
    }
    QByteArray body = Data;
    // Taken off before splitting; left in place it would stick to the first line and hide a
    // leading "#" or "/".
    if (body.startsWith("\xEF\xBB\xBF")) {
        Playlist.ByteOrderMark = body.left(3);
        body.remove(0, 3);
    }
    // Plain ASCII and empty data also count as UTF-8, so such an .m3u can later take names outside
    // Latin-1.
    if (IsValidUtf8(body)) {
        Playlist.Encoding = TPlaylistEncoding::Utf8;
    } else if (Utf8ByName || !Playlist.ByteOrderMark.isEmpty()) {
        Error = QStringLiteral("it is not valid UTF-8 text");
        return false;
    } else {
        // Older players wrote .m3u files in the system's 8-bit code page; Latin-1 reads every byte of it back.
        Playlist.Encoding = TPlaylistEncoding::Latin1;
    }
    const char* data = body.constData();
    const qsizetype size = body.size();
    qsizetype start = 0;
    for (qsizetype index = 0; index < size; ++index) {
        if (data[index] == '\n') {
            // For "a.mp3\r\n" the "\n" is at index 6 and the text is 6 - 0 - 1 = 5 bytes. The test
            // index > start keeps the look back inside the current line, and inside the buffer at
            // its first byte.
            const bool crlf = index > start && data[index - 1] == '\r';
            Playlist.Lines.push_back({QByteArray(data + start, index - start - (crlf ? 1 : 0)),
                                      crlf ? QByteArray("\r\n") : QByteArray("\n")});
            // A "\r" followed by "\n" is passed over here and handled by the branch above on the
            // next step; any other "\r" ends a line by itself.
            start = index + 1;
        } else if (data[index] == '\r' && (index + 1 >= size || data[index + 1] != '\n')) {
            Playlist.Lines.push_back({QByteArray(data + start, index - start), QByteArray("\r")});
            start = index + 1;
        }
    }
    // Data that ends in a line end adds no empty last line, so joining every Text and End gives
    // the body back byte for byte.
    if (start < size)
        Playlist.Lines.push_back({QByteArray(data + start, size - start), QByteArray()});
    return true;
}

bool ReadPlaylistFile(const QString& Path, TPlaylistFile& Playlist, QString& Error)
{
    // Non-blocking: a FIFO given a playlist's name must not hold the worker.
    const TFileDescriptor file(
        ::open(NativePath(AddLongPathPrefix(Path)).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.valid()) {
        Error = QStringLiteral("it cannot be read: %1").arg(SystemErrorText(errno));
        return false;
    }
    struct stat status = {};
    // Asks about the open descriptor rather than the path, so the check and the reads below
    // concern the same file even if the path is replaced meanwhile.
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        Error = QStringLiteral("it is not a regular file");
        return false;
    }
    if (status.st_size > MaximumPlaylistBytes) {
        Error = QStringLiteral("it is larger than %1 MiB").arg(MaximumPlaylistBytes / (1024 * 1024));
        return false;
    }
    QByteArray data;
    // One byte more than allowed, so that a file that grew since its status was read is still caught.
    data.resize(qsizetype(MaximumPlaylistBytes) + 1);
    qsizetype total = 0;
    for (;;) {
        // The total is at most the limit here and the buffer is one byte longer, so at least one
        // byte is requested and a result of 0 can only mean the end of the file.
        const ssize_t got = ::read(file.get(), data.data() + total, size_t(data.size() - total));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            Error = QStringLiteral("it cannot be read: %1").arg(SystemErrorText(errno));
            return false;
        }
        if (got == 0)
            break;
        total += got;
        if (total > MaximumPlaylistBytes) {
            Error = QStringLiteral("it is larger than %1 MiB").arg(MaximumPlaylistBytes / (1024 * 1024));
            return false;
        }
    }
    data.truncate(total);
    return ParsePlaylist(data, Path.endsWith(QLatin1String(".m3u8"), Qt::CaseInsensitive), Playlist, Error);
}

TPlaylistRewrite RewritePlaylist(const TPlaylistFile& Playlist, const QString& SourceFolder,
                                 const QString& LibraryFolder, const QString& DestinationFolder,
                                 const TPlaylistResolver& Resolve)
{
    // Names and Written grow together, one element each per library entry, including those left
    // out. Addresses and entries outside the library appear in neither.
    TPlaylistRewrite result;
    result.Text = Playlist.ByteOrderMark;
    const QDir destinationFolder(DestinationFolder);
    // The closing "/" keeps "/music" from also matching "/musical/x.flac"; cleanPath removes one
    // already there, so it is not doubled.
    const QString libraryRoot = QDir::cleanPath(LibraryFolder) + QLatin1Char('/');
    const auto inLibrary = [&](const QString& Path) { return Path.startsWith(libraryRoot); };
    // The lines since the last entry, held until the next entry is known to stay or go; true marks a line that
    // belongs to that entry.
    std::vector<std::pair<const TPlaylistLine*, bool>> pending;
    const auto release = [&](bool EntryKept) {
        // Comments, blank lines and whole-playlist directives are written even when the entry is
        // dropped. The held pointers stay valid because Playlist is not changed during the walk.
        for (const auto& [held, attached] : pending) {
            if (EntryKept || !attached) {
                result.Text += held->Text;
                result.Text += held->End;
            }
        }
        pending.clear();
    };
    for (const TPlaylistLine& line : Playlist.Lines) {
        const QString text = DecodeLine(Playlist, line.Text);
        const QString entry = text.trimmed();
        const auto keep = [&] {
            release(true);
            result.Text += line.Text;
            result.Text += line.End;
        };
        if (entry.isEmpty() || entry.startsWith(QLatin1Char('#'))) {
            pending.emplace_back(&line, IsEntryDirective(entry));
            continue;
        }
        QString path;
        if (entry.startsWith(QLatin1String("file://"), Qt::CaseInsensitive)) {
            path = QUrl(entry).toLocalFile();
            if (path.isEmpty()) {
                result.LeftOut.append(QStringLiteral("%1 (not a local file address)").arg(entry));
                release(false);
                continue;
            }
        } else if (IsAddress(entry)) {
            // A stream or a file elsewhere on the network plays from the mirror as well as from the library.
            keep();
            ++result.KeptEntries;
            continue;
        } else {
            path = entry;
        }
        QString source = SourcePathOf(SourceFolder, path);
        TPlaylistTarget target;
        if (inLibrary(source))
            target = Resolve(source);
        // Playlists made on Windows separate folders with "\".
        if (target.Destination.isEmpty() && path.contains(QLatin1Char('\\'))) {
            const QString alternative =
                SourcePathOf(SourceFolder, QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')));
            if (inLibrary(alternative)) {
                TPlaylistTarget found = Resolve(alternative);
                // If neither reading has a copy, a literal path inside the library stays, so its
                // own Problem is the one reported.
                if (!found.Destination.isEmpty() || !inLibrary(source)) {
                    source = alternative;
                    target = found;
                }
            }
        }
        if (!inLibrary(source)) {
            result.LeftOut.append(QStringLiteral("%1 (outside the library)").arg(entry));
            release(false);
            continue;
        }
        result.Names.append(source);
        if (target.Destination.isEmpty()) {
            result.Written.append(QString());
            result.LeftOut.append(QStringLiteral("%1 (%2)").arg(
                entry, target.Problem.isEmpty() ? QStringLiteral("no copy") : target.Problem));
            release(false);
            continue;
        }
        // A playlist copy in "/mirror/lists" and a target "/mirror/a/b.mp3" give "../a/b.mp3".
        QString relative = destinationFolder.relativeFilePath(target.Destination);
        // A name that begins with "#" would be read as a comment.
        if (relative.startsWith(QLatin1Char('#')))
            relative.prepend(QLatin1String("./"));
        QByteArray encoded;
        // A line break inside a file name would split the entry into two lines.
        if (relative.contains(QLatin1Char('\n')) || relative.contains(QLatin1Char('\r')) ||
            !EncodeLine(Playlist, relative, encoded)) {
            // The empty element keeps Written in step with Names, which PlaylistSignature pairs by
            // index.
            result.Written.append(QString());
            result.LeftOut.append(
                QStringLiteral("%1 (its copy's name %2 cannot be written in this playlist)").arg(entry, relative));
            release(false);
            continue;
        }
        result.Written.append(target.Destination);
        // The entry's own indentation stays, as players that keep it expect.
        const qsizetype lead = text.indexOf(entry.at(0));
        QByteArray indentation;
        // The result can be ignored: this text was decoded from the same encoding, so it can be
        // encoded again.
        EncodeLine(Playlist, text.left(lead), indentation);
        release(true);
        result.Text += indentation;
        result.Text += encoded;
        result.Text += line.End;
        ++result.KeptEntries;
    }
    // Lines after the last entry belong to none.
    release(true);
    return result;
}

uint64_t PlaylistSignature(const QStringList& Names, const QStringList& Destinations)
{
    // FNV-1a: the number is kept between runs, so it must not depend on a per-process seed.
    uint64_t hash = 14695981039346656037ull;
    const auto add = [&](const QString& Text) {
        for (const char byte : Text.toUtf8())
            hash = (hash ^ uint8_t(byte)) * 1099511628211ull;
        // 0xFF does not occur in UTF-8, so it marks the end of each text: "ab", "c" and "a", "bc"
        // feed different bytes, and an empty destination still counts.
        hash = (hash ^ 0xFFu) * 1099511628211ull;
    };
    for (qsizetype index = 0; index < Names.size(); ++index) {
        add(Names.at(index));
        // A missing destination hashes like an empty one, the form RewritePlaylist gives to an
        // entry left out.
        add(index < Destinations.size() ? Destinations.at(index) : QString());
    }
    return hash;
}
