// The job list with the test converter: how conversions end (finished, warned, failed by a line, by an error text,
// refused, without a file), copies instead of conversions under the bit-rate cap, jobs that cannot start, retries,
// the limits on jobs and converters, and the orderly end of running conversions; a failed conversion that leaves
// nothing to the next job on its converter, names the user knows in messages, temporary names that fit, sources
// that cannot be read, a copy onto a full disk, and a converter that cannot give the normal priority.

#include "DateTimes.h"
#include "JobEntry.h"
#include "ProfileData.h"
#include "testutils.h"
#include "unprivileged.h"
#include "workerfixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace workerfixture;

namespace {

// Returns copies of the entries, made under the lock, so a test can go on reading them after later
// steps of the worker have changed or emptied the list itself.
std::vector<TJobEntry> ErrorEntries(TWorkerHarness& harness)
{
    std::lock_guard guard(harness.Shared.Lock);
    std::vector<TJobEntry> entries;
    for (const auto& entry : harness.Shared.ErrorList)
        entries.push_back(*entry);
    return entries;
}

// The log lines a user reads (levels 0 to 2); the hidden temporary names may appear only in debug lines.
QStringList UserLogLines(const TWorkerHarness& harness)
{
    // The level stands before the arrow in a log line, so a line is dropped when it holds level 3
    // with its arrow. What is left is split line by line, and the tests can put the offending line
    // in their failure message.
    QStringList lines;
    for (const QString& line : harness.LogText().split(QLatin1Char('\n')))
        if (!line.contains(QStringLiteral(" 3 -> ")))
            lines << line;
    return lines;
}

// The marker is matched anywhere in the text, so one check serves for a bare file name, an entry's
// message and a whole log line with paths in it.
bool NamesTemporaryFile(const QString& text)
{
    return text.contains(QStringLiteral(".qmpart-"));
}

// One way a conversion can end. Settings goes into the profile's ConversionSettings and so chooses
// what the test converter does. MessageStart is looked at only where Finishes is false, while
// LogLine is looked for in either case.
struct TOutcomeCase {
    const char* Name;
    const char* Settings;
    bool Finishes;
    const char* MessageStart; // of the error entry's last_message
    const char* LogLine;      // a level and the start of a message the log must hold; %1 source, %2 destination
};

// GoogleTest finds this overload through the namespace of the type, so it has to stay beside the
// struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const TOutcomeCase& c, std::ostream* out)
{
    *out << c.Name;
}

class WorkerJobOutcomeTest : public ::testing::TestWithParam<TOutcomeCase> {};

// Takes one source through a whole cycle and its jobs, then looks at the three places where the
// end of a job shows: the error list, the destination folder and the log. The last part runs a
// second cycle over the same tree.
TEST_P(WorkerJobOutcomeTest, ConversionEndsAsTheConverterSays)
{
    const TOutcomeCase& c = GetParam();
    const TTree tree = MakeTree();
    const QString source = WriteAudio(tree.Source + QStringLiteral("song.flac"));
    // Dates the source an hour back so that the two possible stamps of the result can be told
    // apart. File times count in days, so the margin used below, 1800.0 / 86400.0, is half an
    // hour: a file stamped now is about 3600 seconds ahead and passes, one that took over the
    // source's time is 0 ahead and fails.
    SetModified(source, -3600);
    TProfileData profile = ProfileFor(tree);
    profile.ConversionSettings = QString::fromUtf8(c.Settings);
    SaveProfiles({profile});
    const QString destination = tree.Destination + QStringLiteral("song.mp3");

    TWorkerHarness harness;
    harness.RunCycle();
    ASSERT_TRUE(harness.DrainJobs());

    const std::vector<TJobEntry> errors = ErrorEntries(harness);
    if (c.Finishes) {
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(ListTree(tree.Destination), QStringList{QStringLiteral("song.mp3")});
        EXPECT_TRUE(testutils::ReadFile(destination).contains("converted-with=mp3 (Lame)"))
            << testutils::ReadFile(destination).toStdString();
        // Stamped when the job was cleared, not with the source's time.
        EXPECT_GT(GetFileModificationTime(destination), GetFileModificationTime(source) + 1800.0 / 86400.0);
        EXPECT_EQ(harness.Shared.ProcessedFileCount.load(), 1);
    } else {
        // An assertion and not an expectation, because the lines below read errors[0], which does
        // not exist in an empty list.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].source_file, source);
        EXPECT_EQ(errors[0].destination_file, destination);
        EXPECT_EQ(errors[0].job_status, jsFAILED);
        // Only the beginning is compared, since the converter or the worker may add file names or
        // a reason after it.
        EXPECT_TRUE(errors[0].last_message.startsWith(QString::fromUtf8(c.MessageStart)))
            << errors[0].last_message.toStdString();
        EXPECT_FALSE(NamesTemporaryFile(errors[0].last_message)) << errors[0].last_message.toStdString();
        // Neither a file under the real name nor a temporary one is left.
        EXPECT_TRUE(ListTree(tree.Destination).isEmpty()) << ListTree(tree.Destination).join(' ').toStdString();
    }
    // The markers are filled by plain replacement and not by arg(), because some of the lines name
    // neither file: replace() leaves such a line as it is, where arg() would complain of a missing
    // marker.
    const QString line =
        QString::fromUtf8(c.LogLine).replace(QStringLiteral("%1"), source).replace(QStringLiteral("%2"), destination);
    EXPECT_TRUE(harness.LogText().contains(line)) << line.toStdString() << " is not in the log:\n"
                                                  << harness.LogText().toStdString();
    for (const QString& logLine : UserLogLines(harness))
        EXPECT_FALSE(NamesTemporaryFile(logLine)) << logLine.toStdString();

    // A failed file is not queued again by the next cycle.
    harness.RunCycle();
    // Holds for both kinds of end. After a success the destination is there and up to date; after
    // a failure it is missing, and still the source must not come back into the waiting list by
    // itself.
    EXPECT_TRUE(harness.worker().SourceFileList().empty());
}

// The texts are compared literally with what the worker and the test converter write, so a message
// reworded there has to be reworded here too. The digit before the arrow is part of the
// comparison: an error has to be logged at level 0, a warning at 1 and the normal course at 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, WorkerJobOutcomeTest,
    ::testing::Values(TOutcomeCase{"Succeeds", "", true, "", "2 -> Finished converting/copying '%1' to '%2'"},
                      TOutcomeCase{"WarningIsLoggedAndTheJobGoesOn", "-behaviour=\"warnfirst\"", true, "",
                                   "1 -> Warning, low volume in '%1'"},
                      TOutcomeCase{"LineWithErrorFailsIt", "-behaviour=\"errorline\"", false, "",
                                   "2 -> Started converting '%1' to '%2'"},
                      TOutcomeCase{"ErrorTextFailsIt", "-behaviour=\"fail\"", false, "Error, encoding 'song'",
                                   "0 -> Error, encoding 'song'"},
                      TOutcomeCase{"RefusedStartFailsIt", "-behaviour=\"refuse\"", false, "Error starting convertion",
                                   "0 -> Error starting convertion '%1' to '%2'"},
                      TOutcomeCase{"NoFileProducedFailsIt", "-behaviour=\"nofile\"", false,
                                   "Error: no destination file was produced.",
                                   "0 -> Error converting (no destination file produced) '%1' to '%2'"}),
    [](const ::testing::TestParamInfo<TOutcomeCase>& info) { return std::string(info.param.Name); });

