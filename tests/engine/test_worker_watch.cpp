// The running loop over watched libraries: changes mirrored by short cycles without waiting for an interval, a file
// still being written left alone until it is closed, and the full walk wherever the watch cannot be trusted (a queue
// overflow, a refused watch, a network file system).

#include "CommonTypes.h"
#include "FileSystemGuard.h"
#include "FileSystemIdentity.h"
#include "FolderWatch.h"
#include "ProfileData.h"
#include "testutils.h"
#include "workerfixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using namespace workerfixture;
using namespace std::chrono_literals;

namespace {

// A started worker over the saved profiles, whose intervals are long enough that only the watch can explain a change
// being mirrored; stopped in order at the end.
class TRunningWorker {
public:
    explicit TRunningWorker(std::function<void(TReplicationWorker&)> Prepare = {})
    {
        FWorker.WatchedInterval = 1h;
        FWorker.TickInterval = 1h;
        FWorker.SettleTime = 200ms;
        FWorker.LogLineWritten = [this](const QString& Line, TLogLevel) {
            std::lock_guard guard(FLock);
            FLines.append(Line);
        };
        FWorker.FolderWatchMadeForTesting = [this](TFolderWatch& Watch) { FWatch = &Watch; };
        if (Prepare)
            Prepare(FWorker);
        FWorker.start();
    }
    ~TRunningWorker()
    {
        FWorker.RequestStop();
        FWorker.wait();
    }
    TReplicationWorker& Worker() { return FWorker; }
    TWorkerSharedState& Shared() { return FShared; }
    TFolderWatch* Watch() const { return FWatch; }
    // Whether a log line ends with the text (or holds it).
    bool Logged(const QString& Text) const
    {
        std::lock_guard guard(FLock);
        for (const QString& line : FLines)
            if (line.contains(Text))
                return true;
        return false;
    }
    // Until the first full cycle has run and its copies are made.
    bool Ready(const QStringList& Copies)
    {
        return WaitFor([&] {
            if (FWorker.FullCycleCount() < 1)
                return false;
            for (const QString& copy : Copies)
                if (!QFileInfo::exists(copy))
                    return false;
            return true;
        });
    }

private:
    // Declared before the worker: the thread logs until it has ended.
    mutable std::mutex FLock;
    QStringList FLines;
    std::atomic<TFolderWatch*> FWatch{nullptr};
    TWorkerSharedState FShared;
    TReplicationWorker FWorker{FShared};
};

struct TChangeCase {
    const char* Name;
    // Changes the tree; answers the mirror's files (relative) the change must lead to.
    std::function<QStringList(const TTree&)> Change;
};

class WorkerWatchChange : public ::testing::TestWithParam<TChangeCase> {};

TEST_P(WorkerWatchChange, IsMirroredByAShortCycleWithoutAFullWalk)
{
    const TTree tree = MakeTree();
    WriteAudio(tree.Source + QStringLiteral("a/one.flac"));
    WriteAudio(tree.Source + QStringLiteral("a/two.flac"));
    WriteAudio(tree.Source + QStringLiteral("b/three.flac"));
    SaveProfiles({ProfileFor(tree)});
    TRunningWorker running;
    ASSERT_TRUE(
        running.Ready({tree.Destination + QStringLiteral("a/one.mp3"), tree.Destination + QStringLiteral("a/two.mp3"),
                       tree.Destination + QStringLiteral("b/three.mp3")}));

    const QStringList expected = GetParam().Change(tree);
    EXPECT_TRUE(WaitFor([&] { return ListTree(tree.Destination) == expected; }))
        << ListTree(tree.Destination).join(QLatin1Char(' ')).toStdString();
    // The short cycle is counted as it ends, a moment after its last file is in place.
    EXPECT_TRUE(WaitFor([&] { return running.Worker().ShortCycleCount() >= 1; }));
    EXPECT_EQ(running.Worker().FullCycleCount(), 1) << "the change was answered by a full walk";
}

const QStringList Unchanged = {QStringLiteral("a/one.mp3"), QStringLiteral("a/two.mp3"), QStringLiteral("b/three.mp3")};

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkerWatchChange,
    ::testing::Values(
        TChangeCase{"NewFileInAWatchedFolder",
                    [](const TTree& tree) {
                        WriteAudio(tree.Source + QStringLiteral("a/four.flac"));
                        return QStringList{QStringLiteral("a/four.mp3"), QStringLiteral("a/one.mp3"),
                                           QStringLiteral("a/two.mp3"), QStringLiteral("b/three.mp3")};
                    }},
        // Made with its parents in one go: the files already there when its watch is placed are read with it.
        TChangeCase{"FilesOfANewSubFolder",
                    [](const TTree& tree) {
                        WriteAudio(tree.Source + QStringLiteral("c/d/five.flac"));
                        WriteAudio(tree.Source + QStringLiteral("c/six.flac"));
                        return QStringList{QStringLiteral("a/one.mp3"), QStringLiteral("a/two.mp3"),
                                           QStringLiteral("b/three.mp3"), QStringLiteral("c/d/five.mp3"),
                                           QStringLiteral("c/six.mp3")};
                    }},
        TChangeCase{"DeletedSourceLosesItsCopy",
                    [](const TTree& tree) {
                        EXPECT_TRUE(QFile::remove(tree.Source + QStringLiteral("a/two.flac")));
                        return QStringList{QStringLiteral("a/one.mp3"), QStringLiteral("b/three.mp3")};
                    }},
        TChangeCase{"RenamedSourceMovesItsCopy",
                    [](const TTree& tree) {
                        EXPECT_TRUE(QFile::rename(tree.Source + QStringLiteral("a/two.flac"),
                                                  tree.Source + QStringLiteral("a/second.flac")));
                        return QStringList{QStringLiteral("a/one.mp3"), QStringLiteral("a/second.mp3"),
                                           QStringLiteral("b/three.mp3")};
                    }},
        TChangeCase{"CopyDeletedByHandComesBack",
                    [](const TTree& tree) {
                        EXPECT_TRUE(QFile::remove(tree.Destination + QStringLiteral("b/three.mp3")));
                        // Seen gone first, so that the wait below is for its return.
                        EXPECT_FALSE(QFileInfo::exists(tree.Destination + QStringLiteral("b/three.mp3")));
                        return Unchanged;
                    }}),
    [](const ::testing::TestParamInfo<TChangeCase>& info) { return std::string(info.param.Name); });

