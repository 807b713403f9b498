/*
 * Loads tools from XML files in a temporary data root and checks which kind comes out, what values
 * it holds, and what is logged or thrown when a file is refused. The fixture points the rootPath
 * of StateSingleton at that root, and names are looked up below its Data/Tools folder. CreateTool
 * turns a failed load into a null pointer and a logged error, while Init and
 * ReadGripperProtocolFromFile throw ToolConfigurationException, so the two ways are tested apart.
 * The root is shared by the whole process and has to be restored after a test. The last test needs
 * no file and checks what Update publishes.
 */
#include "kinematics/Tool.h"

#include "state/StateSingleton.h"
#include "testsupport/LogCapture.h"
#include "foundation/StringUtils.h"
#include "kinematics/ToolBus.h"
#include "kinematics/ToolCobotPump.h"
#include "kinematics/ToolOneChannelDigital.h"
#include "kinematics/ToolStatic.h"
#include "kinematics/ToolTwoChannelDigital.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace Tarvik::Kinematic::Tool {
namespace {

namespace fs = std::filesystem;
using Logging::LogLevel;

// A data root in a temporary folder, with Data/Tools below it.
class ToolFiles : public ::testing::Test {
protected:
    // The old root is saved in the initializer list, before the body replaces it. Clearing the log
    // drops whatever the setup wrote, so counts start at zero for the test.
    ToolFiles() : m_OldRoot(StateSingleton::m_Instance.rootPath) {
        StateSingleton::m_Instance.rootPath = m_Dir.Path();
        fs::create_directories(Tools());
        logs.Clear();
    }
    // The destructor body runs before the members are destroyed, so the shared root is put back
    // while the temporary folder object is still alive.
    ~ToolFiles() override { StateSingleton::m_Instance.rootPath = m_OldRoot; }

    fs::path Tools() const { return m_Dir.Path() / "Data" / "Tools"; }

    // Writes a file below the data root (or anywhere below the temporary folder).
    fs::path Write(fs::path const& relative, std::string const& content) const {
        fs::path const path = m_Dir.Path() / relative;
        // Creates sub-folders on the way, so names such as "Kinds/T.xml" work. The stream is a
        // temporary that closes at the end of its statement, so the content is written out before
        // a tool reads it; an existing file is overwritten, which the case loops rely on.
        fs::create_directories(path.parent_path());
        std::ofstream(path) << content;
        return path;
    }
    fs::path WriteTool(std::string const& name, std::string const& content) const {
        return Write(fs::path("Data") / "Tools" / name, content);
    }

