#include "DirectoryScanner.h"
#include "FileSystem.h"
#include "sourcetesthelpers.h"
#include "testutils.h"
#include "unprivileged.h"

#include <QDir>
#include <QFile>

#include <climits>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace sourcetesthelpers;

namespace {

QStringList Sorted(QStringList list)
{
    list.sort();
    return list;
}

TEST(DirectoryScanner, MatchesMask)
{
    struct TCase {
        QString Name, Mask;
        bool Expected;
    };
    const std::vector<TCase> cases = {
        {"a.mp3", "*.mp3", true},
        {"A.MP3", "*.mp3", true},
        {"a.mp3", "*.MP3", true},
        {"amp3", "*mp3", true},
        {"a.mp3.txt", "*.mp3", false},
        {"noext", "*.*", false}, // "*.*" needs a full stop
        {"a.b", "*.*", true},
        {"ab", "a?", true},
        {"a", "a?", false},
        {"abc", "a?", false},
        {"", "*", true},
        {"aXbXc", "a*b*c", true},
        {"abcabd", "*abd", true},
        {"abcab", "*abd", false},
        {"\u00e9.mp3", "\u00c9.mp3", false}, // only a to z ignore case
        {"x[1].mp3", "x[1].mp3", true},      // no other special characters
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TDirectoryScanner::MatchesMask(c.Name, c.Mask), c.Expected)
            << c.Name.toStdString() << " / " << c.Mask.toStdString();
}

class DirectoryScannerFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        FFolder = testutils::MakeScratchFolder(QStringLiteral("files"));
        for (const char* name : {"a.mp3", "amp3", "b.FLAC", "c.txt", "noext", ".hidden.mp3"})
            Touch(FFolder + QLatin1String(name));
        QDir().mkpath(FFolder + QStringLiteral("d.mp3")); // a folder, never a file
        Touch(FFolder + QStringLiteral("sub/e.mp3"));     // not directly in the folder
    }
    QStringList Names(const QStringList& paths) const
    {
        QStringList names;
        for (const QString& path : paths) {
            EXPECT_TRUE(path.startsWith(FFolder)) << path.toStdString();
            names.append(path.mid(FFolder.size()));
        }
        names.sort();
        return names;
    }
    QString FFolder;
};

TEST_F(DirectoryScannerFiles, GetFilesBuildsMasksFromExtensions)
{
    struct TCase {
        QString Extensions;
        QStringList Expected;
    };
    const std::vector<TCase> cases = {
        {".MP3", {".hidden.mp3", "a.mp3"}},
        {"mp3", {".hidden.mp3", "a.mp3", "amp3"}}, // no dot: "*mp3"
        {"", {}},
        {";", {".hidden.mp3", "a.mp3", "amp3", "b.FLAC", "c.txt", "noext"}}, // an empty item lists everything
        {".flac;.mp3", {".hidden.mp3", "a.mp3", "b.FLAC"}},
        {"*.*", {".hidden.mp3", "a.mp3", "b.FLAC", "c.txt"}},
        {"*.txt;.flac", {"b.FLAC", "c.txt"}},
        {".mp3 ", {}}, // blanks belong to the item
        {"a.*", {"a.mp3"}},
    };
    TDirectoryScanner finder;
    for (const TCase& c : cases) {
        finder.GetFiles(FFolder, c.Extensions);
        EXPECT_EQ(Names(finder.Files()), c.Expected) << c.Extensions.toStdString();
    }
}

TEST_F(DirectoryScannerFiles, GetNumFilesInDirectoryTakesMasksUnaltered)
{
    struct TCase {
        QString Masks;
        int32_t Expected;
    };
    const std::vector<TCase> cases = {
        {"*.*", 4},                      // not noext, not amp3
        {"*.mp3;*.txt", 3}, {".mp3", 0}, // unaltered: only a file named exactly ".mp3" would match
        {"*", 6},           {"", 0},
    };
    TDirectoryScanner finder;
    for (const TCase& c : cases)
        EXPECT_EQ(finder.GetNumFilesInDirectory(FFolder, c.Masks), c.Expected) << c.Masks.toStdString();
}

