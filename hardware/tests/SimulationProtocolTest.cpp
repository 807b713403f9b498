/*
 * Runs the simulated protocol on one thread: it reads a robot ini file from a temporary folder,
 * builds the module lists and exchanges set-points for measured values. Set-points travel in a
 * RobotState through SetJoints into the axes and come back through GetJoints, which takes effect
 * only after Connect. One fixture starts bare and reads its ini file on request; a second builds
 * on it with a fixed module set, whose order the position-axis table further down repeats by
 * index. Ini failures are read from the process-wide StateSingleton and from the captured log, so
 * tests that count log lines depend on what their setup has already logged.
 */
#include "hardware/tests/OutOfRangeText.h"
#include "hardware/tests/SimulationTestSupport.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tarvik::Hardware {
namespace {

using Logging::LogLevel;
using namespace Hardware::Test;
using Tarvik::Test::LogCapture;
using Tarvik::Test::TempDir;

// Status codes that the tests compare by equality, so an additional flag fails a test as surely as
// a missing one. They combine by bitwise or when several modules report different conditions.
constexpr uint32_t Enabled = HardwareProtocolSimulation::StateEnabled;
constexpr uint32_t MotorNotEnabled = HardwareProtocolSimulation::StateMotorNotEnabled;
constexpr uint32_t BusDead = HardwareProtocolSimulation::StateBusDead;
constexpr uint32_t ModuleDead = HardwareProtocolSimulation::StateModuleDead;

// A position axis gets by with the default maxVelocity of 0: it still reaches its set-point within
// one cycle. The limit matters to the velocity axis, which the cycle fixture gives 50.
ExternalAxis External(int canId, ExternalAxis::JointMode mode, double maxVelocity = 0.0) {
    ExternalAxis axis;
    axis.canId = canId;
    axis.jointMode = mode;
    axis.gearScale = 100.0;
    axis.maxVelocity = maxVelocity;
    return axis;
}

// Starts with no axes and no connection, and Configure is a separate call, so a test can also look
// at the protocol without any modules.
class SimulationProtocol : public ::testing::Test {
protected:
    // Three robot joints from the robot ini file, disconnected.
    void Configure(std::string const& bus = ThreeJoints) {
        // The name and the type differ on purpose of the checks: a mix-up of the two arguments
        // shows in robotName and robotType. A second call overwrites the same file, which lets a
        // test read another joint section into the same protocol.
        protocol.Init("Sim3", "MyRobots/Sim3", WriteFile(dir, "Sim3.xml", RobotIni(bus)));
    }

    // Members are destroyed in reverse order, so the protocol goes first while the log capture,
    // the folder and the guard still exist. Keep the protocol last: its destructor logs when it
    // disconnects.
    SeriousFailGuard guard;
    TempDir dir;
    LogCapture log;
    ExposedSimulation protocol{7, 7};
};

TEST_F(SimulationProtocol, RobotIniGivesOneReferencedEnabledAxisPerJoint) {
    Configure();
    EXPECT_EQ(StateSingleton::m_Instance.GetSystemMode(), NORMAL);
    EXPECT_EQ(protocol.robotName, "Sim3");
    EXPECT_EQ(protocol.robotType, "MyRobots/Sim3");
    ASSERT_EQ(protocol.GetRobotAxisCount(), 3u);
    int const ids[] = {0x10, 0x20, 0x30};
    // An axis is referenced and enabled from the reading alone; neither Connect nor EnableMotors
    // has been called here.
    for (unsigned int i = 0; i < 3; ++i) {
        auto const axis = protocol.GetRobotAxis(i);
        EXPECT_EQ(IdOf(axis), ids[i]);
        EXPECT_TRUE(axis->referenced);
        EXPECT_EQ(Flags(axis->GetState()), Enabled);
        EXPECT_TRUE(IsSimulated(axis->GetState()));
    }
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Protocol Simulation: 3 joints:"));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "   Joint 0: CAN ID 0x10"));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "   Joint 2: CAN ID 0x30"));
    // Referenced and enabled axes are not enough for an available position; the protocol is still
    // disconnected here.
    EXPECT_FALSE(protocol.IsPositionAvailable());
}

TEST_F(SimulationProtocol, TheSixAxisArmSectionGivesSixJoints) {
    std::string const robotIni = "<?xml version=\"1.0\"?>\n"
                                 "<Robot>\n"
                                 "    <BusConfiguration Protocol=\"Simulation\" CycleTimeMS=\"4\">\n"
                                 "        <Joints NrOfJoints=\"6\"/>\n"
                                 "        <Joint0 ID=\"1\"/>\n"
                                 "        <Joint1 ID=\"2\"/>\n"
                                 "        <Joint2 ID=\"3\"/>\n"
                                 "        <Joint3 ID=\"4\"/>\n"
                                 "        <Joint4 ID=\"5\"/>\n"
                                 "        <Joint5 ID=\"6\"/>\n"
                                 "    </BusConfiguration>\n"
                                 "</Robot>\n";
    protocol.Init("Sim6Axis", "Sim6Axis", WriteFile(dir, "Sim6Axis.xml", robotIni));
    EXPECT_EQ(StateSingleton::m_Instance.GetSystemMode(), NORMAL);
    ASSERT_EQ(protocol.GetRobotAxisCount(), 6u);
    EXPECT_EQ(IdOf(protocol.GetRobotAxis(5)), 6);
    // Identifiers are logged in hexadecimal with at least two digits, so the decimal 6 of the file
    // becomes 0x06.
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "   Joint 5: CAN ID 0x06"));
}

