// The control cycle of the simulated protocol against command threads that
// change its module lists, and against readers of its joints, module states,
// reference status and supply values on other threads.

#include "hardware/tests/SimulationTestSupport.h"
#include "hardware/tests/WorkerChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

namespace Tarvik::Hardware {
namespace {

using namespace Hardware::Test;

class SimulationProtocolConcurrency : public ::testing::Test {
protected:
    SimulationProtocolConcurrency() {
        protocol.Init("Sim3", "Sim3", WriteFile(dir, "Sim3.xml", RobotIni(ThreeJoints)));
        ExternalAxis e1;
        e1.canId = 0x40;
        protocol.AddExternalJoint(e1, -1);
        protocol.Connect();
        for (float& value : setPoint.posJointSetPoint) {
            value = 12.5f;
        }
    }

    SeriousFailGuard guard;
    Tarvik::Test::TempDir dir;
    ExposedSimulation protocol{7, 7};
    DataTypes::RobotState setPoint;
};

TEST_F(SimulationProtocolConcurrency, TheCycleSkipsWithoutWaitingWhileACommandThreadHoldsTheLock) {
    std::promise<void> locked;
    std::promise<void> release;
    std::thread command([&] {
        std::lock_guard lock(protocol.Mutex());
        locked.set_value();
        release.get_future().wait();
    });
    locked.get_future().wait();

    // Returns at once although the lock is held; a blocking cycle would hang here.
    protocol.SetJoints(setPoint);
    DataTypes::RobotState measured;
    measured.posJointCurrent[0] = -1.0f;
    protocol.GetJoints(&measured);
    release.set_value();
    command.join();

    EXPECT_EQ(measured.posJointCurrent[0], -1.0f); // this cycle exchanged nothing
    for (unsigned int i = 0; i < protocol.GetAllAxisCount(); ++i) {
        EXPECT_DOUBLE_EQ(protocol.GetAxis(i)->actualPosition, 0.0) << i;
        EXPECT_DOUBLE_EQ(protocol.GetAxis(i)->targetPosition, 0.0) << i;
    }

    // Once the lock is free the next cycle goes through.
    protocol.SetJoints(setPoint);
    protocol.GetJoints(&measured);
    EXPECT_EQ(measured.posJointCurrent[0], 12.5f);
    EXPECT_EQ(measured.posJointCurrent[6], 12.5f);
}

TEST_F(SimulationProtocolConcurrency, ListChangesNeverMeetTheCycleHalfDone) {
    std::atomic<bool> done{false};
    std::thread cycle([&] {
        DataTypes::RobotState measured;
        while (!done) {
            protocol.SetJoints(setPoint);
            protocol.GetJoints(&measured);
            (void)protocol.GetModuleStates();
            (void)protocol.IsMotorsEnabled();
        }
    });
    PlatformAxes const platform{{1, 2, 3, 4}, 1.0f};
    for (int round = 0; round < 20; ++round) {
        ExternalAxis axis;
        axis.canId = 0x41 + round % 2;
        protocol.AddExternalJoint(axis, -1);
        protocol.AddTool(CanId(0x50), 1.0f, 0.0f, -1);
        protocol.AddPlatform(platform);
        protocol.AddDIOModule(CanId(0x70), 8, 8, -1);
        protocol.EnableMotors(round % 2 == 0);
        protocol.RemoveExternalJoint(-1);
        protocol.RemoveTool(-1);
        protocol.RemoveDIOModule(-1);
    }
    done = true;
    cycle.join();
    EXPECT_EQ(protocol.GetExternalAxisCount(), 1u);
    EXPECT_EQ(protocol.GetToolAxisCount(), 0u);
    EXPECT_EQ(protocol.GetPlatformAxisCount(), 4u);
}

// Two set-points the cycle alternates between; an axis zeroed by a command
// shows 0. Any other value read anywhere is a torn or lost write.
constexpr float SetPointA = 12.5f;
constexpr float SetPointB = -7.25f;

bool IsExpectedPosition(double position) {
    return position == 0.0 || position == static_cast<double>(SetPointA) || position == static_cast<double>(SetPointB);
}

void FillSetPoints(DataTypes::RobotState& state, float value) {
    std::fill(std::begin(state.posJointSetPoint), std::end(state.posJointSetPoint), value);
    std::fill(std::begin(state.toolSetPoint), std::end(state.toolSetPoint), value);
    std::fill(std::begin(state.platformJointSetPoint), std::end(state.platformJointSetPoint), value);
}

TEST_F(SimulationProtocolConcurrency, ReadersAndCommandsOnOtherThreadsMeetTheCycleExchangeWithoutRaces) {
    protocol.AddTool(CanId(0x50), 1.0f, 0.0f, -1);
    protocol.AddPlatform(PlatformAxes{{1, 2}, 1.0f});
    protocol.AddDIOModule(CanId(0x70), 8, 8, -1);
    unsigned int const axes = protocol.GetAllAxisCount();
    ASSERT_EQ(axes, 7u); // 3 robot, 1 external, 1 tool, 2 platform
    unsigned int const modules = axes + protocol.GetDigitalIOModuleCount();

    std::atomic<bool> stop{false};
    std::atomic<int> cycles{0};
    std::atomic<int> readerRounds{0};
    WorkerChecks checks; // values no writer ever wrote

    // The control cycle: the exchange and the status reads the robot master
    // makes on every tick.
    std::thread cycle([&] {
        DataTypes::RobotState local;
        while (!stop.load()) {
            FillSetPoints(local, cycles.load() % 2 == 0 ? SetPointA : SetPointB);
            protocol.SetJoints(local);
            protocol.GetJoints(&local);
            for (unsigned int i = 0; i < 4; ++i) {
                TARVIK_WORKER_CHECK(checks, IsExpectedPosition(local.posJointCurrent[i < 3 ? i : 6]));
            }
            bool referenced[HardwareProtocol::ModuleSlots]{};
            bool all = false;
            protocol.GetReferenceStatus(referenced, all);
            TARVIK_WORKER_CHECK(checks, all && protocol.IsReferenced());
            std::shared_ptr<Status::IHardwareState const> slots[HardwareProtocol::ModuleSlots];
            protocol.GetModuleStates(slots);
            TARVIK_WORKER_CHECK(checks, slots[modules - 1] != nullptr && slots[modules] == nullptr);
            (void)protocol.GetCombinedState();
            int currents[HardwareProtocol::ModuleSlots];
            float board[HardwareProtocol::ModuleSlots];
            float motor[HardwareProtocol::ModuleSlots];
            protocol.GetCurrents(currents);
            protocol.GetTemperatures(board, motor);
            (void)protocol.IsReferencing();
            (void)protocol.GetSupplyVoltage();
            ++cycles;
        }
    });
    // A status reader (the Ovix server or the main loop): the modules' own
    // values, the states, the reference status and the supply values.
    std::thread reader([&] {
        while (!stop.load()) {
            for (unsigned int i = 0; i < axes; ++i) {
                auto const axis = protocol.GetAxis(i);
                TARVIK_WORKER_CHECK(checks, IsExpectedPosition(axis->actualPosition));
                TARVIK_WORKER_CHECK(checks, axis->GetState() != nullptr && axis->referenced);
                (void)axis->is_enabled();
                (void)axis->targetPosition.load();
            }
            Status::ModuleStates const states = protocol.GetModuleStates();
            TARVIK_WORKER_CHECK(checks, states.robotAxes.size() == 3 && states.platformAxes.size() == 2);
            bool referenced[HardwareProtocol::ModuleSlots]{};
            bool all = false;
            protocol.GetReferenceStatus(referenced, all);
            TARVIK_WORKER_CHECK(checks, all && referenced[0] && referenced[3]);
            TARVIK_WORKER_CHECK(checks, protocol.GetSupplyVoltage() == 0.0f && protocol.supplyCurrent == 0 &&
                                            protocol.eStopBits == 0);
            unsigned int const inputs = protocol.GetDigitalInputCntDefault();
            TARVIK_WORKER_CHECK(checks, inputs == 7 || inputs == 9);
            (void)protocol.IsMotorsEnabled();
            ++readerRounds;
        }
    });

    // Commands: referencing and zeroing axes, enabling, error resets, settings.
    for (int round = 0; round < 200; ++round) {
        protocol.ReferenceSingleJoint(protocol.GetRobotAxis(static_cast<unsigned int>(round % 3)));
        protocol.SetToZeroPos(protocol.GetExternalAxis(0));
        protocol.SetPlatformJointsToZeroPos();
        protocol.EnableMotors(round % 2 == 0);
        protocol.ResetError();
        protocol.SetDigitalInputCntDefault(round % 2 == 0 ? 9 : 7);
        std::this_thread::yield();
    }
    // Every thread has had its turns before the run ends.
    while (cycles.load() < 100 || readerRounds.load() < 100) {
        std::this_thread::yield();
    }
    stop = true;
    cycle.join();
    reader.join();

    EXPECT_EQ(checks.Failures(), 0) << "first: " << checks.First();
    // Once enabled again (the last commands left the axes disabled, and a
    // disabled axis keeps its position), the next exchange moves every axis
    // to its set-point and reports it.
    protocol.EnableMotors(true);
    DataTypes::RobotState last;
    FillSetPoints(last, SetPointA);
    protocol.SetJoints(last);
    protocol.GetJoints(&last);
    for (unsigned int i = 0; i < axes; ++i) {
        EXPECT_DOUBLE_EQ(protocol.GetAxis(i)->actualPosition, SetPointA) << i;
    }
    EXPECT_EQ(last.posJointCurrent[0], SetPointA);
    EXPECT_EQ(last.posJointCurrent[6], SetPointA);
    EXPECT_EQ(last.toolCurrent[0], SetPointA);
    EXPECT_EQ(last.platformJointCurrent[1], SetPointA);
}

} // namespace
} // namespace Tarvik::Hardware
