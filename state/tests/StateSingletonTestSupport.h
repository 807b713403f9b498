#pragma once
// Test access to a StateSingleton other than the process-wide one, and a
// clock that a test moves by hand.

#include "state/StateSingleton.h"

#include <chrono>
#include <memory>
#include <string>

namespace Tarvik {

// The static operations work on m_Instance; tests run them on their own object.
struct StateSingletonTestAccess {
    static void DisplayAndServerSetMessage(StateSingleton& s, std::string const& text) { s.AddMessage(text); }
    static void ServerSetMessage(StateSingleton& s, std::string const& text) { s.SendToServer(text); }
    static void SetSeriousFailReason(StateSingleton& s, std::string const& reason) { s.StoreSeriousFailReason(reason); }
    static void SetOpModeSeriousFail(StateSingleton& s, std::string const& reason) { s.EnterSeriousFail(reason); }
};

namespace Test {

class ManualClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Starts at the clock's epoch, as the singleton's time stamps do.
    void Set(std::chrono::nanoseconds sinceEpoch) { *m_Now = TimePoint(sinceEpoch); }
    void Advance(std::chrono::nanoseconds step) { *m_Now += step; }
    StateSingleton::Clock Function() const {
        return [now = m_Now] { return *now; };
    }

private:
    std::shared_ptr<TimePoint> m_Now = std::make_shared<TimePoint>();
};

} // namespace Test
} // namespace Tarvik
