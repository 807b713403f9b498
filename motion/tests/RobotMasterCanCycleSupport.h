#pragma once
// The robot master's control cycle on a six-axis arm whose modules are
// simulated peers on the in-memory CAN bus, every tick driven by the test:
// the robot ini of such an arm and the fixtures both CAN protocols' cycle
// tests share, with the cycle on the test's thread or on a thread of its own.

#include "state/StateSingleton.h"
#include "foundation/RobotState.h"
#include "hardware/CANInterfaceMemory.h"
#include "motion/RobotMaster.h"
#include "motion/tests/RobotMasterTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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

// The fixture `Base` with the control cycle on a thread of its own, as the
// timer runs it, while other threads talk to the robot or hold the protocol
// lock: the test hands the cycle a number of ticks and waits for them.
template <typename Base>
class CanCycleOnThread : public Base {
protected:
    void TearDown() override {
        StopCycle();
        Base::TearDown();
    }

    // Runs `count` ticks on the cycle thread; false when they did not all
    // end within the failure guard.
    bool RunTicks(int count) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Wanted += count;
        m_Changed.notify_all();
        return m_Changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_Done == m_Wanted; });
    }
    int TicksDone() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Done;
    }
    void StartCycle() {
        this->robot->requests.CycleStarts();
        m_Cycle = std::thread([this] {
            std::unique_lock<std::mutex> lock(m_Mutex);
            for (;;) {
                m_Changed.wait(lock, [&] { return m_Stop || m_Done < m_Wanted; });
                if (m_Done == m_Wanted) {
                    return;
                }
                lock.unlock();
                this->robot->tick();
                this->robot.now += std::chrono::milliseconds(this->robot->cycleTimeMs);
                lock.lock();
                ++m_Done;
                m_Changed.notify_all();
            }
        });
    }
    // Ends the cycle thread once its ticks ran; nothing when none runs.
    void StopCycle() {
        if (!m_Cycle.joinable()) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Stop = true;
            m_Changed.notify_all();
        }
        m_Cycle.join();
        this->robot->requests.CycleStopped();
    }

    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    int m_Wanted{0};
    int m_Done{0};
    bool m_Stop{false};
    std::thread m_Cycle;
};

// A gate a thread waits at until the test opens it.
struct Gate {
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return open; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool open{false};
};

} // namespace Tarvik::Test
