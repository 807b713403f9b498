#pragma once
// Log lines gathered while a lock is held and written when the gatherer goes
// out of scope. Declared before the lock guard, it writes after the lock is
// released, so a thread that waits for the lock (the control cycle reading
// the module lists) never waits for a log write.

#include "foundation/Log.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Tarvik::Hardware {

class DeferredLog {
public:
    DeferredLog() = default;
    ~DeferredLog() {
        for (auto const& line : m_Lines) {
            line();
        }
    }
    DeferredLog(DeferredLog const&) = delete;
    DeferredLog& operator=(DeferredLog const&) = delete;

    // As Log::addInternal; the arguments are kept by value until written.
    template <typename... Args>
    void Add(Logging::LogLevel level, std::string format, Args... args) {
        m_Lines.emplace_back(
            [level, format = std::move(format), args...] { Log::instance()->addInternal(level, format, args...); });
    }
    void Info(std::string text) { Add(Logging::LogLevel::INFO, std::move(text)); }

private:
    std::vector<std::function<void()>> m_Lines;
};

} // namespace Tarvik::Hardware
