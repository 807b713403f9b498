/*
 * Checks how RobotMaster turns a robot xml file into a bus protocol, a kinematic and settings, and
 * how it writes changed settings back. Most tests write a file through RobotDataRoot, replace
 * sleepFor so that pauses return at once, call Init or ReadConfigFile, and then compare public
 * fields, captured log lines and the mode and fail reason in StateSingleton. That singleton is
 * shared by every RobotMaster in the process, so a result can depend on what ran before it. Hooks
 * such as sleepFor, clock and canInterfaceFactory have to be set before the call that uses them.
 */
#include "motion/tests/RobotMasterTestSupport.h"

#include "foundation/Filesystem.h"
#include "hardware/CANInterfaceMemory.h"
#include "hardware/HardwareProtocolBvkCANV2.h"
#include "hardware/HardwareProtocolCANopen.h"
#include "hardware/HardwareProtocolSimulation.h"
#include "kinematics/RobotKinematicArticulatedArm4Axis.h"
#include "kinematics/RobotKinematicArticulatedArm6Axis.h"
#include "testsupport/KillDuringSave.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace Tarvik {
namespace {

using Logging::LogLevel;
using Test::RobotDataRoot;
using Test::SixAxisIni;

// Binary mode keeps line ends as stored, so two results can be compared byte for byte. A file that
// cannot be opened gives an empty string.
std::string ReadText(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Bus and Kin stand above the documents built from them because strings at namespace scope are
// constructed in the order they are written; moved below, they would be read before they exist.
std::string const Bus = "<BusConfiguration Protocol=\"Simulation\" CycleTimeMS=\"4\"/>";
std::string const Kin = "<Kinematic Type=\"ArticulatedArm6Axis\"/>";

// One broken robot file and all it must lead to. The pointers are not owned, so the texts behind
// them have to outlive the test run.
struct IniFailure {
    char const* name;
    char const* text; // nullptr: no file at all
    // Return value expected from ReadConfigFile. 0 means the file itself was read to the end and
    // only a type name in it was not recognised.
    int result;
    LogLevel level;
    char const* logLine; // "%s" stands for the path
    // Compared with the whole fail reason, including its leading number, not just searched for in
    // it.
    char const* reason;
};

// Each of these documents is wrong in one place and keeps the rest valid, so the code that comes
// back belongs to that one check. NoProtocol, for example, still has a Kinematic with a Type and
// so can only end in 6, not in 8 or 9.
std::string const NoProtocol = "<Robot><BusConfiguration CycleTimeMS=\"4\"/>" + Kin + "</Robot>";
std::string const NoCycle = "<Robot><BusConfiguration Protocol=\"Simulation\"/>" + Kin + "</Robot>";
// Here the attribute is present but zero. It is expected to give the same code 7 and the same "not
// found" line as a missing attribute.
std::string const ZeroCycle = "<Robot><BusConfiguration Protocol=\"Simulation\" CycleTimeMS=\"0\"/>" + Kin + "</Robot>";
std::string const NoBus = "<Robot>" + Kin + "</Robot>";
std::string const NoKinematic = "<Robot>" + Bus + "</Robot>";
// The unrelated lz0 attribute keeps the Kinematic element in place, so the read passes the check
// for the element (8) and stops at the one for its type (9).
std::string const NoType = "<Robot>" + Bus + "<Kinematic lz0=\"1\"/></Robot>";
std::string const UnknownRobot = "<Robot>" + Bus + "<Kinematic Type=\"Teapot\"/></Robot>";
std::string const UnknownProtocol =
    "<Robot><BusConfiguration Protocol=\"Pigeon\" CycleTimeMS=\"4\"/>" + Kin + "</Robot>";

class RobotIniFailures : public ::testing::TestWithParam<IniFailure> {};

// Takes every broken file through Init for the log line, reason and mode, and then, where a
// nonzero code is expected, through ReadConfigFile directly to see that code.
TEST_P(RobotIniFailures, GiveTheirLineReasonAndSeriousFailure) {
    IniFailure const& c = GetParam();
    RobotDataRoot root;
    std::string const path =
        c.text != nullptr ? root.Write("robot.xml", c.text) : (root.RobotsFolder() / "robot.xml").string();
    // Created ahead of the robot so that lines logged from its constructor onwards are captured
    // too.
    Tarvik::Test::LogCapture logs;
    RobotMaster robot(0, false);
    robot.sleepFor = [](std::chrono::milliseconds) {};
    // This robot is not built as a simulation, so the CAN interface is replaced by one in memory
    // and the test needs no bus hardware.
    robot.canInterfaceFactory = [] {
        return std::make_shared<Hardware::CANInterfaceMemory>(std::make_shared<Hardware::CanBusMemory>());
    };

    robot.Init("Robot", "MyRobots/robot", "robot.xml");

    std::string line = c.logLine;
    // Only the lines about a missing or unparsable file contain the placeholder; its two
    // characters give way to the real path. The other lines are compared as written.
    if (auto at = line.find("%s"); at != std::string::npos) {
        line.replace(at, 2, path);
    }
    EXPECT_TRUE(logs.Contains(c.level, line)) << line;
    EXPECT_EQ(StateSingleton::m_Instance.GetSeriousFailReason(), c.reason);
    EXPECT_EQ(StateSingleton::m_Instance.GetSystemMode(), SERIOUS_FAIL);
    EXPECT_EQ(robot.robotIniPath, path);
    // The cases with result 0 are left out because the half that was recognised does replace its
    // model: with an unknown protocol the kinematic becomes the six-axis one, and the check for
    // the four-axis class would fail.
    if (c.result != 0) {
        // A file that cannot be read leaves models that are never initialised.
        EXPECT_NE(dynamic_cast<Kinematic::RobotKinematicArticulatedArm4Axis*>(robot.kinematic.get()), nullptr);
        EXPECT_NE(dynamic_cast<Hardware::HardwareProtocolBvkCANV2*>(robot.hardwareProtocol.get()), nullptr);
        RobotDataRoot::Reset();
        EXPECT_EQ(robot.ReadConfigFile(path), c.result);
    }
}

// The codes 2 to 9 follow the nesting of the file, from the file itself down to the type
// attribute, and the reason number is the code plus 29, as in 2 and 31 or 9 and 38. Unknown type
// names break this pattern: they return 0, log ERROR instead of FATAL and use reasons 10 and 11.
// The c_str() pointers stay valid because the strings are constants that live until the program
// ends. The name of a case becomes part of the test name, so it must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, RobotIniFailures,
    ::testing::Values(
        IniFailure{"NoFile", nullptr, 2, LogLevel::FATAL, "RobotMaster: could not find robot ini file: %s",
                   "31 Robot Ini file not found"},
        IniFailure{"NotXml", "<Robot><BusConfiguration", 3, LogLevel::FATAL,
                   "RobotMaster: could not read robot ini file XML code correctly: %s", "32 Robot Ini file not valid"},
        IniFailure{"NoRoot", "<Roboter/>", 4, LogLevel::FATAL, "RobotMaster: line Robot not found in robot ini file!",
                   "33 Robot Ini file not complete"},
        IniFailure{"NoBus", NoBus.c_str(), 5, LogLevel::FATAL,
                   "RobotMaster: line BusConfiguration not found in robot ini file!", "34 Robot Ini file not complete"},
        IniFailure{"NoProtocol", NoProtocol.c_str(), 6, LogLevel::FATAL,
                   "RobotMaster: attribute Protocol not found in line BusConfiguration of robot ini file!",
                   "35 Robot Ini file not complete"},
        IniFailure{"NoCycleTime", NoCycle.c_str(), 7, LogLevel::FATAL,
                   "RobotMaster: attribute CycleTimeMS not found in line BusConfiguration of robot ini file!",
                   "36 Robot Ini file not complete"},
        IniFailure{"ZeroCycleTime", ZeroCycle.c_str(), 7, LogLevel::FATAL,
                   "RobotMaster: attribute CycleTimeMS not found in line BusConfiguration of robot ini file!",
                   "36 Robot Ini file not complete"},
        IniFailure{"NoKinematic", NoKinematic.c_str(), 8, LogLevel::FATAL,
                   "RobotMaster: line Kinematic not found in robot ini file!", "37 Robot Ini file not complete"},
        IniFailure{"NoKinematicType", NoType.c_str(), 9, LogLevel::FATAL,
                   "RobotMaster: attribute \"Type\" not found in line \"Kinematic\" of robot ini file!",
                   "38 Robot Ini file not complete"},
        IniFailure{"UnknownRobotType", UnknownRobot.c_str(), 0, LogLevel::ERROR,
                   "RobotMaster: could not recognize robot type Teapot", "10 robot type unknown"},
        IniFailure{"UnknownProtocolType", UnknownProtocol.c_str(), 0, LogLevel::ERROR,
                   "RobotMaster: could not recognize protocol type Pigeon", "11 protocol type unknown"}),
    [](auto const& info) { return std::string(info.param.name); });

// The read ends with code 6 before a protocol name is taken from the file, so protocolType still
// holds the value it had before.
TEST(RobotIni, MissingProtocolLeavesTheDefaultBvkType) {
    RobotDataRoot root;
    RobotMaster robot(0, true);
    EXPECT_EQ(robot.ReadConfigFile(root.Write("r.xml", NoProtocol)), 6);
    EXPECT_EQ(robot.protocolType, "BvkCANV2");
}

// An unknown name blocks only its own half of the setup. With the unknown protocol the kinematic
// is still exchanged, and with the unknown robot type the kinematic of the first Init stays.
TEST(RobotIni, UnknownTypesKeepWhatTheyCannotReplace) {
    RobotDataRoot root;
    root.Write("robot.xml", UnknownProtocol);
    RobotMaster robot(0, false);
    robot.sleepFor = [](std::chrono::milliseconds) {};
    // Holding a copy of the pointer keeps the old object alive, so the later comparison cannot
    // succeed by chance with a new object at the same address.
    auto const protocol = robot.hardwareProtocol;
    robot.Init("Robot", "robot", "robot.xml");
    EXPECT_EQ(robot.hardwareProtocol, protocol); // previous protocol in place
    EXPECT_NE(dynamic_cast<Kinematic::RobotKinematicArticulatedArm6Axis*>(robot.kinematic.get()), nullptr);

    RobotDataRoot::Reset();
    root.Write("robot.xml", UnknownRobot);
    auto const kinematic = robot.kinematic;
    robot.Init("Robot", "robot", "robot.xml");
    EXPECT_EQ(robot.kinematic, kinematic);
}

// Puts good, bad and missing values into one file. The read must still return 0, which shows that
// a bad optional value is corrected or logged and does not stop the sections after it.
TEST(RobotIni, SectionsAreReadWithTheirDefaultsAndCorrections) {
    RobotDataRoot root;
    std::string const extra =
        "  <Brake Active=\"true\" DelayMS=\"250\"/>\n"
        "  <EStopMonitoring DInChannel=\"64\" Delay=\"-5\"/>\n"
        "  <Wisplet DebugMode=\"true\" DisplayPort=\"/dev/ttyS3\" JogBias=\"x\" FunctionButtonRefAll=\"settozero\" "
        "IgnoreConsistencyCheck=\"1\"/>\n"
        "  <PathGeneration Optimize=\"false\" SlicingMS=\"20\" LookAhead=\"5\" GeneratorType=\"02Linear\"/>\n"
        "  <Velocities JogCart=\"150\"/>\n"
        "  <AccelerationJog Active=\"true\" AccelJogJointDegPerSec2=\"50\" AJJA2=\"70\" DJJE1=\"11\"/>\n"
        "  <ZeroTorque A1=\"True\" A2=\"yes\" A16=\"TRUE\"/>\n"
        "  <Defaults><DIO ID=\"20\" Inputs=\"-3\"/><DIO Inputs=\"4\"/><DIO ID=\"30\" Outputs=\"2\"/></Defaults>\n";
    std::string text = SixAxisIni(extra);
    // 15 is the length of CycleTimeMS="4" with its quotes. If SixAxisIni no longer contained
    // exactly that text, find would return npos and replace would throw std::out_of_range.
    text.replace(text.find("CycleTimeMS=\"4\""), 15, "CycleTimeMS=\"4\" TimingMode=\"3\" PreciseTiming=\"TRUE\"");
    Tarvik::Test::LogCapture logs;
    RobotMaster robot(0, true);
    ASSERT_EQ(robot.ReadConfigFile(root.Write("r.xml", text)), 0);

    EXPECT_EQ(robot.cycleTimeMs, 4);
    // The period is kept in nanoseconds: 4 ms times 1'000'000.
    EXPECT_EQ(robot.timer->m_Period.load(), 4'000'000);
    EXPECT_EQ(robot.timingMode, 2); // 3 reads as automatic, resolved for a non-CANopen bus
    EXPECT_TRUE(robot.preciseTiming);
    // Active is true, yet without a DOutChannel the brake stays off, shown by -1. The delay from
    // the same line is taken over all the same.
    EXPECT_EQ(robot.brakeDOutChannel, -1);
    EXPECT_EQ(robot.brakeDelayMs, 250);
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "RobotMaster: Brake NOT activated! Attribute \"DOutChannel\" not found "
                                               "in line \"Brake\" of robot ini file!"));
    // 64 is not accepted as an input channel and reads back as -1, which means off; the negative
    // delay becomes 0.
    EXPECT_EQ(robot.eStopDInChannel, -1);
    EXPECT_EQ(robot.eStopDelayMs, 0);
    EXPECT_TRUE(robot.debugMode);
    EXPECT_EQ(robot.displayPort, "/dev/ttyS3");
    EXPECT_TRUE(logs.Contains(LogLevel::WARN, "RobotMaster: Could not parse JogBias value"));
    EXPECT_EQ(robot.FunctionButtonRefAll, "settozero");
    // "1" counts as true here, while the "yes" given for A2 under ZeroTorque does not. The
    // spellings true, True and TRUE are all used in this file and all accepted.
    EXPECT_TRUE(robot.ipo.ignoreConsistencyCheck);
    EXPECT_FALSE(StateSingleton::m_Instance.pathGenOptimize);
    EXPECT_EQ(StateSingleton::m_Instance.pathGenSlicingMS, 20);
    EXPECT_EQ(robot.lookAhead, 5);
    EXPECT_TRUE(robot.pathGenType02Linear);
    EXPECT_TRUE(logs.Contains(LogLevel::WARN,
                              "RobotMaster: attribute \"SmoothDistCart\" not found in line \"PathGeneration\" of robot "
                              "ini file!"));
    // Only JogCart is in the file. Orientation and joint jog keep 45 and 1, and the log line shows
    // the mix of read and default values.
    EXPECT_FLOAT_EQ(robot.jogVelocityCart[2], 150.0f);
    EXPECT_FLOAT_EQ(robot.jogVelocityOri[0], 45.0f);
    EXPECT_TRUE(
        logs.Contains(LogLevel::INFO, "RobotMaster: JogVelocities: JogCart=150.00, JogOri=45.00, JogJoint=1.00"));
    EXPECT_TRUE(robot.jogAccelActive);
    // The general value of 50 fills the joints that have no attribute of their own. These
    // attributes count from zero, so AJJA2 lands at index 2 and DJJE1 at index 7, whereas
    // ZeroTorque counts from one and puts A1 at index 0 and A16 at index 15.
    EXPECT_FLOAT_EQ(robot.jogAccelJoints[0], 50.0f);
    EXPECT_FLOAT_EQ(robot.jogAccelJoints[2], 70.0f);
    EXPECT_FLOAT_EQ(robot.jogFastDecelJoints[7], 11.0f);
    EXPECT_FLOAT_EQ(robot.jogFastDecelJoints[6], 360.0f);
    EXPECT_TRUE(robot.zeroTorqueAxes[0]);
    EXPECT_FALSE(robot.zeroTorqueAxes[1]);
    EXPECT_TRUE(robot.zeroTorqueAxes[15]);
    // The log line lists nine joints, so the flag of A16 is set but does not show up in it.
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "RobotMaster: Zero Torque mode enabled for joints: 1 0 0 0 0 0 0 0 0"));

    // Three DIO elements give two entries, because the one without an ID is dropped. For module 20
    // the negative input count becomes 0.
    ASSERT_EQ(robot.dioDefaults.size(), 2u);
    EXPECT_EQ(robot.dioDefaults.at(Hardware::CanId(20)).inputCount, 0);
    EXPECT_EQ(robot.dioDefaults.at(Hardware::CanId(20)).outputCount, 7); // the simulated protocol's default
    EXPECT_EQ(robot.dioDefaults.at(Hardware::CanId(30)).outputCount, 2);
}

