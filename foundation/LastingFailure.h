#pragma once
// A failure that may last (a file that cannot be written while the disk is
// full, tried again and again) is logged when it starts, then at most once
// per interval while it lasts, and once when it ends; the lines between are
// counted instead of logged.

#include <chrono>

namespace Tarvik {

class LastingFailure {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit LastingFailure(std::chrono::steady_clock::duration interval = std::chrono::minutes(1))
        : m_Interval(interval) {}

    // One more failure at `now`. True when it is to be logged: the first one
    // and then the first one after each interval. `unlogged` is set to the
    // failures not logged since the last logged one.
    bool Failed(TimePoint now, int& unlogged) {
        ++m_Failures;
        if (m_Failing && now - m_LastLogged < m_Interval) {
            ++m_Unlogged;
            return false;
        }
        unlogged = m_Unlogged;
        m_Unlogged = 0;
        m_Failing = true;
        m_LastLogged = now;
        return true;
    }

    // The action succeeded. True when it ends a failure, which is then to be
    // logged; `failures` is set to the failures it lasted.
    bool Succeeded(int& failures) {
        bool const ended = m_Failing;
        failures = m_Failures;
        m_Failing = false;
        m_Failures = 0;
        m_Unlogged = 0;
        return ended;
    }

    bool Failing() const { return m_Failing; }

private:
    std::chrono::steady_clock::duration m_Interval;
    bool m_Failing{false};
    int m_Failures{0};
    int m_Unlogged{0};
    TimePoint m_LastLogged{};
};

} // namespace Tarvik
