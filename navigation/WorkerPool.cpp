#include "navigation/WorkerPool.h"

namespace Tarvik::Navigation::SLAM {

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& t : helpers) {
        t.join();
    }
}

std::size_t WorkerPool::Helpers() const {
    std::lock_guard<std::mutex> lock(mutex);
    return helpers.size();
}

void WorkerPool::RunPart(Trampoline call, void* context, unsigned index) {
    try {
        call(context, index);
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failure) {
            failure = std::current_exception();
        }
    }
}

void WorkerPool::RunParts(unsigned parts, Trampoline call, void* context) {
    if (parts == 0) {
        return;
    }
    if (parts == 1) {
        call(context, 0);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Helpers are only ever added; a job with fewer parts leaves the
        // surplus asleep. A new helper waits for the job after the last one
        // handed out: this one, or the next when starting a later helper fails.
        while (helpers.size() + 1 < parts) {
            helpers.emplace_back(&WorkerPool::HelperLoop, this, static_cast<unsigned>(helpers.size() + 1),
                                 generation);
        }
        jobCall = call;
        jobContext = context;
        activeParts = parts;
        pending = parts - 1;
        failure = nullptr;
        ++generation;
    }
    wake.notify_all();
    RunPart(call, context, 0);
    std::exception_ptr thrown;
    {
        std::unique_lock<std::mutex> lock(mutex);
        finished.wait(lock, [this] { return pending == 0; });
        jobCall = nullptr;
        jobContext = nullptr;
        thrown = failure;
        failure = nullptr;
    }
    if (thrown) {
        std::rethrow_exception(thrown);
    }
}

void WorkerPool::HelperLoop(unsigned index, unsigned long long seen) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [&] { return stopping || generation != seen; });
        if (stopping) {
            return;
        }
        seen = generation;
        if (index >= activeParts) {
            continue; // this job has fewer parts than there are helpers
        }
        Trampoline const call = jobCall;
        void* const context = jobContext;
        lock.unlock();
        RunPart(call, context, index);
        lock.lock();
        if (--pending == 0) {
            finished.notify_one();
        }
    }
}

} // namespace Tarvik::Navigation::SLAM
