// "murelo profile ..." commands run at the same time on one store: each command changes only what it changes, over
// the store as it is at that moment, so concurrent adds get distinct IDs and no change is lost.

#include "e2e_support.h"
#include "testutils.h"

#include <QDir>
#include <QRegularExpression>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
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

} // namespace
