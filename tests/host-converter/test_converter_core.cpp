// The converter object below the exports: the DSP text, the message sinks under several writing threads and a
// caller taking their texts, the bound on a text nobody collects, sinks that cannot be made, and the progress rule
// that holds 100 back until the end of the job has been drained from the information sink.
#include "HostConverter.h"
#include "MessageSinks.h"
#include "TraceLog.h"
#include "audiofixtures.h"
#include "testutils.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Limits the waiting loops below. When it passes, the loop ends and the check after it fails, so a
// stuck job cannot hang the run.
constexpr auto Deadline = 60s;

QString SuiteFolder()
{
    return QStringLiteral(QM_SUITE_BINARY_DIR "/");
}

TEST(DSPText, NumbersTheNamedStepsAndEscapesQuotes)
{
    // Name appears in the failure message, since all cases share one expectation.
    struct TCase {
        const char* Name;
        std::vector<TDSPEntry> Chain;
        QString Text;
    };
    const TCase cases[] = {
        {"empty chain", {}, QString()},
        {"one step",
         {{QStringLiteral("Volume"), QStringLiteral("gain=-6")}},
         QStringLiteral("-dspeffect1=\"Volume=gain=-6\" ")},
        {"unnamed step skipped and not counted",
         {{QString(), QStringLiteral("gain=1")},
          {QStringLiteral("Volume"), QStringLiteral("gain=-6")},
          {QStringLiteral("Resample"), QString()}},
         QStringLiteral("-dspeffect1=\"Volume=gain=-6\" -dspeffect2=\"Resample=\" ")},
        {"quotes",
         {{QStringLiteral("Volume"), QStringLiteral("a=\"b\";c=\"\"")}},
         QStringLiteral("-dspeffect1=\"Volume=a={qt}b{qt};c={qt}{qt}\" ")},
    };
    // The numbers count the steps written, not their place in the chain: with an unnamed first
    // step, Volume still becomes dspeffect1. Quotes inside a value turn into {qt} because the
    // value itself stands between quotes. Each step ends in a space.
    for (const TCase& c : cases)
        EXPECT_EQ(SxBuildDSPText(c.Chain), c.Text) << c.Name;
}

TEST(Sinks, LinesOfManyThreadsArriveOnceAndInOrder)
{
    QString error;
    const std::unique_ptr<TMessageSinks> sinks = TMessageSinks::Create(error);
    ASSERT_TRUE(sinks) << error.toStdString();
    constexpr int Threads = 4;
    constexpr int Lines = 2000;
    std::vector<std::thread> writers;
    for (int t = 0; t < Threads; ++t) {
        // The thread number is captured by value because the loop changes it. The sinks can be
        // captured by reference, as the writers are joined before the sinks go.
        writers.emplace_back([&sinks, t] {
            for (int i = 0; i < Lines; ++i) {
                SxInformation(QStringLiteral("w%1 line %2").arg(t).arg(i), sinks->Log());
                if (i % 3 == 0)
                    SxError(QStringLiteral("w%1 error %2").arg(t).arg(i), sinks->Log(), QStringLiteral("ctx"));
            }
        });
    }
    // The caller takes while the writers write and the timer drains.
    QString information, errors, part;
    // A take hands over the text gathered so far and removes it, so the parts have to be joined
    // here. A line lost or handed out twice between takes shows in the counts below.
    const auto collect = [&] {
        if (sinks->TakeInformation(part))
            information += part;
        if (sinks->TakeErrors(part))
            errors += part;
    };
    for (int i = 0; i < 200; ++i) {
        collect();
        std::this_thread::sleep_for(1ms);
    }
    for (std::thread& writer : writers)
        writer.join();
    // All writers have ended, but the timer is not waited for. This take must therefore also bring
    // in what is still on its way through the sink.
    collect();
    QStringList infoLines = information.split(QStringLiteral("\r\n"));
    // Each line ends with a line break, so splitting leaves one empty piece at the end. Anything
    // else there would be a line cut short.
    ASSERT_EQ(infoLines.takeLast(), QString());
    ASSERT_EQ(infoLines.size(), Threads * Lines);
    // The next line number expected from each writer. Lines of different writers may mix freely;
    // those of one writer must keep their order.
    std::vector<int> next(Threads, 0);
    for (const QString& line : infoLines) {
        // Reads a single digit after the "w", which is enough for up to ten writers.
        const int t = line.mid(1, 1).toInt();
        ASSERT_EQ(line, QStringLiteral("w%1 line %2").arg(t).arg(next[size_t(t)]));
        ++next[size_t(t)];
    }
    QStringList errorLines = errors.split(QStringLiteral("\r\n"));
    ASSERT_EQ(errorLines.takeLast(), QString());
    // Errors come at i = 0, 3, 6 and so on, which is the count rounded up: (2000 + 2) / 3 = 667
    // for each writer.
    EXPECT_EQ(errorLines.size(), Threads * ((Lines + 2) / 3));
    EXPECT_TRUE(errorLines.first().endsWith(QStringLiteral("  [ctx]"))) << errorLines.first().toStdString();
    EXPECT_FALSE(sinks->TakeInformation(part));
}

