// The platform stand-ins: per-user folders, the single-instance lock, the version stamp and bitness readers, and
// library loading.

#include "DynamicLibrary.h"
#include "InstanceLock.h"
#include "UserFolders.h"
#include "VersionStamp.h"
#include "testutils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <map>
#include <optional>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Saves the named environment variables and puts them back when the test ends, so one case's changes never leak
// into the next.
class TEnvironmentGuard {
public:
    // Only the names listed here are restored, so a test must list every variable it changes, and
    // build the guard before changing them.
    explicit TEnvironmentGuard(std::initializer_list<const char*> names)
    {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            // The value is copied, because a later setenv or unsetenv may invalidate the pointer
            // getenv gave. A variable that was not set is kept as nullopt, so that it ends up
            // unset again and not empty.
            FSaved[name] = value ? std::optional<std::string>(value) : std::nullopt;
        }
    }
    ~TEnvironmentGuard()
    {
        for (const auto& [name, value] : FSaved)
            Set(name.c_str(), value);
    }
    // nullopt removes the variable while an empty string sets it to nothing. The folder cases need
    // both states.
    static void Set(const char* name, const std::optional<std::string>& value)
    {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }

private:
    std::map<std::string, std::optional<std::string>> FSaved;
};

// Part of the expected folder name when the app temp folder falls back to the temp folder, which
// users may share.
QString Uid()
{
    return QString::number(getuid());
}

// ---------------------------------------------------------------------------------------------------------------
// Per-user folders

struct TFolderCase {
    const char* Name;
    // Applied before the folders are asked for; a nullopt value unsets the variable.
    std::map<std::string, std::optional<std::string>> Environment;
    QString TempFolder;
    QString AppTempFolder;
    QString LogFolder;
    QString ConfigFolder;
};

TEST(UserFolders, FollowTheEnvironment)
{
    const std::optional<std::string> unset;
    // An empty variable must count like an unset one: an empty TMPDIR gives "/tmp/", and an empty
    // XDG_STATE_HOME gives the path below HOME. The two temp folders end in "/" whatever the
    // variable looked like, the log and config folders never do.
    const std::vector<TFolderCase> cases = {
        {"all set",
         {{"HOME", "/h"},
          {"TMPDIR", "/t"},
          {"XDG_RUNTIME_DIR", "/run/user/7"},
          {"XDG_STATE_HOME", "/s"},
          {"XDG_CONFIG_HOME", "/c"}},
         "/t/",
         "/run/user/7/Quilvane Murelo/",
         "/s/Quilvane Murelo/logs",
         "/c"},
        {"trailing slashes",
         {{"HOME", "/h/"},
          {"TMPDIR", "/t/"},
          {"XDG_RUNTIME_DIR", "/r/"},
          {"XDG_STATE_HOME", "/s/"},
          {"XDG_CONFIG_HOME", "/c/"}},
         "/t/",
         "/r/Quilvane Murelo/",
         "/s/Quilvane Murelo/logs",
         "/c"},
        {"runtime folder unset",
         {{"HOME", "/h"},
          {"TMPDIR", "/t"},
          {"XDG_RUNTIME_DIR", unset},
          {"XDG_STATE_HOME", unset},
          {"XDG_CONFIG_HOME", unset}},
         "/t/",
         "/t/Quilvane Murelo-" + Uid() + "/",
         "/h/.local/state/Quilvane Murelo/logs",
         "/h/.config"},
        {"everything empty",
         {{"HOME", "/h"}, {"TMPDIR", ""}, {"XDG_RUNTIME_DIR", ""}, {"XDG_STATE_HOME", ""}, {"XDG_CONFIG_HOME", ""}},
         "/tmp/",
         "/tmp/Quilvane Murelo-" + Uid() + "/",
         "/h/.local/state/Quilvane Murelo/logs",
         "/h/.config"},
    };
    for (const TFolderCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Lives for one pass of the loop, so each case starts from the environment the test
        // program was given.
        TEnvironmentGuard guard({"HOME", "TMPDIR", "XDG_RUNTIME_DIR", "XDG_STATE_HOME", "XDG_CONFIG_HOME"});
        for (const auto& [name, value] : c.Environment)
            TEnvironmentGuard::Set(name.c_str(), value);
        EXPECT_EQ(GetTempFolder(), c.TempFolder);
        EXPECT_EQ(AppTempFolder(), c.AppTempFolder);
        EXPECT_EQ(DefaultLogFolder(), c.LogFolder);
        EXPECT_EQ(ConfigFolder(), c.ConfigFolder);
    }
}

