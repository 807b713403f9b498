/*
 * Writes project texts into a test folder, lets ProjectManager read them and checks where the
 * values arrive: in the manager's own members, in what FakeProjectOwners records, and in the
 * process-wide StateSingleton. The ProjectFolder has to exist before the read, because the
 * relative project name is resolved against its root. A LogCapture has to exist before it too, so
 * that the lines of the read are caught. A table of failing projects comes first, then one full
 * project, then tests of single elements and attributes with missing, odd or excessive values.
 */
#include "project/tests/ProjectFixtures.h"
#include "project/tests/ProjectTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Tarvik::Test {
namespace {

using Logging::LogLevel;
using PLCTrigger::PLCInterfaceTrigger;

// --- failures of the reading: one case per path ---

struct ReadFailure {
    // Becomes the last part of the test name, so it has to be unique in the table and hold just
    // letters, digits and underscores.
    char const* name;
    std::string projectName;            // constructor argument
    std::optional<std::string> content; // written to Data/Projects/Test.prj; none: no file
    // Return value of ReadProjectFile. Several causes share one: 1 covers a bad name as well as a
    // missing file, and 6 covers robot type, platform and external axis. The reason and the log
    // text tell them apart.
    int result;
    // Full text of the stored fail reason. Its leading number is not the result: a file that does
    // not parse returns 2 but gives reason "5 .prj not valid".
    char const* reason;
    LogLevel level;
    char const* logText; // start of the expected log line
};

class ProjectReadFailureTest : public ::testing::TestWithParam<ReadFailure> {};

// Runs one failing read per table row and checks all its outward signs: the result, the fail
// reason, the system mode and a log line of the right level.
TEST_P(ProjectReadFailureTest, GivesTheNumberedReasonAndResult) {
    ReadFailure const& c = GetParam();
    ProjectFolder folder;
    if (c.content) {
        folder.WriteProject(*c.content);
    }
    std::filesystem::create_directories(folder.Root() / "Data" / "Robots");
    // This file really exists two levels above the projects folder, where
    // "Data/Projects/../../StartUp.xml" leads. The refusal in that case therefore comes from the
    // name and not from a missing file.
    WriteText(folder.Root() / "StartUp.xml", "<StartUp/>");
    LogCapture log;
    FakeProjectOwners owners;
    ProjectManager manager(c.projectName);

    EXPECT_EQ(manager.ReadProjectFile(owners), c.result);
    EXPECT_EQ(FailReason(), c.reason);
    EXPECT_EQ(SystemMode(), SERIOUS_FAIL);
    EXPECT_TRUE(LoggedWith(log, c.level, c.logText)) << c.logText;
}

std::string const kProject = "Data/Projects/Test.prj";

// Rows that test a bad name carry a valid project text, so the name is the sole cause of the
// failure. In "NoFile" a good Test.prj is on disk but the manager asks for Other.prj.
// "NameIsTheFolder" names a directory, which counts as not found. The robot type case uses
// backslashes and the platform case slashes, so both separators are covered for names that climb
// out of their folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectReadFailureTest,
    ::testing::Values(
        ReadFailure{"EmptyName", "", std::nullopt, 1, "4 project file not found", LogLevel::FATAL,
                    "Project: empty project file name"},
        ReadFailure{"AbsoluteName", "/Data/Projects/Test.prj", kMinimalProject, 1, "4 invalid project file name",
                    LogLevel::ERROR, "Project: no or absolute path to project file given!"},
        ReadFailure{"NameWithColon", "Data/Projects/C:Test.prj", kMinimalProject, 1, "4 invalid project file name",
                    LogLevel::ERROR, "Project: no or absolute path to project file given!"},
        ReadFailure{"NameLeavingTheFolder", "Data/Projects/../../StartUp.xml", kMinimalProject, 1,
                    "4 invalid project file name", LogLevel::ERROR, "Project: project file name refused: "},
        ReadFailure{"NoFile", "Data/Projects/Other.prj", kMinimalProject, 1, "4 project file not found",
                    LogLevel::FATAL, "Project: Could not find project file "},
        ReadFailure{"NameIsTheFolder", "Data/Projects/", std::nullopt, 1, "4 project file not found", LogLevel::FATAL,
                    "Project: Could not find project file "},
        ReadFailure{"NotXml", kProject, std::string("<ProjectFile><Robot></ProjectFile>"), 2, "5 .prj not valid",
                    LogLevel::FATAL, "Project: Could not parse xml project file correctly: "},
        ReadFailure{"NoRoot", kProject, std::string("<Project><Robot Name=\"R\" Type=\"T\"/></Project>"), 3,
                    "6 .prj file not complete", LogLevel::FATAL,
                    "Project: Line \"ProjectFile\" not found in project file!"},
        ReadFailure{"NoRobot", kProject, std::string("<ProjectFile><Info Name=\"x\"/></ProjectFile>"), 4,
                    "7 .prj file not complete", LogLevel::FATAL, "Project: Line \"Robot\" not found in project file!"},
        ReadFailure{"RobotWithoutName", kProject, std::string("<ProjectFile><Robot Type=\"Arm6\"/></ProjectFile>"), 5,
                    "8 .prj file not complete", LogLevel::FATAL,
                    "Project: Attribute \"Name\" not found in line Robot of project file!"},
        ReadFailure{"RobotWithoutType", kProject, std::string("<ProjectFile><Robot Name=\"R\"/></ProjectFile>"), 6,
                    "9 .prj file not complete", LogLevel::FATAL,
                    "Project: Attribute \"Type\" not found in line Robot of project file!"},
        ReadFailure{"RobotTypeLeavingTheFolder", kProject,
                    std::string("<ProjectFile><Robot Name=\"R\" Type=\"..\\..\\Secrets\"/></ProjectFile>"), 6,
                    "9 invalid robot type", LogLevel::FATAL, "Project: Robot type refused: "},
        ReadFailure{"PlatformWithoutType", kProject, ProjectWith("<MobilePlatform File=\"Base\"/>"), 6,
                    "10 .prj file not complete", LogLevel::FATAL,
                    "Project: Attribute \"Type\" not found in line \"MobilePlatform\" of project file!"},
        ReadFailure{"PlatformWithoutFile", kProject, ProjectWith("<MobilePlatform Type=\"Mecanum\"/>"), 6,
                    "10 .prj file not complete", LogLevel::FATAL,
                    "Project: Attribute \"File\" not found in line \"MobilePlatform\" of project file!"},
        ReadFailure{"PlatformFileLeavingTheFolder", kProject,
                    ProjectWith("<MobilePlatform Type=\"Mecanum\" File=\"../../StartUp\"/>"), 6,
                    "10 invalid platform file name", LogLevel::FATAL, "Project: Platform file refused: "},
        ReadFailure{"ExternalAxisWithoutType", kProject, ProjectWith("<ExternalAxis Number=\"1\"/>"), 6,
                    "10 .prj file not complete", LogLevel::FATAL,
                    "Project: Attribute \"Type\" not found in line \"ExternalAxis\" of project file!"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(ProjectReader, KeepsWhatWasAppliedBeforeAFailure) {
    ProjectFolder folder;
    // The first axis is complete, the second lacks "Type" and stops the read, and the I/O module
    // stands behind the fault.
    folder.WriteProject(ProjectWith(R"(<Program File="a.xml" Override="55"/>
<ExternalAxis Number="0" Type="Track"/>
<ExternalAxis Number="1"/>
<DIOModule ID="16"/>)"));
    FakeProjectOwners owners;
    ProjectManager manager("Data/Projects/Test.prj");

    EXPECT_EQ(manager.ReadProjectFile(owners), 6);
    EXPECT_EQ(manager.programFile, "a.xml");
    EXPECT_FLOAT_EQ(manager.override, 55.0f);
    // Reading applies values as it goes and does not roll back. Program, override and the first
    // axis have taken effect although the result is 6, while "SetDIOModules" is never called.
    // Callers must not take a failed read to mean that nothing was changed.
    ASSERT_EQ(owners.axes.size(), 1u);
    EXPECT_EQ(owners.axes[0].type, "Track");
    EXPECT_EQ(std::count(owners.calls.begin(), owners.calls.end(), "SetDIOModules"), 0);
}

TEST(ProjectReader, ReadsEveryMotionModeOfAnExternalAxis) {
    struct Case {
        char const* attribute;
        Hardware::ExternalAxis::JointMode mode;
    };
    // Mode names are matched without regard to case, as "VELOCITY" and "position" show. An unknown
    // word such as "speed" and a missing attribute both give Position, and the read still
    // succeeds.
    for (Case const c : {Case{R"( MotionMode="Torque")", Hardware::ExternalAxis::Torque},
                         Case{R"( MotionMode="VELOCITY")", Hardware::ExternalAxis::Velocity},
                         Case{R"( MotionMode="position")", Hardware::ExternalAxis::Position},
                         Case{R"( MotionMode="speed")", Hardware::ExternalAxis::Position},
                         Case{"", Hardware::ExternalAxis::Position}}) {
        ProjectFolder folder;
        // The case text is pasted straight behind the "Type" attribute, which is why it brings its
        // own leading space.
        folder.WriteProject(ProjectWith(std::string(R"(<ExternalAxis Number="0" Type="Track")") + c.attribute + "/>"));
        FakeProjectOwners owners;
        ProjectManager manager("Data/Projects/Test.prj");
        ASSERT_EQ(manager.ReadProjectFile(owners), 0) << c.attribute;
        ASSERT_EQ(owners.axes.size(), 1u) << c.attribute;
        EXPECT_EQ(owners.axes[0].jointMode, c.mode) << c.attribute;
    }
}

// --- a good project ---

TEST(ProjectReader, HandsAFullProjectToItsOwners) {
    ProjectFolder folder;
    folder.WriteProject(kFullProject);
    FakeProjectOwners owners;
    ProjectManager manager("Data/Projects/Test.prj");
    // The singleton outlives the manager and the fake owners. The reference is taken before the
    // read, but its fields are looked at only afterwards.
    StateSingleton& state = StateSingleton::m_Instance;

    ASSERT_EQ(manager.ReadProjectFile(owners), 0);
    EXPECT_EQ(SystemMode(), NORMAL);
    EXPECT_EQ(manager.projectFilePath, (folder.Root() / "Data/Projects/Test.prj").string());

    // Members of the project manager.
    EXPECT_EQ(manager.robotName, "Grendle");
    EXPECT_EQ(manager.configAuthor, "Cell team");
    EXPECT_EQ(manager.programFile, "Programs/pick.xml");
    EXPECT_EQ(manager.logicFile, "Programs/logic.xml");
    EXPECT_FLOAT_EQ(manager.override, 40.0f);
    EXPECT_TRUE(manager.repeat);
    EXPECT_DOUBLE_EQ(manager.robotOffset.x, 100.0);
    EXPECT_DOUBLE_EQ(manager.robotOffset.y, -50.5);
    EXPECT_DOUBLE_EQ(manager.robotOffset.a, 90.0); // OffsetRZ
    EXPECT_EQ(manager.outputNames[0], "Gripper close");
    EXPECT_EQ(manager.outputNames[5], "Conv_fwd");
    EXPECT_EQ(manager.inputNames[0], "Part present");
    // The first mask is for inputs, the second for outputs, one bit per channel. Channels are
    // visible unless the file hides them, including those it does not mention: input 3 has
    // Visible="false", so just bit 3 is cleared, and likewise bit 7 for output 7.
    EXPECT_EQ(manager.dioVisibility.first, ~(uint64_t{1} << 3));
    EXPECT_EQ(manager.dioVisibility.second, ~(uint64_t{1} << 7));
    EXPECT_EQ(manager.gsigNames[2], "Batch done");
    EXPECT_EQ(manager.gsigNames[70], "Shift end");
    // Signals work the other way round, with bits set just for the shown ones. The second mask
    // holds signals 0 to 63 and the first those from 64 on, so signal 2 is bit 2 of the second,
    // while 70 and 71 are bits 70 - 64 = 6 and 71 - 64 = 7 of the first. Signal 71 has an empty
    // name and is shown because its "Visible" says so.
    EXPECT_EQ(manager.gsigVisibility.second, uint64_t{1} << 2);
    EXPECT_EQ(manager.gsigVisibility.first, (uint64_t{1} << 6) | (uint64_t{1} << 7));
    EXPECT_TRUE(manager.showGripperButtons);
    EXPECT_FLOAT_EQ(manager.viewportCamera.xPos, 1200.0f);
    EXPECT_FLOAT_EQ(manager.viewportCamera.pivotDistance, 1500.0f);
    EXPECT_DOUBLE_EQ(manager.groundPlate.xMin, -1000.0);
    EXPECT_FALSE(manager.modbusEnabled);
    EXPECT_TRUE(manager.positionInterfaceEnabled);
    ASSERT_EQ(manager.apps.count("Palletizer"), 1u);
    EXPECT_TRUE(manager.apps["Palletizer"].enabled);

    // The robot master and its model.
    ASSERT_TRUE(owners.robot);
    EXPECT_EQ(owners.robot->name, "Grendle");
    EXPECT_EQ(owners.robot->type, "Lab/Arm6");
    // Built from the type by repeating its last part as the file name: "Lab/Arm6" gives
    // "Lab/Arm6/Arm6.xml".
    EXPECT_EQ(owners.robot->iniFile, "Lab/Arm6/Arm6.xml");
    ASSERT_TRUE(owners.homePos);
    EXPECT_EQ(*owners.homePos, (std::array<double, 9>{0, -90, 90, 0, 90, 0, 0, 0, 0}));
    EXPECT_EQ(owners.tool, "Gripper2F");
    EXPECT_TRUE(owners.box.active);
    EXPECT_FLOAT_EQ(owners.box.zMax, 1200.0f);
    EXPECT_EQ(owners.defaultState, 1);
    ASSERT_EQ(owners.axes.size(), 1u);
    auto const& axis = owners.axes[0];
    EXPECT_EQ(axis.type, "Linear/Track");
    EXPECT_EQ(axis.kinematic, Hardware::ExternalAxis::Independent);
    EXPECT_EQ(axis.canId, 40);
    EXPECT_DOUBLE_EQ(axis.maximum, 2500.0);
    EXPECT_EQ(axis.directionAngleToY, 90);
    EXPECT_EQ(axis.controllerType, Hardware::ExternalAxis::BLDC);
    ASSERT_EQ(owners.dioModules.size(), 1u);
    EXPECT_EQ(owners.dioModules[0].id, 16);
    EXPECT_EQ(owners.resetStates[0], DOutTargetState::False);
    EXPECT_EQ(owners.resetStates[5], DOutTargetState::NoChange);
    EXPECT_TRUE(owners.resetBeforeRefAll);
    EXPECT_EQ(owners.referencingProgram, "Programs/home.xml");
    // Both triggers arrive, the inactive one included, in the order of the file. The first is
    // bound to input 4, the second to global signal 70.
    ASSERT_EQ(owners.triggers.size(), 2u);
    EXPECT_TRUE(owners.triggers[0].active);
    EXPECT_EQ(owners.triggers[0].channel, 4);
    EXPECT_EQ(owners.triggers[1].signalType, PLCInterfaceTrigger::SignalType::GSig);
    EXPECT_FALSE(owners.triggers[1].active);

    // Cameras, Modbus server, cloud, gamepad, logger.
    EXPECT_NE(owners.cameras.find("Bench"), std::string::npos);
    EXPECT_EQ(owners.modbusPort, 1502);
    EXPECT_EQ(owners.modbusMaxConnections, 4u);
    ASSERT_TRUE(owners.cloud);
    EXPECT_EQ(owners.cloud->clientId, "grendle-01");
    EXPECT_EQ(owners.cloud->credentials, "q8J2dGVzdA==");
    EXPECT_FALSE(owners.cloud->enabled);
    EXPECT_NE(owners.gamepad.find("XBox"), std::string::npos);
    // The project names output 5 "Conv_fwd", and 5 is the first number here. No further output has
    // a conveyor name, and the second number is -1.
    EXPECT_EQ(owners.conveyorOutputs, std::make_pair(5, -1));
    EXPECT_EQ(owners.logFileLength, 20000u);

    // The system state.
    EXPECT_EQ(state.robotName, "Grendle");
    EXPECT_EQ(state.robotType, "Lab/Arm6");
    EXPECT_TRUE(state.PLCActive);
    EXPECT_EQ(state.EnableNumber, 8);
    EXPECT_EQ(state.ConveyorEndSwitchBack, 13);
    EXPECT_EQ(state.RobotIsReferenced, 12);
    EXPECT_EQ(state.JointToRef[5], 5);
    // The file gives -1 for joints 6 to 8, and that value is stored as it is.
    EXPECT_EQ(state.JointToRef[6], -1);
    EXPECT_FLOAT_EQ(state.JointRefPosition[1], -90.0f);
    EXPECT_TRUE(state.OperationModesActive);
    EXPECT_EQ(state.DInOpModeAuto, 14);
    EXPECT_EQ(state.DInEnableMotionInManualMode, 15);

    // The robot is built before its tool and working volume are set.
    auto position = [&](char const* call) {
        // A call that was never recorded gets the index one past the last call. It is then not
        // smaller than anything it is compared with, so a missing "InitRobot", "SetTool" or
        // "SetVirtualBox" fails the test just as a wrong order does.
        return std::find(owners.calls.begin(), owners.calls.end(), call) - owners.calls.begin();
    };
    EXPECT_LT(position("InitRobot"), position("SetTool"));
    EXPECT_LT(position("SetTool"), position("SetVirtualBox"));
    EXPECT_LT(position("SetVirtualBox"), position("SetExternalAxis"));
}

TEST(ProjectReader, KeepsTheCredentialsOutOfTheLog) {
    ProjectFolder folder;
    folder.WriteProject(kFullProject);
    FakeProjectOwners owners;
    LogCapture log;
    ProjectManager manager("Data/Projects/Test.prj");
    ASSERT_EQ(manager.ReadProjectFile(owners), 0);
    // Looks through the captured lines of all levels for the credentials text of the full project.
    for (auto const& line : log.Fetch()) {
        EXPECT_EQ(line.message.find("q8J2dGVzdA=="), std::string::npos) << line.message;
    }
    // The cloud line itself must be there. Without this check the loop above would also pass if
    // nothing about the cloud had been logged.
    EXPECT_TRUE(LoggedWith(log, LogLevel::INFO, "Project: Cloud connection: enabled='false', clientID='grendle-01'"));
}

// --- single values ---

struct OverrideCase {
    char const* attribute;
    float expected;
    // Whether the "not found" warning is expected; it also appears for values that are present but
    // not usable.
    bool warned;
};

TEST(ProjectReader, OverrideIsClampedAndMinusOneMeansMissing) {
    // Out-of-range numbers are clamped without a word: 150 becomes 100 and -0.5 becomes 0. The
    // exact value -1 stands for a missing attribute, so it is not clamped to 0 but gives the
    // default 40 and the warning. "fast" does not parse and ends the same way.
    for (auto const& c :
         {OverrideCase{"150", 100.0f, false}, OverrideCase{"-0.5", 0.0f, false}, OverrideCase{"-1", 40.0f, true},
          OverrideCase{"fast", 40.0f, true}, OverrideCase{"62.5", 62.5f, false}}) {
        ProjectFolder folder;
        folder.WriteProject(ProjectWith(std::string("<Program File=\"p.xml\" Override=\"") + c.attribute + "\"/>"));
        FakeProjectOwners owners;
        LogCapture log;
        ProjectManager manager("Data/Projects/Test.prj");
        ASSERT_EQ(manager.ReadProjectFile(owners), 0);
        EXPECT_FLOAT_EQ(manager.override, c.expected) << c.attribute;
        EXPECT_EQ(LoggedWith(log, LogLevel::WARN,
                             "Project: Attribute \"Override\" not found in line Program of project file!"),
                  c.warned)
            << c.attribute;
    }
}

TEST(ProjectReader, ShortHomePositionIsPaddedWithZeros) {
    ProjectFolder folder;
    folder.WriteProject(R"(<ProjectFile><Robot Name="R" Type="Arm6" Homepos="1 2 3"/></ProjectFile>)");
    FakeProjectOwners owners;
    LogCapture log;
    ProjectManager manager("Data/Projects/Test.prj");
    ASSERT_EQ(manager.ReadProjectFile(owners), 0);
    ASSERT_TRUE(owners.homePos);
    EXPECT_EQ(*owners.homePos, (std::array<double, 9>{1, 2, 3, 0, 0, 0, 0, 0, 0}));
    // The count is the number of values found in the file, while the list behind it shows all nine
    // after the padding, with two decimals.
    EXPECT_TRUE(log.Contains(LogLevel::INFO,
                             "Project: Read 3 home position values: 1.00 2.00 3.00 0.00 0.00 0.00 0.00 0.00 0.00"));
}

TEST(ProjectReader, RobotTypeNamesTheIniFile) {
    struct Case {
        char const* type;
        char const* storedType;
        char const* iniFile;
    };
    // Backslashes are turned into slashes before the type is stored, and the last part is repeated
    // for the file name. One, two and three parts are tried, so "Arm1" alone gives
    // "Arm1/Arm1.xml".
    for (auto const& c : {Case{"Lab\\Arm1", "Lab/Arm1", "Lab/Arm1/Arm1.xml"}, Case{"Arm1", "Arm1", "Arm1/Arm1.xml"},
                          Case{"MyRobots/Cell/Arm6", "MyRobots/Cell/Arm6", "MyRobots/Cell/Arm6/Arm6.xml"}}) {
        ProjectFolder folder;
        folder.WriteProject(std::string("<ProjectFile><Robot Name=\"R\" Type=\"") + c.type + "\"/></ProjectFile>");
        FakeProjectOwners owners;
        ProjectManager manager("Data/Projects/Test.prj");
        ASSERT_EQ(manager.ReadProjectFile(owners), 0) << c.type;
        ASSERT_TRUE(owners.robot);
        EXPECT_EQ(owners.robot->type, c.storedType);
        EXPECT_EQ(owners.robot->iniFile, c.iniFile);
        EXPECT_EQ(StateSingleton::m_Instance.robotType, c.storedType);
    }
}

TEST(ProjectReader, ChannelNumbersOutsideTheirRangeAreSkipped) {
    ProjectFolder folder;
    // Channels run from 0 to 63, so 64 and -3 are dropped. "abc" counts as 0 and "12 apples" as
    // 12, the leading digits. The line without a number follows "first" on purpose of order: had
    // it been taken for channel 0, it would have overwritten that name. Global signals end below
    // 100.
    folder.WriteProject(ProjectWith(R"(
<DOut Number="64" Name="too far"/>
<DOut Number="abc" Name="first" Visible="false"/>
<DOut Name="no number"/>
<DOut Number="-3" Name="negative"/>
<DOut Number="12 apples" Name="twelve" ResetState="true" ErrorState="FALSE"/>
<DIn Number="63" Name="last" Visible="maybe"/>
<Environment>
  <GlobalSignals Number="70" Name="shown by its name"/>
  <GlobalSignals Number="71" Name=""/>
  <GlobalSignals Number="5" Name="hidden" Visible="false"/>
  <GlobalSignals Number="100" Name="too far"/>
</Environment>)"));
    FakeProjectOwners owners;
    ProjectManager manager("Data/Projects/Test.prj");
    ASSERT_EQ(manager.ReadProjectFile(owners), 0);

    EXPECT_EQ(manager.outputNames[0], "first");
    // Only bit 0 is cleared, by Visible="false" on "first". Output 12 has no "Visible" and stays
    // shown.
    EXPECT_EQ(manager.dioVisibility.second, ~uint64_t{1});
    EXPECT_EQ(manager.outputNames[12], "twelve");
    EXPECT_EQ(owners.resetStates[12], DOutTargetState::True);
    EXPECT_EQ(owners.errorStates[12], DOutTargetState::False);
    // Of 64 names just 0 and 12 are filled, which leaves 62 empty. The count proves that none of
    // the dropped lines ended up in another channel.
    EXPECT_EQ(std::count(manager.outputNames.begin(), manager.outputNames.end(), std::string()), 62);
    EXPECT_EQ(manager.inputNames[63], "last");
    EXPECT_EQ(manager.dioVisibility.first, ~uint64_t{0}); // an invalid "Visible" shows the input
    // Without "Visible" a signal is shown if it has a name: 70 sets bit 6, while 71 with its empty
    // name sets none. An explicit "false" wins over the name, so signal 5 is hidden but keeps its
    // name.
    EXPECT_EQ(manager.gsigVisibility.first, uint64_t{1} << 6);
    EXPECT_EQ(manager.gsigVisibility.second, uint64_t{0});
    EXPECT_EQ(manager.gsigNames[5], "hidden");
}

TEST(ProjectReader, TriggersAreCheckedAndAllHandedOn) {
    ProjectFolder folder;
    folder.WriteProject(ProjectWith(R"(
<PLCTrigger Type="Program" Name="a.xml"/>
<PLCTrigger DIn="1" GSig="2" Type="Program" Name="b.xml"/>
<PLCTrigger GSig="3" Type="MISSION" Name="c.mis"/>
<PLCTrigger DIn="4" Type="Macro" Name="d.xml"/>
<PLCTrigger DIn="5" Name="e.xml"/>
<PLCTrigger DIn="6" Type="program"/>)"));
    FakeProjectOwners owners;
    LogCapture log;
    ProjectManager manager("Data/Projects/Test.prj");
    ASSERT_EQ(manager.ReadProjectFile(owners), 0);
    // Faulty triggers are switched off and still handed on, so the index here equals the position
    // in the file. This is an ASSERT because the checks below index up to 5.
    ASSERT_EQ(owners.triggers.size(), 6u);

    using S = PLCInterfaceTrigger::SignalType;
    using T = PLCInterfaceTrigger::TargetType;
    auto const& t = owners.triggers;
    // Neither "DIn" nor "GSig": input -1, which the trigger itself refuses.
    EXPECT_EQ(t[0].signalType, S::DIn);
    EXPECT_EQ(t[0].channel, -1);
    // With both "DIn" and "GSig" given, neither number is used: the trigger falls back to input -1
    // and is inactive.
    EXPECT_FALSE(t[1].active);
    EXPECT_EQ(t[1].signalType, S::DIn);
    EXPECT_EQ(t[1].channel, -1);
    EXPECT_TRUE(t[2].active);
    EXPECT_EQ(t[2].signalType, S::GSig);
    // The type was written "MISSION", so type names are matched without regard to case.
    EXPECT_EQ(t[2].targetType, T::Mission);
    // "Macro" is no known type; the target stays at Program, but the trigger is inactive. The next
    // two are switched off for a missing type and a missing program name.
    EXPECT_FALSE(t[3].active);
    EXPECT_EQ(t[3].targetType, T::Program);
    EXPECT_FALSE(t[4].active);
    EXPECT_FALSE(t[5].active);
    EXPECT_TRUE(
        LoggedWith(log, LogLevel::ERROR, "Error in Project: PLCTrigger defines both DIn and GSig! Disabling trigger."));
    EXPECT_TRUE(LoggedWith(log, LogLevel::ERROR, "Error in Project: PLCTrigger type is invalid! Disabling trigger."));
    EXPECT_TRUE(LoggedWith(log, LogLevel::WARN, "Error in Project: PLCTrigger type not defined! Disabling trigger."));
    EXPECT_TRUE(
        LoggedWith(log, LogLevel::WARN, "Error in Project: PLCTrigger program not defined! Disabling trigger."));
    // The count includes the disabled triggers.
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Project: 6 PLC triggers loaded:"));
}

TEST(ProjectReader, PLCInterfaceIsInactiveWithoutItsInputsOrOutputs) {
    // Each round leaves out one of the two number lines while "PLCInterface" itself says active.
    // Half a mapping is not enough: PLCActive has to end up false both times.
    for (char const* missing : {"PLCInterfaceIn", "PLCInterfaceOut"}) {
        ProjectFolder folder;
        std::string body = "<PLCInterface Active=\"true\"/>";
        // Compared as std::string, since comparing two char pointers would compare addresses and
        // not text.
        if (std::string(missing) != "PLCInterfaceIn") {
            body += "<PLCInterfaceIn EnableNumber=\"3\"/>";
        }
        if (std::string(missing) != "PLCInterfaceOut") {
            body += "<PLCInterfaceOut FaultNumber=\"4\"/>";
        }
        folder.WriteProject(ProjectWith(body));
        FakeProjectOwners owners;
        ProjectManager manager("Data/Projects/Test.prj");
        ASSERT_EQ(manager.ReadProjectFile(owners), 0);
        EXPECT_FALSE(StateSingleton::m_Instance.PLCActive) << missing;
    }
}

TEST(ProjectReader, IncompleteCloudIsNotHandedOn) {
    ProjectFolder folder;
    // "RobotOwner" is the attribute left out here; the other four are present and "Active" is
    // true. One gap is enough to keep the whole cloud setup from being handed on, though the read
    // still returns 0.
    folder.WriteProject(ProjectWith(R"(<Environment>
  <Cloud Active="true" Credentials="x" ClientID="c" RobotName="r"/>
</Environment>)"));
    FakeProjectOwners owners;
    LogCapture log;
    ProjectManager manager("Data/Projects/Test.prj");
    ASSERT_EQ(manager.ReadProjectFile(owners), 0);
    EXPECT_FALSE(owners.cloud);
    EXPECT_TRUE(
        LoggedWith(log, LogLevel::ERROR, "Project: Line \"Cloud\" is incomplete! Cloud connection is disabled!"));
}

TEST(ProjectReader, SectionsBelowTheRootAreReadWithoutEnvironment) {
    // Apps, position interface and log length are not part of "Environment";
    // a project without one still enables its apps.
    ProjectFolder folder;
    folder.WriteProject(ProjectWith(R"(
<Apps><App Name="Vision" Enabled="true" Splitscreen="true"/><App Enabled="true"/></Apps>
<PositionInterface Enabled="true"/>
<Logging CoreLineCnt="500"/>)"));
    FakeProjectOwners owners;
    ProjectManager manager("Data/Projects/Test.prj");
    ASSERT_EQ(manager.ReadProjectFile(owners), 0);
    // The second "App" has no name and is skipped. The size is checked first because operator[]
    // below would add a missing "Vision" by itself.
    ASSERT_EQ(manager.apps.size(), 1u);
    EXPECT_TRUE(manager.apps["Vision"].splitscreen);
    EXPECT_TRUE(manager.positionInterfaceEnabled);
    EXPECT_EQ(owners.logFileLength, 500u);
    // The Modbus settings belong to "Environment", so without that section its setter is not
    // called at all, not even with defaults.
    EXPECT_EQ(std::count(owners.calls.begin(), owners.calls.end(), "SetModbusPort"), 0);
}

TEST(ProjectReader, PositionInterfaceAddressAndAllowedClients) {
    // Absent: any local address and any client.
    {
        // The inner block ends the life of this folder and its manager before the second project
        // is set up under the same relative name.
        ProjectFolder folder;
        folder.WriteProject(ProjectWith(R"(<PositionInterface Enabled="false"/>)"));
        FakeProjectOwners owners;
        ProjectManager manager("Data/Projects/Test.prj");
        ASSERT_EQ(manager.ReadProjectFile(owners), 0);
        EXPECT_EQ(manager.positionInterfaceAddress, "");
        EXPECT_EQ(manager.positionInterfaceAllowedClients, "");
    }
    ProjectFolder folder;
    folder.WriteProject(ProjectWith(
        R"(<PositionInterface Enabled="true" Address="127.0.0.1" AllowedClients="192.168.0.5, 192.168.0.6"/>)"));
    FakeProjectOwners owners;
    ProjectManager manager("Data/Projects/Test.prj");
    ASSERT_EQ(manager.ReadProjectFile(owners), 0);
    EXPECT_TRUE(manager.positionInterfaceEnabled);
    EXPECT_EQ(manager.positionInterfaceAddress, "127.0.0.1");
    // The client list is kept as one string, comma and space included; the read does not split it.
    EXPECT_EQ(manager.positionInterfaceAllowedClients, "192.168.0.5, 192.168.0.6");
}

TEST(ProjectReader, ShortLogLengthIsIgnored) {
    ProjectFolder folder;
    folder.WriteProject(ProjectWith("<Logging CoreLineCnt=\"99\"/>"));
    FakeProjectOwners owners;
    ProjectManager manager("Data/Projects/Test.prj");
    ASSERT_EQ(manager.ReadProjectFile(owners), 0);
    // 99 lines are too few, so nothing is handed on and no smaller or default length takes its
    // place. The 500 used in an earlier test is accepted.
    EXPECT_FALSE(owners.logFileLength);
}

TEST(ProjectReader, PlatformIsHandedOnWithItsMission) {
    ProjectFolder folder;
    folder.WriteProject(ProjectWith(
        R"(<MobilePlatform Type="Mecanum" File="Bases\Cart" Map="hall" Mission="m\tour.mis" Repeat="true"/>)"));
    FakeProjectOwners owners;
    ProjectManager manager("Data/Projects/Test.prj");
    ASSERT_EQ(manager.ReadProjectFile(owners), 0);
    ASSERT_TRUE(owners.platform);
    // Backslashes in the file and mission names are turned into slashes before they are handed on,
    // and the manager keeps the mission in the same form.
    EXPECT_EQ(owners.platform->file, "Bases/Cart");
    EXPECT_EQ(owners.platform->mission, "m/tour.mis");
    EXPECT_TRUE(owners.platform->repeat);
    EXPECT_EQ(manager.missionFile, "m/tour.mis");
    // This getter returns the attribute as written in the file, with its backslash, so its result
    // must not be compared with the name given to the owner.
    EXPECT_EQ(manager.GetMobilePltfConfigName(), "Bases\\Cart");
}

// The platform name is read from the file while the controller runs: a file
// changed under it into one that does not read gives no name and an error,
// never a serious failure.
TEST(ProjectReader, PlatformNameOfAnUnreadableFileIsEmptyWithoutASeriousFailure) {
    // The first text does not parse; the second is well-formed but has another root element. Both
    // have to end in the same error.
    for (char const* content : {"<ProjectFile>", "<Project/>"}) {
        ProjectFolder folder;
        ProjectManager manager((folder.Project()).string());
        folder.WriteProject(content);
        LogCapture log;
        // ReadProjectFile is not called here: the name is fetched from the file at the time of
        // this call.
        EXPECT_EQ(manager.GetMobilePltfConfigName(), "");
        EXPECT_EQ(SystemMode(), NORMAL);
        EXPECT_TRUE(log.ContainsPrefix(LogLevel::ERROR, std::string("ProjectManager: Could not read the platform name from '") +
                                                      folder.Project().string() + "'"));
    }
}

// A project file that holds a number no client could set is read all the
// same: each such value is logged and replaced by its default.
TEST(ProjectReader, ValuesThatAreNotFiniteOrOutOfRangeGiveTheirDefault) {
    ProjectFolder folder;
    // The bad values differ in kind. "nan" and "-inf" are not finite, and 1e400 is beyond a
    // double. 1e40 would fit a double but exceeds the largest float, about 3.4e38, and is reported
    // as out of range. 70000 is above the highest port, 65535, and a connection count cannot be
    // negative.
    folder.WriteProject("<?xml version=\"1.0\"?>\n<ProjectFile>\n<Robot Name=\"R\" Type=\"Arm6\" OffsetX=\"nan\" "
                        "OffsetY=\"12.5\" OffsetZ=\"1e400\"/>\n<Environment>\n"
                        "<GroundPlate xMin=\"-inf\" xMax=\"500\" yMin=\"nan\" yMax=\"400\" z=\"0\"/>\n"
                        "<Camera xPos=\"1e40\" yPos=\"2\" zPos=\"3\" yRot=\"4\" zRot=\"5\" PivotDistance=\"6\"/>\n"
                        "<ModbusServer Active=\"false\" Port=\"70000\" MaxConnections=\"-3\"/>\n"
                        "</Environment>\n</ProjectFile>\n");
    FakeProjectOwners owners;
    LogCapture log;
    ProjectManager manager("Data/Projects/Test.prj");
    ASSERT_EQ(manager.ReadProjectFile(owners), 0);
    // Started at 1 so that a 0 afterwards shows that the getter really wrote it.
    double x = 1, y = 1, z = 1, rx = 1, ry = 1, rz = 1;
    manager.GetRobotOffset(x, y, z, rx, ry, rz);
    EXPECT_EQ(x, 0.0);
    // One bad attribute does not spoil its neighbours: 12.5 stands between two refused values and
    // is kept.
    EXPECT_EQ(y, 12.5);
    EXPECT_EQ(z, 0.0);
    double xMin = 1, xMax = 1, yMin = 1, yMax = 1, plateZ = 1;
    manager.GetGroundPlate(xMin, xMax, yMin, yMax, plateZ);
    // For the plate the test asks just for some finite default, without fixing its value.
    EXPECT_TRUE(std::isfinite(xMin));
    EXPECT_EQ(xMax, 500.0);
    EXPECT_TRUE(std::isfinite(yMin));
    EXPECT_EQ(owners.modbusPort, 502);
    EXPECT_EQ(owners.modbusMaxConnections, 5u);
    EXPECT_TRUE(LoggedWith(log, LogLevel::WARN,
                           "Project: attribute \"OffsetX\" of line \"Robot\" in project file not usable, value not "
                           "finite (\"nan\")"));
    EXPECT_TRUE(LoggedWith(log, LogLevel::WARN,
                           "Project: attribute \"xPos\" of line \"Camera\" in project file not usable, value out of "
                           "range (\"1e40\")"));
    EXPECT_TRUE(LoggedWith(log, LogLevel::WARN,
                           "Project: attribute \"Port\" of line \"ModbusServer\" in project file not usable"));
    EXPECT_TRUE(LoggedWith(log, LogLevel::WARN,
                           "Project: attribute \"MaxConnections\" of line \"ModbusServer\" in project file not usable"));
    EXPECT_EQ(SystemMode(), NORMAL);
}

TEST(ProjectReader, IntegerAttributesFallBackToTheirDefault) {
    tinyxml2::XMLDocument document;
    document.Parse(R"(<E a="12" b="x" c="" d="-4"/>)");
    tinyxml2::XMLElement const* e = document.FirstChildElement();
    // The default 7 occurs in none of the attributes, so getting 7 can only mean the fallback.
    // Text and an empty value fall back just as a missing attribute does, while a negative number
    // is a valid value.
    EXPECT_EQ(QueryIntAttribOrDefault(e, "a", 7), 12);
    EXPECT_EQ(QueryIntAttribOrDefault(e, "b", 7), 7);
    EXPECT_EQ(QueryIntAttribOrDefault(e, "c", 7), 7);
    EXPECT_EQ(QueryIntAttribOrDefault(e, "d", 7), -4);
    EXPECT_EQ(QueryIntAttribOrDefault(e, "missing", 7), 7);
    // Beyond int: the default, not the number wrapped.
    document.Parse(R"(<E big="99999999999" small="-99999999999" hex="0x10"/>)");
    // Parsing again frees the old nodes, so the element has to be fetched anew before it is used.
    e = document.FirstChildElement();
    EXPECT_EQ(QueryIntAttribOrDefault(e, "big", 7), 7);
    EXPECT_EQ(QueryIntAttribOrDefault(e, "small", 7), 7);
    // Hexadecimal text is accepted: 0x10 is 16.
    EXPECT_EQ(QueryIntAttribOrDefault(e, "hex", 7), 16);
    // A null element is allowed and gives the default, so a caller may pass the result of a failed
    // lookup straight on.
    EXPECT_EQ(QueryIntAttribOrDefault(nullptr, "a", 7), 7);
}

} // namespace
} // namespace Tarvik::Test
