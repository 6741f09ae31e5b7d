// The runner of blandro: the argument text it writes, how it reads what the child prints (progress, labels,
// information and error lines), pause, cancel and the watchdog, against a scripted stand-in child where the real
// blandro cannot show a case, and whole conversions with the real blandro and the suite's plug-ins.

#include "BlandroCommandFile.h"
#include "BlandroRunner.h"
#include "TestModule.h"
#include "audiofixtures.h"
#include "testutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <semaphore.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

TSxTagEntry Tag(const char* Element, const QString& Value)
{
    return {QString::fromLatin1(Element), Value, {}};
}

QString FromUtf16LE(const QByteArray& Bytes)
{
    QString text;
    for (qsizetype i = 0; i + 1 < Bytes.size(); i += 2)
        text += QChar(char16_t(uchar(Bytes[i]) | (uchar(Bytes[i + 1]) << 8)));
    return text;
}

// The converter's side of the message log: the information and error sinks as pipes, read back as lines.
class TSinks {
public:
    TSinks()
    {
        EXPECT_EQ(pipe2(FInfo, O_CLOEXEC | O_NONBLOCK), 0);
        EXPECT_EQ(pipe2(FError, O_CLOEXEC | O_NONBLOCK), 0);
        Log = {FError[1], FInfo[1], 0};
    }
    ~TSinks()
    {
        for (int fd : {FInfo[0], FInfo[1], FError[0], FError[1]})
            close(fd);
    }
    TSinks(const TSinks&) = delete;
    TSinks& operator=(const TSinks&) = delete;

    // Lines written since the last call; an empty line (an empty status label) is kept.
    QStringList TakeInfo() { return Take(FInfo[0], FInfoRest, Info); }
    QStringList TakeErrors() { return Take(FError[0], FErrorRest, Errors); }

    SX_MESSAGE_LOG Log{};
    QStringList Info;   // every information line so far
    QStringList Errors; // every error line so far

private:
    static QStringList Take(int Fd, QByteArray& Rest, QStringList& All)
    {
        char buffer[65536];
        ssize_t n;
        while ((n = read(Fd, buffer, sizeof buffer)) > 0)
            Rest.append(buffer, n);
        QString text = FromUtf16LE(Rest);
        QStringList lines = text.split(QStringLiteral("\r\n"));
        const QString unfinished = lines.takeLast();
        Rest = Rest.right(unfinished.size() * 2 + (Rest.size() & 1));
        All += lines;
        return lines;
    }

    int FInfo[2] = {-1, -1};
    int FError[2] = {-1, -1};
    QByteArray FInfoRest;
    QByteArray FErrorRest;
};

// A runner with its sinks; steps are run by hand, a little apart, until the runner shows what a case waits for.
struct TRun {
    TSinks Sinks;
    std::unique_ptr<TBlandroRunner> Encoder = std::make_unique<TBlandroRunner>();

