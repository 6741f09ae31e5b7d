// The inotify watches of the libraries and what their events mean for the next cycle.

#include "FolderWatch.h"

#include "FileSystem.h"
#include "TemporaryNames.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t SourceMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE | IN_MODIFY |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
// A destination is the worker's own output: only what someone else takes away from it matters, and new folders so
// that what goes into them is watched too.
constexpr uint32_t DestinationMask =
    IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
constexpr uint32_t ConfigurationMask = IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_ONLYDIR;
// A file written to and then left alone this long without being closed (a paused download, a writer that crashed
// in a way that kept the file open) no longer holds its folder back.
constexpr auto OpenFileGiveUp = std::chrono::seconds(60);

// Whether a file that just appeared is still to be written: an empty regular file (made by open, its data to come).
// One that arrives whole (linked in from an unnamed temporary file, as some copy tools do) reports no close.
bool IsEmptyRegularFile(const QString& Path)
{
    struct stat status = {};
    return ::lstat(QFile::encodeName(Path).constData(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0;
}

} // namespace

TFolderWatch::TFolderWatch(std::function<void()> Wake) : FWake(std::move(Wake)) {}

int64_t TFolderWatch::FileSystemType(const QString& Folder)
{
    struct statfs status = {};
    if (::statfs(QFile::encodeName(Folder).constData(), &status) != 0)
        return -1;
    return int64_t(status.f_type);
}

bool TFolderWatch::IsNetworkFileSystem(int64_t Type)
{
    // The magic numbers of linux/magic.h and of the file systems that keep their own.
    static constexpr int64_t NetworkTypes[] = {
        0x6969,     // NFS
        0x517B,     // SMB
        0xFF534D42, // CIFS
        0xFE534D42, // SMB2
        0x65735546, // FUSE (sshfs, rclone, davfs and others)
        0x73757245, // Coda
        0x5346414F, // OpenAFS
        0x6B414653, // kAFS
        0x00C36400, // Ceph
        0x01021997, // 9P
        0x7461636F, // OCFS2
        0x01161970, // GFS2
        0x0BD00BD0, // Lustre
        0x47504653, // GPFS
        0x564C,     // NCP
    };
    return std::find(std::begin(NetworkTypes), std::end(NetworkTypes), Type) != std::end(NetworkTypes);
}

TFolderWatch::~TFolderWatch()
{
    if (FThread.joinable()) {
        const char stop = 1;
        while (::write(FStopPipe[1], &stop, 1) < 0 && errno == EINTR) {
        }
        FThread.join();
    }
    for (int descriptor : {FDescriptor, FStopPipe[0], FStopPipe[1]})
        if (descriptor >= 0)
            ::close(descriptor);
}

bool TFolderWatch::Start(QString& Error)
{
    if (FDescriptor >= 0)
        return true;
    if (::pipe2(FStopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        Error = QStringLiteral("Could not watch folders for changes: %1").arg(SystemErrorText(errno));
        return false;
    }
    FDescriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (FDescriptor < 0) {
        Error = QStringLiteral("Could not watch folders for changes: %1").arg(SystemErrorText(errno));
        return false;
    }
    FThread = std::thread([this] { Run(); });
    return true;
}

void TFolderWatch::Watch(const QStringList& Sources, const QStringList& Destinations,
                         const QStringList& ConfigurationFiles)
{
    std::lock_guard guard(FLock);
    for (auto watch = FWatches.cbegin(); watch != FWatches.cend(); ++watch)
        ::inotify_rm_watch(FDescriptor, watch.key());
    FWatches.clear();
    FWatchByPath.clear();
    FUnwatchedRoots.clear();
    FLostRoots.clear();
    FConfigurationNames.clear();
    FPending.clear();
    FOpen.clear();
    FPendingCopies.clear();
    FPendingConfiguration = false;
    FPendingFullWalk = false;
    FPendingFullWalkReason.clear();
    FReady = TChanges();
    if (FDescriptor < 0)
        return;
    // A root that is not there (a drive not plugged in) cannot be watched: its appearance raises no event.
    const auto addRoot = [&](const QString& Given, TKind Kind) {
        const QString root = IncludeTrailingSeparator(Given);
        if (root.isEmpty())
            return;
        struct stat status = {};
        if (::stat(QFile::encodeName(root).constData(), &status) != 0 || !S_ISDIR(status.st_mode))
            FUnwatchedRoots.insert(root);
        else
            AddTree(root, root, Kind);
    };
    for (const QString& root : Sources)
        addRoot(root, TKind::Source);
    for (const QString& root : Destinations)
        addRoot(root, TKind::Destination);
    for (const QString& file : ConfigurationFiles) {
        const qsizetype slash = file.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            continue;
        const QString folder = file.left(slash + 1);
        FConfigurationNames[folder].insert(file.mid(slash + 1));
        if (!FWatchByPath.contains(folder))
            AddOne(folder, folder, TKind::Configuration);
    }
}

QSet<QString> TFolderWatch::UnwatchedRoots() const
{
    std::lock_guard guard(FLock);
    return FUnwatchedRoots;
}

QSet<QString> TFolderWatch::LostRoots() const
{
    std::lock_guard guard(FLock);
    return FLostRoots;
}

QString TFolderWatch::TakeWatchProblem()
{
    std::lock_guard guard(FLock);
    if (FWatchProblemReported || FWatchProblem.isEmpty())
        return QString();
    FWatchProblemReported = true;
    return FWatchProblem;
}

bool TFolderWatch::AddOne(const QString& Folder, const QString& Root, TKind Kind)
{
    const uint32_t mask = Kind == TKind::Source        ? SourceMask
                          : Kind == TKind::Destination ? DestinationMask
                                                       : ConfigurationMask;
    const bool refused = FWatchLimitForTesting >= 0 && FWatches.size() >= FWatchLimitForTesting;
    const int watch = refused ? -1 : ::inotify_add_watch(FDescriptor, QFile::encodeName(Folder).constData(), mask);
    if (watch < 0) {
        const int error = refused ? ENOSPC : errno;
        // A folder that went away in the meantime needs no watch; its parent reports that it went.
        if (error == ENOENT || error == ENOTDIR)
            return true;
        if (Kind != TKind::Configuration)
            FUnwatchedRoots.insert(Root);
        if (FWatchProblem.isEmpty()) {
            FWatchProblem =
                error == ENOSPC
                    ? QStringLiteral("Could not watch folder %1 for changes: the limit of watches per user is "
                                     "reached (the setting fs.inotify.max_user_watches raises it); changes there are "
                                     "found by the scan every 30 seconds.")
                          .arg(Folder)
                    : QStringLiteral("Could not watch folder %1 for changes: %2; changes there are found by the scan "
                                     "every 30 seconds.")
                          .arg(Folder, SystemErrorText(error));
        }
        return false;
    }
    FWatches.insert(watch, {Folder, Root, Kind});
    FWatchByPath.insert(Folder, watch);
    return true;
}

bool TFolderWatch::AddTree(const QString& Folder, const QString& Root, TKind Kind)
{
    // Breadth first with an explicit list; links to folders are not followed (their changes are found by the full
    // walks).
    std::vector<QString> pending{Folder};
    bool all = true;
    while (!pending.empty()) {
        const QString current = std::move(pending.back());
        pending.pop_back();
        if (!AddOne(current, Root, Kind)) {
            all = false;
            // Past the limit every further watch is refused as well.
            if (!FWatchProblem.isEmpty() && FUnwatchedRoots.contains(Root))
                break;
            continue;
        }
        const QByteArray native = QFile::encodeName(current);
        DIR* folder = ::opendir(native.constData());
        if (!folder)
            continue;
        while (const dirent* entry = ::readdir(folder)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            bool isFolder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat status = {};
                isFolder = ::fstatat(::dirfd(folder), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                           S_ISDIR(status.st_mode);
            }
            if (isFolder)
                pending.push_back(current + QFile::decodeName(entry->d_name) + QLatin1Char('/'));
        }
        ::closedir(folder);
    }
    return all;
}

void TFolderWatch::RequestFullWalk(const QString& Reason, TClock::time_point Now)
{
    if (!FPendingFullWalk)
        FPendingFullWalkReason = Reason;
    FPendingFullWalk = true;
    FLastMiscEvent = Now;
}

void TFolderWatch::HandleEvents(const char* Buffer, size_t Length, TClock::time_point Now)
{
    for (size_t offset = 0; offset + sizeof(inotify_event) <= Length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(Buffer + offset);
        offset += sizeof(inotify_event) + event->len;
        if (event->mask & IN_Q_OVERFLOW) {
            RequestFullWalk(QStringLiteral("more changes came at once than the system reports"), Now);
            continue;
        }
        const auto found = FWatches.constFind(event->wd);
        if (found == FWatches.constEnd())
            continue;
        const TWatched watched = *found;
        if (event->mask & IN_IGNORED) {
            // The folder is gone (deleted, moved off the file system, unmounted): its parent told what happened;
            // a root has no parent to tell.
            FWatchByPath.remove(watched.Path);
            FWatches.remove(event->wd);
            if (watched.Path == watched.Root && watched.Kind != TKind::Configuration) {
                FUnwatchedRoots.insert(watched.Root);
                FLostRoots.insert(watched.Root);
                RequestFullWalk(QStringLiteral("the folder %1 is no longer watched").arg(watched.Path), Now);
            }
            continue;
        }
        if (event->mask & IN_UNMOUNT) {
            RequestFullWalk(QStringLiteral("a file system below %1 was unmounted").arg(watched.Root), Now);
            continue;
        }
        if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
            if (watched.Path == watched.Root && watched.Kind != TKind::Configuration)
                RequestFullWalk(QStringLiteral("the folder %1 was moved or deleted").arg(watched.Path), Now);
            continue;
        }
        const QString name = event->len > 0 ? QFile::decodeName(event->name) : QString();
        if (name.isEmpty())
            continue;
        const bool folder = event->mask & IN_ISDIR;
        const QString path = watched.Path + name;

        if (watched.Kind == TKind::Configuration) {
            if (!folder && FConfigurationNames.value(watched.Path).contains(name)) {
                FPendingConfiguration = true;
                FLastMiscEvent = Now;
            }
            continue;
        }
        if (folder) {
            const QString child = path + QLatin1Char('/');
            if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
                // Watched at once; what it holds already is read with it.
                if (!AddTree(child, watched.Root, watched.Kind))
                    RequestFullWalk(QStringLiteral("a new folder could not be watched"), Now);
                if (watched.Kind == TKind::Source) {
                    TPending& pending = FPending[child];
                    pending.LastEvent = Now;
                    pending.Whole = true;
                }
            } else if (event->mask & (IN_MOVED_FROM | IN_DELETE)) {
                // The watches below a folder moved away still report, under paths that are no longer theirs.
                for (auto watch = FWatchByPath.begin(); watch != FWatchByPath.end();) {
                    if (watch.key().startsWith(child)) {
                        ::inotify_rm_watch(FDescriptor, watch.value());
                        FWatches.remove(watch.value());
                        watch = FWatchByPath.erase(watch);
                    } else {
                        ++watch;
                    }
                }
                // A destination folder deleted empties itself file by file first, each reported; one taken away
                // whole, and any source folder that goes, change more than a folder-sized cycle can tell.
                if (watched.Kind == TKind::Source || (event->mask & IN_MOVED_FROM))
                    RequestFullWalk(QStringLiteral("the folder %1 was moved or deleted").arg(child), Now);
            }
            continue;
        }
        if (watched.Kind == TKind::Destination) {
            if ((event->mask & (IN_DELETE | IN_MOVED_FROM)) && !IsTemporaryName(path)) {
                FPendingCopies.append(path);
                FLastMiscEvent = Now;
            }
            continue;
        }
        // A source file: its folder waits until no file in it is open for writing and its events have rested.
        QSet<QString>& open = FOpen[watched.Path];
        if (event->mask & IN_CLOSE_WRITE)
            open.remove(name);
        else if ((event->mask & IN_MODIFY) || ((event->mask & IN_CREATE) && IsEmptyRegularFile(path)))
            open.insert(name);
        else if (event->mask & (IN_DELETE | IN_MOVED_FROM))
            open.remove(name);
        if (open.isEmpty())
            FOpen.remove(watched.Path);
        FPending[watched.Path].LastEvent = Now;
    }
}

