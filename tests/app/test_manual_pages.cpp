// The manual pages against the programs' own usage texts: every option and command that "murelo --help" (or
// blandro's usage) names has an entry in the page, and the page has no entry the program does not name. Also the
// pages' form: groff reads them without a warning, and no option is written with a hyphen where roff needs "\-".

#include "testutils.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

namespace {

struct TManualPageCase {
    const char* Name;
    QString Program;
    QStringList Arguments; // what prints the usage text
    int UsageExitCode;
    QString Page;
    QStringList Sections; // the page's sections whose entries are the options and commands
    // What counts as an option: murelo's are long ("--once") or Windows-like ("/profile"); its "-h" is an alias
    // the usage leaves out. blandro's "-sxcmd" has a single dash.
    QString OptionPattern;
};

// A failing case names its page, not the bytes of its record.
void PrintTo(const TManualPageCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

const QString LongAndSlashOptions = QStringLiteral(R"((?<![\w./~-])(?:--[a-z][a-z0-9-]*|/[a-z]+\b(?!/)))");
const QString DashOptions = QStringLiteral(R"((?<![\w-])--?[a-z][a-z0-9_]*)");

QString SourcePath(const char* Relative)
{
    return QStringLiteral(QM_SOURCE_DIR "/") + QLatin1String(Relative);
}

std::vector<TManualPageCase> Cases()
{
    return {
        {"murelo",
         testutils::BinaryFolder() + QStringLiteral("murelo"),
         {QStringLiteral("--help")},
         0,
         SourcePath("doc/murelo.1"),
         {QStringLiteral("MODES"), QStringLiteral("OPTIONS")},
         LongAndSlashOptions},
        {"blandro",
         QStringLiteral(QM_SUITE_BINARY_DIR "/blandro"),
         {},
         3,
         SourcePath("doc/blandro.1"),
         {QStringLiteral("OPTIONS")},
         DashOptions},
    };
}

// The usage text as the program prints it, from either stream.
QString UsageText(const TManualPageCase& Case)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(Case.Program, Case.Arguments);
    if (!process.waitForFinished(60000)) {
        ADD_FAILURE() << Case.Program.toStdString() << " did not run: " << process.errorString().toStdString();
        return QString();
    }
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), Case.UsageExitCode);
    return QString::fromUtf8(process.readAll());
}

// A line of roff as the reader sees its words: without the macro, the quotes around arguments and the font
// changes, with the escaped characters as they print.
QString PlainText(QString Line)
{
    if (Line.startsWith(QLatin1Char('.')))
        Line = Line.section(QLatin1Char(' '), 1);
    static const QRegularExpression fonts(QStringLiteral(R"(\\f(?:\[[^\]]*\]|\(..|.))"));
    Line.remove(fonts);
    Line.replace(QStringLiteral("\\-"), QStringLiteral("-"));
    Line.replace(QStringLiteral("\\(dq"), QStringLiteral("\""));
    Line.remove(QStringLiteral("\\&"));
    Line.remove(QLatin1Char('"'));
    return Line;
}

// The tags of the page's ".TP" entries in the given sections, as plain text.
QStringList EntryTags(const QString& Page, const QStringList& Sections)
{
    QFile file(Page);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        ADD_FAILURE() << "cannot read " << Page.toStdString();
        return {};
    }
    QStringList tags;
    QString section;
    bool tagFollows = false;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral(".\\\"")))
            continue;
        if (line.startsWith(QStringLiteral(".SH "))) {
            section = PlainText(line).trimmed();
            tagFollows = false;
        } else if (line == QStringLiteral(".TP")) {
            tagFollows = true;
        } else if (tagFollows) {
            tagFollows = false;
            if (Sections.contains(section))
                tags.append(PlainText(line));
        }
    }
    return tags;
}

QSet<QString> Options(const QString& Text, const QString& Pattern)
{
    QSet<QString> found;
    const QRegularExpression option(Pattern);
    for (auto match = option.globalMatch(Text); match.hasNext();)
        found.insert(match.next().captured());
    return found;
}