    // One service step; the lines it caused are taken from the sinks.
    QStringList Step(bool Pause = false, bool Cancel = false, int32_t Priority = 0)
    {
        Encoder->Service(Pause, Cancel, Priority);
        Sinks.TakeErrors();
        return Sinks.TakeInfo();
    }
    // Steps until the condition holds; false when it did not within a (generous) bound.
    template <class F> bool StepUntil(F Condition, bool Cancel = false)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            Step(false, Cancel);
            if (Condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    bool StepUntilInfo(const QString& Line)
    {
        return StepUntil([&] { return Sinks.Info.contains(Line); });
    }
    bool StepUntilEnded(bool Cancel = false)
    {
        return StepUntil([&] { return Encoder->Ended(); }, Cancel);
    }
};

bool SemaphoreExists(const QString& EventName)
{
    sem_t* semaphore = sem_open(QFile::encodeName(u'/' + EventName).constData(), 0);
    if (semaphore == SEM_FAILED)
        return false;
    sem_close(semaphore);
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// The argument text

struct TArgumentCase {
    const char* Name;
    int32_t Processor;
    int32_t Priority;
    QString DSPText;
    bool WriteTags;
    std::vector<TSxTagEntry> Tags;
    QString Settings;
    QString Expected; // what follows the five fixed arguments
};

void PrintTo(const TArgumentCase& Case, std::ostream* Stream)
{
    *Stream << Case.Name;
}

class BlandroRunnerArguments : public ::testing::TestWithParam<TArgumentCase> {};

TEST_P(BlandroRunnerArguments, TextOfAJob)
{
    const TArgumentCase& test = GetParam();
    const QString text = TBlandroRunner::ArgumentText(QStringLiteral("/music/in.wav"), QStringLiteral("/out/in.mp3"),
                                                      QStringLiteral("mp3 (Lame)"), QStringLiteral("sxevt-cancel-12"),
                                                      QStringLiteral("sxevt-watch-13"), test.Processor, test.Priority,
                                                      test.DSPText, test.WriteTags, test.Tags, test.Settings);
    EXPECT_EQ(text, QStringLiteral(R"x( -infile="/music/in.wav" -outfile="/out/in.mp3" -convert_to="mp3 (Lame)")x"
                                   R"x( -evtquit="sxevt-cancel-12" -evtwatchdog="sxevt-watch-13")x") +
                        test.Expected);

    // blandro reads back every part as it was meant.
    TBlandroJob job;
    QString error;
    ASSERT_TRUE(ParseCommandLine(text, job, error)) << error.toStdString();
    EXPECT_EQ(job.Processor, test.Processor);
    EXPECT_EQ(job.CopyTags, test.WriteTags);
    std::vector<std::pair<QString, QString>> expectedTags, readTags;
    for (const TSxTagEntry& tag : test.Tags)
        if (!tag.Value.isEmpty())
            expectedTags.emplace_back(tag.Element, tag.Value);
    for (const TBlandroTag& tag : job.Tags)
        readTags.emplace_back(tag.Element, tag.Value);
    EXPECT_EQ(readTags, expectedTags);
    EXPECT_EQ(job.EncoderSettings, test.Settings);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlandroRunnerArguments,
    ::testing::Values(
        TArgumentCase{"Plain", 0, 0, {}, true, {}, QStringLiteral("-V 6"), QStringLiteral(" -V 6")},
        TArgumentCase{"ProcessorAndPriority",
                      2,
                      2,
                      {},
                      true,
                      {},
                      QStringLiteral("-V 6"),
                      QStringLiteral(R"x( -processor="2" -priority="idle" -V 6)x")},
        TArgumentCase{"NoIdTagThenTagsWithQuotesEmptyValueSkipped",
                      0,
                      0,
                      {},
                      false,
                      {Tag("TITLE", QStringLiteral("Say \"Hi\"")), Tag("GENRE", QString()),
                       Tag("ARTIST", QStringLiteral("AC\\DC\\"))},
                      QStringLiteral("-V 6"),
                      QStringLiteral(R"x( -noidtag -tag="TITLE=Say {qt}Hi{qt}" -tag="ARTIST=AC\DC\\" -V 6)x")},
        TArgumentCase{"DSPTextAsBuilt",
                      0,
                      3,
                      QStringLiteral("-dspeffect1=\"Volume=gain=-3\" "),
                      true,
                      {Tag("ALBUM", QStringLiteral("X"))},
                      QStringLiteral("-V 6"),
                      QStringLiteral(R"x( -priority="high" -dspeffect1="Volume=gain=-3"  -tag="ALBUM=X" -V 6)x")},
        TArgumentCase{"SettingsUnchanged",
                      0,
                      0,
                      {},
                      true,
                      {},
                      QStringLiteral("level=8;comment={qt}a \"b\"{qt}"),
                      QStringLiteral(" level=8;comment={qt}a \"b\"{qt}")}),
    [](const ::testing::TestParamInfo<TArgumentCase>& info) { return std::string(info.param.Name); });

TEST(BlandroRunnerArgumentsPaths, FileNamesReachBlandroWhole)
{
    // Linux file names may hold what a Windows name cannot: quotes, backslashes before quotes and at the end.
    for (const QString& name :
         {QStringLiteral("/m/Don't $(touch pwned) \"q\".wav"), QStringLiteral("/m/back\\\"slash\\\\\".wav"),
          QStringLiteral("/m/ends\\"), QStringLiteral("/m/`touch x`; & * [x] \t tab.flac")}) {
        const QString text = TBlandroRunner::ArgumentText(name, name + QStringLiteral(".mp3"), QStringLiteral("FLAC"),
                                                          QStringLiteral("c"), QStringLiteral("w"), 0, 0, {}, true, {},
                                                          QStringLiteral("-V 6"));
        TBlandroJob job;
        QString error;
        ASSERT_TRUE(ParseCommandLine(text, job, error)) << error.toStdString();
        EXPECT_EQ(job.InFile, name);
        EXPECT_EQ(job.OutFile, name + QStringLiteral(".mp3"));
        EXPECT_EQ(job.EncoderSettings, QStringLiteral("-V 6"));
    }
}

// ---------------------------------------------------------------------------------------------------------------
// A scripted child

class BlandroRunnerFake : public ::testing::Test {
protected:
    // A module folder whose "blandro" is the stand-in child, following Script.
    QString FakeModule(const QString& Script)
    {
        const QString folder = testutils::MakeScratchFolder(QStringLiteral("module"));
        EXPECT_TRUE(QFile::link(QStringLiteral(QM_FAKE_BLANDRO), folder + QStringLiteral("blandro")));
        EXPECT_TRUE(testutils::WriteFile(folder + QStringLiteral("script"), Script.toUtf8()));
        return folder;
    }

    bool StartFake(const QString& Script, std::vector<TSxTagEntry> Tags = {})
    {
        FRun.Encoder->SetTickSource([this] { return FClock; });
        FRun.Encoder->Create(QStringLiteral("FLAC"), 0, FakeModule(Script), FRun.Sinks.Log, {});
        return FRun.Encoder->Start(QStringLiteral("/nowhere/in.wav"), QStringLiteral("/nowhere/out.flac"),
                                   QStringLiteral("level=5"), true, Tags);
    }

    TRun FRun;
    uint32_t FClock = 4000000000u; // near the wrap, so differences must be taken unsigned
};

TEST_F(BlandroRunnerFake, CommandFileEventsAndCleanUp)
{
    ASSERT_TRUE(StartFake(QStringLiteral("out ready\nwait-cancel\n"), {Tag("TITLE", QStringLiteral("a\"b"))}));
    EXPECT_TRUE(FRun.Encoder->Running());
    const QString commandFile = FRun.Encoder->CommandFilePath();
    EXPECT_TRUE(QFileInfo(commandFile).fileName().startsWith(QStringLiteral("TMPSxT")))
        << QFileInfo(commandFile).fileName().toStdString();
    const QByteArray bytes = testutils::ReadFile(commandFile);
    ASSERT_GE(bytes.size(), 2);
    EXPECT_NE(bytes.left(2), QByteArray("\xFF\xFE", 2)); // no byte-order mark
    const QString text = FromUtf16LE(bytes);
    const QRegularExpressionMatch events =
        QRegularExpression(QStringLiteral(R"x( -evtquit="(sxevt-cancel--?\d+)" -evtwatchdog="(sxevt-watch--?\d+)")x"))
            .match(text);
    ASSERT_TRUE(events.hasMatch()) << text.toStdString();
    const QString cancel = events.captured(1), watchdog = events.captured(2);
    EXPECT_EQ(text, TBlandroRunner::ArgumentText(QStringLiteral("/nowhere/in.wav"), QStringLiteral("/nowhere/out.flac"),
                                                 QStringLiteral("FLAC"), cancel, watchdog, 0, 0, {}, true,
                                                 {Tag("TITLE", QStringLiteral("a\"b"))}, QStringLiteral("level=5")));
    EXPECT_TRUE(text.contains(QStringLiteral(R"x(-tag="TITLE=a{qt}b")x"))) << text.toStdString();
    EXPECT_TRUE(SemaphoreExists(cancel));
    EXPECT_TRUE(SemaphoreExists(watchdog));

    ASSERT_TRUE(FRun.StepUntilInfo(QStringLiteral("ready")));
    const pid_t child = FRun.Encoder->ChildProcess();
    ASSERT_GT(child, 0);
    // Cancel lets the child go on to its end; the job ends when a later step notices.
    ASSERT_TRUE(FRun.StepUntilEnded(true));
    EXPECT_FALSE(FRun.Encoder->Running());
    EXPECT_EQ(FRun.Sinks.Info.last(), QStringLiteral("Encoding finished"));
    EXPECT_TRUE(FRun.Sinks.Errors.isEmpty()) << FRun.Sinks.Errors.join(u'\n').toStdString();
    EXPECT_EQ(FRun.Encoder->ChildProcess(), 0);
    EXPECT_EQ(kill(child, 0), -1); // reaped, no zombie
    EXPECT_FALSE(SemaphoreExists(cancel));
    EXPECT_FALSE(SemaphoreExists(watchdog));

    // The command file stays until the next start or the runner's end.
    EXPECT_TRUE(QFileInfo::exists(commandFile));
    FRun.Encoder.reset();
    EXPECT_FALSE(QFileInfo::exists(commandFile));
}

TEST_F(BlandroRunnerFake, MessageLinesProgressAndOutputLines)
{
    ASSERT_TRUE(StartFake(QStringLiteral("out MSGTO: Rvk: PCDone: 37\n"
                                         "out MSGTO: Rvk: PCDone: 12\n"
                                         "out MSGTO: Other: PCDone: 50\n"
                                         "out MSGTO: Rvk: Colour: blue\n"
                                         "out Plain words: with a colon\n"
                                         "err Something went wrong\n"
                                         "out \n"
                                         "out ready\n"
                                         "part MSGTO: Rvk: PC\n"
                                         "wait-cancel\n"
                                         "out Done: 45\n"
                                         "out Last words\n")));
    // The error line was written before "ready", but on the other pipe: a step may read that one first, before the
    // line is in it, and the output pipe after.
    ASSERT_TRUE(FRun.StepUntil(
        [&] { return FRun.Sinks.Info.contains(QStringLiteral("ready")) && !FRun.Sinks.Errors.isEmpty(); }));
    EXPECT_EQ(FRun.Encoder->Progress(), 37);
    EXPECT_EQ(FRun.Sinks.Errors, QStringList{QStringLiteral("Something went wrong")});
    ASSERT_TRUE(FRun.StepUntilEnded(true));
    // A line that reached the runner in two pieces is still one line.
    EXPECT_EQ(FRun.Encoder->Progress(), 45);
    // Message lines and empty lines are not shown.
    EXPECT_EQ(FRun.Sinks.Info, (QStringList{QStringLiteral("Plain words: with a colon"), QStringLiteral("ready"),
                                            QStringLiteral("Last words"), QStringLiteral("Encoding finished")}));
}

TEST_F(BlandroRunnerFake, AChildThatDiesWithoutAWordIsAnError)
{
    ASSERT_TRUE(StartFake(QStringLiteral("out MSGTO: Rvk: PCDone: 10\nexit 7\n")));
    ASSERT_TRUE(FRun.StepUntilEnded());
    EXPECT_EQ(FRun.Sinks.Errors, QStringList{QStringLiteral("Blandro ended with exit code 7")});
    EXPECT_EQ(FRun.Sinks.Info.last(), QStringLiteral("Encoding finished"));
}

TEST_F(BlandroRunnerFake, LabelAlternatesAndAnEmptyLabelWaits)
{
    ASSERT_TRUE(StartFake(QStringLiteral("out MSGTO: Rvk: Action: Converting\n"
                                         "out MSGTO: Rvk: ActionInput: in.wav\n"
                                         "out ready\n"
                                         "wait-cancel\n"
                                         "out MSGTO: Rvk: Action: \n"
                                         "out emptied\n"
                                         "wait-cancel\n")));
    ASSERT_TRUE(FRun.StepUntilInfo(QStringLiteral("ready")));
    // Each text shows for 16 steps, and each change is written once.
    std::vector<std::pair<int, QString>> changes;
    for (int step = 0; step < 100; ++step)
        for (const QString& line : FRun.Step())
            changes.emplace_back(step, line);
    ASSERT_GE(changes.size(), 5u);
    for (size_t i = 0; i < changes.size(); ++i) {
        if (i > 0) {
            EXPECT_EQ(changes[i].first - changes[i - 1].first, 16) << i;
            EXPECT_NE(changes[i].second, changes[i - 1].second) << i;
        }
        EXPECT_TRUE(changes[i].second == QStringLiteral("Converting") || changes[i].second == QStringLiteral("in.wav"))
            << changes[i].second.toStdString();
    }

    // Action empties: nothing is reported until the label stayed empty for the hold time.
    FRun.Step(false, true);
    ASSERT_TRUE(FRun.StepUntilInfo(QStringLiteral("emptied")));
    const qsizetype before = FRun.Sinks.Info.size();
    for (int step = 0; step < 40; ++step)
        FRun.Step();
    FClock += TBlandroRunner::EmptyLabelHold - 1;
    FRun.Step();
    EXPECT_EQ(FRun.Sinks.Info.size(), before) << FRun.Sinks.Info.join(u'|').toStdString();
    FClock += 1;
    EXPECT_EQ(FRun.Step(), QStringList{QString()});
    for (int step = 0; step < 40; ++step)
        EXPECT_TRUE(FRun.Step().isEmpty());
}

TEST_F(BlandroRunnerFake, APauseLongerThanTheWatchdogDoesNotEndTheJob)
{
    FRun.Encoder->SetWatchdogTimeout(1000);
    ASSERT_TRUE(StartFake(QStringLiteral("out ready\nwait-cancel\n")));
    ASSERT_TRUE(FRun.StepUntilInfo(QStringLiteral("ready")));
    const pid_t child = FRun.Encoder->ChildProcess();
    FRun.Step(true);
    siginfo_t state{};
    ASSERT_EQ(waitid(P_PID, id_t(child), &state, WSTOPPED | WNOWAIT), 0);
    EXPECT_EQ(state.si_code, CLD_STOPPED);
    for (int step = 0; step < 10; ++step) {
        FClock += 5000;
        FRun.Step(true);
    }
    EXPECT_TRUE(FRun.Encoder->Running());
    FRun.Step(false);
    EXPECT_TRUE(FRun.Encoder->Running());
    EXPECT_TRUE(FRun.Sinks.Errors.isEmpty()) << FRun.Sinks.Errors.join(u'\n').toStdString();
    ASSERT_EQ(waitid(P_PID, id_t(child), &state, WCONTINUED | WNOWAIT), 0);
    EXPECT_EQ(state.si_code, CLD_CONTINUED);
}

TEST_F(BlandroRunnerFake, AChildThatStopsSignallingEndsTheJob)
{
    FRun.Encoder->SetWatchdogTimeout(1000);
    // The child shows one sign of life, then waits for ever without another.
    ASSERT_TRUE(StartFake(QStringLiteral("signal\nout ready\nwait-cancel\nwait-cancel\n")));
    ASSERT_TRUE(FRun.StepUntilInfo(QStringLiteral("ready")));
    const pid_t child = FRun.Encoder->ChildProcess();
    FClock += 1000;
    FRun.Step();
    EXPECT_TRUE(FRun.Encoder->Running());
    EXPECT_TRUE(FRun.Sinks.Errors.isEmpty());
    FClock += 1;
    FRun.Step();
    EXPECT_TRUE(FRun.Encoder->Ended());
    EXPECT_FALSE(FRun.Encoder->Running());
    EXPECT_EQ(FRun.Sinks.Errors, QStringList{QStringLiteral("Error: Watchdog timeout, possible Blandro crash")});
    EXPECT_EQ(FRun.Sinks.Info.last(), QStringLiteral("Encoding finished"));
    // The hung child is not left behind.
    EXPECT_EQ(FRun.Encoder->ChildProcess(), 0);
    EXPECT_EQ(kill(child, 0), -1);
}

TEST_F(BlandroRunnerFake, PriorityReachesTheRunningChild)
{
    ASSERT_TRUE(StartFake(QStringLiteral("out ready\nwait-cancel\n")));
    ASSERT_TRUE(FRun.StepUntilInfo(QStringLiteral("ready")));
    const pid_t child = FRun.Encoder->ChildProcess();
    // Only lowering is tried here: raising it again needs a privilege the tests do not have.
    FRun.Step(false, false, 1);
    EXPECT_EQ(getpriority(PRIO_PROCESS, id_t(child)), 10);
    FRun.Step(false, false, 2);
    EXPECT_EQ(getpriority(PRIO_PROCESS, id_t(child)), 19);
    EXPECT_TRUE(FRun.Sinks.Errors.isEmpty());
}

TEST_F(BlandroRunnerFake, ACommandFileThatCannotBeMadeIsReportedAndNothingStarts)
{
    // A temporary folder that cannot be made: below a plain file.
    const QString blocker = testutils::MakeScratchFolder(QStringLiteral("blocked")) + QStringLiteral("file");
    ASSERT_TRUE(testutils::WriteFile(blocker, "x"));
    const QByteArray temporary = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(blocker + QStringLiteral("/tmp")));
    const bool started = StartFake(QStringLiteral("out ready\n"));
    qputenv("TMPDIR", temporary);
    EXPECT_FALSE(started);
    EXPECT_FALSE(FRun.Encoder->Running());
    EXPECT_EQ(FRun.Encoder->ChildProcess(), 0);
    FRun.Sinks.TakeErrors();
    ASSERT_EQ(FRun.Sinks.Errors.size(), 1);
    EXPECT_TRUE(FRun.Sinks.Errors[0].startsWith(QStringLiteral("Error creating sxcmd temporary file in '") + blocker))
        << FRun.Sinks.Errors[0].toStdString();
}

TEST_F(BlandroRunnerFake, AMissingProgramIsNotStarted)
{
    FRun.Encoder->Create(QStringLiteral("FLAC"), 0, testutils::MakeScratchFolder(QStringLiteral("empty")),
                         FRun.Sinks.Log, {});
    EXPECT_FALSE(FRun.Encoder->Start(QStringLiteral("/a.wav"), QStringLiteral("/b.flac"), {}, true, {}));
    FRun.Sinks.TakeErrors();
    EXPECT_EQ(FRun.Sinks.Errors, QStringList{QStringLiteral("Error running Blandro")});
    EXPECT_FALSE(FRun.Encoder->Running());
}

// ---------------------------------------------------------------------------------------------------------------
// The real blandro

class BlandroRunnerBlandro : public ::testing::Test {
protected:
    void SetUp() override
    {
        // In a sanitizer build blandro is checked too, and its report on memory its plug-ins left at exit would
        // arrive here as error lines and a failed run; those are for blandro's own tests. The test program itself
        // read its options at start, so this reaches only the children.
        const QByteArray options = qgetenv("ASAN_OPTIONS");
        qputenv("ASAN_OPTIONS", options + (options.isEmpty() ? "" : ":") + "detect_leaks=0");
        FFolder = testutils::MakeScratchFolder(QStringLiteral("run"));
        FInput = FFolder + QStringLiteral("in/");
        FOutput = FFolder + QStringLiteral("out/");
        QDir().mkpath(FInput);
        QDir().mkpath(FOutput);
    }