TEST(UserFolders, MusicFolderOnlyWhenItExists)
{
    // Both variables are redirected, so neither the real home nor the user's own user-dirs.dirs
    // can influence the result.
    TEnvironmentGuard guard({"HOME", "XDG_CONFIG_HOME"});
    const QString home = testutils::MakeScratchFolder(QStringLiteral("home"));
    const QString config = testutils::MakeScratchFolder(QStringLiteral("config"));
    setenv("HOME", QFile::encodeName(home).constData(), 1);
    setenv("XDG_CONFIG_HOME", QFile::encodeName(config).constData(), 1);
    ASSERT_TRUE(testutils::WriteFile(config + QStringLiteral("user-dirs.dirs"), "XDG_MUSIC_DIR=\"$HOME/Songs\"\n"));

    // The entry names Songs below the scratch home, but that folder has not been made yet, so the
    // answer is empty.
    EXPECT_EQ(GetMyMusicFolder(), QString());
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("Songs")));
    // The same question now gets the folder, so the empty answer from before must not be
    // remembered.
    EXPECT_EQ(GetMyMusicFolder(), QDir::cleanPath(home + QStringLiteral("Songs")));
}

TEST(UserFolders, ProgramPathIsThisTestProgram)
{
    EXPECT_EQ(QFileInfo(ProgramPath()).canonicalFilePath(), QCoreApplication::applicationFilePath());
    // canonicalFilePath drops the trailing slash, hence one is added to both sides. The slash
    // itself is checked separately below.
    EXPECT_EQ(QFileInfo(ProgramFolder()).canonicalFilePath() + QLatin1Char('/'),
              QCoreApplication::applicationDirPath() + QLatin1Char('/'));
    // Callers may append a file name directly.
    EXPECT_TRUE(ProgramFolder().endsWith(QLatin1Char('/'))) << ProgramFolder().toStdString();
}

// The app temp folder is where the lock and the command marker live: it must be private, and a link or file that
// someone put at its place must be refused, never followed.
struct TEnsureCase {
    const char* Name;
    // When false, the two levels above the folder are missing as well and have to be created along
    // with it.
    bool ParentExists;
    std::function<void(const QString& folder)> Prepare; // folder without trailing "/"
    bool Accepted;
};

TEST(UserFolders, EnsureAppTempFolderMakesAPrivateFolderAndRefusesImpostors)
{
    const std::vector<TEnsureCase> cases = {
        {"missing, with missing parents", false, [](const QString&) {}, true},
        {"already there", true, [](const QString& folder) { mkdir(QFile::encodeName(folder).constData(), 0700); },
         true},
        {"symbolic link to a folder", true,
         [](const QString& folder) {
             const QString target = testutils::MakeScratchFolder(QStringLiteral("target"));
             // A failing ASSERT ends only this lambda, not the test. The link leads to a real
             // folder, so a check that followed links would wrongly accept it.
             ASSERT_EQ(symlink(QFile::encodeName(target).constData(), QFile::encodeName(folder).constData()), 0);
         },
         false},
        {"plain file", true, [](const QString& folder) { ASSERT_TRUE(testutils::WriteFile(folder, "x")); }, false},
    };
    for (const TEnsureCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TEnvironmentGuard guard({"XDG_RUNTIME_DIR"});
        // Neither "a" nor "b" exists yet; only the scratch folder above them does.
        const QString runtime = testutils::MakeScratchFolder(QStringLiteral("runtime")) + QStringLiteral("a/b");
        setenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime).constData(), 1);
        const QString folder = runtime + QStringLiteral("/Quilvane Murelo");
        // Makes sure that Prepare works on the very path EnsureAppTempFolder will check. Otherwise
        // an impostor could sit where nobody looks.
        ASSERT_EQ(AppTempFolder(), folder + QLatin1Char('/'));
        // The other Prepare functions put an entry into this parent, so it has to be there first.
        if (c.ParentExists)
            QDir().mkpath(runtime);
        c.Prepare(folder);

        QString error;
        EXPECT_EQ(EnsureAppTempFolder(&error), c.Accepted) << error.toStdString();
        struct stat info {};
        // lstat describes the entry itself. With stat, the link to a folder would look like a
        // folder and the last check below would fail.
        ASSERT_EQ(lstat(QFile::encodeName(folder).constData(), &info), 0);
        if (c.Accepted) {
            EXPECT_TRUE(error.isEmpty());
            EXPECT_TRUE(S_ISDIR(info.st_mode));
            // The mask keeps the set-id and sticky bits along with the permissions, so the mode
            // must be exactly 0700.
            EXPECT_EQ(info.st_mode & 07777, 0700u);
        } else {
            // The message has to name the refused folder, so a user can find what is in the way.
            EXPECT_TRUE(error.contains(folder)) << error.toStdString();
            EXPECT_FALSE(S_ISDIR(info.st_mode)) << "the impostor must be left as it was";
        }
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Single-instance lock

