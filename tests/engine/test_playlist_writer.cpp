// Playlists rewritten for a mirror, as text: which entries name which copies, what is left out and why, and what
// stays as it was (comments, #EXT lines, line ends, byte-order mark, encoding), what goes with an entry left out (its
// #EXTINF and like directives); playlists that are refused.

#include "PlaylistWriter.h"
#include "testutils.h"

#include <QFile>
#include <QHash>

#include <gtest/gtest.h>

#include <ostream>

namespace {

// RewritePlaylist gets this as the boundary of what may be named: an entry that resolves below it
// is looked up, and one such as /etc/passwd is reported as outside the library instead.
const QString Library = QStringLiteral("/music/");
const QString Mirror = QStringLiteral("/mirror/");

// The library's files and their copies (tag-made names in another format).
const QHash<QString, QString> Copies = {
    {"/music/Album/01.flac", "/mirror/Slate/Tide/01 - Low Tide.mp3"},
    {"/music/Album/02.flac", "/mirror/Slate/Tide/02 - High Tide.mp3"},
    {"/music/Caf\u00e9/03 \u00e9t\u00e9.flac", "/mirror/Caf\u00e9/03 \u00e9t\u00e9.mp3"},
    {"/music/Odd/04.flac", "/mirror/Odd/\u65e5\u672c.mp3"},
    {"/music/Odd/05.flac", "/mirror/Odd/#5.mp3"},
};

// Plays the lookup that RewritePlaylist calls for a source file. The key must match exactly, so an
// entry finds its copy only once it has been turned into an absolute, decoded path with forward
// slashes.
TPlaylistTarget Resolve(const QString& source)
{
    TPlaylistTarget target;
    // A missing key gives an empty string here, and that is what marks a source without a copy.
    target.Destination = Copies.value(source);
    // The text comes back in the LeftOut messages, as "missing.flac (no copy)".
    if (target.Destination.isEmpty())
        target.Problem = QStringLiteral("no copy");
    return target;
}

// Runs both steps a playlist goes through, parsing and then rewriting. The parse is checked with
// EXPECT because ASSERT cannot be used in a function that returns a value, so a refused input
// still goes on to RewritePlaylist after the failure is recorded.
TPlaylistRewrite Rewrite(const QByteArray& data, bool utf8ByName, const QString& sourceFolder,
                         const QString& destinationFolder)
{
    TPlaylistFile playlist;
    QString error;
    EXPECT_TRUE(ParsePlaylist(data, utf8ByName, playlist, error)) << error.toStdString();
    return RewritePlaylist(playlist, sourceFolder, Library, destinationFolder, Resolve);
}

// One playlist and the exact bytes it must become. Input and Output are built from plain literals,
// which end at the first NUL, so a row that needs a NUL would have to give a length.
struct TRewriteCase {
    const char* Name;
    QByteArray Input;
    // True makes UTF-8 binding. With false the bytes decide: text that is valid UTF-8 is read as
    // such, and otherwise as Latin-1.
    bool Utf8ByName;
    const char* SourceFolder;
    const char* DestinationFolder;
    QByteArray Output;
    // Counts entries only; the directives that go with them are not added.
    int LeftOut;
};

} // namespace

