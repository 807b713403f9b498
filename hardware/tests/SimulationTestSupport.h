#pragma once
// Shared pieces of the simulated protocol's tests: robot ini fixtures in a
// temporary folder, a guard that restores the system state singleton and a
// protocol whose mutex a test can hold.

#include "state/StateSingleton.h"
#include "hardware/HardwareProtocolSimulation.h"
#include "hardware/HardwareStateCANV2.h"
#include "testsupport/TempDir.h"

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Tarvik::Hardware::Test {

// The system mode and failure reason as before the test.
class SeriousFailGuard {
public:
    SeriousFailGuard() { Reset(); }
    ~SeriousFailGuard() { Reset(); }
    SeriousFailGuard(SeriousFailGuard const&) = delete;
    SeriousFailGuard& operator=(SeriousFailGuard const&) = delete;

    static void Reset() {
        StateSingleton::m_Instance.opMode = NORMAL;
        StateSingleton::SetSeriousFailReason("");
    }
};

// A robot ini file with the bus configuration of three joints, or any text.
inline std::string RobotIni(std::string const& busConfiguration) {
    return "<?xml version=\"1.0\"?>\n<Robot>\n  <BusConfiguration Protocol=\"Simulation\" CycleTimeMS=\"4\">\n" +
           busConfiguration + "  </BusConfiguration>\n  <Kinematic Type=\"Cartesian3Axis\"/>\n</Robot>\n";
}

inline std::string const ThreeJoints = "    <Joints NrOfJoints=\"3\"/>\n"
                                       "    <Joint0 ID=\"16\"/>\n"
                                       "    <Joint1 ID=\"32\"/>\n"
                                       "    <Joint2 ID=\"48\"/>\n";

inline std::string WriteFile(Tarvik::Test::TempDir const& dir, std::string const& name, std::string const& text) {
    std::string const path = (dir / name).string();
    std::ofstream(path) << text;
    return path;
}

class ExposedSimulation : public HardwareProtocolSimulation {
public:
    using HardwareProtocolSimulation::HardwareProtocolSimulation;
    std::recursive_mutex& Mutex() { return listMutex; }
};

inline uint32_t Flags(std::shared_ptr<Status::IHardwareState const> const& state) {
    return state == nullptr ? 0xFFFFFFFFu : state->GetStatusCodeCANV2();
}

inline bool IsSimulated(std::shared_ptr<Status::IHardwareState const> const& state) {
    return dynamic_cast<Status::HardwareStateSimulation const*>(state.get()) != nullptr;
}

inline CanId IdOf(std::shared_ptr<HardwareModule> const& module) {
    auto const* canModule = dynamic_cast<CanModule const*>(module.get());
    return canModule != nullptr ? canModule->canId : CanId();
}

} // namespace Tarvik::Hardware::Test
