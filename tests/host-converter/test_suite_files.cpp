// The host library's file helpers: path texts and extension matching, the long-path prefix on its way to the file
// system, folder creation, deletion of protected files, folder listings, temporary files and the random source.
#include "SuiteFiles.h"

#include "testutils.h"
#include "unprivileged.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QString>

#include <cstdlib>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// POSIX calls such as chmod, symlink and rename take the 8-bit name the file system stores, not
// UTF-16 text. The result is a temporary in most calls below, so its constData() may be used only
// inside the same full expression.
QByteArray Native(const QString& Path)
{
    return QFile::encodeName(Path);
}

// Points TMPDIR elsewhere for one case and puts it back.
class TTemporaryFolderOverride {
public:
    // A null Value removes TMPDIR for the case. The old text is copied into FOld before the
    // variable changes, because the pointer from getenv may go stale with the next setenv. setenv
    // copies its argument too, so a caller may pass a pointer into a temporary such as
    // Native(shared).constData().
    explicit TTemporaryFolderOverride(const char* Value)
    {
        const char* old = std::getenv("TMPDIR");
        // An unset TMPDIR and an empty one are different states; FHad keeps them apart so that the
        // destructor can bring back either.
        FHad = old != nullptr;
        if (FHad)
            FOld = old;
        if (Value)
            setenv("TMPDIR", Value, 1);
        else
            unsetenv("TMPDIR");
    }
    // Runs at the end of the enclosing block. The environment belongs to the whole process, so
    // cases that need two values one after the other put each override in braces of its own.
    ~TTemporaryFolderOverride()
    {
        if (FHad)
            setenv("TMPDIR", FOld.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    bool FHad = false;
    std::string FOld;
};

// One path and the parts expected from it. Folder keeps its trailing separator and Extension keeps
// its dot. Name becomes the last part of the generated test's name, so it must be unique and
// consist of letters, digits or underscores.
struct TPathCase {
    const char* Name;
    QString Path, FileName, Title, Folder, Extension;
};

class SxPathTexts : public testing::TestWithParam<TPathCase> {};

} // namespace

// All four helpers run on the same path, which holds them to one idea of where the name starts and
// where the extension starts.
TEST_P(SxPathTexts, SplitAtTheLastSeparatorAndDot)
{
    const TPathCase& c = GetParam();
    EXPECT_EQ(SxFileName(c.Path), c.FileName);
    EXPECT_EQ(SxFileTitle(c.Path), c.Title);
    EXPECT_EQ(SxFolder(c.Path), c.Folder);
    EXPECT_EQ(SxExtension(c.Path), c.Extension);
}

// "/music/a/archive.tar.gz" splits after the last slash, then before the last dot of the name:
// "archive.tar" and ".gz". The dot in "/music/a.b/README" lies before the last slash and must not
// count. A name without a dot and one ending in a dot both give ".", so title plus extension does
// not always rebuild the name: "README" would become "README.".
INSTANTIATE_TEST_SUITE_P(
    Cases, SxPathTexts,
    testing::Values(TPathCase{"Plain", "/music/a/song.flac", "song.flac", "song", "/music/a/", ".flac"},
                    TPathCase{"TwoDots", "/music/a/archive.tar.gz", "archive.tar.gz", "archive.tar", "/music/a/",
                              ".gz"},
                    TPathCase{"DotOnlyInFolder", "/music/a.b/README", "README", "README", "/music/a.b/", "."},
                    TPathCase{"TrailingDot", "/music/song.", "song.", "song", "/music/", "."},
                    TPathCase{"FolderOnly", "/music/", "", "", "/music/", "."},
                    TPathCase{"NoFolder", "name", "name", "name", "", "."},
                    TPathCase{"HiddenFile", "/home/.profile", ".profile", "", "/home/", ".profile"}),
    [](const testing::TestParamInfo<TPathCase>& info) { return std::string(info.param.Name); });

TEST(SuiteFiles, ExtensionsFoldOnlyTheLettersAToZ)
{
    struct TCase {
        QString First, Second;
        bool Same;
    };
    // '@' (0x40) lies just below 'A' and '[' (0x5B) just above 'Z'. A fold that sets the 0x20 bit
    // over a range one too wide at either end would make "@" equal "`" or "[" equal "{", and the
    // last two rows would fail.
    const std::vector<TCase> cases{
        {".FLAC", ".flac", true},
        {".Flac", ".fLAC", true},
        {".mp3", ".mp4", false},
        {".flac", ".fla", false},
        {QStringLiteral(".\u00e9"), QStringLiteral(".\u00e9"), true},
        {QStringLiteral(".\u00c9"), QStringLiteral(".\u00e9"), false}, // É and é: not A to Z
        {".@", ".`", false},                                           // 0x40 and 0x60 differ by the case bit only
        {".[", ".{", false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(SxSameExtension(c.First, c.Second), c.Same) << c.First.toStdString() << " " << c.Second.toStdString();
    // M, P and Z become small while the digit, the dot and the É between them stay, so the fold
    // goes on past a character it leaves alone.
    EXPECT_EQ(SxFoldExtension(QStringLiteral(".MP3\u00c9Z")), QStringLiteral(".mp3\u00c9z"));
}

TEST(SuiteFiles, QuoteAndIntegerText)
{
    EXPECT_EQ(SxQuote(QStringLiteral("a b")), QStringLiteral("\"a b\""));
    EXPECT_EQ(SxIntegerText(0), QStringLiteral("0"));
    EXPECT_EQ(SxIntegerText(-1), QStringLiteral("-1"));
    EXPECT_EQ(SxIntegerText(INT64_MAX), QStringLiteral("9223372036854775807"));
    // The smallest value has no positive counterpart in 64 bits. Code that negates first and then
    // prints digits would overflow here, though it works for -1.
    EXPECT_EQ(SxIntegerText(INT64_MIN), QStringLiteral("-9223372036854775808"));
}

TEST(SuiteFiles, LongPathPrefixFromTheLimitOnAndNeverOnUNCPaths)
{
    const QString prefix = QStringLiteral("\\\\?\\");
    // One slash and 258 letters make 259 units, the longest file path that stays as it is. One
    // more letter makes 260, and the prefix appears.
    const QString short259 = QLatin1Char('/') + QString(258, QLatin1Char('a'));
    const QString long260 = short259 + QLatin1Char('b');
    EXPECT_EQ(SxLongPath(short259, SxFileOpenPathLimit), short259);
    EXPECT_EQ(SxLongPath(long260, SxFileOpenPathLimit), prefix + long260);
    // Folders have a lower limit than files: 248 units already get the prefix and 247 do not. The
    // caller picks the limit, so the same 248-unit text passed with the file limit would stay
    // bare.
    EXPECT_EQ(SxLongPath(short259.left(248), SxFolderPathLimit), prefix + short259.left(248));
    EXPECT_EQ(SxLongPath(short259.left(247), SxFolderPathLimit), short259.left(247));
    // Far beyond both limits, yet unchanged. Windows spells a long network path with an extra UNC
    // part, so putting the plain prefix before the two leading backslashes would give a path that
    // names nothing.
    const QString unc = QStringLiteral("\\\\server\\share\\") + QString(300, QLatin1Char('c'));
    EXPECT_EQ(SxLongPath(unc, SxFileOpenPathLimit), unc);
    // The file system gets the path without the prefix; a relative name that starts with it stays a name.
    EXPECT_EQ(SxNativePath(prefix + long260), Native(long260));
    EXPECT_EQ(SxNativePath(QStringLiteral("\\\\?\\name")), QByteArray("\\\\?\\name"));
}

TEST(SuiteFiles, PathsOfThreeHundredUnitsWorkThroughEveryHelper)
{
    QString folder = testutils::MakeScratchFolder(QStringLiteral("long"));
    // Each pass adds 61 units, a name of 60 letters and a slash. The path gets long through its
    // depth, while every single name stays well below the 255 bytes that common file systems
    // allow.
    while (folder.size() < 280)
        folder += QString(60, QLatin1Char('f')) + QLatin1Char('/');
    const QString path = folder + QStringLiteral("song.flac");
    ASSERT_GE(path.size(), 300);
    ASSERT_TRUE(SxCreateFolderPath(folder));

    // One object serves for writing and then for reading, with a Close between, so the state left
    // by the first use must not disturb the second.
    TSuiteFiles file;
    ASSERT_TRUE(file.OpenForWriting(path));
    ASSERT_TRUE(file.Write("data", 4));
    ASSERT_TRUE(file.Close());
    EXPECT_TRUE(SxExists(path));
    // The list holds full paths in the form the caller used: folder text plus name, with no
    // long-path prefix showing through.
    EXPECT_EQ(SxListFiles(folder, QStringLiteral(".flac")), QStringList{path});
    ASSERT_TRUE(file.OpenForReading(path));
    char buffer[8] = {};
    // The buffer has room for 8 bytes and the file holds 4. Read answers with the count it got, so
    // a short read is a normal result.
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 4);
    EXPECT_EQ(QByteArray(buffer, 4), QByteArray("data"));
    file.Close();
    EXPECT_TRUE(SxDeleteFile(path));
    EXPECT_FALSE(SxExists(path));
}

TEST(SuiteFiles, ExistsFindsEntriesOnly)
{
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("exists"));
    ASSERT_TRUE(testutils::WriteFile(folder + QStringLiteral("file"), "x"));
    // The link's target does not exist. A check that follows links, as stat does, would call the
    // entry missing; the expectation for "dangling" below asks about the link itself.
    ASSERT_EQ(::symlink("nowhere", Native(folder + QStringLiteral("dangling")).constData()), 0);
    EXPECT_TRUE(SxExists(folder + QStringLiteral("file")));
    EXPECT_TRUE(SxExists(folder));
    EXPECT_TRUE(SxExists(QStringLiteral("/")));
    EXPECT_TRUE(SxExists(folder + QStringLiteral("dangling")));
    EXPECT_FALSE(SxExists(folder + QStringLiteral("missing")));
    EXPECT_FALSE(SxExists(folder + QStringLiteral("missing/file")));
    EXPECT_FALSE(SxExists(QString()));
}

TEST(SuiteFiles, CreateFolderPathMakesEveryLevelAndStopsAtAFile)
{
    const QString root = testutils::MakeScratchFolder(QStringLiteral("folders"));
    EXPECT_TRUE(SxCreateFolderPath(root + QStringLiteral("a/b/c")));
    EXPECT_TRUE(SxExists(root + QStringLiteral("a/b/c")));
    // Existing levels, and a trailing separator, are fine.
    EXPECT_TRUE(SxCreateFolderPath(root + QStringLiteral("a/b/c/")));
    // The empty part between the two slashes is skipped, not taken as a folder without a name. a
    // and a/b exist already, so d is the one level left to make.
    EXPECT_TRUE(SxCreateFolderPath(root + QStringLiteral("a//b/d/")));
    EXPECT_TRUE(SxExists(root + QStringLiteral("a/b/d")));

    ASSERT_TRUE(testutils::WriteFile(root + QStringLiteral("file"), "x"));
    // An entry that is already there counts as success only if it is a folder. A file in the last
    // place fails, and so does a file in the middle of the path on the next line.
    EXPECT_FALSE(SxCreateFolderPath(root + QStringLiteral("file")));
    EXPECT_FALSE(SxCreateFolderPath(root + QStringLiteral("file/below")));
    EXPECT_FALSE(SxCreateFolderPath(QString()));
}

TEST(SuiteFiles, DeleteClearsReadOnlyAndLeavesWhatItCannotDelete)
{
    // Root is not held back by permission bits, and the delete in the read-only folder below would
    // then succeed. A true answer ends this run of the body before any check.
    if (testutils::RerunWherePermissionsBind())
        return;
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("delete"));
    const QString readOnly = folder + QStringLiteral("read-only.tmp");
    ASSERT_TRUE(testutils::WriteFile(readOnly, "x"));
    ASSERT_EQ(::chmod(Native(readOnly).constData(), 0444), 0);
    EXPECT_TRUE(SxDeleteFile(readOnly));
    EXPECT_FALSE(SxExists(readOnly));