// Zero is the lowest valid count. It leaves the system mode NORMAL with an empty reason, whereas
// -2 in the failure table ends in reason 67.
TEST_F(SimulationProtocol, ZeroJointsIsNoFailure) {
    Configure("    <Joints NrOfJoints=\"0\"/>\n");
    EXPECT_EQ(protocol.GetRobotAxisCount(), 0u);
    EXPECT_EQ(StateSingleton::m_Instance.GetSystemMode(), NORMAL);
    EXPECT_EQ(StateSingleton::m_Instance.GetSeriousFailReason(), "");
}

TEST_F(SimulationProtocol, ReadingAgainReplacesTheRobotAxes) {
    Configure();
    // Holding the old axis keeps its memory in use, so the new axis cannot come to lie at the same
    // address and the comparison below really tells two objects apart.
    auto const first = protocol.GetRobotAxis(0);
    Configure("    <Joints NrOfJoints=\"1\"/>\n    <Joint0 ID=\"5\"/>\n");
    ASSERT_EQ(protocol.GetRobotAxisCount(), 1u);
    EXPECT_NE(protocol.GetRobotAxis(0), first);
    EXPECT_EQ(IdOf(protocol.GetRobotAxis(0)), 5);
}

// One way the reading can fail, with the two places it must show: the reason kept by
// StateSingleton and the line in the log.
struct IniFailure {
    // Also becomes the last part of the GoogleTest name, so it must be unique in the table and
    // made of letters and digits.
    char const* name;
    char const* file; // robot ini text; nullptr: no file at all, "/": a folder
    char const* reason;
    char const* fatalLine; // "%s" stands for the path
};

// Replaces the first "%s" only and returns a text without one unchanged, so rows whose log line
// names no path go through the same call.
std::string Expand(std::string text, std::string const& path) {
    auto const at = text.find("%s");
    return at == std::string::npos ? text : text.replace(at, 2, path);
}

class RobotIniFailures : public ::testing::TestWithParam<IniFailure> {
protected:
    SeriousFailGuard guard;
    TempDir dir;
    LogCapture log;
};

TEST_P(RobotIniFailures, GiveTheirReasonAndTheSeriousFailureMode) {
    IniFailure const& c = GetParam();
    // The path is fixed before anything exists there. The row then decides whether it stays empty,
    // becomes a folder or becomes a file.
    std::string path = (dir / "Robot.xml").string();
    if (c.file == nullptr) {
        // nothing written
    } else if (std::string(c.file) == "/") {
        // Here the path exists but cannot be read as a file. The expected result is the same as
        // for a missing file, so a mere check for existence would not do.
        std::filesystem::create_directory(path);
    } else {
        WriteFile(dir, "Robot.xml", c.file);
    }
    HardwareProtocolSimulation protocol(7, 7);
    protocol.Init("Robot", "Robot", path);
    EXPECT_EQ(StateSingleton::m_Instance.GetSeriousFailReason(), c.reason);
    EXPECT_EQ(StateSingleton::m_Instance.GetSystemMode(), SERIOUS_FAIL);
    EXPECT_TRUE(log.Contains(LogLevel::FATAL, Expand(c.fatalLine, path))) << Expand(c.fatalLine, path);
    // Exactly one fatal line means that the reading ends at the first failure: a missing Robot
    // element must not also be reported as a missing BusConfiguration or Joints line.
    EXPECT_EQ(log.Count(LogLevel::FATAL), 1);
}

std::string const Joints3 = "    <Joints NrOfJoints=\"3\"/>\n";

// The rows follow the order of the reading: file, XML, Robot, BusConfiguration, Joints,
// NrOfJoints, the joint line and its ID. A value that is no number or is negative gives the same
// reason as a missing attribute, and so does a count of 200000000. That count has to be refused
// early, because the axes are created from it before the joint lines are read. In
// JointsInsideJoints the Joint0 line is a child of Joints and is not found, since joint lines are
// expected beside Joints, directly in BusConfiguration.
IniFailure const iniFailures[] = {
    {"NoFile", nullptr, "61 Robot ini file not found", "Simulation: File %s not available!"},
    {"Folder", "/", "61 Robot ini file not found", "Simulation: File %s not available!"},
    {"NotXml", "Robot: <BusConfiguration", "62 Robot ini file not valid",
     "Simulation: could not read ini correctly: %s"},
    {"NoRobot", "<Roboter><BusConfiguration/></Roboter>", "63 Robot ini file not complete",
     "Simulation: line Robot not found in robot ini file!"},
    {"NoBusConfiguration", "<Robot><Kinematic Type=\"Cartesian3Axis\"/></Robot>", "64 Robot ini file not complete",
     "Simulation: line BusConfiguration not found in robot ini file!"},
    {"NoJoints", "<Robot><BusConfiguration><Joint0 ID=\"1\"/></BusConfiguration></Robot>",
     "66 Robot ini file not complete", "Simulation: line Joints not found in robot ini file!"},
    {"NoNrOfJoints", "<Robot><BusConfiguration><Joints/></BusConfiguration></Robot>", "67 Robot ini file not complete",
     "Simulation: attribute NrOfJoints not found in line Joints of robot ini file!"},
    {"NrOfJointsNotANumber", "<Robot><BusConfiguration><Joints NrOfJoints=\"six\"/></BusConfiguration></Robot>",
     "67 Robot ini file not complete", "Simulation: attribute NrOfJoints not found in line Joints of robot ini file!"},
    {"NrOfJointsNegative", "<Robot><BusConfiguration><Joints NrOfJoints=\"-2\"/></BusConfiguration></Robot>",
     "67 Robot ini file not complete", "Simulation: attribute NrOfJoints not found in line Joints of robot ini file!"},
    {"NrOfJointsBeyondTheBus", "<Robot><BusConfiguration><Joints NrOfJoints=\"200000000\"/></BusConfiguration></Robot>",
     "67 Robot ini file not complete", "Simulation: attribute NrOfJoints not found in line Joints of robot ini file!"},
    {"JointsInsideJoints",
     "<Robot><BusConfiguration><Joints NrOfJoints=\"1\"><Joint0 ID=\"1\"/></Joints></BusConfiguration></Robot>",
     "68 Robot ini file not complete", "Simulation: joint definition not found!"},
    {"NoID", "<Robot><BusConfiguration><Joints NrOfJoints=\"1\"/><Joint0/></BusConfiguration></Robot>",
     "69 Robot ini file not complete", "Simulation: joint ID not found!"},
    {"IDNotANumber", "<Robot><BusConfiguration><Joints NrOfJoints=\"1\"/><Joint0 ID=\"x\"/></BusConfiguration></Robot>",
     "69 Robot ini file not complete", "Simulation: joint ID not found!"},
    {"IDNegative", "<Robot><BusConfiguration><Joints NrOfJoints=\"1\"/><Joint0 ID=\"-3\"/></BusConfiguration></Robot>",
     "69 Robot ini file not complete", "Simulation: joint ID not found!"},
};

