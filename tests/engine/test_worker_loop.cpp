// The worker's log (line format, level filter, its folder, a log that cannot be written), the configuration dump,
// the tray state, and one run of the real loop from start to an orderly stop.

#include "CommonTypes.h"
#include "JobEntry.h"
#include "ProfileData.h"
#include "testutils.h"
#include "workerfixture.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <ostream>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace workerfixture;

namespace {

// The message part of every line of a log text.
QStringList Messages(const QString& log)
{
    // The cut is made at the first arrow, so a message that holds " -> " itself stays whole: in "1
    // -> first" the arrow is found at 1 and the text is taken from 5. Empty lines are skipped, so
    // the line end that closes the file adds no empty message.
    QStringList messages;
    for (const QString& line : log.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        messages.append(line.mid(line.indexOf(QStringLiteral(" -> ")) + 4));
    return messages;
}

// The date is read at each call, in the local time zone, so the path names the file of the day on
// which the call is made. The folder is passed without a trailing slash.
QString TodayFile(const QString& folder)
{
    return folder + QLatin1Char('/') + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) +
           QStringLiteral(".log");
}

TEST(WorkerLog, LineFormatIsDateTimeLevelArrowMessageInUtf8WithLf)
{
    SaveProfiles({}, 4, etDEBUG);
    TWorkerHarness harness;
    QStringList handed;
    harness.worker().LogLineWritten = [&](const QString& line, TLogLevel) { handed.append(line); };
    // The text mixes characters of two bytes in UTF-8 (ü, ß, ö) with some of three (the dash and
    // the note). Latin-1 has no room for the latter, so a log written in an 8-bit encoding could
    // not give the same message back.
    const QString message = QStringLiteral("Grüße aus Köln – ♪");
    harness.worker().WriteLog(message, etWARNING);

    // The bytes are read without a flush first, which works because a line above tracing level is
    // written out at once. Line ends are checked on the raw bytes, before any conversion to text
    // could hide a carriage return.
    const QByteArray raw = testutils::ReadFile(TodayFile(harness.worker().AppSettings().LogFilePath()));
    EXPECT_FALSE(raw.contains('\r')) << raw.toStdString();
    ASSERT_TRUE(raw.endsWith('\n')) << raw.toStdString();
    const QString last = QString::fromUtf8(raw).split(QLatin1Char('\n'), Qt::SkipEmptyParts).last();
    // The groups are 1 for the date, 2 to 4 for the time and 5 for the message. The single 1
    // before the arrow is the number of etWARNING, the level the line was written with.
    const QRegularExpression format(QStringLiteral("^(\\d{8}) (\\d{2}):(\\d{2}):(\\d{2}) 1 -> (.*)$"));
    const QRegularExpressionMatch match = format.match(last);
    ASSERT_TRUE(match.hasMatch()) << last.toStdString();
    EXPECT_EQ(match.captured(1), QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
    EXPECT_LT(match.captured(2).toInt(), 24);
    EXPECT_EQ(match.captured(5), message);
    ASSERT_FALSE(handed.isEmpty());
    // The callback gets the complete line, with date and level but without the line feed; the
    // split above has removed that from the file's text too.
    EXPECT_EQ(handed.last(), last);
}

TEST(WorkerLog, OnlyLevelsUpToTheConfiguredOneAreWritten)
{
    SaveProfiles({}, 4, etDEBUG);
    TWorkerHarness harness;
    TReplicationWorker& worker = harness.worker();
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("levels"));
    // Every configured level gets a folder of its own, so the file read at the end of a pass holds
    // that pass's messages and nothing from the one before.
    for (int configured = etERROR; configured <= etDEBUG; ++configured) {
        const QString logFolder = folder + QString::number(configured);
        worker.AppSettings().SetLogFilePath(logFolder);
        worker.AppSettings().SetLogLevel(TLogLevel(configured));
        for (int level = etERROR; level <= etDEBUG; ++level)
            worker.WriteLog(QStringLiteral("message at %1").arg(level), TLogLevel(level));
        // Tracing lines are held back until something sends them out. In the last pass the final
        // message is such a line, and without this flush it would not be in the file when it is
        // read.
        worker.FlushLog();
        QStringList expected;
        // The configured level itself is included: with etWARNING, which is 1, the last expected
        // text is "message at 1", and the two higher levels must be absent.
        for (int level = etERROR; level <= configured; ++level)
            expected.append(QStringLiteral("message at %1").arg(level));
        EXPECT_EQ(Messages(QString::fromUtf8(testutils::ReadFile(TodayFile(logFolder)))), expected)
            << "configured level " << configured;
    }
}

// Tracing lines go out together, in order, with the next line of another level, when the log moves to another
// file, and when the worker ends; none is lost.
TEST(WorkerLog, TracingLinesGoOutTogetherInOrder)
{
    SaveProfiles({}, 4, etDEBUG);
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("together"));
    const QString first = folder + QStringLiteral("first"), second = folder + QStringLiteral("second");
    {
        // The harness lives in this inner block so that its worker is gone before the second file
        // is read below. The end of the worker is what sends out the last two tracing lines.
        TWorkerHarness harness;
        TReplicationWorker& worker = harness.worker();
        worker.AppSettings().SetLogFilePath(first);
        worker.WriteLog(QStringLiteral("trace 1"), etDEBUG);
        worker.WriteLog(QStringLiteral("trace 2"), etDEBUG);
        // A line of another level pushes out the two tracing lines waiting before it and then
        // follows them, so the file can be read at once and has all three in the order of the
        // calls.
        worker.WriteLog(QStringLiteral("info 3"), etINFO);
        EXPECT_EQ(Messages(QString::fromUtf8(testutils::ReadFile(TodayFile(first)))),
                  (QStringList{"trace 1", "trace 2", "info 3"}));

        // This line is still waiting when the folder changes. It belongs to the first file and has
        // to end up there, although it is written out only after the new path has been set.
        worker.WriteLog(QStringLiteral("trace 4"), etDEBUG);
        worker.AppSettings().SetLogFilePath(second);
        worker.WriteLog(QStringLiteral("trace 5"), etDEBUG);
        worker.WriteLog(QStringLiteral("trace 6"), etDEBUG);
        EXPECT_EQ(Messages(QString::fromUtf8(testutils::ReadFile(TodayFile(first)))),
                  (QStringList{"trace 1", "trace 2", "info 3", "trace 4"}));
    }
    EXPECT_EQ(Messages(QString::fromUtf8(testutils::ReadFile(TodayFile(second)))), (QStringList{"trace 5", "trace 6"}));
}

