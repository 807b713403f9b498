#pragma once
// A fixed set of helper threads that run the parts of one job side by side
// with the calling thread: part 0 on the caller, parts 1 … n-1 on helpers.
// The helpers are started on the first job that needs them and then kept;
// between jobs they block on a condition variable (no polling), and no lock
// is held while a part runs. Run returns when every part has finished; an
// exception thrown by a part is passed on to the caller then (the first one,
// the others are dropped), and the pool stays usable.
//
// One caller at a time: the owner runs its jobs from one thread.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace Tarvik::Navigation::SLAM {

class WorkerPool {
public:
    WorkerPool() = default;
    WorkerPool(WorkerPool const&) = delete;
    WorkerPool& operator=(WorkerPool const&) = delete;
    // Wakes the helpers and joins them.
    ~WorkerPool();

    // Calls part(i) for i = 0 … parts-1, part 0 on the calling thread, and
    // waits for all of them. With one part (or none) no helper is involved.
    template <typename Part>
    void Run(unsigned parts, Part& part) {
        RunParts(parts, &Call<Part>, &part);
    }

    // Helper threads started so far.
    std::size_t Helpers() const;

private:
    using Trampoline = void (*)(void*, unsigned);
    template <typename Part>
    static void Call(void* context, unsigned index) {
        (*static_cast<Part*>(context))(index);
    }

    void RunParts(unsigned parts, Trampoline call, void* context);
    // Runs part `index` of every job handed out after job number `seen`.
    void HelperLoop(unsigned index, unsigned long long seen);
    // Runs one part and keeps its exception, when it throws, for the caller.
    void RunPart(Trampoline call, void* context, unsigned index);

    mutable std::mutex mutex;
    std::condition_variable wake;     // helpers: a new job or the end
    std::condition_variable finished; // caller: the last helper part is done
    std::vector<std::thread> helpers; // helper i - 1 runs part i
    unsigned long long generation{0}; // counts the jobs handed out
    unsigned activeParts{0};          // parts of the current job, caller's included
    unsigned pending{0};              // helper parts of the current job not yet done
    Trampoline jobCall{nullptr};
    void* jobContext{nullptr};
    std::exception_ptr failure;
    bool stopping{false};
};

} // namespace Tarvik::Navigation::SLAM