// The converter's lines quote the file names; "error" in a name is not an error of the conversion.
TEST(WorkerJobs, FileNameHoldingErrorOrWarningDoesNotFailTheJob)
{
    const TTree tree = MakeTree();
    // The name holds the word inside another one, as a word of its own, and "Warning" besides, so
    // neither a plain search for the text nor one for whole words in the converter's lines would
    // let this job through.
    const QString source = WriteAudio(tree.Source + QStringLiteral("Terror Error - Warning Signs.flac"));
    SetModified(source, -3600);
    SaveProfiles({ProfileFor(tree)});

    TWorkerHarness harness;
    harness.RunCycle();
    ASSERT_TRUE(harness.DrainJobs());
    EXPECT_TRUE(ErrorEntries(harness).empty());
    EXPECT_EQ(ListTree(tree.Destination), QStringList{QStringLiteral("Terror Error - Warning Signs.mp3")});
    // The empty error list alone would not show that the song was converted; the counter does.
    EXPECT_EQ(harness.Shared.ConvertedFileCount.load(), 1);
}

// One source that already has the profile's format. Content is written to disk as it stands, and
// its bitrate line is in bits per second, whereas the profile's cap is in kilobits.
struct TCopyCase {
    const char* Name;
    bool ApplyMaximum;
    QByteArray Content; // of the source song.mp3
    bool Copied;
};

void PrintTo(const TCopyCase& c, std::ostream* out)
{
    *out << c.Name;
}

class WorkerCopyInsteadTest : public ::testing::TestWithParam<TCopyCase> {};

// A copy and a conversion both end as song.mp3, so the name says nothing about which of them
// happened. The content does: a copy equals the source byte for byte, a converted file carries the
// test converter's mark.
TEST_P(WorkerCopyInsteadTest, SameFormatIsCopiedUnderTheBitrateCap)
{
    const TCopyCase& c = GetParam();
    const TTree tree = MakeTree();
    const QString source = tree.Source + QStringLiteral("song.mp3");
    ASSERT_TRUE(testutils::WriteFile(source, c.Content));
    TProfileData profile = ProfileFor(tree);
    profile.CopyIfSourceFormatCorrect = true;
    profile.ApplyMaximumBitrateForCopy = c.ApplyMaximum;
    // The cap is set in all cases and only ApplyMaximumBitrateForCopy switches it on. At 256, a
    // source of 320000 bits per second is above 256000 and is converted, one of 192000 is below
    // and is copied.
    profile.MaximumBitrateForCopy = 256;
    SaveProfiles({profile});

    TWorkerHarness harness;
    harness.RunCycle();
    ASSERT_TRUE(harness.DrainJobs());
    EXPECT_TRUE(ErrorEntries(harness).empty());
    EXPECT_EQ(ListTree(tree.Destination), QStringList{QStringLiteral("song.mp3")});
    const QByteArray copy = testutils::ReadFile(tree.Destination + QStringLiteral("song.mp3"));
    if (c.Copied) {
        EXPECT_EQ(copy, c.Content);
        EXPECT_TRUE(harness.LogText().contains(
            QStringLiteral("2 -> File copy completed '%1' to '%2song.mp3'").arg(source, tree.Destination)))
            << harness.LogText().toStdString();
    } else {
        EXPECT_TRUE(copy.contains("converted-with=")) << copy.toStdString();
    }
}

// A source whose bitrate cannot be read does not count as above the cap and is copied. The last
// case repeats the 320000 of the first with the cap off, which shows that the cap alone made the
// difference.
INSTANTIATE_TEST_SUITE_P(Cases, WorkerCopyInsteadTest,
                         ::testing::Values(TCopyCase{"Above256IsConverted", true, "testaudio\nbitrate=320000\n", false},
                                           TCopyCase{"Below256IsCopied", true, "testaudio\nbitrate=192000\n", true},
                                           TCopyCase{"UnknownBitrateIsCopied", true, "not readable as audio\n", true},
                                           TCopyCase{"WithoutCapAlwaysCopied", false, "testaudio\nbitrate=320000\n",
                                                     true}),
                         [](const ::testing::TestParamInfo<TCopyCase>& info) { return std::string(info.param.Name); });

