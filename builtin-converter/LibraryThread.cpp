#include "LibraryThread.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <exception>
#include <mutex>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

struct TLibraryThread::TImpl {
    std::mutex Lock;
    std::condition_variable Wake;
    std::deque<std::function<void()>> Queue;
    std::thread::id ThreadID;
    int NiceValue = 0;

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
            try {
                work();
            } catch (...) {
                // Posted work must not take the helper down; there is no one to report to.
            }
        }
    }
};

TLibraryThread& TLibraryThread::Instance()
{
    // Deliberately never destroyed: conversion threads may hand over work until the process ends.
    static TLibraryThread* helper = new TLibraryThread;
    return *helper;
}

namespace {
// Started when the library is loaded, at the loading thread's priority (see the header).
[[maybe_unused]] const bool HelperStarted = (TLibraryThread::Instance(), true);
} // namespace

TLibraryThread::TLibraryThread() : d(new TImpl)
{
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)));
    d->NiceValue = errno == 0 ? nice : 0;
    // The process's signals are the program's business: this thread, and every conversion thread it starts, takes
    // none of them, whatever the loading thread had blocked (a program that waits for SIGTERM on one thread must
    // not be ended by its delivery to ours). Faults stay deliverable.
    sigset_t asynchronous, previous;
    sigfillset(&asynchronous);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS})
        sigdelset(&asynchronous, fault);
    pthread_sigmask(SIG_BLOCK, &asynchronous, &previous);
    std::thread thread([impl = d] { impl->Loop(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    d->ThreadID = thread.get_id();
    thread.detach();
}

int TLibraryThread::NiceValue() const
{
    return d->NiceValue;
}

void TLibraryThread::Post(std::function<void()> Work)
{
    {
        std::lock_guard guard(d->Lock);
        d->Queue.push_back(std::move(Work));
    }
    d->Wake.notify_one();
}

void TLibraryThread::Run(std::function<void()> Work)
{
    if (std::this_thread::get_id() == d->ThreadID) {
        Work();
        return;
    }
    std::mutex doneLock;
    std::condition_variable doneWake;
    bool done = false;
    std::exception_ptr failure;
    Post([&] {
        try {
            Work();
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard doneGuard(doneLock);
        done = true;
        doneWake.notify_all();
    });
    std::unique_lock guard(doneLock);
    doneWake.wait(guard, [&] { return done; });
    if (failure)
        std::rethrow_exception(failure);
}
