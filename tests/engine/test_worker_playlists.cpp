// Playlists in the mirror, through the worker's cycles with the test converter: album playlists and a top-level
// playlist folder under tag-made names, entries that lead to existing copies only, what is left out and logged,
// line ends and encodings kept, playlists that are not playlists, and when a playlist is written again (it or a copy
// it names changed) or not at all (nothing changed: not even read, or its library's source not read whole); an
// orphaned playlist goes like any orphan.

#include "PlaylistWriter.h"
#include "ProfileData.h"
#include "TagData.h"
#include "sourcetesthelpers.h"
#include "testutils.h"
#include "unprivileged.h"
#include "workerfixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

using namespace workerfixture;

namespace {

struct timespec ModifiedTime(const QString& path)
{
    struct stat status = {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    return status.st_mtim;
}

// Rewrites a file with other bytes of the same length and gives it back its time: to a cycle that looks at size and
// time only, the file is unchanged.
void ReplaceKeepingStamp(const QString& path, const QByteArray& content)
{
    const struct timespec modified = ModifiedTime(path);
    ASSERT_EQ(testutils::ReadFile(path).size(), content.size());
    ASSERT_TRUE(testutils::WriteFile(path, content));
    const struct timespec times[2] = {modified, modified};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

bool SameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

TEST(WorkerPlaylists, PlaylistsPlayInTheMirrorAndFollowTheirCopies)
{
    const TTree tree = MakeTree();
    const QList<TTag> slate = {{"album artist", "Slate"}, {"album", "Tide"}};
    WriteAudio(tree.Source + "Album/01.flac", slate + QList<TTag>{{"track", "1"}, {"title", "Low Tide"}});
    const QString second =
        WriteAudio(tree.Source + "Album/02.flac", slate + QList<TTag>{{"track", "2"}, {"title", "High Tide"}});
    WriteAudio(
        tree.Source + QString::fromUtf8("Caf\xC3\xA9/03 \xC3\xA9t\xC3\xA9.flac"),
        {{"album artist", "Fern"}, {"album", QString::fromUtf8("Caf\xC3\xA9")}, {"track", "3"}, {"title", "Dusk"}});
    // An album playlist (CR LF, UTF-8) and a top-level playlist folder (LF, Latin-1, an absolute entry, an entry
    // outside the library, an address), beside a file that only has a playlist's name.
    const QString album = tree.Source + "Album/album.m3u8";
    const QByteArray albumText = "#EXTM3U\r\n#EXTINF:61,Slate - Low Tide\r\n01.flac\r\n# side B\r\n02.flac\r\n"
                                 "missing.flac\r\n";
    ASSERT_TRUE(testutils::WriteFile(album, albumText));
    const QString mix = tree.Source + "Playlists/mix.m3u";
    QDir().mkpath(tree.Source + "Playlists");
    ASSERT_TRUE(testutils::WriteFile(mix, "#EXTM3U\n#EXTINF:-1,Fern \xE9t\xE9\n../Caf\xE9/03 \xE9t\xE9.flac\n" +
                                              (tree.Source + "Album/01.flac").toUtf8() +
                                              "\n/etc/hosts\nhttp://radio.example/live\n"));
    const QString binary = tree.Source + "Playlists/binary.m3u";
    ASSERT_TRUE(testutils::WriteFile(binary, QByteArray("#EXTM3U\n\0\0\xFF", 11)));
    TProfileData profile = ProfileFor(tree);
    profile.UseCustomFolderNameFormat = profile.UseCustomFileNameFormat = true;
    profile.CustomFolderNameFormat = "%album artist%/%album%";
    profile.CustomFileNameFormat = "%tracknumber_nn% - %title%";
    profile.AncilliaryExtensions = ".jpg;.m3u;.m3u8";
    SaveProfiles({profile});

    TWorkerHarness harness;
    harness.RunCycle();
    ASSERT_TRUE(harness.DrainJobs());
    const QString albumCopy = tree.Destination + "Slate/Tide/album.m3u8";
    const QString mixCopy = tree.Destination + "Playlists/mix.m3u";
    EXPECT_EQ(Playlists(tree.Destination), (QStringList{"Playlists/mix.m3u", "Slate/Tide/album.m3u8"}));
    for (const QString& playlist : Playlists(tree.Destination))
        EXPECT_EQ(BrokenEntries(tree.Destination + playlist).join(" | ").toStdString(), "") << playlist.toStdString();
    EXPECT_EQ(testutils::ReadFile(albumCopy),
              QByteArray("#EXTM3U\r\n#EXTINF:61,Slate - Low Tide\r\n01 - Low Tide.mp3\r\n"
                         "# side B\r\n02 - High Tide.mp3\r\n"));
    EXPECT_EQ(testutils::ReadFile(mixCopy), QByteArray("#EXTM3U\n#EXTINF:-1,Fern \xE9t\xE9\n../Fern/Caf\xE9/03 - "
                                                       "Dusk.mp3\n../Slate/Tide/01 - Low Tide.mp3\n"
                                                       "http://radio.example/live\n"));
    const QString log = harness.LogText();
    EXPECT_TRUE(log.contains("1 -> Playlist entry left out of '" + albumCopy +
                             "': missing.flac (not a file of the library that is mirrored)"))
        << log.toStdString();
    EXPECT_TRUE(log.contains("1 -> Playlist entry left out of '" + mixCopy + "': /etc/hosts (outside the library)"))
        << log.toStdString();
    // Not a playlist: reported, nothing written, the source kept.
    EXPECT_TRUE(log.contains(
        "0 -> Error writing playlist (it holds binary data or UTF-16 text, not a playlist's text) '" + binary + "'"))
        << log.toStdString();
    EXPECT_EQ(testutils::ReadFile(binary).size(), 11);
    {
        std::lock_guard guard(harness.Shared.Lock);
        ASSERT_EQ(harness.Shared.ErrorList.size(), 1u);
        EXPECT_EQ(harness.Shared.ErrorList.front()->source_file, binary);
    }

    // Nothing changed: no playlist is written again, or even read (its bytes were changed behind a same stamp).
    const struct timespec albumWritten = ModifiedTime(albumCopy);
    QByteArray tampered = albumText;
    tampered.replace("02.flac", "0X.flac");
    ReplaceKeepingStamp(album, tampered);
    harness.RunCycle();
    EXPECT_TRUE(harness.worker().SourceFileList().empty());
    ASSERT_TRUE(harness.DrainJobs());
    EXPECT_TRUE(SameTime(ModifiedTime(albumCopy), albumWritten));
    EXPECT_TRUE(testutils::ReadFile(albumCopy).contains("02 - High Tide.mp3"))
        << testutils::ReadFile(albumCopy).toStdString();
    ReplaceKeepingStamp(album, albumText);

    // A retag renames a copy: the album playlist follows, the mix (which does not name it) is not written again.
    const qsizetype mixWrites = harness.LogText().count("Writing playlist '" + mix + "'");
    WriteAudio(second, slate + QList<TTag>{{"track", "2"}, {"title", "High Water"}});
    SetModified(second, 120);
    harness.RunCycle();
    ASSERT_TRUE(harness.DrainJobs());
    EXPECT_FALSE(QFileInfo::exists(tree.Destination + "Slate/Tide/02 - High Tide.mp3"));
    EXPECT_TRUE(testutils::ReadFile(albumCopy).contains("\r\n02 - High Water.mp3\r\n"))
        << testutils::ReadFile(albumCopy).toStdString();
    EXPECT_EQ(harness.LogText().count("Writing playlist '" + mix + "'"), mixWrites);

    // A copy the playlist names appears: the playlist names it from then on.
    WriteAudio(tree.Source + "Album/missing.flac", slate + QList<TTag>{{"track", "9"}, {"title", "Found"}});
    harness.RunCycle();
    ASSERT_TRUE(harness.DrainJobs());
    EXPECT_TRUE(testutils::ReadFile(albumCopy).endsWith("\r\n09 - Found.mp3\r\n"))
        << testutils::ReadFile(albumCopy).toStdString();
    for (const QString& playlist : Playlists(tree.Destination))
        EXPECT_EQ(BrokenEntries(tree.Destination + playlist).join(" | ").toStdString(), "") << playlist.toStdString();

    // The playlist itself changes: written again.
    ASSERT_TRUE(testutils::WriteFile(album, "#EXTM3U\nmissing.flac\nnothing.flac\n"));
    SetModified(album, 240);
    harness.RunCycle();
    ASSERT_TRUE(harness.DrainJobs());
    EXPECT_EQ(testutils::ReadFile(albumCopy), QByteArray("#EXTM3U\n09 - Found.mp3\n"));

    // Its source goes: the copy goes like any orphan.
    QFile::remove(album);
    harness.RunCycle();
    EXPECT_FALSE(QFileInfo::exists(albumCopy));
    EXPECT_TRUE(QFileInfo::exists(mixCopy));
}

// While its library's source is not read whole, a playlist's copy stays as it is, even when its source changed: the
// copies of the unread folder are kept, and a rewrite would drop their entries until the next cycle.
enum class TSourceDamage { None, FolderWithoutPermission, NameNotUtf8, FolderTooDeep };

struct TDamageCase {
    const char* Name;
    TSourceDamage Damage;
};

void PrintTo(const TDamageCase& c, std::ostream* out)
{
    *out << c.Name;
}

class WorkerPlaylistsUnreadSource : public ::testing::TestWithParam<TDamageCase> {};

TEST_P(WorkerPlaylistsUnreadSource, PlaylistCopyStaysAsItIs)
{
    const TDamageCase& c = GetParam();
    if (c.Damage == TSourceDamage::FolderWithoutPermission && testutils::RerunWherePermissionsBind())
        return;
    const TTree tree = MakeTree();
    WriteAudio(tree.Source + "a.flac");
    WriteAudio(tree.Source + "sub/b.flac");
    const QString list = tree.Source + "list.m3u";
    ASSERT_TRUE(testutils::WriteFile(list, "#EXTM3U\n#EXTINF:1,A\na.flac\n#EXTINF:2,B\nsub/b.flac\n"));
    TProfileData profile = ProfileFor(tree);
    profile.AncilliaryExtensions = ".m3u";
    SaveProfiles({profile});
    TWorkerHarness harness;
    harness.RunCycle();
    ASSERT_TRUE(harness.DrainJobs());
    const QString listCopy = tree.Destination + "list.m3u";
    const QByteArray written = testutils::ReadFile(listCopy);
    ASSERT_EQ(written, QByteArray("#EXTM3U\n#EXTINF:1,A\na.mp3\n#EXTINF:2,B\nsub/b.mp3\n"));

    // The playlist changes while a folder of the library cannot be read whole.
    ASSERT_TRUE(testutils::WriteFile(list, "#EXTM3U\n#EXTINF:2,B\nsub/b.flac\n#EXTINF:1,A\na.flac\n"));
    SetModified(list, 120);
    const QString sub = tree.Source + "sub";
    std::unique_ptr<sourcetesthelpers::TRawEntry> rawName;
    std::unique_ptr<sourcetesthelpers::TTooDeepTree> tooDeep;
    switch (c.Damage) {
    case TSourceDamage::None:
        break;
    case TSourceDamage::FolderWithoutPermission:
        ASSERT_EQ(::chmod(QFile::encodeName(sub).constData(), 0), 0);
        break;
    case TSourceDamage::NameNotUtf8:
        rawName = std::make_unique<sourcetesthelpers::TRawEntry>(sub + "/", "\xff\xfe.flac", false, "testaudio\n");
        break;
    case TSourceDamage::FolderTooDeep:
        QDir().mkpath(sub + "/deep");
        tooDeep = std::make_unique<sourcetesthelpers::TTooDeepTree>(sub + "/deep");
        break;
    }
    harness.RunCycle();
    ASSERT_TRUE(harness.DrainJobs());
    const QByteArray duringDamage = testutils::ReadFile(listCopy);
    ::chmod(QFile::encodeName(sub).constData(), 0755);
    rawName.reset();
    tooDeep.reset();
    QDir(sub + "/deep").removeRecursively();

    const QByteArray changed = "#EXTM3U\n#EXTINF:2,B\nsub/b.mp3\n#EXTINF:1,A\na.mp3\n";
    if (c.Damage == TSourceDamage::None) {
        EXPECT_EQ(duringDamage, changed);
        return;
    }
    EXPECT_EQ(duringDamage, written);
    EXPECT_TRUE(harness.LogText().contains("Playlist not written this cycle (its library's source folder was not read "
                                           "whole): " +
                                           list))
        << harness.LogText().toStdString();
    EXPECT_TRUE(QFileInfo::exists(tree.Destination + "sub/b.mp3"));
    // Read whole again: the playlist's change reaches its copy.
    harness.RunCycle();
    ASSERT_TRUE(harness.DrainJobs());
    EXPECT_EQ(testutils::ReadFile(listCopy), changed);
}

INSTANTIATE_TEST_SUITE_P(
    Damages, WorkerPlaylistsUnreadSource,
    ::testing::Values(TDamageCase{"None", TSourceDamage::None},
                      TDamageCase{"FolderWithoutPermission", TSourceDamage::FolderWithoutPermission},
                      TDamageCase{"NameNotUtf8", TSourceDamage::NameNotUtf8},
                      TDamageCase{"FolderTooDeep", TSourceDamage::FolderTooDeep}),
    [](const ::testing::TestParamInfo<TDamageCase>& info) { return std::string(info.param.Name); });