// Runs body in a child process and gives back its exit code; the child never returns into the test runner.
int RunInChild(const std::function<int()>& body)
{
    // The child gets a copy of the whole process. _exit ends it without running exit handlers or
    // static destructors, which belong to the parent. Only the low 8 bits of body's result
    // survive, so -1 cannot be mistaken for an exit code; it stands for a failed fork or wait, or
    // a child ended by a signal.
    const pid_t child = fork();
    if (child == 0)
        _exit(body());
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// A child that takes the lock, reports on `ready`, holds the lock until `release` is closed or written to, then
// sleeps a moment and exits (letting the kernel drop the lock).
struct THolder {
    // Stays -1 when Start fails, so tests check it before they use the holder.
    pid_t Pid = -1;
    // The write end of the release pipe, held by the parent until LetGo closes it.
    int Release = -1;

    // Uses two pipes: the child reports one byte on the first and waits for the second. The parent
    // blocks until the report arrives, so a holder with a valid Pid already has the lock when
    // Start returns.
    static THolder Start(const QString& folder)
    {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0)
            return {};
        const pid_t child = fork();
        if (child == 0) {
            close(ready[0]);
            // Were the child to keep its copy of the write end, its read below would never see the
            // end of the pipe after the parent closed its own.
            close(release[1]);
            // Created after the fork, so the lock belongs to the child alone.
            TInstanceLock lock(folder);
            const char taken = lock.TryAcquire() ? 'y' : 'n';
            if (write(ready[1], &taken, 1) != 1)
                _exit(3);
            char ignored;
            // Returns 0 when the parent closes its end and 1 when a byte is written; both mean
            // "let go". Only a negative result is an error.
            if (read(release[0], &ignored, 1) < 0)
                _exit(4);
            // Keeps the lock for another 100 ms after the signal, so that an Acquire started right
            // after LetGo has something to wait for.
            usleep(100 * 1000);
            // Skips the destructor of lock, so it is the end of the process that frees it and not
            // the class.
            _exit(0);
        }
        // With this copy closed, a child that dies before reporting makes the read below return 0
        // instead of blocking forever.
        close(ready[1]);
        close(release[0]);
        char taken = 'n';
        // Covers a failed fork, a child that ended without a report, and one that reported "n"
        // because it could not take the lock.
        if (child < 0 || read(ready[0], &taken, 1) != 1 || taken != 'y') {
            close(ready[0]);
            // Also ends the wait of a child that is still alive, which then exits by itself.
            close(release[1]);
            return {};
        }
        close(ready[0]);
        return {child, release[1]};
    }
    // Closing the pipe is the signal. Calling it again does nothing, because Release is -1 by
    // then.
    void LetGo()
    {
        if (Release >= 0)
            close(Release);
        Release = -1;
    }
    // Blocks until the child ends and collects its status. False for a child ended by a signal or
    // with one of the error codes 3 and 4 from Start.
    bool Wait()
    {
        int status = 0;
        return waitpid(Pid, &status, 0) == Pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

// The temporary lock is destroyed inside the child before its result is returned, so a successful
// try leaves the folder unlocked for the next one.
bool OtherProcessCanLock(const QString& folder)
{
    return RunInChild([&] { return TInstanceLock(folder).TryAcquire() ? 1 : 0; }) == 1;
}

TEST(InstanceLock, DefaultsToTheAppTempFolder)
{
    TEnvironmentGuard guard({"XDG_RUNTIME_DIR"});
    // The "fresh" folder is not created here, so taking the lock has to make the missing folders
    // itself.
    const QString runtime = testutils::MakeScratchFolder(QStringLiteral("runtime")) + QStringLiteral("fresh");
    setenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime).constData(), 1);
    TInstanceLock lock;
    EXPECT_EQ(lock.LockFilePath(), AppTempFolder() + QStringLiteral("instance.lock"));
    ASSERT_TRUE(lock.TryAcquire()) << lock.LastError().toStdString();
    EXPECT_TRUE(lock.IsHeld());
}

