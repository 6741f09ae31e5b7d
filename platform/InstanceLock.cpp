#include "InstanceLock.h"

#include "FileSystem.h"
#include "UserFolders.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// How often Acquire looks again: flock cannot wait with a time limit, and a start-up wait of a few seconds does not
// need finer steps.
constexpr int PollIntervalMs = 50;

long long MonotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void SleepMs(int ms)
{
    timespec pause{ms / 1000, static_cast<long>(ms % 1000) * 1000000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

} // namespace

TInstanceLock::TInstanceLock(const QString& folder)
{
    QString where = folder;
    if (where.isEmpty()) {
        where = AppTempFolder();
        // A folder that fails the checks (a link, someone else's) must not receive the lock file: without a path
        // every attempt fails with the reason kept here.
        if (!EnsureAppTempFolder(&FLastError))
            return;
    }
    FPath = IncludeTrailingSeparator(where) + QStringLiteral("instance.lock");
}

TInstanceLock::~TInstanceLock()
{
    Release();
}

bool TInstanceLock::TryAcquire()
{
    if (IsHeld())
        return true;
    if (!FFd.valid()) {
        if (FPath.isEmpty())
            return false;
        // The lock file is never deleted: removing it while another process waits on it would let two instances
        // each hold a lock on a different file. O_NOFOLLOW keeps a planted link from redirecting the open.
        FFd.reset(open(QFile::encodeName(FPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!FFd.valid()) {
            FLastError = QStringLiteral("Cannot open the lock file \"%1\": %2")
                             .arg(FPath, QString::fromLocal8Bit(strerror(errno)));
            return false;
        }
    }
    for (;;) {
        if (flock(FFd.get(), LOCK_EX | LOCK_NB) == 0) {
            FHeld = true;
            FLastError.clear();
            return true;
        }
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK)
            FLastError = QStringLiteral("Another process holds the lock file \"%1\".").arg(FPath);
        else
            FLastError =
                QStringLiteral("Cannot lock the file \"%1\": %2").arg(FPath, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
}

bool TInstanceLock::Acquire(int timeoutMs)
{
    const long long deadline = timeoutMs < 0 ? 0 : MonotonicMs() + timeoutMs;
    for (;;) {
        if (TryAcquire())
            return true;
        // Only contention is worth waiting for; a file that cannot be opened will not open later.
        if (!FFd.valid())
            return false;
        int pause = PollIntervalMs;
        if (timeoutMs >= 0) {
            const long long left = deadline - MonotonicMs();
            if (left <= 0)
                return false;
            if (left < pause)
                pause = static_cast<int>(left);
        }
        SleepMs(pause);
    }
}

void TInstanceLock::Release()
{
    if (FFd.valid() && FHeld)
        flock(FFd.get(), LOCK_UN);
    FHeld = false;
}