// Channel 0 is a valid input and must not be taken for "off", which is -1. The log counts from
// one, so channel 0 appears as DIn 1. Missing Brake and Tarvik lines only cause warnings, and the
// read still returns 0.
TEST(RobotIni, EStopChannelZeroIsLoggedAsTheFirstInput) {
    RobotDataRoot root;
    Tarvik::Test::LogCapture logs;
    RobotMaster robot(0, true);
    ASSERT_EQ(
        robot.ReadConfigFile(root.Write("r.xml", SixAxisIni("<EStopMonitoring DInChannel=\"0\" Delay=\"300\"/>"))), 0);
    EXPECT_EQ(robot.eStopDInChannel, 0);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "RobotMaster: EStop monitoring enabled, using DIn 1, delay 300 ms"));
    EXPECT_TRUE(logs.Contains(LogLevel::WARN, "RobotMaster: line \"Brake\" not found in robot ini file!"));
    EXPECT_TRUE(logs.Contains(LogLevel::WARN, "RobotMaster: line \"Tarvik\" not found in robot ini file!"));
}

// Changes settings in memory, writes them back and parses the file again. Existing lines have to
// be updated in place, a missing EStopMonitoring line added, and everything else kept.
TEST(RobotIni, WritingBackKeepsTheFileWholeAndAddsTheMissingSections) {
    RobotDataRoot root;
    RobotMaster robot(0, true);
    robot.sleepFor = [](std::chrono::milliseconds) {};
    std::string const path = root.Write("r.xml", SixAxisIni("  <Brake Active=\"true\" DOutChannel=\"3\"/>\n"));
    robot.Init("Robot", "r", "r.xml");
    ASSERT_EQ(StateSingleton::m_Instance.GetSystemMode(), NORMAL);
    // A channel of -1 switches the brake off, so the line must come back with Active="False"
    // although the file said true.
    robot.brakeDOutChannel = -1;
    robot.eStopDInChannel = 5;
    robot.eStopDelayMs = 200;
    robot.QueueUpdateRobotFile();

    // The new content goes through a temporary file beside the target; none may remain after a
    // successful write.
    EXPECT_FALSE(std::filesystem::exists(Filesystem::AtomicTemporaryOf(path)));
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.LoadFile(path.c_str()), tinyxml2::XML_SUCCESS);
    tinyxml2::XMLElement const* const brake = document.RootElement()->FirstChildElement("Brake");
    ASSERT_NE(brake, nullptr);
    EXPECT_STREQ(brake->Attribute("Active"), "False");
    EXPECT_EQ(brake->IntAttribute("DOutChannel"), -1);
    // The file had no DelayMS and the test sets none, so 500 is the value RobotMaster itself
    // started with.
    EXPECT_EQ(brake->IntAttribute("DelayMS"), 500);
    // The new line has to follow Brake directly, not merely exist somewhere in the file.
    tinyxml2::XMLElement const* const next = brake->NextSiblingElement();
    ASSERT_NE(next, nullptr);
    EXPECT_STREQ(next->Name(), "EStopMonitoring");
    EXPECT_EQ(next->IntAttribute("DInChannel"), 5);
    EXPECT_EQ(next->IntAttribute("Delay"), 200);
    // Not every absent section is added: PathGeneration was not in the file and stays out of it.
    EXPECT_EQ(document.RootElement()->FirstChildElement("PathGeneration"), nullptr);
    EXPECT_FLOAT_EQ(document.RootElement()->FirstChildElement("SoftwareMinMax")->FloatAttribute("A1Max"), 120.0f);

    // A file that no longer parses is left as it is.
    root.Write("r.xml", "<Robot");
    robot.QueueUpdateRobotFile();
    std::ifstream in(path);
    // Without the extra parentheses around the first iterator this line would declare a function
    // instead of a string.
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "<Robot");
}

