#include "ParallelWork.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// Past this the disk, not the threads, sets the pace.
constexpr size_t MaximumThreads = 8;

} // namespace

size_t ParallelWorkThreads()
{
    return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, MaximumThreads);
}

void RunInParallel(size_t Count, const std::function<void(size_t Index)>& Work)
{
    std::atomic<size_t> next{0};
    const auto drain = [&] {
        for (size_t index = next++; index < Count; index = next++) {
            try {
                Work(index);
            } catch (...) {
            }
        }
    };
    // A handful of pieces is not worth a thread's start.
    const size_t helpers = Count < 4 ? 0 : std::min(ParallelWorkThreads(), Count) - 1;
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    for (size_t i = 0; i < helpers; ++i) {
        // A thread the system will not give only leaves more of the work to the others.
        try {
            threads.emplace_back(drain);
        } catch (...) {
            break;
        }
    }
    drain();
    // Joined before the caller's list, which the calls write, can go.
    for (std::thread& thread : threads)
        thread.join();
}