TEST_F(DirectoryScannerFiles, EntriesKeepTheCallersPathForm)
{
    TDirectoryScanner finder;
    const QString withoutSlash = FFolder.chopped(1);
    finder.GetFiles(withoutSlash, QStringLiteral(".flac"));
    EXPECT_EQ(finder.Files(), QStringList{withoutSlash + QStringLiteral("/b.FLAC")});
    const QString longPath = AddLongPathPrefix(FFolder);
    finder.GetFiles(longPath, QStringLiteral(".flac"));
    EXPECT_EQ(finder.Files(), QStringList{longPath + QStringLiteral("b.FLAC")});
}

TEST(DirectoryScanner, MissingFolderGivesNothingAndRaisesNothing)
{
    const QString missing = testutils::MakeScratchFolder(QStringLiteral("missing")) + QStringLiteral("gone/");
    const QString file = testutils::MakeScratchFolder(QStringLiteral("plain")) + QStringLiteral("file.mp3");
    Touch(file);
    TDirectoryScanner finder;
    for (const QString& folder : {missing, file, QString()}) {
        finder.GetDirectories(folder);
        EXPECT_TRUE(finder.Directories().isEmpty());
        EXPECT_FALSE(finder.FolderFound());
        finder.GetFiles(folder, QStringLiteral(";"));
        EXPECT_TRUE(finder.Files().isEmpty());
        EXPECT_EQ(finder.GetNumFilesInDirectory(folder, QStringLiteral("*")), 0);
        EXPECT_EQ(finder.GetNumDirectoriesInDirectory(folder), 0);
    }
}

TEST(DirectoryScanner, GetDirectoriesWalksTheTreeButNoLinks)
{
    const QString root = testutils::MakeScratchFolder(QStringLiteral("tree"));
    const QString outside = testutils::MakeScratchFolder(QStringLiteral("outside"));
    QDir().mkpath(outside + QStringLiteral("deep/er"));
    Touch(outside + QStringLiteral("song.mp3"));

    TDirectoryScanner finder;
    finder.GetDirectories(root);
    EXPECT_EQ(finder.Directories(), QStringList{root}); // a folder without subfolders lists exactly itself
    EXPECT_EQ(finder.GetNumDirectoriesInDirectory(root), 0);

    for (const char* folder : {"A/B/C", "A/.hidden/D", "E"})
        QDir().mkpath(root + QLatin1String(folder));
    Touch(root + QStringLiteral("A/file.mp3"));
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(root + "link").constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(outside + "song.mp3").constData(),
                        QFile::encodeName(root + "E/song-link.mp3").constData()),
              0);
    ASSERT_EQ(::symlink("nowhere.mp3", QFile::encodeName(root + "E/dangling.mp3").constData()), 0);

    finder.GetDirectories(root);
    const QStringList expected = {root,
                                  root + QStringLiteral("A"),
                                  root + QStringLiteral("A/.hidden"),
                                  root + QStringLiteral("A/.hidden/D"),
                                  root + QStringLiteral("A/B"),
                                  root + QStringLiteral("A/B/C"),
                                  root + QStringLiteral("E")};
    EXPECT_EQ(finder.Directories().first(), root);
    EXPECT_EQ(Sorted(finder.Directories()), Sorted(expected));
    // Each folder comes before what it holds.
    for (const QString& folder : finder.Directories()) {
        for (const QString& inner : finder.Directories()) {
            if (inner != folder && inner.startsWith(folder + QLatin1Char('/'))) {
                EXPECT_LT(finder.Directories().indexOf(folder), finder.Directories().indexOf(inner));
            }
        }
    }
    EXPECT_EQ(finder.GetNumDirectoriesInDirectory(root), 6);

    // A link to a file counts as a file; a link to a folder and a dangling link are not files.
    finder.GetFiles(root + QStringLiteral("E"), QStringLiteral(";"));
    EXPECT_EQ(finder.Files(), QStringList{root + QStringLiteral("E/song-link.mp3")});
    finder.GetFiles(root, QStringLiteral(";"));
    EXPECT_TRUE(finder.Files().isEmpty());

    // The folder given may itself be a link to a folder.
    finder.GetDirectories(root + QStringLiteral("link"));
    EXPECT_EQ(finder.Directories().size(), 3);
}