TEST(WorkerLog, MissingFolderIsCreatedWithItsParents)
{
    SaveProfiles({}, 4, etDEBUG);
    TWorkerHarness harness;
    TReplicationWorker& worker = harness.worker();
    const QString parent = testutils::MakeScratchFolder(QStringLiteral("logparent"));

    worker.AppSettings().SetLogFilePath(parent + QStringLiteral("logs"));
    // An error line is written out immediately, so the file can be read back without a flush. Here
    // just one folder level is missing.
    worker.WriteLog(QStringLiteral("first"), etERROR);
    EXPECT_EQ(Messages(QString::fromUtf8(testutils::ReadFile(TodayFile(parent + QStringLiteral("logs"))))),
              QStringList{QStringLiteral("first")});

    // The default log folder lies below a state folder that a first run may not have yet.
    worker.AppSettings().SetLogFilePath(parent + QStringLiteral("state/Quilvane Murelo/logs"));
    // Now several levels are missing at once, and the worker, already logging to another folder,
    // has to create them in the middle of its life.
    worker.WriteLog(QStringLiteral("second"), etERROR);
    EXPECT_EQ(Messages(QString::fromUtf8(
                  testutils::ReadFile(TodayFile(parent + QStringLiteral("state/Quilvane Murelo/logs"))))),
              QStringList{QStringLiteral("second")});
}

TEST(WorkerLog, UnwritableLogFolderDoesNotStopTheWorker)
{
    const TTree tree = MakeTree();
    WriteAudio(tree.Source + QStringLiteral("song.flac"));
    SaveProfiles({ProfileFor(tree)});
    TWorkerHarness harness;
    // A file where the folder should be: neither the folder nor the day's file can be made, whoever runs this.
    const QString blocked = testutils::MakeScratchFolder(QStringLiteral("blocked")) + QStringLiteral("file");
    ASSERT_TRUE(testutils::WriteFile(blocked, "not a folder"));
    harness.worker().AppSettings().SetLogFilePath(blocked);
    // Counts the lines handed to the callback. They must keep coming when the file cannot be
    // written, since the callback does not depend on the file.
    int handed = 0;
    harness.worker().LogLineWritten = [&](const QString&, TLogLevel) { ++handed; };

    // The cycle finds the source file and queues the work; draining the jobs then carries it out.
    // Both have to run to the end although each attempt to log to the file fails.
    harness.RunCycle();
    ASSERT_TRUE(harness.DrainJobs());
    EXPECT_EQ(ListTree(tree.Destination), QStringList{QStringLiteral("song.mp3")});
    EXPECT_GT(handed, 0);
    // The blocking file must keep its content: the worker may neither replace it with a folder nor
    // write log lines into it.
    EXPECT_EQ(testutils::ReadFile(blocked), QByteArray("not a folder"));
}