TEST(InstanceLock, RefusesAnAppTempFolderThatIsALink)
{
    TEnvironmentGuard guard({"XDG_RUNTIME_DIR"});
    const QString runtime = testutils::MakeScratchFolder(QStringLiteral("runtime"));
    const QString target = testutils::MakeScratchFolder(QStringLiteral("target"));
    // The link sits exactly where the app temp folder would be and leads to a folder that could
    // take a lock file.
    ASSERT_EQ(symlink(QFile::encodeName(target).constData(),
                      QFile::encodeName(runtime + QStringLiteral("Quilvane Murelo")).constData()),
              0);
    setenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime).constData(), 1);
    TInstanceLock lock;
    EXPECT_FALSE(lock.TryAcquire());
    EXPECT_FALSE(lock.LastError().isEmpty());
    // Following the link would have left a lock file in its target.
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("instance.lock")));
}

// Both ways of giving the lock up must let the next instance in.
struct TReleaseCase {
    const char* Name;
    // True destroys the lock object, false calls Release() and keeps the object, whose IsHeld can
    // then be checked.
    bool Destroy;
};

TEST(InstanceLock, ExcludesOtherProcessesUntilReleased)
{
    for (const TReleaseCase& c : std::vector<TReleaseCase>{{"Release()", false}, {"destruction", true}}) {
        SCOPED_TRACE(c.Name);
        const QString folder = testutils::MakeScratchFolder(QStringLiteral("lock"));
        // Held by pointer so that the object can be destroyed in the middle of the loop.
        auto lock = std::make_unique<TInstanceLock>(folder);
        ASSERT_TRUE(lock->TryAcquire()) << lock->LastError().toStdString();
        EXPECT_TRUE(lock->TryAcquire()) << "taking a held lock again succeeds";
        EXPECT_FALSE(OtherProcessCanLock(folder));
        if (c.Destroy)
            lock.reset();
        else {
            // One call undoes both successful TryAcquire calls above: the lock is held or not,
            // without a count.
            lock->Release();
            EXPECT_FALSE(lock->IsHeld());
        }
        EXPECT_TRUE(OtherProcessCanLock(folder));
    }
}

TEST(InstanceLock, HolderExitingFreesTheLock)
{
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("lock"));
    THolder holder = THolder::Start(folder);
    // Must come before the kill below: with a pid of -1, kill would signal every process this user
    // may signal.
    ASSERT_GT(holder.Pid, 0);
    TInstanceLock lock(folder);
    EXPECT_FALSE(lock.TryAcquire());
    EXPECT_FALSE(lock.LastError().isEmpty());
    EXPECT_FALSE(lock.Acquire(100)) << "a short wait must give up while the holder stays";
    // SIGKILL gives the holder no chance to clean up, so only the kernel can free its lock.
    kill(holder.Pid, SIGKILL);
    holder.LetGo();
    // The lock is certain to be gone only once the process has ended, so this wait must come
    // before the next try. THolder::Wait would report false here, as the child did not exit by
    // itself.
    waitpid(holder.Pid, nullptr, 0);
    EXPECT_TRUE(lock.TryAcquire()) << lock.LastError().toStdString();
}

