// The robot ini section of the CANopen protocol, its node map and the
// editing of external axes and IO nodes.

#include "hardware/HardwareProtocolCANopen.h"
#include "hardware/tests/CanOpenTestSupport.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace Tarvik::Hardware {
namespace {

using Logging::LogLevel;
using Profile = AxisModuleCanOpen::CANopenProfile;

struct IniCase {
    char const* name;
    std::string ini;
    char const* reason;
    char const* line;
};

std::string Bus(std::string const& attributes, std::string const& body) {
    return "<Robot><BusConfiguration " + attributes + ">" + body + "</BusConfiguration><Referencing/></Robot>";
}

constexpr char const* Timing = "CycleTimeMS=\"10\" GapMS=\"0\" SyncGapMS=\"0\" UsePDOs=\"true\"";
std::string const OneJoint = "<Joints NrOfJoints=\"1\"/>";

class CanOpenIniFailures : public ::testing::TestWithParam<IniCase> {
protected:
    CanOpenTest::SystemStateGuard guard;
    Tarvik::Test::TempDir dir;
    Tarvik::Test::LogCapture logs;
};

TEST_P(CanOpenIniFailures, NameTheirReason) {
    IniCase const& c = GetParam();
    std::string path = (dir / "robot.xml").string();
    if (c.ini != "missing") {
        std::ofstream(path) << c.ini;
    }
    HardwareProtocolCANopen protocol(nullptr, Profile::IPO);
    protocol.Init("Bot", "TestBot", path);
    EXPECT_EQ(StateSingleton::m_Instance.GetSystemMode(), SERIOUS_FAIL);
    EXPECT_EQ(StateSingleton::m_Instance.GetSeriousFailReason(), c.reason);
    std::string line = c.line;
    if (line.find("%s") != std::string::npos) {
        line.replace(line.find("%s"), 2, path);
    }
    LogLevel const level = std::string(c.reason).rfind("72", 0) == 0 ? LogLevel::ERROR : LogLevel::FATAL;
    EXPECT_TRUE(logs.Contains(level, line)) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, CanOpenIniFailures,
    ::testing::Values(
        IniCase{"NoFile", "missing", "61 Protocol Ini file not found", "ProtocolCANopen: File %s not available!"},
        IniCase{"NotXml", "<Robot>", "62 Protocol Ini file not valid",
                "ProtocolCANopen: could not read ini correctly: %s"},
        IniCase{"NoRobot", "<Other/>", "33 Robot ini file not complete",
                "ProtocolCANopen: line Robot not found in robot ini file!"},
        IniCase{"NoBus", "<Robot/>", "34 Robot ini file not complete",
                "ProtocolCANopen: line BusConfiguration not found in robot ini file!"},
        IniCase{"NoCycle", Bus("GapMS=\"0\"", OneJoint), "36 Robot ini file not complete",
                "ProtocolCANopen: attribute CycleTimeMS not found in line BusConfiguration of robot ini file!"},
        IniCase{"ZeroCycle", Bus("CycleTimeMS=\"0\" GapMS=\"0\"", OneJoint), "36 Robot ini file not complete",
                "ProtocolCANopen: attribute CycleTimeMS not found in line BusConfiguration of robot ini file!"},
        IniCase{"NoGap", Bus("CycleTimeMS=\"10\"", OneJoint), "65 Protocol Ini file not complete",
                "ProtocolCANopen: attribute GapMS not found in line BusConfiguration of robot ini file!"},
        IniCase{"NoJoints", Bus(Timing, ""), "66 Protocol Ini file not complete",
                "ProtocolCANopen: line Joints not found in robot ini file!"},
        IniCase{"NegativeJoints", Bus(Timing, "<Joints NrOfJoints=\"-1\"/>"), "67 Protocol Ini file not complete",
                "ProtocolCANopen: attribute NrOfJoints not found in line Joints of project file!"},
        IniCase{"SevenJoints", Bus(Timing, "<Joints NrOfJoints=\"7\"/>"), "67 Protocol Ini file not complete",
                "ProtocolCANopen: attribute NrOfJoints not found in line Joints of project file!"},
        IniCase{"JointInsideJoints", Bus(Timing, "<Joints NrOfJoints=\"1\"><Joint0 ID=\"1\"/></Joints>"),
                "68 Protocol Ini file not complete", "ProtocolCANopen: joint definition not found!"},
        IniCase{"NoId", Bus(Timing, OneJoint + "<Joint0 GearScale=\"1\" GearZero=\"0\"/>"),
                "69 Protocol Ini file not complete", "ProtocolCANopen: joint ID not found!"},
        IniCase{"IdZero", Bus(Timing, OneJoint + "<Joint0 ID=\"0\" GearScale=\"1\" GearZero=\"0\"/>"),
                "69 Protocol Ini file invalid", "ProtocolCANopen: joint ID 0 out of range (1..127)!"},
        IniCase{"Id128", Bus(Timing, OneJoint + "<Joint0 ID=\"128\" GearScale=\"1\" GearZero=\"0\"/>"),
                "69 Protocol Ini file invalid", "ProtocolCANopen: joint ID 128 out of range (1..127)!"},
        IniCase{"ScaleText", Bus(Timing, OneJoint + "<Joint0 ID=\"1\" GearScale=\"many\" GearZero=\"0\"/>"),
                "70 Protocol Ini file not complete", "ProtocolCANopen: joint GearScale not found!"},
        IniCase{"NoZero", Bus(Timing, OneJoint + "<Joint0 ID=\"1\" GearScale=\"1\"/>"),
                "71 Protocol Ini file not complete", "ProtocolCANopen: joint GearZero not found!"},
        IniCase{"NoReferencing",
                "<Robot><BusConfiguration CycleTimeMS=\"10\" GapMS=\"0\"><Joints NrOfJoints=\"0\"/>"
                "</BusConfiguration></Robot>",
                "72 Protocol Ini file not complete", "ProtocolCANopen: line Referencing not found in project file!"}),
    [](auto const& info) { return std::string(info.param.name); });

class CanOpenConfig : public ::testing::Test {
protected:
    void Read(std::string const& ini, Profile profile = Profile::IPO) {
        protocol = std::make_unique<HardwareProtocolCANopen>(nullptr, profile);
        std::ofstream(dir / "robot.xml") << ini;
        protocol->Init("Bot", "TestBot", (dir / "robot.xml").string());
    }

