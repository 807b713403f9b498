#pragma once
// A Fairino cobot under the robot master's control cycle: the robot master
// built from a cobot robot ini with the Fairino protocol, whose controller is
// the simulated one (it moves by the servo targets it takes, keeps its joints
// otherwise and may be moved by hand), ticked on a thread of its own as the
// timer runs it. Every tick the cobot's joints go to a set-point judge, so
// that each servo target is judged against the joints the cobot stood at.

#include "state/StateSingleton.h"
#include "foundation/RobotState.h"
#include "hardware/fairino/FRRobotSimulated.h"
#include "hardware/fairino/HardwareProtocolFairino.h"
#include "hardware/tests/FairinoTestSupport.h"
#include "motion/RobotMaster.h"
#include "motion/tests/Fr5KinematicSection.h"
#include "motion/tests/RobotMasterTestSupport.h"
#include "testsupport/SetPointJudge.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik::Test {

// The FR5 sample robot on the Fairino protocol: 8 ms cycle, 180 degrees/s
// and 720 degrees/s2 on every joint, jog ramps of 90 degrees/s2.
inline std::string FairinoCobotIni() {
    return std::string(R"(<?xml version="1.0" encoding="utf-8"?>
<Robot>
    <BusConfiguration Protocol="Fairino" Address="cobot.test" CycleTimeMS="8" TimingMode="0" PreciseTiming="false">
        <Joints NrOfJoints="6"/>
    </BusConfiguration>
)") + Fr5KinematicSection + R"(    <Brake Active="false" DelayMS="500" DOutChannel="-1"/>
    <EStopMonitoring DInChannel="-1" Delay="0"/>
    <Tarvik DebugMode="false" DisplayPort="/dev/ttyO1" JogBias="30" FunctionButtonRefAll="refall" IgnoreConsistencyCheck="false"/>
    <PathGeneration Optimize="true" SlicingMS="50" LookAhead="3" GeneratorType="02Linear" SmoothDistCart="100" SmoothDistJoint="10"/>
    <Velocities JogCart="200" JogOri="45" JogJoint="1"/>
    <AccelerationJog Active="true" AccelJogJointDegPerSec2="90" FastDecelJogJointDegPerSec2="360" AccelJogCartMMPerSec2="500" FastDecelJogCartMMPerSec2="1500" AccelJogCartDegPerSec2="45" FastDecelJogCartDegPerSec2="180"/>
    <ZeroTorque A1="false" A2="false" A3="false" A4="false" A5="false" A6="false"/>
    <SoftwareMinMax A1Min="-175" A1Max="175" A2Min="-265" A2Max="85" A3Min="-160" A3Max="160" A4Min="-265" A4Max="85" A5Min="-175" A5Max="175" A6Min="-175" A6Max="175"/>
    <UnrefMinMaxIgnore A1="false" A2="false" A3="false" A4="false" A5="false" A6="false"/>
    <JointVelocities A1="180" A2="180" A3="180" A4="180" A5="180" A6="180"/>
    <JointAccelerations A1="720" A2="720" A3="720" A4="720" A5="720" A6="720"/>
    <JointAccelerationIncs A1="7200" A2="7200" A3="7200" A4="7200" A5="7200" A6="7200"/>
    <CartVelocities VelTrans="500" VelOri="180"/>
    <CartAccelerations AccLin="1000" AccLinInc="2944" AccOri="1000" AccOriInc="2944"/>
    <ManufacturerJointConfig zOffset="0" A1Offset="0" A2Offset="0" A3Offset="0" A4Offset="0" A5Offset="0" A6Offset="0" A1Dir="1" A2Dir="1" A3Dir="1" A4Dir="1" A5Dir="1" A6Dir="1"/>
</Robot>
)";
}

using CobotJoints = std::array<double, 6>;

// The cobot and its robot master; one per case.
class CobotUnderCycle {
public:
    static constexpr double CycleSeconds = 0.008;

