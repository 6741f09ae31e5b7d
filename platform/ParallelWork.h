#pragma once
// Work spread over a few threads of its own: for the steps that are a list of independent pieces, each mostly
// waiting on the disk (copying files, reading their tags), which one thread would do one after the other.

#include <cstddef>
#include <functional>

// How many threads RunInParallel uses: the machine's cores, at least 1 and at most a few, so that a mirror's work
// never takes the whole of a large machine.
size_t ParallelWorkThreads();

// Calls Work(Index) once for every Index below Count, spread over up to ParallelWorkThreads() threads (the
// calling thread is one of them), and returns when every call has returned. Each index goes to exactly one call,
// so a call may write the Index-th slot of the caller's list without a lock; anything else the calls share is
// theirs to guard. Work must not throw: whatever a call raises is dropped, as at the top of any thread.
void RunInParallel(size_t Count, const std::function<void(size_t Index)>& Work);