    EXPECT_FALSE(SxDeleteFile(folder + QStringLiteral("missing")));
    EXPECT_FALSE(SxDeleteFile(QString()));
    // A folder is not a file.
    ASSERT_TRUE(SxCreateFolderPath(folder + QStringLiteral("sub")));
    // The C function remove would take an empty folder away as well. This pins the helper to
    // files, and the next line checks that the folder is still there.
    EXPECT_FALSE(SxDeleteFile(folder + QStringLiteral("sub")));
    EXPECT_TRUE(SxExists(folder + QStringLiteral("sub")));

    // A link goes, its target stays.
    const QString target = folder + QStringLiteral("target");
    ASSERT_TRUE(testutils::WriteFile(target, "x"));
    ASSERT_EQ(::symlink(Native(target).constData(), Native(folder + QStringLiteral("link")).constData()), 0);
    EXPECT_TRUE(SxDeleteFile(folder + QStringLiteral("link")));
    EXPECT_TRUE(SxExists(target));

    // In a protected folder even a writable file cannot go; the file keeps its mode.
    const QString locked = folder + QStringLiteral("locked/");
    ASSERT_TRUE(SxCreateFolderPath(locked));
    ASSERT_TRUE(testutils::WriteFile(locked + QStringLiteral("kept"), "x"));
    ASSERT_EQ(::chmod(Native(locked + QStringLiteral("kept")).constData(), 0444), 0);
    // The order matters: the file has to be written before its folder loses write permission. The
    // last line of the case gives the folder mode 0755 again, since its content could not be
    // removed otherwise.
    ASSERT_EQ(::chmod(Native(locked).constData(), 0555), 0);
    EXPECT_FALSE(SxDeleteFile(locked + QStringLiteral("kept")));
    EXPECT_TRUE(SxExists(locked + QStringLiteral("kept")));
    // A helper that loosens a file's mode to delete it has to put the mode back when the delete
    // fails. Checking existence alone would miss a file left writable.
    EXPECT_EQ(testutils::FileMode(locked + QStringLiteral("kept")), mode_t(0444));
    ::chmod(Native(locked).constData(), 0755);
}

