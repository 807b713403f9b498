#pragma once
// Checks made on the worker threads of a concurrency test. A check that fails
// in a tight loop would fail thousands of times; this counts the failures
// and keeps the text of the first, for one assertion on the test's thread.

#include <atomic>
#include <mutex>
#include <string>

namespace Tarvik::Hardware::Test {

class WorkerChecks {
public:
    void Check(bool condition, char const* text) {
        if (condition) {
            return;
        }
        if (m_Failures.fetch_add(1) == 0) {
            std::lock_guard lock(m_Mutex);
            m_First = text;
        }
    }
    int Failures() const { return m_Failures.load(); }
    std::string First() const {
        std::lock_guard lock(m_Mutex);
        return m_First;
    }

private:
    std::atomic<int> m_Failures{0};
    mutable std::mutex m_Mutex;
    std::string m_First;
};

} // namespace Tarvik::Hardware::Test

// Checks the condition on a worker thread, with its text for the report.
#define TARVIK_WORKER_CHECK(checks, condition) (checks).Check((condition), #condition)
