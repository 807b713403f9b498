// The program loader: the links it writes for each block kind, sub-program
// loading, the construction of the commands, and every refusal.

#include "programs/tests/LoaderTestSupport.h"

#include "programs/commands/CommandComment.h"
#include "programs/paths/CommandPath.h"
#include "programs/commands/CommandPointSequence.h"
#include "programs/commands/CommandSub.h"
#include "programs/commands/CommandSwitchCase.h"
#include "programs/commands/CommandWait.h"

#include "foundation/StringUtils.h"
#include "kinematics/RobotKinematicArticulatedArm6Axis.h"
#include "trajectory/PathGenerator_02Linear.h"

#include <array>

namespace Tarvik::Programs::LoaderTest {
namespace {

using Logging::LogLevel;

// Per command: successor slots 0, 1, 2 and the predecessor.
using Links = std::vector<std::array<int, 4>>;

struct LinkCase {
    char const* file;
    Links links;
    std::vector<int32_t> caseStarts; // of command 0 when it is a SwitchCase
};

class LoaderLinks : public ProgramFolder, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LoaderLinks, CommandsAreLinkedAsTheBlocksSay) {
    LinkCase const& c = GetParam();
    ASSERT_EQ(Load(c.file), 0);
    ASSERT_EQ(ipo.programs.size(), 1u);
    auto const& commands = ipo.programs[0].commands;
    ASSERT_EQ(commands.size(), c.links.size());
    for (size_t i = 0; i < commands.size(); ++i) {
        auto const& cmd = *commands[i];
        std::array<int, 4> const actual{cmd.m_Successor[0], cmd.m_Successor[1], cmd.m_Successor[2], cmd.m_Predecessor};
        EXPECT_EQ(actual, c.links[i]) << "command " << i << ": " << cmd.ToString();
    }
    if (!c.caseStarts.empty()) {
        EXPECT_EQ(CommandAt<CommandSwitchCase>(0, 0).m_CaseStarts, c.caseStarts);
    }
    EXPECT_EQ(ipo.activeProgramName, c.file);
    EXPECT_EQ(ipo.activeCommandCount, static_cast<int>(c.links.size()));
}

// Unset slots are -2, an unset predecessor -42.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, LoaderLinks,
    ::testing::Values(
        // A plain first command is its own predecessor; the branches of an If
        // return to it.
        LinkCase{"if_else.xml", {{1, -2, -2, 0}, {4, 2, 3, 0}, {1, -2, -2, 1}, {1, -2, -2, 1}, {-2, -2, -2, 1}}, {}},
        // Empty then-branch and no Else: both slots point to the If; a block
        // opening the program keeps predecessor -42.
        LinkCase{"if_empty.xml", {{1, 0, 0, -42}, {-2, -2, -2, 0}}, {}},
        // An empty If closing the program ends it rather than pointing to itself.
        LinkCase{"if_empty_at_end.xml", {{1, -2, -2, 0}, {-2, 1, 1, 0}}, {}},
        // Motion commands link as plain ones.
        LinkCase{"motion_if_else.xml",
                 {{1, -2, -2, 0}, {4, 2, 3, 0}, {1, -2, -2, 1}, {1, -2, -2, 1}, {5, -2, -2, 1}, {-2, -2, -2, 4}},
                 {}},
        LinkCase{"loop.xml", {{3, 1, -2, -42}, {2, -2, -2, 0}, {0, -2, -2, 1}, {-2, -2, -2, 0}}, {}},
        LinkCase{"loop_empty.xml", {{1, 0, -2, -42}, {-2, -2, -2, 0}}, {}},
        // An empty If at the end of a loop body returns to the loop.
        LinkCase{"loop_if_at_end.xml", {{-2, 1, -2, -42}, {0, 1, 1, 0}}, {}},
        LinkCase{
            "switch.xml", {{4, 1, 3, -42}, {0, -2, -2, 1}, {0, -2, -2, 1}, {0, -2, -2, 0}, {-2, -2, -2, 0}}, {0, 1, 2}},
        LinkCase{"switch_empty_default.xml", {{2, 1, -2, -42}, {0, -2, -2, 0}, {-2, -2, -2, 0}}, {0, -1}},
        // Open SwitchCase blocks are not refused at the end of the file.
        LinkCase{"switch_open_at_end.xml", {{-2, 1, -2, -42}, {-2, -2, -2, 0}}, {0}}),
    [](auto const& info) {
        std::string name = info.param.file;
        name = name.substr(0, name.find('.'));
        return name;
    });

