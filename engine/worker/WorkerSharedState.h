#pragma once
// The values the replication worker shares with the windows (or the headless front end).
//
// Thread rules: the job list and the error list, and the status text, are guarded by Lock. The worker is the only
// thread that adds or removes jobs, so it may read the job list without the lock, but it takes the lock for every
// change it makes to either list or to an entry, and for every read of the error list (the error window marks and
// removes error entries). Readers copy what they show while holding the lock and never keep pointers past it.
// The flags and counters are atomics, written by one side and read by the other.
//
// The worker sleeps on a condition, not in slices: whoever gives it something to do (a user command, a stop request,
// a conversion that ended) calls WakeWorker, and the worker's wait returns at once.

#include "JobEntry.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

using TJobList = std::vector<std::unique_ptr<TJobEntry>>;

class TWorkerSharedState {
public:
    mutable std::mutex Lock;

    // Both lists exist from the worker's start to its end (ListsExist); entries are owned by their list.
    TJobList JobList;
    TJobList ErrorList;
    bool ListsExist = false;

    std::atomic<bool> ReplicationEnabled{false};
    std::atomic<bool> UserCommandPending{false};
    std::atomic<int32_t> ProcessedFileCount{-1};
    std::atomic<int32_t> ValidSourceFileCount{-1};
    std::atomic<int32_t> NextScanCountdown{0};
    // When the next full scan is due (steady clock); the windows count down to it without the worker waking for
    // them. ScanCountdown: the time left in units of 300 ms, NextScanCountdown while no time was set.
    void SetNextScanDue(std::chrono::steady_clock::time_point Due)
    {
        FNextScanDueNs = Due.time_since_epoch().count() == 0 ? 1 : int64_t(Due.time_since_epoch().count());
    }
    // No scan is planned any more (the worker has ended).
    void ClearNextScanDue() { FNextScanDueNs = 0; }
    // When the next full scan is due; nothing while none is planned.
    std::optional<std::chrono::steady_clock::time_point> NextScanDue() const
    {
        const int64_t due = FNextScanDueNs;
        if (due == 0)
            return std::nullopt;
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(due));
    }
    int32_t ScanCountdown() const
    {
        const std::optional<std::chrono::steady_clock::time_point> due = NextScanDue();
        if (!due)
            return NextScanCountdown;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*due - std::chrono::steady_clock::now());
        return left.count() > 0 ? int32_t(std::min<int64_t>(left.count() / 300, INT32_MAX)) : 0;
    }
    // What the worker has done since it started: finished conversions and copies, destination files deleted.
    std::atomic<int32_t> ConvertedFileCount{0};
    std::atomic<int32_t> CopiedFileCount{0};
    std::atomic<int32_t> RetaggedFileCount{0}; // copies whose tags were updated instead of converting them again
    std::atomic<int32_t> DeletedFileCount{0};

    // Set before the worker starts.
    QString SettingsProfileName;

    // Marks every error entry for retry, as the error window does for the entries the user picks, and raises
    // UserCommandPending so that the worker turns them into jobs at its next job step (while replication is on).
    // Answers how many entries were marked. Safe from any thread.
    int32_t MarkAllErrorsForRetry(TDateTime At)
    {
        int32_t marked = 0;
        {
            std::lock_guard guard(Lock);
            for (const auto& entry : ErrorList) {
                if (!entry)
                    continue;
                entry->retry_job = true;
                entry->last_modified = At;
                entry->last_message = QStringLiteral("Waiting to retry...");
                ++marked;
            }
        }
        RaiseUserCommand();
        return marked;
    }

    // What kept the last replication cycle from bringing every destination in line, besides the files that failed:
    // a destination folder missing, a source folder not read completely (so nothing was deleted in its
    // destination), a destination folder that overlaps a source folder (so nothing was written or deleted in it), a
    // file that could not be deleted. One line each, for the one-shot run's summary and exit code.
    // The worker empties the list when a cycle starts; a problem met again within a cycle (a cache that fails at
    // every write) is listed once.
    void AddRunProblem(const QString& Text)
    {
        std::lock_guard guard(Lock);
        if (!FRunProblems.contains(Text))
            FRunProblems.append(Text);
    }
    QStringList RunProblems() const
    {
        std::lock_guard guard(Lock);
        return FRunProblems;
    }
    void ClearRunProblems()
    {
        std::lock_guard guard(Lock);
        FRunProblems.clear();
    }
    // What the user should know about the run although it is no fault of it, one line each: the converter in use is
    // not the one expected. Set by the worker when it starts.
    void SetRunWarnings(const QStringList& Lines)
    {
        std::lock_guard guard(Lock);
        FRunWarnings = Lines;
    }
    QStringList RunWarnings() const
    {
        std::lock_guard guard(Lock);
        return FRunWarnings;
    }
    // Sets UserCommandPending and wakes the worker: what every window does after the user changed something.
    void RaiseUserCommand()
    {
        UserCommandPending = true;
        WakeWorker();
    }
    // Ends the worker's current wait (WaitForWake) at once; safe from any thread.
    void WakeWorker()
    {
        {
            std::lock_guard guard(FWakeLock);
            FWakeRequested = true;
        }
        FWake.notify_all();
    }
    // Waits until WakeWorker was called (since the last wait that saw it) or the time is up; true when woken.
    bool WaitForWake(std::chrono::nanoseconds Timeout)
    {
        std::unique_lock guard(FWakeLock);
        const bool woken = FWake.wait_for(guard, Timeout, [this] { return FWakeRequested; });
        FWakeRequested = false;
        return woken;
    }

    QString WorkerStatusText() const
    {
        std::lock_guard guard(Lock);
        return FWorkerStatusText;
    }
    void SetWorkerStatusText(const QString& text)
    {
        std::lock_guard guard(Lock);
        FWorkerStatusText = text;
    }

private:
    QString FWorkerStatusText;
    QStringList FRunProblems;
    QStringList FRunWarnings;
    std::atomic<int64_t> FNextScanDueNs{0};
    std::mutex FWakeLock;
    std::condition_variable FWake;
    bool FWakeRequested = false;
};