TEST(Sinks, AnUncollectedTextKeepsItsNewestWholeLines)
{
    QString error;
    const std::unique_ptr<TMessageSinks> sinks = TMessageSinks::Create(error);
    ASSERT_TRUE(sinks) << error.toStdString();
    // Far more than one Messages output holds, written while the timer drains.
    const QString filler(300, QLatin1Char('x'));
    // The longest line has 9 + 300 + 2 = 311 characters, so the loop writes about 310000 in all.
    for (int i = 0; i < 1000; ++i)
        SxInformation(QStringLiteral("line %1 ").arg(i) + filler, sinks->Log());
    QString text;
    ASSERT_TRUE(sinks->TakeInformation(text));
    EXPECT_LE(text.size(), DAC_MAX_CHARS(DAC_CAPACITY_MESSAGES));
    // Dropping whole lines can waste less than one line of the room, at most 310 characters, so
    // 400 is margin enough. A sink that threw away much more than needed would fail here.
    EXPECT_GT(text.size(), DAC_MAX_CHARS(DAC_CAPACITY_MESSAGES) - 400);
    // A cut in the middle of a line would most likely leave the text starting with filler.
    EXPECT_TRUE(text.startsWith(QStringLiteral("line "))) << text.left(40).toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("line 999 ") + filler + QStringLiteral("\r\n"))) << text.toStdString();
}

// The lowest descriptor numbers not in use, in order.
std::vector<int> FreeDescriptors(int Count)
{
    std::vector<int> numbers;
    // F_GETFD fails with EBADF exactly when a number is not open. The probe opens nothing itself,
    // so it also works under the tight limit set below.
    for (int fd = 0; int(numbers.size()) < Count; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            numbers.push_back(fd);
    return numbers;
}

TEST(Sinks, ThatCannotBeMadeAreAnErrorAndKeepNoPipe)
{
    // Room for one pipe: the error sink's is made, the information sink's is not.
    const std::vector<int> before = FreeDescriptors(3);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    // The limit is one above the highest number that may be handed out. If 5, 6 and 7 are the
    // lowest free ones, a limit of 7 leaves 5 and 6, the two ends of one pipe.
    tight.rlim_cur = rlim_t(before[2]);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    QString sinksError;
    QString converterError;
    // Results are kept in variables until the old limit is back: a failing ASSERT here would leave
    // the test with the tight limit still set for the whole process.
    const bool sinksMade = TMessageSinks::Create(sinksError) != nullptr;
    const bool converterMade = THostConverter::Create(SuiteFolder(), converterError) != nullptr;
    const std::vector<int> after = FreeDescriptors(3);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_FALSE(sinksMade);
    EXPECT_FALSE(converterMade);
    EXPECT_TRUE(sinksError.startsWith(QStringLiteral("message sink: "))) << sinksError.toStdString();
    // The converter passes on the text of the sinks unchanged, so a caller sees the actual cause.
    EXPECT_EQ(converterError, sinksError);
    // The same lowest numbers are free again, so the pipe made before the failure has been closed
    // in both attempts.
    EXPECT_EQ(after, before);
}

TEST(Progress, HundredOnlyOnceTheEndHasBeenDrained)
{
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("progress"));
    const QString source = folder + QStringLiteral("source.wav");
    ASSERT_TRUE(fixtures::WriteWave(source, {44100, 2, 16, 1.0}));
    QString error;
    const std::unique_ptr<THostConverter> converter = THostConverter::Create(SuiteFolder(), error);
    ASSERT_TRUE(converter) << error.toStdString();
    int32_t position = -1;
    ASSERT_EQ(converter->GetProgress(&position), 1);
    EXPECT_EQ(position, 0); // before any start

    // With the timer held, the last lines of the job stay in the sink, which makes the short
    // moment between end and drain last as long as the test needs. It has to be held before the
    // job starts.
    SxHoldSinkTimer(true);
    ASSERT_EQ(converter->ConvertAudio(source, folder + QStringLiteral("out.flac"), QStringLiteral("FLAC"), QString()),
              1);
    // One limit for both loops: the time spent converting is taken from the time left for the
    // drain.
    const auto until = std::chrono::steady_clock::now() + Deadline;
    while (!converter->Runner().Ended() && std::chrono::steady_clock::now() < until) {
        ASSERT_EQ(converter->GetProgress(&position), 1);
        EXPECT_LE(position, 99);
        std::this_thread::sleep_for(5ms);
    }
    // Tells a job that ended from a loop that ran out of time; the check for 99 would mean nothing
    // while the job still runs.
    ASSERT_TRUE(converter->Runner().Ended());
    // Ended, but "Encoding finished" still sits in the information sink.
    converter->GetProgress(&position);
    EXPECT_EQ(position, 99);
    SxHoldSinkTimer(false);
    while (position != 100 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(5ms);
        converter->GetProgress(&position);
    }
    EXPECT_EQ(position, 100);
    // The capacity is halved to count 16-bit units. The zero fill keeps the buffer a valid empty
    // text when the call writes nothing.
    std::vector<char16_t> errors(DAC_CAPACITY_MESSAGES / 2, 0);
    EXPECT_EQ(converter->GetLastError(errors.data()), 0) << QString::fromUtf16(errors.data()).toStdString();
    std::vector<char16_t> information(DAC_CAPACITY_MESSAGES / 2, 0);
    ASSERT_EQ(converter->GetLastInfo(information.data()), 1);
    EXPECT_TRUE(QString::fromUtf16(information.data()).contains(QStringLiteral("Encoding finished\r\n")))
        << QString::fromUtf16(information.data()).toStdString();
}