// While the destination's drive is away nothing is written to its bare mount point; a file added meanwhile is
// mirrored once the drive is back, though nothing the watch could report happens then: the loop looks for the drive
// on the tick while it is away (the interval where the watch holds is an hour here).
TEST(WorkerWatch, AFileAddedWhileTheDriveWasAwayIsMirroredWhenItComesBack)
{
    const TTree tree = MakeTree();
    WriteAudio(tree.Source + QStringLiteral("a/one.flac"));
    SaveProfiles({ProfileFor(tree)});
    std::atomic<bool> away{false};
    const TFileSystemIdentity card{QStringLiteral("/media/card"), QStringLiteral("vfat"), QStringLiteral("1234-ABCD")};
    const TFileSystemIdentity disk{QStringLiteral("/"), QStringLiteral("ext4"), QString()};
    TRunningWorker running([&](TReplicationWorker& Worker) {
        Worker.TickInterval = 300ms;
        Worker.FileSystemGuard().IdentityForTesting = [&, destination = tree.Destination](const QString& Folder) {
            return std::optional<TFileSystemIdentity>(away && Folder == destination ? disk : card);
        };
    });
    ASSERT_TRUE(running.Ready({tree.Destination + QStringLiteral("a/one.mp3")}));

    away = true;
    const int before = running.Worker().FullCycleCount();
    WriteAudio(tree.Source + QStringLiteral("a/two.flac"));
    // Looked for again and again while it is away (a single cycle would be the change's own).
    EXPECT_TRUE(WaitFor([&] { return running.Worker().FullCycleCount() >= before + 3; }));
    EXPECT_TRUE(running.Logged(QStringLiteral("on another file system than when it was")));
    EXPECT_FALSE(QFileInfo::exists(tree.Destination + QStringLiteral("a/two.mp3")));

    away = false;
    EXPECT_TRUE(WaitFor([&] { return QFileInfo::exists(tree.Destination + QStringLiteral("a/two.mp3")); }))
        << ListTree(tree.Destination).join(QLatin1Char(' ')).toStdString();
}