TEST(InstanceLock, AcquireWaitsForTheHolderToLetGo)
{
    // Both a long limit and -1 must outlast the 100 ms the holder stays after being let go.
    for (const int timeout : {30000, -1}) {
        SCOPED_TRACE(timeout);
        const QString folder = testutils::MakeScratchFolder(QStringLiteral("lock"));
        THolder holder = THolder::Start(folder);
        ASSERT_GT(holder.Pid, 0);
        TInstanceLock lock(folder);
        // Shows that the lock is still taken, so the success of Acquire below comes from waiting.
        ASSERT_FALSE(lock.TryAcquire());
        holder.LetGo(); // the holder exits a moment later, while Acquire polls
        EXPECT_TRUE(lock.Acquire(timeout)) << lock.LastError().toStdString();
        // Collects the child and confirms that it went through its normal course, without a pipe
        // error.
        EXPECT_TRUE(holder.Wait());
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Version stamp and bitness

TEST(VersionStamp, ThisProgramCarriesTheProjectVersion)
{
    // The first path is a link to the running program, so the reader must cope with a link as well
    // as with the plain path.
    for (const QString& path : {QStringLiteral("/proc/self/exe"), ProgramPath()}) {
        SCOPED_TRACE(path.toStdString());
        uint32_t numbers[4] = {};
        ASSERT_TRUE(ReadVersionStamp(path, numbers));
        // The braces refuse a narrowing conversion, so a version number that does not fit 32 bits
        // stops the build.
        EXPECT_EQ(numbers[0], uint32_t{QM_PROJECT_VERSION_MAJOR});
        EXPECT_EQ(numbers[1], uint32_t{QM_PROJECT_VERSION_MINOR});
        EXPECT_EQ(numbers[2], uint32_t{QM_PROJECT_VERSION_PATCH});
        EXPECT_EQ(numbers[3], uint32_t{QM_PROJECT_VERSION_TWEAK});
    }
}

// Writes the low byte first whatever the machine's own order: 0x014c becomes 0x4c, 0x01. The
// caller must have sized data to hold the value.
void Put16(QByteArray& data, int at, uint16_t value)
{
    for (int i = 0; i < 2; ++i)
        data[at + i] = static_cast<char>(value >> (8 * i));
}

void Put32(QByteArray& data, int at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        data[at + i] = static_cast<char>(value >> (8 * i));
}

void Put64(QByteArray& data, int at, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        data[at + i] = static_cast<char>(value >> (8 * i));
}

// Positions inside the small ELF file that MakeElf builds, for the cases that damage it.
struct TElfParts {
    // The offsets count from the start of the file. They follow from the header size and so differ
    // between the two classes.
    int NamesOffset;
    int StampOffset;
    int SectionTableOffset;
    int SectionHeaderSize;
};

// A minimal little-endian ELF file with three sections: null, ".shstrtab" and ".qm_version" holding the stamp
// 4.3.2.1. Laid out as header, names, stamp, section table.
QByteArray MakeElf(bool is64, TElfParts* parts = nullptr)
{
    // The length is given because the text holds zero bytes. ".shstrtab" starts at 1,
    // ".qm_version" at 11, and the closing zero is at 22; the section headers and the damaging
    // cases rely on these positions.
    const QByteArray names("\0.shstrtab\0.qm_version\0", 23);
    const int headerSize = is64 ? 64 : 52;
    const int sectionHeaderSize = is64 ? 64 : 40;
    const int namesOffset = headerSize;
    // For 64 bits the names start at 64, the stamp at 64 + 23 + 1 = 88 and the table at 88 + 24 =
    // 112, for 304 bytes in all. For 32 bits the numbers are 52, 76, 100 and 220.
    const int stampOffset = namesOffset + names.size() + 1; // one byte of padding keeps the stamp apart
    const int tableOffset = stampOffset + 24;
    // The zero fill already makes section 0, the null section, so only sections 1 and 2 are
    // written later.
    QByteArray data(tableOffset + 3 * sectionHeaderSize, '\0');
    // The literal is split because "E" is a hex digit and would otherwise be read as part of \x7f.
    data.replace(0, 4,
                 "\x7f"
                 "ELF");
    data[4] = is64 ? 2 : 1;
    data[5] = 1;
    data[6] = 1;
    if (is64) {
        // The header's links to the section table: its offset, the size of one entry, three
        // entries, and entry 1 as the one holding the names. The 32-bit branch writes the same at
        // its own positions.
        Put64(data, 0x28, tableOffset);
        Put16(data, 0x3A, sectionHeaderSize);
        Put16(data, 0x3C, 3);
        Put16(data, 0x3E, 1);
    } else {
        Put32(data, 0x20, tableOffset);
        Put16(data, 0x2E, sectionHeaderSize);
        Put16(data, 0x30, 3);
        Put16(data, 0x32, 1);
    }
    data.replace(namesOffset, names.size(), names);
    data.replace(stampOffset, 8, "QMVERSN1");
    // Gives 4, 3, 2, 1 right after the eight marker bytes, which makes the stamp 24 bytes long.
    for (int i = 0; i < 4; ++i)
        Put32(data, stampOffset + 8 + 4 * i, 4 - i);
    // Name and type sit at the same place in both classes, but offset and size move and widen from
    // 4 to 8 bytes. The name is an offset into the name table, not text.
    auto putSection = [&](int index, uint32_t name, uint32_t type, uint64_t offset, uint64_t size) {
        const int at = tableOffset + index * sectionHeaderSize;
        Put32(data, at, name);
        Put32(data, at + 4, type);
        if (is64) {
            Put64(data, at + 24, offset);
            Put64(data, at + 32, size);
        } else {
            Put32(data, at + 16, static_cast<uint32_t>(offset));
            Put32(data, at + 20, static_cast<uint32_t>(size));
        }
    };
    putSection(1, 1, 3, namesOffset, names.size());
    // Name offset 11 is ".qm_version", and 24 is the exact stamp size, so one byte less must be
    // refused.
    putSection(2, 11, 1, stampOffset, 24);
    if (parts)
        *parts = {namesOffset, stampOffset, tableOffset, sectionHeaderSize};
    return data;
}

// Offsets of the fields that the damaging cases change, per class.
struct TElfFields {
    // The first three are positions in the file, the next two are relative to the start of a
    // section header. Width is the size in bytes of the offset and size fields; the count and the
    // index are always written as 16 bits.
    int SectionTableOffset, SectionCount, NameTableIndex, SectionOffset, SectionSize, Width;
};

// These positions must agree with those MakeElf writes to, or a case would damage some other
// field.
TElfFields FieldsOf(bool is64)
{
    return is64 ? TElfFields{0x28, 0x3C, 0x3E, 24, 32, 8} : TElfFields{0x20, 0x30, 0x32, 16, 20, 4};
}

// Any width other than 8 writes 4 bytes and drops the upper half of the value.
void PutWord(QByteArray& data, int at, int width, uint64_t value)
{
    if (width == 8)
        Put64(data, at, value);
    else
        Put32(data, at, static_cast<uint32_t>(value));
}

struct TStampCase {
    const char* Name;
    // Changes the well-formed file; null keeps it.
    std::function<void(QByteArray& data, const TElfParts& parts, const TElfFields& fields)> Damage;
    bool Readable;
};

TEST(VersionStamp, StampReaderRejectsDamagedFiles)
{
    // Fits a 32-bit field, yet lies far beyond the file.
    const uint64_t huge = 0xFFFFFFF0u;
    // Finds the header of section 2, which describes the stamp.
    auto stampSection = [](const TElfParts& parts) { return parts.SectionTableOffset + 2 * parts.SectionHeaderSize; };
    // Each damaging case changes one thing in a file that is otherwise readable, so a refusal can
    // only come from that change. In the name cases, position 20 is the "o" of ".qm_version" and
    // 22 its closing zero, without which the name no longer ends where it should.
    const std::vector<TStampCase> cases = {
        {"well-formed", nullptr, true},
        {"big-endian", [](QByteArray& d, const TElfParts&, const TElfFields&) { d[5] = 2; }, false},
        {"unknown class", [](QByteArray& d, const TElfParts&, const TElfFields&) { d[4] = 3; }, false},
        {"wrong marker", [](QByteArray& d, const TElfParts& p, const TElfFields&) { d[p.StampOffset + 7] = '2'; },
         false},
        {"other section name",
         [](QByteArray& d, const TElfParts& p, const TElfFields&) { d[p.NamesOffset + 20] = 'X'; }, false},
        {"name longer than wanted",
         [](QByteArray& d, const TElfParts& p, const TElfFields&) { d[p.NamesOffset + 22] = 'X'; }, false},
        {"stamp section too small",
         [&](QByteArray& d, const TElfParts& p, const TElfFields& f) {
             // One byte short of the 24 that the marker and the four numbers take.
             PutWord(d, stampSection(p) + f.SectionSize, f.Width, 23);
         },
         false},
        {"stamp section past the end",
         [&](QByteArray& d, const TElfParts& p, const TElfFields& f) {
             // The section starts inside the file, but only 10 of its 24 bytes do fit.
             PutWord(d, stampSection(p) + f.SectionOffset, f.Width, d.size() - 10);
         },
         false},
        {"stamp section offset wraps around",
         [&](QByteArray& d, const TElfParts& p, const TElfFields& f) {
             // Chosen so that offset plus size overflows to a small number: 2^64 - 4 + 24 gives
             // 20, and in 32 bits 0xFFFFFFF0 + 24 gives 8. A check that only compares that sum
             // with the file size would pass.
             PutWord(d, stampSection(p) + f.SectionOffset, f.Width, f.Width == 8 ? ~uint64_t{0} - 3 : huge);
         },
         false},
        {"section table past the end",
         [&](QByteArray& d, const TElfParts&, const TElfFields& f) {
             // Leaves 8 bytes for the table, less than a single header of either class.
             PutWord(d, f.SectionTableOffset, f.Width, d.size() - 8);
         },
         false},
        {"section table offset huge",
         [&](QByteArray& d, const TElfParts&, const TElfFields& f) { PutWord(d, f.SectionTableOffset, f.Width, huge); },
         false},
        {"section count huge",
         [](QByteArray& d, const TElfParts&, const TElfFields& f) { Put16(d, f.SectionCount, 0xFFF0); }, false},
        {"name table index out of range",
         [](QByteArray& d, const TElfParts&, const TElfFields& f) { Put16(d, f.NameTableIndex, 3); }, false},
        {"name table larger than the file",
         [&](QByteArray& d, const TElfParts& p, const TElfFields& f) {
             // Targets the header of section 1, the name table, while the stamp's own header stays
             // intact.
             PutWord(d, p.SectionTableOffset + p.SectionHeaderSize + f.SectionSize, f.Width, huge);
         },
         false},
        {"name offset past the name table",
         [](QByteArray& d, const TElfParts& p, const TElfFields&) {
             Put32(d, p.SectionTableOffset + 2 * p.SectionHeaderSize, 0x7FFFFFFF);
         },
         false},
    };
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("stamps"));
    for (const bool is64 : {false, true}) {
        for (const TStampCase& c : cases) {
            SCOPED_TRACE(std::string(is64 ? "64-bit " : "32-bit ") + c.Name);
            TElfParts parts{};
            // Built anew for each case, so that damage never adds up.
            QByteArray data = MakeElf(is64, &parts);
            if (c.Damage)
                c.Damage(data, parts, FieldsOf(is64));
            const QString path = folder + QStringLiteral("file.so");
            ASSERT_TRUE(testutils::WriteFile(path, data));
            uint32_t numbers[4] = {};
            ASSERT_EQ(ReadVersionStamp(path, numbers), c.Readable);
            // After a refusal the content of numbers is not looked at.
            if (c.Readable) {
                EXPECT_EQ(numbers[0], 4u);
                EXPECT_EQ(numbers[1], 3u);
                EXPECT_EQ(numbers[2], 2u);
                EXPECT_EQ(numbers[3], 1u);
            }
        }
    }
}

TEST(VersionStamp, StampReaderRejectsEveryTruncationAndNonElf)
{
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("stamps"));
    uint32_t numbers[4] = {};
    EXPECT_FALSE(ReadVersionStamp(folder + QStringLiteral("missing.so"), numbers));
    EXPECT_FALSE(ReadVersionStamp(folder, numbers)) << "a folder";
    const QString path = folder + QStringLiteral("file.so");
    ASSERT_TRUE(testutils::WriteFile(path, "just some text\n"));
    EXPECT_FALSE(ReadVersionStamp(path, numbers));
    // The section table sits at the end, so every shorter prefix (empty included) cuts something the reader needs.
    for (const bool is64 : {false, true}) {
        const QByteArray whole = MakeElf(is64);
        // Stops one byte short of the whole file. Even that cut hits the last section header,
        // which is the stamp's.
        for (int length = 0; length < whole.size(); ++length) {
            SCOPED_TRACE(length);
            ASSERT_TRUE(testutils::WriteFile(path, whole.left(length)));
            // ASSERT ends the test at the first wrong length instead of reporting hundreds of
            // them.
            ASSERT_FALSE(ReadVersionStamp(path, numbers));
        }
    }
}

