// The sample files the program starts with: StartUp.xml names the project,
// the project names the robot, and the robot ini file is complete for the
// six-axis arm it describes.

#include "testsupport/LogCapture.h"
#include "app/StartupConfig.h"
#include "state/StateSingleton.h"
#include "hardware/HardwareProtocolCANopen.h"
#include "kinematics/RobotKinematicArticulatedArm6Axis.h"
#include "navigation/NavigationMaster.h"
#include "testsupport/WallScan.h"
#include "vision/CameraManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <tinyxml2.h>

namespace Tarvik {
namespace {

namespace fs = std::filesystem;
using Logging::LogLevel;

// Root of the source tree, set by the build, so the tests read the sample files there and not
// copies of them.
fs::path const Source = TARVIK_SOURCE_DIR;

TEST(SampleData, StartupFileNamesTheSampleProjectWhoseRobotIniFileExists) {
    Configuration::StartupConfig config;
    ASSERT_TRUE(config.ReadFromFile((Source / "StartUp.xml").string()));
    EXPECT_EQ(config.projectFile, "Grendle.prj");

    tinyxml2::XMLDocument project;
    ASSERT_EQ(project.LoadFile((Source / "Data" / "Projects" / config.projectFile).c_str()), tinyxml2::XML_SUCCESS);
    tinyxml2::XMLElement const* robot = project.FirstChildElement("ProjectFile")->FirstChildElement("Robot");
    ASSERT_NE(robot, nullptr);
    std::string const type = robot->Attribute("Type");
    // The type names both the folder and the file: Sim6Axis stands for
    // Data/Robots/Sim6Axis/Sim6Axis.xml.
    EXPECT_TRUE(fs::is_regular_file(Source / "Data" / "Robots" / type / (type + ".xml"))) << type;
}

TEST(SampleData, RobotIniFileIsCompleteForTheSixAxisArm) {
    fs::path const iniFile = Source / "Data" / "Robots" / "Sim6Axis" / "Sim6Axis.xml";
    tinyxml2::XMLDocument ini;
    ASSERT_EQ(ini.LoadFile(iniFile.c_str()), tinyxml2::XML_SUCCESS);
    tinyxml2::XMLElement const* bus = ini.FirstChildElement("Robot")->FirstChildElement("BusConfiguration");
    ASSERT_NE(bus, nullptr);
    EXPECT_STREQ(bus->Attribute("Protocol"), "Simulation");
    EXPECT_EQ(bus->FirstChildElement("Joints")->IntAttribute("NrOfJoints"), 6);
    for (int i = 0; i < 6; ++i) {
        std::string const joint = "Joint" + std::to_string(i);
        ASSERT_NE(bus->FirstChildElement(joint.c_str()), nullptr) << joint;
        // The default of -1 makes a missing or non-numeric ID fail the check. With the usual
        // default of 0 it would pass as a valid ID.
        EXPECT_GE(bus->FirstChildElement(joint.c_str())->IntAttribute("ID", -1), 0) << joint;
    }

    StateSingleton& state = StateSingleton::m_Instance;
    // The mode lives in a singleton that other tests in the process share, so it is put back at
    // the end. The checks in between are EXPECT and not ASSERT, so a failed one still reaches that
    // line.
    int const modeBefore = state.opMode.load();
    // Starts from NORMAL, so that a different mode after Init can be put down to Init.
    state.opMode.store(NORMAL);
    // Must exist before Init for the counts below to cover what Init logs.
    Tarvik::Test::LogCapture log;

    Kinematic::RobotKinematicArticulatedArm6Axis arm;
    arm.Init("Grendle", "Sim6Axis", iniFile.string(), bus->IntAttribute("CycleTimeMS"));

    EXPECT_EQ(state.opMode.load(), NORMAL) << state.GetSeriousFailReason();
    EXPECT_EQ(log.Count(LogLevel::FATAL), 0);
    EXPECT_EQ(log.Count(LogLevel::WARN), 0);
    EXPECT_EQ(log.Count(LogLevel::ERROR), 0);
    EXPECT_FLOAT_EQ(arm.maxJointVelocities[5], 180.0f);
    state.opMode.store(modeBefore);
}

TEST(SampleData, CanOpenRobotAndItsDriveParametersAreReadWithoutComplaint) {
    fs::path const folder = Source / "Data" / "Robots" / "CiA6AxisCSP";
    StateSingleton& state = StateSingleton::m_Instance;
    int const modeBefore = state.opMode.load();
    state.opMode.store(NORMAL);
    Tarvik::Test::LogCapture log;

    Hardware::HardwareProtocolCANopen protocol(nullptr, Hardware::AxisModuleCanOpen::CSP);
    // Replaces the protocol's sleep with one that returns at once, so waits that go through it
    // cost the test no time.
    protocol.sleep = [](std::chrono::milliseconds) {};
    // Set ahead of the reading calls, as InitCANopenParameterFile is given just the robot's name
    // and no path.
    protocol.robotsFolder = Source / "Data" / "Robots";
    protocol.Init("Grendle", "CiA6AxisCSP", (folder / "CiA6AxisCSP.xml").string());
    EXPECT_EQ(state.opMode.load(), NORMAL) << state.GetSeriousFailReason();
    EXPECT_EQ(protocol.GetRobotAxisCount(), 6u);
    EXPECT_TRUE(protocol.usePDOs);
    protocol.InitCANopenParameterFile("CiA6AxisCSP");
    int parameters = 0;
    for (auto const& entry : log.Fetch()) {
        // rfind with position 0 matches only at the start of the message, so a message that has
        // the prefix further in is not counted.
        parameters += entry.message.rfind("Parameter - ID: ", 0) == 0 ? 1 : 0;
        // Looks at entries of whatever level, so an "INVALID" fails the test even where the counts
        // of warnings and errors below stay at zero.
        EXPECT_EQ(entry.message.find("INVALID"), std::string::npos) << entry.message;
    }
    // An exact count, so a parameter entry that is lost or added shows up as well as one that is
    // rejected.
    EXPECT_EQ(parameters, 18);
    // homingMethod belongs to the CANopen axis type, hence the cast. This looks at the axis object
    // itself, where the count above sees only log messages.
    EXPECT_EQ(std::dynamic_pointer_cast<Hardware::AxisModuleCanOpen>(protocol.GetRobotAxis(0))->homingMethod, 35);
    EXPECT_EQ(log.Count(LogLevel::FATAL), 0);
    EXPECT_EQ(log.Count(LogLevel::WARN), 0);
    EXPECT_EQ(log.Count(LogLevel::ERROR), 0);

    Kinematic::RobotKinematicArticulatedArm6Axis arm;
    // The kinematics read the same ini file as the protocol, so both have to accept it. The mode
    // is not set back to NORMAL in between, so a failure left by the protocol shows in the next
    // check too.
    arm.Init("Grendle", "CiA6AxisCSP", (folder / "CiA6AxisCSP.xml").string(), 10);
    EXPECT_EQ(state.opMode.load(), NORMAL) << state.GetSeriousFailReason();
    state.opMode.store(modeBefore);
}

// The simulated hall's wall map is the world the navigation tests scan.
TEST(SampleData, SimHallWallMapHoldsTheWallsOfTheSimulatedHall) {
    tinyxml2::XMLDocument map;
    ASSERT_EQ(map.LoadFile((Source / "Data" / "Maps" / "SimHall.xml").c_str()), tinyxml2::XML_SUCCESS);
    std::vector<Tarvik::Test::Wall> walls;
    // Steps from one WallSegment to the next by name, which passes over other elements and keeps
    // the order of the file.
    for (auto const* wall = map.FirstChildElement("Map")->FirstChildElement("WallSegment"); wall != nullptr;
         wall = wall->NextSiblingElement("WallSegment")) {
        walls.push_back({{wall->FloatAttribute("sx"), wall->FloatAttribute("sy"), 0.0f},
                         {wall->FloatAttribute("ex"), wall->FloatAttribute("ey"), 0.0f}});
    }
    std::vector<Tarvik::Test::Wall> const expected = Tarvik::Test::SimHallWalls();
    // Has to be an ASSERT: the loop below indexes expected with the size of walls.
    ASSERT_EQ(walls.size(), expected.size());
    for (std::size_t i = 0; i < walls.size(); ++i) {
        // Compared index by index and end by end, so the map must list the walls in the expected
        // order, and a wall written with its two ends swapped fails.
        EXPECT_EQ(walls[i].a, expected[i].a) << i;
        EXPECT_EQ(walls[i].b, expected[i].b) << i;
    }
}

// The sample platform's SLAM section is complete: reading it neither fails
// nor switches SLAM on, and its motion noise is the one it names.
TEST(SampleData, SimPlatformSlamSectionIsReadWithoutComplaint) {
    StateSingleton& state = StateSingleton::m_Instance;
    fs::path const oldRoot = state.rootPath;
    // Init is given the relative name "SimPlatform/SimPlatform", so the root has to point to the
    // source tree before the call. The old root is put back at the end because the singleton
    // outlives the test.
    state.rootPath = Source;
    state.opMode.store(NORMAL);
    Tarvik::Test::LogCapture log;
    Navigation::NavigationMaster& navigation = Navigation::NavigationMaster::m_Instance;
    EXPECT_EQ(navigation.Init("SimPlatform/SimPlatform", nullptr, false), 0);
    EXPECT_FALSE(navigation.slamActive);
    EXPECT_EQ(state.GetSystemMode(), NORMAL);
    // Shows that the section was really found. Without this check, a platform file with no SLAM
    // section could also pass with no warnings and SLAM off.
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "NavigationMaster: found SLAM configuration."));
    EXPECT_EQ(log.Count(LogLevel::WARN), 0);
    int32_t i[4] = {};
    float f[15] = {};
    // The outputs alternate between types, so an array index is not the argument's position: f[0]
    // is the fourth argument, i[3] the fifth and f[11] the sixteenth of nineteen.
    navigation.GetSLAMParameters(i[0], i[1], i[2], f[0], i[3], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9],
                                 f[10], f[11], f[12], f[13], f[14]);
    EXPECT_FLOAT_EQ(f[0], 0.1f); // the default motion noise: the simulated wheels do not slip
    EXPECT_EQ(i[1], 100);
    EXPECT_NEAR(f[11], 0.14f, 1e-6); // the pruning distance as written
    state.rootPath = oldRoot;
}