// What this process writes to its standard error while the object lives.
class TStandardErrorCapture {
public:
    // Descriptor 2 itself is redirected, not just the stream, so output is caught whether it comes
    // through stdio or through a direct write. The original target is kept as a duplicate for
    // Restore.
    TStandardErrorCapture()
    {
        // Text already buffered belongs to the old target. Left in the buffer, it would come out
        // after the switch and be taken for captured text.
        std::fflush(stderr);
        FFile = testutils::MakeScratchFolder(QStringLiteral("stderr")) + QStringLiteral("captured");
        FSaved = ::dup(2);
        // The close-on-exec flag applies to this descriptor only; dup2 does not pass it on to
        // descriptor 2. Once duplicated, the extra descriptor is no longer needed and is closed.
        const int file = ::open(QFile::encodeName(FFile).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(file, 2);
        ::close(file);
    }
    // Covers a test that leaves before it asks for the text, for instance through a failed
    // assertion, whose later output must reach the real standard error.
    ~TStandardErrorCapture() { Restore(); }
    // Asking for the text ends the capture. A second call returns the same text, because Restore
    // then has nothing left to do and the file no longer grows.
    QString Text()
    {
        Restore();
        return QString::fromLocal8Bit(testutils::ReadFile(FFile));
    }

private:
    void Restore()
    {
        // Text and the destructor both come here, so the second call must do nothing: the saved
        // descriptor is closed by then, and its number may already belong to another file.
        if (FSaved < 0)
            return;
        // What is still buffered was written during the capture and has to reach the file before
        // descriptor 2 points back to the old target.
        std::fflush(stderr);
        ::dup2(FSaved, 2);
        ::close(FSaved);
        FSaved = -1;
    }
    QString FFile;
    int FSaved = -1;
};

// A log that cannot be written is reported once on standard error with the reason of the call that failed.
struct TLogFailureCase {
    const char* Name;
    // The errno value whose strerror text must end the report.
    int Error;
    bool SmallDisk; // the folder lies on a small file system of its own (64 KiB)
    // Makes the log folder (on Disk, the small file system's folder, when there is one); empty when it cannot.
    std::function<QString(const QString& Disk)> Folder;
};

// googletest finds this function through the argument's namespace and uses it when it prints the
// parameter. Without it a failure would show the raw bytes of the structure instead of the case
// name.
void PrintTo(const TLogFailureCase& c, std::ostream* out)
{
    *out << c.Name;
}

class WorkerLogFailure : public ::testing::TestWithParam<TLogFailureCase> {};

TEST_P(WorkerLogFailure, ReportNamesTheCause)
{
    const TLogFailureCase& c = GetParam();
    // Before the worker, which may hold its log file open until it goes.
    std::unique_ptr<testutils::TSmallDisk> disk;
    // A machine that does not let the test set up its own small file system skips the case with
    // the reason, since a full disk cannot be produced there in another way.
    if (c.SmallDisk) {
        disk = std::make_unique<testutils::TSmallDisk>(64 * 1024, QStringLiteral("log-disk"));
        if (disk->Folder().isEmpty())
            GTEST_SKIP() << disk->Reason().toStdString();
    }
    SaveProfiles({}, 4, etDEBUG);
    TWorkerHarness harness;
    const QString folder = c.Folder(disk ? disk->Folder() : QString());
    // An empty name means that the preparation failed, not the worker, so the test stops here
    // before it judges a report.
    ASSERT_FALSE(folder.isEmpty());
    harness.worker().AppSettings().SetLogFilePath(folder);
    // Created last, right before the two writes, so that output from setting up the disk and the
    // harness stays out of the text. It is also destroyed before the harness.
    TStandardErrorCapture captured;
    // Longer than the room a full disk leaves, so that its write is cut short rather than refused; errno holds
    // what an earlier call left, as it does in a running program.
    errno = EEXIST;
    // With one page free, 4096 of the 6000 characters at most can be stored. The report must name
    // the cause of the missing rest, not the EEXIST set above, which would read as a file that
    // already exists.
    harness.worker().WriteLog(QString(6000, QLatin1Char('x')), etERROR);
    // The second line fails for the same reason but must not add a report; the count of line feeds
    // below has to stay at one.
    harness.worker().WriteLog(QStringLiteral("reported once"), etERROR);
    // Read before the checks, because this puts the real standard error back and what they print
    // is then visible.
    const QString text = captured.Text();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Quilvane Murelo: cannot write the log file ") + folder))
        << text.toStdString();
    // The start and the end of the report are compared separately, so the file name between the
    // folder and the reason is left open. The reason must be the last thing before the line feed.
    EXPECT_TRUE(
        text.endsWith(QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(c.Error)) + QLatin1Char('\n')))
        << text.toStdString();
    EXPECT_EQ(text.count(QLatin1Char('\n')), 1) << text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    WorkerLog, WorkerLogFailure,
    ::testing::Values(TLogFailureCase{"FolderIsAFile", ENOTDIR, false,
                                      [](const QString&) {
                                          // The day's file would lie below a regular file, and the
                                          // system refuses such a path with ENOTDIR, even for a
                                          // privileged user.
                                          const QString blocked =
                                              testutils::MakeScratchFolder(QStringLiteral("blocked")) +
                                              QStringLiteral("file");
                                          return testutils::WriteFile(blocked, "not a folder") ? blocked : QString();
                                      }},
                      // Filled up to one free page: the first 4 KiB of the line fit, the rest does not.
                      TLogFailureCase{"DiskFullPartWay", ENOSPC, true,
                                      [](const QString& Disk) {
                                          // One page is set aside first, the rest of the disk is
                                          // filled, and then that page is released. This order
                                          // leaves a known amount of free room whatever the file
                                          // system needs for itself.
                                          const QByteArray page(4096, 'f');
                                          if (!testutils::WriteFile(Disk + QStringLiteral("page"), page))
                                              return QString();
                                          QFile filler(Disk + QStringLiteral("filler"));
                                          if (!filler.open(QIODevice::WriteOnly))
                                              return QString();
                                          // The flush after each page sends it to the disk at
                                          // once. Without it QFile would keep data in its buffer,
                                          // and the full disk would show up later than the write
                                          // that met it. The loop ends at the first page that does
                                          // not fit.
                                          while (filler.write(page) == page.size() && filler.flush()) {
                                          }
                                          filler.close();
                                          // Gives back the 4096 bytes set aside at the start,
                                          // which is all the room the log file will find.
                                          QFile::remove(Disk + QStringLiteral("page"));
                                          // The disk's folder ends with a slash, as the names
                                          // appended above show; it is cut off because a log
                                          // folder is given without one.
                                          return Disk.chopped(1);
                                      }}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------------------------------------------

struct TDumpCase {
    const char* Name;
    bool AllOptions;
    // When empty, the dump must leave out the line for it altogether instead of showing an empty
    // value.
    QString SettingsProfileName;
};

void PrintTo(const TDumpCase& c, std::ostream* out)
{
    *out << c.Name;
}

class WorkerDumpTest : public ::testing::TestWithParam<TDumpCase> {};

// The dump is consumed from front to back: 3 heading lines, 8 lines known only by their start, a
// long exact part, two date lines if the filter is on, and an exact end. A plain profile gives 3 +
// 8 + 39 + 1 = 51 lines, and every option together with a settings name gives 69.
TEST_P(WorkerDumpTest, DumpListsEveryValueInOrder)
{
    const TDumpCase& c = GetParam();
    const TTree tree = MakeTree();
    TProfileData profile = ProfileFor(tree);
    profile.ConversionSettings = QStringLiteral("-V 2");
    if (c.AllOptions) {
        // Each switch adds lines to the dump, and the values set with them differ from one
        // another, so that a value printed under the wrong label is noticed. The ranges for sample
        // rate, bit depth and channels are not set here and are expected as the profile brings
        // them.
        profile.ApplyMaximumBitrateForCopy = true;
        profile.MaximumBitrateForCopy = 256;
        profile.UseSourceFileFilter = true;
        profile.FilterExtensions = QStringLiteral("*.flac");
        profile.UseModificationDateFilter = true;
        profile.UseFolderFilter = true;
        profile.FolderFilterAllow = false;
        profile.FolderFilterList = QStringLiteral("Rock/Live");
        profile.UseCustomFolderNameFormat = true;
        profile.CustomFolderNameFormat = QStringLiteral("%album artist%/%album%");
        profile.UseCustomFileNameFormat = true;
        profile.CustomFileNameFormat = QStringLiteral("%tracknumber_nn% - %title%");
    }
    // The saved copy is kept because its ID is needed for the expected text. The 3 jobs and the
    // level etDEBUG, also 3, both come back as lines of the dump.
    const std::vector<TProfileData> saved = SaveProfiles({profile}, 3, etDEBUG);
    TWorkerHarness harness;
    harness.Shared.SettingsProfileName = c.SettingsProfileName;
    // The worker may have logged before. Counting those messages lets the dump be taken as
    // everything that follows them.
    const qsizetype before = Messages(harness.LogText()).size();
    harness.worker().DumpConfiguration();
    const QStringList dump = Messages(harness.LogText()).mid(before);

    const QString rule(72, QLatin1Char('='));
    QStringList expected{rule, QStringLiteral("Configuration Dump"), rule};
    // These values depend on the machine and the build, so only the label is compared. The order
    // still counts: the first label must be at index 3, the last at index 10.
    auto prefixes = QStringList{QStringLiteral("OS version: "),
                                QStringLiteral("Application version: "),
                                QStringLiteral("Audio converter version: "),
                                QStringLiteral("Internal audio converter version: "),
                                QStringLiteral("Sondexa version: "),
                                QStringLiteral("Application path: "),
                                QStringLiteral("Temp path: "),
                                QStringLiteral("Logfile path: ")};
    // Must end the test when it fails, since the loops below index the dump without further
    // checks. A complete plain dump of 51 lines is well above the bound.
    ASSERT_GT(dump.size(), 40);
    for (qsizetype i = 0; i < 3; ++i)
        EXPECT_EQ(dump[i], expected[i]);
    for (qsizetype i = 0; i < prefixes.size(); ++i)
        EXPECT_TRUE(dump[3 + i].startsWith(prefixes[i])) << dump[3 + i].toStdString();

    QStringList rest = dump.mid(3 + prefixes.size());
    QStringList tail{QStringLiteral("Logging level: 3"),
                     QStringLiteral("Startup with Windows: 0"),
                     QStringLiteral("Run automatically: 1"),
                     QStringLiteral("Machine CPU count: 1"),
                     QStringLiteral("Number of simultaneous jobs: 3"),
                     QStringLiteral("Sondexa installed: 0"),
                     QStringLiteral("Use Sondexa: 1")};
    // The line has its place between the general settings and the decoder list, so it must be
    // added before the rest of the expected lines.
    if (!c.SettingsProfileName.isEmpty())
        tail << QStringLiteral("Settings profile name: %1").arg(c.SettingsProfileName);
    tail << rule << QStringLiteral("Supported Decoder Extensions") << rule << QStringLiteral(".mp3")
         << QStringLiteral(".flac") << QStringLiteral(".ogg") << QStringLiteral(".wav") << rule
         << QStringLiteral("Available Encoders") << rule << QStringLiteral("mp3 (Lame) (.mp3)")
         << QStringLiteral("Flac (.flac)") << QStringLiteral("ogg vorbis (.ogg)") << rule
         << QStringLiteral("Music Libraries") << rule << QStringLiteral("Library #: 0")
         << QStringLiteral("ID: %1").arg(saved[0].ID) << QStringLiteral("Name: %1").arg(tree.Source)
         << QStringLiteral("Source folder: %1").arg(tree.Source)
         << QStringLiteral("Destination folder: %1").arg(tree.Destination) << QStringLiteral("Encoder: mp3 (Lame)")
         << QStringLiteral("Encoder settings: -V 2") << QStringLiteral("DSP settings: ")
         << QStringLiteral("Write through tags: 1") << QStringLiteral("Target extension: .mp3")
         << QStringLiteral("Temp folder: %1").arg(profile.TempFolder) << QStringLiteral("Active: 0")
         << QStringLiteral("Localize files: 0") << QStringLiteral("Copy ancilliary files: 1")
         << QStringLiteral("Ancilliary extensions: .jpg;.m3u") << QStringLiteral("Copy if same format: 0");
    if (c.AllOptions) {
        tail << QStringLiteral("Convert if bitrate higher than: 256") << QStringLiteral("Source file filter active")
             << QStringLiteral("Source file filter extensions: *.flac") << QStringLiteral("Min sample rate: 8000")
             << QStringLiteral("Max sample rate: 192000") << QStringLiteral("Min bit depth: 8")
             << QStringLiteral("Max bit depth: 32") << QStringLiteral("Min channels: 1")
             << QStringLiteral("Max channels: 8") << QStringLiteral("Modification date filter active");
    }
    // Protects the indexing in the loop. Inside the loop the first difference also ends the test,
    // because one missing or extra line would shift all that follow and bury the cause.
    ASSERT_GE(rest.size(), tail.size());
    for (qsizetype i = 0; i < tail.size(); ++i)
        ASSERT_EQ(rest[i], tail[i]) << "line " << i;
    rest = rest.mid(tail.size());
    QStringList end;
    // The two dates are not set by the test, so only their labels are checked and the lines then
    // removed. What remains can be compared exactly.
    if (c.AllOptions) {
        ASSERT_GE(rest.size(), 2);
        EXPECT_TRUE(rest[0].startsWith(QStringLiteral("Min modification date; "))) << rest[0].toStdString();
        EXPECT_TRUE(rest[1].startsWith(QStringLiteral("Max modification date; "))) << rest[1].toStdString();
        rest = rest.mid(2);
        end << QStringLiteral("Folder filter active") << QStringLiteral("Allow folders: 0")
            << QStringLiteral("Folder filter: Rock/Live")
            << QStringLiteral("Custom folder name format: %album artist%/%album%")
            << QStringLiteral("Custom file name format: %tracknumber_nn% - %title%");
    }
    end << rule;
    // The whole remainder is compared, so an extra line after the closing rule fails the test as
    // well.
    EXPECT_EQ(rest, end);
}

INSTANTIATE_TEST_SUITE_P(Cases, WorkerDumpTest,
                         ::testing::Values(TDumpCase{"PlainProfile", false, QString()},
                                           TDumpCase{"EveryOption", true, QStringLiteral("studio")}),
                         [](const ::testing::TestParamInfo<TDumpCase>& info) { return std::string(info.param.Name); });

TEST(WorkerDump, NothingBelowTracingLevel)
{
    // One level below tracing. The dump is written as tracing lines, so not even its heading may
    // appear.
    SaveProfiles({}, 4, etINFO);
    TWorkerHarness harness;
    harness.worker().DumpConfiguration();
    EXPECT_FALSE(harness.LogText().contains(QStringLiteral("Configuration Dump"))) << harness.LogText().toStdString();
}

// ---------------------------------------------------------------------------------------------------------------

struct TTrayCase {
    const char* Name;
    bool ReplicationEnabled;
    int Errors;
    int Jobs;
    // The states seen in the cases are 1 for waiting jobs, 2 for errors and 3 for replication
    // switched off.
    int ExpectedState; // -1: no change is reported
    const char* ExpectedText;
};

void PrintTo(const TTrayCase& c, std::ostream* out)
{
    *out << c.Name;
}

class WorkerTrayTest : public ::testing::TestWithParam<TTrayCase> {};

TEST_P(WorkerTrayTest, StateAndTextGoThroughTheWindowThread)
{
    const TTrayCase& c = GetParam();
    SaveProfiles({});
    TWorkerHarness harness;
    TReplicationWorker& worker = harness.worker();
    int handOvers = 0;
    std::vector<std::pair<int, QString>> reported;
    // Stands in for the window thread by running the work at once on the calling thread. The count
    // shows that the worker went through this function and did not call the tray callback
    // directly.
    worker.RunOnWindowThread = [&](const std::function<void()>& work) {
        ++handOvers;
        work();
    };
    worker.TrayStateChanged = [&](int32_t state, const QString& text) { reported.emplace_back(state, text); };
    harness.Shared.ReplicationEnabled = c.ReplicationEnabled;
    {
        // The lists are filled under the shared lock, and the block ends before UpdateTrayState is
        // called, so the test does not hold the lock while the worker looks at them. Empty entries
        // do, as only their number matters.
        std::lock_guard guard(harness.Shared.Lock);
        for (int i = 0; i < c.Errors; ++i)
            harness.Shared.ErrorList.push_back(std::make_unique<TJobEntry>());
        for (int i = 0; i < c.Jobs; ++i)
            harness.Shared.JobList.push_back(std::make_unique<TJobEntry>());
    }

    worker.UpdateTrayState();
    // The hand-over happens even when there is nothing to report, so the decision whether the
    // state is new is made within the handed-over work or after it.
    EXPECT_EQ(handOvers, 1);
    if (c.ExpectedState < 0) {
        EXPECT_TRUE(reported.empty());
    } else {
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_EQ(reported[0].first, c.ExpectedState);
        EXPECT_EQ(reported[0].second, QString::fromUtf8(c.ExpectedText));
    }
    // The same state again is not reported again.
    worker.UpdateTrayState();
    // The count must stay what it was after the first call: 1 for a case with news, 0 for the idle
    // one.
    EXPECT_EQ(reported.size(), c.ExpectedState < 0 ? 0u : 1u);
}

// The cases fix the order of precedence. One error with two jobs gives 2, so errors outrank jobs;
// replication off with two errors and two jobs gives 3 and no text, so being off outranks both.
// One and three errors cover the singular and the plural.
INSTANTIATE_TEST_SUITE_P(
    Cases, WorkerTrayTest,
    ::testing::Values(TTrayCase{"IdleIsNotNews", true, 0, 0, -1, ""}, TTrayCase{"JobsPresent", true, 0, 2, 1, ""},
                      TTrayCase{"OneError", true, 1, 2, 2, "1 error reported, click here to view"},
                      TTrayCase{"ThreeErrors", true, 3, 0, 2, "3 errors reported, click here to view"},
                      TTrayCase{"ReplicationOff", false, 2, 2, 3, ""}),
    [](const ::testing::TestParamInfo<TTrayCase>& info) { return std::string(info.param.Name); });

TEST(WorkerTray, NothingOnceTheListsAreGone)
{
    SaveProfiles({});
    TWorkerHarness harness;
    int reported = 0;
    harness.worker().TrayStateChanged = [&](int32_t, const QString&) { ++reported; };
    harness.worker().Finalise();
    // With the lists in place this would be reported as state 3, as the case ReplicationOff shows.
    // The silence that follows is therefore due to Finalise and not to a lack of news.
    harness.Shared.ReplicationEnabled = false;
    harness.worker().UpdateTrayState();
    EXPECT_EQ(reported, 0);
    harness.worker().Initialise(); // the harness finalises again
}

// ---------------------------------------------------------------------------------------------------------------

// The real loop once: the first scan, as soon as the worker is ready, converts the library, a user command is
// reported and changes the tray, and a stop request ends the thread in order.
// The worker's waits are woken, not polled: a user command or a stop ends them at once. The bounds only guard
// against a wait that is not woken at all (it would last its whole length).
struct TWakeCase {
    const char* Name;
    bool Stop;      // a stop request, else a user command
    bool ShortWait; // WaitMilliseconds (a pass's rest), else WaitForWork (the loop's wait)
};

class WorkerWake : public ::testing::TestWithParam<TWakeCase> {};

TEST_P(WorkerWake, AWaitEndsWhenWoken)
{
    SaveProfiles({});
    TWorkerHarness harness;
    std::thread waker([&] {
        // Gives the main thread time to enter its wait, so that the call below interrupts a wait
        // already going on.
        QThread::msleep(100);
        if (GetParam().Stop)
            harness.worker().RequestStop();
        else
            harness.Shared.RaiseUserCommand();
    });
    QElapsedTimer timer;
    timer.start();
    if (GetParam().ShortWait)
        harness.worker().WaitMilliseconds(999);
    else
        harness.worker().WaitForWork(60000);
    // Taken before the join, so that only the wait itself is measured.
    const qint64 elapsed = timer.elapsed();
    waker.join();
    // A woken wait ends after about 100 ms. One that runs its full length takes 999 or 60000 ms
    // and so misses its bound of 900 or 20000 ms, while a slow machine still has room.
    EXPECT_LT(elapsed, GetParam().ShortWait ? 900 : 20000);
}

INSTANTIATE_TEST_SUITE_P(Cases, WorkerWake,
                         ::testing::Values(TWakeCase{"UserCommandEndsTheLoopsWait", false, false},
                                           TWakeCase{"StopEndsTheLoopsWait", true, false},
                                           TWakeCase{"UserCommandEndsAPassesRest", false, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(WorkerPacing, AUserCommandStopsALongPassAtOnce)
{
    const TTree tree = MakeTree();
    // Ten files share a folder through the integer division: number 37 becomes "3/song37.flac".
    // The amount makes the pass long enough for a command to arrive in the middle of it.
    for (int i = 0; i < 3000; ++i)
        WriteAudio(tree.Source + QStringLiteral("%1/song%2.flac").arg(i / 10).arg(i), {{"title", "t"}});
    TProfileData profile = ProfileFor(tree);
    profile.UseCustomFileNameFormat = true;
    profile.CustomFileNameFormat = QStringLiteral("%title% %tracknumber%");
    SaveProfiles({profile}, 4, etERROR);
    TWorkerHarness harness;
    QElapsedTimer commanded;
    std::thread user([&] {
        // Once the filtering pass runs (its status text is set), the user changes something.
        QElapsedTimer guard;
        guard.start();
        // The limit of 60 seconds keeps this thread from looping forever when the status text
        // never appears; the join below would otherwise hang.
        while (harness.Shared.WorkerStatusText().isEmpty() && guard.elapsed() < 60000)
            QThread::msleep(1);
        // Started before the command is raised, so the measured time covers the worker's whole
        // reaction.
        commanded.start();
        harness.Shared.RaiseUserCommand();
    });
    harness.RunCycle();
    // The value is -1 when the cycle ended before any command was given. The check for at least 0
    // turns that into a failure, since nothing was interrupted then.
    const qint64 afterCommand = commanded.isValid() ? commanded.elapsed() : -1;
    user.join();
    EXPECT_TRUE(harness.worker().SourceFileList().empty()) << "an interrupted cycle works on nothing";
    EXPECT_GE(afterCommand, 0);
    EXPECT_LT(afterCommand, 10000);
}

TEST(WorkerLoop, ScansRunsJobsAnswersUserCommandsAndStopsInOrder)
{
    const TTree tree = MakeTree();
    WriteAudio(tree.Source + QStringLiteral("a/song.flac"));
    SaveProfiles({ProfileFor(tree)});

    // Declared before the worker: a failed assertion ends the test while the thread still logs.
    std::mutex lock;
    QStringList lines;
    std::vector<int> states;
    // Neither value can be a real result: nice values run from -20 to 19 and I/O classes start at
    // 0. The -100 also marks that no sample has been taken, so the callback measures just once.
    int niceness = -100, ioClass = -1;
    // The worker is given this state by name and uses it from its own thread, so it is declared
    // first and thereby destroyed after the worker.
    TWorkerSharedState shared;
    TReplicationWorker worker(shared);
    worker.LogLineWritten = [&](const QString& line, TLogLevel) {
        // This runs on the worker's thread while the test reads the same lists, so both sides take
        // the lock.
        std::lock_guard guard(lock);
        lines.append(line);
        if (niceness == -100 && line.contains(QStringLiteral(">>AddJobsToJobList"))) {
            // Seen from the worker thread itself once it runs its loop (it lowers its priority after making its
            // converters): the lowest CPU priority and the idle I/O class.
            const auto thread = id_t(::syscall(SYS_gettid));
            // On Linux the nice value belongs to the single thread, so asking with the thread's
            // own id shows what the worker set for itself and not the value of the test's main
            // thread.
            niceness = ::getpriority(PRIO_PROCESS, thread);
            // The C library has no wrapper for this call. The 1 selects a single process or
            // thread, and the class lies above the lower 13 bits, so the idle class is returned as
            // 3 << 13 = 24576 and shifted back to 3.
            ioClass = int(::syscall(SYS_ioprio_get, 1, thread)) >> 13;
        }
    };
    worker.TrayStateChanged = [&](int32_t state, const QString&) {
        std::lock_guard guard(lock);
        states.push_back(state);
    };
    // The condition is evaluated with the lock held, so it may read the lists but must not take
    // the lock itself. The pause lies outside the lock; otherwise the worker's callbacks would be
    // blocked for most of the time.
    auto waitFor = [&](const std::function<bool()>& condition) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 60000) {
            {
                std::lock_guard guard(lock);
                if (condition())
                    return true;
            }
            QThread::msleep(50);
        }
        return false;
    };
    // Takes no lock, so it may only be called from a condition given to waitFor. Comparing the end
    // of a line leaves out the date and time before it.
    auto logged = [&](const QString& text) {
        for (const QString& line : lines)
            if (line.endsWith(text))
                return true;
        return false;
    };

    // The callbacks are all in place before the thread starts, so no early line or state is missed
    // and they are not replaced while in use.
    worker.start();
    ASSERT_TRUE(waitFor([&] { return logged(QStringLiteral("<<CheckForNewAndModifiedSourceFiles")); }));
    // The end of the scan does not mean that the job is done, so the converted file is awaited
    // separately.
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(tree.Destination + QStringLiteral("a/song.mp3")); }));
    EXPECT_TRUE(shared.ListsExist);
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(niceness, 19);
        EXPECT_EQ(ioClass, 3);
    }

    // Replication is switched off before the command is marked as pending. In the opposite order
    // the worker could pick up the command while it still sees replication on, and would log
    // "replicate: 1".
    shared.ReplicationEnabled = false;
    shared.UserCommandPending = true;
    ASSERT_TRUE(waitFor([&] { return logged(QStringLiteral("3 -> User command received, replicate: 0")); }));
    // The tray change may come later than the log line, so it has its own wait. The state 3 is the
    // one for replication switched off.
    ASSERT_TRUE(waitFor([&] { return !states.empty() && states.back() == 3; }));
    // The worker clears the mark when it takes up the command; left set, it would make the same
    // command count again.
    EXPECT_FALSE(shared.UserCommandPending);

    worker.RequestStop();
    // The wait returns false if the thread has not ended within 30 seconds. The checks below need
    // the finished thread, as the lists are taken down on its way out.
    ASSERT_TRUE(worker.wait(30000));
    EXPECT_FALSE(shared.ListsExist);
    // The destination holds the converted file and nothing else, so neither the command nor the
    // stop left a partial file behind.
    EXPECT_EQ(ListTree(tree.Destination), QStringList{QStringLiteral("a/song.mp3")});
}

} // namespace