// An "MZ" file whose header at 0x3C points at a PE signature and a machine type.
QByteArray MakePe(uint16_t machine, const QByteArray& signature = QByteArray("PE\0\0", 4))
{
    // Of the 128 bytes, the four at 0x3C hold the offset 0x40, the signature fills 0x40 to 0x43
    // and the machine type 0x44 to 0x45. The default signature needs its explicit length because
    // it ends in zero bytes.
    QByteArray data(0x80, '\0');
    data[0] = 'M';
    data[1] = 'Z';
    Put32(data, 0x3C, 0x40);
    data.replace(0x40, 4, signature);
    Put16(data, 0x44, machine);
    return data;
}

struct TBitnessCase {
    const char* Name;
    std::optional<QByteArray> Content; // none: the file does not exist
    // 32 or 64 for a recognised file, 0 when there is no file, and -1 when there is one whose
    // bitness cannot be told.
    int Bitness;
};

TEST(VersionStamp, ExecutableBitness)
{
    QByteArray outsidePe = MakePe(0x014c);
    // Points far past the 128 bytes and is still positive as a signed 32-bit number, so a test for
    // negative offsets alone would not catch it.
    Put32(outsidePe, 0x3C, 0x7FFFFFF0);
    // Keeps the byte at 0x44 but not the one at 0x45, so the signature is complete and only half
    // of the machine type is there.
    QByteArray machineCut = MakePe(0x014c).left(0x45);
    const std::vector<TBitnessCase> cases = {
        {"missing", std::nullopt, 0},
        {"empty", QByteArray(), -1},
        {"text", QByteArray("Notes about the converter library\n"), -1},
        {"PE i386", MakePe(0x014c), 32},
        {"PE x86-64", MakePe(0x8664), 64},
        {"PE ARM64", MakePe(0xAA64), 64},
        {"PE signature wrong", MakePe(0x014c, QByteArray("PX\0\0", 4)), -1},
        {"PE offset outside the file", outsidePe, -1},
        {"PE machine field cut off", machineCut, -1},
        {"MZ shorter than its header", QByteArray("MZ\x90\0", 4), -1},
        {"ELF class 1",
         QByteArray("\x7f"
                    "ELF\x01\x01\x01",
                    7),
         32},
        {"ELF class 2",
         QByteArray("\x7f"
                    "ELF\x02\x01\x01",
                    7),
         64},
        {"ELF class 0",
         QByteArray("\x7f"
                    "ELF\x00\x01\x01",
                    7),
         -1},
        {"ELF magic only",
         QByteArray("\x7f"
                    "ELF"),
         -1},
    };
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("bitness"));
    for (const TBitnessCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case has a file of its own, so "missing" cannot find one left by another case.
        const QString path = folder + QString::fromLatin1(c.Name);
        if (c.Content) {
            ASSERT_TRUE(testutils::WriteFile(path, *c.Content));
        }
        EXPECT_EQ(ReadExecutableBitness(path), c.Bitness);
    }
    // A real program as a cross-check: with 8-byte pointers it must read as 64.
    EXPECT_EQ(ReadExecutableBitness(ProgramPath()), int(sizeof(void*) * 8));
}