    CanOpenTest::SystemStateGuard guard;
    Tarvik::Test::TempDir dir;
    Tarvik::Test::LogCapture logs;
    std::unique_ptr<HardwareProtocolCANopen> protocol;
};

TEST_F(CanOpenConfig, ReadsJointsAndSettings) {
    Read("<Robot><BusConfiguration CycleTimeMS=\"8\" GapMS=\"0.5\" UsePDOs=\"false\"><Joints NrOfJoints=\"2\"/>"
         "<Joint0 ID=\"4\" GearScale=\"2.5\" GearZero=\"0\"/><Joint1 ID=\"4\" GearScale=\"3\" GearZero=\"-7\"/>"
         "</BusConfiguration><Referencing Mandatory=\"false\"/></Robot>");
    EXPECT_EQ(StateSingleton::m_Instance.GetSystemMode(), NORMAL);
    EXPECT_EQ(protocol->cycleTimeMS, 8);
    EXPECT_FLOAT_EQ(protocol->gapMS, 0.5f);
    EXPECT_FALSE(protocol->usePDOs);
    EXPECT_FALSE(protocol->referencingMandatory);
    ASSERT_EQ(protocol->GetRobotAxisCount(), 2u);
    EXPECT_DOUBLE_EQ(protocol->GetRobotAxis(1)->gearZero, -7.0);
    // Two joints on one node: the map holds the later one.
    EXPECT_EQ((*protocol->GetIdMap())[4], std::dynamic_pointer_cast<CanOpenModule>(protocol->robotAxes[1]));
    EXPECT_TRUE(logs.Contains(LogLevel::WARN, "ProtocolCANopen: attribute SyncGapMS not found in line BusConfiguration "
                                              "of robot ini file! Using default value 0 ms."));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "   Joint 1: CAN ID 0x04 - GearScale 3.000 - GearZero -7.000 - GearPlay "
                                              "0.000 - GearPlayInc 0.000"));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Protocol ProtocolCANopen: Referencing mandatory: false"));
    EXPECT_THROW(protocol->GetRobotAxis(2), std::out_of_range);
    try {
        protocol->GetRobotAxis(2);
    } catch (std::out_of_range const& e) {
        EXPECT_EQ(std::string(e.what()).rfind("tried to access invalid robot axis number: ", 0), 0u);
    }
}

TEST_F(CanOpenConfig, MissingUsePdosWarnsAndKeepsPdos) {
    Read(Bus("CycleTimeMS=\"10\" GapMS=\"0\" SyncGapMS=\"0\"", "<Joints NrOfJoints=\"0\"/>"));
    EXPECT_TRUE(protocol->usePDOs);
    EXPECT_TRUE(logs.Contains(
        LogLevel::WARN, "ProtocolCANopen: attribute UsePDOs not found in line BusConfiguration of robot ini file!"));
}