// The lambda names each instance after its row, so the first one runs as
// SimulationProtocol/RobotIniFailures.GiveTheirReasonAndTheSeriousFailureMode/NoFile and can be
// picked by a filter.
INSTANTIATE_TEST_SUITE_P(SimulationProtocol, RobotIniFailures, ::testing::ValuesIn(iniFailures),
                         [](auto const& info) { return std::string(info.param.name); });

// NrOfJoints creates three axes up front, each with its index as identifier. Joint0 is read
// completely: 16 is decimal and gives 0x10. Joint1 is missing, which ends the reading, so the
// third axis keeps identifier 2 and the ModuleDead state although the file does hold a Joint2
// line.
TEST_F(SimulationProtocol, AMissingJointStopsTheReadingAfterTheJointsBefore) {
    Configure("    <Joints NrOfJoints=\"3\"/>\n    <Joint0 ID=\"16\"/>\n    <Joint2 ID=\"48\"/>\n");
    EXPECT_EQ(StateSingleton::m_Instance.GetSeriousFailReason(), "68 Robot ini file not complete");
    EXPECT_EQ(StateSingleton::m_Instance.GetSystemMode(), SERIOUS_FAIL);
    ASSERT_EQ(protocol.GetRobotAxisCount(), 3u);
    EXPECT_EQ(IdOf(protocol.GetRobotAxis(0)), 0x10);
    EXPECT_EQ(IdOf(protocol.GetRobotAxis(1)), 1); // its state was given, its identifier not
    EXPECT_EQ(Flags(protocol.GetRobotAxis(1)->GetState()), Enabled);
    EXPECT_EQ(IdOf(protocol.GetRobotAxis(2)), 2);
    EXPECT_EQ(Flags(protocol.GetRobotAxis(2)->GetState()), ModuleDead);
    EXPECT_FALSE(log.Contains(LogLevel::INFO, "   Joint 2: CAN ID 0x30"));
}

// With three robot joints, 3 is the first invalid index. The other groups are empty, so there 0 is
// already past the end. The text is the caller's only hint which list was meant, hence one wording
// per group.
TEST_F(SimulationProtocol, GettersPastTheEndNameTheirGroup) {
    Configure();
    EXPECT_EQ(OutOfRangeText([&] { protocol.GetRobotAxis(3); }), "tried to access invalid robot axis number");
    EXPECT_EQ(OutOfRangeText([&] { protocol.GetExternalAxis(0); }), "tried to access invalid external axis number");
    EXPECT_EQ(OutOfRangeText([&] { protocol.GetToolAxis(0); }), "tried to access invalid tool axis number");
    EXPECT_EQ(OutOfRangeText([&] { protocol.GetPlatformAxis(0); }), "tried to access invalid platform axis number");
    EXPECT_EQ(OutOfRangeText([&] { protocol.GetDigitalIOModule(0); }),
              "tried to access invalid digital IO module number");
}

// Configure is not called, so there is nothing to combine. The result is still an object and not
// null, and it reads enabled although the protocol is disconnected; bus dead appears only once
// there are modules to report it.
TEST_F(SimulationProtocol, WithoutModulesTheCombinedStateIsEnabled) {
    auto const combined = protocol.GetCombinedState();
    ASSERT_NE(combined, nullptr);
    EXPECT_TRUE(combined->IsEnabled());
    EXPECT_EQ(combined->ToShortString(), "NoError");
}

// The counts go in signed and come out unsigned. Constructor and setters both turn a negative
// value into 0; without that, -1 would come out as a huge unsigned count.
TEST_F(SimulationProtocol, DefaultIOCountsAreNeverNegative) {
    HardwareProtocolSimulation other(7, -3);
    EXPECT_EQ(other.GetDigitalInputCntDefault(), 7u);
    EXPECT_EQ(other.GetDigitalOutputCntDefault(), 0u);
    other.SetDigitalInputCntDefault(-1);
    other.SetDigitalOutputCntDefault(12);
    EXPECT_EQ(other.GetDigitalInputCntDefault(), 0u);
    EXPECT_EQ(other.GetDigitalOutputCntDefault(), 12u);
}

