// The robot master with the sample platform: set-up from the project's
// values, the mission stepped by the control cycle, the platform jog and the
// wheel reset.

#include "motion/RobotMaster.h"
#include "motion/tests/FreshPlatformMasters.h"
#include "motion/tests/RobotMasterTestSupport.h"
#include "navigation/NavigationMaster.h"
#include "platform/MissionHost.h"
#include "sensors/SensorMaster.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <tinyxml2.h>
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

class RobotMasterPlatformTest : public ::testing::Test {
protected:
    RobotMasterPlatformTest() {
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

    // The sample platform without its sensors, for a test that must see no
    // range scan at all.
    static void RemoveSamplePlatformSensors() {
        fs::path const file =
            StateSingleton::m_Instance.rootPath / "Data" / "MobilePlatforms" / "SimPlatform" / "SimPlatform.xml";
        tinyxml2::XMLDocument document;
        ASSERT_EQ(document.LoadFile(file.c_str()), tinyxml2::XML_SUCCESS);
        tinyxml2::XMLElement* const platform = document.FirstChildElement("MobilePlatform");
        ASSERT_NE(platform, nullptr);
        ASSERT_NE(platform->FirstChildElement("Interface"), nullptr);
        platform->DeleteChild(platform->FirstChildElement("Interface"));
        ASSERT_EQ(document.SaveFile(file.c_str()), tinyxml2::XML_SUCCESS);
    }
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

    // A scan that an earlier test left in the sensor master would be fitted
    // at once by a docking alignment.
    Tarvik::Test::FreshPlatformMasters masters;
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
// avoidance is off while it steps and back on after the stop. The platform
// carries no range sensor here, so the alignment waits for a scan as long as
// it runs.
TEST_F(RobotMasterPlatformTest, ADockingMissionSwitchesCollisionAvoidanceOffOnlyWhileItSteps) {
    std::ofstream(StateSingleton::m_Instance.rootPath / "Data" / "Missions" / "Dock.xml")
        << "<Program><TargetAlignment Nr='1' dx='0.5' dy='0' dr='0'/></Program>\n";
    RemoveSamplePlatformSensors();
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

// The missions' navigation requests wait for a running navigation step, so
// they leave the cycle: one background job runs them in the order given.
TEST_F(RobotMasterPlatformTest, MissionNavigationRequestsRunOffTheCycleInTheirOrder) {
    Navigation::NavigationMaster& navigation = Navigation::NavigationMaster::m_Instance;
    navigation.FreezeMapping(false);
    std::vector<std::function<void()>> jobs;
    robot->runInBackground = [&jobs](std::function<void()> job) { jobs.push_back(std::move(job)); };
    ProgramsPltf::MissionHost& missions = *robot->missionHost;
    missions.FreezeMapping(false);
    missions.FreezeMapping(true);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_FALSE(navigation.IsMappingFrozen()) << "nothing ran on the caller's thread";
    jobs[0]();
    EXPECT_TRUE(navigation.IsMappingFrozen()) << "the later request came last";
    // The job ended with the queue: the next request starts a new one.
    missions.FreezeMapping(false);
    ASSERT_EQ(jobs.size(), 2u);
    jobs[1]();
    EXPECT_FALSE(navigation.IsMappingFrozen());
}

// A platform with a simulated contour sensor and no SLAM: the navigation
// has no corrected pose, so the cycle moves the navigation pose on by each
// cycle's change of the reconstructed pose, also while the heading passes
// +-180 degrees.
class RobotMasterPlatformNavigationThread : public RobotMasterPlatformTest {};

TEST_F(RobotMasterPlatformNavigationThread, WithoutACorrectedPoseTheNavigationPoseFollowsTheOdometry) {
    fs::path const data = StateSingleton::m_Instance.rootPath / "Data";
    fs::create_directories(data / "Maps");
    std::ofstream(data / "Maps" / "room.xml")
        << R"(<Map><WallSegment sx="-3" sy="-2" ex="3" ey="-2"/><WallSegment sx="3" sy="-2" ex="3" ey="2"/>)"
           R"(<WallSegment sx="3" sy="2" ex="-3" ey="2"/><WallSegment sx="-3" sy="2" ex="-3" ey="-2"/></Map>)";
    fs::create_directories(data / "MobilePlatforms" / "Rover");
    std::ofstream(data / "MobilePlatforms" / "Rover" / "Rover.xml")
        << R"(<MobilePlatform><Drive PlatformWidth="420" PlatformLength="560" WheelRadius="75" GearScale="100"/>)"
           R"(<Velocities MaxForward="0.4" MaxLateral="0.0" MaxRotation="45"/><CANids ID1="112" ID2="113"/>)"
           R"(<CollisionStop InnerThreshold="0.25" OuterThreshold="0.6"/>)"
           R"(<Interface><Contour Name="sim" Simulated="true" MapName="room"/></Interface></MobilePlatform>)";
    robot->SetMobilePlatform("Differential", "Rover", "", "", false);
    robot->hardwareProtocol->Connect();
    robot->hardwareProtocol->EnableMotors(true);
    robot->hardwareBusy = false;
    ASSERT_TRUE(SensorMaster::m_Instance.HasContourSource());
    ASSERT_FALSE(Navigation::NavigationMaster::m_Instance.slamActive);

    // Forward while turning more than half a circle.
    float const turning[9] = {10.0f, 0.0f, 100.0f};
    double turned = 0.0;
    float heading = Published().platformPoseReconstructed.heading;
    for (int i = 0; i < 6000 && turned < 4.0; ++i) {
        robot->SetJogValues(turning);
        Ticks(1);
        float const now = Published().platformPoseReconstructed.heading;
        turned += std::fabs(std::remainder(static_cast<double>(now) - heading, 2.0 * M_PI));
        heading = now;
    }
    ASSERT_GE(turned, 4.0) << "the platform did not turn";
    DataTypes::RobotState const state = Published();
    DataTypes::Pose const& navigation = state.platformPoseNavigation;
    DataTypes::Pose const& odometry = state.platformPoseReconstructed;
    EXPECT_GT(std::hypot(odometry.x, odometry.y), 0.05f);
    EXPECT_NEAR(navigation.x, odometry.x, 1e-3);
    EXPECT_NEAR(navigation.y, odometry.y, 1e-3);
    EXPECT_NEAR(std::remainder(static_cast<double>(navigation.heading) - odometry.heading, 2.0 * M_PI), 0.0, 1e-3);
    // The navigation pose turned on the short way round each cycle.
    EXPECT_GT(std::fabs(navigation.heading), 3.5f);
}

} // namespace
} // namespace Tarvik
