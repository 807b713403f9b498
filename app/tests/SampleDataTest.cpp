// The sample files the program starts with: StartUp.xml names the project,
// the project names the robot, and the robot ini file is complete for the
// six-axis arm it describes.

#include "testsupport/LogCapture.h"
#include "app/StartupConfig.h"
#include "app/state/StateSingleton.h"
#include "hardware/HardwareProtocolCANopen.h"
#include "kinematics/RobotKinematicArticulatedArm6Axis.h"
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
        EXPECT_GE(bus->FirstChildElement(joint.c_str())->IntAttribute("ID", -1), 0) << joint;
    }

    StateSingleton& state = StateSingleton::m_Instance;
    int const modeBefore = state.opMode.load();
    state.opMode.store(NORMAL);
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
    protocol.sleep = [](std::chrono::milliseconds) {};
    protocol.robotsFolder = Source / "Data" / "Robots";
    protocol.Init("Grendle", "CiA6AxisCSP", (folder / "CiA6AxisCSP.xml").string());
    EXPECT_EQ(state.opMode.load(), NORMAL) << state.GetSeriousFailReason();
    EXPECT_EQ(protocol.GetRobotAxisCount(), 6u);
    EXPECT_TRUE(protocol.usePDOs);
    protocol.InitCANopenParameterFile("CiA6AxisCSP");
    int parameters = 0;
    for (auto const& entry : log.Fetch()) {
        parameters += entry.message.rfind("Parameter - ID: ", 0) == 0 ? 1 : 0;
        EXPECT_EQ(entry.message.find("INVALID"), std::string::npos) << entry.message;
    }
    EXPECT_EQ(parameters, 18);
    EXPECT_EQ(std::dynamic_pointer_cast<Hardware::AxisModuleCanOpen>(protocol.GetRobotAxis(0))->homingMethod, 35);
    EXPECT_EQ(log.Count(LogLevel::FATAL), 0);
    EXPECT_EQ(log.Count(LogLevel::WARN), 0);
    EXPECT_EQ(log.Count(LogLevel::ERROR), 0);

    Kinematic::RobotKinematicArticulatedArm6Axis arm;
    arm.Init("Grendle", "CiA6AxisCSP", (folder / "CiA6AxisCSP.xml").string(), 10);
    EXPECT_EQ(state.opMode.load(), NORMAL) << state.GetSeriousFailReason();
    state.opMode.store(modeBefore);
}

TEST(SampleCameraThread, TheSampleProjectHasOneSimulatedCamera) {
    tinyxml2::XMLDocument project;
    ASSERT_EQ(project.LoadFile((Source / "Data" / "Projects" / "Grendle.prj").c_str()), tinyxml2::XML_SUCCESS);
    tinyxml2::XMLElement const* cameras = project.FirstChildElement("ProjectFile")->FirstChildElement("Cameras");
    ASSERT_NE(cameras, nullptr);
    Tarvik::Test::LogCapture log;
    Camera::CameraManager manager(std::chrono::steady_clock::now, std::chrono::milliseconds(5));
    manager.SetProjectSaveRequest([] { return true; });
    manager.Read(cameras);
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (manager.Get("simcam") == nullptr && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto const camera = manager.Get("SimCam");
    ASSERT_NE(camera, nullptr);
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