// Entries are resolved against the source folder and written relative to the destination folder.
// From /mirror/Playlists/ the copy /mirror/Slate/Tide/01 - Low Tide.mp3 becomes ../Slate/Tide/01 -
// Low Tide.mp3, whichever way the source entry was spelled.
TEST(PlaylistWriter, EntriesNameTheCopiesAndEverythingElseStays)
{
    // In the row with four left out, ../../etc/passwd climbs from /music/Album/ to /etc/passwd and
    // so leaves the library. In the row about names Latin-1 cannot write, the comment's lone \xE9
    // matters: without it the text would be plain ASCII, be read as UTF-8, and the Japanese name
    // could be written.
    const TRewriteCase cases[] = {
        {"album playlist, LF, relative entries, comments and #EXT lines kept",
         "#EXTM3U\n#EXTINF:123,Slate - Low Tide\n01.flac\n# a comment\n\n02.flac\n", true, "/music/Album/",
         "/mirror/Slate/Tide/",
         "#EXTM3U\n#EXTINF:123,Slate - Low Tide\n01 - Low Tide.mp3\n# a comment\n\n02 - High "
         "Tide.mp3\n",
         0},
        {"CR LF kept line by line, and a last line without end", "#EXTM3U\r\n01.flac\r\n02.flac", true, "/music/Album/",
         "/mirror/Slate/Tide/", "#EXTM3U\r\n01 - Low Tide.mp3\r\n02 - High Tide.mp3", 0},
        {"top-level playlist folder: absolute, relative, file:// and Windows entries",
         "/music/Album/01.flac\n../Album/02.flac\nfile:///music/Album/01.flac\n..\\Album\\02.flac\n", false,
         "/music/Playlists/", "/mirror/Playlists/",
         "../Slate/Tide/01 - Low Tide.mp3\n../Slate/Tide/02 - High Tide.mp3\n../Slate/Tide/01 - Low "
         "Tide.mp3\n../Slate/Tide/02 - High Tide.mp3\n",
         0},
        {"entries without a copy and outside the library left out; addresses kept",
         "01.flac\nmissing.flac\n/etc/passwd\n../../etc/passwd\nhttp://radio.example/stream\nC:\\x.flac\n", true,
         "/music/Album/", "/mirror/Slate/Tide/", "01 - Low Tide.mp3\nhttp://radio.example/stream\n", 4},
        {"byte-order mark and indentation kept", "\xEF\xBB\xBF#EXTM3U\n  01.flac\n", true, "/music/Album/",
         "/mirror/Slate/Tide/", "\xEF\xBB\xBF#EXTM3U\n  01 - Low Tide.mp3\n", 0},
        {"Latin-1 .m3u stays Latin-1", "#EXTINF:1,\xE9t\xE9\n../Caf\xE9/03 \xE9t\xE9.flac\n", false, "/music/Album/",
         "/mirror/x/", "#EXTINF:1,\xE9t\xE9\n../Caf\xE9/03 \xE9t\xE9.mp3\n", 0},
        {"a copy's name that Latin-1 cannot write is left out", "#\xE9\n../Odd/04.flac\n", false, "/music/Album/",
         "/mirror/Odd/", "#\xE9\n", 1},
        {"the same name in UTF-8 is written", "../Odd/04.flac\n", true, "/music/Album/", "/mirror/Odd/",
         "\xE6\x97\xA5\xE6\x9C\xAC.mp3\n", 0},
        {"a copy whose name begins with # is not read as a comment", "../Odd/05.flac\n", true, "/music/Album/",
         "/mirror/Odd/", "./#5.mp3\n", 0},
        {"an empty playlist stays empty", "", true, "/music/Album/", "/mirror/", "", 0},
    };
    for (const TRewriteCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TPlaylistRewrite rewrite = Rewrite(c.Input, c.Utf8ByName, c.SourceFolder, c.DestinationFolder);
        // Compares bytes, so a changed line end, a lost byte-order mark or another encoding fails
        // here too.
        EXPECT_EQ(rewrite.Text, c.Output);
        EXPECT_EQ(rewrite.LeftOut.size(), c.LeftOut) << rewrite.LeftOut.join(QStringLiteral(" | ")).toStdString();
        // The two lists are read in parallel: Written[i] is the copy of Names[i], or empty when
        // there is none.
        EXPECT_EQ(rewrite.Names.size(), rewrite.Written.size());
    }
}