struct RefusalCase {
    char const* file;
    char const* error;
};

class LoaderRefusals : public ProgramFolder, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(LoaderRefusals, FailedLoadLogsShowsAndReports) {
    RefusalCase const& c = GetParam();
    EXPECT_EQ(Load(c.file), -3);
    std::string const line = std::string("Could not parse program ") + c.file + ": " + c.error;
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, line)) << line;
    EXPECT_TRUE(Shown("Error in loading"));
    // The program had been appended, so the failure reaches the clients with
    // the number of commands read so far.
    ASSERT_FALSE(Events().empty());
    Event const& last = Events().back();
    EXPECT_EQ(last.event, IPO::EventExecError);
    EXPECT_EQ(last.programIdx, 0);
    EXPECT_EQ(last.fileName, c.file);
    EXPECT_EQ(last.text, line);
    EXPECT_EQ(last.commandIdx, static_cast<int>(ipo.programs.at(0).commands.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, LoaderRefusals,
    ::testing::Values(RefusalCase{"no_entries.xml", "No entries in program"},
                      RefusalCase{"unknown.xml", "Unknown or invalid command 'Teleport' in program (Nr 2, line 4)"},
                      RefusalCase{"invalid_wait.xml", "Unknown or invalid command 'Wait' in program (Nr 1, line 3)"},
                      RefusalCase{"disabled_comment.xml",
                                  "Disabled commands are not supported yet, please update the Grendle software!"},
                      RefusalCase{"disabled_sub.xml",
                                  "Disabled commands are not supported yet, please update the Grendle software!"},
                      RefusalCase{"disabled_if.xml", "Unknown or invalid command 'If' in program (Nr 1, line 3)"},
                      RefusalCase{"else_without_if.xml", "Else without If!"},
                      RefusalCase{"endif_without_if.xml", "EndIf without If!"},
                      RefusalCase{"endloop_without_loop.xml", "EndLoop without Loop!"},
                      RefusalCase{"matrixend_without_matrix.xml", "EndLoop without Loop!"},
                      RefusalCase{"default_without_switch.xml", "DefaultCase without Switch!"},
                      RefusalCase{"endswitch_inside_if.xml", "EndSwitch without SwitchCase!"},
                      RefusalCase{"case_without_switch.xml", "Case without SwitchCase!"},
                      RefusalCase{"endswitch_without_switch.xml", "EndSwitch without SwitchCase!"},
                      RefusalCase{"switch_without_default.xml", "EndSwitch without DefaultCase!"},
                      RefusalCase{"case_incomplete.xml", "Error in Case Elements: same value used"},
                      RefusalCase{"default_twice.xml", "default case is defined more than once"},
                      RefusalCase{"loop_open.xml", "Nr of Loop and EndLoop do not fit!"},
                      RefusalCase{"if_open.xml", "Nr of If and EndIf do not fit!"},
                      RefusalCase{"sub_self.xml", "Sub program loop"},
                      RefusalCase{"sub_cycle_a.xml", "Loading sub program failed"},
                      RefusalCase{"sub_missing.xml", "Loading sub program failed"},
                      RefusalCase{"sub_header_only.xml", "No commands in sub program"},
                      RefusalCase{"sub_outside.xml", "Loading sub program failed"},
                      RefusalCase{"path_outside.xml", "Unknown or invalid command 'Path' in program (Nr 1, line 3)"},
                      RefusalCase{"header_other_robot.xml",
                                  "Consistency check failed: program was created for a different robot type!"}),
    [](auto const& info) {
        std::string name = info.param.file;
        return name.substr(0, name.find('.'));
    });

// Failures before the program is in the list are logged and shown, but no
// event names a program.
TEST_F(ProgramFolder, FileLevelRefusalsSendNoEvent) {
    struct {
        char const* file;
        char const* error;
        char const* shown;
    } const cases[] = {
        {"a.x", "Empty filename!", "IPO - Empty filename to load!"},
        {"n/a", "Empty filename!", "IPO - Empty filename to load!"},
        {"none.xml", "Program file none.xml not found!", "IPO - Program not found: none.xml"},
        {"dir/", "Program file dir/ not found!", "IPO - Program not found: dir/"},
        {"empty.xml", "Program file empty.xml empty!", "File empty: empty.xml"},
        {"broken.xml", "XML parsing failed!", "XML parsing failed!"},
        {"no_program_element.xml", "No Program element in program file",
         "No Program element in no_program_element.xml"},
        {"../outside.xml", "Program file ../outside.xml lies outside the program directory!",
         "IPO - Program outside the program directory: ../outside.xml"},
    };
    WriteProgram("../outside.xml", "<Comment Descr=\"x\"/>");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(Load(c.file), -3);
        EXPECT_TRUE(logs.Contains(LogLevel::ERROR, std::string("Could not parse program ") + c.file + ": " + c.error));
        EXPECT_TRUE(logs.Contains(LogLevel::ERROR, c.shown));
        EXPECT_TRUE(Shown(c.shown));
        EXPECT_TRUE(ipo.programs.empty());
    }
    EXPECT_TRUE(Events().empty());
    // Four characters are a name.
    WriteProgram("a.xm", "<Comment Descr=\"x\"/>");
    EXPECT_EQ(Load("a.xm"), 0);
}