void Link(const QString& target, const QString& link)
{
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0)
        << link.toStdString();
}

// A library whose albums partly live elsewhere, with every kind of link a walk must not repeat or follow forever.
TEST(DirectoryScanner, FollowedLinksAreWalkedOnceEach)
{
    const QString root = testutils::MakeScratchFolder(QStringLiteral("library"));
    const QString elsewhere = testutils::MakeScratchFolder(QStringLiteral("elsewhere"));
    Touch(root + QStringLiteral("A/a.mp3"));
    Touch(elsewhere + QStringLiteral("Album/song.mp3"));
    QDir().mkpath(elsewhere + QStringLiteral("Album/Disc"));
    QDir().mkpath(elsewhere + QStringLiteral("P"));
    QDir().mkpath(elsewhere + QStringLiteral("Q"));
    QDir().mkpath(elsewhere + QStringLiteral("Holder/Other"));
    QDir().mkpath(elsewhere + QStringLiteral("Holder/Copy/sub"));
    const QString destination = elsewhere + QStringLiteral("Holder/Copy/");

    Link(elsewhere + "Album", root + "Album");  // walked, under its own path
    Link(elsewhere + "Album", root + "Second"); // the same folder again: the first link by path wins
    Link(root + "A", root + "0-to-A");          // a folder reached without a link wins over any link
    Link(root, root + "A/up");                  // the library itself
    Link(root + "..", root + "A/parent");       // a folder that holds the library
    Link(elsewhere + "Q", elsewhere + "P/q");   // P -> Q -> P: a loop outside the library
    Link(elsewhere + "P", elsewhere + "Q/p");
    Link(elsewhere + "P", root + "P");
    Link(elsewhere + "Holder", root + "Holder");                   // walked, but not into the destination inside it
    Link(destination + "sub", root + "IntoCopy");                  // into a destination
    Link(elsewhere + "Album/Disc", elsewhere + "Album/Disc/self"); // a loop inside a linked folder

    TDirectoryScanner plain;
    plain.GetDirectories(root);
    EXPECT_EQ(Sorted(plain.Directories()), Sorted({root, root + "A"}));
    EXPECT_TRUE(plain.SkippedLinks().isEmpty());

    TDirectoryScanner finder;
    finder.FollowFolderLinks({destination});
    for (int round = 0; round < 2; ++round) { // the same lists on every walk
        finder.GetDirectories(root);
        EXPECT_EQ(Sorted(finder.Directories()),
                  Sorted({root, root + "A", root + "Album", root + "Album/Disc", root + "P", root + "P/q",
                          root + "Holder", root + "Holder/Other"}));
        QStringList skipped;
        for (const QString& entry : finder.SkippedLinks())
            skipped.append(entry.left(entry.indexOf(QStringLiteral(" ("))));
        EXPECT_EQ(Sorted(skipped),
                  Sorted({root + "Second", root + "0-to-A", root + "A/up", root + "A/parent", root + "P/q/p",
                          root + "Holder/Copy", root + "IntoCopy", root + "Album/Disc/self"}));
        EXPECT_EQ(finder.Directories().first(), root);
    }
    EXPECT_EQ(finder.GetNumDirectoriesInDirectory(root), 7);
    finder.GetFiles(root + QStringLiteral("Album"), QStringLiteral(".mp3"));
    EXPECT_EQ(finder.Files(), QStringList{root + QStringLiteral("Album/song.mp3")});
}

