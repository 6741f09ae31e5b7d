// "murelo profile ..." commands run at the same time on one store: each command changes only what it changes, over
// the store as it is at that moment, so concurrent adds get distinct IDs and no change is lost.

#include "SettingsStore.h"
#include "e2e_support.h"
#include "testutils.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

using e2e::Text;
using ::testing::HasSubstr;

namespace {

class ConcurrentProfileCommands : public e2e::TMirrorTest {
protected:
    // Starts every command at once, then waits for all of them; the outputs in the order given.
    std::vector<e2e::TRunResult> RunTogether(const std::vector<QStringList>& Commands) const
    {
        std::vector<std::unique_ptr<QProcess>> processes;
        for (const QStringList& arguments : Commands)
            processes.push_back(Home.Start(QStringList{QStringLiteral("profile")} + arguments));
        std::vector<e2e::TRunResult> results;
        for (const auto& process : processes) {
            e2e::TRunResult result;
            result.Finished = process->waitForFinished(120000);
            result.ExitCode = process->exitCode();
            result.Out = QString::fromUtf8(process->readAllStandardOutput());
            result.Err = QString::fromUtf8(process->readAllStandardError());
            results.push_back(result);
        }
        return results;
    }

    QStringList AddCommand(const QString& Destination) const
    {
        return {QStringLiteral("add"), QStringLiteral("--source"), Source, QStringLiteral("--destination"),
                Destination,           QStringLiteral("--create")};
    }

    QString List() const { return Home.Run({QStringLiteral("profile"), QStringLiteral("list")}).Out; }
};

TEST_F(ConcurrentProfileCommands, TwentyAddsAtOnceGiveTwentyProfilesWithDistinctIDs)
{
    constexpr int Count = 20;
    std::vector<QStringList> commands;
    for (int i = 0; i < Count; ++i)
        commands.push_back(AddCommand(Work + QStringLiteral("copy%1/").arg(i)));
    const std::vector<e2e::TRunResult> results = RunTogether(commands);

    static const QRegularExpression added(QStringLiteral("^Added profile (\\d+)$"),
                                          QRegularExpression::MultilineOption);
    std::set<int> ids;
    for (const e2e::TRunResult& result : results) {
        ASSERT_TRUE(result.Finished);
        EXPECT_EQ(result.ExitCode, 0) << Text(result.Err);
        const QRegularExpressionMatch match = added.match(result.Out);
        ASSERT_TRUE(match.hasMatch()) << Text(result.Out) << Text(result.Err);
        ids.insert(match.captured(1).toInt());
    }
    EXPECT_EQ(ids.size(), size_t(Count));

    const QStringList lines = List().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(lines.size(), Count);
    std::set<int> listed;
    for (const QString& line : lines)
        listed.insert(line.section(QLatin1Char(' '), 0, 0).toInt());
    EXPECT_EQ(listed, ids);
    for (int i = 0; i < Count; ++i)
        EXPECT_THAT(Text(List()), HasSubstr(Text(Work + QStringLiteral("copy%1/").arg(i))));
}

TEST_F(ConcurrentProfileCommands, SetBesideAddKeepsBothChanges)
{
    ASSERT_EQ(Home.AddProfile({QStringLiteral("--source"), Source, QStringLiteral("--destination"),
                               Work + QStringLiteral("first/"), QStringLiteral("--create")}),
              1);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const QString bitRate = QString::number(200 + round);
        const QString destination = Work + QStringLiteral("round%1/").arg(round);
        const std::vector<e2e::TRunResult> results =
            RunTogether({{QStringLiteral("set"), QStringLiteral("1"), QStringLiteral("--max-bitrate"), bitRate},
                         AddCommand(destination)});
        for (const e2e::TRunResult& result : results)
            ASSERT_EQ(result.ExitCode, 0) << Text(result.Out) << Text(result.Err);

        const QString shown = Home.Run({QStringLiteral("profile"), QStringLiteral("show"), QStringLiteral("1")}).Out;
        EXPECT_THAT(Text(shown), HasSubstr(Text(QStringLiteral("Maximum bit rate for copy: %1 kbps").arg(bitRate))));
        const QString listed = List();
        EXPECT_THAT(Text(listed), HasSubstr(Text(destination)));
        EXPECT_EQ(listed.count(QLatin1Char('\n')), round + 2) << Text(listed);
    }
}