// ---------------------------------------------------------------------------------------------------------------
// Libraries

TEST(DynamicLibrary, FailsWithTheLoadersMessage)
{
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("libs"));
    const QString text = folder + QStringLiteral("text.so");
    ASSERT_TRUE(testutils::WriteFile(text, "not a library, just long enough to have a header's worth of bytes\n"));
    // A missing file, a file that is no library, and an empty path must all fail alike.
    for (const QString& path : {folder + QStringLiteral("missing.so"), text, QString()}) {
        SCOPED_TRACE(path.toStdString());
        TDynamicLibrary library;
        EXPECT_FALSE(library.Load(path));
        EXPECT_FALSE(library.IsLoaded());
        EXPECT_FALSE(library.LastError().isEmpty());
        // Every text contains the empty string, so the check would prove nothing for the empty
        // path.
        if (!path.isEmpty()) {
            EXPECT_TRUE(library.LastError().contains(path)) << library.LastError().toStdString();
        }
        // "cos" is a name the program's own libraries may well provide. The null result shows that
        // a library that failed to load does not fall back to searching those.
        EXPECT_EQ(library.Resolve("cos"), nullptr);
    }
}

TEST(DynamicLibrary, LoadsByFullPathAndFindsItsFolder)
{
    // Where the system's libm lives, asked of the loader rather than guessed.
    void* system = dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(system, nullptr) << dlerror();
    // The address that the class under test must find again below.
    void* systemCos = dlsym(system, "cos");
    Dl_info info{};
    ASSERT_NE(dladdr(systemCos, &info), 0);
    const QString path = QFile::decodeName(info.dli_fname);
    // Both the load by full path and the folder comparison further down need an absolute path.
    ASSERT_TRUE(path.startsWith(QLatin1Char('/'))) << path.toStdString();

    TDynamicLibrary library;
    ASSERT_TRUE(library.Load(path)) << library.LastError().toStdString();
    EXPECT_TRUE(library.IsLoaded());
    auto cosine = reinterpret_cast<double (*)(double)>(library.Resolve("cos"));
    ASSERT_NE(cosine, nullptr);
    // The loader maps a library once and counts its openings, so both handles lead to the same
    // address.
    EXPECT_EQ(reinterpret_cast<void*>(cosine), systemCos) << "the same library, counted twice";
    EXPECT_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(library.Resolve("no_such_symbol_anywhere"), nullptr);
    // Cuts after the last slash and keeps it: "/usr/lib/libm.so.6" would give "/usr/lib/".
    EXPECT_EQ(ModuleFolderOf(reinterpret_cast<void*>(cosine)), path.left(path.lastIndexOf(QLatin1Char('/')) + 1));

    library.Unload();
    EXPECT_FALSE(library.IsLoaded());
    // The library is still mapped here, because the test's own handle stays open until the next
    // line. The null must therefore come from the object's unloaded state.
    EXPECT_EQ(library.Resolve("cos"), nullptr);
    dlclose(system);
}

// Never called; only its address is used, as one that surely lies in this executable.
void FunctionInThisProgram() {}

TEST(DynamicLibrary, ModuleFolderOfTheProgramItself)
{
    EXPECT_EQ(ModuleFolderOf(reinterpret_cast<void*>(&FunctionInThisProgram)), ProgramFolder());
    // No address belongs to no module, which gives an empty string and not some default folder.
    EXPECT_EQ(ModuleFolderOf(nullptr), QString());
}

} // namespace