TEST_F(ProgramFolder, HeaderOnlyProgramLoadsWithoutCommands) {
    EXPECT_EQ(Load("header_only.xml", false), 0);
    ASSERT_EQ(ipo.programs.size(), 1u);
    EXPECT_TRUE(ipo.programs[0].commands.empty());
    EXPECT_TRUE(Shown("Program loaded: header_only.xml"));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "IPO: Program: header_only.xml (0 of 1) with 0 points"));
}

TEST_F(ProgramFolder, SubProgramsLoadOnceRelativeToTheirCaller) {
    ASSERT_EQ(Load("sub_main.xml"), 0);
    std::vector<std::string> names;
    for (auto const& p : ipo.programs) {
        names.push_back(p.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"sub_main.xml", "sub_a.xml", "dir/inner.xml", "dir/leaf.xml"}));
    // Each caller is an ancestor; sub_a is called twice by the same program.
    EXPECT_EQ(ipo.programs[1].ancestors, (std::set<int>{0}));
    EXPECT_EQ(ipo.programs[2].ancestors, (std::set<int>{0}));
    EXPECT_EQ(ipo.programs[3].ancestors, (std::set<int>{2}));
    EXPECT_TRUE(ipo.programs[3].IsAncestor("sub_main.xml", ipo.programs));

    EXPECT_EQ(CommandAt<CommandSub>(0, 1).m_ProgramIndex, 1);
    EXPECT_EQ(CommandAt<CommandSub>(0, 2).m_File, "dir/inner.xml");
    EXPECT_EQ(CommandAt<CommandSub>(0, 2).m_ProgramIndex, 2);
    EXPECT_EQ(CommandAt<CommandSub>(0, 3).m_ProgramIndex, 1);
    EXPECT_EQ(CommandAt<CommandSub>(2, 1).m_ProgramIndex, 3);
    // Sub commands are linked like plain ones and share the variable store.
    EXPECT_EQ(CommandAt<CommandSub>(0, 1).m_Successor[0], 2);
    EXPECT_EQ(CommandAt<CommandSub>(0, 1).m_Memory, &memory);
    EXPECT_EQ(CommandAt<CommandSub>(0, 1).m_Ipo, nullptr);
    EXPECT_EQ(CommandAt<CommandComment>(0, 0).m_Ipo, &ipo);
    // The active name and count end with the main program's.
    EXPECT_EQ(ipo.activeProgramName, "sub_main.xml");
    EXPECT_EQ(ipo.activeCommandCount, 5);
    EXPECT_TRUE(Shown("Program loaded: dir/leaf.xml"));
    EXPECT_TRUE(Shown("Program loaded: sub_main.xml"));
}