// The library's counts the windows and "murelo status" show stay the whole library's through short cycles: a file
// added is one more found and, once copied, one more done; a file taken away is one less of each.
TEST(WorkerWatch, ShortCyclesKeepTheLibrarysCounts)
{
    const TTree tree = MakeTree();
    WriteAudio(tree.Source + QStringLiteral("a/one.flac"));
    WriteAudio(tree.Source + QStringLiteral("b/two.flac"));
    SaveProfiles({ProfileFor(tree)});
    TRunningWorker running;
    ASSERT_TRUE(running.Ready(
        {tree.Destination + QStringLiteral("a/one.mp3"), tree.Destination + QStringLiteral("b/two.mp3")}));
    const auto counts = [&](int32_t Found, int32_t Done) -> ::testing::AssertionResult {
        const TWorkerSharedState& shared = running.Shared();
        if (WaitFor([&] { return shared.ValidSourceFileCount == Found && shared.ProcessedFileCount == Done; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << shared.ValidSourceFileCount << " found, " << shared.ProcessedFileCount << " done";
    };
    EXPECT_TRUE(counts(2, 2));

    WriteAudio(tree.Source + QStringLiteral("a/three.flac"));
    EXPECT_TRUE(counts(3, 3));
    ASSERT_TRUE(QFile::remove(tree.Source + QStringLiteral("b/two.flac")));
    EXPECT_TRUE(counts(2, 2));
    EXPECT_EQ(running.Worker().FullCycleCount(), 1);
}

TEST(WorkerWatch, AFileStillBeingWrittenIsTakenOnlyOnceClosed)
{
    const TTree tree = MakeTree();
    WriteAudio(tree.Source + QStringLiteral("a/one.flac"));
    WriteAudio(tree.Source + QStringLiteral("b/two.flac"));
    SaveProfiles({ProfileFor(tree)});
    TRunningWorker running;
    ASSERT_TRUE(running.Ready({tree.Destination + QStringLiteral("a/one.mp3")}));

    // Half written, then left open; a neighbour in its folder is written whole meanwhile.
    const QString slow = tree.Source + QStringLiteral("a/slow.flac");
    const int descriptor = ::open(QFile::encodeName(slow).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(::write(descriptor, "testaudio\n", 10), 10);
    WriteAudio(tree.Source + QStringLiteral("a/neighbour.flac"));
    // A change in another folder, made after both, is mirrored: the loop has had every chance to take them.
    WriteAudio(tree.Source + QStringLiteral("b/later.flac"));
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(tree.Destination + QStringLiteral("b/later.mp3")); }));
    // One more round of settling for the busy folder, measured by a second change elsewhere.
    WriteAudio(tree.Source + QStringLiteral("b/later2.flac"));
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(tree.Destination + QStringLiteral("b/later2.mp3")); }));
    EXPECT_FALSE(QFileInfo::exists(tree.Destination + QStringLiteral("a/slow.mp3")));
    EXPECT_FALSE(QFileInfo::exists(tree.Destination + QStringLiteral("a/neighbour.mp3")))
        << "a folder with a file open for writing waits as a whole";

    ASSERT_EQ(::write(descriptor, "tag:title=Slow\n", 15), 15);
    ASSERT_EQ(::close(descriptor), 0);
    EXPECT_TRUE(WaitFor([&] {
        return QFileInfo::exists(tree.Destination + QStringLiteral("a/slow.mp3")) &&
               QFileInfo::exists(tree.Destination + QStringLiteral("a/neighbour.mp3"));
    }));
    EXPECT_EQ(running.Worker().FullCycleCount(), 1);
}

