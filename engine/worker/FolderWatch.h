#pragma once
// TFolderWatch: inotify watches over the libraries' source trees, their destination trees and the configuration
// store, read on a thread of its own. It turns what the kernel reports into the changes a cycle acts on, once they
// have settled: the source folders whose files changed (a file is taken only once no one holds it open for writing
// and nothing happened in its folder for a moment), the source folders that appeared whole, the copies deleted or
// moved away by hand, a change to the configuration store, and the changes no folder-sized cycle can handle (an
// overflowed queue, a folder moved or deleted, a watch lost or refused) as a request for a full walk.
//
// A folder that appears is watched at once, and its contents are reported with it, so files made in it before its
// watch was in place are not missed. A watch that cannot be added (most often the user's limit of watches) is
// reported once, and its tree is marked as not watched: its profile then keeps the tick.
//
// Owner: the replication worker, one for its life. Threads: Watch, TakeChanges and the queries are called by the
// worker; the reading thread is the object's own, started by Start and joined by the destructor. The two share
// the watch table and the pending changes under one mutex; Wake is called on the reading thread whenever changes
// become ready (the worker's WakeWorker).

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class TFolderWatch {
public:
    using TClock = std::chrono::steady_clock;

    explicit TFolderWatch(std::function<void()> Wake);
    ~TFolderWatch();
    TFolderWatch(const TFolderWatch&) = delete;
    TFolderWatch& operator=(const TFolderWatch&) = delete;

    // The type of the file system a folder lies on (statfs f_type), -1 when it cannot be read.
    static int64_t FileSystemType(const QString& Folder);
    // Whether a file system of that type reports only the changes made through this machine's kernel: the network
    // file systems (NFS, SMB/CIFS, FUSE, whose servers may be anywhere, and the cluster file systems), where a
    // change made elsewhere raises no event.
    static bool IsNetworkFileSystem(int64_t Type);

    // Opens the inotify instance and starts the reading thread; false (with the reason) when the system gives none.
    bool Start(QString& Error);
    bool Started() const { return FDescriptor >= 0; }

    // Replaces every watch: Sources and Destinations are folders (with a trailing "/") watched with all the folders
    // below them, ConfigurationFiles files whose folder is watched for them. Changes pending for the old trees are
    // dropped: the caller runs a full cycle after new roots.
    void Watch(const QStringList& Sources, const QStringList& Destinations, const QStringList& ConfigurationFiles);
    // The roots (as given to Watch) of which some folder has no watch: changes below them may go unseen.
    QSet<QString> UnwatchedRoots() const;
    // The roots whose own watch went since Watch (the folder deleted, moved, or its file system unmounted): when one
    // is back, only a new Watch covers it.
    QSet<QString> LostRoots() const;
    // What the last refused watch said, once: the text to log (empty when already taken or none was refused).
    QString TakeWatchProblem();

    // How long a folder's changes must rest before they are taken.
    void SetSettleTime(std::chrono::milliseconds Time) { FSettle = Time; }

    struct TChanges {
        QSet<QString> Folders;      // source folders whose files changed (each with a trailing "/")
        QSet<QString> NewFolders;   // source folders that appeared, to be read whole
        QStringList DeletedCopies;  // destination files deleted or moved away
        bool FullWalk = false;      // something only a full walk can answer
        QString FullWalkReason;     // why, for the log
        bool Configuration = false; // the configuration store changed
        bool Empty() const
        {
            return Folders.isEmpty() && NewFolders.isEmpty() && DeletedCopies.isEmpty() && !FullWalk && !Configuration;
        }
    };
    // Moves the settled changes into Changes (adding to what it holds); true when there were any.
    bool TakeChanges(TChanges& Changes);
    // Handles a queue overflow as if the kernel had reported one (tests cannot make the kernel drop events at will).
    void InjectOverflowForTesting();
    // Refuses every watch beyond this many as the kernel does at the user's limit (-1: no limit of its own).
    void SetWatchLimitForTesting(int Limit) { FWatchLimitForTesting = Limit; }

    // Whether settled changes wait to be taken.
    bool Ready() const;
    // Whether changes are collected that have not settled yet (a file still open for writing, a folder still busy).
    bool Unsettled() const;

private:
    enum class TKind { Source, Destination, Configuration };
    struct TWatched {
        QString Path; // the folder, with a trailing "/"
        QString Root; // the root it belongs to
        TKind Kind = TKind::Source;
    };
    struct TPending {
        TClock::time_point LastEvent;
        bool Whole = false; // a folder that appeared: read with everything below it
    };

    void Run();
    void HandleEvents(const char* Buffer, size_t Length, TClock::time_point Now);
    // Watches Folder and every folder below it (with the lock held); false when a watch was refused.
    bool AddTree(const QString& Folder, const QString& Root, TKind Kind);
    bool AddOne(const QString& Folder, const QString& Root, TKind Kind);
    void RequestFullWalk(const QString& Reason, TClock::time_point Now);
    // Moves settled changes to FReady (with the lock held; Moved: whether any were); answers when the next pending
    // one settles.
    TClock::time_point Settle(TClock::time_point Now, bool& Moved);
    bool FolderHasOpenFiles(const QString& Folder, bool Whole) const;

    std::function<void()> FWake;
    int FDescriptor = -1;
    int FStopPipe[2] = {-1, -1};
    std::thread FThread;
    std::chrono::milliseconds FSettle{700};
    int FWatchLimitForTesting = -1;

    mutable std::mutex FLock;
    QHash<int, TWatched> FWatches;
    QHash<QString, int> FWatchByPath;
    QSet<QString> FUnwatchedRoots;
    QSet<QString> FLostRoots;
    QString FWatchProblem;
    bool FWatchProblemReported = false;
    // The configuration store's folder and the names in it that matter.
    QHash<QString, QSet<QString>> FConfigurationNames;
    QHash<QString, TPending> FPending;   // source folders by path
    QHash<QString, QSet<QString>> FOpen; // source files written and not yet closed, by folder
    QStringList FPendingCopies;          // destination files gone
    TClock::time_point FLastMiscEvent{}; // the last copy or configuration event
    bool FPendingConfiguration = false;
    bool FPendingFullWalk = false;
    QString FPendingFullWalkReason;
    TChanges FReady;
};