TEST_F(ProgramFolder, EveryNestingLevelReportsItsOwnFailure) {
    EXPECT_EQ(Load("sub_deep_main.xml"), -3);
    ASSERT_EQ(Events().size(), 3u);
    EXPECT_EQ(Events()[0].text,
              "Could not parse program unknown.xml: Unknown or invalid command 'Teleport' in program (Nr 2, line 4)");
    EXPECT_EQ(Events()[0].programIdx, 2);
    EXPECT_EQ(Events()[0].commandIdx, 1);
    EXPECT_EQ(Events()[1].text, "Could not parse program sub_deep_middle.xml: Loading sub program failed");
    EXPECT_EQ(Events()[1].programIdx, 1);
    EXPECT_EQ(Events()[2].text, "Could not parse program sub_deep_main.xml: Loading sub program failed");
    EXPECT_EQ(Events()[2].programIdx, 0);
    EXPECT_EQ(Events()[2].fileName, "sub_deep_main.xml");
}

TEST_F(ProgramFolder, SubProgramNamesStayBelowTheProgramFolder) {
    // The file exists, but a sub-program must not reach it.
    Write("../outside.xml", "<Program><Comment Descr=\"x\"/></Program>");
    EXPECT_EQ(Load("sub_outside.xml"), -3);
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "Could not parse program ../outside.xml: Program file ../outside.xml "
                                               "lies outside the program directory!"));
    ASSERT_EQ(ipo.programs.size(), 1u);
    // Nor through a link that leads out of the folder.
    std::filesystem::create_directory_symlink(dir.Path(), Programs() / "up");
    WriteProgram("via_link.xml", "<Sub File=\"up/outside.xml\"/>");
    ipo.programs.clear();
    EXPECT_EQ(Load("via_link.xml"), -3);
    EXPECT_EQ(ipo.programs.size(), 1u);
}

TEST_F(ProgramFolder, AtMostTwoHundredProgramsAreLoaded) {
    // With 200 programs in the list a Sub still loads; with 201 any Sub fails,
    // even one naming a loaded program.
    WriteProgram("calls_a.xml", "<Sub File=\"sub_a.xml\"/>");
    for (int filled : {198, 199}) {
        SCOPED_TRACE(filled);
        ipo.programs.clear();
        for (int i = 0; i < filled; ++i) {
            ipo.programs.emplace_back("filler" + std::to_string(i));
        }
        ipo.programs.emplace_back("sub_a.xml");
        ipo.programs.back().commands.push_back(std::make_shared<CommandComment>());
        int const result = ipo.LoadXMLFile(filled + 1, "calls_a.xml", true, -1);
        if (filled == 198) {
            EXPECT_EQ(result, 0);
        } else {
            EXPECT_EQ(result, -3);
            EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "Could not parse program calls_a.xml: Max number of "
                                                       "programs reached"));
        }
    }
}