TEST_F(SimulationProtocol, ConnectingIsLoggedOnceAndTheDestructorDisconnects) {
    EXPECT_FALSE(protocol.GetConnectionStatus());
    protocol.Connect();
    protocol.Connect();
    EXPECT_TRUE(protocol.GetConnectionStatus());
    EXPECT_TRUE(protocol.GetInterface()->IsConnected());
    EXPECT_EQ(protocol.GetInterface()->GetMessageDumpSize(), 0u);
    // This counts all INFO lines, not just the one about connecting. It holds because Configure
    // was not called, as the reading would have logged the joints too.
    EXPECT_EQ(log.Count(LogLevel::INFO), 1);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Simulation: connected"));
    {
        // The inner scope ends the second protocol's life while the log is still captured.
        // Clearing after its Connect leaves only what the destructor writes; the fixture's own
        // protocol stays connected and adds nothing.
        HardwareProtocolSimulation other(7, 7);
        other.Connect();
        log.Clear();
    }
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Simulation: disconnected"));
}

// Adds every kind of module to the three robot joints. The global axis order is robot 0 to 2,
// external 3 to 5, tool 6 and wheels 7 and 8; the IO module does not count as an axis. The
// protocol is left disconnected, so a test that expects motion has to call Connect itself.
class SimulationCycle : public SimulationProtocol {
protected:
    SimulationCycle() {
        Configure();
        // Slot -1 appends, so these three become external axes 0, 1 and 2 and take joints 6, 7 and
        // 8 of the RobotState. Changing their order changes which joint each test has to use.
        protocol.AddExternalJoint(External(0x40, ExternalAxis::Position), -1);
        protocol.AddExternalJoint(External(0x41, ExternalAxis::Velocity, 50.0), -1);
        protocol.AddExternalJoint(External(0x42, ExternalAxis::Torque, 50.0), -1);
        protocol.AddTool(CanId(0x50), 10.0f, 0.0f, -1);
        protocol.AddPlatform(PlatformAxes{{0x60, 0x61}, 2.0f});
        protocol.AddDIOModule(CanId(0x70), 8, 8, -1);
        for (int i = 0; i < DataTypes::RobotState::JointCount; ++i) {
            // Gives each joint a value of its own, 10.35 for joint 0 and 71.85 for joint 6, so an
            // axis that follows the wrong joint is noticed. The added 0.1 has no exact binary
            // form, which makes the exact comparisons also catch a value that is altered on its
            // way through the double in the axis.
            setPoint.posJointSetPoint[i] = 10.25f * static_cast<float>(i + 1) + 0.1f;
            // Above the limit of 50 given to the velocity axis, so that the limit takes effect.
            setPoint.jointVelSetPoint[i] = 80.0f;
        }
        setPoint.toolSetPoint[0] = 42.5f;
        // Both wheel values lie beyond one full turn, so reducing them to a range of 360 degrees
        // would show up as a wrong measured value.
        setPoint.platformJointSetPoint[0] = -720.3f;
        setPoint.platformJointSetPoint[1] = 361.7f;
        setPoint.velocityOverride = 50.0f;
    }

    DataTypes::RobotState setPoint;
    DataTypes::RobotState measured;
};

TEST_F(SimulationCycle, PositionSetPointsArePositionsInTheSameCycle) {
    protocol.Connect();
    protocol.SetJoints(setPoint);
    protocol.GetJoints(&measured);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(measured.posJointCurrent[i], setPoint.posJointSetPoint[i]) << i;
        // The target is a double and the set-point a float. Widening a float is exact, so plain
        // equality is right here.
        EXPECT_EQ(protocol.GetRobotAxis(static_cast<unsigned>(i))->targetPosition, setPoint.posJointSetPoint[i]);
    }
    // Joints 3 to 5 lie between the three robot axes and the first external axis at 6. Joint 3 has
    // a set-point of 41.1, but without an axis it must not be echoed back.
    EXPECT_EQ(measured.posJointCurrent[3], 0.0f); // no fourth robot axis
    EXPECT_EQ(measured.posJointCurrent[6], setPoint.posJointSetPoint[6]);
    EXPECT_EQ(measured.toolCurrent[0], 42.5f);
    EXPECT_EQ(measured.platformJointCurrent[0], -720.3f);
    EXPECT_EQ(measured.platformJointCurrent[1], 361.7f);
}

// The order of limit and override matters: 80 is first limited to 50 and then halved by the
// override of 50 percent, giving 25. Scaling first would give 40, which is below the limit and
// would pass unlimited.
TEST_F(SimulationCycle, AVelocityAxisTakesTheLimitedVelocityScaledByTheOverrideAndStandsStill) {
    protocol.Connect();
    auto const velocityAxis = protocol.GetExternalAxis(1);
    // A start position other than 0 tells standing still apart from being reset or never written.
    velocityAxis->actualPosition = 12.0;
    protocol.SetJoints(setPoint);
    EXPECT_DOUBLE_EQ(velocityAxis->targetVelocity, 25.0);
    EXPECT_DOUBLE_EQ(velocityAxis->actualPosition, 12.0);
    // Joint 7 belongs to external axis 1. The limit works on the magnitude, so -80 becomes -50 and
    // then -25.
    setPoint.jointVelSetPoint[7] = -80.0f;
    protocol.SetJoints(setPoint);
    EXPECT_DOUBLE_EQ(velocityAxis->targetVelocity, -25.0);
    // Below the limit and with full override the velocity passes unchanged.
    setPoint.jointVelSetPoint[7] = 30.0f;
    setPoint.velocityOverride = 100.0f;
    protocol.SetJoints(setPoint);
    EXPECT_DOUBLE_EQ(velocityAxis->targetVelocity, 30.0);
    protocol.GetJoints(&measured);
    EXPECT_EQ(measured.posJointCurrent[7], 12.0f);

    // The torque axis takes neither kind of set-point, although joint 8 is given the position
    // 92.35 and the velocity 80.
    auto const torqueAxis = protocol.GetExternalAxis(2);
    EXPECT_DOUBLE_EQ(torqueAxis->targetPosition, 0.0);
    EXPECT_DOUBLE_EQ(torqueAxis->targetVelocity, 0.0);
    EXPECT_DOUBLE_EQ(torqueAxis->actualPosition, 0.0);
}