TEST(SuiteFiles, ListFilesSortsByCodeUnitsAndSkipsFolders)
{
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("listing"));
    // "d.so.1" contains ".so" but its extension is ".1", so it must not be listed. The mix of
    // capital and small first letters is there for the order check.
    for (const char* name : {"b.so", "a.so", "A.so", "Z b.so", "c.txt", "d.so.1"})
        ASSERT_TRUE(testutils::WriteFile(folder + QString::fromLatin1(name), "x"));
    ASSERT_TRUE(SxCreateFolderPath(folder + QStringLiteral("e.so")));
    // A link is judged by what it leads to: f.so reaches the file a.so and is listed, g.so leads
    // nowhere and is left out.
    ASSERT_EQ(::symlink("a.so", Native(folder + QStringLiteral("f.so")).constData()), 0);
    ASSERT_EQ(::symlink("missing.so", Native(folder + QStringLiteral("g.so")).constData()), 0);
    // A name that is not valid in the file system's encoding cannot be opened again by its text.
    if (testutils::WriteFile(folder + QStringLiteral("odd.so"), "x"))
        ::rename(Native(folder + QStringLiteral("odd.so")).constData(), (Native(folder) + "\xff.so").constData());

    // Capitals come first because 'A' (0x41) and 'Z' (0x5A) are below 'a' (0x61). A sort that
    // ignores case or follows the locale would put "Z b.so" last.
    const QStringList expected{folder + "A.so", folder + "Z b.so", folder + "a.so", folder + "b.so", folder + "f.so"};
    EXPECT_EQ(SxListFiles(folder, QStringLiteral(".so")), expected);
    // The folder's trailing separator is optional.
    EXPECT_EQ(SxListFiles(folder.chopped(1), QStringLiteral(".so")), expected);
    EXPECT_TRUE(SxListFiles(folder + QStringLiteral("missing/"), QStringLiteral(".so")).isEmpty());
    // The scratch clean-up goes by text and could not remove that name either.
    ::unlink((Native(folder) + "\xff.so").constData());
}