// The tray program keeps the store open (the worker, the settings window: two connections in one process) while
// profile commands come and go. A command that ends must not take itself for the store's last user: it would
// checkpoint and delete the write-ahead log that the program still writes into, and every later change of the
// program would be lost.
TEST_F(ConcurrentProfileCommands, StoreHeldByAnotherProgramKeepsItsLogAndSeesEveryChange)
{
    ASSERT_EQ(Home.AddProfile({QStringLiteral("--source"), Source, QStringLiteral("--destination"),
                               Work + QStringLiteral("first/"), QStringLiteral("--create")}),
              1);
    const QString key = QStringLiteral("software\\Vendrel\\Quilvane Murelo\\Profiles\\Profile1");
    const QString bitRateName = QStringLiteral("MaximumBitrateForCopy");
    TSettingsStore worker(Home.StoreFile());
    ASSERT_TRUE(worker.ReadInteger(TRootKey::CurrentUser, key, bitRateName).ok());
    TSettingsStore window(Home.StoreFile());
    ASSERT_TRUE(window.ReadInteger(TRootKey::CurrentUser, key, bitRateName).ok());

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(Home.Run({QStringLiteral("profile"), QStringLiteral("list")}).ExitCode, 0);
        for (const char* suffix : {"-wal", "-shm"})
            EXPECT_TRUE(QFileInfo::exists(Home.StoreFile() + QLatin1String(suffix))) << suffix;

        const int theirs = 300 + round;
        const e2e::TRunResult set = Home.Run({QStringLiteral("profile"), QStringLiteral("set"), QStringLiteral("1"),
                                              QStringLiteral("--max-bitrate"), QString::number(theirs)});
        ASSERT_EQ(set.ExitCode, 0) << Text(set.Err);
        EXPECT_EQ(worker.ReadInteger(TRootKey::CurrentUser, key, bitRateName).Value, theirs);
        EXPECT_EQ(window.ReadInteger(TRootKey::CurrentUser, key, bitRateName).Value, theirs);

        const int ours = 100 + round;
        (round % 2 ? window : worker).WriteInteger(TRootKey::CurrentUser, key, bitRateName, ours);
        EXPECT_THAT(Text(Home.Run({QStringLiteral("profile"), QStringLiteral("show"), QStringLiteral("1")}).Out),
                    HasSubstr(Text(QStringLiteral("Maximum bit rate for copy: %1 kbps").arg(ours))));
    }
}

// Commands killed at any moment beside others that change the store, while a program holds it open: the store stays
// whole, and every change that a command reported is there.
TEST_F(ConcurrentProfileCommands, KilledCommandsLoseNoReportedChange)
{
    for (int id = 1; id <= 3; ++id)
        ASSERT_EQ(Home.AddProfile({QStringLiteral("--source"), Source, QStringLiteral("--destination"),
                                   Work + QStringLiteral("copy%1/").arg(id), QStringLiteral("--create")}),
                  id);
    TSettingsStore holder(Home.StoreFile());
    holder.GetKeyNames(TRootKey::CurrentUser, QStringLiteral("software"));

    std::mt19937 random(27);
    std::vector<int> reported(4, 0); // the bit rate each profile last reported as changed
    std::set<QString> added;         // destinations of adds that reported success
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::unique_ptr<QProcess>> sets;
        for (int id = 1; id <= 3; ++id)
            sets.push_back(Home.Start({QStringLiteral("profile"), QStringLiteral("set"), QString::number(id),
                                       QStringLiteral("--max-bitrate"), QString::number(1000 + round * 10 + id)}));
        const QString destination = Work + QStringLiteral("added%1/").arg(round);
        const std::unique_ptr<QProcess> add = Home.Start(AddCommand(destination));
        // Killed anywhere between its start and its end: on some rounds before it opened the store, on others
        // in the middle of its write, on others after it.
        add->waitForStarted();
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 120));
        ::kill(pid_t(add->processId()), SIGKILL);
        add->waitForFinished(60000);
        if (add->exitStatus() == QProcess::NormalExit && add->exitCode() == 0)
            added.insert(destination);
        for (int id = 1; id <= 3; ++id) {
            QProcess& set = *sets[size_t(id - 1)];
            ASSERT_TRUE(set.waitForFinished(120000));
            const QString out = QString::fromUtf8(set.readAllStandardOutput());
            if (set.exitCode() == 0 && out.contains(QStringLiteral("Changed profile %1").arg(id)))
                reported[size_t(id)] = 1000 + round * 10 + id;
            else
                ADD_FAILURE() << "profile set " << id << ": " << Text(QString::fromUtf8(set.readAllStandardError()));
        }
    }

    EXPECT_EQ(testutils::DatabaseIntegrity(Home.StoreFile()), QStringLiteral("ok"));

    for (int id = 1; id <= 3; ++id)
        EXPECT_THAT(Text(Home.Run({QStringLiteral("profile"), QStringLiteral("show"), QString::number(id)}).Out),
                    HasSubstr(Text(QStringLiteral("Maximum bit rate for copy: %1 kbps").arg(reported[size_t(id)]))));
    const QString listed = List();
    for (const QString& destination : added)
        EXPECT_THAT(Text(listed), HasSubstr(Text(destination)));
}

} // namespace