TEST(WorkerJobs, SourceDeletedBeforeTheStartFails)
{
    const TTree tree = MakeTree();
    const QString song = WriteAudio(tree.Source + QStringLiteral("song.flac"));
    const QString cover = tree.Source + QStringLiteral("cover.jpg");
    ASSERT_TRUE(testutils::WriteFile(cover, "picture"));
    SaveProfiles({ProfileFor(tree)});
    TWorkerHarness harness;
    harness.RunCycle();
    // Both files have to be waiting before they are removed. Otherwise the cycle would merely not
    // have seen them, and the check made when a job starts would never run.
    ASSERT_EQ(harness.worker().SourceFileList().size(), 2u);
    QFile::remove(song);
    QFile::remove(cover);
    ASSERT_TRUE(harness.DrainJobs());

    const std::vector<TJobEntry> errors = ErrorEntries(harness);
    ASSERT_EQ(errors.size(), 2u);
    // Both kinds of job give the user the same message in the error list; only the log lines below
    // tell a conversion from a copy.
    for (const TJobEntry& entry : errors)
        EXPECT_EQ(entry.last_message, QStringLiteral("Error: source file no longer exists."));
    const QString log = harness.LogText();
    EXPECT_TRUE(log.contains(QStringLiteral("0 -> Error converting (source file does not exist) '%1' to '%2song.mp3'")
                                 .arg(song, tree.Destination)))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("0 -> Error copying (source file does not exist) '%1' to '%2cover.jpg'")
                                 .arg(cover, tree.Destination)))
        << log.toStdString();
}

// A job put together by hand with one thing wrong in it, which the start of the job has to notice.
struct TBrokenJobCase {
    const char* Name;
    uint8_t JobType;
    const char* Destination; // below the destination folder unless it has no "/"
    const char* Message;
};

void PrintTo(const TBrokenJobCase& c, std::ostream* out)
{
    *out << c.Name;
}

class WorkerBrokenJobTest : public ::testing::TestWithParam<TBrokenJobCase> {};

// The job goes straight into the shared list, past the cycle that normally makes it. One job step
// and one progress step must then be enough to move it from the job list to the error list with
// its message.
TEST_P(WorkerBrokenJobTest, JobThatCannotRunFailsWithItsMessage)
{
    const TBrokenJobCase& c = GetParam();
    const TTree tree = MakeTree();
    const QString source = WriteAudio(tree.Source + QStringLiteral("song.flac"));
    const int32_t id = SaveProfiles({ProfileFor(tree)})[0].ID;
    TWorkerHarness harness;
    {
        // The block ends the lock before the worker's steps are run on the same list.
        auto job = std::make_unique<TJobEntry>();
        job->source_file = source;
        const QString destination = QString::fromUtf8(c.Destination);
        // A destination with a slash is put below the destination folder, so "sub/song.mp3" has a
        // folder to go to. Plain "song.mp3" is left without any path, and that is what makes the
        // target folder's name empty.
        job->destination_file = destination.contains(QLatin1Char('/')) ? tree.Destination + destination : destination;
        job->profile_id = id;
        job->job_type = c.JobType;
        std::lock_guard guard(harness.Shared.Lock);
        harness.Shared.JobList.push_back(std::move(job));
    }
    harness.worker().RunJobStep();
    harness.worker().RunProgressStep();
    const std::vector<TJobEntry> errors = ErrorEntries(harness);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].last_message, QString::fromUtf8(c.Message));
    EXPECT_TRUE(harness.Shared.JobList.empty());
}

// Type 7 is given a good destination and the empty folder a good type, so each case can fail for
// one reason only.
INSTANTIATE_TEST_SUITE_P(
    Cases, WorkerBrokenJobTest,
    ::testing::Values(TBrokenJobCase{"UnknownJobType", 7, "sub/song.mp3", "Error (anomaly): job type not supported."},
                      TBrokenJobCase{"NoTargetFolder", jtCONVERT, "song.mp3", "Error: target folder name is empty."}),
    [](const ::testing::TestParamInfo<TBrokenJobCase>& info) { return std::string(info.param.Name); });