// A directive such as #EXTINF describes the entry after it. Left behind, it would label the
// following track, so what happens to it can only be settled once that entry is known to stay or
// go.
TEST(PlaylistWriter, AnEntryLeftOutTakesItsDirectivesWithIt)
{
    // The row with #EXTGRP and #EXTVLCOPT shows how far back the removal reaches: to the entry
    // before, skipping over the comment and the blank line between. #EXTM3U and #EXTENC stay even
    // directly above a removed entry, since they speak for the whole playlist.
    const TRewriteCase cases[] = {
        {"its #EXTINF goes and does not label the next entry",
         "#EXTM3U\n#EXTINF:10,Gone\nmissing.flac\n#EXTINF:123,Low Tide\n01.flac\n", true, "/music/Album/",
         "/mirror/Slate/Tide/", "#EXTM3U\n#EXTINF:123,Low Tide\n01 - Low Tide.mp3\n", 1},
        {"every per-entry directive since the entry before goes, comments and blank lines stay",
         "01.flac\n#EXTINF:10,Gone\n# kept comment\n#EXTGRP:Rock\n\n#EXTVLCOPT:start-time=5\nmissing.flac\n02.flac\n",
         true, "/music/Album/", "/mirror/Slate/Tide/", "01 - Low Tide.mp3\n# kept comment\n\n02 - High Tide.mp3\n", 1},
        {"the playlist's own directives stay with the first entry gone",
         "#EXTM3U\n#EXTENC:UTF-8\n#EXTINF:10,Gone\n/etc/passwd\n#EXTINF:5,High\n02.flac\n", true, "/music/Album/",
         "/mirror/Slate/Tide/", "#EXTM3U\n#EXTENC:UTF-8\n#EXTINF:5,High\n02 - High Tide.mp3\n", 1},
        {"directives of a kept entry stay, with CR LF line ends",
         "#EXTINF:1,A\r\n01.flac\r\n#EXTINF:2,B\r\nmissing.flac\r\n#EXTINF:3,C\r\n02.flac", true, "/music/Album/",
         "/mirror/Slate/Tide/", "#EXTINF:1,A\r\n01 - Low Tide.mp3\r\n#EXTINF:3,C\r\n02 - High Tide.mp3", 1},
        {"an address keeps its directives", "#EXTINF:-1,Radio\nhttp://radio.example/stream\n", true, "/music/Album/",
         "/mirror/Slate/Tide/", "#EXTINF:-1,Radio\nhttp://radio.example/stream\n", 0},
        {"a file:// address that names no local file takes its directives",
         "#EXTINF:1,Far\nfile://host/x.flac\n#EXTINF:2,Near\n01.flac\n", true, "/music/Album/", "/mirror/Slate/Tide/",
         "#EXTINF:2,Near\n01 - Low Tide.mp3\n", 1},
        {"a copy's name the encoding cannot write takes its directives", "#EXTINF:4,Caf\xE9\n../Odd/04.flac\n", false,
         "/music/Album/", "/mirror/Odd/", "", 1},
        {"directives after the last entry stay", "01.flac\n#EXTINF:9,Dangling\n#EXT-X-ENDLIST\n", true, "/music/Album/",
         "/mirror/Slate/Tide/", "01 - Low Tide.mp3\n#EXTINF:9,Dangling\n#EXT-X-ENDLIST\n", 0},
    };
    for (const TRewriteCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TPlaylistRewrite rewrite = Rewrite(c.Input, c.Utf8ByName, c.SourceFolder, c.DestinationFolder);
        EXPECT_EQ(rewrite.Text, c.Output);
        // The reasons are printed on failure, which tells an entry dropped wrongly from one
        // dropped for another cause.
        EXPECT_EQ(rewrite.LeftOut.size(), c.LeftOut) << rewrite.LeftOut.join(QStringLiteral(" | ")).toStdString();
    }
}

TEST(PlaylistWriter, LeftOutEntriesSayWhyAndTheNamesCoverTheLibrary)
{
    const TPlaylistRewrite rewrite =
        Rewrite("01.flac\nmissing.flac\n/etc/passwd\n", true, "/music/Album/", "/mirror/Slate/Tide/");
    // Entries appear as the playlist spelled them, in playlist order, each with its reason in
    // parentheses.
    EXPECT_EQ(rewrite.LeftOut, (QStringList{"missing.flac (no copy)", "/etc/passwd (outside the library)"}));
    // The names are the library's files the playlist names, with or without a copy; nothing outside.
    EXPECT_EQ(rewrite.Names, (QStringList{"/music/Album/01.flac", "/music/Album/missing.flac"}));
    // The empty second item holds the place of missing.flac, so the indexes still match those of
    // Names.
    EXPECT_EQ(rewrite.Written, (QStringList{"/mirror/Slate/Tide/01 - Low Tide.mp3", QString()}));
    EXPECT_EQ(rewrite.KeptEntries, 1);

    // The signature follows where the copies are, and nothing else.
    const uint64_t signature = PlaylistSignature(rewrite.Names, rewrite.Written);
    // Equal lists must give an equal value, or an unchanged playlist would look changed.
    EXPECT_EQ(signature, PlaylistSignature(rewrite.Names, rewrite.Written));
    EXPECT_NE(signature, PlaylistSignature(rewrite.Names, {"/mirror/Slate/Tide/01 - Renamed.mp3", QString()}));
    // A copy that appears where there was none must change the value as well, which is why files
    // without a copy are kept in Names.
    EXPECT_NE(signature, PlaylistSignature(rewrite.Names, {"/mirror/Slate/Tide/01 - Low Tide.mp3", "/mirror/x.mp3"}));
    // Joined end to end, "a" and "b" read the same as "ab", so the boundaries between items have
    // to count.
    EXPECT_NE(PlaylistSignature({"a", "b"}, {QString(), QString()}), PlaylistSignature({"ab"}, {QString()}));
}

