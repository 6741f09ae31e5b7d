// "murelo --once" over a destination on a drive that comes and goes, stood in for by a bind mount of a scratch folder
// (as root; skipped where the test may not mount): while the drive is away its bare mount point gets nothing and the
// summary says why with exit code 1; back, the profile is served again; "profile set --destination" takes the bare
// folder as the new drive.

#include "e2e_support.h"
#include "testutils.h"

#include <QDir>
#include <QFile>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

using e2e::Text;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

class DriveRun : public e2e::TMirrorTest {
protected:
    void TearDown() override
    {
        if (FMounted)
            ::umount2(QFile::encodeName(Destination).constData(), MNT_DETACH);
    }
    bool Plug()
    {
        FMounted = ::mount(QFile::encodeName(FCard).constData(), QFile::encodeName(Destination).constData(), nullptr,
                           MS_BIND, nullptr) == 0;
        return FMounted;
    }
    void Unplug()
    {
        ASSERT_EQ(::umount2(QFile::encodeName(Destination).constData(), 0), 0) << std::strerror(errno);
        FMounted = false;
    }
    e2e::TRunResult Once(int ExpectedExitCode)
    {
        e2e::TRunResult run = Home.Run({QStringLiteral("--once")});
        EXPECT_TRUE(run.Finished && !run.Crashed) << Text(run.Err.right(3000));
        EXPECT_EQ(run.ExitCode, ExpectedExitCode) << Text(run.Out) << Text(run.Err.right(3000));
        return run;
    }

    QString FCard;
    bool FMounted = false;
};

TEST_F(DriveRun, ABareMountPointGetsNothingUntilTheDriveIsBackOrChosen)
{
    ASSERT_EQ(e2e::MakeLibrary(Source, e2e::SampleLibrary()), QString());
    FCard = Work + QStringLiteral("card/");
    ASSERT_TRUE(QDir().mkpath(FCard));
    if (!Plug())
        GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
    const int id = Home.AddProfile({QStringLiteral("--source"), Source, QStringLiteral("--destination"), Destination});
    ASSERT_GT(id, 0);
    const e2e::TRunResult first = Once(0);
    EXPECT_THAT(Text(first.Out), Not(HasSubstr("Problem:")));
    const QStringList mirrored = e2e::ListFiles(FCard);
    ASSERT_FALSE(mirrored.isEmpty());

    Unplug();
    const e2e::TRunResult away = Once(1);
    EXPECT_THAT(Text(away.Out),
                HasSubstr(Text(QStringLiteral("Problem: Nothing was written or deleted in the destination folder %1 "
                                              "(source folder %2): the destination folder is on another file system "
                                              "than when it was last used")
                                   .arg(Destination, Source))));
    EXPECT_THAT(
        Text(away.Out),
        HasSubstr(Text(QStringLiteral("run \"murelo profile set %1 --destination %2\"").arg(id).arg(Destination))));
    EXPECT_THAT(e2e::ListFiles(Destination), IsEmpty()) << "the system disk got nothing";

    ASSERT_TRUE(Plug());
    QFile::remove(FCard + mirrored.last());
    const e2e::TRunResult back = Once(0);
    EXPECT_THAT(Text(back.Out), Not(HasSubstr("Problem:")));
    EXPECT_EQ(e2e::ListFiles(FCard), mirrored);

    // The user takes the folder as it is now for the new drive.
    Unplug();
    const e2e::TRunResult set = Home.Run({QStringLiteral("profile"), QStringLiteral("set"), QString::number(id),
                                          QStringLiteral("--destination"), Destination});
    ASSERT_EQ(set.ExitCode, 0) << Text(set.Err);
    const e2e::TRunResult chosen = Once(0);
    EXPECT_THAT(Text(chosen.Out), Not(HasSubstr("Problem:")));
    EXPECT_EQ(e2e::ListFiles(Destination), mirrored);
}

} // namespace
