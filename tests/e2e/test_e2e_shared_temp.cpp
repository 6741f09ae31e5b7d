// A temporary folder shared by every user of the machine (sticky and writable by all, as /tmp is), in which another,
// unprivileged user has planted symbolic links at the names the program could use there. Whatever was planted,
// nothing outside the program's own files is written, and the copies are whole; a link at the place of the
// program's own folder is refused with a clear reason.

#include "audiofixtures.h"
#include "e2e_support.h"
#include "testutils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using e2e::Text;
using ::testing::HasSubstr;

namespace {

constexpr uid_t Nobody = 65534;

// Runs Body as the unprivileged user in a child process; true when it succeeded.
bool AsAnotherUser(const std::function<bool()>& Body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        const bool ok = ::setgroups(0, nullptr) == 0 && ::setgid(Nobody) == 0 && ::setuid(Nobody) == 0 && Body();
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The packed FAT date and time of a moment, as the names of encoder intermediates used to carry it.
QString PackedTime(const QDateTime& Moment)
{
    const QDate d = Moment.date();
    const QTime t = Moment.time();
    const uint32_t packed = (uint32_t(d.year() - 1980) << 25) | (uint32_t(d.month()) << 21) |
                            (uint32_t(d.day()) << 16) | (uint32_t(t.hour()) << 11) | (uint32_t(t.minute()) << 5) |
                            uint32_t(t.second() / 2);
    return QStringLiteral("%1").arg(packed, 8, 16, QLatin1Char('0')).toUpper();
}

class SharedTemporaryFolder : public e2e::TMirrorTest {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "planting as another user needs the right to become that user";
        TMirrorTest::SetUp();
        // The other user reaches the shared folder, and nothing else of ours.
        for (QString folder = Work; folder.startsWith(testutils::ScratchRoot()) && folder != QStringLiteral("/");
             folder = QFileInfo(folder.chopped(1)).path() + QLatin1Char('/'))
            ::chmod(QFile::encodeName(folder).constData(), 0711);
        Shared = Work + QStringLiteral("shared-tmp/");
        QDir().mkpath(Shared);
        ::chmod(QFile::encodeName(Shared).constData(), 01777);
        Home.SetVariable(QStringLiteral("TMPDIR"), Shared);

        Precious = Work + QStringLiteral("precious/notes.txt");
        QDir().mkpath(Work + QStringLiteral("precious"));
        ASSERT_TRUE(testutils::WriteFile(Precious, "not to be overwritten\n"));
        ASSERT_EQ(e2e::MakeLibrary(Source, e2e::SampleLibrary()), QString());
        AddProfile({QStringLiteral("--encoder"), QStringLiteral("Flac"), QStringLiteral("--no-ancillary")});
    }

    QString OwnFolder() const { return Shared + QStringLiteral("Quilvane Murelo-%1").arg(::getuid()); }

    QString Shared, Precious;
};

TEST_F(SharedTemporaryFolder, PlantedLinksChangeNothingOutsideTheProgramsFiles)
{
    // A link at the place of the program's own folder: refused, and nothing is written through it. (The names are
    // taken here: the planting process has the other user's uid.)
    const QByteArray own = QFile::encodeName(OwnFolder());
    const QByteArray precious = QFile::encodeName(Work + QStringLiteral("precious"));
    ASSERT_TRUE(AsAnotherUser([&] { return ::symlink(precious.constData(), own.constData()) == 0; }));
    const e2e::TRunResult refused = Home.Run({QStringLiteral("--once")});
    EXPECT_EQ(refused.ExitCode, 1) << Text(refused.Out) << Text(refused.Err);
    EXPECT_THAT(Text(refused.Out + refused.Err), HasSubstr("is a symbolic link"));
    EXPECT_EQ(QDir(Work + QStringLiteral("precious")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList{QStringLiteral("notes.txt")});
    ASSERT_TRUE(AsAnotherUser([&] { return ::unlink(own.constData()) == 0; }));

    // Links at every name an intermediate could have had beside the program's folder: the process numbers to come,
    // the next seconds, the first conversions of a process.
    const int lastProcess = testutils::ReadFile(QStringLiteral("/proc/sys/kernel/ns_last_pid")).trimmed().toInt();
    const QDateTime now = QDateTime::currentDateTime();
    ASSERT_TRUE(AsAnotherUser([&] {
        for (int second = 0; second <= 20; second += 2)
            for (int process = lastProcess + 1; process <= lastProcess + 200; ++process)
                for (int number = 1; number <= 4; ++number) {
                    const QString name = Shared + QStringLiteral("%1-%2-%3.flac")
                                                      .arg(PackedTime(now.addSecs(second)))
                                                      .arg(process)
                                                      .arg(number);
                    if (::symlink(QFile::encodeName(Precious).constData(), QFile::encodeName(name).constData()) != 0)
                        return false;
                }
        return true;
    }));

    const e2e::TRunResult run = Home.Run({QStringLiteral("--once")});
    EXPECT_EQ(run.ExitCode, 0) << Text(run.Out) << Text(run.Err);
    EXPECT_EQ(e2e::ParseSummary(run.Out).Failed, 0) << Text(run.Out);
    EXPECT_EQ(testutils::ReadFile(Precious), QByteArray("not to be overwritten\n"));
    const QStringList copies = e2e::ListFiles(Destination);
    EXPECT_EQ(copies.size(), int(e2e::SampleLibrary().size())) << Text(copies.join(u' '));
    for (const QString& copy : copies)
        EXPECT_EQ(fixtures::RunProgram(QStringLiteral("flac"),
                                       {QStringLiteral("-t"), QStringLiteral("-s"), Destination + copy}),
                  QString());

    // The program's own folder is its user's alone, and it leaves nothing of its own beside it.
    struct stat folder {};
    ASSERT_EQ(::lstat(own.constData(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_uid, ::getuid());
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    for (const QFileInfo& entry :
         QDir(Shared).entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        struct stat planted {};
        if (entry.absoluteFilePath() != OwnFolder()) {
            EXPECT_TRUE(::lstat(QFile::encodeName(entry.absoluteFilePath()).constData(), &planted) == 0 &&
                        S_ISLNK(planted.st_mode) && planted.st_uid == Nobody)
                << Text(entry.absoluteFilePath());
        }
    }
}

} // namespace