// A robot ini write that fails (a folder in the way of the temporary file
// stands for a full or read-only disk, even as root) is reported as not
// stored, stays pending and is tried again until it succeeds; the lasting
// failure is logged when it starts, at most once a minute and when it ends.
TEST(RobotIni, AFailedWriteStaysPendingAndIsTriedAgainUntilItSucceeds) {
    // A pending write can be finished in two ways, by the periodic UpdateConfiguration or by
    // WritePendingRobotFile. Each pass uses its own folder and robot.
    for (bool atShutdown : {false, true}) {
        SCOPED_TRACE(atShutdown ? "written at shutdown" : "written by the periodic retry");
        RobotDataRoot root;
        RobotMaster robot(0, true);
        robot.sleepFor = [](std::chrono::milliseconds) {};
        // This clock moves only when the test adds to it. The lambda holds a reference, so each
        // step is seen by the next call without real waiting.
        auto now = std::chrono::steady_clock::time_point(std::chrono::hours(1));
        robot.clock = [&now] { return now; };
        std::string const path = root.Write("r.xml", SixAxisIni("  <Brake Active=\"true\" DOutChannel=\"3\"/>\n"));
        robot.Init("Robot", "r", "r.xml");
        ASSERT_EQ(StateSingleton::m_Instance.GetSystemMode(), NORMAL);
        std::string const before = ReadText(path);
        std::filesystem::create_directory(Filesystem::AtomicTemporaryOf(path));
        // Starts after Init, so the ERROR counts below contain only lines from the failing writes.
        Tarvik::Test::LogCapture logs;

        robot.brakeDOutChannel = 7;
        EXPECT_FALSE(robot.QueueUpdateRobotFile());
        EXPECT_TRUE(robot.IsRobotFileWritePending());
        // Five steps of 4 s make 20 s, still within a minute of the first failure, so these tries
        // add no second ERROR line.
        for (int retry = 0; retry < 5; ++retry) {
            now += std::chrono::seconds(4);
            robot.UpdateConfiguration();
        }
        EXPECT_EQ(ReadText(path), before);
        EXPECT_TRUE(robot.IsRobotFileWritePending());
        EXPECT_EQ(logs.Count(LogLevel::ERROR), 1) << "a lasting failure is logged when it starts";
        EXPECT_TRUE(logs.ContainsPrefix(LogLevel::ERROR,
                                        "RobotMaster: Updating robot configuration: could not write " + path + ": "));
        // Now 80 s after the first failure, the next try fails as well and is logged. That makes 1
        // direct try, 5 retries and this one: the 7 failed tries named in the closing INFO line.
        now += std::chrono::minutes(1);
        robot.UpdateConfiguration();
        EXPECT_EQ(logs.Count(LogLevel::ERROR), 2) << "then at most once a minute";

        // The folder is empty, so a plain remove deletes it and frees the name for the temporary
        // file.
        std::filesystem::remove(Filesystem::AtomicTemporaryOf(path));
        // The shutdown path writes at once, without moving the clock; the periodic path is given
        // another 4 s first.
        if (atShutdown) {
            EXPECT_TRUE(robot.WritePendingRobotFile());
        } else {
            now += std::chrono::seconds(4);
            robot.UpdateConfiguration();
        }
        EXPECT_FALSE(robot.IsRobotFileWritePending());
        EXPECT_TRUE(logs.Contains(LogLevel::INFO, "RobotMaster: robot configuration file " + path +
                                                      " written again after 7 failed tries"));
        tinyxml2::XMLDocument document;
        ASSERT_EQ(document.LoadFile(path.c_str()), tinyxml2::XML_SUCCESS);
        EXPECT_EQ(document.RootElement()->FirstChildElement("Brake")->IntAttribute("DOutChannel"), 7);
        // True means that nothing is left unwritten, so it is also the answer when there was
        // nothing to do.
        EXPECT_TRUE(robot.WritePendingRobotFile()) << "nothing is pending any more";
    }
}