    Tarvik::Test::LogCapture logs;

private:
    Tarvik::Test::TempDir m_Dir;
    fs::path m_OldRoot;
};

// With the defaults this is a complete file that loads: Motion is given because it is required,
// while an OFFSET element without attributes is enough.
std::string ToolXml(std::string const& interfaceAttributes, std::string const& kinematic = R"(Motion="Digital")",
                    std::string const& offset = "") {
    return "<Tool><OFFSET " + offset + "/><KINEMATIC " + kinematic + "/><INTERFACE " + interfaceAttributes +
           "/></Tool>";
}

TEST_F(ToolFiles, ProtocolChoosesTheKind) {
    struct Case {
        std::string protocol;
        std::function<bool(Tool const*)> isKind;
    };
    std::vector<Case> const cases{
        {"Digital", [](Tool const* t) { return dynamic_cast<ToolOneChannelDigital const*>(t) != nullptr; }},
        {"DIGITAL1CHANNEL", [](Tool const* t) { return dynamic_cast<ToolOneChannelDigital const*>(t) != nullptr; }},
        {"digital2channel", [](Tool const* t) { return dynamic_cast<ToolTwoChannelDigital const*>(t) != nullptr; }},
        {"CobotPump", [](Tool const* t) { return dynamic_cast<ToolCobotPump const*>(t) != nullptr; }},
        {"Bus", [](Tool const* t) { return dynamic_cast<ToolBus const*>(t) != nullptr; }},
        {"None", [](Tool const* t) { return dynamic_cast<ToolStatic const*>(t) != nullptr; }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.protocol);
        // One file carries the required attributes of the kinds in the table, so that none logs a
        // missing one, and the attributes a kind does not use must go unnoticed. The mixed case of
        // the protocol names must not matter, and the tool stores them in lower case.
        WriteTool("Kinds/T.xml", ToolXml("Protocol=\"" + c.protocol +
                                         "\" ChannelEnable=\"1\" ChannelOpenClose=\"2\" ChannelOpen=\"2\" "
                                         "ChannelClose=\"3\" ChannelSuction=\"1\" ChannelBlowoff=\"2\" "
                                         "BusID=\"5\" GearScale=\"2\" GearZero=\"1\""));
        EXPECT_EQ(Tool::ReadGripperProtocolFromFile("Kinds/T.xml"), StringUtils::ToLower(c.protocol));
        auto const tool = CreateTool("Kinds/T.xml");
        ASSERT_NE(tool, nullptr);
        EXPECT_TRUE(c.isKind(tool.get()));
        EXPECT_EQ(tool->protocol, StringUtils::ToLower(c.protocol));
        EXPECT_EQ(tool->filename, "Kinds/T.xml");
    }
    EXPECT_EQ(logs.Count(LogLevel::ERROR), 0);
}

TEST_F(ToolFiles, UnknownProtocolAndEmptyNameGiveNoToolSilently) {
    // A well-formed file with an unknown protocol gives a null pointer with no error in the log,
    // unlike the broken files below, which log one. Callers have to check the pointer in either
    // case.
    WriteTool("Laser.xml", ToolXml(R"(Protocol="Laser")"));
    EXPECT_EQ(CreateTool("Laser.xml"), nullptr);
    EXPECT_EQ(CreateTool(""), nullptr);
    EXPECT_EQ(Tool::ReadGripperProtocolFromFile(""), "");
    EXPECT_EQ(logs.Count(LogLevel::ERROR), 0);
}

TEST_F(ToolFiles, OffsetsMotionAndTransformAreRead) {
    WriteTool("Grippers/Finger.xml",
              ToolXml(R"(Protocol="Digital" ChannelEnable="4" ChannelOpenClose="3")",
                      R"(Motion="Linear" MotionMin="10" MotionMax="60" MotionVel="2.5")",
                      R"(OffsetX="1.5" OffsetY="-2" OffsetZ="100" OffsetA="90" OffsetB="0" OffsetC="30")"));
    auto const tool = CreateTool("Grippers/Finger.xml");
    ASSERT_NE(tool, nullptr);
    fs::path const path = Tools() / "Grippers/Finger.xml";
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Loading tool from 'Grippers/Finger.xml'..."));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Tool: reading configuration file \"" + path.string() + "\""));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "   Offsets: x: 1.5  y: -2.0  z: 100.0  -  a: 90.0  b: 0.0  c: 30.0"));

    EXPECT_EQ(tool->motion, "linear");
    EXPECT_FLOAT_EQ(tool->motionMin, 10.0f);
    EXPECT_FLOAT_EQ(tool->motionMax, 60.0f);
    EXPECT_FLOAT_EQ(tool->motionVel, 2.5f);
    // Percent to hardware units: (60 - 10) / 100 = 0.5, and at 100 percent 100 * 0.5 + 10 = 60.
    EXPECT_FLOAT_EQ(tool->motionScale, 0.5f);
    // The one-channel gripper starts open: 100 % is MotionMax.
    EXPECT_FLOAT_EQ(tool->currentState, 100.0f);
    EXPECT_FLOAT_EQ(tool->hwPosition, 60.0f);

    // A is about x, C about z, applied as Rz(C)·Rx(A): the tool's z axis
    // becomes the flange's -y under Rx(90) and is then turned by 30 degrees about z.
    DataTypes::Vector3 const p = tool->transform * DataTypes::Vector3{0.0f, 0.0f, 1.0f};
    // Rx(90) takes (0, 0, 1) to (0, -1, 0), the turn by 30 makes it (0.5, -0.866, 0), and the
    // offsets are added last: (2.0, -2.866, 100).
    EXPECT_NEAR(p.x, 1.5f + 0.5f, 1e-4);
    EXPECT_NEAR(p.y, -2.0f - 0.8660254f, 1e-4);
    EXPECT_NEAR(p.z, 100.0f, 1e-4);
    DataTypes::Vector3 const back = tool->inverseTransform * p;
    EXPECT_NEAR(back.x, 0.0f, 1e-4);
    EXPECT_NEAR(back.y, 0.0f, 1e-4);
    EXPECT_NEAR(back.z, 1.0f, 1e-4);
}

