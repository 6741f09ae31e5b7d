// The shared file-system helpers: the owned descriptor, existence and identity checks over files, folders and
// links, the separator rules, and the checked copy with its errors.

#include "FileSystem.h"
#include "MountTable.h"
#include "ParallelWork.h"
#include "testutils.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <ostream>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

QByteArray Native(const QString& Path)
{
    return QFile::encodeName(Path);
}

bool DescriptorOpen(int Fd)
{
    return ::fcntl(Fd, F_GETFD) != -1;
}

struct TSeparatorCase {
    const char* Name;
    const char* Folder;
    const char* Included;
    const char* Excluded;
};

std::ostream& operator<<(std::ostream& Out, const TSeparatorCase& Case)
{
    return Out << '"' << Case.Folder << '"';
}

class TSeparators : public testing::TestWithParam<TSeparatorCase> {};

TEST_P(TSeparators, AddOrTakeOffTheTrailingSeparator)
{
    const TSeparatorCase& c = GetParam();
    EXPECT_EQ(IncludeTrailingSeparator(QString::fromUtf8(c.Folder)), QString::fromUtf8(c.Included));
    EXPECT_EQ(ExcludeTrailingSeparator(QString::fromUtf8(c.Folder)), QString::fromUtf8(c.Excluded));
}

INSTANTIATE_TEST_SUITE_P(FileSystem, TSeparators,
                         testing::Values(
                             // An empty folder stays empty: "/" would name the root of the file system.
                             TSeparatorCase{"Empty", "", "", ""},
                             // The root keeps its only separator.
                             TSeparatorCase{"Root", "/", "/", "/"}, TSeparatorCase{"RootTwice", "//", "//", "/"},
                             TSeparatorCase{"Bare", "/music", "/music/", "/music"},
                             TSeparatorCase{"WithSeparator", "/music/", "/music/", "/music"},
                             TSeparatorCase{"WithTwoSeparators", "/music//", "/music//", "/music"},
                             TSeparatorCase{"Relative", "Rock/Live", "Rock/Live/", "Rock/Live"}),
                         [](const testing::TestParamInfo<TSeparatorCase>& Info) { return Info.param.Name; });

// A folder holding each kind of entry the checks tell apart.
class TEntries : public testing::Test {
protected:
    void SetUp() override
    {
        FFolder = testutils::MakeScratchFolder(QStringLiteral("entries"));
        ASSERT_TRUE(testutils::WriteFile(FFolder + QStringLiteral("file"), "data"));
        ASSERT_TRUE(testutils::WriteFile(FFolder + QStringLiteral("other"), "data"));
        ASSERT_EQ(::mkdir(Path("folder").constData(), 0700), 0);
        ASSERT_EQ(::symlink("file", Path("link-to-file").constData()), 0);
        ASSERT_EQ(::symlink("folder", Path("link-to-folder").constData()), 0);
        ASSERT_EQ(::symlink("missing", Path("dangling").constData()), 0);
        ASSERT_EQ(::link(Path("file").constData(), Path("hard-link").constData()), 0);
    }
    QByteArray Path(const char* Name) const { return Native(FFolder) + Name; }

    QString FFolder;
};

TEST_F(TEntries, ExistsEntryExistsAndIsFolder)
{
    struct TCase {
        const char* Name;
        bool Exists, EntryExists, IsFolder;
    };
    const TCase cases[] = {
        {"file", true, true, false},
        {"folder", true, true, true},
        {"folder/", true, true, true},
        {"link-to-file", true, true, false},
        {"link-to-folder", true, true, true},
        // A link that leads nowhere is an entry, but nothing exists there.
        {"dangling", false, true, false},
        {"missing", false, false, false},
        // A name below a file is no entry at all (ENOTDIR, not a failure of the check).
        {"file/below", false, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Exists(Path(c.Name)), c.Exists);
        EXPECT_EQ(EntryExists(Path(c.Name)), c.EntryExists);
        EXPECT_EQ(IsFolder(Path(c.Name)), c.IsFolder);
    }
}

TEST_F(TEntries, SameFileByIdentityNotByName)
{
    struct TCase {
        const char* First;
        const char* Second;
        bool Same;
    };
    const TCase cases[] = {
        {"file", "file", true},
        {"file", "link-to-file", true},
        {"file", "hard-link", true},
        {"folder", "link-to-folder/", true},
        // Equal content is not the same file.
        {"file", "other", false},
        {"file", "missing", false},
        {"dangling", "missing", false},
        // One path names one file even when nothing is there: a copy onto itself is still caught.
        {"missing", "missing", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.First) + " / " + c.Second);
        EXPECT_EQ(SameFile(Path(c.First), Path(c.Second)), c.Same);
        EXPECT_EQ(SameFile(Path(c.Second), Path(c.First)), c.Same);
    }
}

