// "murelo status" as a user on a server meets it: asking a running "--headless" in the middle of a conversion, with
// a file that failed, as text and as JSON; asking when nothing runs, or when the instance runs with another settings
// profile.

#include "audiofixtures.h"
#include "e2e_support.h"
#include "testutils.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

using e2e::Text;
using e2e::TRunResult;
using ::testing::HasSubstr;

namespace {

class Status : public e2e::TMirrorTest {};

const QString NotRunning = QStringLiteral("Quilvane Murelo is not running.");

TEST_F(Status, SaysSoWhenNothingRuns)
{
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json);
        const TRunResult run = Home.Run(json ? QStringList{QStringLiteral("status"), QStringLiteral("--json")}
                                             : QStringList{QStringLiteral("status")});
        EXPECT_TRUE(run.Finished && !run.Crashed) << Text(run.Err);
        EXPECT_EQ(run.ExitCode, 3) << Text(run.Out) << Text(run.Err);
        EXPECT_EQ(run.Err.trimmed(), NotRunning);
        // A script reading the JSON gets no half answer.
        EXPECT_TRUE(run.Out.isEmpty()) << Text(run.Out);
    }
}

// A long conversion keeps a job running while the broken file fails beside it; the answer is read as a script reads
// it (JSON) and as a person does (text), and both tell the same.
TEST_F(Status, TellsARunningHeadlessWhatItsWindowsWouldShow)
{
    QDir().mkpath(Source + QStringLiteral("Album"));
    const QString longTrack = Source + QStringLiteral("Album/01 Long.wav");
    const QString broken = Source + QStringLiteral("Album/02 Broken.flac");
    ASSERT_TRUE(fixtures::WriteWave(longTrack, {44100, 2, 16, 600.0}));
    ASSERT_TRUE(testutils::WriteFile(broken, QByteArray(4096, 'x')));
    AddProfile({QStringLiteral("--settings"), QStringLiteral("-V 0")});

    const auto headless = Home.Start({QStringLiteral("--headless")});
    QJsonObject answer;
    QString lastOut;
    const QDeadlineTimer deadline(120000);
    // Asked until the failure is listed while the long conversion still runs.
    for (;;) {
        const TRunResult run = Home.Run({QStringLiteral("status"), QStringLiteral("--json")});
        ASSERT_TRUE(run.Finished && !run.Crashed) << Text(run.Err);
        lastOut = run.Out + run.Err;
        if (run.ExitCode == 0) {
            QJsonParseError error{};
            const QJsonDocument document = QJsonDocument::fromJson(run.Out.toUtf8(), &error);
            ASSERT_EQ(error.error, QJsonParseError::NoError) << Text(run.Out);
            answer = document.object();
            const QJsonArray jobs = answer.value(QStringLiteral("jobs")).toArray();
            const bool converting =
                !jobs.isEmpty() && jobs.at(0).toObject().value(QStringLiteral("state")).toString() == "running";
            if (converting && !answer.value(QStringLiteral("errors")).toArray().isEmpty())
                break;
        } else {
            // Before the instance listens there is nobody to ask; nothing else is an answer.
            ASSERT_EQ(run.ExitCode, 3) << Text(lastOut);
        }
        ASSERT_FALSE(deadline.hasExpired()) << Text(lastOut);
        ASSERT_EQ(headless->state(), QProcess::Running) << Text(QString::fromUtf8(headless->readAllStandardError()));
        QThread::msleep(100);
    }

    EXPECT_EQ(answer.value(QStringLiteral("mode")).toString(), QStringLiteral("headless"));
    EXPECT_EQ(answer.value(QStringLiteral("pid")).toInteger(), headless->processId());
    EXPECT_TRUE(answer.value(QStringLiteral("replicating")).toBool());
    EXPECT_EQ(answer.value(QStringLiteral("files_found")).toInt(), 2);
    EXPECT_TRUE(answer.value(QStringLiteral("next_scan_seconds")).isDouble());
    const QJsonObject job = answer.value(QStringLiteral("jobs")).toArray().at(0).toObject();
    EXPECT_EQ(job.value(QStringLiteral("source")).toString(), longTrack);
    EXPECT_EQ(job.value(QStringLiteral("destination")).toString(), Destination + QStringLiteral("Album/01 Long.mp3"));
    EXPECT_EQ(job.value(QStringLiteral("kind")).toString(), QStringLiteral("convert"));
    const int progress = job.value(QStringLiteral("progress")).toInt(-1);
    EXPECT_TRUE(progress >= 0 && progress <= 100) << progress;
    const QJsonArray errors = answer.value(QStringLiteral("errors")).toArray();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.at(0).toObject().value(QStringLiteral("source")).toString(), broken);
    const QString reason = errors.at(0).toObject().value(QStringLiteral("reason")).toString();
    EXPECT_FALSE(reason.isEmpty());

    const TRunResult text = Home.Run({QStringLiteral("status")});
    EXPECT_EQ(text.ExitCode, 0) << Text(text.Err);
    const QString out = text.Out;
    EXPECT_THAT(Text(out), HasSubstr("Quilvane Murelo runs without windows (--headless), process "));
    EXPECT_THAT(Text(out), HasSubstr("Replication is on."));
    EXPECT_THAT(Text(out), HasSubstr("Next scan"));
    EXPECT_THAT(Text(out), HasSubstr("Jobs (1):"));
    EXPECT_THAT(Text(out), HasSubstr(Text(QStringLiteral("%  %1 -> ").arg(longTrack))));
    EXPECT_THAT(Text(out), HasSubstr("1 error reported:"));
    EXPECT_THAT(Text(out), HasSubstr(Text(QStringLiteral("  %1: %2").arg(broken, reason))));

    // Only the user reaches the socket.
    struct stat socket {};
    ASSERT_EQ(::stat(QFile::encodeName(Home.AppTempFolder() + QStringLiteral("status.sock")).constData(), &socket), 0);
    EXPECT_TRUE(S_ISSOCK(socket.st_mode));
    EXPECT_EQ(socket.st_mode & 077, 0u);

    // Another settings profile has no instance; the answer names the one that runs.
    const TRunResult other = Home.Run({QStringLiteral("status"), QStringLiteral("/profile"), QStringLiteral("Car")});
    EXPECT_EQ(other.ExitCode, 3) << Text(other.Out) << Text(other.Err);
    EXPECT_EQ(other.Err.trimmed(), QStringLiteral("Quilvane Murelo is not running with the settings profile \"Car\". "
                                                  "It runs with the default settings profile: 'murelo status' asks "
                                                  "it."));

    const TRunResult ended = e2e::Terminate(*headless);
    EXPECT_TRUE(ended.Finished && !ended.Crashed) << Text(ended.Err);
    // The socket goes with the instance; asking again finds nothing.
    EXPECT_FALSE(QFileInfo::exists(Home.AppTempFolder() + QStringLiteral("status.sock")));
    const TRunResult after = Home.Run({QStringLiteral("status")});
    EXPECT_EQ(after.ExitCode, 3) << Text(after.Out) << Text(after.Err);
}

} // namespace