// External axes configured with a free slot below them: each module follows
// and reports the joint of its own slot (E1 joint 6 to E3 joint 8), and a
// remove by slot takes that axis only.
TEST_F(SimulationProtocol, ExternalAxesKeepTheirSlotsWithAGapBelowThem) {
    struct Case {
        char const* name;
        std::vector<int> slots; // configured, in the order they are added
    };
    // The cases put the gap below, between and, in the last one, create it first: adding slot 2 to
    // an empty list has to leave room for 0 and 1, and adding slot 0 afterwards must fill its
    // place without moving E3.
    for (Case const& c : {Case{"E2 alone", {1}}, Case{"E1 and E3", {0, 2}}, Case{"E3 then E1", {2, 0}}}) {
        SCOPED_TRACE(c.name);
        // A protocol of its own for each case, since axes left over from the case before would
        // fill the gaps under test.
        ExposedSimulation sim(7, 7);
        sim.Init("Sim3", "MyRobots/Sim3", WriteFile(dir, "Sim3.xml", RobotIni(ThreeJoints)));
        for (int slot : c.slots) {
            sim.AddExternalJoint(External(0x40 + slot, ExternalAxis::Position), slot);
        }
        // The count follows the highest slot, not the number of configured axes: slots 0 and 2
        // give a count of 3.
        int const highest = *std::max_element(c.slots.begin(), c.slots.end());
        ASSERT_EQ(sim.GetExternalAxisCount(), static_cast<unsigned>(highest + 1));
        std::vector<std::shared_ptr<AxisModule>> const bySlot = sim.GetExternalAxes();
        ASSERT_EQ(bySlot.size(), static_cast<std::size_t>(highest + 1));
        for (int slot = 0; slot <= highest; ++slot) {
            bool const configured = std::find(c.slots.begin(), c.slots.end(), slot) != c.slots.end();
            // A free slot is held by a placeholder with identifier -1. This keeps the index of an
            // axis equal to its slot, which the mapping to joint 6 + slot relies on.
            EXPECT_EQ(IdOf(sim.GetExternalAxis(static_cast<unsigned>(slot))), configured ? 0x40 + slot : -1) << slot;
            EXPECT_EQ(bySlot[static_cast<std::size_t>(slot)], sim.GetExternalAxis(static_cast<unsigned>(slot)));
        }

        sim.Connect();
        DataTypes::RobotState setPoint;
        setPoint.posJointSetPoint[6] = 11.0f;
        setPoint.posJointSetPoint[7] = 22.0f;
        setPoint.posJointSetPoint[8] = 33.0f;
        DataTypes::RobotState measured;
        sim.SetJoints(setPoint);
        sim.GetJoints(&measured);
        for (int slot : c.slots) {
            auto const axis = sim.GetExternalAxis(static_cast<unsigned>(slot));
            EXPECT_DOUBLE_EQ(axis->actualPosition, setPoint.posJointSetPoint[6 + slot]) << slot;
            EXPECT_EQ(measured.posJointCurrent[6 + slot], setPoint.posJointSetPoint[6 + slot]) << slot;
        }
        // Free slots also receive a set-point, for example 11 and 33 with E2 alone, and must still
        // report 0 instead of passing it back.
        for (int slot = 0; slot < 3; ++slot) {
            if (std::find(c.slots.begin(), c.slots.end(), slot) == c.slots.end()) {
                EXPECT_EQ(measured.posJointCurrent[6 + slot], 0.0f) << "free slot " << slot;
            }
        }

        // The same slot again updates its axis; removing by slot leaves the others where they are.
        sim.AddExternalJoint(External(0x40 + highest, ExternalAxis::Position), highest);
        // An unchanged count shows that adding to an occupied slot did not append a second axis.
        EXPECT_EQ(sim.GetExternalAxisCount(), static_cast<unsigned>(highest + 1));
        int const lowest = *std::min_element(c.slots.begin(), c.slots.end());
        sim.RemoveExternalJoint(lowest);
        std::vector<std::shared_ptr<AxisModule>> const left = sim.GetExternalAxes();
        for (int slot : c.slots) {
            auto const index = static_cast<std::size_t>(slot);
            // A removed slot may show as a placeholder or as a list that has become shorter; both
            // are read as -1 here. With slots 0 and 2, removing 0 must leave 0x42 at index 2. With
            // E2 alone the list may end before index 1, hence the size check ahead of the access.
            EXPECT_EQ(index < left.size() ? IdOf(left[index]).GetValue() : -1, slot == lowest ? -1 : 0x40 + slot) << slot;
        }
    }
}

