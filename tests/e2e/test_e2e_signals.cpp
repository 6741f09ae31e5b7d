// "murelo --once" stopped by SIGINT (Ctrl-C) or SIGTERM in each pass of its cycle: the scan, the filters, the
// ancillary checks, the deletions, the comparison and the jobs. Each time it ends promptly with exit code 1 and
// "Interrupted", leaves no temporary file and no encoder behind, and deletes nothing. A second Ctrl-C while it
// finishes ends it at once, as clean.
//
// The library is big enough that the paced passes last a while: many cheap files (bytes behind an audio
// extension, whose copies are already up to date, so that no job is made for them) and two long recordings that
// are still being converted when the signal comes. The assertions do not depend on the signal landing inside the
// pass: the wait for the end is only a guard against a hang, not a timing.

#include "e2e_support.h"
#include "testutils.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <ostream>
#include <string>

using e2e::Text;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

constexpr int CheapFiles = 150;
// Far beyond "promptly": reaching it means the program did not stop.
constexpr int HangGuardMs = 20000;

struct TInterruptCase {
    const char* Name;
    const char* Pass; // a log line that shows the pass has begun
    int Signal;
    bool Twice; // a second signal while the program finishes
};

void PrintTo(const TInterruptCase& c, std::ostream* out)
{
    *out << c.Name;
}

class OnceInterruptTest : public ::testing::TestWithParam<TInterruptCase> {
protected:
    static void SetUpTestSuite()
    {
        Home = std::make_unique<e2e::TMureloHome>();
        const QString work = testutils::MakeScratchFolder(QStringLiteral("signals"));
        Source = work + QStringLiteral("music/");
        Destination = work + QStringLiteral("copy/");
        const QDateTime past = QDateTime::currentDateTime().addSecs(-3600);
        QRandomGenerator random(5);
        for (int i = 0; i < CheapFiles; ++i) {
            const QString name = QStringLiteral("Album %1/%2").arg(i / 10, 2, 10, QChar('0')).arg(i, 3, 10, QChar('0'));
            QByteArray bytes(256, Qt::Uninitialized);
            for (char& byte : bytes)
                byte = char(random.bounded(256));
            ASSERT_TRUE(testutils::WriteFile(Source + name + QStringLiteral(".flac"), bytes));
            ASSERT_TRUE(e2e::SetModificationTime(Source + name + QStringLiteral(".flac"), past));
            ASSERT_TRUE(testutils::WriteFile(Destination + name + QStringLiteral(".mp3"), "an up-to-date copy\n"));
        }
        QDir().mkpath(Source + QStringLiteral("Long"));
        for (const char* name : {"Long/01 Suite.wav", "Long/02 Suite.wav"})
            ASSERT_TRUE(fixtures::WriteWave(Source + QString::fromLatin1(name), {44100, 2, 16, 150.0}));
        QString failure;
        ASSERT_GT(Home->AddProfile({QStringLiteral("--source"), Source, QStringLiteral("--destination"), Destination,
                                    QStringLiteral("--settings"), QStringLiteral("-V 0")},
                                   &failure),
                  0)
            << Text(failure);
    }

    static void TearDownTestSuite() { Home.reset(); }

    static std::unique_ptr<e2e::TMureloHome> Home;
    static QString Source, Destination;
};

std::unique_ptr<e2e::TMureloHome> OnceInterruptTest::Home;
QString OnceInterruptTest::Source;
QString OnceInterruptTest::Destination;

TEST_P(OnceInterruptTest, EndsPromptlyWithExitCodeOneAndLeavesTheMirrorAsItWas)
{
    const TInterruptCase& c = GetParam();
    ASSERT_TRUE(Home);
    const QStringList before = e2e::ListFiles(Destination);

    const auto once = Home->Start({QStringLiteral("--once"), QStringLiteral("--verbose")});
    QString err;
    ASSERT_TRUE(e2e::WaitForError(*once, QString::fromLatin1(c.Pass), err, 120000)) << Text(err.right(3000));
    const pid_t pid = pid_t(once->processId());
    QElapsedTimer stopping;
    stopping.start();
    ASSERT_EQ(::kill(pid, c.Signal), 0);
    if (c.Twice) {
        // The second comes while the first is being carried out (the two must not arrive together: pending
        // signals of one kind count once).
        QThread::msleep(20);
        ::kill(pid, c.Signal);
    }
    const bool ended = once->waitForFinished(HangGuardMs);
    if (!ended) {
        once->kill();
        once->waitForFinished(10000);
    }
    err += QString::fromUtf8(once->readAllStandardError());
    const QString out = QString::fromUtf8(once->readAllStandardOutput());
    RecordProperty("StopMilliseconds", int(stopping.elapsed()));

    ASSERT_TRUE(ended) << "still running " << HangGuardMs << " ms after the signal; " << Text(err.right(3000));
    EXPECT_EQ(once->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(once->exitCode(), 1) << Text(out);
    EXPECT_THAT(Text(err), HasSubstr("Interrupted"));
    // Nothing deleted, nothing half-written, no temporary file: the mirror is exactly as it was.
    EXPECT_EQ(e2e::ListFiles(Destination), before);
    EXPECT_THAT(e2e::TemporaryFiles(Destination), IsEmpty());
    // No encoder goes on writing after the program has ended.
    for (int i = 0; i < 50 && !e2e::ProcessesMentioning(Destination).isEmpty(); ++i)
        QThread::msleep(20);
    EXPECT_THAT(e2e::ProcessesMentioning(Destination), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Passes, OnceInterruptTest,
    ::testing::Values(TInterruptCase{"ScanByCtrlC", ">>GetAllValidSourceFiles", SIGINT, false},
                      TInterruptCase{"ScanBySigterm", ">>GetAllValidSourceFiles", SIGTERM, false},
                      TInterruptCase{"FiltersByCtrlC", "Applying filter to source file", SIGINT, false},
                      TInterruptCase{"FiltersBySigterm", "Applying filter to source file", SIGTERM, false},
                      TInterruptCase{"AncillaryChecksByCtrlC", "checking ancilliary files", SIGINT, false},
                      TInterruptCase{"AncillaryChecksBySigterm", "checking ancilliary files", SIGTERM, false},
                      TInterruptCase{"DeletionsByCtrlC", ">>CheckForTargetFilesToDelete", SIGINT, false},
                      TInterruptCase{"DeletionsBySigterm", ">>CheckForTargetFilesToDelete", SIGTERM, false},
                      TInterruptCase{"ComparisonByCtrlC", ">>CheckForNewAndModifiedSourceFiles", SIGINT, false},
                      TInterruptCase{"ComparisonBySigterm", ">>CheckForNewAndModifiedSourceFiles", SIGTERM, false},
                      TInterruptCase{"JobsByCtrlC", "Started converting", SIGINT, false},
                      TInterruptCase{"JobsBySigterm", "Started converting", SIGTERM, false},
                      TInterruptCase{"JobsByCtrlCTwice", "Started converting", SIGINT, true}),
    [](const ::testing::TestParamInfo<TInterruptCase>& info) { return std::string(info.param.Name); });

} // namespace
