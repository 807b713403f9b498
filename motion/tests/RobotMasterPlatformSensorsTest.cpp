// A project that names a mobile platform: the robot master sets up the
// platform's sensors, and its cycle hands the pose to them and takes their
// newest range scan, here from a simulated contour sensor in a square room.

#include "motion/RobotMaster.h"
#include "motion/tests/FreshPlatformMasters.h"
#include "motion/tests/RobotMasterTestSupport.h"

#include "state/StateSingleton.h"
#include "platform/MissionHost.h"
#include "sensors/SensorMaster.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

namespace Tarvik {
namespace {

class RobotMasterPlatformSensorsThread : public ::testing::Test {
protected:
    RobotMasterPlatformSensorsThread() : cwd(dir.Path()) {
        std::filesystem::create_directories(dir / "Data" / "Robots");
        std::ofstream(dir / "Data" / "Robots" / "Sim6Axis.xml") << Tarvik::Test::SimulatedSixAxisIni;
        std::filesystem::create_directories(dir / "Data" / "Maps");
        std::ofstream(dir / "Data" / "Maps" / "room.xml")
            << R"(<Map><WallSegment sx="-3" sy="-2" ex="3" ey="-2"/><WallSegment sx="3" sy="-2" ex="3" ey="2"/>)"
               R"(<WallSegment sx="3" sy="2" ex="-3" ey="2"/><WallSegment sx="-3" sy="2" ex="-3" ey="-2"/></Map>)";
        std::filesystem::create_directories(dir / "Data" / "MobilePlatforms" / "Rover");
        std::ofstream(dir / "Data" / "MobilePlatforms" / "Rover" / "Rover.xml")
            << R"(<MobilePlatform><Drive PlatformWidth="420" PlatformLength="560" WheelRadius="75" GearScale="100"/>)"
           R"(<Velocities MaxForward="0.4" MaxLateral="0.0" MaxRotation="45"/><CANids ID1="112" ID2="113"/>)"
           R"(<CollisionStop InnerThreshold="0.25" OuterThreshold="0.6"/>)"
           R"(<Interface><Contour Name="sim" Simulated="true" MapName="room"/></Interface></MobilePlatform>)";
        oldRoot = StateSingleton::m_Instance.rootPath;
        StateSingleton::m_Instance.rootPath = dir.Path();
        robot.sleepFor = [](std::chrono::milliseconds) {};
        robot.Init("Sim6Axis", "Sim6Axis", "Sim6Axis.xml");
        robot.hardwareProtocol->Connect();
        robot.hardwareBusy = false;
    }
    ~RobotMasterPlatformSensorsThread() override {
        StateSingleton::m_Instance.rootPath = oldRoot;
        StateSingleton::m_Instance.opMode = NORMAL;
    }

    // The first cycle would take a scan an earlier test's contour simulation
    // cast into its own map from its own pose.
    Tarvik::Test::FreshPlatformMasters masters;
    Tarvik::Test::TempDir dir;
    Tarvik::Test::ScopedCwd cwd;
    std::filesystem::path oldRoot;
    RobotMaster robot{0, true};
};

TEST_F(RobotMasterPlatformSensorsThread, TheCycleTakesTheSimulatedContour) {
    SensorMaster& sensors = SensorMaster::m_Instance;
    robot.SetMobilePlatform("Differential", "Rover", "", "", false);
    EXPECT_TRUE(sensors.contourActive);
    EXPECT_TRUE(sensors.loopRunning);
    EXPECT_EQ(sensors.cycleTimeMs, robot.cycleTimeMs);

    SensorMaster::PointList scan;
    SensorMaster::TimePoint since = std::chrono::system_clock::now();
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!sensors.GetContour(scan, since) && std::chrono::steady_clock::now() < end) {
        robot.tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(scan.size(), 1000u);
    // The platform stands at the origin of the 6 m x 4 m room: ray 0 meets the wall at x = 3.
    EXPECT_NEAR(scan.front().x, 3.0f, 0.15f);
    EXPECT_NEAR(scan.front().y, 0.0f, 0.01f);
    DataTypes::RobotState state;
    robot.UpdateRobotState(state);
    EXPECT_EQ(state.supplyVoltage, -1); // no voltage input on this platform
}

TEST_F(RobotMasterPlatformSensorsThread, ADockingFitsOnlyScansTakenAfterItBegan) {
    SensorMaster& sensors = SensorMaster::m_Instance;
    robot.SetMobilePlatform("Differential", "Rover", "", "", false);
    robot.runInBackground = [](std::function<void()> job) { job(); };
    // A scan reaches the sensor master before the docking begins.
    SensorMaster::PointList scan;
    SensorMaster::TimePoint since = std::chrono::system_clock::now();
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!sensors.GetContour(scan, since) && std::chrono::steady_clock::now() < end) {
        robot.tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(scan.empty());

    // No cycle runs, so no newer scan arrives: the one from before the
    // docking is never fitted.
    ProgramsPltf::MissionHost* const host = robot.missionHost.get();
    host->BeginTargetFits(DataTypes::Pose(1.0, 0.0, 0.0));
    double result = 0.0;
    DataTypes::Pose measured;
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(host->TakeTargetFit(result, measured)) << "a scan from before the docking was fitted";
    }

    // The next scan the cycle takes is fitted.
    bool fitted = false;
    auto const later = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fitted && std::chrono::steady_clock::now() < later) {
        robot.tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        fitted = host->TakeTargetFit(result, measured) || host->TakeTargetFit(result, measured);
    }
    EXPECT_TRUE(fitted);
    host->EndTargetFits();
}

} // namespace
} // namespace Tarvik
