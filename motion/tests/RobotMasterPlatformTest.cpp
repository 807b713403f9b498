// The robot master with the sample platform: set-up from the project's
// values, the mission stepped by the control cycle, the platform jog and the
// wheel reset.

#include "motion/RobotMaster.h"
#include "motion/tests/RobotMasterTestSupport.h"
#include "sensors/SensorMaster.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <tuple>

namespace Tarvik {
namespace {

namespace fs = std::filesystem;
using Logging::LogLevel;
using ProgramsPltf::MissionEvent;

std::vector<std::tuple<int, int, std::string>>* g_Events = nullptr;
void Record(MissionEvent event, int32_t command, int32_t, std::string const& name, std::string const&) {
    if (g_Events != nullptr) {
        g_Events->emplace_back(event, command, name);
    }
}

// The process-wide sensor master as a process that has run no platform yet
// has it: no sensor configured and no range scan. A scan that an earlier
// test left there would be fitted at once by a docking alignment. Its
// construction binds no port and starts no thread.
void FreshSensorMaster() {
    SensorMaster& sensors = SensorMaster::m_Instance;
    sensors.~SensorMaster(); // stops and joins whatever an earlier test started
    new (&sensors) SensorMaster();
}

class RobotMasterPlatformTest : public ::testing::Test {
protected:
    RobotMasterPlatformTest() {
        FreshSensorMaster();
        fs::path const source = TARVIK_SOURCE_DIR;
        fs::path const data = StateSingleton::m_Instance.rootPath / "Data";
        fs::copy(source / "Data" / "MobilePlatforms", data / "MobilePlatforms", fs::copy_options::recursive);
        fs::copy(source / "Data" / "Missions", data / "Missions", fs::copy_options::recursive);
        root.Write("Sim6Axis.xml", Tarvik::Test::SimulatedSixAxisIni);
        robot->runInBackground = [](std::function<void()> job) { job(); };
        robot->Init("Sim6Axis", "Sim6Axis", "Sim6Axis.xml");
        robot->ipoPltf.eventCallback = &Record;
        g_Events = &events;
    }
    ~RobotMasterPlatformTest() override { g_Events = nullptr; }

    void SetUpSamplePlatform() {
        robot->SetMobilePlatform("Differential", "SimPlatform/SimPlatform", "", "Demo.xml", false);
        robot->hardwareProtocol->Connect();
        robot->hardwareProtocol->EnableMotors(true);
        robot->hardwareBusy = false;
        robot->tick();
    }
    void Ticks(int count) {
        for (int i = 0; i < count; ++i) {
            robot.now += std::chrono::milliseconds(robot->cycleTimeMs);
            robot->tick();
        }
    }
    DataTypes::RobotState Published() {
        DataTypes::RobotState state;
        robot->UpdateRobotState(state);
        return state;
    }