// The robot ini is loaded by its exact name from the project, so a "r.xml.tarvik_tmp"
// left by a killed rewrite is never read.
TEST(RobotIniKill, KilledRewriteLeavesTheOldOrTheNewFile) {
    RobotDataRoot root;
    RobotMaster robot(0, true);
    robot.sleepFor = [](std::chrono::milliseconds) {};
    root.Write("r.xml", SixAxisIni("  <Brake Active=\"true\" DOutChannel=\"3\"/>\n"));
    robot.Init("Robot", "r", "r.xml");
    ASSERT_EQ(StateSingleton::m_Instance.GetSystemMode(), NORMAL);
    // These values differ from the file just loaded, so the old and the new content can be told
    // apart.
    robot.brakeDOutChannel = 4;
    robot.eStopDInChannel = 5;
    robot.eStopDelayMs = 200;

    Tarvik::Test::KillDuringSaveSetup setup;
    setup.name = "robot ini";
    setup.folder = root.RobotsFolder();
    // The lambda refers to the robot of this test, which therefore has to stay alive until the
    // macro below has finished.
    setup.save = [&robot] { robot.QueueUpdateRobotFile(); };
    // Only a temporary file that belongs to r.xml may be left over.
    setup.leftoverIgnored = [](std::filesystem::path const& relative) { return Tarvik::Test::IsTemporaryOf(relative, "r.xml"); };
    TARVIK_EXPECT_SAVE_SURVIVES_KILLS(setup);
}