TEST(WorkerJobs, RetriesBecomeJobsAndEntriesWithoutTheirFolderAreDropped)
{
    const TTree tree = MakeTree();
    const QString song = WriteAudio(tree.Source + QStringLiteral("song.flac"));
    const int32_t id = SaveProfiles({ProfileFor(tree)})[0].ID;
    TWorkerHarness harness;
    // Builds an entry as a failed job leaves it, with the retry asked for. The status, the full
    // progress and the removal mark are deliberately those of an ended job, so the checks below
    // can see that they are reset.
    auto entry = [&](const QString& folder) {
        auto item = std::make_unique<TJobEntry>();
        item->source_file = song;
        item->destination_file = folder + QStringLiteral("song.mp3");
        item->destination_folder = folder;
        item->profile_id = id;
        item->conversion_type = QStringLiteral("mp3 (Lame)");
        item->job_type = jtCONVERT;
        item->job_status = jsFAILED;
        item->remove_job_from_joblist = true;
        item->progress = 100;
        item->retry_job = true;
        item->last_message = QStringLiteral("Waiting to retry...");
        return item;
    };
    {
        std::lock_guard guard(harness.Shared.Lock);
        // Nothing creates "gone/", so this entry has no folder to return to and is dropped. The
        // second entry differs only in its folder, which exists, and becomes the one job.
        harness.Shared.ErrorList.push_back(entry(tree.Destination + QStringLiteral("gone/")));
        harness.Shared.ErrorList.push_back(entry(tree.Destination));
    }
    harness.worker().AddRetryJobsToJobList();
    EXPECT_TRUE(ErrorEntries(harness).empty());
    ASSERT_EQ(harness.Shared.JobList.size(), 1u);
    // The reference points into the job list and is good only while the job is there, so
    // everything about it is checked before DrainJobs() runs the job and takes it off the list.
    const TJobEntry& job = *harness.Shared.JobList.front();
    EXPECT_EQ(job.destination_folder.str(), tree.Destination);
    // The new job must look as if it had never been started: waiting, on no converter (-1) and not
    // marked for removal. With the old state kept, it would count as ended before it ran.
    EXPECT_EQ(job.job_status, jsWAITING);
    EXPECT_EQ(job.converter_index, -1);
    EXPECT_FALSE(job.remove_job_from_joblist);
    EXPECT_EQ(job.last_message, QStringLiteral("Retrying replication"));
    EXPECT_TRUE(harness.LogText().contains(QStringLiteral("2 -> Retrying replication for file: %1").arg(song)))
        << harness.LogText().toStdString();

    ASSERT_TRUE(harness.DrainJobs());
    EXPECT_EQ(ListTree(tree.Destination), QStringList{QStringLiteral("song.mp3")});
    EXPECT_TRUE(ErrorEntries(harness).empty());
}

TEST(WorkerJobs, NoMoreJobsThanSimultaneousJobs)
{
    const TTree tree = MakeTree();
    for (int i = 0; i < 10; ++i)
        WriteAudio(tree.Source + QStringLiteral("song%1.flac").arg(i));
    TProfileData profile = ProfileFor(tree);
    // Makes each conversion last a while, so that several are under way together and the limit is
    // really reached.
    profile.ConversionSettings = QStringLiteral("-duration=\"30\"");
    SaveProfiles({profile}, 4);
    TWorkerHarness harness;
    harness.RunCycle();
    ASSERT_EQ(harness.worker().SourceFileList().size(), 10u);

    size_t most = 0;
    // Gives up after 2000 rounds of at least 10 ms, some 20 seconds. A worker that gets stuck then
    // fails the checks below instead of hanging the test run.
    for (int round = 0; round < 2000; ++round) {
        harness.worker().RunJobStep();
        // Measured between the two steps, when the job step has filled the list and the progress
        // step has not yet taken finished jobs off it, so the list is at its fullest.
        most = std::max(most, harness.Shared.JobList.size());
        harness.worker().RunProgressStep();
        if (harness.Shared.JobList.empty() && harness.worker().SourceFileList().empty())
            break;
        QThread::msleep(10);
    }
    // Equality catches both mistakes: a fifth job over the limit, and a worker that never uses all
    // four places.
    EXPECT_EQ(most, 4u);
    EXPECT_EQ(ListTree(tree.Destination).size(), 10);
    EXPECT_TRUE(ErrorEntries(harness).empty());
}

TEST(WorkerJobs, LargestSourcesBecomeJobsFirst)
{
    const TTree tree = MakeTree();
    // Sizes unrelated to the names' order.
    const QList<QPair<QString, int>> files = {{QStringLiteral("a.flac"), 300},
                                              {QStringLiteral("b.flac"), 5000},
                                              {QStringLiteral("c.flac"), 40},
                                              {QStringLiteral("d.flac"), 1200}};
    // The padding decides the order of the sizes: 5000 for b, 1200 for d, 300 for a and 40 for c,
    // which is the order expected below. Neither the names' order nor its reverse would give it.
    for (const auto& [name, size] : files)
        WriteAudio(tree.Source + name, {}, "padding=" + QByteArray(size, 'x'));
    TProfileData profile = ProfileFor(tree);
    profile.ConversionSettings = QStringLiteral("-duration=\"20\"");
    // With one job at a time a song starts only after the one before it has ended, so the order of
    // the log lines is the order in which the sources were chosen.
    SaveProfiles({profile}, 1);
    TWorkerHarness harness;
    harness.RunCycle();
    ASSERT_TRUE(harness.DrainJobs());

    QStringList started;
    for (const QString& line : harness.LogText().split(QLatin1Char('\n')))
        if (line.contains(QStringLiteral("Started converting '")))
            started.append(QFileInfo(line.section(QLatin1Char('\''), 1, 1)).fileName());
    EXPECT_EQ(started, (QStringList{QStringLiteral("b.flac"), QStringLiteral("d.flac"), QStringLiteral("a.flac"),
                                    QStringLiteral("c.flac")}));
}

TEST(WorkerJobs, OneStepCopiesManyFilesWhileMoreWait)
{
    // Forty pictures and one song make the 41 files counted below, with only two places for jobs.
    const TTree tree = MakeTree();
    for (int i = 0; i < 40; ++i)
        testutils::WriteFile(tree.Source + QStringLiteral("album/cover%1.jpg").arg(i), "picture");
    WriteAudio(tree.Source + QStringLiteral("album/song.mp3"));
    TProfileData profile = ProfileFor(tree);
    profile.AncilliaryExtensions = QStringLiteral(".jpg");
    SaveProfiles({profile}, 2);
    TWorkerHarness harness;
    harness.RunCycle();
    ASSERT_EQ(harness.worker().SourceFileList().size(), 41u);
    // Copies free their places at once, so one step goes on through the waiting files instead of doing two.
    harness.worker().RunJobStep();
    // A step that merely filled its two places would leave 41 - 2 = 39 files waiting. Fewer than
    // 39 means that at least a third file was taken up within the same step.
    EXPECT_LT(harness.worker().SourceFileList().size(), 39u);
    ASSERT_TRUE(harness.DrainJobs());
    EXPECT_EQ(ListTree(tree.Destination).size(), 41);
}