// Where names are made from tags, a new file may want the copy of a file in another folder, which a short cycle does
// not read: it gives way to a full cycle, whose collision check keeps the copy for its owner.
TEST(WorkerWatch, ACopyOwnedByASourceElsewhereIsLeftToAFullCycle)
{
    const TTree tree = MakeTree();
    WriteAudio(tree.Source + QStringLiteral("a/x.flac"), {{"album", "Album"}, {"title", "Title"}});
    TProfileData profile = ProfileFor(tree);
    profile.UseCustomFolderNameFormat = profile.UseCustomFileNameFormat = true;
    profile.CustomFolderNameFormat = QStringLiteral("%album%");
    profile.CustomFileNameFormat = QStringLiteral("%title%");
    SaveProfiles({profile});
    TRunningWorker running;
    const QString copy = tree.Destination + QStringLiteral("Album/Title.mp3");
    ASSERT_TRUE(running.Ready({copy}));

    // A name of its own: a short cycle is enough.
    WriteAudio(tree.Source + QStringLiteral("b/z.flac"), {{"album", "Album"}, {"title", "Other"}});
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(tree.Destination + QStringLiteral("Album/Other.mp3")); }));
    EXPECT_EQ(running.Worker().FullCycleCount(), 1);

    // A copy written again is a new file renamed onto the name: another inode.
    const auto identity = [&] {
        struct stat status = {};
        return ::stat(QFile::encodeName(copy).constData(), &status) == 0
                   ? std::pair<uint64_t, int64_t>(status.st_ino,
                                                  status.st_mtim.tv_nsec + status.st_mtim.tv_sec * 1000000000LL)
                   : std::pair<uint64_t, int64_t>(0, 0);
    };
    const auto made = identity();
    WriteAudio(tree.Source + QStringLiteral("b/y.flac"), {{"album", "Album"}, {"title", "Title"}});
    const auto reported = [&] {
        std::lock_guard guard(running.Shared().Lock);
        for (const auto& entry : running.Shared().ErrorList)
            if (entry && entry->source_file == tree.Source + QStringLiteral("b/y.flac") &&
                entry->last_message.contains(QStringLiteral("two source files give one destination file")))
                return true;
        return false;
    };
    ASSERT_TRUE(WaitFor(reported));
    EXPECT_EQ(running.Worker().FullCycleCount(), 2);
    ASSERT_TRUE(WaitFor([&] { return running.Shared().ValidSourceFileCount >= 3; }));
    EXPECT_EQ(identity(), made) << "the owner's copy was written over";
}

TEST(WorkerWatch, AnOverflowedQueueIsAnsweredByAFullWalk)
{
    const TTree tree = MakeTree();
    WriteAudio(tree.Source + QStringLiteral("a/one.flac"));
    SaveProfiles({ProfileFor(tree)});
    TRunningWorker running;
    ASSERT_TRUE(running.Ready({tree.Destination + QStringLiteral("a/one.mp3")}));
    ASSERT_NE(running.Watch(), nullptr);

    running.Watch()->InjectOverflowForTesting();
    EXPECT_TRUE(WaitFor([&] { return running.Worker().FullCycleCount() >= 2; }));
    EXPECT_TRUE(running.Logged(QStringLiteral("The whole library is scanned: more changes came at once")));
}