// Where links are followed, a link that leads nowhere (an album on a disk that is not attached) is a failure of the
// listing, raised after the rest is listed; elsewhere it is simply not a file.
TEST(DirectoryScanner, LinkThatLeadsNowhere)
{
    const QString root = testutils::MakeScratchFolder(QStringLiteral("dangling"));
    Touch(root + QStringLiteral("top.mp3"));
    Link(root + "unplugged/Album", root + "Album");

    TDirectoryScanner plain;
    plain.GetFiles(root, QStringLiteral(";"));
    EXPECT_EQ(plain.Files(), QStringList{root + QStringLiteral("top.mp3")});

    // Also when the listing comes from the walk's memory.
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "listings kept" : "read again");
        TDirectoryScanner finder;
        finder.FollowFolderLinks();
        finder.KeepListings(keep);
        finder.GetDirectories(root);
        EXPECT_EQ(finder.Directories(), QStringList{root});
        EXPECT_FALSE(finder.GetFiles(root, QStringLiteral(";")));
        EXPECT_TRUE(finder.LastError().contains(root + QStringLiteral("Album"))) << finder.LastError().toStdString();
        EXPECT_EQ(finder.Files(), QStringList{root + QStringLiteral("top.mp3")});
    }
}

// With listings kept, each folder the walk read answers its first GetFiles from the walk (with each file's status
// when asked for); later calls, and folders the walk did not read, go to the disk.
TEST(DirectoryScanner, KeptListingsAnswerOnceFromTheWalk)
{
    const QString root = testutils::MakeScratchFolder(QStringLiteral("kept"));
    Touch(root + QStringLiteral("a.mp3"));
    QDir().mkpath(root + QStringLiteral("sub"));
    Touch(root + QStringLiteral("sub/b.mp3"));
    Touch(root + QStringLiteral("sub/c.txt"));
    Link(root + QStringLiteral("sub/b.mp3"), root + QStringLiteral("sub/link.mp3"));

    TDirectoryScanner finder;
    finder.KeepListings(true);
    finder.ReadFileStatus(true);
    finder.GetDirectories(root);
    Touch(root + QStringLiteral("sub/later.mp3"));

    finder.GetFiles(root + QStringLiteral("sub"), QStringLiteral(".mp3"));
    EXPECT_EQ(Sorted(finder.Files()),
              Sorted({root + QStringLiteral("sub/b.mp3"), root + QStringLiteral("sub/link.mp3")}));
    ASSERT_EQ(finder.FileStatuses().size(), size_t(finder.Files().size()));
    for (qsizetype index = 0; index < finder.Files().size(); ++index) {
        struct stat status = {};
        ASSERT_EQ(::stat(QFile::encodeName(finder.Files().at(index)).constData(), &status), 0);
        const auto& seen = finder.FileStatuses()[size_t(index)];
        EXPECT_EQ(seen.Size, int64_t(status.st_size));
        EXPECT_EQ(seen.Inode, uint64_t(status.st_ino)) << "a link's status is its target's";
        EXPECT_EQ(seen.ModifiedNs, int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec);
    }

    // Asked again: read from the disk, so the file made after the walk is there, and no statuses.
    finder.GetFiles(root + QStringLiteral("sub"), QStringLiteral(".mp3"));
    EXPECT_EQ(finder.Files().size(), 3);
    EXPECT_TRUE(finder.FileStatuses().empty());

    // A path the walk did not name (another spelling of the folder) is read from the disk too.
    finder.GetFiles(root + QStringLiteral("sub/"), QStringLiteral(".txt"));
    EXPECT_EQ(finder.Files(), QStringList{root + QStringLiteral("sub/c.txt")});
    finder.GetFiles(root, QStringLiteral(".mp3"));
    EXPECT_EQ(finder.Files(), QStringList{root + QStringLiteral("a.mp3")});
}