TEST(SuiteFiles, TemporaryFolderIsThisUsersOwnBelowTMPDIR)
{
    // The user id in the folder name keeps users who share one temporary folder apart. The result
    // ends in a separator, although the TMPDIR value used here does not.
    const QString own = QStringLiteral("Quilvane Murelo-%1/").arg(getuid());
    {
        const TTemporaryFolderOverride tmp("/var/tmp");
        EXPECT_EQ(SxTemporaryFolder(), QStringLiteral("/var/tmp/") + own);
    }
    {
        const TTemporaryFolderOverride tmp(nullptr);
        EXPECT_EQ(SxTemporaryFolder(), QStringLiteral("/tmp/") + own);
    }
}

TEST(SuiteFiles, UniqueTemporaryFilesAreNewEmptyAndPrivate)
{
    const QString shared = testutils::MakeScratchFolder(QStringLiteral("temporary"));
    const TTemporaryFolderOverride tmp(Native(shared).constData());
    const QString folder = SxTemporaryFolder();
    std::set<QString> names;
    // None of the files is deleted between rounds, so each call has to find a name that is still
    // free.
    for (int i = 0; i < 20; ++i) {
        const QString path = SxUniqueTemporaryFile(QStringLiteral("TMPSxT"));
        ASSERT_FALSE(path.isEmpty());
        EXPECT_EQ(SxFolder(path), folder);
        EXPECT_TRUE(SxFileName(path).startsWith(QStringLiteral("TMPSxT"))) << SxFileName(path).toStdString();
        EXPECT_EQ(SxExtension(path), QStringLiteral(".tmp"));
        EXPECT_TRUE(SxExists(path));
        // The file exists, empty, as soon as its name is handed out. That reserves the name, so a
        // later call cannot be given the same one.
        EXPECT_EQ(QFile(path).size(), 0);
        EXPECT_EQ(testutils::FileMode(path), mode_t(0600));
        EXPECT_TRUE(names.insert(path).second) << "name given twice: " << path.toStdString();
    }
    EXPECT_EQ(testutils::FileMode(folder), mode_t(0700));
}