TEST(WorkerWatch, ARefusedWatchIsReportedOnceAndItsProfileKeepsTheTick)
{
    const TTree tree = MakeTree();
    WriteAudio(tree.Source + QStringLiteral("a/one.flac"));
    SaveProfiles({ProfileFor(tree)});
    // The source's own folder is watched, its sub-folder and the destination are refused as at the user's limit.
    TRunningWorker running([](TReplicationWorker& Worker) {
        Worker.TickInterval = 300ms;
        Worker.FolderWatchMadeForTesting = [](TFolderWatch& Watch) { Watch.SetWatchLimitForTesting(1); };
    });
    ASSERT_TRUE(running.Ready({tree.Destination + QStringLiteral("a/one.mp3")}));
    EXPECT_EQ(running.Worker().FullCycleInterval(), 300ms);
    EXPECT_TRUE(running.Logged(QStringLiteral("fs.inotify.max_user_watches")));

    // No event tells of this one: the tick's full walk finds it.
    WriteAudio(tree.Source + QStringLiteral("a/two.flac"));
    EXPECT_TRUE(WaitFor([&] { return QFileInfo::exists(tree.Destination + QStringLiteral("a/two.mp3")); }));
    EXPECT_GE(running.Worker().FullCycleCount(), 2);
}

struct TFileSystemCase {
    const char* Name;
    int64_t Type; // statfs f_type
    bool Ticks;
};

class WorkerWatchFileSystem : public ::testing::TestWithParam<TFileSystemCase> {};

TEST_P(WorkerWatchFileSystem, OnlyAFileSystemThatReportsEveryChangeWaitsTheLongInterval)
{
    const TTree tree = MakeTree();
    WriteAudio(tree.Source + QStringLiteral("a/one.flac"));
    SaveProfiles({ProfileFor(tree)});
    const TFileSystemCase& fileSystem = GetParam();
    const QString destination = tree.Destination;
    TRunningWorker running([&](TReplicationWorker& Worker) {
        Worker.TickInterval = 5s;
        // Only the destination lies on the file system in question.
        Worker.FileSystemTypeForTesting = [destination, fileSystem](const QString& Folder) {
            return Folder == destination ? fileSystem.Type : int64_t(0xEF53);
        };
    });
    ASSERT_TRUE(running.Ready({tree.Destination + QStringLiteral("a/one.mp3")}));
    EXPECT_EQ(running.Worker().FullCycleInterval(),
              fileSystem.Ticks ? std::chrono::milliseconds(5s) : std::chrono::milliseconds(1h));
    EXPECT_EQ(running.Logged(QStringLiteral("is on a network file system")), fileSystem.Ticks);
    // Changes made through this machine are still seen at once.
    WriteAudio(tree.Source + QStringLiteral("a/two.flac"));
    EXPECT_TRUE(WaitFor([&] { return QFileInfo::exists(tree.Destination + QStringLiteral("a/two.mp3")); }));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkerWatchFileSystem,
    ::testing::Values(TFileSystemCase{"Ext4", 0xEF53, false}, TFileSystemCase{"Tmpfs", 0x01021994, false},
                      TFileSystemCase{"Nfs", 0x6969, true}, TFileSystemCase{"Cifs", 0xFF534D42, true},
                      TFileSystemCase{"Smb2", 0xFE534D42, true}, TFileSystemCase{"Fuse", 0x65735546, true}),
    [](const ::testing::TestParamInfo<TFileSystemCase>& info) { return std::string(info.param.Name); });

TEST(WorkerWatch, ASavedConfigurationIsAppliedAtOnce)
{
    const TTree tree = MakeTree();
    const TTree second = MakeTree(QStringLiteral("second"));
    WriteAudio(tree.Source + QStringLiteral("a/one.flac"));
    WriteAudio(second.Source + QStringLiteral("x/seven.flac"));
    SaveProfiles({ProfileFor(tree)});
    TRunningWorker running;
    ASSERT_TRUE(running.Ready({tree.Destination + QStringLiteral("a/one.mp3")}));

    // A profile added while the worker runs: its library is mirrored, and then watched like the first.
    SaveProfiles({ProfileFor(tree), ProfileFor(second)});
    EXPECT_TRUE(WaitFor([&] { return QFileInfo::exists(second.Destination + QStringLiteral("x/seven.mp3")); }));
    WriteAudio(second.Source + QStringLiteral("x/eight.flac"));
    EXPECT_TRUE(WaitFor([&] { return QFileInfo::exists(second.Destination + QStringLiteral("x/eight.mp3")); }));
}

} // namespace
