// "murelo --once" into a mirror on a FAT file system: an image made with mkfs.fat and mounted through fusefat, as a
// memory card or a player's drive is used where the kernel has no FAT driver. Such a file system takes names without
// regard to case, numbers every name of a file apart, and refuses some characters. Skipped where FUSE cannot mount.

#include "e2e_support.h"
#include "testutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using e2e::Text;
using e2e::TRunResult;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

dev_t DeviceOf(const QString& Path)
{
    struct stat status = {};
    return ::stat(QFile::encodeName(Path).constData(), &status) == 0 ? status.st_dev : dev_t(0);
}

class FatMirror : public e2e::TMirrorTest {
protected:
    void SetUp() override
    {
        TMirrorTest::SetUp();
        for (const char* tool : {"mkfs.fat", "fusefat", "fusermount"})
            if (FindTool(tool).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fuse < 0)
            GTEST_SKIP() << "/dev/fuse cannot be opened: " << std::strerror(errno);
        ::close(fuse);

        const QString image = Work + QStringLiteral("fat.img");
        FMountPoint = Work + QStringLiteral("fat");
        ASSERT_TRUE(QDir().mkpath(FMountPoint));
        // 16 MB: FAT16, as on a small card.
        const QString made = fixtures::RunProgram(FindTool("mkfs.fat"), {QStringLiteral("-C"), image, "16384"});
        ASSERT_EQ(made, QString());
        const QString mounted = fixtures::RunProgram(FindTool("fusefat"),
                                                     {QStringLiteral("-o"), QStringLiteral("rw+"), image, FMountPoint});
        if (!mounted.isEmpty() || DeviceOf(FMountPoint) == DeviceOf(Work))
            GTEST_SKIP() << "the FAT image cannot be mounted here: " << Text(mounted);
        FMounted = true;
        Destination = FMountPoint + QStringLiteral("/copy/");
        ASSERT_TRUE(QDir().mkpath(Destination));
    }

    void TearDown() override
    {
        if (!FMounted)
            return;
        // A file system just left by the program may still be busy for a moment.
        QString failure;
        for (int attempt = 0; attempt < 50; ++attempt) {
            failure = fixtures::RunProgram(FindTool("fusermount"), {QStringLiteral("-u"), FMountPoint});
            if (failure.isEmpty())
                break;
            ::usleep(100000);
        }
        EXPECT_EQ(failure, QString());
    }

    static QString FindTool(const char* Name)
    {
        return QStandardPaths::findExecutable(
            QString::fromLatin1(Name),
            {QStringLiteral("/usr/bin"), QStringLiteral("/usr/sbin"), QStringLiteral("/bin"), QStringLiteral("/sbin")});
    }

    // A short FLAC with this title (the tag is what tells two of them apart in their copy).
    void MakeTrack(const QString& Relative, const QString& Title)
    {
        const QString path = Source + Relative;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        fixtures::TPCMFormat format;
        format.Seconds = 0.5;
        ASSERT_EQ(fixtures::MakeAudio(path, format), QString());
        fixtures::TTags tags = fixtures::SampleTags();
        tags.Title = Title;
        ASSERT_TRUE(fixtures::WriteTags(path, tags));
    }

    TRunResult Once(int ExpectedExitCode)
    {
        TRunResult run = Home.Run({QStringLiteral("--once")});
        EXPECT_TRUE(run.Finished && !run.Crashed) << Text(run.Err.right(3000));
        EXPECT_EQ(run.ExitCode, ExpectedExitCode) << Text(run.Out) << Text(run.Err.right(3000));
        return run;
    }

    QString FMountPoint;
    bool FMounted = false;
};