// Follows a valid file through the whole start: Init builds the models, SetHomePos gives a pose,
// and FinishInit gets the cycle going, after which a state must be published.
TEST(RobotInit, SixAxisArmOnTheSimulatedBusInitialisesAndPublishes) {
    RobotDataRoot root;
    root.Write("Arm.xml", SixAxisIni());
    Tarvik::Test::LogCapture logs;
    RobotMaster robot(0, false);
    robot.sleepFor = [](std::chrono::milliseconds) {};
    robot.Init("Grendle", "MyRobots/Arm", "Arm.xml");

    EXPECT_EQ(StateSingleton::m_Instance.GetSystemMode(), NORMAL);
    EXPECT_EQ(robot.robotName, "Grendle");
    EXPECT_EQ(robot.kinematicType, "ArticulatedArm6Axis");
    ASSERT_NE(dynamic_cast<Kinematic::RobotKinematicArticulatedArm6Axis*>(robot.kinematic.get()), nullptr);
    auto* const protocol = dynamic_cast<Hardware::HardwareProtocolSimulation*>(robot.hardwareProtocol.get());
    ASSERT_NE(protocol, nullptr);
    EXPECT_EQ(protocol->GetRobotAxisCount(), 6u);
    // The robot was constructed with the simulation flag off; the bus protocol named in the file
    // turned it on.
    EXPECT_TRUE(robot.simulation);
    EXPECT_EQ(robot.timingMode, 2);
    EXPECT_DOUBLE_EQ(robot.jointVelocityLimits[3], 180.0);
    EXPECT_DOUBLE_EQ(robot.kinematic->cycleTimeForVelocities, 4.0);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "RobotMaster: 4 ms cycle time"));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Tarvik DebugMode: Off"));

    // Setting the joints must also update the Cartesian pose. If that step were skipped,
    // posCartRobot would still equal a default matrix.
    robot.SetHomePos(0, -90, 90, 0, 90, 0, 0, 0, 0);
    EXPECT_FLOAT_EQ(robot.workingState.posJointSetPoint[1], -90.0f);
    EXPECT_FALSE(robot.workingState.posCartRobot.Equals(DataTypes::Matrix44(), 1e-3f));

    robot.FinishInit();
    // No explicit precision was set, so the simulation decides the one used by the timer.
    EXPECT_EQ(robot.timer->m_Precision.load(), Timer::Simulation);
    EXPECT_FALSE(robot.hardwareBusy);
    robot.WaitForNewRobotState(); // the cycle runs and publishes
}

