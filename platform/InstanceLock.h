#pragma once
// The single-instance lock: an exclusive flock on "instance.lock" in the app temp folder, held for as long as the
// object lives. Another process holding it means another instance runs. Used by one thread.

#include "FileSystem.h"

#include <QString>

class TInstanceLock {
public:
    // The lock file lives in the given folder (default: the app temp folder, created when missing).
    explicit TInstanceLock(const QString& folder = QString());
    ~TInstanceLock();
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;

    // Takes the lock without waiting; false when another process holds it or the file cannot be opened.
    bool TryAcquire();
    // Waits up to timeoutMs (negative: for ever) for the lock.
    bool Acquire(int timeoutMs);
    void Release();
    bool IsHeld() const { return FFd.valid() && FHeld; }
    QString LockFilePath() const { return FPath; }
    // Why the last attempt failed, for the log.
    QString LastError() const { return FLastError; }

private:
    QString FPath;
    QString FLastError;
    TFileDescriptor FFd;
    bool FHeld = false;
};