// Two sources whose names differ in case only give one copy on FAT: the first by path keeps it and the other is
// reported, on every run, and the copy is neither made again nor handed to the other source. A copy listed in
// another case than its source's name is that copy, not one to delete and make again.
TEST_F(FatMirror, NamesThatDifferInCaseOnlyCollide)
{
    MakeTrack(QStringLiteral("Song.flac"), QStringLiteral("Upper"));
    MakeTrack(QStringLiteral("song.flac"), QStringLiteral("Lower"));
    MakeTrack(QStringLiteral("Other.flac"), QStringLiteral("Other"));
    AddProfile();
    const QString copy = Destination + QStringLiteral("Song.mp3");
    const QString collision =
        QStringLiteral("two source files give one destination file '%1': '%2' keeps it and '%3' is not converted")
            .arg(copy, Source + QStringLiteral("Song.flac"), Source + QStringLiteral("song.flac"));

    TRunResult run = Once(1);
    e2e::TSummary summary = e2e::ParseSummary(run.Out);
    EXPECT_EQ(summary.Converted, 2) << Text(run.Out);
    EXPECT_EQ(summary.Failed, 1) << Text(run.Out);
    EXPECT_THAT(Text(run.Out), HasSubstr(Text(collision)));
    ASSERT_EQ(e2e::ListFiles(Destination), (QStringList{QStringLiteral("Other.mp3"), QStringLiteral("Song.mp3")}));
    EXPECT_EQ(fixtures::ReadTags(copy).Title, QStringLiteral("Upper"));

    // The copy of Other.flac listed as OTHER.mp3, as another program may have written it: that copy is never
    // deleted, and the twins' copy stays the first one's, run after run.
    ASSERT_EQ(::rename(QFile::encodeName(Destination + "Other.mp3").constData(),
                       QFile::encodeName(Destination + "moved.mp3").constData()),
              0);
    ASSERT_EQ(::rename(QFile::encodeName(Destination + "moved.mp3").constData(),
                       QFile::encodeName(Destination + "OTHER.mp3").constData()),
              0);
    const QByteArray kept = testutils::ReadFile(copy);
    const QDateTime keptTime = e2e::ModificationTime(copy);
    for (int again = 0; again < 3; ++again) {
        run = Once(1);
        summary = e2e::ParseSummary(run.Out);
        EXPECT_EQ(summary.Deleted, 0) << Text(run.Out);
        // fusefat gives a file renamed to an upper-case short name a new time: its copy is made once more.
        if (again > 0) {
            EXPECT_EQ(summary.Converted, 0) << Text(run.Out);
        }
        EXPECT_EQ(summary.Failed, 1) << Text(run.Out);
        EXPECT_THAT(Text(run.Out), HasSubstr(Text(collision)));
        const QStringList files = e2e::ListFiles(Destination);
        EXPECT_EQ(files.size(), 2) << Text(files.join(QLatin1Char(' ')));
        EXPECT_TRUE(files.contains(QStringLiteral("Song.mp3"))) << Text(files.join(QLatin1Char(' ')));
        EXPECT_EQ(testutils::ReadFile(copy), kept);
        EXPECT_EQ(e2e::ModificationTime(copy), keptTime);
    }
}

// A folder or file name holding a character FAT refuses fails its job with that reason, not with what the
// converter made of the folder that is not there.
TEST_F(FatMirror, RefusedCharactersAreNamed)
{
    const struct {
        QString Relative; // below the source folder
        QString Reason;
    } cases[] = {
        {QStringLiteral("AC:DC/Thunder.flac"), QStringLiteral("does not allow ':' in names")},
        {QStringLiteral("Why/What? <Live>.flac"), QStringLiteral("does not allow '?', '<' or '>' in names")},
    };
    for (const auto& c : cases)
        MakeTrack(c.Relative, QStringLiteral("Refused"));
    MakeTrack(QStringLiteral("Fine/Plain.flac"), QStringLiteral("Plain"));
    AddProfile();

    const TRunResult run = Once(1);
    const e2e::TSummary summary = e2e::ParseSummary(run.Out);
    EXPECT_EQ(summary.Converted, 1) << Text(run.Out);
    EXPECT_EQ(summary.Failed, 2) << Text(run.Out);
    for (const auto& c : cases) {
        const QString line = run.Out.split(QLatin1Char('\n')).filter(Source + c.Relative).join(QLatin1Char('\n'));
        EXPECT_THAT(Text(line), HasSubstr(Text(QStringLiteral("the destination's file system ") + c.Reason)))
            << Text(run.Out);
        EXPECT_THAT(Text(line), Not(HasSubstr("No such file or directory")));
    }
    EXPECT_EQ(e2e::ListFiles(Destination), QStringList{QStringLiteral("Fine/Plain.mp3")});
}

} // namespace