// Connect is left out on purpose. The set-points are not 0, so an exchange that went through would
// show in the positions or in the velocity axis.
TEST_F(SimulationCycle, NothingMovesWhileDisconnected) {
    protocol.SetJoints(setPoint);
    for (unsigned int i = 0; i < protocol.GetAllAxisCount(); ++i) {
        EXPECT_DOUBLE_EQ(protocol.GetAxis(i)->actualPosition, 0.0) << i;
        EXPECT_DOUBLE_EQ(protocol.GetAxis(i)->targetVelocity, 0.0) << i;
    }
}

// The position axes in global order (the robot joints, E1 in position mode,
// the tool, the two wheels) and where the measured state reports each.
struct PositionAxis {
    char const* name;
    unsigned int index;
    // Returns a reference, so that a test can change the set-point in place as well as read it.
    std::function<float&(DataTypes::RobotState&)> setPoint;
    std::function<float(DataTypes::RobotState const&)> measured;
};

// Repeats the module order of the SimulationCycle constructor and has to change along with it.
// Indices 4 and 5 are left out because the velocity and torque axes do not follow a position. The
// global index and the place in RobotState differ: E1 is axis 3 but joint 6.
std::vector<PositionAxis> PositionAxes() {
    std::vector<PositionAxis> axes;
    for (int j = 0; j < 3; ++j) {
        // The index is captured by value because the functions are called after the loop has
        // ended. The explicit float& return type is needed, as a lambda would otherwise return a
        // copy.
        axes.push_back({"robot joint", static_cast<unsigned>(j),
                        [j](DataTypes::RobotState& s) -> float& { return s.posJointSetPoint[j]; },
                        [j](DataTypes::RobotState const& s) { return s.posJointCurrent[j]; }});
    }
    axes.push_back({"E1", 3, [](DataTypes::RobotState& s) -> float& { return s.posJointSetPoint[6]; },
                    [](DataTypes::RobotState const& s) { return s.posJointCurrent[6]; }});
    axes.push_back({"tool", 6, [](DataTypes::RobotState& s) -> float& { return s.toolSetPoint[0]; },
                    [](DataTypes::RobotState const& s) { return s.toolCurrent[0]; }});
    for (int w = 0; w < 2; ++w) {
        axes.push_back({"wheel", static_cast<unsigned>(7 + w),
                        [w](DataTypes::RobotState& s) -> float& { return s.platformJointSetPoint[w]; },
                        [w](DataTypes::RobotState const& s) { return s.platformJointCurrent[w]; }});
    }
    return axes;
}

// A disabled axis stands where it is, as a drive without power: the
// set-points it receives become its target, not its position, until it is
// enabled again; a hand moves it, and it stays where the hand left it. An
// enabled axis cannot be moved by hand.
TEST_F(SimulationCycle, ADisabledAxisStandsWhereItIsUntilAHandMovesIt) {
    struct Case {
        char const* name;
        std::function<void(HardwareProtocolSimulation&)> disable;
    };
    // Both cases run on the same protocol. An error reset is listed because it too leaves the
    // motors disabled and must hold the axes in the same way.
    for (Case const& c : {Case{"disabled", [](HardwareProtocolSimulation& p) { p.EnableMotors(false); }},
                          Case{"error reset", [](HardwareProtocolSimulation& p) { p.ResetError(); }}}) {
        SCOPED_TRACE(c.name);
        // Brings the axes back to a known start for each case: enabled, they take setPoint again
        // wherever the case before left them.
        protocol.EnableMotors(true);
        protocol.Connect();
        DataTypes::RobotState next = setPoint;
        protocol.SetJoints(setPoint);
        c.disable(protocol);
        std::vector<PositionAxis> const axes = PositionAxes();
        for (PositionAxis const& axis : axes) {
            // Moves every set-point away from the position reached, joint 0 from 10.35 to 17.85.
            // After the next cycle its target has to be 17.85 and its position still 10.35.
            axis.setPoint(next) += 7.5f;
        }
        protocol.SetJoints(next);
        protocol.GetJoints(&measured);
        for (PositionAxis const& axis : axes) {
            SCOPED_TRACE(axis.index);
            EXPECT_EQ(axis.measured(measured), axis.setPoint(setPoint)) << axis.name << " followed while disabled";
            EXPECT_DOUBLE_EQ(protocol.GetAxis(axis.index)->targetPosition, axis.setPoint(next)) << axis.name;
        }

        for (PositionAxis const& axis : axes) {
            // Each axis gets a different position, from -3.25 for index 0 to -11.25 for index 8.
            // These values are exact in float too, so the measured values can be compared for
            // equality.
            EXPECT_TRUE(protocol.MoveByHand(axis.index, -3.25 - axis.index)) << axis.name;
        }
        EXPECT_FALSE(protocol.MoveByHand(protocol.GetAllAxisCount(), 1.0)); // past the end
        // Set-points keep arriving after the move by hand; neither of the two exchanges may pull
        // the axis back to its target.
        protocol.SetJoints(next);
        protocol.SetJoints(next);
        protocol.GetJoints(&measured);
        for (PositionAxis const& axis : axes) {
            EXPECT_EQ(axis.measured(measured), static_cast<float>(-3.25 - axis.index)) << axis.name << " " << axis.index;
        }

        // Enabling alone moves nothing: the axis still stands where the hand left it, and only the
        // following SetJoints takes it to the set-point.
        protocol.EnableMotors(true);
        for (PositionAxis const& axis : axes) {
            EXPECT_FALSE(protocol.MoveByHand(axis.index, 99.0)) << axis.name << " moved by hand while enabled";
            EXPECT_DOUBLE_EQ(protocol.GetAxis(axis.index)->actualPosition, -3.25 - axis.index) << axis.name;
        }
        protocol.SetJoints(next);
        protocol.GetJoints(&measured);
        for (PositionAxis const& axis : axes) {
            EXPECT_EQ(axis.measured(measured), axis.setPoint(next)) << axis.name << " " << axis.index;
        }
    }
}

