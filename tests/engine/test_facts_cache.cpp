// The facts cache: facts hold only for the stamp they were read with, they last across runs, a missing or damaged
// cache is rebuilt, and two processes writing to one cache leave it whole.

#include "FactsCache.h"
#include "testutils.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The file name is appended directly, so the scratch folder's path has to end in a slash. Most
// tests keep the result in a variable, so that a second instance can open the file the first one
// wrote.
QString CachePath()
{
    return testutils::MakeScratchFolder(QStringLiteral("cache")) + QStringLiteral("facts.sqlite3");
}

// The arguments go size, time in nanoseconds, inode. A test that wants its facts back must ask
// with the same three numbers it stored them under.
TFileStamp Stamp(int64_t Size, int64_t ModifiedNs, uint64_t Inode)
{
    TFileStamp stamp;
    stamp.Size = Size;
    stamp.ModifiedNs = ModifiedNs;
    stamp.Inode = Inode;
    return stamp;
}

// Fills the entry through the reference that Update returns, setting each group of facts together
// with its Has flag. The title is stored first and the artist second, and tests read them back by
// those positions. Nothing is flushed here: the caller calls Flush or leaves it to the cache's
// destructor.
void Remember(TFactsCache& Cache, const QString& Path, const TFileStamp& FileStamp, const QString& Title)
{
    TFileFacts& facts = Cache.Update(Path, FileStamp);
    facts.HasTags = true;
    facts.SetTags({{QStringLiteral("title"), Title}, {QStringLiteral("artist"), QStringLiteral("Ärger & Co")}});
    facts.HasBitrate = true;
    facts.Bitrate = 192;
    facts.HasProperties = true;
    // Known comes first and Channels last; between them stand the sample rate and the bits.
    facts.Properties = {true, 44100, 16, 2};
}

// One lookup against facts stored under size 1000, time 5'000'000'123 and inode 77. Name becomes
// the end of the test's name, so it must be unique and made of letters, digits or underscores.
struct TStampCase {
    const char* Name;
    TFileStamp Asked;
    bool Found;
};

// Carries one TStampCase per test, so that a wrong answer is reported under the name of the stamp
// part that caused it.
class FactsCacheStamp : public ::testing::TestWithParam<TStampCase> {};