TEST_F(ToolFiles, OptionalValuesKeepTheirDefaults) {
    struct Case {
        std::string name;
        std::string kinematic;
        std::string offset;
        float motionMin, motionMax, motionVel, offsetX, offsetZ;
    };
    // A value that does not parse counts as absent and keeps its default, without stopping the
    // ones after it: with MotionMin="low" the minimum stays 0 while MotionMax="12" is taken.
    // Motion decides what is read at all: Linear and RotationalTwoFinger take the limits, Digital
    // only the velocity, Magnetic neither. None of this is logged as an error.
    std::vector<Case> const cases{
        {"nothing given", R"(Motion="Rotational")", "", 0, 0, 3, 0, 0},
        {"values that do not parse", R"(Motion="Linear" MotionMin="low" MotionMax="12" MotionVel="fast")",
         R"(OffsetX="abc" OffsetZ="7")", 0, 12, 3, 0, 7},
        {"digital motion reads only the velocity", R"(Motion="Digital" MotionMin="5" MotionMax="9" MotionVel="4")", "",
         0, 0, 4, 0, 0},
        {"any other motion reads no motion values", R"(Motion="Magnetic" MotionMin="5" MotionMax="9" MotionVel="4")",
         "", 0, 0, 3, 0, 0},
        {"equal min and max give no scale", R"(Motion="RotationalTwoFinger" MotionMin="20" MotionMax="20")", "", 20, 20,
         3, 0, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        WriteTool("Static.xml", ToolXml(R"(Protocol="none")", c.kinematic, c.offset));
        auto const tool = CreateTool("Static.xml");
        ASSERT_NE(tool, nullptr);
        EXPECT_FLOAT_EQ(tool->motionMin, c.motionMin);
        EXPECT_FLOAT_EQ(tool->motionMax, c.motionMax);
        EXPECT_FLOAT_EQ(tool->motionVel, c.motionVel);
        EXPECT_FLOAT_EQ(tool->offsetX, c.offsetX);
        EXPECT_FLOAT_EQ(tool->offsetZ, c.offsetZ);
        EXPECT_FLOAT_EQ(tool->motionScale, (c.motionMax - c.motionMin) / 100.0f);
        // Without a scale the hardware position never follows the state.
        tool->SetCurrentState(40.0f);
        // With both limits at 20 the position is expected at 0, not at 20: no scale means the
        // state is not converted at all.
        if (c.motionMax == c.motionMin) {
            EXPECT_FLOAT_EQ(tool->hwPosition, 0.0f);
        }
    }
    EXPECT_EQ(logs.Count(LogLevel::ERROR), 0);
}

TEST_F(ToolFiles, FileErrorsAreLoggedAndGiveNoTool) {
    std::string const interfaceOk = R"(<INTERFACE Protocol="none"/>)";
    struct Case {
        std::string name;
        std::string content; // empty: no file
        std::string reason;  // "%s" stands for the file's path
    };
    // The first five reasons name no path, the last three do. INTERFACE and Protocol are reported
    // here in the short form, whereas a direct Init puts the path into the same complaints, as the
    // next test shows.
    std::vector<Case> const cases{
        {"Missing.xml", "", "file does not exist"},
        {"Broken.xml", "<Tool><OFFSET></Tool>", "could not load tool file"},
        {"NoRoot.xml", "<Gripper/>", "element \"Tool\" not found"},
        {"NoInterface.xml", "<Tool><OFFSET/><KINEMATIC Motion=\"digital\"/></Tool>", "element \"INTERFACE\" not found"},
        {"NoProtocol.xml", "<Tool><OFFSET/><KINEMATIC Motion=\"digital\"/><INTERFACE/></Tool>",
         "attribute \"Protocol\" not found"},
        {"NoOffset.xml", "<Tool><KINEMATIC Motion=\"digital\"/>" + interfaceOk + "</Tool>",
         "element \"OFFSET\" not found in tool configuration file \"%s\""},
        {"NoKinematic.xml", "<Tool><OFFSET/>" + interfaceOk + "</Tool>",
         "element \"KINEMATIC\" not found in tool configuration file \"%s\""},
        {"NoMotion.xml", "<Tool><OFFSET/><KINEMATIC MotionVel=\"2\"/>" + interfaceOk + "</Tool>",
         "attribute \"Motion\" not found in element \"Kinematic\" of tool configuration file \"%s\""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.content.empty()) {
            WriteTool(c.name, c.content);
        }
        logs.Clear();
        EXPECT_EQ(CreateTool(c.name), nullptr);
        std::string reason = c.reason;
        // Only some reasons hold the placeholder, so the position is checked; replace at npos
        // would throw.
        if (auto const at = reason.find("%s"); at != std::string::npos) {
            reason.replace(at, 2, (Tools() / c.name).string());
        }
        EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "Could not load tool configuration \"" + c.name + "\": " + reason));
        EXPECT_EQ(logs.Count(LogLevel::ERROR), 1);
    }
}