// The gripper programs are checked against is the one mounted on the robot
// initialised last: a project without a tool after one with a gripper, a
// second robot master, and a robot whose ini cannot be read mount none.
TEST(RobotInit, ARobotInitialisedAfterAGripperWasMountedHasNone) {
    // sameRobotMaster decides whether the second Init runs on the robot that holds the gripper or
    // on a new one; iniReadable decides whether it is given a file that exists.
    struct Case {
        char const* name;
        bool sameRobotMaster;
        bool iniReadable;
    };
    for (Case const& c : {Case{"the same robot master, a project without a tool", true, true},
                          Case{"another robot master", false, true},
                          Case{"an ini that cannot be read", true, false}}) {
        SCOPED_TRACE(c.name);
        RobotDataRoot root;
        Tarvik::Test::LogCapture logs;
        root.Write("Arm.xml", SixAxisIni());
        std::filesystem::create_directories(root.RobotsFolder().parent_path() / "Tools");
        // The stream is a temporary that is closed at the end of this statement, so the tool file
        // is completely written before SetTool reads it.
        std::ofstream(root.RobotsFolder().parent_path() / "Tools" / "Gripper.xml")
            << R"(<Tool><OFFSET OffsetX="0" OffsetY="0" OffsetZ="120" OffsetA="0" OffsetB="0" OffsetC="0"/>)"
               R"(<KINEMATIC Motion="None"/><INTERFACE Protocol="none"/></Tool>)";
        auto first = std::make_unique<RobotMaster>(0, true);
        first->sleepFor = [](std::chrono::milliseconds) {};
        first->Init("Grendle", "Arm", "Arm.xml");
        // Both assertions make sure that a gripper really was mounted; otherwise the empty names
        // expected at the end would prove nothing.
        ASSERT_TRUE(first->SetTool("Gripper.xml"));
        ASSERT_EQ(StateSingleton::m_Instance.robotGripper, "Gripper.xml");

        // The first robot stays alive while the second is initialised. The gripper name lives in
        // the shared singleton, so the second robot has to clear a name that it did not set.
        std::unique_ptr<RobotMaster> second;
        RobotMaster* next = first.get();
        if (!c.sameRobotMaster) {
            second = std::make_unique<RobotMaster>(0, true);
            second->sleepFor = [](std::chrono::milliseconds) {};
            next = second.get();
        }
        next->Init("Grendle", "Arm", c.iniReadable ? "Arm.xml" : "Missing.xml");
        // Having no tool is not a null pointer but a tool object with an empty file name.
        ASSERT_NE(next->kinematic->tool, nullptr);
        EXPECT_EQ(next->kinematic->tool->filename, "") << "a tool is mounted";
        EXPECT_EQ(StateSingleton::m_Instance.robotGripper, "");
    }
}