TEST_F(CanOpenConfig, PositionProfileWithPdosIsRefused) {
    Read(Bus(Timing, "<Joints NrOfJoints=\"0\"/>"), Profile::Position);
    EXPECT_EQ(StateSingleton::m_Instance.GetSystemMode(), SERIOUS_FAIL);
    EXPECT_EQ(StateSingleton::m_Instance.GetSeriousFailReason(), "73 Protocol Ini file invalid");
    bool named = false;
    for (auto const& entry : logs.Fetch()) {
        named = named || (entry.level == LogLevel::FATAL && entry.message.find("UsePDOs") != std::string::npos);
    }
    EXPECT_TRUE(named);
}

TEST_F(CanOpenConfig, ExternalAxesAreAddedUpdatedReplacedAndRemoved) {
    Read(Bus(Timing, "<Joints NrOfJoints=\"0\"/>"));
    ExternalAxis axis;
    axis.canId = 128;
    protocol->AddExternalJoint(axis, 0);
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "CANopen: CAN ID 0x80 for External Joint is out of range (1..127)"));
    EXPECT_EQ(protocol->GetExternalAxisCount(), 0u);
    axis.canId = 10;
    axis.gearScale = 2.0;
    protocol->AddExternalJoint(axis, 0);
    auto const first = protocol->GetExternalAxis(0);
    axis.jointMode = ExternalAxis::Velocity;
    axis.gearScale = 4.0;
    protocol->AddExternalJoint(axis, 0);
    EXPECT_EQ(protocol->GetExternalAxis(0), first);
    EXPECT_EQ(first->motionMode, AxisModule::MotionModeVelocity);
    EXPECT_DOUBLE_EQ(first->gearScale, 4.0);
    axis.canId = 11;
    protocol->AddExternalJoint(axis, 0);
    EXPECT_NE(protocol->GetExternalAxis(0), first);
    EXPECT_EQ((*protocol->GetIdMap())[10], nullptr);
    EXPECT_NE((*protocol->GetIdMap())[11], nullptr);
    protocol->RemoveExternalJoint(2); // past the end: nothing
    EXPECT_EQ(protocol->GetExternalAxisCount(), 1u);
    protocol->RemoveExternalJoint(-1);
    EXPECT_EQ(protocol->GetExternalAxisCount(), 0u);
    EXPECT_EQ((*protocol->GetIdMap())[11], nullptr);
}

TEST_F(CanOpenConfig, IoNodesAreNumberedConsecutively) {
    Read(Bus(Timing, "<Joints NrOfJoints=\"0\"/>"));
    protocol->AddDIOModule(DeviceID(20), 8, 8, -1);
    protocol->AddDIOModule(DeviceID(21), 16, 4, -1);
    protocol->AddDIOModule(DeviceID(22), 4, 2, -1);
    std::vector<uint32_t> inputs;
    std::vector<uint32_t> outputs;
    for (unsigned k = 0; k < 3; ++k) {
        inputs.push_back(protocol->GetDigitalIOModule(k)->inputOffset);
        outputs.push_back(protocol->GetDigitalIOModule(k)->outputOffset);
    }
    EXPECT_EQ(inputs, (std::vector<uint32_t>{0, 8, 24}));
    EXPECT_EQ(outputs, (std::vector<uint32_t>{0, 8, 12}));
    // The same id at the same place changes nothing, not even the counts.
    protocol->AddDIOModule(DeviceID(21), 70, 70, 1);
    EXPECT_EQ(protocol->GetDigitalIOModule(1)->inputCount, 16u);
    protocol->AddDIOModule(DeviceID(23), 70, 1, 1);
    EXPECT_EQ(protocol->GetDigitalIOModule(1)->inputCount, 64u);
    protocol->RemoveDIOModule(-1);
    EXPECT_EQ(protocol->GetDigitalIOModuleCount(), 2u);
    EXPECT_EQ((*protocol->GetIdMap())[22], nullptr);
    protocol->AddDIOModule(DeviceID(0), 1, 1, -1);
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "CANopen: CAN ID 0x00 for DIO module is out of range (1..127)"));
}

TEST_F(CanOpenConfig, DigitalSlotsOfTheIoNodes) {
    Read(Bus(Timing, "<Joints NrOfJoints=\"0\"/>"));
    protocol->AddDIOModule(DeviceID(20), 8, 16, -1);
    auto const io = std::dynamic_pointer_cast<DigitalIOModuleCanOpen>(protocol->GetDigitalIOModule(0));
    io->inputs = 0xFF;
    bool inputs[64]{};
    protocol->GetDigitalInputs(inputs);
    for (int slot = 18; slot < 32; ++slot) {
        EXPECT_EQ(inputs[slot], slot >= 20 && slot < 28) << slot;
    }
    bool outputs[64]{};
    outputs[20] = outputs[29] = outputs[30] = true;
    protocol->SetDigitalOutputs(outputs);
    EXPECT_EQ(io->outputs, 0x201u);
}

} // namespace
} // namespace Tarvik::Hardware
