// Which file system holds a folder: the mount found in a mountinfo text (escaped names, mounts on mounts, a mount on
// a parent that hides a deeper one), the comparison of two identities, and a real mount and unmount where the test
// may mount (as root; skipped elsewhere).

#include "FileSystemIdentity.h"
#include "MountTable.h"
#include "testutils.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

namespace {

// The backslash is doubled for C++, so the parser meets \040, the octal form of a space. Some
// lines carry an optional field such as shared:5 and others none, so the " - " separator has to be
// searched for, not counted to. The line order is the mount order.
const QByteArray MountInfo = "22 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
                             "40 22 8:17 / /media/ann/My\\040Card rw,nosuid shared:5 - vfat /dev/sdb1 rw\n"
                             "41 22 0:50 / /mnt rw - tmpfs tmpfs rw\n"
                             "42 41 0:51 / /mnt/stack rw - tmpfs tmpfs rw\n"
                             "43 41 8:33 / /mnt/stack rw - exfat /dev/sdc1 rw\n"
                             "44 22 8:49 / /srv/deep rw - xfs /dev/sdd1 rw\n"
                             "45 22 0:52 / /srv rw - nfs4 host:/srv rw\n";

// Device is the major:minor pair in a line's third field. It narrows the search to the mounts of
// the file system the path lies on.
struct THoldingCase {
    const char* Name;
    const char* Path;
    const char* Device;
    const char* MountPoint;
    const char* Type;
};

class MountHoldingCases : public ::testing::TestWithParam<THoldingCase> {};

TEST_P(MountHoldingCases, FindsTheMountThatHoldsThePath)
{
    const THoldingCase& c = GetParam();
    const std::optional<TMountEntry> mount =
        MountHolding(ParseMountInfo(MountInfo), QString::fromUtf8(c.Path), QString::fromLatin1(c.Device));
    // Stops here on an empty result, because the lines below dereference it.
    ASSERT_TRUE(mount);
    EXPECT_EQ(mount->MountPoint, QString::fromUtf8(c.MountPoint));
    EXPECT_EQ(mount->Type, QString::fromUtf8(c.Type));
}

// The generator turns each Name into part of the test's name, so it must be unique and free of
// spaces. In NotAPrefixByName the path continues the card's mount point with "s" instead of "/",
// so only the root holds it.
INSTANTIATE_TEST_SUITE_P(
    Paths, MountHoldingCases,
    ::testing::Values(THoldingCase{"Root", "/home/ann/Music", "254:0", "/", "ext4"},
                      THoldingCase{"EscapedName", "/media/ann/My Card/Music", "8:17", "/media/ann/My Card", "vfat"},
                      THoldingCase{"NotAPrefixByName", "/media/ann/My Cards", "254:0", "/", "ext4"},
                      THoldingCase{"LastOfAStack", "/mnt/stack/a", "8:33", "/mnt/stack", "exfat"},
                      // /srv was mounted after /srv/deep and hides it: the device says which one holds the path.
                      THoldingCase{"HiddenByAParent", "/srv/deep/x", "0:52", "/srv", "nfs4"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(FileSystemIdentity, SameAsComparesTheUUIDOnlyWhereBothKnowIt)
{
    const TFileSystemIdentity card{"/media/c", "vfat", "1234-ABCD"};
    // Only the letter case of the UUID differs, which must not make it another file system.
    EXPECT_TRUE(card.SameAs({"/media/c", "vfat", "1234-abcd"}));
    EXPECT_TRUE(card.SameAs({"/media/c", "vfat", ""})) << "udev had not named it yet";
    EXPECT_FALSE(card.SameAs({"/media/c", "vfat", "9999-0000"})) << "another card in the slot";
    // An equal UUID does not outweigh another mount point here, nor another type in the next
    // check.
    EXPECT_FALSE(card.SameAs({"/", "vfat", "1234-ABCD"}));
    EXPECT_FALSE(card.SameAs({"/media/c", "exfat", "1234-ABCD"}));
}

TEST(FileSystemIdentity, ARealMountAndItsBareMountPoint)
{
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("card")) + QStringLiteral("mount");
    ASSERT_TRUE(QDir().mkpath(folder));
    QString error;
    // Before the mount, the folder belongs to whatever file system holds the scratch folder. This
    // is the identity to compare with later.
    const std::optional<TFileSystemIdentity> bare = ReadFileSystemIdentity(folder, error);
    ASSERT_TRUE(bare) << error.toStdString();
    if (::mount("none", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
    // The trailing slash is deliberate: the mount point expected below has none.
    const std::optional<TFileSystemIdentity> mounted = ReadFileSystemIdentity(folder + QStringLiteral("/"), error);
    ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
    // Checked only after the unmount, since a failing ASSERT leaves the test at once and would
    // leave the tmpfs mounted.
    ASSERT_TRUE(mounted) << error.toStdString();
    EXPECT_EQ(mounted->MountPoint, QDir(folder).canonicalPath());
    EXPECT_EQ(mounted->Type, QStringLiteral("tmpfs"));
    EXPECT_NE(bare->MountPoint, mounted->MountPoint);
    EXPECT_FALSE(bare->SameAs(*mounted));
    // With the tmpfs detached, the same path must lead back to the first identity.
    const std::optional<TFileSystemIdentity> after = ReadFileSystemIdentity(folder, error);
    ASSERT_TRUE(after) << error.toStdString();
    EXPECT_TRUE(after->SameAs(*bare));
}

} // namespace