TEST_F(ToolFiles, InitReportsEveryFileErrorWithThePath) {
    fs::path const path = Tools() / "T.xml";
    struct Case {
        std::string content; // empty: no file
        std::string text;    // "%s" stands for the file's path
    };
    std::vector<Case> const cases{
        {"", "tool configuration file \"%s\" not found"},
        {"not xml <", "could not read tool configuration file \"%s\""},
        {"<Other/>", "element \"Tool\" not found in tool configuration file \"%s\""},
        {"<Tool><OFFSET/><KINEMATIC Motion=\"x\"/></Tool>",
         "element \"INTERFACE\" not found in tool configuration file \"%s\""},
        {"<Tool><OFFSET/><KINEMATIC Motion=\"x\"/><INTERFACE/></Tool>",
         "attribute \"Protocol\" not found in element \"INTERFACE\" of tool configuration file \"%s\""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        // The cases share one name, so a case without content needs an earlier file gone. Removing
        // a file that is not there only returns false.
        fs::remove(path);
        if (!c.content.empty()) {
            WriteTool("T.xml", c.content);
        }
        std::string expected = c.text;
        // Here each text has to contain the placeholder, otherwise replace throws
        // std::out_of_range.
        expected.replace(expected.find("%s"), 2, path.string());
        ToolStatic tool;
        try {
            tool.Init("T.xml");
            ADD_FAILURE() << "no exception";
        } catch (ToolConfigurationException const& e) {
            EXPECT_EQ(std::string(e.what()), expected);
        }
        // The name is stored even when Init throws.
        EXPECT_EQ(tool.filename, "T.xml");
    }
}

TEST_F(ToolFiles, NamesLeavingTheToolsFolderAreRefused) {
    // A valid tool file outside Data/Tools, reachable only by leaving the folder.
    fs::path const outside = Write("Data/Outside.xml", ToolXml(R"(Protocol="none")"));
    fs::path const elsewhere = Write("Data/Elsewhere/Outside.xml", ToolXml(R"(Protocol="none")")).parent_path();
    // Two ways out of the folder without ".." in the name: a linked folder and a linked file. A
    // test on the text of the name alone would accept both, so the target of the links has to be
    // followed.
    fs::create_directory_symlink(elsewhere, Tools() / "LinkOut");
    fs::create_symlink(outside, Tools() / "Linked.xml");
    WriteTool("Grippers/Inside.xml", ToolXml(R"(Protocol="none")"));

    // The first five lead to real, valid tool files, so a refusal cannot come from their content
    // or absence. The last two stay within Data/Tools but are folders, and a folder is no
    // configuration file.
    std::vector<std::string> const refused{
        "../Outside.xml",
        "Grippers/../../Outside.xml",
        outside.string(),
        "Linked.xml",
        "LinkOut/Outside.xml",
        "Grippers",
        ".",
    };
    for (std::string const& name : refused) {
        SCOPED_TRACE(name);
        // The same name goes through four entries: the check, the protocol read, CreateTool and
        // Init. The reason given equals that of a missing file, so it does not tell whether
        // something lies outside.
        EXPECT_FALSE(Tool::CheckConfigFileExists(name));
        try {
            Tool::ReadGripperProtocolFromFile(name);
            ADD_FAILURE() << "no exception";
        } catch (ToolConfigurationException const& e) {
            EXPECT_EQ(std::string(e.what()), "file does not exist");
        }
        logs.Clear();
        EXPECT_EQ(CreateTool(name), nullptr);
        EXPECT_TRUE(
            logs.Contains(LogLevel::ERROR, "Could not load tool configuration \"" + name + "\": file does not exist"));

        // Init refuses the name before it opens anything.
        ToolStatic tool;
        logs.Clear();
        EXPECT_THROW(tool.Init(name), ToolConfigurationException);
        EXPECT_FALSE(logs.Contains(LogLevel::INFO, "Tool: reading configuration file \"" + outside.string() + "\""));
    }

    // Sub-folders and "." elements inside the folder are fine.
    EXPECT_TRUE(Tool::CheckConfigFileExists("Grippers/Inside.xml"));
    EXPECT_TRUE(Tool::CheckConfigFileExists("./Grippers/Inside.xml"));
    EXPECT_NE(CreateTool("Grippers/Inside.xml"), nullptr);
}

TEST_F(ToolFiles, WrongProtocolForTheKindIsRefused) {
    struct Case {
        std::shared_ptr<Tool> tool;
        std::string log;
    };
    // CreateTool would pick ToolStatic for protocol none and not meet the mismatch, so the kinds
    // are made directly and given the file through Init. ToolBus logs under the name ToolAnalog.
    std::vector<Case> const cases{
        {std::make_shared<ToolOneChannelDigital>(),
         "ToolOneChannelDigital: Wrong protocol type for this type of gripper!"},
        {std::make_shared<ToolTwoChannelDigital>(),
         "ToolTwoChannelDigital: Wrong protocol type for this type of gripper!"},
        {std::make_shared<ToolCobotPump>(), "ToolCobotPump: Wrong protocol type for this type of gripper!"},
        {std::make_shared<ToolBus>(), "ToolAnalog: Wrong protocol type for this type of gripper!"},
    };
    WriteTool("Static.xml", ToolXml(R"(Protocol="none")"));
    for (Case const& c : cases) {
        SCOPED_TRACE(c.log);
        logs.Clear();
        try {
            c.tool->Init("Static.xml");
            ADD_FAILURE() << "no exception";
        } catch (ToolConfigurationException const& e) {
            EXPECT_EQ(std::string(e.what()), "wrong gripper protocol");
        }
        EXPECT_TRUE(logs.Contains(LogLevel::ERROR, c.log));
    }
}

TEST_F(ToolFiles, InterfaceParametersOfTheKinds) {
    // Channel numbers count from 1 in the file; 0 and negative ones stay.
    WriteTool("One.xml", ToolXml(R"(Protocol="digital" ChannelEnable="4" ChannelOpenClose="3")"));
    auto const one = std::dynamic_pointer_cast<ToolOneChannelDigital>(CreateTool("One.xml"));
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->channelEnable, 3);
    EXPECT_EQ(one->channelOpenClose, 2);

    WriteTool("Two.xml", ToolXml(R"(Protocol="digital2channel" ChannelEnable="0" ChannelOpen="-1" ChannelClose="64")"));
    auto const two = std::dynamic_pointer_cast<ToolTwoChannelDigital>(CreateTool("Two.xml"));
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->channelEnable, 0);
    EXPECT_EQ(two->channelOpen, -1);
    EXPECT_EQ(two->channelClose, 63);
    EXPECT_EQ(logs.Count(LogLevel::ERROR), 0);

    struct PumpCase {
        std::string duration;
        std::chrono::nanoseconds expected;
    };
    // The duration is optional: unreadable or absent gives one second and no error, as the error
    // count at the end of the test also covers the pumps. A negative one is raised to 0.
    for (PumpCase const& c :
         {PumpCase{R"(BlowoffDurationMS="500")", std::chrono::milliseconds(500)},
          PumpCase{R"(BlowoffDurationMS="-20")", std::chrono::nanoseconds(0)},
          PumpCase{R"(BlowoffDurationMS="long")", std::chrono::seconds(1)}, PumpCase{"", std::chrono::seconds(1)}}) {
        SCOPED_TRACE(c.duration);
        WriteTool("Pump.xml", ToolXml(R"(Protocol="cobotpump" ChannelSuction="1" ChannelBlowoff="2" )" + c.duration));
        auto const pump = std::dynamic_pointer_cast<ToolCobotPump>(CreateTool("Pump.xml"));
        ASSERT_NE(pump, nullptr);
        EXPECT_EQ(pump->channelSuction, 0);
        EXPECT_EQ(pump->channelBlowoff, 1);
        EXPECT_EQ(pump->blowoffDuration, c.expected);
    }

    WriteTool("Bus.xml", ToolXml(R"(Protocol="bus" BusID="21" GearScale="1000.5" GearZero="-3")",
                                 R"(Motion="linear" MotionMin="0" MotionMax="50")"));
    auto const bus = std::dynamic_pointer_cast<ToolBus>(CreateTool("Bus.xml"));
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(bus->busId, 21);
    EXPECT_FLOAT_EQ(bus->gearScale, 1000.5f);
    EXPECT_FLOAT_EQ(bus->gearZero, -3.0f);
    EXPECT_EQ(logs.Count(LogLevel::ERROR), 0);
}

