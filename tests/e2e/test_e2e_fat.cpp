// "murelo --once" into a mirror on a FAT file system: an image made with mkfs.fat and mounted through fusefat, as a
// memory card or a player's drive is used where the kernel has no FAT driver. Such a file system takes names without
// regard to case, numbers every name of a file apart, and refuses some characters: the program finds it in the mount
// table and makes names it takes. Skipped where FUSE cannot mount; the same names are made in a plain folder whose
// profile asks for them (--safe-names), which runs everywhere.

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

// A source library to mirror, and the runs over it.
class NamesMirror : public e2e::TMirrorTest {
protected:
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

    // Names FAT, exFAT and NTFS refuse: each lands under a name they take, with the playlist naming those, a second
    // run changes nothing, a renamed source renames its copy, and two sources whose names differ in case only are
    // reported as two sources for one copy.
    // AsciiOnly: the destination's driver takes no names outside ASCII (fusefat), so accents go.
    void MirrorHostileNames(const QStringList& ProfileOptions, bool AsciiOnly);
};

class FatMirror : public NamesMirror {
protected:
    void SetUp() override
    {
        NamesMirror::SetUp();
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

void NamesMirror::MirrorHostileNames(const QStringList& ProfileOptions, bool AsciiOnly)
{
    const QStringList tracks = {
        QStringLiteral("AC:DC/What?.flac"),       QStringLiteral("AC:DC/Live: 1999.flac"),
        QStringLiteral("Live. /Intro..flac"),     QStringLiteral("Live. /intro.flac"),
        QStringLiteral("Live. /Say \"Hi\".flac"), QStringLiteral("Live. /a*b.flac"),
        QStringLiteral("Live. /CON.flac"),        QStringLiteral("Twins/Song.flac"),
        QStringLiteral("Twins/song.flac"),        QStringLiteral("Björk/Jóga.flac"),
    };
    for (const QString& track : tracks)
        MakeTrack(track, QFileInfo(track).completeBaseName());
    ASSERT_TRUE(testutils::WriteFile(Source + QStringLiteral("Live. /list.m3u"),
                                     "Intro..flac\nSay \"Hi\".flac\n../AC:DC/What?.flac\n"));
    AddProfile(ProfileOptions);
    QStringList copies = {
        QStringLiteral("AC_DC/Live_ 1999.mp3"), QStringLiteral("AC_DC/What_.mp3"),   QStringLiteral("Live/CON_.mp3"),
        QStringLiteral("Live/Intro..mp3"),      QStringLiteral("Live/Say _Hi_.mp3"), QStringLiteral("Live/a_b.mp3"),
        QStringLiteral("Live/intro.mp3"),       QStringLiteral("Live/list.m3u"),     QStringLiteral("Twins/Song.mp3"),
    };
    copies.insert(2, AsciiOnly ? QStringLiteral("Bjork/Joga.mp3") : QStringLiteral("Björk/Jóga.mp3"));
    const QString twins =
        QStringLiteral("two source files give one destination file '%1': '%2' keeps it and '%3' is not converted")
            .arg(Destination + QStringLiteral("Twins/Song.mp3"), Source + QStringLiteral("Twins/Song.flac"),
                 Source + QStringLiteral("Twins/song.flac"));

    TRunResult run = Once(1);
    e2e::TSummary summary = e2e::ParseSummary(run.Out);
    EXPECT_EQ(summary.Converted, 9) << Text(run.Out);
    EXPECT_EQ(summary.Failed, 1) << Text(run.Out);
    EXPECT_THAT(Text(run.Out), HasSubstr(Text(twins)));
    EXPECT_THAT(Text(run.Out), Not(HasSubstr("does not allow")));
    ASSERT_EQ(e2e::ListFiles(Destination), copies);
    EXPECT_EQ(fixtures::ReadTags(Destination + QStringLiteral("Twins/Song.mp3")).Title, QStringLiteral("Song"));
    EXPECT_EQ(testutils::ReadFile(Destination + QStringLiteral("Live/list.m3u")),
              "Intro..mp3\nSay _Hi_.mp3\n../AC_DC/What_.mp3\n");

    // Nothing to do the second time: every copy is found under its name, the playlist is not written again.
    const QString sample = Destination + QStringLiteral("AC_DC/What_.mp3");
    const QDateTime sampleTime = e2e::ModificationTime(sample);
    const QDateTime playlistTime = e2e::ModificationTime(Destination + QStringLiteral("Live/list.m3u"));
    run = Once(1);
    summary = e2e::ParseSummary(run.Out);
    EXPECT_EQ(summary.Converted, 0) << Text(run.Out);
    EXPECT_EQ(summary.Copied, 0) << Text(run.Out);
    EXPECT_EQ(summary.Deleted, 0) << Text(run.Out);
    EXPECT_EQ(summary.Failed, 1) << Text(run.Out);
    EXPECT_EQ(e2e::ListFiles(Destination), copies);
    EXPECT_EQ(e2e::ModificationTime(sample), sampleTime);
    EXPECT_EQ(e2e::ModificationTime(Destination + QStringLiteral("Live/list.m3u")), playlistTime);

    // A renamed source: its copy goes under the new safe name, the old one goes.
    ASSERT_TRUE(QFile::rename(Source + QStringLiteral("AC:DC/Live: 1999.flac"),
                              Source + QStringLiteral("AC:DC/Live: 2000?.flac")));
    run = Once(1);
    QStringList renamed = copies;
    renamed[0] = QStringLiteral("AC_DC/Live_ 2000_.mp3");
    EXPECT_EQ(e2e::ListFiles(Destination), renamed);
    run = Once(1);
    summary = e2e::ParseSummary(run.Out);
    EXPECT_EQ(summary.Converted, 0) << Text(run.Out);
    EXPECT_EQ(summary.Deleted, 0) << Text(run.Out);
    EXPECT_EQ(e2e::ListFiles(Destination), renamed);
}

TEST_F(FatMirror, HostileNamesLandUnderNamesFatTakes)
{
    // fusefat takes no names outside ASCII.
    MirrorHostileNames({}, true);
}

// The same names in a plain folder whose profile asks for them (a folder copied on to a card later).
class SafeNamesFolder : public NamesMirror {};

TEST_F(SafeNamesFolder, HostileNamesLandUnderNamesFatTakes)
{
    MirrorHostileNames({QStringLiteral("--safe-names")}, false);
}

// Names made from tags, remembered between runs with what they were made under: switching the names on makes them
// afresh. A title that ends in a full stop loses it in the pattern, so "Intro." and "intro" become one name.
TEST_F(SafeNamesFolder, SwitchingOnRenamesCopiesNamedByPatterns)
{
    MakeTrack(QStringLiteral("a.flac"), QStringLiteral("Intro."));
    MakeTrack(QStringLiteral("b.flac"), QStringLiteral("intro"));
    MakeTrack(QStringLiteral("c.flac"), QStringLiteral("CON"));
    AddProfile({QStringLiteral("--file-pattern"), QStringLiteral("%title%")});
    Once(0);
    ASSERT_EQ(e2e::ListFiles(Destination),
              (QStringList{QStringLiteral("CON.mp3"), QStringLiteral("Intro.mp3"), QStringLiteral("intro.mp3")}));

    ASSERT_EQ(Home.Run({QStringLiteral("profile"), QStringLiteral("set"), QStringLiteral("1"),
                        QStringLiteral("--safe-names")})
                  .ExitCode,
              0);
    const TRunResult shown = Home.Run({QStringLiteral("profile"), QStringLiteral("show"), QStringLiteral("1")});
    EXPECT_THAT(Text(shown.Out), HasSubstr("Names safe for FAT, exFAT and NTFS: always"));
    const TRunResult run = Once(1);
    EXPECT_THAT(Text(run.Out),
                HasSubstr(Text(QStringLiteral("'%1' keeps it and '%2' is not converted")
                                   .arg(Source + QStringLiteral("a.flac"), Source + QStringLiteral("b.flac")))));
    // The copy the loser made before stays: the copy of a source that still exists is never deleted.
    const QStringList copies = {QStringLiteral("CON_.mp3"), QStringLiteral("Intro.mp3"), QStringLiteral("intro.mp3")};
    EXPECT_EQ(e2e::ListFiles(Destination), copies);
    // The names remembered now are the safe ones: nothing more to do.
    const e2e::TSummary again = e2e::ParseSummary(Once(1).Out);
    EXPECT_EQ(again.Converted, 0);
    EXPECT_EQ(again.Deleted, 0);
    EXPECT_EQ(e2e::ListFiles(Destination), copies);
}

} // namespace
