#pragma once
// The robot master's control cycle on a six-axis arm whose modules are
// simulated peers on the in-memory CAN bus, every tick driven by the test:
// the robot ini of such an arm and the fixture both CAN protocols' cycle
// tests share.

#include "app/state/StateSingleton.h"
#include "foundation/RobotState.h"
#include "hardware/CANInterfaceMemory.h"
#include "motion/RobotMaster.h"
#include "motion/tests/RobotMasterTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace Tarvik::Test {

// The simulated arm's robot ini with its bus configuration replaced by `bus`
// (which may be followed by further sections).
inline std::string SimulatedSixAxisIniWithBus(std::string const& bus) {
    std::string ini = SimulatedSixAxisIni;
    std::string const busEnd = "</BusConfiguration>";
    std::size_t const begin = ini.find("<BusConfiguration");
    std::size_t const end = ini.find(busEnd) + busEnd.size();
    return ini.replace(begin, end - begin, bus);
}

// A robot master on the in-memory bus against `Peer`, speaking `Protocol`.
// Settling lets every frame on the way reach its reader, `SettleRounds`
// times over: the peer's answers to what the robot sent, then the robot's
// reception of those answers (and what that reception sends in turn).
template <typename Peer, typename Protocol, int SettleRounds>
class RobotMasterCanCycleTest : public ::testing::Test {
protected:
    // Initialises the robot master from the robot ini file on the fixture's
    // bus and takes its protocol.
    void InitRobot(std::string const& name, std::string const& iniFile) {
        robot->canInterfaceFactory = [this] { return can; };
        robot->Init(name, name, iniFile);
        ASSERT_EQ(StateSingleton::m_Instance.GetSeriousFailReason(), "");
        protocol = std::dynamic_pointer_cast<Protocol>(robot->hardwareProtocol);
        ASSERT_NE(protocol, nullptr);
    }

    void TearDown() override {
        if (protocol != nullptr) {
            protocol->Disconnect();
        }
    }

    void Settle() {
        for (int i = 0; i < SettleRounds; ++i) {
            ASSERT_TRUE(peer.WaitUntilIdle());
            ASSERT_TRUE(can->WaitUntilIdle(std::chrono::seconds(5)));
        }
    }

    void Tick(int count = 1) {
        for (int i = 0; i < count; ++i) {
            robot->tick();
            Settle();
            robot.now += std::chrono::milliseconds(robot->cycleTimeMs);
        }
    }

    void Jog(int axis, float value) {
        float values[9]{};
        values[axis] = value;
        robot->SetJogValues(values);
    }

    DataTypes::RobotState Published() {
        DataTypes::RobotState state;
        robot->UpdateRobotState(state);
        return state;
    }

    RobotDataRoot root;
    std::shared_ptr<Hardware::CanBusMemory> bus = std::make_shared<Hardware::CanBusMemory>();
    Peer peer{bus};
    std::shared_ptr<Hardware::CANInterfaceMemory> can = std::make_shared<Hardware::CANInterfaceMemory>(bus);
    ClockedRobot robot{false};
    std::shared_ptr<Protocol> protocol;
};

} // namespace Tarvik::Test