TEST_P(FactsCacheStamp, FactsHoldOnlyForTheStampTheyWereReadWith)
{
    const QString path = CachePath();
    {
        // This instance is destroyed at the end of the block, before the next one opens the file,
        // so the facts found later can only come from disk.
        TFactsCache cache(path);
        Remember(cache, QStringLiteral("/music/song.flac"), Stamp(1000, 5'000'000'123, 77), QStringLiteral("Song"));
        ASSERT_TRUE(cache.Flush());
    }
    // Across runs: a new instance reads what the first one wrote.
    TFactsCache cache(path);
    const TFileFacts* facts = cache.Find(QStringLiteral("/music/song.flac"), GetParam().Asked);
    // Compares found with expected for both outcomes. In the cases that expect nothing, the
    // pointer is null and the block below is skipped.
    ASSERT_EQ(facts != nullptr, GetParam().Found);
    if (facts) {
        ASSERT_TRUE(facts->HasTags);
        EXPECT_EQ(facts->Tags().size(), 2);
        EXPECT_EQ(facts->Tags().value(1).Value, QStringLiteral("Ärger & Co"));
        EXPECT_EQ(facts->Bitrate, 192);
        EXPECT_TRUE(facts->Properties.Known);
        EXPECT_EQ(facts->Properties.Channels, 2);
    }
}

// Each case after the first moves one part of the stamp by one. The time differs by a single
// nanosecond (123 to 124), so rounding it to micro- or milliseconds on the way to disk would make
// "time" match; the value is also too large for 32 bits.
INSTANTIATE_TEST_SUITE_P(Cases, FactsCacheStamp,
                         ::testing::Values(TStampCase{"same", Stamp(1000, 5'000'000'123, 77), true},
                                           TStampCase{"size", Stamp(1001, 5'000'000'123, 77), false},
                                           TStampCase{"time", Stamp(1000, 5'000'000'124, 77), false},
                                           TStampCase{"inode", Stamp(1000, 5'000'000'123, 78), false}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(FactsCache, UpdatingWithANewStampForgetsTheOldFacts)
{
    TFactsCache cache(CachePath());
    Remember(cache, QStringLiteral("/a.mp3"), Stamp(1, 1, 1), QStringLiteral("Old"));
    // The size goes from 1 to 2, so the entry handed back has to start empty. Keeping the old
    // flags would pass the old file's tags and bitrate off as those of the new one.
    TFileFacts& fresh = cache.Update(QStringLiteral("/a.mp3"), Stamp(2, 1, 1));
    EXPECT_FALSE(fresh.HasTags);
    EXPECT_FALSE(fresh.HasBitrate);
    // A path has one entry, not one per stamp: once updated, it no longer answers to the old
    // stamp, even within the same instance.
    EXPECT_EQ(cache.Find(QStringLiteral("/a.mp3"), Stamp(1, 1, 1)), nullptr);
}

// Swaps a file for a twin with equal size and time, to show that the inode takes part in the
// comparison of stamps.
TEST(FactsCache, ReadFileStampFollowsTheFile)
{
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("stamp"));
    const QString file = folder + QStringLiteral("song.mp3");
    ASSERT_TRUE(testutils::WriteFile(file, "12345"));
    TFileStamp first, second;
    ASSERT_TRUE(ReadFileStamp(file, first));
    EXPECT_EQ(first.Size, 5);
    // Replaced by another file of the same size and time: only the inode tells.
    ASSERT_TRUE(testutils::WriteFile(folder + QStringLiteral("new"), "54321"));
    // The struct keyword is needed because a function of the same name exists. The modification
    // time is taken from the first file before it is replaced.
    struct stat old {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &old), 0);
    // utimensat takes the access time first and the modification time second; both get the old
    // modification time here, with its nanoseconds.
    const struct timespec times[2] = {old.st_mtim, old.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(folder + QStringLiteral("new")).constData(), times, 0), 0);
    // Renaming puts the new file, with its own inode and the copied time, in place of the old one.
    // Both files exist until this moment, so their inode numbers differ; deleting first and
    // writing again could reuse the number.
    ASSERT_EQ(
        ::rename(QFile::encodeName(folder + QStringLiteral("new")).constData(), QFile::encodeName(file).constData()),
        0);
    ASSERT_TRUE(ReadFileStamp(file, second));
    EXPECT_EQ(second.Size, first.Size);
    EXPECT_EQ(second.ModifiedNs, first.ModifiedNs);
    EXPECT_FALSE(second == first);
    EXPECT_FALSE(ReadFileStamp(folder, second)) << "a folder has no stamp";
    EXPECT_FALSE(ReadFileStamp(folder + QStringLiteral("missing"), second));
}

TEST(FactsCache, CopyRecordsLastAndCanBeForgotten)
{
    const QString path = CachePath();
    TCopyRecord record;
    record.ProfileID = 3;
    record.Source = QStringLiteral("/music/a.flac");
    record.SourceStamp = Stamp(10, 20, 30);
    // The copy's inode is 0, and the checks below compare just the size and time of this stamp.
    // The source stamp is compared whole.
    record.CopyStamp = Stamp(40, 50, 0);
    record.AudioChecksum = QByteArrayLiteral("flac:0011");
    {
        TFactsCache cache(path);
        cache.SetCopy(QStringLiteral("/mirror/a.mp3"), record);
        cache.SetCopy(QStringLiteral("/mirror/b.mp3"), record);
        ASSERT_TRUE(cache.Flush());
        // The record of b.mp3 is already on disk from the flush above, so forgetting it has to
        // remove a stored row and not merely drop a pending one.
        cache.ForgetCopy(QStringLiteral("/mirror/b.mp3"));
    } // flushed on destruction
    TFactsCache cache(path);
    TCopyRecord read;
    ASSERT_TRUE(cache.FindCopy(QStringLiteral("/mirror/a.mp3"), read));
    EXPECT_EQ(read.ProfileID, 3);
    EXPECT_EQ(read.Source, record.Source);
    EXPECT_EQ(read.SourceStamp, record.SourceStamp);
    EXPECT_EQ(read.CopyStamp.Size, 40);
    EXPECT_EQ(read.CopyStamp.ModifiedNs, 50);
    EXPECT_EQ(read.AudioChecksum, record.AudioChecksum);
    EXPECT_FALSE(cache.FindCopy(QStringLiteral("/mirror/b.mp3"), read));
}

// The cache lists every file of the user's library: it is made for its owner alone, in a folder of its own that it
// makes private too, and a cache left readable by others by an earlier version becomes private when opened.
TEST(FactsCache, IsPrivateToItsOwner)
{
    // A short name for the helper that reads a file's permission bits.
    const auto mode = testutils::FileMode;
    // Neither "new" nor "cache" exists yet, so the cache has to create two levels of folders.
    const QString made = testutils::MakeScratchFolder(QStringLiteral("private-cache")) + QStringLiteral("new/cache/");
    {
        TFactsCache cache(made + QStringLiteral("facts.sqlite3"));
        Remember(cache, QStringLiteral("/music/a.flac"), Stamp(1, 2, 3), QStringLiteral("A"));
        ASSERT_TRUE(cache.Flush());
        // The modes are read while the cache is still open, because SQLite normally removes the
        // -wal and -shm files when the last connection closes.
        EXPECT_EQ(mode(made), 0700u);
        // The parent here is "new", the intermediate folder, which must be as private as the one
        // that holds the file.
        EXPECT_EQ(mode(made + QStringLiteral("..")), 0700u);
        for (const char* suffix : {"", "-wal", "-shm"})
            EXPECT_EQ(mode(made + QStringLiteral("facts.sqlite3") + QLatin1String(suffix)), 0600u) << suffix;
    }
    const QString old = CachePath();
    {
        // Just creates the file, and closes it before its permissions are loosened below.
        TFactsCache cache(old);
    }
    const QString folder = QFileInfo(old).path();
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(old).constData(), 0644), 0);
    // Opening alone must tighten both modes; no facts are stored or flushed before they are
    // checked.
    TFactsCache cache(old);
    EXPECT_EQ(mode(folder), 0700u);
    EXPECT_EQ(mode(old), 0600u);
}

// A cache written before the audio checksums were kept is upgraded in place: its records and facts stay, without a
// checksum, and a checksum learnt now lasts.
TEST(FactsCache, ACacheOfTheLayoutBeforeChecksumsKeepsItsFacts)
{
    const QString path = CachePath();
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        // Neither table has a column for the checksum, and user_version 2 marks this layout. The
        // file row sets just its stamp and bitrate, leaving the other facts NULL; the copies row
        // gives its values by position: profile 3, source stamp 10, 20, 30, then copy size 40 and
        // time 50.
        const char* script = R"(
            CREATE TABLE files (path TEXT PRIMARY KEY, size INTEGER NOT NULL, modified INTEGER NOT NULL,
                inode INTEGER NOT NULL, tags BLOB, bitrate INTEGER, properties_known INTEGER, sample_rate INTEGER,
                bits INTEGER, channels INTEGER, name_key INTEGER, name TEXT) WITHOUT ROWID;
            CREATE TABLE copies (destination TEXT PRIMARY KEY, profile INTEGER NOT NULL, source TEXT NOT NULL,
                source_size INTEGER NOT NULL, source_modified INTEGER NOT NULL, source_inode INTEGER NOT NULL,
                copy_size INTEGER NOT NULL, copy_modified INTEGER NOT NULL) WITHOUT ROWID;
            INSERT INTO files (path, size, modified, inode, bitrate) VALUES ('/music/a.flac', 10, 20, 30, 320);
            INSERT INTO copies VALUES ('/mirror/a.mp3', 3, '/music/a.flac', 10, 20, 30, 40, 50);
            PRAGMA user_version = 2;)";
        ASSERT_EQ(sqlite3_exec(db, script, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    {
        TFactsCache cache(path);
        // An upgrade that failed, or a file taken for damaged, should not pass silently, so the
        // error text is checked before the contents.
        EXPECT_EQ(cache.TakeLastError(), QString());
        TCopyRecord read;
        ASSERT_TRUE(cache.FindCopy(QStringLiteral("/mirror/a.mp3"), read));
        EXPECT_EQ(read.Source, QStringLiteral("/music/a.flac"));
        EXPECT_TRUE(read.AudioChecksum.isEmpty());
        const TFileFacts* facts = cache.Find(QStringLiteral("/music/a.flac"), Stamp(10, 20, 30));
        ASSERT_NE(facts, nullptr);
        EXPECT_EQ(facts->Bitrate, 320);
        // With an unchanged stamp, Update returns the existing entry, so the bitrate of 320 stays
        // beside the new checksum. The destructor writes it at the end of the block.
        cache.Update(QStringLiteral("/music/a.flac"), Stamp(10, 20, 30)).AudioChecksum = QByteArrayLiteral("av:99");
    }
    TFactsCache cache(path);
    const TFileFacts* facts = cache.Find(QStringLiteral("/music/a.flac"), Stamp(10, 20, 30));
    ASSERT_NE(facts, nullptr);
    EXPECT_EQ(facts->AudioChecksum, QByteArrayLiteral("av:99"));
    EXPECT_EQ(facts->Bitrate, 320);
}

// A sweep forgets, below the folders it was told were read whole, what was not seen since it began; names made
// from a file's tags last with the file. What it forgot stays forgotten in the next run.
TEST(FactsCache, ASweepForgetsWhatIsGoneBelowTheFoldersReadWhole)
{
    const QString path = CachePath();
    TCopyRecord record;
    record.ProfileID = 1;
    record.SourceStamp = Stamp(10, 20, 30);
    record.CopyStamp = Stamp(40, 50, 0);
    {
        TFactsCache cache(path);
        for (const char* file : {"/music/kept.flac", "/music/gone.flac", "/other/away.flac"}) {
            Remember(cache, QString::fromLatin1(file), Stamp(1, 2, 3), QStringLiteral("t"));
            record.Source = QString::fromLatin1(file);
            // Copies of files in /music go to /mirror, so /music/gone.flac gives /mirror/gone.mp3.
            // The second replacement finds nothing in /other/away.flac, whose copy stays in
            // /other.
            cache.SetCopy(QString::fromLatin1(file)
                              .replace(QStringLiteral(".flac"), QStringLiteral(".mp3"))
                              .replace(QStringLiteral("/music/"), QStringLiteral("/mirror/")),
                          record);
        }
        // The stamp is the one Remember used, so the tags stay and the name is added to them.
        TFileFacts& named = cache.Update(QStringLiteral("/music/kept.flac"), Stamp(1, 2, 3));
        named.HasName = true;
        named.NameKey = 77;
        named.Name = QStringLiteral("/mirror/Artist/kept.mp3");
        ASSERT_TRUE(cache.Flush());
    }
    {
        TFactsCache cache(path);
        cache.BeginSweep();
        // Asking for the path also marks the file as seen, which is what saves kept.flac from the
        // sweep. Its copy is marked separately on the next line.
        EXPECT_EQ(cache.SeenPath(QStringLiteral("/music/kept.flac")), QStringLiteral("/music/kept.flac"));
        cache.MarkCopy(QStringLiteral("/mirror/kept.mp3"));
        // A file first learnt during the sweep counts as seen.
        Remember(cache, QStringLiteral("/music/new.flac"), Stamp(1, 2, 3), QStringLiteral("n"));
        // The first list holds folders of source files, the second folders of copies, and a
        // trailing slash is optional. The result counts both kinds: gone.flac and gone.mp3 make 2.
        // The entries in /other were not seen either, but lie outside both lists.
        EXPECT_EQ(cache.EndSweep({QStringLiteral("/music")}, {QStringLiteral("/mirror/")}), 2);
        ASSERT_TRUE(cache.Flush());
    }
    // A third instance checks the result, so the removals must have reached the disk and not just
    // the memory of the sweeping instance.
    TFactsCache cache(path);
    EXPECT_NE(cache.Find(QStringLiteral("/music/kept.flac"), Stamp(1, 2, 3)), nullptr);
    EXPECT_NE(cache.Find(QStringLiteral("/music/new.flac"), Stamp(1, 2, 3)), nullptr);
    EXPECT_EQ(cache.Find(QStringLiteral("/music/gone.flac"), Stamp(1, 2, 3)), nullptr);
    EXPECT_NE(cache.Find(QStringLiteral("/other/away.flac"), Stamp(1, 2, 3)), nullptr) << "not below a folder read";
    TCopyRecord read;
    EXPECT_TRUE(cache.FindCopy(QStringLiteral("/mirror/kept.mp3"), read));
    EXPECT_FALSE(cache.FindCopy(QStringLiteral("/mirror/gone.mp3"), read));
    EXPECT_TRUE(cache.FindCopy(QStringLiteral("/other/away.mp3"), read)) << "not below a folder walked";
    const TFileFacts* kept = cache.Find(QStringLiteral("/music/kept.flac"), Stamp(1, 2, 3));
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(kept->HasName);
    EXPECT_EQ(kept->NameKey, 77u);
    EXPECT_EQ(kept->Name, QStringLiteral("/mirror/Artist/kept.mp3"));
    EXPECT_EQ(kept->Tags().size(), 2);
}

// One way to spoil the cache file between two runs.
struct TDamageCase {
    const char* Name;
    QByteArray Content; // written over the cache file; empty: the file is deleted
};

// Runs the same rebuild check for each kind of damage.
class FactsCacheDamage : public ::testing::TestWithParam<TDamageCase> {};

TEST_P(FactsCacheDamage, AMissingOrDamagedCacheIsRebuilt)
{
    const QString path = CachePath();
    {
        TFactsCache cache(path);
        Remember(cache, QStringLiteral("/a.mp3"), Stamp(1, 2, 3), QStringLiteral("A"));
        ASSERT_TRUE(cache.Flush());
    }
    // Leftover log files could feed old pages back into the database and blur what is tested. They
    // may already be gone after a clean close, so the result of the removal is ignored.
    for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(path + suffix);
    if (GetParam().Content.isEmpty())
        ASSERT_TRUE(QFile::remove(path));
    else
        ASSERT_TRUE(testutils::WriteFile(path, GetParam().Content));

    TFactsCache cache(path);
    // The rebuilt cache has to be on disk again: falling back to memory would also find no old
    // facts, but would lose the new ones.
    EXPECT_TRUE(cache.Persistent());
    EXPECT_EQ(cache.Find(QStringLiteral("/a.mp3"), Stamp(1, 2, 3)), nullptr);
    Remember(cache, QStringLiteral("/b.mp3"), Stamp(4, 5, 6), QStringLiteral("B"));
    ASSERT_TRUE(cache.Flush());
    // Opened while the first instance is still alive, so b.mp3 is found only if Flush committed it
    // to the file.
    TFactsCache again(path);
    EXPECT_NE(again.Find(QStringLiteral("/b.mp3"), Stamp(4, 5, 6)), nullptr);
}

// "garbage" has nothing of a database in it, while "empty_header" begins with SQLite's header text
// and goes on with 0xff bytes, so the beginning looks right and the rest cannot be used.
INSTANTIATE_TEST_SUITE_P(
    Cases, FactsCacheDamage,
    ::testing::Values(TDamageCase{"deleted", QByteArray()}, TDamageCase{"garbage", QByteArray(9000, '\x5a')},
                      TDamageCase{"empty_header", QByteArray("SQLite format 3") + QByteArray(5000, '\xff')}),
    [](const auto& info) { return std::string(info.param.Name); });

// When no file can be made, the cache still works for the current run, but reports an error and
// admits that nothing is kept.
TEST(FactsCache, AnUnusableFolderLeavesACacheInMemory)
{
    // A plain file stands where the cache needs a folder, so creating the folder fails whatever
    // the user's permissions.
    const QString blocked = testutils::MakeScratchFolder(QStringLiteral("blocked")) + QStringLiteral("file");
    ASSERT_TRUE(testutils::WriteFile(blocked, "not a folder"));
    TFactsCache cache(blocked + QStringLiteral("/facts.sqlite3"));
    EXPECT_FALSE(cache.Persistent());
    EXPECT_FALSE(cache.TakeLastError().isEmpty());
    Remember(cache, QStringLiteral("/a.mp3"), Stamp(1, 2, 3), QStringLiteral("A"));
    EXPECT_NE(cache.Find(QStringLiteral("/a.mp3"), Stamp(1, 2, 3)), nullptr);
    // False although the facts can be found: callers must not take a working lookup as proof that
    // anything was saved.
    EXPECT_FALSE(cache.Flush());
}

// A cache another process is writing to this moment (its flush holds the write lock) is opened and read as it
// stands: it is neither waited for nor taken for damaged and replaced, which would lose what that process writes.
TEST(FactsCache, OpenedWhileAnotherConnectionWritesItIsReadAndKept)
{
    const QString path = CachePath();
    {
        TFactsCache cache(path);
        Remember(cache, QStringLiteral("/kept.mp3"), Stamp(1, 2, 3), QStringLiteral("Kept"));
        ASSERT_TRUE(cache.Flush());
    }
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &writer), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once instead of at the first write. The DELETE
    // matches no row, so the contents stay the same, and without a COMMIT the lock is held while
    // the cache opens below.
    ASSERT_EQ(
        sqlite3_exec(writer, "BEGIN IMMEDIATE; DELETE FROM files WHERE path = 'nothing'", nullptr, nullptr, nullptr),
        SQLITE_OK);
    {
        TFactsCache cache(path);
        EXPECT_TRUE(cache.Persistent()) << cache.Problem().toStdString();
        EXPECT_EQ(cache.Problem(), QString());
        EXPECT_NE(cache.Find(QStringLiteral("/kept.mp3"), Stamp(1, 2, 3)), nullptr);
    }
    // The other connection must still be able to finish its transaction after the cache has come
    // and gone, and the facts must be there afterwards.
    EXPECT_EQ(sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(writer);
    sqlite3_close(writer);
    TFactsCache again(path);
    EXPECT_NE(again.Find(QStringLiteral("/kept.mp3"), Stamp(1, 2, 3)), nullptr);
}

// Two child processes flush to one file at the same time; the parent then checks the file's
// structure and that no process's rows were lost.
TEST(FactsCache, TwoProcessesWritingTogetherLeaveItWhole)
{
    const QString path = CachePath();
    constexpr int Rounds = 20, PerRound = 50;
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        // No cache is open in the parent at this point. Each child opens its own after the fork,
        // because an SQLite connection must not be carried over into a child process.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool ok = true;
            TFactsCache cache(path);
            for (int round = 0; round < Rounds; ++round) {
                for (int index = 0; index < PerRound; ++index) {
                    // Child number and running index make each path unique: round 2, index 5 of
                    // child 1 gives /p1/105.mp3. The children thus compete for the file but never
                    // for a row.
                    const QString file = QStringLiteral("/p%1/%2.mp3").arg(child).arg(round * PerRound + index);
                    Remember(cache, file, Stamp(index, round, uint64_t(child)), file);
                    TCopyRecord record;
                    record.Source = file;
                    cache.SetCopy(file + QStringLiteral(".copy"), record);
                }
                // Flush stands first so that it still runs after an earlier failure. One false
                // result makes the child exit with 1, so a flush has to get past the other's lock.
                // As _exit skips destructors, nothing would be written after the last of these
                // calls.
                ok = cache.Flush() && ok;
            }
            ::_exit(ok && cache.Persistent() ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A child killed by a signal has no exit code, hence the check of WIFEXITED first.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    EXPECT_EQ(testutils::DatabaseIntegrity(path), QStringLiteral("ok"));

    TFactsCache cache(path);
    // 2 children times 20 rounds times 50 files make 2000; one lost flush would leave the count 50
    // short.
    EXPECT_EQ(cache.FileCount(), 2 * Rounds * PerRound);
    for (int child = 0; child < 2; ++child) {
        // The last file each child wrote: number 999, from round 19 and index 49, hence the stamp
        // 49, 19 and the child's number. Its title is its own path, so mixed-up rows would show.
        const QString file = QStringLiteral("/p%1/%2.mp3").arg(child).arg(Rounds * PerRound - 1);
        const TFileFacts* facts = cache.Find(file, Stamp(PerRound - 1, Rounds - 1, uint64_t(child)));
        ASSERT_NE(facts, nullptr) << file.toStdString();
        EXPECT_EQ(facts->Tags().value(0).Value, file);
        TCopyRecord record;
        EXPECT_TRUE(cache.FindCopy(file + QStringLiteral(".copy"), record));
    }
}

} // namespace