TEST(WorkerJobs, JobsBeyondThePoolWaitAndRunLater)
{
    const TTree tree = MakeTree();
    // The number is padded to two digits, giving song00 to song24.
    for (int i = 0; i < 25; ++i)
        WriteAudio(tree.Source + QStringLiteral("song%1.flac").arg(i, 2, 10, QLatin1Char('0')));
    SaveProfiles({ProfileFor(tree)}, 25);
    TWorkerHarness harness;
    // The profiles ask for 25 jobs at once, but the number of converters stops at its maximum, so
    // the number of jobs and the number of converters differ here. The rest of the test depends on
    // that difference.
    ASSERT_EQ(harness.worker().ActualNumberOfConverters(), TReplicationWorker::MaximumConverters);
    harness.RunCycle();
    harness.worker().RunJobStep();

    // All 25 are in the list, as no progress step has run yet: the limit on jobs lets them in
    // although not all can have a converter.
    ASSERT_EQ(harness.Shared.JobList.size(), 25u);
    int started = 0, waiting = 0;
    // A set, so a converter handed to two jobs at once would count once and leave fewer than 20.
    QSet<int32_t> converters;
    for (const auto& job : harness.Shared.JobList) {
        if (job->job_status == jsSTARTED) {
            ++started;
            converters.insert(job->converter_index);
        } else if (job->job_status == jsWAITING) {
            ++waiting;
            // A job that waits must not hold a converter's number, or it would seem to occupy one
            // that is working for another job.
            EXPECT_EQ(job->converter_index, -1);
        }
    }
    EXPECT_EQ(started, 20);
    EXPECT_EQ(waiting, 5);
    EXPECT_EQ(converters.size(), 20);

    // The five that waited have no converter until earlier jobs give theirs back, so 25 files at
    // the end show that converters are handed on.
    ASSERT_TRUE(harness.DrainJobs());
    EXPECT_EQ(ListTree(tree.Destination).size(), 25);
    EXPECT_TRUE(ErrorEntries(harness).empty());
}

TEST(WorkerJobs, FinaliseCancelsConversionsAndRemovesTheirTemporaryFiles)
{
    const TTree tree = MakeTree();
    WriteAudio(tree.Source + QStringLiteral("song.flac"));
    TProfileData profile = ProfileFor(tree);
    // A converter that leaves what it wrote when cancelled: the worker must clear up after it.
    profile.ConversionSettings = QStringLiteral("-behaviour=\"hang\" -partial=\"yes\" -cancel=\"keep\"");
    SaveProfiles({profile});
    TWorkerHarness harness;
    harness.RunCycle();
    harness.worker().RunJobStep();
    // Waits until the converter has really written something. Ended earlier, the folder would be
    // empty anyway and the check below would prove nothing about the clearing up.
    ASSERT_TRUE(WaitFor([&] { return HasTemporaryFile(tree.Destination); }));

    // The conversion hangs and would never end by itself, so the end has to come from Finalise(),
    // which also empties the job list and marks the shared lists as gone.
    harness.worker().Finalise();
    EXPECT_TRUE(ListTree(tree.Destination).isEmpty()) << ListTree(tree.Destination).join(' ').toStdString();
    EXPECT_FALSE(harness.Shared.ListsExist);
    EXPECT_TRUE(harness.Shared.JobList.empty());
}

// Four jobs at once; the first source is broken: its conversion reports its error at once but the library's thread
// goes on for a while and writes its file late. The good files after it get its converter and must not inherit
// anything of it: neither a refusal, nor its late message, nor its file.
TEST(WorkerJobs, AFailedConversionLeavesNothingToTheNextJobOnItsConverter)
{
    const TTree tree = MakeTree();
    // The behaviour stands in the source's own content and not in the profile's settings, so it
    // strikes this file alone. Its duration of 600 against the 20 of the tracks lets its thread go
    // on while other files are converted.
    const QString broken =
        WriteAudio(tree.Source + QStringLiteral("a broken.flac"), {}, "behaviour=failearly\nduration=600\n");
    QStringList expected;
    for (int i = 1; i <= 6; ++i) {
        // With the broken one that makes seven files for four places, so at least three have to
        // wait until an earlier job frees its place.
        WriteAudio(tree.Source + QStringLiteral("track%1.flac").arg(i));
        expected << QStringLiteral("track%1.mp3").arg(i);
    }
    TProfileData profile = ProfileFor(tree);
    profile.ConversionSettings = QStringLiteral("-duration=\"20\"");
    SaveProfiles({profile}, 4);
    TWorkerHarness harness;
    harness.RunCycle();
    ASSERT_TRUE(harness.DrainJobs());

    const std::vector<TJobEntry> errors = ErrorEntries(harness);
    ASSERT_EQ(errors.size(), 1u) << errors.back().source_file.toStdString() << ": "
                                 << errors.back().last_message.toStdString();
    EXPECT_EQ(errors[0].source_file, broken);
    // The whole message is compared, including the broken file's path, so an error that ended up
    // on another job would show.
    EXPECT_EQ(errors[0].last_message,
              QStringLiteral("Error, could not decode source file '%1': the data ends early").arg(broken));
    // All six tracks are counted and the broken file is not.
    EXPECT_EQ(harness.Shared.ConvertedFileCount.load(), 6);
    // The stopped conversion's file goes as soon as the library has retired it, without waiting for the end.
    EXPECT_TRUE(WaitFor([&] {
        // The stopped conversion's file is cleared up in the progress step, which nobody calls any
        // more once DrainJobs() has returned. The step is therefore repeated until only the six
        // expected files are left.
        harness.worker().RunProgressStep();
        return ListTree(tree.Destination) == expected;
    })) << ListTree(tree.Destination).join(' ').toStdString();
    for (const QString& line : UserLogLines(harness))
        EXPECT_FALSE(NamesTemporaryFile(line)) << line.toStdString();
}

