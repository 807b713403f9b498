#include "navigation/WorkerPool.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using Tarvik::Navigation::SLAM::WorkerPool;
using namespace std::chrono_literals;

namespace {

// Generous bound for waits that only time out when the pool is broken.
constexpr auto Patience = 10s;

long ThreadId() { return static_cast<long>(syscall(SYS_gettid)); }

// The value of `key` in the status file of thread `tid` of this process, -1 when unreadable.
long StatusValue(long tid, std::string const& key) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size() + 1, key + ":") == 0) {
            return std::stol(line.substr(key.size() + 1));
        }
    }
    return -1;
}

char ThreadState(long tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 6, "State:") == 0) {
            std::size_t const at = line.find_first_not_of(" \t", 6);
            return at == std::string::npos ? '?' : line[at];
        }
    }
    return '?';
}

// Counts the parts that reach it and lets them go once `parts` have arrived;
// false when they do not all arrive in time.
class Rendezvous {
public:
    explicit Rendezvous(unsigned parts_) : parts(parts_) {}
    bool Arrive() {
        std::unique_lock<std::mutex> lock(mutex);
        ++arrived;
        all.notify_all();
        return all.wait_for(lock, Patience, [this] { return arrived >= parts; });
    }

private:
    unsigned const parts;
    unsigned arrived{0};
    std::mutex mutex;
    std::condition_variable all;
};

} // namespace

TEST(WorkerPoolThreadTest, EveryPartRunsOnceAndPartZeroOnTheCaller) {
    WorkerPool pool;
    long const caller = ThreadId();
    unsigned most = 0;
    // Growing, shrinking and growing again: helpers are kept, surplus ones sit the job out.
    for (unsigned parts : {0u, 1u, 3u, 2u, 1u, 5u, 3u}) {
        SCOPED_TRACE(parts);
        std::vector<std::atomic<int>> runs(parts);
        std::vector<long> threads(parts, 0);
        auto part = [&](unsigned i) {
            runs[i].fetch_add(1);
            threads[i] = ThreadId();
        };
        pool.Run(parts, part);
        std::set<long> distinct;
        for (unsigned i = 0; i < parts; ++i) {
            EXPECT_EQ(runs[i].load(), 1) << i;
            distinct.insert(threads[i]);
        }
        EXPECT_EQ(distinct.size(), parts);
        if (parts > 0) {
            EXPECT_EQ(threads[0], caller);
        }
        // A job of one part involves no helper at all.
        most = std::max(most, parts);
        EXPECT_EQ(pool.Helpers(), most > 1 ? most - 1 : 0u);
    }
}

TEST(WorkerPoolThreadTest, PartsRunSideBySideOnTheSameHelpers) {
    WorkerPool pool;
    std::set<long> helpers;
    for (int job = 0; job < 200; ++job) {
        // Each part waits for all three to have started: parts that ran one
        // after the other would never meet.
        Rendezvous meet(3);
        std::atomic<int> met{0};
        long ids[3] = {0, 0, 0};
        auto part = [&](unsigned i) {
            if (meet.Arrive()) {
                met.fetch_add(1);
            }
            ids[i] = ThreadId();
        };
        pool.Run(3, part);
        ASSERT_EQ(met.load(), 3) << "job " << job;
        helpers.insert(ids[1]);
        helpers.insert(ids[2]);
    }
    // Woken again for every job, never started anew.
    EXPECT_EQ(helpers.size(), 2u);
    EXPECT_EQ(pool.Helpers(), 2u);
}

TEST(WorkerPoolThreadTest, AFailingPartReachesTheCallerAfterTheOthersFinished) {
    for (unsigned failing : {0u, 1u}) {
        SCOPED_TRACE(failing);
        WorkerPool pool;
        std::atomic<bool> thrown{false};
        std::atomic<bool> lastDone{false};
        auto part = [&](unsigned i) {
            if (i == failing) {
                thrown = true;
                throw std::out_of_range("no particle");
            }
            if (i == 2) {
                // Still running when the other part has already thrown.
                auto const end = std::chrono::steady_clock::now() + Patience;
                while (!thrown && std::chrono::steady_clock::now() < end) {
                    std::this_thread::yield();
                }
                lastDone = true;
            }
        };
        EXPECT_THROW(pool.Run(3, part), std::out_of_range);
        EXPECT_TRUE(lastDone.load());

        // The next job runs as usual and reports nothing of the old failure.
        std::atomic<int> runs{0};
        auto count = [&](unsigned) { runs.fetch_add(1); };
        EXPECT_NO_THROW(pool.Run(3, count));
        EXPECT_EQ(runs.load(), 3);
    }
}

TEST(WorkerPoolThreadTest, IdleHelpersBlockInsteadOfPolling) {
    WorkerPool pool;
    long ids[3] = {0, 0, 0};
    auto part = [&](unsigned i) { ids[i] = ThreadId(); };
    pool.Run(3, part);
    for (unsigned i = 1; i < 3; ++i) {
        long const tid = ids[i];
        auto const end = std::chrono::steady_clock::now() + Patience;
        while (ThreadState(tid) != 'S' && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(ThreadState(tid), 'S') << "helper " << i;
    }
    // A helper that polled (sleeping and looking again) would switch out
    // voluntarily again and again; a blocked one does not wake at all.
    long before[3] = {0, 0, 0};
    for (unsigned i = 1; i < 3; ++i) {
        before[i] = StatusValue(ids[i], "voluntary_ctxt_switches");
        ASSERT_GE(before[i], 0);
    }
    std::this_thread::sleep_for(100ms);
    for (unsigned i = 1; i < 3; ++i) {
        EXPECT_EQ(StatusValue(ids[i], "voluntary_ctxt_switches"), before[i]) << "helper " << i;
        EXPECT_EQ(ThreadState(ids[i]), 'S') << "helper " << i;
    }
}