TEST(DirectoryScanner, NamesThatAreNotUtf8AreSkippedAndReported)
{
    const QString root = testutils::MakeScratchFolder(QStringLiteral("raw"));
    Touch(root + QStringLiteral("good.mp3"));
    QDir().mkpath(root + QStringLiteral("sub"));
    const TRawEntry badFile(root, "\xff\xfe.mp3", false);
    const TRawEntry badFolder(root, "bad\xfd", true);
    Touch(root + QStringLiteral("sub/also.mp3"));

    TDirectoryScanner finder;
    finder.GetFiles(root, QStringLiteral(";"));
    EXPECT_EQ(finder.Files(), QStringList{root + QStringLiteral("good.mp3")});
    EXPECT_EQ(Sorted(finder.SkippedNames()),
              Sorted({root + QStringLiteral("\\xFF\\xFE.mp3"), root + QStringLiteral("bad\\xFD")}));

    finder.GetDirectories(root);
    EXPECT_EQ(Sorted(finder.Directories()), Sorted({root, root + QStringLiteral("sub")}));
    EXPECT_EQ(finder.SkippedNames().size(), 2);
    EXPECT_EQ(finder.GetNumFilesInDirectory(root, QStringLiteral("*")), 1);

    // The next operation starts a fresh report.
    finder.GetFiles(root + QStringLiteral("sub"), QStringLiteral(".mp3"));
    EXPECT_TRUE(finder.SkippedNames().isEmpty());
}

TEST(DirectoryScanner, ReadFailuresAreReportedAfterTheRestIsListed)
{
    const QString root = testutils::MakeScratchFolder(QStringLiteral("failing"));
    QDir().mkpath(root + QStringLiteral("fine/inner"));
    QDir().mkpath(root + QStringLiteral("deep"));
    TTooDeepTree tooDeep(root + QStringLiteral("deep"));

    TDirectoryScanner finder;
    EXPECT_FALSE(finder.GetDirectories(root));
    EXPECT_FALSE(finder.LastError().isEmpty());
    EXPECT_TRUE(finder.Directories().contains(root + QStringLiteral("fine/inner")))
        << finder.Directories().join(u'\n').toStdString();
    EXPECT_TRUE(finder.Directories().contains(root + QStringLiteral("deep")))
        << finder.Directories().join(u'\n').toStdString();
    EXPECT_EQ(finder.GetNumDirectoriesInDirectory(root), -1);

    // A folder that cannot be opened is an error, not an absent folder.
    QString unreachable;
    for (const QString& folder : finder.Directories()) {
        if (folder.size() > unreachable.size())
            unreachable = folder;
    }
    ASSERT_GT(QFile::encodeName(unreachable).size(), PATH_MAX);
    EXPECT_FALSE(finder.GetFiles(unreachable, QStringLiteral(";")));
    EXPECT_FALSE(finder.LastError().isEmpty());
}

TEST(DirectoryScanner, UnreadableFolderIsReported)
{
    if (testutils::RerunWherePermissionsBind())
        return;
    const QString root = testutils::MakeScratchFolder(QStringLiteral("locked"));
    QDir().mkpath(root + QStringLiteral("closed/inner"));
    ASSERT_EQ(::chmod(QFile::encodeName(root + "closed").constData(), 0), 0);
    TDirectoryScanner finder;
    EXPECT_FALSE(finder.GetDirectories(root));
    EXPECT_TRUE(finder.Directories().contains(root + QStringLiteral("closed")))
        << finder.Directories().join(u'\n').toStdString();
    EXPECT_FALSE(finder.GetFiles(root + QStringLiteral("closed"), QStringLiteral(";")));
    EXPECT_FALSE(finder.LastError().isEmpty());
    ::chmod(QFile::encodeName(root + "closed").constData(), 0755);
}

} // namespace
