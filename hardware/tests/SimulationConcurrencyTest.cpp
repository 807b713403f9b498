// The control cycle of the simulated protocol against command threads that
// change its module lists.

#include "hardware/tests/SimulationTestSupport.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace Tarvik::Hardware