// The temporary folder's own place in the shared folder is made by this user, or refused: a link or a file put
// there by someone else is never followed, and a file written for a child never lands outside it.
TEST(SuiteFiles, UniqueTemporaryFileMakesItsFolderAndRefusesWhatOthersPutThere)
{
    const QString root = testutils::MakeScratchFolder(QStringLiteral("temporary-missing"));
    {
        // Neither "not" nor "yet" exists, so the call has to make the missing levels above the
        // user's own folder as well.
        const TTemporaryFolderOverride tmp(Native(root + QStringLiteral("not/yet")).constData());
        const QString path = SxUniqueTemporaryFile(QStringLiteral("TMPSxT"));
        ASSERT_FALSE(path.isEmpty());
        EXPECT_EQ(SxFolder(path), SxTemporaryFolder());
        EXPECT_TRUE(SxExists(path));
    }
    ASSERT_TRUE(testutils::WriteFile(root + QStringLiteral("file"), "x"));
    {
        // A file stands where a folder is needed, so no level below it can be made. The answer is
        // an empty text, which callers must check before they use it as a path.
        const TTemporaryFolderOverride tmp(Native(root + QStringLiteral("file/below")).constData());
        EXPECT_EQ(SxUniqueTemporaryFile(QStringLiteral("TMPSxT")), QString());
    }
    const QString shared = testutils::MakeScratchFolder(QStringLiteral("temporary-planted"));
    const QString elsewhere = testutils::MakeScratchFolder(QStringLiteral("temporary-elsewhere"));
    const TTemporaryFolderOverride tmp(Native(shared).constData());
    // The trailing separator is cut off because the link itself needs a name; with it the path
    // would point into a folder that does not exist yet. The override must already be active,
    // since SxTemporaryFolder follows TMPDIR.
    ASSERT_EQ(::symlink(Native(elsewhere).constData(), Native(SxTemporaryFolder().chopped(1)).constData()), 0);
    EXPECT_EQ(SxUniqueTemporaryFile(QStringLiteral("TMPSxT")), QString());
    // An empty answer alone would not show that nothing was written through the link first.
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

TEST(SuiteFiles, RandomStaysInRangeFromEveryThread)
{
    // The argument is the number of possible values, so results run from 0 to one below it. Zero
    // and negative counts give 0 instead of a division by zero, and a count of 1 leaves 0 as the
    // single choice.
    EXPECT_EQ(SxRandom(0), 0);
    EXPECT_EQ(SxRandom(-5), 0);
    EXPECT_EQ(SxRandom(1), 0);
    std::vector<std::thread> threads;
    // Sized before the threads start and not resized after, so each thread can fill its own set
    // without a lock. The main thread looks at the sets after the joins.
    std::vector<std::set<int32_t>> seen(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&seen, t] {
            for (int i = 0; i < 2000; ++i)
                seen[t].insert(SxRandom(9999));
        });
    for (std::thread& thread : threads)
        thread.join();
    // 2000 even draws from 9999 values give about 1800 different ones on average, so the bound of
    // 1000 leaves wide room for chance.
    for (const std::set<int32_t>& values : seen) {
        ASSERT_FALSE(values.empty());
        EXPECT_GE(*values.begin(), 0);
        EXPECT_LE(*values.rbegin(), 9998);
        // 2000 draws from 9999 values: a stuck generator would give a handful.
        EXPECT_GT(values.size(), 1000u);
    }
}

