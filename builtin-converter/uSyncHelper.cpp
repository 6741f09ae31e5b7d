/*
 * Runs queued work on one detached thread while each caller waits for its own piece. Run wraps the
 * work in an entry that refers to variables on the caller's stack, and Loop takes the entries in
 * order and executes them.
 */
#include "uSyncHelper.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

struct TSyncHelper::TImpl {
    std::mutex Lock;
    std::condition_variable Wake;
    std::deque<std::function<void()>> Queue;
    std::thread::id ThreadID;

    void Loop()
    {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock guard(Lock);
                Wake.wait(guard, [this] { return !Queue.empty(); });
                work = std::move(Queue.front());
                Queue.pop_front();
            }
            // Runs with the lock released, so other threads can queue work meanwhile.
            work();
        }
    }
};

TSyncHelper& TSyncHelper::Instance()
{
    // Deliberately never destroyed: conversion threads may hand over work until the process ends.
    static TSyncHelper* helper = new TSyncHelper;
    return *helper;
}

TSyncHelper::TSyncHelper() : d(new TImpl)
{
    std::thread thread([impl = d] { impl->Loop(); });
    d->ThreadID = thread.get_id();
    thread.detach();
}

void TSyncHelper::Run(std::function<void()> Work)
{
    // Waiting here would block the only thread able to run the entry.
    if (std::this_thread::get_id() == d->ThreadID) {
        Work();
        return;
    }
    std::mutex doneLock;
    std::condition_variable doneWake;
    bool done = false;
    {
        std::lock_guard guard(d->Lock);
        // Capturing by reference is valid because Run does not return before done is set.
        d->Queue.push_back([&] {
            try {
                Work();
            } catch (...) {
                // The end step must not take the helper down; there is no one to report to.
            }
            // Notifying under the lock keeps the caller from returning and destroying doneWake too
            // early.
            std::lock_guard doneGuard(doneLock);
            done = true;
            doneWake.notify_all();
        });
    }
    d->Wake.notify_one();
    std::unique_lock guard(doneLock);
    doneWake.wait(guard, [&] { return done; });
}
