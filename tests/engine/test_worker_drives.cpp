// Profiles whose drive is not there: a destination or a source folder that is on another file system than when the
// profile was last served (an unplugged card's empty mount point) gets nothing written and loses nothing, the run
// says so, and the profile is served again once the drive is back. The file systems are stood in for through the
// worker's guard; the real reading of them is tested in tests/platform.

#include "FileSystem.h"
#include "FileSystemGuard.h"
#include "FileSystemIdentity.h"
#include "ProfileData.h"
#include "testutils.h"
#include "workerfixture.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

using namespace workerfixture;

namespace {

const TFileSystemIdentity Card{QStringLiteral("/media/ann/CARD"), QStringLiteral("vfat"), QStringLiteral("1234-ABCD")};
const TFileSystemIdentity SystemDisk{QStringLiteral("/"), QStringLiteral("ext4"), QString()};
const TFileSystemIdentity OtherCard{QStringLiteral("/media/ann/CARD"), QStringLiteral("vfat"),
                                    QStringLiteral("9999-0000")};

void Touch(const QString& Path)
{
    QDir().mkpath(QFileInfo(Path).absolutePath());
    ASSERT_TRUE(testutils::WriteFile(Path, "copy\n")) << Path.toStdString();
}

// A worker whose profile's folders are on the file systems the test says, by folder; any other folder on the
// system disk.
struct TDrives {
    QHash<QString, TFileSystemIdentity> Of;
    QStringList Warnings;
    void Attach(TWorkerHarness& Harness)
    {
        Harness.worker().FileSystemGuard().IdentityForTesting = [this](const QString& Folder) {
            return std::optional<TFileSystemIdentity>(Of.value(Folder, SystemDisk));
        };
        Harness.worker().WarningRaised = [this](const QString& Text) { Warnings.append(Text); };
    }
};

// One cycle and its jobs.
void Replicate(TWorkerHarness& Harness)
{
    Harness.RunCycle();
    ASSERT_TRUE(Harness.DrainJobs());
}

struct TMovedCase {
    const char* Name;
    bool Destination; // which folder's drive goes
};

class DriveNotThere : public ::testing::TestWithParam<TMovedCase> {};

TEST_P(DriveNotThere, NothingIsWrittenOrDeletedUntilTheDriveIsBack)
{
    const TTree tree = MakeTree();
    WriteAudio(tree.Source + QStringLiteral("kept.flac"));
    WriteAudio(tree.Source + QStringLiteral("removed.flac"));
    const TProfileData profile = SaveProfiles({ProfileFor(tree)}).front();
    TDrives drives;
    const QString moving = GetParam().Destination ? tree.Destination : tree.Source;
    drives.Of.insert(moving, Card);

    TWorkerHarness harness;
    drives.Attach(harness);
    Replicate(harness);
    // The first run records where the folders are, without a word to the user.
    EXPECT_TRUE(harness.Shared.RunProblems().isEmpty()) << harness.Shared.RunProblems().join('\n').toStdString();
    EXPECT_TRUE(drives.Warnings.isEmpty());
    EXPECT_TRUE(harness.LogText().contains(QStringLiteral("is on vfat at /media/ann/CARD (UUID 1234-ABCD).")));
    const QStringList mirrored = {QStringLiteral("kept.mp3"), QStringLiteral("removed.mp3")};
    ASSERT_EQ(ListTree(tree.Destination), mirrored);

    // The drive goes: its mount point is a bare folder of the system disk, or another card is in the slot.
    for (const TFileSystemIdentity& elsewhere : {SystemDisk, OtherCard}) {
        drives.Of.insert(moving, elsewhere);
        WriteAudio(tree.Source + QStringLiteral("new.flac"));
        QFile::remove(tree.Source + QStringLiteral("removed.flac"));
        Touch(tree.Destination + QStringLiteral("by hand.mp3"));
        for (int cycle = 0; cycle < 2; ++cycle) {
            Replicate(harness);
            EXPECT_EQ(
                ListTree(tree.Destination),
                (QStringList{QStringLiteral("by hand.mp3"), QStringLiteral("kept.mp3"), QStringLiteral("removed.mp3")}))
                << "nothing written, nothing deleted";
            const QStringList problems = harness.Shared.RunProblems();
            ASSERT_EQ(problems.size(), 1) << problems.join('\n').toStdString();
            const QString kind = GetParam().Destination ? QStringLiteral("destination") : QStringLiteral("source");
            EXPECT_TRUE(problems.front().startsWith(
                QStringLiteral("Nothing was written or deleted in the destination folder %1 (source folder %2): the "
                               "%3 folder is on another file system than when it was last used (vfat at "
                               "/media/ann/CARD (UUID 1234-ABCD) then, %4 now)")
                    .arg(tree.Destination, tree.Source, kind, elsewhere.Description())))
                << problems.front().toStdString();
            EXPECT_TRUE(problems.front().contains(
                QStringLiteral("run \"murelo profile set %1 --%2 %3\"").arg(profile.ID).arg(kind, moving)))
                << problems.front().toStdString();
            // Told at once, once.
            EXPECT_EQ(drives.Warnings.size(), 1) << drives.Warnings.join('\n').toStdString();
        }
        // The drive is back: served again, with no one asked.
        drives.Of.insert(moving, Card);
        drives.Warnings.clear();
        Replicate(harness);
        EXPECT_TRUE(harness.Shared.RunProblems().isEmpty()) << harness.Shared.RunProblems().join('\n').toStdString();
        EXPECT_EQ(ListTree(tree.Destination), (QStringList{QStringLiteral("kept.mp3"), QStringLiteral("new.mp3")}));
        WriteAudio(tree.Source + QStringLiteral("removed.flac"));
        QFile::remove(tree.Source + QStringLiteral("new.flac"));
        Replicate(harness);
        ASSERT_EQ(ListTree(tree.Destination), mirrored);
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, DriveNotThere,
                         ::testing::Values(TMovedCase{"Destination", true}, TMovedCase{"Source", false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(DriveNotThere, AnotherDestinationOrTheCommandStartsOver)
{
    const TTree tree = MakeTree();
    WriteAudio(tree.Source + QStringLiteral("a.flac"));
    TProfileData profile = SaveProfiles({ProfileFor(tree)}).front();
    TDrives drives;
    drives.Of.insert(tree.Destination, Card);
    {
        TWorkerHarness harness;
        drives.Attach(harness);
        Replicate(harness);
        ASSERT_TRUE(harness.Shared.RunProblems().isEmpty());
    }

    // The user chose another destination folder, on the system disk: nothing remembered of it, nothing refused.
    const QString other = MakeTree(QStringLiteral("other")).Destination;
    profile.DestinationFolder = other;
    SaveProfiles({profile});
    {
        TWorkerHarness harness;
        drives.Attach(harness);
        Replicate(harness);
        EXPECT_TRUE(harness.Shared.RunProblems().isEmpty()) << harness.Shared.RunProblems().join('\n').toStdString();
        EXPECT_EQ(ListTree(other), QStringList{QStringLiteral("a.mp3")});
    }

    // Back to the first folder, now on another card: the profile was elsewhere when last served, so it starts over
    // too. Then the first card is in the slot again, but the profile knows the other one now: refused, until the
    // command forgets it (which a running worker learns at its next cycle).
    profile.DestinationFolder = tree.Destination;
    SaveProfiles({profile});
    drives.Of.insert(tree.Destination, OtherCard);
    {
        TWorkerHarness harness;
        drives.Attach(harness);
        Replicate(harness);
        EXPECT_TRUE(harness.Shared.RunProblems().isEmpty()) << harness.Shared.RunProblems().join('\n').toStdString();
        drives.Of.insert(tree.Destination, Card);
        QFile::remove(tree.Destination + QStringLiteral("a.mp3"));
        Replicate(harness);
        EXPECT_EQ(harness.Shared.RunProblems().size(), 1);
        EXPECT_TRUE(ListTree(tree.Destination).isEmpty());
        QString error;
        ASSERT_TRUE(TFileSystemGuard::Forget(QString(), profile.ID, true, error)) << error.toStdString();
        Replicate(harness);
        EXPECT_TRUE(harness.Shared.RunProblems().isEmpty()) << harness.Shared.RunProblems().join('\n').toStdString();
        EXPECT_EQ(ListTree(tree.Destination), QStringList{QStringLiteral("a.mp3")});
    }
}

// A real drive, a tmpfs, pulled out between the cycle and its jobs (as root; skipped where the test may not mount):
// the jobs not started yet never reach the bare mount point, nor is the one that was running published there, and
// the next cycle refuses. (A bind mount would not do:
// it keeps the device of the file system it shows, as the bare folder has it.)
TEST(DriveNotThere, ADrivePulledOutDuringTheRunGetsNoMoreJobs)
{
    const TTree tree = MakeTree();
    for (int file = 0; file < 6; ++file)
        WriteAudio(tree.Source + QStringLiteral("%1.flac").arg(file));
    const QByteArray mountPoint = QFile::encodeName(ExcludeTrailingSeparator(tree.Destination));
    if (::mount("none", mountPoint.constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
    SaveProfiles({ProfileFor(tree)}, 1);
    TWorkerHarness harness;
    harness.RunCycle();
    harness.worker().RunJobStep();
    const int onCard = int(ListTree(tree.Destination).size());
    ::umount2(mountPoint.constData(), MNT_DETACH);
    ASSERT_TRUE(harness.DrainJobs());
    EXPECT_TRUE(ListTree(tree.Destination).isEmpty()) << ListTree(tree.Destination).join(' ').toStdString();
    EXPECT_LT(onCard, 6) << "the run had work left when the drive went";
    EXPECT_TRUE(harness.LogText().contains(QStringLiteral("Nothing more is written for the destination folder")));
    harness.RunCycle();
    ASSERT_EQ(harness.Shared.RunProblems().size(), 1);
    EXPECT_TRUE(harness.Shared.RunProblems().front().contains(QStringLiteral("on another file system")));
}

} // namespace