TEST(FileSystem, DescriptorClosesOnceWhereverItGoes)
{
    const QByteArray path = Native(testutils::MakeScratchFolder(QStringLiteral("descriptor")) + "file");
    ASSERT_TRUE(testutils::WriteFile(QFile::decodeName(path), "data"));

    int fd = -1;
    {
        const TFileDescriptor file(::open(path.constData(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(file.valid());
        fd = file.get();
    }
    EXPECT_FALSE(DescriptorOpen(fd)) << "closed at the end of its scope";

    TFileDescriptor first(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    fd = first.get();
    TFileDescriptor second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), fd);
    EXPECT_TRUE(DescriptorOpen(fd)) << "a move hands the descriptor on without closing it";
    second.reset(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(DescriptorOpen(fd)) << "reset closes the one it held";
    fd = second.get();
    EXPECT_EQ(second.Close(), 0);
    EXPECT_FALSE(second.valid());
    EXPECT_FALSE(DescriptorOpen(fd));
    EXPECT_EQ(second.Close(), 0) << "closing an empty owner is no failure";

    TFileDescriptor kept(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    fd = kept.release();
    EXPECT_FALSE(kept.valid());
    EXPECT_TRUE(DescriptorOpen(fd)) << "release gives it up without closing it";
    ::close(fd);
}

TEST(FileSystem, SyncToDiskReportsTheSystemsReason)
{
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("sync"));
    ASSERT_TRUE(testutils::WriteFile(folder + QStringLiteral("file"), "data"));
    EXPECT_EQ(SyncToDisk(Native(folder + QStringLiteral("file")), false), 0);
    EXPECT_EQ(SyncToDisk(Native(folder), true), 0);
    EXPECT_EQ(SyncToDisk(Native(folder + QStringLiteral("missing")), false), ENOENT);
    EXPECT_EQ(SyncToDisk(Native(folder + QStringLiteral("file")), true), ENOTDIR);
}

// A source larger than the copy's buffer, with no repeating pattern, so a lost or repeated block shows.
QByteArray CopySource()
{
    QByteArray data(3 * (1 << 20) + 12345, Qt::Uninitialized);
    uint32_t state = 2463534242u;
    for (char& byte : data) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = char(state);
    }
    return data;
}

TEST(FileSystem, CheckedCopyCopiesEveryByteWithItsOwnMode)
{
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("copy"));
    const QString source = folder + QStringLiteral("source");
    const QByteArray data = CopySource();
    ASSERT_TRUE(testutils::WriteFile(source, data));
    // A read-only source still gives a copy its owner may write (and later replace or tag).
    ASSERT_EQ(::chmod(Native(source).constData(), 0444), 0);

    EXPECT_EQ(CopyFileChecked(Native(source), Native(folder + QStringLiteral("new")), TCopyTarget::New), 0);
    EXPECT_EQ(testutils::ReadFile(folder + QStringLiteral("new")), data);
    struct stat status {};
    ASSERT_EQ(::stat(Native(folder + QStringLiteral("new")).constData(), &status), 0);
    EXPECT_NE(status.st_mode & S_IWUSR, 0u);

    // Replace truncates a longer file it writes over; New never touches an existing one.
    const QString longer = folder + QStringLiteral("longer");
    ASSERT_TRUE(testutils::WriteFile(longer, data + data));
    EXPECT_EQ(CopyFileChecked(Native(source), Native(longer), TCopyTarget::New), EEXIST);
    EXPECT_EQ(testutils::ReadFile(longer), data + data);
    EXPECT_EQ(CopyFileChecked(Native(source), Native(longer), TCopyTarget::Replace), 0);
    EXPECT_EQ(testutils::ReadFile(longer), data);
}

TEST(FileSystem, CheckedCopyGivesTheFirstFailuresReason)
{
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("copy-errors"));
    const QString source = folder + QStringLiteral("source");
    ASSERT_TRUE(testutils::WriteFile(source, CopySource()));

    // A missing source makes no target.
    EXPECT_EQ(CopyFileChecked(Native(folder + QStringLiteral("missing")), Native(folder + QStringLiteral("target")),
                              TCopyTarget::New),
              ENOENT);
    EXPECT_FALSE(Exists(Native(folder + QStringLiteral("target"))));
    EXPECT_EQ(CopyFileChecked(Native(source), Native(folder + QStringLiteral("no-folder/target")), TCopyTarget::New),
              ENOENT);
    EXPECT_EQ(CopyFileChecked(Native(folder), Native(folder + QStringLiteral("target")), TCopyTarget::Replace), EISDIR);
    // Every write is checked: a device that is always full fails the copy with the system's reason.
    if (!Exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full on this system";
    EXPECT_EQ(CopyFileChecked(Native(source), "/dev/full", TCopyTarget::Replace), ENOSPC);
}

// Sets the umask for a scope: private folders must come out private whatever the user's umask.
class TUmask {
public:
    explicit TUmask(mode_t Mask) : FSaved(::umask(Mask)) {}
    ~TUmask() { ::umask(FSaved); }

private:
    mode_t FSaved;
};

TEST(FileSystem, PrivateFolderMakesMissingPartsPrivateAndLeavesTheRest)
{
    const QString base = testutils::MakeScratchFolder(QStringLiteral("private"));
    ASSERT_EQ(::chmod(Native(base).constData(), 0755), 0);
    for (const mode_t mask : {mode_t(022), mode_t(0277), mode_t(0)}) {
        SCOPED_TRACE(mask);
        const QString top = base + QStringLiteral("m%1").arg(mask, 0, 8);
        {
            const TUmask umask(mask);
            EXPECT_EQ(CreatePrivateFolder(Native(top + QStringLiteral("/state/logs/"))), 0);
        }
        for (const char* part : {"", "/state", "/state/logs"})
            EXPECT_EQ(testutils::FileMode(top + QLatin1String(part)), 0700u) << part;
    }
    EXPECT_EQ(testutils::FileMode(base), 0755u) << "an existing parent is left as it was";

    // A folder that exists (one the user chose) is not changed; one blocked by a file is the system's error.
    const QString chosen = base + QStringLiteral("chosen");
    ASSERT_EQ(::mkdir(Native(chosen).constData(), 0750), 0);
    ASSERT_EQ(::chmod(Native(chosen).constData(), 0750), 0);
    EXPECT_EQ(CreatePrivateFolder(Native(chosen)), 0);
    EXPECT_EQ(testutils::FileMode(chosen), 0750u);
    ASSERT_TRUE(testutils::WriteFile(base + QStringLiteral("file"), "x"));
    EXPECT_EQ(CreatePrivateFolder(Native(base + QStringLiteral("file/logs"))), ENOTDIR);
}

TEST(FileSystem, PrivateAppendCreatesOwnerOnlyFilesAndTightensOlderOnes)
{
    struct TCase {
        const char* Name;
        const char* Existing; // nullptr: no file yet
        mode_t ExistingMode;
    };
    const std::vector<TCase> cases = {
        {"new", nullptr, 0},
        {"older, readable by all", "line 1\n", 0644},
        {"older, group may write", "line 1\n", 0660},
        {"already private", "line 1\n", 0600},
        {"older, executable by all", "line 1\n", 0755},
    };
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("append"));
    const TUmask umask(0);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = folder + QLatin1String(c.Name);
        if (c.Existing) {
            ASSERT_TRUE(testutils::WriteFile(path, c.Existing));
            ASSERT_EQ(::chmod(Native(path).constData(), c.ExistingMode), 0);
        }
        TFileDescriptor file(OpenPrivateFileForAppend(Native(path)));
        ASSERT_TRUE(file.valid());
        ASSERT_EQ(::write(file.get(), "line 2\n", 7), 7);
        EXPECT_EQ(testutils::FileMode(path), c.Existing ? c.ExistingMode & 0700 : 0600u);
        EXPECT_EQ(testutils::ReadFile(path), QByteArray(c.Existing ? c.Existing : "") + "line 2\n");
    }
    EXPECT_EQ(OpenPrivateFileForAppend(Native(folder + QStringLiteral("missing/file"))), -1);
}