// An axis stands nowhere until its first position set-point puts it there,
// also while it is disabled (the arm is where the controller starts it);
// a referencing run puts it at 0 like a set-point.
TEST_F(SimulationCycle, TheFirstSetPointPutsADisabledAxisThatStandsNowhereYet) {
    protocol.EnableMotors(false);
    // Works on a disabled axis and before Connect. It also counts as the first placement, which is
    // why axis 2 stays at 0 below and does not take its set-point of 30.85.
    protocol.ReferenceSingleJoint(protocol.GetRobotAxis(2));
    protocol.Connect();
    protocol.SetJoints(setPoint);
    protocol.GetJoints(&measured);
    std::vector<PositionAxis> const axes = PositionAxes();
    for (PositionAxis const& axis : axes) {
        EXPECT_EQ(axis.measured(measured), axis.index == 2 ? 0.0f : axis.setPoint(setPoint))
            << axis.name << " " << axis.index;
    }
    DataTypes::RobotState next = setPoint;
    for (PositionAxis const& axis : axes) {
        axis.setPoint(next) += 7.5f;
    }
    // By now every position axis has its place, so this second set-point must change nothing:
    // joint 0 stays at 10.35 and does not go to 17.85.
    protocol.SetJoints(next);
    protocol.GetJoints(&measured);
    for (PositionAxis const& axis : axes) {
        EXPECT_EQ(axis.measured(measured), axis.index == 2 ? 0.0f : axis.setPoint(setPoint))
            << axis.name << " " << axis.index << " followed while disabled";
    }
}

TEST_F(SimulationCycle, EnablingDisablingAndResettingTakeEffectAtOnce) {
    // Disconnected: the commands work all the same.
    protocol.EnableMotors(false);
    EXPECT_FALSE(protocol.IsMotorsEnabled());
    for (unsigned int i = 0; i < protocol.GetAllAxisCount(); ++i) {
        // Read from the modules themselves, which keep their own state while disconnected. The bus
        // dead state appears in the copies that GetModuleStates hands out.
        EXPECT_EQ(Flags(protocol.GetAxis(i)->GetState()), MotorNotEnabled) << i;
    }
    // Kept to compare the object itself after the reset further down, not only its flags. Enabling
    // and disabling concern the axes alone.
    auto const ioState = protocol.GetDigitalIOModule(0)->GetState();
    EXPECT_EQ(Flags(ioState), Enabled);

    protocol.EnableMotors(true);
    EXPECT_TRUE(protocol.IsMotorsEnabled());
    EXPECT_EQ(Flags(protocol.GetPlatformAxis(1)->GetState()), Enabled);

    protocol.ResetError();
    EXPECT_FALSE(protocol.IsMotorsEnabled());
    EXPECT_EQ(Flags(protocol.GetToolAxis(0)->GetState()), MotorNotEnabled);
    EXPECT_EQ(protocol.GetDigitalIOModule(0)->GetState(), ioState); // IO modules keep their state

    protocol.EnableMotors(true);
    // An axis without a state counts as not enabled, so a single one is enough to turn the answer
    // for the whole robot to false.
    protocol.GetExternalAxis(0)->SetState(nullptr);
    EXPECT_FALSE(protocol.IsMotorsEnabled());

    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Simulation: enabling motors"));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Simulation: disabling motors"));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Simulation: resetting errors"));
    EXPECT_TRUE(HardwareProtocolSimulation(7, 7).IsMotorsEnabled()); // no axes at all
}

TEST_F(SimulationCycle, ModuleStatesAreFreshCopiesAndBusDeadWhileDisconnected) {
    // Joins the five module lists so that one loop can check them all. The base module is not a
    // list and is checked separately.
    auto const all = [](Status::ModuleStates const& states) {
        std::vector<Status::ModuleStates::Entry> flat;
        for (auto const* list :
             {&states.robotAxes, &states.externalAxes, &states.toolAxes, &states.platformAxes, &states.ioModules}) {
            flat.insert(flat.end(), list->begin(), list->end());
        }
        return flat;
    };
    Status::ModuleStates states = protocol.GetModuleStates();
    EXPECT_EQ(states.robotAxes.size(), 3u);
    EXPECT_EQ(states.externalAxes.size(), 3u);
    EXPECT_EQ(states.toolAxes.size(), 1u);
    EXPECT_EQ(states.platformAxes.size(), 2u);
    EXPECT_EQ(states.ioModules.size(), 1u);
    EXPECT_FALSE(states.baseModule.has_value());
    for (auto const& state : all(states)) {
        // The modules themselves are enabled at this point; while disconnected, the copies report
        // BusDead in place of that.
        EXPECT_EQ(Flags(state), BusDead);
        EXPECT_TRUE(IsSimulated(state));
    }
    EXPECT_TRUE(protocol.GetCombinedState()->IsBusDead());

    protocol.Connect();
    protocol.ResetError();
    // A module without a state must not put a null entry into the result; its copy reads
    // ModuleDead instead.
    protocol.GetToolAxis(0)->SetState(nullptr);
    states = protocol.GetModuleStates();
    EXPECT_EQ(Flags(states.robotAxes[0]), MotorNotEnabled);
    EXPECT_NE(states.robotAxes[0], protocol.GetRobotAxis(0)->GetState()); // a copy, not the module's object
    EXPECT_TRUE(IsSimulated(states.robotAxes[0]));
    EXPECT_EQ(Flags(states.toolAxes[0]), ModuleDead);
    EXPECT_EQ(Flags(states.ioModules[0]), Enabled);
    // The reset axes give MotorNotEnabled and the tool without a state gives ModuleDead. The IO
    // module is still enabled but adds nothing to the combined code.
    EXPECT_EQ(protocol.GetCombinedState()->GetStatusCodeCANV2(), MotorNotEnabled | ModuleDead);

    protocol.EnableMotors(true);
    EXPECT_EQ(Flags(states.robotAxes[0]), MotorNotEnabled); // the caller's copy stays as it was
}

