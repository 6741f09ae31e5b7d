#pragma once
// The library's own thread for work handed back by conversion threads (the end step of a conversion). Work runs
// in the order it was queued; Run() returns when the work has run. It works whatever thread loaded the library,
// also one that never dispatches events (the program's worker).
//
// Lifetime: one helper for the whole process, created on first use and never destroyed, so that work queued by a
// conversion thread that outlives its instance still finds it. The library is linked so that it is never unloaded.

#include <functional>

class TSyncHelper {
public:
    static TSyncHelper& Instance();
    // Runs the work on the helper's thread and waits for it. Called from the helper's own thread, runs it at once.
    void Run(std::function<void()> Work);

private:
    TSyncHelper();
    struct TImpl;
    TImpl* d;
};