// A command is the run of lower-case words an entry starts with ("profile show" of "profile show ID").
QString LeadingCommand(const QString& Text)
{
    QStringList words;
    for (const QString& word : Text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        static const QRegularExpression lower(QStringLiteral("^[a-z]+$"));
        if (!lower.match(word).hasMatch())
            break;
        words.append(word);
    }
    return words.join(QLatin1Char(' '));
}

// The commands of the usage's "Modes:" list: the entries indented by two, each up to the gap before its text.
QSet<QString> UsageCommands(const QString& Usage)
{
    QSet<QString> found;
    bool inModes = false;
    for (const QString& line : Usage.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1Char(' ')))
            inModes = line == QStringLiteral("Modes:");
        else if (inModes && line.size() > 2 && line[2] != QLatin1Char(' ')) {
            const QString command = LeadingCommand(line.mid(2).section(QStringLiteral("  "), 0, 0));
            if (!command.isEmpty())
                found.insert(command);
        }
    }
    return found;
}

QSet<QString> PageCommands(const QStringList& Tags)
{
    QSet<QString> found;
    for (const QString& tag : Tags) {
        const QString command = LeadingCommand(tag);
        if (!command.isEmpty())
            found.insert(command);
    }
    return found;
}

std::string Missing(const QSet<QString>& Named, const QSet<QString>& Other)
{
    QStringList missing = (Named - Other).values();
    std::sort(missing.begin(), missing.end());
    return missing.join(QStringLiteral(", ")).toStdString();
}

class ManualPageTest : public testing::TestWithParam<TManualPageCase> {};

TEST_P(ManualPageTest, NamesWhatTheUsageNames)
{
    const TManualPageCase& c = GetParam();
    const QString usage = UsageText(c);
    ASSERT_FALSE(usage.isEmpty());
    const QStringList tags = EntryTags(c.Page, c.Sections);
    ASSERT_FALSE(tags.isEmpty()) << "no entries in " << c.Page.toStdString();

    const QSet<QString> usageOptions = Options(usage, c.OptionPattern);
    const QSet<QString> pageOptions = Options(tags.join(QLatin1Char('\n')), c.OptionPattern);
    ASSERT_FALSE(usageOptions.isEmpty());
    EXPECT_EQ(Missing(usageOptions, pageOptions), "") << "options the usage names and the page has no entry for";
    EXPECT_EQ(Missing(pageOptions, usageOptions), "") << "options the page has entries for and the usage lacks";

    const QSet<QString> usageCommands = UsageCommands(usage);
    const QSet<QString> pageCommands = PageCommands(tags);
    EXPECT_EQ(Missing(usageCommands, pageCommands), "") << "commands the usage names and the page has no entry for";
    EXPECT_EQ(Missing(pageCommands, usageCommands), "") << "commands the page has entries for and the usage lacks";
}

TEST_P(ManualPageTest, RendersWithoutWarnings)
{
    const TManualPageCase& c = GetParam();
    const QString groff = QStandardPaths::findExecutable(QStringLiteral("groff"));
    if (groff.isEmpty())
        GTEST_SKIP() << "groff is not installed";
    QProcess process;
    process.start(
        groff, {QStringLiteral("-man"), QStringLiteral("-Tutf8"), QStringLiteral("-ww"), QStringLiteral("-z"), c.Page});
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(process.readAllStandardError()), QString());
}

// An option written "-x" or "--x" prints as hyphens, which neither copy and paste nor a search for the option
// finds: roff's minus is "\-".
TEST_P(ManualPageTest, WritesOptionsWithMinusSigns)
{
    const TManualPageCase& c = GetParam();
    QFile file(c.Page);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    static const QRegularExpression bareDash(QStringLiteral(R"((?:^|[\s"(])-)"));
    int number = 0;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        ++number;
        if (!line.startsWith(QStringLiteral(".\\\""))) {
            EXPECT_FALSE(bareDash.match(line).hasMatch())
                << c.Page.toStdString() << ":" << number << ": " << line.toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, ManualPageTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<TManualPageCase>& Info) { return Info.param.Name; });

} // namespace