TEST_F(ProgramFolder, CommandsGetJointCountsLimitsAndTheVelocityCap) {
    auto model = std::make_shared<Kinematic::RobotKinematicArticulatedArm6Axis>();
    model->robotJointCount = 4;
    model->externalAxisCount = 1;
    model->accLin = 1234.0;
    model->velOri = 55.0;
    model->maxJointAccelerations[2] = 77.0f;
    ipo.pathGenerator = std::make_unique<PathGenerator_02Linear>(100.0f, 10.0f, 3);
    ipo.SetKinematics(model);
    {
        // The loader reads the published model, not the working copy that
        // the control cycle moves.
        std::lock_guard lock(ipo.pathGenerator->kinematicMutex);
        ipo.pathGenerator->kinematic->accLin = 1.0;
        ipo.pathGenerator->kinematic->robotJointCount = 2;
    }
    for (int i = 0; i < 9; ++i) {
        ipo.jointMaxVelocities[i] = 20.0 + i;
    }
    ipo.maxCartVelocity = 5.0; // below the commands' default of 10 mm/s
    WriteProgram("path_cap.xml", "<Path Nr=\"1\" File=\"drawing.dxf\"/>\n<PointSequence Nr=\"2\" "
                                 "File=\"dir\\points.csv\" acc=\"0\" OffsetX=\"0\" OffsetY=\"0\" OffsetZ=\"0\" "
                                 "Frame=\"base\"/>\n<Comment Descr=\"x\"/>");
    Write("drawing.dxf", "0\nSECTION\n2\nENTITIES\n0\nLINE\n8\n0\n10\n1\n20\n2\n30\n3\n11\n4\n21\n5\n31\n"
                         "6\n0\nENDSEC\n0\nEOF\n");
    Write("dir/points.csv", "1;2;3\n");

    ASSERT_EQ(Load("path_cap.xml"), 0);
    auto& path = CommandAt<CommandPath>(0, 0);
    EXPECT_EQ(path.m_NrRobotJoints, 4);
    EXPECT_EQ(path.m_NrExternalJoints, 1);
    EXPECT_EQ(path.m_File, (Programs() / "drawing.dxf").string());
    EXPECT_DOUBLE_EQ(path.m_AccLin, 1234.0);
    EXPECT_DOUBLE_EQ(path.m_VelOri, 55.0);
    EXPECT_FLOAT_EQ(path.m_JointAccelerations[2], 77.0f);
    EXPECT_FLOAT_EQ(path.m_JointMaxVelocity[8], 28.0f);
    EXPECT_FLOAT_EQ(path.m_Velocity, 5.0f);
    auto& points = CommandAt<CommandPointSequence>(0, 1);
    EXPECT_EQ(points.m_File, (Programs() / "dir/points.csv").string());
    EXPECT_FLOAT_EQ(points.m_Velocity, 5.0f);
    // Commands without joint limits keep the defaults.
    auto& comment = CommandAt<CommandComment>(0, 2);
    EXPECT_FLOAT_EQ(comment.m_JointMaxVelocity[0], 45.0f);
    EXPECT_FLOAT_EQ(comment.m_Velocity, 10.0f);
    EXPECT_EQ(comment.m_NrRobotJoints, 4);
    // A higher maximum leaves the velocity as read.
    ipo.programs.clear();
    ipo.maxCartVelocity = 250.0;
    ASSERT_EQ(Load("path_cap.xml"), 0);
    EXPECT_FLOAT_EQ(CommandAt<CommandPath>(0, 0).m_Velocity, 10.0f);
    // Without an acceleration ("Acceleration" absent, "acc" 0) running fails clearly.
    DataTypes::RobotState state;
    EXPECT_THROW(CommandAt<CommandPath>(0, 0).InterpolateExternalPath(10, 100.0f, &state), std::runtime_error);
    EXPECT_THROW(CommandAt<CommandPointSequence>(0, 1).InterpolateExternalPath(10, 100.0f, &state), std::runtime_error);
    EXPECT_EQ(CommandAt<CommandPath>(0, 0).GetMotionType(), 1);
}

TEST_F(ProgramFolder, CartesianVelocitiesAreCappedAtTheInterpretersMaximum) {
    ipo.maxCartVelocity = 250.0;
    ipo.jointMaxVelocities[0] = 33.0;
    ASSERT_EQ(Load("motion_if_else.xml"), 0);
    auto const& linear = *ipo.programs[0].commands[0];
    EXPECT_EQ(linear.m_Name, "CommandLinear");
    EXPECT_FLOAT_EQ(linear.m_Velocity, 250.0f);
    EXPECT_FLOAT_EQ(linear.m_JointMaxVelocity[0], 33.0f);
    auto const& joint = *ipo.programs[0].commands[5];
    EXPECT_EQ(joint.m_Name, "CommandJoint");
    EXPECT_FLOAT_EQ(joint.m_VelocityPercent, 80.0f);
    EXPECT_FLOAT_EQ(joint.m_JointMaxVelocity[0], 33.0f);
}

TEST_F(ProgramFolder, ListingLinesFollowTheQuietFlag) {
    ASSERT_EQ(Load("if_else.xml", false), 0);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "          Else"));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "          EndIf"));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "   Nr. 2: If Condition gsig1"));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "IPO: Program: if_else.xml (0 of 1) with 5 points"));
    logs.Clear();
    ipo.programs.clear();
    ASSERT_EQ(Load("if_else.xml", true), 0);
    EXPECT_FALSE(logs.Contains(LogLevel::INFO, "          Else"));
    EXPECT_FALSE(logs.Contains(LogLevel::INFO, "   Nr. 2: If Condition gsig1"));
}

} // namespace
} // namespace Tarvik::Programs::LoaderTest

