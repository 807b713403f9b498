#include "foundation/Subprocess.h"

#include "testsupport/Emulation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace subprocess {
namespace {

// The descriptors a child holds open once it runs. The child reports first
// (the spawn may return before its close-on-exec descriptors are gone) and
// then waits on its input, opening nothing more.
std::set<std::string> DescriptorsOfStartedChild() {
    RunOptions options;
    options.cin = PipeOption::pipe;
    options.cout = PipeOption::pipe;
    Popen child({"sh", "-c", "echo ready; read line"}, options);
    char c = 0;
    while (c != '\n' && pipe_read(child.cout, &c, 1) == 1) {
    }
    std::set<std::string> names;
    std::error_code ec;
    for (auto const& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(child.pid) + "/fd", ec)) {
        names.insert(entry.path().filename().string());
    }
    child.kill();
    return names;
}

TEST(ProcessConcurrency, RunsOnManyThreadsKeepTheirOwnOutput) {
    constexpr int kThreads = 6;
    constexpr int kRuns = 15;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &mismatches] {
            for (int i = 0; i < kRuns; ++i) {
                std::string const tag = "thread-" + std::to_string(t) + "-run-" + std::to_string(i) + "\n";
                RunOptions options;
                options.cin = tag;
                options.cout = PipeOption::pipe;
                options.cerr = PipeOption::pipe;
                CompletedProcess const done = run({"cat"}, options);
                if (done.cout != tag || done.returncode != 0) {
                    ++mismatches;
                }
                if (i % 5 == 0) {
                    find_program_clear_cache();
                }
                monotonic_seconds();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
}

// A child started on one thread must not inherit the pipes another thread is
// setting up at that moment: a leaked write end keeps the other child's
// reader from ever seeing the end of its output.
TEST(ProcessConcurrency, ChildrenInheritNoPipesOfOtherStarts) {
    if (Tarvik::Test::UnderEmulation()) {
        // Seen with qemu-arm 7.2: in one of eleven runs a child hung in the emulator (a futex wait)
        // before its own first step, its descriptors still the parent's, and the start that waits
        // for it never ended.
        GTEST_SKIP() << "qemu-user's copy of a program whose other threads start children at the same time can hang "
                        "in the emulator before the child runs";
    }
    std::set<std::string> const baseline = DescriptorsOfStartedChild();
    ASSERT_FALSE(baseline.empty());

    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (int t = 0; t < 4; ++t) {
        busy.emplace_back([&stop] {
            while (!stop) {
                RunOptions options;
                options.cin = std::string("x");
                options.cout = PipeOption::pipe;
                options.cerr = PipeOption::pipe;
                run({"cat"}, options);
            }
        });
    }
    int leaks = 0;
    for (int i = 0; i < 100; ++i) {
        for (std::string const& fd : DescriptorsOfStartedChild()) {
            if (baseline.count(fd) == 0) {
                ++leaks;
            }
        }
    }
    stop = true;
    for (auto& thread : busy) {
        thread.join();
    }
    EXPECT_EQ(leaks, 0);
}

TEST(ProcessConcurrency, PopenOnEachThreadPollsAndStopsItsOwnChild) {
    constexpr int kThreads = 4;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&failures] {
            RunOptions options;
            options.cin = PipeOption::close;
            options.cout = PipeOption::pipe;
            options.cerr = PipeOption::pipe;
            Popen child({"sleep", "30"}, options);
            if (child.poll() || !child.terminate() || child.wait() != -15) {
                ++failures;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
} // namespace subprocess