    QStringList OutputEntries() const
    {
        return QDir(FOutput).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    TRun FRun;
    QString FFolder;
    QString FInput;
    QString FOutput;
};

TEST_F(BlandroRunnerBlandro, ConvertsAFileWithAnAwkwardName)
{
    const QString name = QStringLiteral("Don't $(touch pwned) \"quoted\" back\\\"slash `touch x`; & *");
    const QString source = FInput + name + QStringLiteral(".wav");
    const QString destination = FOutput + name + QStringLiteral(".flac");
    fixtures::TPCMFormat format;
    format.Seconds = 1.0;
    ASSERT_TRUE(fixtures::WriteWave(source, format));

    FRun.Encoder->Create(QStringLiteral("FLAC"), 0, sxtest::SuiteFolder(), FRun.Sinks.Log, {});
    ASSERT_TRUE(FRun.Encoder->Start(source, destination, QString(), true,
                                    {Tag("ARTIST", QStringLiteral("The \"Best\"")), Tag("GENRE", QString())}));
    ASSERT_TRUE(FRun.StepUntilEnded());

    EXPECT_TRUE(FRun.Sinks.Errors.isEmpty()) << FRun.Sinks.Errors.join(u'\n').toStdString();
    EXPECT_EQ(FRun.Encoder->Progress(), 100);
    EXPECT_EQ(FRun.Sinks.Info.last(), QStringLiteral("Encoding finished"));
    EXPECT_TRUE(FRun.Sinks.Info.contains(QStringLiteral("Converting"))) << FRun.Sinks.Info.join(u'\n').toStdString();
    EXPECT_EQ(OutputEntries(), QStringList{QFileInfo(destination).fileName()});
    EXPECT_EQ(fixtures::ReadTags(destination).Artist, QStringLiteral("The \"Best\""));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("pwned")));
    EXPECT_FALSE(QFileInfo::exists(FInput + QStringLiteral("pwned")));
}