// The nice value of a process, from /proc; -100 when it cannot be read.
int NiceOf(pid_t Process)
{
    const QByteArray stat = testutils::ReadFile(QStringLiteral("/proc/%1/stat").arg(Process));
    // The command name stands in brackets and may itself contain spaces or brackets, so the search
    // goes from the end.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return -100;
    // After the command's closing bracket: state is field 3, nice field 19.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // The split starts at field 3, so field 19 has index 19 - 3 = 16.
    return fields.size() > 16 ? fields.at(16).toInt() : -100;
}

TEST(Conversion, APrioritySetBeforehandAppliesToTheNextJob)
{
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("priority"));
    const QString source = folder + QStringLiteral("long.wav");
    // A minute of audio keeps the encoder busy long enough for its nice value to be read while it
    // runs.
    ASSERT_TRUE(fixtures::WriteWave(source, {48000, 2, 16, 60.0}));
    QString error;
    const std::unique_ptr<THostConverter> converter = THostConverter::Create(SuiteFolder(), error);
    ASSERT_TRUE(converter) << error.toStdString();
    ASSERT_EQ(converter->SetPriority(2), 1);
    ASSERT_EQ(
        converter->ConvertAudio(source, folder + QStringLiteral("long.mp3"), QStringLiteral("mp3 (Lame)"), QString()),
        1);
    const pid_t child = converter->Runner().ChildProcess();
    ASSERT_GT(child, 0);
    // Priority 2 maps to nice 19, the lowest priority Linux has. An unreadable process gives -100
    // and fails here as well.
    EXPECT_EQ(NiceOf(child), 19);
    converter->SetCancelled();
    int32_t position = 0;
    const auto until = std::chrono::steady_clock::now() + Deadline;
    // A cancelled job must also arrive at 100, so a caller that polls progress does not wait for
    // ever.
    while (position < 100 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(5ms);
        converter->GetProgress(&position);
    }
    EXPECT_EQ(position, 100);
}

TEST(Conversion, WithoutBlandroNothingStarts)
{
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("no blandro"));
    const QString source = folder + QStringLiteral("source.wav");
    ASSERT_TRUE(fixtures::WriteWave(source, {44100, 2, 16, 0.2}));
    QString error;
    // The folder holds nothing but the source file, yet creating the converter succeeds; the
    // absence shows when a job is started.
    const std::unique_ptr<THostConverter> converter = THostConverter::Create(folder, error);
    ASSERT_TRUE(converter) << error.toStdString();
    EXPECT_EQ(converter->ConvertAudio(source, folder + QStringLiteral("out.flac"), QStringLiteral("FLAC"), QString()),
              0);
    std::vector<char16_t> errors(DAC_CAPACITY_MESSAGES / 2, 0);
    ASSERT_EQ(converter->GetLastError(errors.data()), 1);
    // Just the end is compared, as other error lines may come before it.
    EXPECT_TRUE(QString::fromUtf16(errors.data()).endsWith(QStringLiteral("Error starting encoder\r\n")))
        << QString::fromUtf16(errors.data()).toStdString();
    int32_t position = -1;
    converter->GetProgress(&position);
    // A failed start leaves progress at 0, as before any job, and -1 shows that the value was
    // written.
    EXPECT_EQ(position, 0);
}

} // namespace