// The same, ended by the orderly end while the stopped conversion still writes: its file is still removed.
TEST(WorkerJobs, FinaliseWaitsForAStoppedConversionBeforeRemovingItsFile)
{
    const TTree tree = MakeTree();
    WriteAudio(tree.Source + QStringLiteral("broken.flac"), {}, "behaviour=failearly\nduration=500\n");
    SaveProfiles({ProfileFor(tree)});
    TWorkerHarness harness;
    harness.RunCycle();
    harness.worker().RunJobStep();
    // Waits for the error to be reported, not for the conversion to end. At that moment the job is
    // already in the error list while its thread, with a duration of 500, may still write.
    ASSERT_TRUE(WaitFor([&] {
        harness.worker().RunProgressStep();
        return !ErrorEntries(harness).empty();
    }));
    // The order inside matters: a file removed before the thread has ended could be written again
    // afterwards and would stay behind for good.
    harness.worker().Finalise();
    EXPECT_TRUE(ListTree(tree.Destination).isEmpty()) << ListTree(tree.Destination).join(' ').toStdString();
}

// The hidden name repeats the destination's name: wherever the destination's name fits (255 bytes), so does the
// hidden one, cut at a whole character and still recognised as ours.
TEST(WorkerJobs, TemporaryNameFitsWhereverTheDestinationNameFits)
{
    // One destination name, built by repeating Unit up to the wanted size. Bytes is an upper bound
    // and not always reached, because characters of several bytes are never divided.
    struct TCase {
        const char* Name;
        QString Unit;
        int Bytes; // of the whole destination name, extension included
    };
    // Going by their labels, 226 bytes is the longest name repeated whole and 227 the first one
    // cut, which leaves 255 - 226 = 29 bytes for what the hidden name adds. The last two cases put
    // characters of two and four bytes where the cut falls.
    const TCase cases[] = {
        {"short", QStringLiteral("a"), 20},
        {"just fits", QStringLiteral("a"), 226},
        {"one more", QStringLiteral("a"), 227},
        {"250 bytes", QStringLiteral("a"), 250},
        {"longest", QStringLiteral("a"), 255},
        {"two-byte characters", QStringLiteral("\u00e9"), 255},
        {"surrogate pairs", QString::fromUtf8("\xf0\x9d\x84\x9e"), 254},
    };
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("names"));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QString base;
        // The 4 is the length of ".mp3". For 255 bytes of two-byte characters this gives 125 of
        // them, 250 bytes, and a name of 254. For 254 bytes of four-byte characters it gives 62,
        // which is 248 bytes and a name of 252.
        while ((base + c.Unit).toUtf8().size() + 4 <= c.Bytes)
            base += c.Unit;
        const QString destination = folder + base + QStringLiteral(".mp3");
        ASSERT_LE(QFileInfo(destination).fileName().toUtf8().size(), 255);
        const QString temporary = TReplicationWorker::NewTemporaryName(destination);
        const QString name = QFileInfo(temporary).fileName();
        EXPECT_LE(name.toUtf8().size(), 255) << name.toStdString();
        // The hidden file has to lie in the destination's own folder, since a rename cannot go
        // from one file system to another.
        EXPECT_EQ(QFileInfo(temporary).path() + QLatin1Char('/'), folder);
        EXPECT_TRUE(TReplicationWorker::IsTemporaryName(temporary));
        EXPECT_TRUE(name.endsWith(QStringLiteral(".mp3"))) << name.toStdString();
        // Half of a surrogate pair has no form in UTF-8, so a name cut inside a pair comes back
        // changed from the conversion there and back.
        EXPECT_EQ(QString::fromUtf8(name.toUtf8()), name) << "a character was cut in half";
        // Lets the file system itself judge the length, beside the count of bytes above.
        EXPECT_TRUE(testutils::WriteFile(temporary, "x")) << "the file system refused the hidden name";
        QFile::remove(temporary);
    }

    // And through a whole job: a destination name of 250 bytes is written.
    const TTree tree = MakeTree(QStringLiteral("long"));
    // 246 letters and ".mp3" make the 250 bytes; the source, with ".flac", has 251 and so still
    // fits too.
    const QString base(246, QLatin1Char('n'));
    WriteAudio(tree.Source + base + QStringLiteral(".flac"));
    SaveProfiles({ProfileFor(tree)});
    TWorkerHarness harness;
    harness.RunCycle();
    ASSERT_TRUE(harness.DrainJobs());
    EXPECT_TRUE(ErrorEntries(harness).empty()) << ErrorEntries(harness).front().last_message.toStdString();
    EXPECT_EQ(ListTree(tree.Destination), QStringList{base + QStringLiteral(".mp3")});
}