TEST(SampleCameraThread, TheSampleProjectHasOneSimulatedCamera) {
    tinyxml2::XMLDocument project;
    ASSERT_EQ(project.LoadFile((Source / "Data" / "Projects" / "Grendle.prj").c_str()), tinyxml2::XML_SUCCESS);
    tinyxml2::XMLElement const* cameras = project.FirstChildElement("ProjectFile")->FirstChildElement("Cameras");
    ASSERT_NE(cameras, nullptr);
    Tarvik::Test::LogCapture log;
    Camera::CameraManager manager(std::chrono::steady_clock::now, std::chrono::milliseconds(5));
    // Answers a request to save the project with true and writes nothing, so the sample project
    // stays untouched.
    manager.SetProjectSaveRequest([] { return true; });
    manager.Read(cameras);
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The camera need not be there as soon as Read returns, so this polls for at most ten seconds.
    // It asks for "simcam" and the line after the loop for "SimCam": a lookup that minded the case
    // would use up the whole time here. Running out of time just ends the loop, and the ASSERT
    // reports the missing camera.
    while (manager.Get("simcam") == nullptr && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto const camera = manager.Get("SimCam");
    ASSERT_NE(camera, nullptr);
    // Comparing the whole vector also proves that there is exactly one camera.
    EXPECT_EQ(manager.GetOvixConfigStrings(), (std::vector<std::string>{"CONFIG Camera 1 Sim SimCam"}));
    DataTypes::Vector3 position, orientation;
    int model = 0;
    EXPECT_TRUE(camera->GetTargetPos(position, orientation, model));
    EXPECT_FLOAT_EQ(position.x, 400.0f);
    EXPECT_FLOAT_EQ(orientation.y, 180.0f);
    EXPECT_EQ(log.Count(LogLevel::ERROR), 0);
}

} // namespace
} // namespace Tarvik