namespace Tarvik::Programs::LoaderTest {
namespace {

// A number a command needs that is not a finite number within the range of a
// float ("nan", "inf", "1e40") or no number at all is refused at load, named
// with the command, its Nr and line, the attribute and its text; the same
// element with a good value loads. Attributes that name variables (the
// offsets, a variable target) keep any text.
TEST_F(ProgramFolder, NumbersACommandNeedsAreRefusedWithTheCommandAndTheValue) {
    Write("points.csv", "1;2;3\n");
    Write("drawing.dxf", "0\nSECTION\n2\nENTITIES\n0\nLINE\n8\n0\n10\n1\n20\n2\n30\n3\n11\n4\n21\n5\n31\n"
                         "6\n0\nENDSEC\n0\nEOF\n");
    char const* const sequence =
        R"(<PointSequence Nr="2" File="points.csv" OffsetX="0" OffsetY="0" OffsetZ="0" Frame="base" )";
    char const* const switchBlock = R"(<SwitchCase Nr="2" Variable="n" ValueMin="1" ValueMax="1"/>
<Case Nr="3" ValueMin="2" ValueMax="3"/>
<DefaultCase Nr="4"/>
<EndSwitchCase Nr="5"/>)";
    struct Case {
        char const* command;   // the element's name
        std::string element;   // "@" stands for the attribute's text
        char const* attribute; // nullptr: the attribute names a variable, any text loads
        char const* bad;
        char const* good;
        int nr;
        int line;
    };
    auto const with = [](std::string element, char const* attribute) { return element + attribute + R"(="@"/>)"; };
    std::string const pathElement = R"(<Path Nr="2" File="drawing.dxf" )";
    std::string caseBlock = switchBlock;
    caseBlock.replace(caseBlock.find(R"(ValueMax="3")"), 12, R"(ValueMax="@")");
    std::string switchMin = switchBlock;
    switchMin.replace(switchMin.find(R"(ValueMin="1")"), 12, R"(ValueMin="@")");
    Case const cases[] = {
        {"Gripper", R"(<Gripper Nr="2" Position="@"/>)", "Position", "nan", "50", 2, 4},
        {"Gripper", R"(<Gripper Nr="2" Position="@"/>)", "Position", "wide", "100", 2, 4},
        {"SetVel", R"(<SetVel Nr="2" Joint="0" Vel="@" Acc="50"/>)", "Vel", "inf", "10", 2, 4},
        {"SetVel", R"(<SetVel Nr="2" Joint="0" Vel="10" Acc="@"/>)", "Acc", "1e39", "50", 2, 4},
        {"SetVel", R"(<SetVel Nr="2" Joint="0" Vel="@" Acc="50"/>)", "Vel", "fast", "-10", 2, 4},
        {"PointSequence", with(sequence, "VelMMS"), "VelMMS", "nan", "20", 2, 4},
        {"PointSequence", with(sequence, "acc"), "acc", "-inf", "50", 2, 4},
        {"PointSequence", with(sequence, "Scaling"), "Scaling", "1e40", "2", 2, 4},
        {"PointSequence", with(sequence, "DeltaZ"), "DeltaZ", "up", "5", 2, 4},
        {"PointSequence", with(sequence, "OnlyArea"), "OnlyArea", "nan", "1", 2, 4},
        {"PointSequence", with(sequence, "StartX"), "StartX", "nan", "-10", 2, 4},
        {"PointSequence", with(sequence, "StartY"), "StartY", "inf", "-10", 2, 4},
        {"PointSequence", with(sequence, "StartZ"), "StartZ", "", "-10", 2, 4},
        {"PointSequence", with(sequence, "EndX"), "EndX", "-1e39", "10", 2, 4},
        {"PointSequence", with(sequence, "EndY"), "EndY", "NAN", "10", 2, 4},
        {"PointSequence", with(sequence, "EndZ"), "EndZ", "10mm", "10", 2, 4},
        {"Path", with(pathElement, "VelMMS"), "VelMMS", "nan", "20", 2, 4},
        {"Path", with(pathElement, "Smoothing"), "Smoothing", "inf", "0.5", 2, 4},
        {"Path", with(pathElement, "Scaling"), "Scaling", "big", "2", 2, 4},
        {"Path", with(pathElement, "StartDist"), "StartDist", "1e40", "1", 2, 4},
        {"Path", with(pathElement, "EndDist"), "EndDist", "nan", "1", 2, 4},
        {"Path", with(pathElement, "DeltaZ"), "DeltaZ", "-inf", "5", 2, 4},
        {"Path", with(pathElement, "PathVelocity"), "PathVelocity", "nan", "-1", 2, 4},
        {"Path", with(pathElement, "Acceleration"), "Acceleration", "inf", "80", 2, 4},
        {"Wait", R"(<Wait Nr="2" Type="Time" Seconds="@"/>)", "Seconds", "nan", "0.5", 2, 4},
        {"SwitchCase", switchMin, "ValueMin", "nan", "0", 2, 4},
        {"Case", caseBlock, "ValueMax", "inf", "4", 3, 5},
        {"Joint",
         R"(<Joint Nr="2" a1="0" a2="0" a3="@" a4="0" a5="90" a6="0" velPercent="50" AbortCondition="false"/>)", "a3",
         "abc", "-45", 2, 4},
        {"Linear",
         R"(<Linear Nr="2" x="100" y="0" z="300" a="0" b="180" c="0" vel="@" acc="50" smooth="0" AbortCondition="false"/>)",
         "vel", "", "50", 2, 4},
        // Names of variables keep any text.
        {"PointSequence", std::string(sequence) + R"(OffsetAlpha="@"/>)", nullptr, nullptr, "nan", 2, 4},
        {"Path", pathElement + R"(OffsetX="@" OffsetY="dy" OffsetZ="dz" Channel="GSig1"/>)", nullptr, nullptr, "inf", 2,
         4},
        {"Joint", R"(<Joint Nr="2" Source="variable" VariableName="@" AbortCondition="false"/>)", nullptr, nullptr,
         "nan", 2, 4},
    };
    auto const load = [&](std::string element, char const* text) {
        element.replace(element.find('@'), 1, text);
        WriteProgram("numbers.xml", "<Comment Nr=\"1\" Descr=\"first\"/>\n" + element);
        std::string failure;
        EXPECT_EQ(ipo.LoadProgramSynchronous("numbers.xml", true, &failure), IPO::LoadAccepted);
        return failure;
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.element + " with " + (c.bad != nullptr ? c.bad : "(good only)"));
        if (c.bad != nullptr) {
            std::string const expected =
                StringUtils::Format("Unknown or invalid command '%s' in program (Nr %d, line %d): "
                                    "%s \"%s\" is not a finite number",
                                    c.command, c.nr, c.line, c.attribute, c.bad);
            EXPECT_EQ(load(c.element, c.bad), expected);
            EXPECT_FALSE(ipo.IsProgramLoaded());
        }
        if (c.good != nullptr) {
            EXPECT_EQ(load(c.element, c.good), "");
            EXPECT_TRUE(ipo.IsProgramLoaded());
            ipo.DeleteAll();
        }
    }
}