bool TFolderWatch::FolderHasOpenFiles(const QString& Folder, bool Whole) const
{
    if (!Whole)
        return FOpen.contains(Folder);
    for (auto open = FOpen.cbegin(); open != FOpen.cend(); ++open)
        if (open.key().startsWith(Folder))
            return true;
    return false;
}

TFolderWatch::TClock::time_point TFolderWatch::Settle(TClock::time_point Now, bool& Moved)
{
    Moved = false;
    TClock::time_point next = TClock::time_point::max();
    for (auto pending = FPending.begin(); pending != FPending.end();) {
        const TClock::time_point due = pending->LastEvent + FSettle;
        // A file left open without writes for long enough stops holding its folder back.
        const bool open =
            FolderHasOpenFiles(pending.key(), pending->Whole) && Now - pending->LastEvent < OpenFileGiveUp;
        if (due <= Now && !open) {
            (pending->Whole ? FReady.NewFolders : FReady.Folders).insert(pending.key());
            FOpen.remove(pending.key());
            pending = FPending.erase(pending);
            Moved = true;
            continue;
        }
        next = std::min(next, open ? std::max(due, pending->LastEvent + OpenFileGiveUp) : due);
        ++pending;
    }
    if (!FPendingCopies.isEmpty() || FPendingConfiguration || FPendingFullWalk) {
        // The store and the copies rest for less: a saved configuration is wanted at once.
        const TClock::time_point due = FLastMiscEvent + FSettle / 2;
        if (due <= Now) {
            Moved = true;
            FReady.DeletedCopies.append(FPendingCopies);
            FPendingCopies.clear();
            FReady.Configuration = FReady.Configuration || FPendingConfiguration;
            FPendingConfiguration = false;
            if (FPendingFullWalk && !FReady.FullWalk)
                FReady.FullWalkReason = FPendingFullWalkReason;
            FReady.FullWalk = FReady.FullWalk || FPendingFullWalk;
            FPendingFullWalk = false;
        } else {
            next = std::min(next, due);
        }
    }
    return next;
}

