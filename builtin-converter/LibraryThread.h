#pragma once
// The library's own thread. It runs the work handed back by conversion threads (the end step of a conversion) and
// starts every conversion thread, so that conversions begin at the priority of this thread, not at that of the
// caller (the program's worker runs at the lowest priority, and a thread without privileges can never raise its
// priority again). Work runs in the order it was queued; Run() returns when the work has run. It works whatever
// thread loaded the library, also one that never dispatches events (the program's worker).
//
// Lifetime: one helper for the whole process, started when the library is loaded (so it takes the priority of the
// loading thread) and never destroyed, so that work queued by a conversion thread that outlives its instance still
// finds it. The library is linked so that it is never unloaded.

#include <functional>

class TLibraryThread {
public:
    static TLibraryThread& Instance();
    // Runs the work on the helper's thread and waits for it. Called from the helper's own thread, runs it at once.
    // Anything the work throws is rethrown to the caller.
    void Run(std::function<void()> Work);
    // Queues the work and returns at once.
    void Post(std::function<void()> Work);
    // The nice value of the helper's thread, which new conversion threads start with.
    int NiceValue() const;

private:
    TLibraryThread();
    struct TImpl;
    TImpl* d;
};