// Each robot has its own block, so the first one and its running cycle are gone before the second
// starts.
TEST(RobotInit, TimerPrecisionFollowsTheSettings) {
    RobotDataRoot root;
    root.Write("Arm.xml", SixAxisIni());
    {
        RobotMaster robot(0, false);
        robot.sleepFor = [](std::chrono::milliseconds) {};
        robot.Init("R", "Arm", "Arm.xml");
        // Set between Init and FinishInit, since the timer takes its precision over when the cycle
        // is started.
        robot.timerPrecision = Timer::BusyWait; // an explicit precision wins over the simulation flag
        robot.FinishInit();
        EXPECT_EQ(robot.timer->m_Precision.load(), Timer::BusyWait);
    }
    {
        RobotMaster robot(0, false);
        // Without an Init from a simulated file and without an explicit precision, preciseTiming
        // alone selects the busy-wait time slot.
        robot.preciseTiming = true;
        robot.StartMainLoop();
        EXPECT_EQ(robot.timer->m_Precision.load(), Timer::BusyWaitTimeSlot);
    }
}

// Links a protocol name and the simulation flag to the class that must be created. Each case fills
// one of the two expectations and switches the other off with -1 or 0.
struct ProtocolCase {
    char const* type;
    bool simulation;
    int expectInputs;   // the simulated protocol's inputs, -1: not simulated
    int canopenProfile; // 0: not CANopen
};