TEST_F(SimulationCycle, ReadingModuleStatesIntoASetGivesWhatGetModuleStatesGives) {
    Status::ModuleStates into;
    // The first call fills an empty set, so the entries have to be created here; later calls find
    // them in place.
    protocol.ReadModuleStates(into);
    EXPECT_EQ(into, protocol.GetModuleStates());
    EXPECT_EQ(Flags(into.robotAxes[0]), BusDead);
    EXPECT_TRUE(IsSimulated(into.robotAxes[0]));

    protocol.Connect();
    protocol.ResetError();
    protocol.GetToolAxis(0)->SetState(nullptr);
    // A plain pointer is enough, since the set itself keeps the object alive. The next read turns
    // this very object from BusDead into MotorNotEnabled, so whoever holds a pointer into the set
    // sees its values change.
    auto const* const kept = into.robotAxes[0].get();
    protocol.ReadModuleStates(into);
    EXPECT_EQ(into, protocol.GetModuleStates());
    EXPECT_FALSE(into.baseModule.has_value());
    EXPECT_EQ(into.robotAxes[0].get(), kept); // the set's own object, updated
    EXPECT_NE(into.robotAxes[0], protocol.GetRobotAxis(0)->GetState());
    EXPECT_EQ(Flags(into.robotAxes[0]), MotorNotEnabled);
    EXPECT_EQ(Flags(into.toolAxes[0]), ModuleDead);

    protocol.EnableMotors(true);
    EXPECT_EQ(Flags(into.robotAxes[0]), MotorNotEnabled); // the caller's set stays as it was
    protocol.ReadModuleStates(into);
    EXPECT_EQ(Flags(into.robotAxes[0]), Enabled);
}

TEST_F(SimulationCycle, ReferencingIsDoneWhenTheCallReturns) {
    auto const axis = protocol.GetRobotAxis(1);
    // Position and flag are set by hand to values the call has to undo; the axis would otherwise
    // already be at 0 and not referencing.
    axis->actualPosition = 33.0;
    axis->referencing = true;
    // Drops the lines logged while the fixture was being built, so that the counts below cover
    // only the commands.
    log.Clear();
    protocol.ReferenceSingleJoint(axis);
    EXPECT_DOUBLE_EQ(axis->actualPosition, 0.0);
    EXPECT_TRUE(axis->referenced);
    EXPECT_FALSE(axis->referencing);
    // One referenced joint is enough for the whole robot here, because the other axes were
    // referenced from the start.
    EXPECT_TRUE(protocol.referenced);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Simulation: referencing axis with ID 0x20"));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Simulation: robot is referenced now"));
    // One line for the axis and one for the robot's answer. The second is written only when that
    // answer changes, so the next command logs a single line.
    EXPECT_EQ(log.Count(LogLevel::INFO), 2);

    log.Clear();
    protocol.SetToZeroPos(protocol.GetExternalAxis(0));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Simulation: setting axis with ID 0x40 to 0"));
    EXPECT_EQ(log.Count(LogLevel::INFO), 1); // the referenced answer has not changed

    protocol.GetExternalAxis(2)->referenced = false;
    protocol.GetToolAxis(0)->referenced = false; // not part of the answer
    // The flags were written directly on the axes, so the check is called to bring the protocol's
    // own answer up to date.
    protocol.CheckReferencingStatus();
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Simulation: robot is NOT referenced"));
    EXPECT_FALSE(protocol.referenced);
    EXPECT_FALSE(protocol.IsReferenced());
}

TEST_F(SimulationCycle, PlatformAxesGoToZeroWithoutTouchingTheirFlags) {
    auto const wheel = protocol.GetPlatformAxis(1);
    wheel->actualPosition = 90.0;
    // Cleared beforehand to show the difference from ReferenceSingleJoint, which sets this flag:
    // here the wheel goes to 0 and stays unreferenced.
    wheel->referenced = false;
    protocol.GetRobotAxis(0)->actualPosition = 5.0;
    log.Clear();
    protocol.SetPlatformJointsToZeroPos();
    EXPECT_DOUBLE_EQ(wheel->actualPosition, 0.0);
    EXPECT_FALSE(wheel->referenced);
    EXPECT_DOUBLE_EQ(protocol.GetRobotAxis(0)->actualPosition, 5.0);
    // Also unlike the commands for single axes, this one logs nothing at any level.
    EXPECT_EQ(log.Fetch().size(), 0u);
}

} // namespace
} // namespace Tarvik::Hardware