// The mount table of a machine with a card on fusefat, a stick on the kernel's vfat (its mount point with a space),
// NTFS and exFAT drives through their kernel and FUSE drivers, a mount over a folder of the card, a mount point that
// only starts like the card's, two mounts at one place, and a line that is no mount at all.
const char* const MountInfoFixture =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
    "51 22 0:45 / /media/card rw,nosuid,nodev,relatime - fuse.fusefat fusefat rw,user_id=0,group_id=0\n"
    "52 22 8:17 / /media/usb\\040stick rw,relatime shared:30 master:2 - vfat /dev/sdb1 rw,fmask=0022,utf8\n"
    "53 22 0:50 / /media/win rw,relatime - fuseblk /dev/qm-no-such-drive rw,user_id=0,allow_other\n"
    "54 22 0:51 / /media/ntfs-3g rw - fuseblk ntfs-3g rw,user_id=0\n"
    "55 22 0:52 / /media/exfat-fuse rw - fuse.exfat /dev/sdd1 rw\n"
    "56 22 8:65 / /media/exfat rw - exfat /dev/sde1 rw\n"
    "57 22 8:81 / /media/ntfs3 rw - ntfs3 /dev/sdf1 rw\n"
    "58 51 0:53 / /media/card/inner rw - tmpfs tmpfs rw\n"
    "59 22 8:97 / /media/cardigan rw - ext4 /dev/sdg1 rw\n"
    "60 22 8:113 / /media/stacked rw - vfat /dev/sdh1 rw\n"
    "61 60 8:129 / /media/stacked rw - ext4 /dev/sdi1 rw\n"
    "62 22 0:54 / /media/old rw - msdos /dev/fd0 rw\n"
    "this line has no fields of a mount\n";