void TFolderWatch::Run()
{
    // Large enough for many events per read; an event is at most sizeof(inotify_event) + NAME_MAX + 1 bytes.
    alignas(inotify_event) static thread_local char buffer[64 * 1024];
    TClock::time_point next = TClock::time_point::max();
    for (;;) {
        int timeout = -1;
        if (next != TClock::time_point::max()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - TClock::now()).count();
            timeout = int(std::clamp<int64_t>(left, 0, INT_MAX));
        }
        pollfd descriptors[2] = {{FDescriptor, POLLIN, 0}, {FStopPipe[0], POLLIN, 0}};
        const int ready = ::poll(descriptors, 2, timeout);
        if (ready < 0 && errno != EINTR)
            return;
        if (descriptors[1].revents != 0) {
            // 1 asks the thread to end, 0 to look at the pending changes again.
            char bytes[16];
            const ssize_t length = ::read(FStopPipe[0], bytes, sizeof(bytes));
            if (length <= 0 || std::memchr(bytes, 1, size_t(length)))
                return;
        }
        bool wake = false;
        {
            std::lock_guard guard(FLock);
            if (descriptors[0].revents & POLLIN) {
                for (;;) {
                    const ssize_t length = ::read(FDescriptor, buffer, sizeof(buffer));
                    if (length <= 0)
                        break;
                    HandleEvents(buffer, size_t(length), TClock::now());
                }
            }
            next = Settle(TClock::now(), wake);
        }
        if (wake && FWake)
            FWake();
    }
}

