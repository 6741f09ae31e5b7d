// The program's process rules: one instance at a time (a second start signals the first through the command
// marker; --once refuses to run beside it), an unreadable configuration store or no usable converter library stops
// a run with exit code 2 and loses nothing, and SIGTERM during a long conversion shuts down in order.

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
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// A home with one profile over empty folders: the instances run without anything to convert.
class ProcessRules : public e2e::TMirrorTest {
protected:
};

TEST_F(ProcessRules, SecondStartSignalsTheRunningInstance)
{
    AddProfile();
    const auto first = Home.Start({QStringLiteral("--headless"), QStringLiteral("--verbose")});
    QString firstErr;
    // Its first log line comes after it holds the instance lock.
    ASSERT_TRUE(e2e::WaitForError(*first, QStringLiteral(" -> "), firstErr, 30000)) << Text(firstErr);

    // Another settings profile is no other instance: it signals the first one too.
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("--headless")},
          QStringList{QStringLiteral("/profile"), QStringLiteral("car"), QStringLiteral("--headless")}}) {
        const TRunResult second = Home.Run(arguments, 30000);
        EXPECT_TRUE(second.Finished);
        EXPECT_EQ(second.ExitCode, 0) << Text(second.Err);
        EXPECT_THAT(Text(second.Err), HasSubstr("already running"));
        EXPECT_TRUE(
            e2e::WaitForError(*first, QStringLiteral("Another start of the program was noted"), firstErr, 10000));
        firstErr.clear();
        // The running instance took the marker.
        EXPECT_FALSE(QFileInfo::exists(Home.AppTempFolder() + QStringLiteral("command.bin")));
    }

    // --once does not convert alongside a running instance, and leaves it no marker.
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("--once")},
          QStringList{QStringLiteral("--once"), QStringLiteral("/profile"), QStringLiteral("car")}}) {
        const TRunResult once = Home.Run(arguments, 30000);
        EXPECT_TRUE(once.Finished);
        EXPECT_EQ(once.ExitCode, 2) << Text(once.Err);
        EXPECT_THAT(Text(once.Err), HasSubstr("already running"));
        EXPECT_FALSE(e2e::ParseSummary(once.Out).Found) << Text(once.Out);
        EXPECT_FALSE(QFileInfo::exists(Home.AppTempFolder() + QStringLiteral("command.bin")));
    }

    const TRunResult ended = e2e::Terminate(*first);
    EXPECT_TRUE(ended.Finished && !ended.Crashed);
    EXPECT_EQ(ended.ExitCode, 0);

    // With the instance gone the lock is free again.
    const TRunResult once = Home.Run({QStringLiteral("--once")});
    EXPECT_EQ(once.ExitCode, 0) << Text(once.Err.right(2000));
}

TEST_F(ProcessRules, UnreadableStoreStopsEveryModeAndStaysAsItWas)
{
    QByteArray garbage;
    for (int i = 0; i < 512; ++i)
        garbage += "not a database ";
    ASSERT_TRUE(testutils::WriteFile(Home.StoreFile(), garbage));
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("--once")}, QStringList{QStringLiteral("--headless")},
          QStringList{QStringLiteral("profile"), QStringLiteral("list")},
          QStringList{QStringLiteral("profile"), QStringLiteral("add"), QStringLiteral("--source"), Source,
                      QStringLiteral("--destination"), Destination}}) {
        const TRunResult run = Home.Run(arguments, 30000);
        EXPECT_TRUE(run.Finished) << Text(arguments.join(QLatin1Char(' ')));
        EXPECT_EQ(run.ExitCode, 2) << Text(arguments.join(QLatin1Char(' '))) << ": " << Text(run.Err);
        EXPECT_THAT(Text(run.Err), HasSubstr("The configuration cannot be read"));
        EXPECT_EQ(testutils::ReadFile(Home.StoreFile()), garbage);
    }
    EXPECT_THAT(e2e::ListFiles(Destination), IsEmpty());
}

TEST_F(ProcessRules, NoUsableConverterStopsOnce)
{
    // The program alone, without the converter library that is installed beside it.
    const QString alone = Work + QStringLiteral("bin/murelo");
    QDir().mkpath(Work + QStringLiteral("bin"));
    ASSERT_TRUE(QFile::copy(testutils::BinaryFolder() + QStringLiteral("murelo"), alone));
    AddProfile();
    ASSERT_EQ(e2e::MakeLibrary(Source, {e2e::SampleLibrary().front()}), QString());

    const TRunResult run = Home.Run({QStringLiteral("--once")}, 60000, alone);
    EXPECT_TRUE(run.Finished);
    EXPECT_EQ(run.ExitCode, 2) << Text(run.Out) << Text(run.Err.right(2000));
    EXPECT_THAT(Text(run.Err), HasSubstr("No usable converter library"));
    EXPECT_THAT(e2e::ListFiles(Destination), IsEmpty());
}

TEST_F(ProcessRules, SigtermDuringLongConversionShutsDownInOrder)
{
    // Five minutes of audio, so that the conversion is still running when the signal comes.
    ASSERT_TRUE(QDir().mkpath(Source + QStringLiteral("Long")));
    ASSERT_TRUE(fixtures::WriteWave(Source + QStringLiteral("Long/Long Piece.wav"), {44100, 2, 16, 300.0}));
    AddProfile({QStringLiteral("--settings"), QStringLiteral("-V 0")});
    const QString final = Destination + QStringLiteral("Long/Long Piece.mp3");

    const auto headless = Home.Start({QStringLiteral("--headless"), QStringLiteral("--verbose")});
    QString err;
    // The first scan comes at the start.
    ASSERT_TRUE(e2e::WaitForError(*headless, QStringLiteral("Started converting"), err, 60000))
        << Text(err.right(3000));
    // Wait until the converter writes its temporary file, then stop the program in the middle of its work.
    for (int i = 0; i < 200 && e2e::TemporaryFiles(Destination).isEmpty(); ++i)
        headless->waitForFinished(50);
    EXPECT_THAT(e2e::TemporaryFiles(Destination), Not(IsEmpty()));

    const TRunResult ended = e2e::Terminate(*headless);
    err += ended.Err;
    EXPECT_TRUE(ended.Finished && !ended.Crashed);
    EXPECT_EQ(ended.ExitCode, 0);
    EXPECT_THAT(Text(err), Not(HasSubstr("Finished converting")));
    EXPECT_THAT(e2e::TemporaryFiles(Destination), IsEmpty());
    EXPECT_FALSE(QFileInfo::exists(final));
    // No encoder goes on writing after the program has ended.
    EXPECT_THAT(e2e::ProcessesMentioning(Destination), IsEmpty());
}

} // namespace