class RobotInitProtocols : public ::testing::TestWithParam<ProtocolCase> {};

// One CAN interface is requested per Init, whatever the protocol and even when the robot is
// simulated.
TEST_P(RobotInitProtocols, AreChosenByName) {
    ProtocolCase const& c = GetParam();
    RobotDataRoot root;
    root.Write("Arm.xml", SixAxisIni("", c.type));
    // Declared before the robot, so the counter outlives the factory that refers to it.
    int interfaces = 0;
    RobotMaster robot(0, c.simulation);
    robot.sleepFor = [](std::chrono::milliseconds) {};
    robot.canInterfaceFactory = [&interfaces] {
        ++interfaces;
        return std::make_shared<Hardware::CANInterfaceMemory>(std::make_shared<Hardware::CanBusMemory>());
    };
    robot.Init("R", "Arm", "Arm.xml");
    EXPECT_EQ(interfaces, 1);
    if (c.expectInputs >= 0) {
        auto* const simulated = dynamic_cast<Hardware::HardwareProtocolSimulation*>(robot.hardwareProtocol.get());
        ASSERT_NE(simulated, nullptr);
        EXPECT_EQ(simulated->GetDigitalInputCntDefault(), static_cast<unsigned>(c.expectInputs));
        // In simulation even an unknown protocol name leaves no fail reason, because the simulated
        // protocol takes its place.
        EXPECT_EQ(StateSingleton::m_Instance.GetSeriousFailReason(), "");
    }
    if (c.canopenProfile != 0) {
        auto* const canopen = dynamic_cast<Hardware::HardwareProtocolCANopen*>(robot.hardwareProtocol.get());
        ASSERT_NE(canopen, nullptr);
        EXPECT_EQ(canopen->GetProfile(), c.canopenProfile);
        // CANopen buses resolve the timing to 1, where the simulated bus in the tests above gives
        // 2.
        EXPECT_EQ(robot.timingMode, 1);
    }
}

// The three CANopen names differ only in the profile they select. With simulation on, the name
// still matters: it decides whether the simulated protocol offers 7 or 16 inputs, and the unknown
// Pigeon gets 7.
INSTANTIATE_TEST_SUITE_P(Cases, RobotInitProtocols,
                         ::testing::Values(ProtocolCase{"CANopen", false, -1, 2},
                                           ProtocolCase{"CANopen_Position", false, -1, 1},
                                           ProtocolCase{"CANopen_CSP", false, -1, 3},
                                           ProtocolCase{"BvkCANV3", true, 7, 0}, ProtocolCase{"Fairino", true, 16, 0},
                                           ProtocolCase{"Pigeon", true, 7, 0}));

} // namespace
} // namespace Tarvik