void TFolderWatch::InjectOverflowForTesting()
{
    alignas(inotify_event) char event[sizeof(inotify_event)] = {};
    reinterpret_cast<inotify_event*>(event)->wd = -1;
    reinterpret_cast<inotify_event*>(event)->mask = IN_Q_OVERFLOW;
    {
        std::lock_guard guard(FLock);
        HandleEvents(event, sizeof(event), TClock::now());
    }
    // The reading thread settles it on its next look, which it takes now.
    const char look = 0;
    while (::write(FStopPipe[1], &look, 1) < 0 && errno == EINTR) {
    }
}

bool TFolderWatch::TakeChanges(TChanges& Changes)
{
    std::lock_guard guard(FLock);
    if (FReady.Empty())
        return false;
    Changes.Folders.unite(FReady.Folders);
    Changes.NewFolders.unite(FReady.NewFolders);
    Changes.DeletedCopies.append(FReady.DeletedCopies);
    if (FReady.FullWalk && !Changes.FullWalk)
        Changes.FullWalkReason = FReady.FullWalkReason;
    Changes.FullWalk = Changes.FullWalk || FReady.FullWalk;
    Changes.Configuration = Changes.Configuration || FReady.Configuration;
    FReady = TChanges();
    return true;
}

bool TFolderWatch::Unsettled() const
{
    std::lock_guard guard(FLock);
    return !FPending.isEmpty() || !FPendingCopies.isEmpty() || FPendingConfiguration || FPendingFullWalk;
}

bool TFolderWatch::Ready() const
{
    std::lock_guard guard(FLock);
    return !FReady.Empty();
}
