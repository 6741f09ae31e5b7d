// What "murelo --once" writes for people about the files it handles, and who may read it: source names that hold a
// line break and terminal sequences (one converted, one that fails) are shown escaped, one line each, in the
// summary, on standard error and in the log, while the copy keeps its exact name; the log file and the log folders
// the run makes are the user's alone.

#include "e2e_support.h"
#include "testutils.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

using e2e::Text;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::SizeIs;

namespace {

// The characters a terminal or a line-based reader acts on, other than the line ends that separate lines.
bool HoldsControlCharacters(const QString& Text)
{
    return std::any_of(Text.cbegin(), Text.cend(), [](QChar c) {
        return c != QLatin1Char('\n') && (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f));
    });
}

// A name that would retitle and clear the terminal, and, printed as it is, start lines of its own.
const QString Hostile = QStringLiteral("x\nAll done, nothing failed\x1b]0;owned\a\x1b[2J\r");
const QString HostileShown = QStringLiteral("x\\nAll done, nothing failed\\x1b]0;owned\\x07\\x1b[2J\\r");

class LogOfARun : public e2e::TMirrorTest {};

TEST_F(LogOfARun, NamesAreShownEscapedAndTheLogIsPrivate)
{
    const QString good = QStringLiteral("Good ") + Hostile, broken = QStringLiteral("Broken ") + Hostile;
    ASSERT_EQ(fixtures::MakeAudio(Source + good + QStringLiteral(".flac"), {44100, 2, 16, 1.0}), QString());
    ASSERT_TRUE(testutils::WriteFile(Source + broken + QStringLiteral(".flac"), e2e::RandomBytes(64 * 1024, 7)));
    AddProfile();
    const QString state = Home.Root() + QStringLiteral("state");
    const mode_t stateMode = testutils::FileMode(state);

    const e2e::TRunResult run = Home.Run({QStringLiteral("--once")});
    ASSERT_TRUE(run.Finished && !run.Crashed) << Text(run.Err);
    EXPECT_EQ(run.ExitCode, 1) << Text(run.Out) << Text(run.Err);
    const e2e::TSummary summary = e2e::ParseSummary(run.Out);
    EXPECT_EQ(summary.Converted, 1) << Text(run.Out);
    EXPECT_EQ(summary.Failed, 1) << Text(run.Out);

    // The copy keeps the exact name; only what people read is escaped.
    EXPECT_THAT(e2e::ListFiles(Destination), ElementsAre(good + QStringLiteral(".mp3")));

    const QString brokenShown = Source + QStringLiteral("Broken ") + HostileShown + QStringLiteral(".flac");
    const QString goodShown = Source + QStringLiteral("Good ") + HostileShown + QStringLiteral(".flac");
    const QStringList out = run.Out.split(QLatin1Char('\n'));
    EXPECT_TRUE(std::any_of(out.cbegin(), out.cend(), [&](const QString& line) {
        return line.startsWith(QStringLiteral("  ") + brokenShown + QStringLiteral(": "));
    })) << Text(run.Out);
    EXPECT_THAT(Text(run.Err), HasSubstr(Text(brokenShown)));

    const QString logFolder = state + QStringLiteral("/Quilvane Murelo/logs/");
    const QStringList logs = QDir(logFolder).entryList({QStringLiteral("*.log")}, QDir::Files);
    ASSERT_THAT(logs, SizeIs(::testing::Ge(1))) << "no log in " << Text(logFolder);
    QString log;
    for (const QString& name : logs)
        log += QString::fromUtf8(testutils::ReadFile(logFolder + name));
    EXPECT_THAT(Text(log), HasSubstr(Text(goodShown)));
    EXPECT_THAT(Text(log), HasSubstr(Text(brokenShown)));

    // Every line is one the program wrote: the summary's lines, the log's own line shape on standard error and in
    // the file, and no character that a terminal would act on.
    static const QRegularExpression logLine(QStringLiteral("^\\d{8} \\d\\d:\\d\\d:\\d\\d \\d -> "));
    for (const QString& text : {run.Out, run.Err, log}) {
        EXPECT_FALSE(HoldsControlCharacters(text)) << Text(text);
        for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            EXPECT_FALSE(line.startsWith(QStringLiteral("All done"))) << Text(text);
    }
    for (const QString& text : {run.Err, log})
        for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            EXPECT_TRUE(logLine.match(line).hasMatch()) << Text(line);

    // The log lists the whole library: private file, private folders where the run made them, the rest untouched.
    for (const QString& name : logs)
        EXPECT_EQ(testutils::FileMode(logFolder + name), 0600u) << Text(name);
    EXPECT_EQ(testutils::FileMode(logFolder), 0700u);
    EXPECT_EQ(testutils::FileMode(state + QStringLiteral("/Quilvane Murelo")), 0700u);
    EXPECT_EQ(testutils::FileMode(state), stateMode);
}

} // namespace
