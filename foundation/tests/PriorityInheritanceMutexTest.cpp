// The mutexes the control cycle shares with ordinary threads: while a
// real-time thread waits for one, its holder of ordinary priority runs at the
// waiter's priority, and at its own again once it has unlocked. A plain
// std::mutex, for comparison, leaves the holder where it is.

#include "foundation/PriorityInheritanceMutex.h"
#include "testsupport/Emulation.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace Tarvik {
namespace {

constexpr int WaiterPriority = 10; // SCHED_FIFO

pid_t ThisTask() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// A task's scheduling state and the kernel's priority from
// /proc/self/task/<tid>/stat: 20 + nice for an ordinary task, -1 - p for a
// real-time one of priority p.
struct TaskStat {
    char state{'?'};
    int priority{0};
};

TaskStat ReadTaskStat(pid_t task) {
    std::ifstream in("/proc/self/task/" + std::to_string(task) + "/stat");
    std::string line;
    std::getline(in, line);
    TaskStat stat;
    // The name in parentheses may hold spaces: the fields follow its ')'.
    std::size_t const close = line.rfind(')');
    if (close == std::string::npos) {
        return stat;
    }
    std::istringstream fields(line.substr(close + 2));
    fields >> stat.state;
    std::string skip;
    for (int field = 4; field < 18; ++field) { // ppid ... cstime
        fields >> skip;
    }
    fields >> stat.priority;
    return stat;
}

// Polls until `condition` holds, for at most ten seconds.
bool Eventually(std::function<bool()> const& condition) {
    for (int i = 0; i < 10000; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

// The mutex under test, locked and unlocked through std::unique_lock.
struct MutexCase {
    char const* name;
    std::function<void(std::function<void(std::function<void()> const& lock, std::function<void()> const& unlock)>)>
        with;
    bool boosts;
};

class PriorityInheritanceMutexConcurrency : public ::testing::TestWithParam<MutexCase> {};

TEST_P(PriorityInheritanceMutexConcurrency, AHolderRunsAtItsWaitersPriorityUntilItUnlocks) {
    if (Tarvik::Test::UnderEmulation()) {
        Tarvik::Test::EmulationNote("the emulated threads run at the host's policies: whether the host kernel boosts "
                                    "a holder is shown by the native run");
        GTEST_SKIP();
    }
    MutexCase const& c = GetParam();
    c.with([&](std::function<void()> const& lock, std::function<void()> const& unlock) {
        // This thread is the holder, of ordinary priority.
        ASSERT_EQ(sched_getscheduler(0) & ~SCHED_RESET_ON_FORK, SCHED_OTHER);
        pid_t const holder = ThisTask();
        int const ownPriority = ReadTaskStat(holder).priority;
        lock();
        std::atomic<pid_t> waiter{0};
        std::atomic<int> refused{-1}; // 0 once the waiter runs at the real-time policy
        std::atomic<bool> gotIt{false};
        std::thread rt([&] {
            sched_param param{};
            param.sched_priority = WaiterPriority;
            refused = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
            waiter = ThisTask();
            if (refused != 0) {
                return;
            }
            lock();
            gotIt = true;
            unlock();
        });
        ASSERT_TRUE(Eventually([&] { return waiter != 0; }));
        if (refused != 0) {
            unlock();
            rt.join();
            GTEST_SKIP() << "this process may not run a thread at the real-time policy (error " << refused << ")";
        }
        // The waiter sleeps in its lock.
        ASSERT_TRUE(Eventually([&] { return ReadTaskStat(waiter).state == 'S'; }));
        EXPECT_FALSE(gotIt);
        int const boosted = -1 - WaiterPriority;
        if (c.boosts) {
            EXPECT_TRUE(Eventually([&] { return ReadTaskStat(holder).priority == boosted; }))
                << "the holder runs at priority " << ReadTaskStat(holder).priority << ", not its waiter's "
                << boosted;
        } else {
            EXPECT_EQ(ReadTaskStat(holder).priority, ownPriority) << "a plain mutex boosts no holder";
        }
        unlock();
        rt.join();
        EXPECT_TRUE(gotIt);
        EXPECT_EQ(ReadTaskStat(holder).priority, ownPriority) << "the holder keeps the priority after unlocking";
    });
}

template <typename Mutex>
MutexCase Case(char const* name, bool boosts) {
    return MutexCase{name,
                     [](auto const& body) {
                         Mutex mutex;
                         std::unique_lock<Mutex> guard(mutex, std::defer_lock);
                         body([&] { mutex.lock(); }, [&] { mutex.unlock(); });
                     },
                     boosts};
}

INSTANTIATE_TEST_SUITE_P(Mutexes, PriorityInheritanceMutexConcurrency,
                         ::testing::Values(Case<PriorityInheritanceMutex>("PriorityInheritance", true),
                                           Case<RecursivePriorityInheritanceMutex>("Recursive", true),
                                           Case<std::mutex>("Plain", false)),
                         [](auto const& info) { return std::string(info.param.name); });

// Natively the kernel gives the protocol (the boost above depends on it).
TEST(PriorityInheritanceMutex, InheritsNatively) {
    if (Tarvik::Test::UnderEmulation()) {
        Tarvik::Test::EmulationNote("the emulator may give no priority-inheriting futexes: a plain mutex then");
        GTEST_SKIP();
    }
    PriorityInheritanceMutex mutex;
    RecursivePriorityInheritanceMutex recursive;
    EXPECT_TRUE(mutex.Inherits());
    EXPECT_TRUE(recursive.Inherits());
}

// As a lock of std::unique_lock, std::lock_guard and std::condition_variable_any;
// the recursive one is taken again by its holder, and try_lock fails while
// another thread holds either.
TEST(PriorityInheritanceMutexConcurrencyUse, WorksWithTheStandardLocksAndAConditionVariable) {
    PriorityInheritanceMutex mutex;
    std::condition_variable_any changed;
    int value = 0;
    std::thread producer([&] {
        for (int i = 1; i <= 100; ++i) {
            std::lock_guard<PriorityInheritanceMutex> lock(mutex);
            value = i;
            changed.notify_all();
        }
    });
    {
        std::unique_lock<PriorityInheritanceMutex> lock(mutex);
        changed.wait(lock, [&] { return value == 100; });
        EXPECT_EQ(value, 100);
    }
    producer.join();

    RecursivePriorityInheritanceMutex recursive;
    {
        std::lock_guard<RecursivePriorityInheritanceMutex> outer(recursive);
        std::lock_guard<RecursivePriorityInheritanceMutex> inner(recursive);
        std::lock_guard<PriorityInheritanceMutex> plain(mutex);
        bool otherGotIt = true;
        bool otherGotPlain = true;
        std::thread other([&] {
            otherGotIt = recursive.try_lock();
            if (otherGotIt) {
                recursive.unlock();
            }
            otherGotPlain = mutex.try_lock();
            if (otherGotPlain) {
                mutex.unlock();
            }
        });
        other.join();
        EXPECT_FALSE(otherGotIt);
        EXPECT_FALSE(otherGotPlain);
    }
    EXPECT_TRUE(recursive.try_lock());
    recursive.unlock();
}

} // namespace
} // namespace Tarvik