TEST_F(ProgramFolder, AFailedLoadKeepsTheProgramsLoadedBefore) {
    ASSERT_EQ(ipo.LoadProgramSynchronous("sub_main.xml", true), IPO::LoadAccepted);
    ASSERT_EQ(ipo.programs.size(), 4u);
    std::vector<std::string> const names = ipo.GetProgramNames();
    // A failure deep in a sub-program, a file without commands, a missing
    // file: the partly read programs go, those loaded before stay.
    struct Case {
        char const* file;
        char const* failure; // its start
    };
    for (Case const c : {Case{"sub_deep_main.xml", "Loading sub program failed"}, Case{"header_only.xml", "no commands in program"},
                         Case{"none.xml", "file does not exist"}}) {
        SCOPED_TRACE(c.file);
        std::string failure;
        ASSERT_EQ(ipo.LoadProgramSynchronous(c.file, true, &failure), IPO::LoadAccepted);
        EXPECT_FALSE(failure.empty());
        EXPECT_EQ(failure.rfind(c.failure, 0), 0u) << failure;
        EXPECT_EQ(ipo.GetProgramNames(), names);
        EXPECT_TRUE(ipo.IsProgramLoaded());
        EXPECT_EQ(ipo.loadedFileName, "sub_main.xml");
    }
    EXPECT_TRUE(Shown("Error in loading"));
}

} // namespace
} // namespace Tarvik::Programs::LoaderTest