TEST_F(BlandroRunnerBlandro, CancelMidWayEndsTheJobAndLeavesNoOutput)
{
    // Long enough that the run is still going when the first progress arrives.
    const QString source = FInput + QStringLiteral("long.wav");
    fixtures::TPCMFormat format;
    format.Rate = 8000;
    format.Channels = 1;
    format.Seconds = 1200;
    ASSERT_TRUE(fixtures::WriteWave(source, format));

    FRun.Encoder->Create(QStringLiteral("FLAC"), 0, sxtest::SuiteFolder(), FRun.Sinks.Log, {});
    ASSERT_TRUE(FRun.Encoder->Start(source, FOutput + QStringLiteral("long.flac"), QString(), true, {}));
    ASSERT_TRUE(FRun.StepUntil([&] { return FRun.Encoder->Progress() > 0 || FRun.Encoder->Ended(); }));
    ASSERT_FALSE(FRun.Encoder->Ended());
    ASSERT_TRUE(FRun.StepUntilEnded(true));

    EXPECT_LT(FRun.Encoder->Progress(), 100);
    EXPECT_TRUE(FRun.Sinks.Info.contains(QStringLiteral("Conversion cancelled")))
        << FRun.Sinks.Info.join(u'\n').toStdString();
    EXPECT_EQ(FRun.Sinks.Info.last(), QStringLiteral("Encoding finished"));
    EXPECT_TRUE(FRun.Sinks.Errors.isEmpty()) << FRun.Sinks.Errors.join(u'\n').toStdString();
    EXPECT_TRUE(OutputEntries().isEmpty()) << OutputEntries().join(u' ').toStdString();
}

} // namespace
