// What a new user meets in the first minutes: "--once" with nowhere to write says what to do and cannot run,
// "--headless" without one says so at start and takes up a profile added later, and "--headless" with a profile does
// its first cycle at start rather than waiting for the scan tick.

#include "audiofixtures.h"
#include "e2e_support.h"
#include "testutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using e2e::Text;
using e2e::TRunResult;
using ::testing::HasSubstr;

namespace {

const QString NoProfiles =
    QStringLiteral("No profiles. Add one with 'murelo profile add --source DIR --destination DIR'.");

class FirstStart : public e2e::TMirrorTest {
protected:
    // A first start has a profile over the music folder (without a destination); with it removed the list is
    // empty.
    void RemoveTheFirstStartsProfile()
    {
        const TRunResult removed = Home.Run({QStringLiteral("profile"), QStringLiteral("remove"), QStringLiteral("1")});
        ASSERT_EQ(removed.ExitCode, 0) << Text(removed.Out) << Text(removed.Err);
        const TRunResult list = Home.Run({QStringLiteral("profile"), QStringLiteral("list")});
        ASSERT_EQ(list.ExitCode, 0) << Text(list.Err);
        ASSERT_EQ(list.Out.trimmed(), NoProfiles) << Text(list.Out);
    }

    void AddWave(const QString& Path)
    {
        QDir().mkpath(QFileInfo(Source + Path).absolutePath());
        ASSERT_TRUE(fixtures::WriteWave(Source + Path, {44100, 2, 16, 0.5})) << Text(Path);
    }

    // Waits up to TimeoutMs for Path (below the destination) while Process runs.
    bool WaitForCopy(QProcess& Process, const QString& Path, int TimeoutMs, QString& Err)
    {
        for (int waited = 0; waited < TimeoutMs; waited += 100) {
            if (QFileInfo::exists(Destination + Path))
                return true;
            if (Process.state() == QProcess::NotRunning)
                return false;
            Process.waitForFinished(100);
            Err += QString::fromUtf8(Process.readAllStandardError());
        }
        return QFileInfo::exists(Destination + Path);
    }
};

// A new user's first "--once": with no profile, and with only the profile a first start makes over the music
// folder (no destination yet). Each says on standard error what to do, exits as a run that cannot run, and prints
// no summary of a run that never was; doing what it says makes the next run convert.
TEST_F(FirstStart, OnceWithNowhereToWriteSaysWhatToDoAndCannotRun)
{
    const QString music = Home.Root() + QStringLiteral("home/Music/");
    const struct {
        const char* Name;
        bool RemoveProfile;
        QString Told;
        QStringList Mend;
    } cases[] = {
        {"no profile",
         true,
         NoProfiles,
         {QStringLiteral("profile"), QStringLiteral("add"), QStringLiteral("--source"), music,
          QStringLiteral("--destination"), Destination}},
        {"the first start's profile",
         false,
         QStringLiteral("Profile 1 (%1) has no destination folder yet. Set one with 'murelo profile set 1 "
                        "--destination DIR'.")
             .arg(music),
         {QStringLiteral("profile"), QStringLiteral("set"), QStringLiteral("1"), QStringLiteral("--destination"),
          Destination}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case starts as a new installation.
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(Home.StoreFile() + QLatin1String(suffix));
        QDir(Home.Root() + QStringLiteral("cache")).removeRecursively();
        QDir(Destination).removeRecursively();
        QDir().mkpath(Destination);
        if (c.RemoveProfile)
            RemoveTheFirstStartsProfile();
        QDir().mkpath(music + QStringLiteral("Album"));
        ASSERT_TRUE(fixtures::WriteWave(music + QStringLiteral("Album/1 Track.wav"), {44100, 2, 16, 0.5}));
        const TRunResult run = Home.Run({QStringLiteral("--once")});
        EXPECT_TRUE(run.Finished && !run.Crashed) << Text(run.Err);
        EXPECT_EQ(run.ExitCode, 2) << Text(run.Out) << Text(run.Err);
        EXPECT_EQ(run.Err.trimmed(), c.Told) << Text(run.Err);
        EXPECT_FALSE(e2e::ParseSummary(run.Out).Found) << Text(run.Out);

        const TRunResult mended = Home.Run(c.Mend);
        ASSERT_EQ(mended.ExitCode, 0) << Text(mended.Out) << Text(mended.Err);
        const TRunResult again = Home.Run({QStringLiteral("--once")});
        EXPECT_EQ(again.ExitCode, 0) << Text(again.Out) << Text(again.Err);
        EXPECT_TRUE(QFileInfo::exists(Destination + QStringLiteral("Album/1 Track.mp3"))) << Text(again.Out);
    }
}

// Running on without a profile is only useful when a profile added later is taken up; the message comes once.
TEST_F(FirstStart, HeadlessWithoutAProfileSaysSoAndTakesUpOneAddedLater)
{
    RemoveTheFirstStartsProfile();
    AddWave(QStringLiteral("Album/1 Track.wav"));
    const auto headless = Home.Start({QStringLiteral("--headless")});
    QString err;
    ASSERT_TRUE(e2e::WaitForError(*headless, NoProfiles, err, 20000)) << Text(err.right(3000));
    AddProfile();
    // Taken up at the next scan tick at the latest.
    EXPECT_TRUE(WaitForCopy(*headless, QStringLiteral("Album/1 Track.mp3"), 90000, err)) << Text(err.right(3000));
    const TRunResult ended = e2e::Terminate(*headless);
    EXPECT_TRUE(ended.Finished && !ended.Crashed);
    err += ended.Err;
    EXPECT_EQ(err.count(NoProfiles), 1) << Text(err.right(3000));
}

// The first cycle runs when the worker is ready: the copy is there long before a scan tick would have come.
TEST_F(FirstStart, HeadlessConvertsAtStart)
{
    AddWave(QStringLiteral("Album/1 Track.wav"));
    AddProfile();
    const auto headless = Home.Start({QStringLiteral("--headless")});
    QString err;
    EXPECT_TRUE(WaitForCopy(*headless, QStringLiteral("Album/1 Track.mp3"), 20000, err)) << Text(err.right(3000));
    const TRunResult ended = e2e::Terminate(*headless);
    EXPECT_TRUE(ended.Finished && !ended.Crashed);
    EXPECT_THAT(Text(err + ended.Err), ::testing::Not(HasSubstr(Text(NoProfiles))));
}

} // namespace