// ReadPlaylistFile refuses on three grounds, content, size and a failed read, and says which in
// the error text. The last part covers a file it accepts and the encoding it picks.
TEST(PlaylistWriter, FilesThatAreNoPlaylistAreRefused)
{
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("playlists"));
    struct TRefusedCase {
        const char* Name;
        const char* File;
        // The first two rows pass a length because their content holds NULs, at which a plain
        // literal would end. The UTF-16 row must be named as UTF-16 although its NULs would also
        // pass for binary data.
        QByteArray Content;
        const char* Reason;
    } cases[] = {
        {"binary data", "binary.m3u", QByteArray("#EXTM3U\n\0\x01\x02", 11), "binary data"},
        {"UTF-16 text", "wide.m3u", QByteArray("\xFF\xFE#\0E\0", 6), "UTF-16"},
        {"an .m3u8 that is not UTF-8", "latin.m3u8", "caf\xE9.flac\n", "not valid UTF-8"},
    };
    for (const TRefusedCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = folder + QString::fromLatin1(c.File);
        // Stops here on failure, since a file that was never written would be refused for a
        // different reason.
        ASSERT_TRUE(testutils::WriteFile(path, c.Content));
        TPlaylistFile playlist;
        QString error;
        EXPECT_FALSE(ReadPlaylistFile(path, playlist, error));
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.Reason))) << error.toStdString();
    }

    // Too large to be a playlist: refused from its size, before a byte is read.
    const QString huge = folder + QStringLiteral("huge.m3u");
    {
        // The inner block closes the file before it is read back.
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // One byte over the limit, the smallest size that must be refused. Resizing sets it
        // without building the content in memory.
        ASSERT_TRUE(file.resize(MaximumPlaylistBytes + 1));
    }
    TPlaylistFile playlist;
    QString error;
    EXPECT_FALSE(ReadPlaylistFile(huge, playlist, error));
    EXPECT_TRUE(error.contains(QStringLiteral("larger than"))) << error.toStdString();
    // Uses the same error string as the call before, so the check below also shows that the old
    // message is replaced.
    EXPECT_FALSE(ReadPlaylistFile(folder + QStringLiteral("none.m3u"), playlist, error));
    EXPECT_TRUE(error.contains(QStringLiteral("cannot be read"))) << error.toStdString();

    // A .m3u that reads as UTF-8 is taken as UTF-8.
    const QString utf8 = folder + QStringLiteral("utf8.m3u");
    // \xC3\xA9 is é in UTF-8; the lone \xE9 used above would not be valid.
    ASSERT_TRUE(testutils::WriteFile(utf8, "caf\xC3\xA9.flac\r\n"));
    ASSERT_TRUE(ReadPlaylistFile(utf8, playlist, error)) << error.toStdString();
    EXPECT_EQ(playlist.Encoding, TPlaylistEncoding::Utf8);
    // Lines[0] is read next, so a wrong count must end the test. One line is expected: the closing
    // CR LF does not start an empty second one.
    ASSERT_EQ(playlist.Lines.size(), 1u);
    // The line end is stored with its line, which lets a rewrite keep mixed line ends.
    EXPECT_EQ(playlist.Lines[0].End, QByteArray("\r\n"));
}