TEST_F(ToolFiles, MissingInterfaceParametersAreLoggedAndTheToolIsStillMade) {
    struct Case {
        std::string attributes;
        std::vector<std::string> errors;
    };
    // A required value that cannot be read gets an entry of its own, so a bus without settings
    // logs three. "two" as a channel is treated like a missing one. The pump cases leave out the
    // blow-off duration too, and no entry is expected for it.
    std::vector<Case> const cases{
        {R"(Protocol="bus")",
         {"ToolAnalog: Could not read parameter \"BusID\"", "ToolAnalog: Could not read parametr \"GearScale\"",
          "ToolAnalog: Could not read parameter \"GearZero\""}},
        {R"(Protocol="digital" ChannelEnable="2")",
         {"ToolOneChannelDigital: Could not read parameter \"ChannelOpenClose\""}},
        {R"(Protocol="digital1channel" ChannelEnable="two" ChannelOpenClose="1")",
         {"ToolOneChannelDigital: Could not read parameter \"ChannelEnable\""}},
        {R"(Protocol="digital2channel")",
         {"ToolTwoChannelDigital: Could not read parameter \"ChannelEnable\"",
          "ToolTwoChannelDigital: Could not read parameter \"ChannelOpen\"",
          "ToolTwoChannelDigital: Could not read parameter \"ChannelClose\""}},
        {R"(Protocol="cobotpump" ChannelBlowoff="2")", {"ToolCobotPump: Could not read parameter \"ChannelSuction\""}},
        {R"(Protocol="cobotpump" ChannelSuction="1")", {"ToolCobotPump: Could not read parameter \"ChannelBlowoff\""}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.attributes);
        WriteTool("Gaps.xml", ToolXml(c.attributes));
        logs.Clear();
        auto const tool = CreateTool("Gaps.xml");
        ASSERT_NE(tool, nullptr);
        for (std::string const& error : c.errors) {
            EXPECT_TRUE(logs.Contains(LogLevel::ERROR, error)) << error;
        }
        // Equal numbers rule out further errors that the list does not name.
        EXPECT_EQ(logs.Count(LogLevel::ERROR), static_cast<int>(c.errors.size()));
    }
    WriteTool("Gaps.xml", ToolXml(R"(Protocol="bus")"));
    auto const bareBus = std::dynamic_pointer_cast<ToolBus>(CreateTool("Gaps.xml"));
    ASSERT_NE(bareBus, nullptr);
    EXPECT_EQ(bareBus->busId, -1);
    EXPECT_EQ(bareBus->gearScale, 0.0f);
    EXPECT_EQ(bareBus->gearZero, 0.0f);

    WriteTool("Gaps.xml", ToolXml(R"(Protocol="digital" ChannelOpenClose="5")"));
    auto const one = std::dynamic_pointer_cast<ToolOneChannelDigital>(CreateTool("Gaps.xml"));
    ASSERT_NE(one, nullptr);
    // A missing channel stays at -1 and does not hinder the other one, read as 5 - 1 = 4.
    EXPECT_EQ(one->channelEnable, -1);
    EXPECT_EQ(one->channelOpenClose, 4);
}