    Tarvik::Test::RobotDataRoot root;
    Tarvik::Test::ClockedRobot robot;
    std::vector<std::tuple<int, int, std::string>> events;
};

TEST_F(RobotMasterPlatformTest, TheSamplePlatformIsSetUpWithItsMission) {
    Tarvik::Test::LogCapture log;
    SetUpSamplePlatform();
    auto const platform = robot->GetPlatformKinematic();
    ASSERT_NE(platform, nullptr);
    EXPECT_EQ(platform->CountPlatformAxes(), 2u);
    EXPECT_EQ(robot->hardwareProtocol->GetPlatformAxisCount(), 2u);
    EXPECT_EQ(robot->GetMotionMode(), MotionTypes::Platform);
    EXPECT_EQ(robot->ipoPltf.getProgramFile(), "Demo.xml");
    EXPECT_EQ(robot->ipoPltf.getActiveProgramCommandCount(), 4);
    EXPECT_EQ(robot->ipoPltf.replayMode, 0);
    EXPECT_EQ(StateSingleton::m_Instance.GetSystemMode(), NORMAL);
    EXPECT_FLOAT_EQ(platform->cycleTime, static_cast<float>(robot->cycleTimeMs));
}

TEST_F(RobotMasterPlatformTest, AnUnknownKindDrivesNoPlatform) {
    Tarvik::Test::LogCapture log;
    robot->SetMobilePlatform("Tracked", "SimPlatform/SimPlatform", "", "Demo.xml", false);
    EXPECT_EQ(robot->GetPlatformKinematic(), nullptr);
    EXPECT_TRUE(
        log.Contains(LogLevel::ERROR, "RobotMaster: unknown platform kinematic \"Tracked\", no platform is driven"));
}

TEST_F(RobotMasterPlatformTest, TheCycleRunsTheDemoMissionAndThePoseMoves) {
    SetUpSamplePlatform();
    robot->StartMission();
    ASSERT_TRUE(robot->ipoPltf.running);
    int ticks = 0;
    for (; ticks < 5000 && robot->ipoPltf.running; ++ticks) {
        Ticks(1);
    }
    EXPECT_FALSE(robot->ipoPltf.running) << "the mission did not end";
    Ticks(60); // the filters run out
    DataTypes::RobotState const state = Published();
    // Half a metre forward, a quarter turn left, half a metre back: the
    // overshoot of each move is what its filter's trail adds.
    EXPECT_NEAR(state.platformPoseOdometry.x, 0.5f, 0.05f);
    EXPECT_NEAR(state.platformPoseOdometry.y, -0.5f, 0.08f);
    EXPECT_NEAR(state.platformPoseOdometry.heading, 1.5708f, 0.1f);
    // The wheels of the simulated protocol followed their set-points, so
    // the pose from the wheel ticks agrees with the odometry.
    EXPECT_NEAR(state.platformPoseReconstructed.x, state.platformPoseOdometry.x, 0.005f);
    EXPECT_NEAR(state.platformPoseReconstructed.y, state.platformPoseOdometry.y, 0.005f);
    for (float velocity : state.platformVelocity) {
        EXPECT_FLOAT_EQ(velocity, 0.0f);
    }
    std::vector<std::tuple<int, int, std::string>> const expected{{MissionEvent::ExecAck, 1, "Demo.xml"},
                                                                  {MissionEvent::ExecAck, 2, "Demo.xml"},
                                                                  {MissionEvent::ExecAck, 3, "Demo.xml"},
                                                                  {MissionEvent::ExecEnd, -1, "Demo.xml"}};
    EXPECT_EQ(events, expected);
}

TEST_F(RobotMasterPlatformTest, StoppingTheMissionStopsThePlatform) {
    SetUpSamplePlatform();
    robot->StartMission();
    Ticks(50);
    EXPECT_GT(Published().platformVelocity[0], 0.0f);
    robot->StopMission(ProgramsPltf::IPOPltf::USER);
    Ticks(1);
    EXPECT_FLOAT_EQ(Published().platformVelocity[0], 0.0f);
    Ticks(60);
    float const x = Published().platformPoseOdometry.x;
    Ticks(20);
    EXPECT_FLOAT_EQ(Published().platformPoseOdometry.x, x);
}

// Docking runs on the cycle with its target fits off it; collision
// avoidance is off while it steps and back on after the stop.
TEST_F(RobotMasterPlatformTest, ADockingMissionSwitchesCollisionAvoidanceOffOnlyWhileItSteps) {
    std::ofstream(StateSingleton::m_Instance.rootPath / "Data" / "Missions" / "Dock.xml")
        << "<Program><TargetAlignment Nr='1' dx='0.5' dy='0' dr='0'/></Program>\n";
    SetUpSamplePlatform();
    ASSERT_EQ(robot->ipoPltf.LoadProgramSynchronous("Dock.xml", true), 0);
    ASSERT_EQ(robot->ipoPltf.getActiveProgramCommandCount(), 1);
    robot->StartMission();
    Ticks(20);
    EXPECT_TRUE(robot->ipoPltf.running);
    EXPECT_TRUE(robot->ignoreCollision);
    robot->StopMission(ProgramsPltf::IPOPltf::USER);
    Ticks(1);
    EXPECT_FALSE(robot->ignoreCollision);
}

TEST_F(RobotMasterPlatformTest, PlatformJogTurnsTheWheelsAndTheResetStartsFromThem) {
    SetUpSamplePlatform();
    float const values[9]{50.0f, 0.0f, 0.0f};
    for (int i = 0; i < 100; ++i) {
        robot->SetJogValues(values);
        Ticks(1);
    }
    DataTypes::RobotState state = Published();
    EXPECT_GT(state.platformPoseOdometry.x, 0.05f);
    EXPECT_GT(state.platformJointSetPoint[0], 1.0f);
    EXPECT_LT(state.platformJointSetPoint[1], -1.0f);
    EXPECT_NEAR(state.platformPoseReconstructed.x, state.platformPoseOdometry.x, 0.01f);
    float const none[9]{};
    robot->SetJogValues(none);
    Ticks(80); // the filters run out
    robot->Reset();
    Ticks(1);
    state = Published();
    EXPECT_FLOAT_EQ(state.platformPoseReconstructed.x, 0.0f);
    EXPECT_GT(state.platformPoseOdometry.x, 0.05f) << "the odometry keeps its pose";
    EXPECT_FLOAT_EQ(state.platformJointSetPoint[0], state.platformJointCurrent[0]);
}

} // namespace
} // namespace Tarvik