    // The cobot stands at `start`; the project's home is 0 -90 90 0 90 0.
    // Without `controller` the robot master takes the simulated one.
    explicit CobotUnderCycle(CobotJoints const& start, std::unique_ptr<Hardware::Fairino::FRRobot> handle = nullptr)
        : judge({180, 180, 180, 180, 180, 180}, {720, 720, 720, 720, 720, 720}, CycleSeconds) {
        root.Write("FR5Cobot.xml", FairinoCobotIni());
        SetCobotJoints(start);
        if (handle == nullptr) {
            handle = Hardware::FairinoTest::HandleOnto(controller);
        }
        auto shared = std::make_shared<std::unique_ptr<Hardware::Fairino::FRRobot>>(std::move(handle));
        robot->cobotControllerFactory = [shared] { return std::move(*shared); };
        robot->Init("FR5Cobot", "FR5Cobot", "FR5Cobot.xml");
        EXPECT_EQ(StateSingleton::m_Instance.GetSeriousFailReason(), "");
        robot->SetHomePos(0, -90, 90, 0, 90, 0, 0, 0, 0);
        protocol = std::dynamic_pointer_cast<Hardware::HardwareProtocolFairino>(robot->hardwareProtocol);
        EXPECT_NE(protocol, nullptr);
        protocol->Connect();
        EXPECT_TRUE(Hardware::FairinoTest::WaitForAttemptEnd(*protocol->GetConnection()));
        robot->hardwareBusy = false;
        robot->requests.CycleStarts();
        m_Cycle = std::thread([this] { RunCycle(); });
        Hold();
    }
    ~CobotUnderCycle() {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Stop = true;
            m_Changed.notify_all();
        }
        m_Cycle.join();
        robot->requests.CycleStopped();
        protocol->Disconnect();
    }
    CobotUnderCycle(CobotUnderCycle const&) = delete;
    CobotUnderCycle& operator=(CobotUnderCycle const&) = delete;

    // `count` cycles; the jog values are handed in before each, as the main
    // loop does, and the cobot's joints after each go to the judge.
    void Tick(int count = 1) {
        for (int i = 0; i < count; ++i) {
            robot->SetJogValues(jog);
            ASSERT_TRUE(RunTick());
            judge.Add(CurrentJoints());
        }
    }

    // Runs `operation` on a thread of its own, as a client's reader thread
    // does, while the cycle ticks until it returned; then `after` cycles.
    void Command(std::function<void()> const& operation, int after = 3) {
        std::future<void> done = std::async(std::launch::async, operation);
        Complete(done, after);
    }

    // As Command, for an operation that hands a request to the cycle: the
    // next cycle begins once it is handed over. The timer's cycles leave a
    // client's thread the cycle time to get there; the cycles here follow
    // each other at once and would otherwise outrun a thread that has yet to
    // start, so that the request met a later cycle than the one it was asked
    // for in.
    void Request(std::function<void()> const& operation, int after = 3) {
        std::future<void> done = std::async(std::launch::async, operation);
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (robot->requests.Waiting() == 0 && done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        ASSERT_TRUE(robot->requests.Waiting() > 0 ||
                    done.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready)
            << "the request was not handed over";
        Complete(done, after);
    }

private:
    // Ticks until `done`, then until the hardware worker is idle, then
    // `after` cycles. The timer goes on ticking however long the caller's
    // thread takes to start: a request it hands over late is still taken.
    void Complete(std::future<void>& done, int after) {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline) {
            Tick();
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        if (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
            // The future's end would wait for the caller for ever.
            ADD_FAILURE() << "the client's operation did not return within 10 s of cycles";
            std::abort();
        }
        done.get();
        // What it handed to the hardware worker runs there, while the cycle
        // leaves the hardware alone; the timer's cycles go on meanwhile.
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (robot->m_HardwareCommands.load() != 0 && std::chrono::steady_clock::now() < end) {
            Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(robot->m_HardwareCommands.load(), 0);
        Tick(after);
    }

public:

    // The joints moved without the cycle (by hand, by the pendant, by the
    // cobot stopping on its own): the judge starts again at the cobot
    // standing where it is.
    void Hold() {
        judge.Restart();
        judge.Add(CurrentJoints());
        judge.Add(CurrentJoints());
    }
    void MoveByHand(CobotJoints const& joints) {
        SetCobotJoints(joints);
        Hold();
    }

    void Jog(int axis, float percent) {
        std::fill(std::begin(jog), std::end(jog), 0.0f);
        jog[axis] = percent;
    }
    void ReleaseJog() { std::fill(std::begin(jog), std::end(jog), 0.0f); }

    int ServoCalls() const { return controller->CallCount(Hardware::Fairino::FRRobotSimulated::Call::ServoJ); }
    std::vector<double> CurrentJoints() const {
        Hardware::Fairino::JointPos const joints = controller->GetJoints();
        return {std::begin(joints.jointsDeg), std::end(joints.jointsDeg)};
    }
    DataTypes::RobotState Published() {
        DataTypes::RobotState state;
        robot->UpdateRobotState(state);
        return state;
    }
    // The first servo target since the records were last cleared, against
    // the joints the cobot stood at before it: the largest difference.
    double LargestFirstStep(std::vector<double> const& before) const {
        std::vector<Hardware::Fairino::JointPos> const targets = controller->ServoTargets();
        if (targets.empty()) {
            return -1.0;
        }
        double largest = 0.0;
        for (std::size_t j = 0; j < 6; ++j) {
            largest = std::max(largest, std::fabs(targets.front().jointsDeg[j] - before[j]));
        }
        return largest;
    }

    RobotDataRoot root;
    std::shared_ptr<Hardware::Fairino::FRRobotSimulated> controller =
        std::make_shared<Hardware::Fairino::FRRobotSimulated>();
    ClockedRobot robot{false};
    std::shared_ptr<Hardware::HardwareProtocolFairino> protocol;
    SetPointJudge judge;
    float jog[9]{};

private:
    void SetCobotJoints(CobotJoints const& joints) {
        Hardware::Fairino::JointPos position;
        std::copy(joints.begin(), joints.end(), position.jointsDeg);
        controller->SetJoints(position);
    }

    bool RunTick() {
        std::unique_lock<std::mutex> lock(m_Mutex);
        ++m_Wanted;
        m_Changed.notify_all();
        return m_Changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_Done == m_Wanted; });
    }
    void RunCycle() {
        std::unique_lock<std::mutex> lock(m_Mutex);
        for (;;) {
            m_Changed.wait(lock, [&] { return m_Stop || m_Done < m_Wanted; });
            if (m_Done == m_Wanted) {
                return;
            }
            lock.unlock();
            robot->tick();
            robot.now += std::chrono::milliseconds(robot->cycleTimeMs);
            lock.lock();
            ++m_Done;
            m_Changed.notify_all();
        }
    }

    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    int m_Wanted{0};
    int m_Done{0};
    bool m_Stop{false};
    std::thread m_Cycle;
};

} // namespace Tarvik::Test