TEST(SuiteFiles, FileWritesReadsAndRefusesBadInput)
{
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("file"));
    const QString path = folder + QStringLiteral("data.bin");
    TSuiteFiles file;
    EXPECT_FALSE(file.Write("x", 1)); // nothing open
    ASSERT_TRUE(file.OpenForWriting(path));
    // A null pointer is refused as soon as a length comes with it, and accepted with length 0,
    // where there is nothing to read. The refusal does not spoil the file: the next write and the
    // close succeed.
    EXPECT_FALSE(file.Write(nullptr, 5));
    EXPECT_TRUE(file.Write(nullptr, 0));
    ASSERT_TRUE(file.Write("0123456789", 10));
    ASSERT_TRUE(file.Close());

    // Opening for writing empties an existing file.
    ASSERT_TRUE(file.OpenForWriting(path));
    ASSERT_TRUE(file.Write("abc", 3));
    ASSERT_TRUE(file.Close());
    ASSERT_TRUE(file.OpenForReading(path));
    char buffer[16] = {};
    // Three bytes, not ten: had the second open kept the old content, the read would also return
    // "3456789" behind "abc".
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 3);
    EXPECT_EQ(QByteArray(buffer, 3), QByteArray("abc"));
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 0); // the end is no error
    file.Close();

    // Opening for writing makes a missing file but not a missing folder. After the failure the
    // object counts as closed, and a read gives -1, distinct from the 0 that marks the end of a
    // file.
    EXPECT_FALSE(file.OpenForWriting(folder + QStringLiteral("missing/data.bin")));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Read(buffer, 1), -1);
}