// A source that exists but cannot be read fails as unreadable, with the system's reason, not as locked.
TEST(WorkerJobs, UnreadableSourceSaysWhy)
{
    // Root may read a file whatever its permission bits say, so the case with the closed file
    // means something only where those bits bind.
    if (testutils::RerunWherePermissionsBind())
        return;
    const TTree tree = MakeTree();
    const int32_t id = SaveProfiles({ProfileFor(tree)})[0].ID;
    struct TCase {
        QString Source;
        uint8_t JobType;
        QString Reason;
    };
    std::vector<TCase> cases;
    // A socket cannot be opened by anyone, also not by root.
    const QString socketPath = tree.Source + QStringLiteral("socket.flac");
    // Binding creates the socket's file in the source folder and that is all the test needs, so
    // nothing ever listens or connects. Opening such a file as an ordinary one fails with ENXIO.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(socketPath);
    // The path must be strictly shorter than the field. The structure was zeroed, so at least one
    // zero byte then remains behind the copied path and ends it. A scratch folder with too long a
    // path stops the test here instead of being cut.
    ASSERT_LT(size_t(native.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    cases.push_back({socketPath, jtCONVERT, QString::fromLocal8Bit(std::strerror(ENXIO))});
    // The same file once more as a copy, because a copy and a conversion both have to report the
    // reason.
    cases.push_back({socketPath, jtCOPY, QString::fromLocal8Bit(std::strerror(ENXIO))});
    const QString closed = WriteAudio(tree.Source + QStringLiteral("closed.flac"));
    // An empty set of permissions takes away every right, also the owner's.
    QFile::setPermissions(closed, QFileDevice::Permissions());
    cases.push_back({closed, jtCONVERT, QString::fromLocal8Bit(std::strerror(EACCES))});

    TWorkerHarness harness;
    for (const TCase& c : cases) {
        auto job = std::make_unique<TJobEntry>();
        job->source_file = c.Source;
        // The two jobs on the socket share a base name, so the copy gets another extension:
        // socket.mp3 and socket.copy do not meet at one destination.
        job->destination_file = tree.Destination + QFileInfo(c.Source).completeBaseName() +
                                (c.JobType == jtCOPY ? QStringLiteral(".copy") : QStringLiteral(".mp3"));
        job->profile_id = id;
        job->job_type = c.JobType;
        job->conversion_type = QStringLiteral("mp3 (Lame)");
        std::lock_guard guard(harness.Shared.Lock);
        harness.Shared.JobList.push_back(std::move(job));
    }
    harness.worker().RunJobStep();
    harness.worker().RunProgressStep();
    const std::vector<TJobEntry> errors = ErrorEntries(harness);
    ASSERT_EQ(errors.size(), cases.size());
    // Compares entry by entry, so the errors have to be listed in the order in which the jobs were
    // put in.
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(errors[i].last_message, QStringLiteral("Error: source file cannot be read: %1").arg(cases[i].Reason));
    // "In use" would be the wording for a locked file, which none of these is.
    EXPECT_FALSE(harness.LogText().contains(QStringLiteral("in use"))) << harness.LogText().toStdString();
    ::close(listener);
}

// A copy onto a full disk: the job fails with the system's reason, the older copy stays as it was, and no short
// file is left under any name.
TEST(WorkerJobs, CopyOntoAFullDiskKeepsTheOldCopy)
{
    testutils::TSmallDisk disk(256 * 1024);
    // An empty folder name means that the small disk could not be set up here; the test is then
    // skipped with the reason and not failed.
    if (disk.Folder().isEmpty())
        GTEST_SKIP() << disk.Reason().toStdString();
    const TTree tree = MakeTree();
    const QString source = tree.Source + QStringLiteral("cover.jpg");
    // 600 KiB can never fit on a disk of 256 KiB, so the copy is bound to fail, however the other
    // file fares.
    ASSERT_TRUE(testutils::WriteFile(source, QByteArray(600 * 1024, 'n')));
    WriteAudio(tree.Source + QStringLiteral("song.flac"));
    TProfileData profile = ProfileFor(tree);
    profile.DestinationFolder = disk.Folder();
    SaveProfiles({profile});
    const QString old = disk.Folder() + QStringLiteral("cover.jpg");
    ASSERT_TRUE(testutils::WriteFile(old, "the older copy"));
    // Makes the old copy two hours old and so older than the picture just written, which gives the
    // cycle a reason to copy it again.
    SetModified(old, -7200);

    TWorkerHarness harness;
    harness.RunCycle();
    ASSERT_TRUE(harness.DrainJobs());
    const std::vector<TJobEntry> errors = ErrorEntries(harness);
    ASSERT_EQ(errors.size(), 1u);
    // The reason is taken from the system at run time, so the comparison does not depend on the
    // language of its messages.
    EXPECT_TRUE(errors[0].last_message.endsWith(QString::fromLocal8Bit(std::strerror(ENOSPC))))
        << errors[0].last_message.toStdString();
    EXPECT_EQ(testutils::ReadFile(old), QByteArray("the older copy"));
    // The small song still gets through beside the failed copy, and these two names are all that
    // may be left.
    EXPECT_EQ(ListTree(disk.Folder()), QStringList({QStringLiteral("cover.jpg"), QStringLiteral("song.mp3")}));
}

// A batch of copies whose disk fills between the writing of their temporary files and their renames: the copies
// whose data could not be flushed fail with the system's reason and keep their older copy, the others are
// published whole, no moment of the batch shows a short or foreign file under a final name, and no temporary
// file is left.
TEST(WorkerJobs, BatchOfCopiesMeetingAFullDiskBeforeItsRenames)
{
    // 2 MiB is ample for eight pictures of 40 KiB, 320 KiB together. The disk becomes full only
    // when the test fills it on purpose.
    testutils::TSmallDisk disk(2 * 1024 * 1024);
    if (disk.Folder().isEmpty())
        GTEST_SKIP() << disk.Reason().toStdString();
    const TTree tree = MakeTree();
    WriteAudio(tree.Source + QStringLiteral("song.flac"));
    const QStringList names = {QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg"),
                               QStringLiteral("d.jpg"), QStringLiteral("e.jpg"), QStringLiteral("f.jpg"),
                               QStringLiteral("g.jpg"), QStringLiteral("h.jpg")};
    // Each picture is filled with its own letter, a.jpg with a, b.jpg with b and so on, so content
    // that landed under a wrong name is noticed as well as content that is too short.
    for (qsizetype i = 0; i < names.size(); ++i)
        ASSERT_TRUE(testutils::WriteFile(tree.Source + names[i], QByteArray(40 * 1024, char('a' + i))));
    TProfileData profile = ProfileFor(tree);
    profile.DestinationFolder = disk.Folder();
    SaveProfiles({profile});
    // The older copies of two of them: one whose new copy fails, one whose new copy replaces it.
    for (const QString& name : {QStringLiteral("b.jpg"), QStringLiteral("c.jpg")}) {
        ASSERT_TRUE(testutils::WriteFile(disk.Folder() + name, "the older copy"));
        SetModified(disk.Folder() + name, -7200);
    }
    // One of the failing copies has an older file to keep and the other has none, so both outcomes
    // of a failure are covered: the old content stays, or no file appears at all.
    const QSet<QString> failing = {QStringLiteral("b.jpg"), QStringLiteral("d.jpg")};

    TWorkerHarness harness;
    int written = 0;
    // Called for a temporary file that has been written but not yet renamed. It answers with an
    // error number as the flush would: 0 lets the copy go on, anything else makes it fail for that
    // reason.
    harness.worker().CopyWrittenForTesting = [&](const QString& Temporary) {
        // The first call fills what is left of the disk; the flush of two of the copies then fails as a full
        // disk's would.
        if (written++ == 0) {
            QFile fill(disk.Folder() + QStringLiteral("filler"));
            if (fill.open(QIODevice::WriteOnly))
                while (fill.write(QByteArray(64 * 1024, 'f')) > 0 && fill.flush())
                    ;
        }
        for (const QString& name : failing)
            if (QFileInfo(Temporary).fileName().startsWith(QLatin1Char('.') + name.chopped(4)))
                return ENOSPC;
        return 0;
    };
    QStringList shortNames;
    // Looks at all the final names whenever the worker reports a change, not only at the end,
    // because a short file that is soon replaced would leave no trace later. A name may show
    // nothing yet, the older copy or the complete source.
    harness.worker().MirrorChangedForTesting = [&](const QString&) {
        for (const QString& name : names) {
            const QByteArray content = testutils::ReadFile(disk.Folder() + name);
            if (!content.isEmpty() && content != "the older copy" && content != testutils::ReadFile(tree.Source + name))
                shortNames << name;
        }
    };
    harness.RunCycle();
    ASSERT_TRUE(harness.DrainJobs());
    QFile::remove(disk.Folder() + QStringLiteral("filler"));

    // Makes sure the hook was really asked about every picture; if it were not called, no copy
    // would fail and the disk would never be filled.
    EXPECT_GE(written, names.size());
    EXPECT_TRUE(shortNames.isEmpty()) << shortNames.join(QLatin1Char(' ')).toStdString();
    QSet<QString> failed;
    for (const TJobEntry& entry : ErrorEntries(harness)) {
        // The song shares the full disk and may or may not find room for its file, so its outcome
        // is left out of the comparison.
        if (!entry.source_file.endsWith(QStringLiteral(".jpg")))
            continue;
        failed.insert(QFileInfo(entry.source_file).fileName());
        EXPECT_TRUE(entry.last_message.endsWith(QString::fromLocal8Bit(std::strerror(ENOSPC))))
            << entry.last_message.toStdString();
    }
    // Compares the whole sets, so a copy that failed without need counts as much as one that
    // should have failed and did not.
    EXPECT_EQ(failed, failing);
    EXPECT_EQ(testutils::ReadFile(disk.Folder() + QStringLiteral("b.jpg")), QByteArray("the older copy"));
    EXPECT_FALSE(QFileInfo::exists(disk.Folder() + QStringLiteral("d.jpg")));
    // Includes c.jpg, whose older copy must have given way to the new content.
    for (const QString& name : names) {
        if (!failing.contains(name)) {
            EXPECT_EQ(testutils::ReadFile(disk.Folder() + name), testutils::ReadFile(tree.Source + name))
                << name.toStdString();
        }
    }
    for (const QString& file : ListTree(disk.Folder()))
        EXPECT_FALSE(NamesTemporaryFile(file)) << file.toStdString();
}

// A converter library that cannot give its conversions the normal priority makes the worker say so, once.
TEST(WorkerJobs, PriorityThatCannotBeGivenIsReported)
{
    const TTree tree = MakeTree();
    for (int i = 0; i < 3; ++i)
        WriteAudio(tree.Source + QStringLiteral("song%1.flac").arg(i));
    SaveProfiles({ProfileFor(tree)});
    // Set before the harness is made, so that it holds for all its conversions. The environment
    // belongs to the whole process, so the variable is taken away again below and does not reach
    // the tests that follow.
    qputenv("QM_TEST_REFUSE_PRIORITY", "1");
    TWorkerHarness harness;
    harness.RunCycle();
    ASSERT_TRUE(harness.DrainJobs());
    qunsetenv("QM_TEST_REFUSE_PRIORITY");
    // Three conversions meet the refusal and one line is expected, so a warning for each
    // conversion would fail here.
    EXPECT_EQ(harness.LogText().count(QStringLiteral("1 -> Warning: conversions cannot run at normal priority")), 1);
    // The refusal costs only the priority: all three songs are still converted.
    EXPECT_EQ(ListTree(tree.Destination).size(), 3);
}

} // namespace