TEST(MountTable, TheMountHoldingAPathAndWhetherItIsFatOrNtfs)
{
    const std::vector<TMountEntry> mounts = ParseMountInfo(MountInfoFixture);
    ASSERT_EQ(mounts.size(), 13u);
    EXPECT_EQ(mounts[1], (TMountEntry{"/media/card", "fuse.fusefat", "fusefat", "0:45"}));

    struct TCase {
        const char* Path;
        const char* MountPoint;
        const char* Type;
        bool FatOrNtfs;
    };
    const TCase cases[] = {
        {"/home/user/music", "/", "ext4", false},
        {"/", "/", "ext4", false},
        {"/media/card", "/media/card", "fuse.fusefat", true},
        {"/media/card/copy/AC_DC", "/media/card", "fuse.fusefat", true},
        // A mount over a folder of the card is what holds that folder.
        {"/media/card/inner/copy", "/media/card/inner", "tmpfs", false},
        // A mount point that merely starts like the path's folder does not hold it.
        {"/media/cardigan/copy", "/media/cardigan", "ext4", false},
        {"/media/usb stick/copy", "/media/usb stick", "vfat", true},
        // fuseblk over a drive nothing recorded tells nothing; an ntfs-3g source does.
        {"/media/win/copy", "/media/win", "fuseblk", false},
        {"/media/ntfs-3g/copy", "/media/ntfs-3g", "fuseblk", true},
        {"/media/exfat-fuse/copy", "/media/exfat-fuse", "fuse.exfat", true},
        {"/media/exfat/copy", "/media/exfat", "exfat", true},
        {"/media/ntfs3/copy", "/media/ntfs3", "ntfs3", true},
        {"/media/old", "/media/old", "msdos", true},
        // The later of two mounts at one place hides the other.
        {"/media/stacked/copy", "/media/stacked", "ext4", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path);
        const std::optional<TMountEntry> mount = MountHolding(mounts, QString::fromUtf8(c.Path));
        ASSERT_TRUE(mount.has_value());
        EXPECT_EQ(mount->MountPoint, QString::fromUtf8(c.MountPoint));
        EXPECT_EQ(mount->Type, QString::fromUtf8(c.Type));
        EXPECT_EQ(IsFatOrNtfs(*mount), c.FatOrNtfs);
    }
    // Without a root mount a path outside every mount point has none.
    EXPECT_FALSE(MountHolding({mounts[1]}, QStringLiteral("/home/user")).has_value());
}

// Work spread over threads: every index is done exactly once, by more than one thread when there is enough of it,
// and a piece that raises costs only itself.
TEST(ParallelWork, EveryIndexOnceWhateverTheCount)
{
    for (const size_t count : {size_t(0), size_t(1), size_t(3), size_t(4), size_t(257), size_t(5000)}) {
        std::vector<std::atomic<int>> done(count);
        std::mutex lock;
        std::set<std::thread::id> threads;
        RunInParallel(count, [&](size_t Index) {
            done[Index]++;
            {
                std::lock_guard guard(lock);
                threads.insert(std::this_thread::get_id());
            }
            if (Index % 7 == 3)
                throw std::runtime_error("one piece fails");
            // Long enough for the other threads to take their share.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        });
        for (size_t i = 0; i < count; ++i)
            EXPECT_EQ(done[i].load(), 1) << "index " << i << " of " << count;
        if (count >= 257 && ParallelWorkThreads() > 1) {
            EXPECT_GT(threads.size(), 1u) << count;
        }
    }
}

} // namespace