TEST_F(ToolFiles, ShippedSampleToolsLoad) {
    fs::path const samples = fs::path(TARVIK_SOURCE_DIR) / "Data" / "Tools";
    // The sample folder may be absent where the tests run; the test is then reported as skipped
    // instead of failed.
    if (!fs::is_directory(samples)) {
        GTEST_SKIP() << "sample tools not found at " << samples;
    }
    // The samples are copied because tools are looked up below the fixture's root, not in the
    // source tree.
    fs::copy(samples, Tools(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    int loaded = 0;
    for (auto const& entry : fs::recursive_directory_iterator(Tools())) {
        if (entry.path().extension() != ".xml") {
            continue;
        }
        // CreateTool takes names relative to Data/Tools, so the path found by the iterator is cut
        // down.
        std::string const name = fs::relative(entry.path(), Tools()).string();
        SCOPED_TRACE(name);
        EXPECT_NE(CreateTool(name), nullptr);
        ++loaded;
    }
    // An empty sample folder would otherwise pass without a single load.
    EXPECT_GT(loaded, 0);
    EXPECT_EQ(logs.Count(LogLevel::ERROR), 0);
}

TEST(ToolUpdate, PublishesStateAndHardwarePosition) {
    ToolBus tool;
    // Filled by hand as no file is loaded. The step is 100 / 0.5 = 200 percent per cycle, more
    // than the 40 to go, and the position is 40 * 0.5 + 10 = 30.
    tool.motionMin = 10.0f;
    tool.motionMax = 60.0f;
    tool.motionScale = 0.5f;
    tool.motionVel = 100.0f; // one cycle is enough to arrive
    tool.SetTargetState(40.0f);
    DataTypes::RobotState state;
    tool.Update(state);
    EXPECT_FLOAT_EQ(state.toolSetPoint[0], 40.0f);
    EXPECT_FLOAT_EQ(state.toolCurrent[0], 30.0f);

    ToolNone none;
    // Init takes the name without complaining that no such file exists, and filename stays empty.
    none.Init("ignored.xml");
    EXPECT_EQ(none.filename, "");
    // The same state object still holds 40 and 30 from the bus tool, so the zeros show that
    // ToolNone writes both values and does not just leave them.
    none.Update(state);
    EXPECT_FLOAT_EQ(state.toolSetPoint[0], 0.0f);
    EXPECT_FLOAT_EQ(state.toolCurrent[0], 0.0f);
}

} // namespace
} // namespace Tarvik::Kinematic::Tool
