// A client loads and runs a mission of a differential platform over the Ovix
// protocol: the load's reply, the mission's event lines in their order, the
// mission's run-state line and the moving platform pose.

#include "interface/tests/OvixProgramTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace Tarvik {
namespace {

using Test::Ack;
using Test::ActiveAndPassive;
using Test::Error;
using Test::NextCmdReply;

// The fixture writes this as Rover.xml below Data/MobilePlatforms; SetMobilePlatform is then given
// only the stem "Rover", so file name and argument must be changed together.
constexpr char kPlatform[] = R"(<MobilePlatform>
  <Drive PlatformWidth="420" PlatformLength="560" WheelRadius="75" GearScale="100"/>
  <Velocities MaxForward="0.4" MaxRotation="45"/>
  <CANids ID1="112" ID2="113"/>
</MobilePlatform>
)";

// GoogleTest builds a new fixture for each TEST_F, so every test starts with its own connection,
// no mission loaded and its command ids free to begin at 1 again.
class OvixMission : public ::testing::Test {
protected:
    OvixMission() {
        std::filesystem::path const folder = t.system.dir / "Data" / "MobilePlatforms";
        std::filesystem::create_directories(folder);
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // file is complete before SetMobilePlatform names it below.
        std::ofstream(folder / "Rover.xml") << kPlatform;
        // Later checks rest on this content: three commands give the 3 in the command count and in
        // the run-state line, and the single Forward of 0.1 is what moves the odometry pose.
        t.WriteMission("Short.xml", "  <Wait Nr=\"1\" Type=\"Time\" Seconds=\"0.05\"/>\n"
                                    "  <Forward Nr=\"2\" Type=\"Odometry\" Velocity=\"50\" Distance=\"0.1\"/>\n"
                                    "  <Wait Nr=\"3\" Type=\"Time\" Seconds=\"0.05\"/>\n");
        // Jobs run in the calling thread, so a job handed over here has finished when the
        // hand-over returns and no test has to wait for another thread.
        t.robot().runInBackground = [](std::function<void()> job) { job(); };
        t.robot().SetMobilePlatform("Differential", "Rover", "", "", false);
        t.system.Tick();
    }

    ActiveAndPassive t;
};

TEST_F(OvixMission, ALoadedMissionRunsAndReportsEachStep) {
    t.active->Send(1, "CMD LoadMission Short.xml");
    ASSERT_EQ(NextCmdReply(*t.active), Ack(1));
    t.active->Send(2, "NAVIGATION StartMission");
    ASSERT_EQ(NextCmdReply(*t.active), Ack(2));
    ProgramsPltf::IPOPltf& mission = t.robot().ipoPltf;
    ASSERT_TRUE(mission.running);
    // The bound turns a mission that never ends into a failed assertion below instead of a test
    // that hangs.
    for (int i = 0; i < 2000 && mission.running; ++i) {
        t.system.Tick();
    }
    ASSERT_FALSE(mission.running);
    for (char const* line :
         {"PLTFEXECACK 1 0 Short.xml", "PLTFEXECACK 2 0 Short.xml", "PLTFEXECEND -1 0 Short.xml PLAN"}) {
        // The filter takes acknowledgements and the end alike. Each line is compared in turn with
        // the next expected one, so an extra, absent or swapped event fails here; no line is
        // expected for index 0.
        auto const frame = t.active->WaitFor([](std::string const& text) { return text.rfind("PLTFEXEC", 0) == 0; });
        ASSERT_TRUE(frame.has_value()) << line;
        EXPECT_EQ(frame->text, line);
    }
    DataTypes::RobotState state;
    t.robot().UpdateRobotState(state);
    // Event lines alone would not prove motion: the pose has to pass the 0.1 that the Forward
    // command asks for.
    EXPECT_GT(state.platformPoseOdometry.x, 0.1f);
    for (int i = 0; i < 6; ++i) {
        t.system.Publish();
    }
    auto const runState = t.active->WaitForPrefix("RUNSTATE MISSION ");
    ASSERT_TRUE(runState.has_value());
    // A finished mission stays loaded and reads the same as one loaded but not yet started, which
    // the run-state test further down expects with identical text.
    EXPECT_EQ(runState->text, "RUNSTATE MISSION Short.xml none 3 -1 0 0");
}

TEST_F(OvixMission, AMissionThatWouldNotLoadIsReportedAndLoadsNothing) {
    // Forward is a known command, as Short.xml shows; only its Type is invalid. The reply still
    // names the command, not the attribute.
    t.WriteMission("Bad.xml", "  <Forward Nr=\"1\" Type=\"Sometimes\" Velocity=\"5\" Distance=\"1\"/>\n");
    t.active->Send(1, "CMD LoadMission Bad.xml");
    EXPECT_EQ(NextCmdReply(*t.active),
              Error(1, "could not load mission: Unknown or invalid command 'Forward' in program"));
    t.active->Send(2, "CMD LoadMission /etc/passwd");
    EXPECT_EQ(NextCmdReply(*t.active), Error(2, "could not load mission: Program file /etc/passwd not found!"));
    // Nothing was loaded before the two failures, so the file name is still empty and Start has to
    // return false.
    EXPECT_EQ(t.robot().ipoPltf.getProgramFile(), "");
    EXPECT_FALSE(t.robot().ipoPltf.Start());
}

TEST_F(OvixMission, AfterAFailedLoadTheRunStateShowsTheMissionLoadedBefore) {
    t.WriteMission("Bad.xml", "  <Forward Nr=\"1\" Type=\"Sometimes\" Velocity=\"5\" Distance=\"1\"/>\n");
    // The next run-state line of the mission whose file is shown as `file`;
    // the server sends one every 21 publications.
    auto const runState = [this](std::string const& file) -> std::string {
        // A full cycle of 21 publications yields a line wherever in the cycle the call begins.
        for (int i = 0; i < 21; ++i) {
            t.system.Publish();
        }
        // The blank after the name keeps a longer name that merely starts with `file` from
        // matching.
        auto const line = t.active->WaitForPrefix("RUNSTATE MISSION " + file + " ");
        return line.has_value() ? line->text : "no run state of " + file;
    };
    int id = 0;
    for (char const* name : {"Bad.xml", "Missing.xml", "../Robots/Rover.xml"}) {
        SCOPED_TRACE(name);
        // Each round loads the good mission again, so every failure is judged from the same state.
        // A round uses two ids: 1 and 2, then 3 and 4, then 5 and 6.
        t.active->Send(++id, "CMD LoadMission Short.xml");
        ASSERT_EQ(NextCmdReply(*t.active), Ack(id));
        EXPECT_EQ(runState("Short.xml"), "RUNSTATE MISSION Short.xml none 3 -1 0 0");
        t.active->Send(++id, std::string("CMD LoadMission ") + name);
        // The reason differs from case to case, so only the common start of the reply is compared.
        EXPECT_EQ(NextCmdReply(*t.active).rfind(Error(id, "could not load mission: "), 0), 0u);
        EXPECT_EQ(runState("Short.xml"), "RUNSTATE MISSION Short.xml none 3 -1 0 0");
    }
}

// The name is the rest of the frame: the whole of it is loaded, or the load
// is refused with its reason; a mission that does not load leaves the one
// loaded before loaded, running on when it runs, and startable.
TEST_F(OvixMission, ALoadTakesTheWholeNameAndOneThatFailsKeepsTheLoadedMission) {
    ProgramsPltf::IPOPltf& mission = t.robot().ipoPltf;
    t.WriteMission("Demo.xml", "  <Wait Nr=\"1\" Type=\"Time\" Seconds=\"0.05\"/>\n");
    t.WriteMission("Demo.xml (2)", "  <Wait Nr=\"1\" Type=\"Time\" Seconds=\"0.05\"/>\n");
    t.WriteMission("broken.xml", "  <Sleep Nr=\"1\"/>\n");
    t.WriteMission("Short.xml two", "  <Wait Nr=\"1\" Type=\"Time\" Seconds=\"0.05\"/>\n");
    t.active->Send(1, "CMD LoadMission Short.xml");
    ASSERT_EQ(NextCmdReply(*t.active), Ack(1));
    t.active->Send(2, "NAVIGATION StartMission");
    ASSERT_EQ(NextCmdReply(*t.active), Ack(2));
    ASSERT_TRUE(mission.running);
    t.system.Tick(2);
    // No tick runs inside the case loop, so a change of this index there could only come from a
    // load that was refused.
    int const command = mission.getCurrentCommand();

    struct Case {
        std::string name;
        std::string reason; // after "could not load mission: "
    };
    // The files with a blank in their name exist, and so do Demo.xml and Short.xml. A server that
    // cut the name at the blank would therefore load a real mission and answer with an
    // acknowledgement instead of the error.
    Case const cases[] = {
        {"Demo.xml (2)", "whitespace in file name not allowed"},
        {"Short.xml two", "whitespace in file name not allowed"},
        {"broken.xml", "Unknown or invalid command 'Sleep' in program"},
        {"nosuch.xml", "Program file nosuch.xml not found!"},
        {"Demo.xml ", "file name begins or ends with a blank"},
        {"", "no file name"},
    };
    int id = 10;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        t.active->Send(++id, "CMD LoadMission " + c.name);
        EXPECT_EQ(NextCmdReply(*t.active), Error(id, "could not load mission: " + c.reason));
        EXPECT_EQ(mission.getProgramFile(), "Short.xml");
        // Three commands tell Short.xml from Demo.xml, which has one.
        EXPECT_EQ(mission.getActiveProgramCommandCount(), 3);
        EXPECT_TRUE(mission.running);
        EXPECT_EQ(mission.getCurrentCommand(), command);
    }
    // The mission runs on to its end.
    for (int i = 0; i < 2000 && mission.running; ++i) {
        t.system.Tick();
    }
    ASSERT_FALSE(mission.running);
    // The longer prefix passes over the acknowledgements that the mission sent on its way.
    auto const end = t.active->WaitFor([](std::string const& text) { return text.rfind("PLTFEXECEND ", 0) == 0; });
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->text, "PLTFEXECEND -1 0 Short.xml PLAN");
    // And starts again.
    t.active->Send(30, "NAVIGATION StartMission");
    EXPECT_EQ(NextCmdReply(*t.active), Ack(30));
    EXPECT_TRUE(mission.running);
    t.active->Send(31, "NAVIGATION StopMission");
    // The reply is taken off unchecked, so that the next call reads the answer to id 40 and not
    // this one.
    NextCmdReply(*t.active);

    // The plain name beside the one with the blank is loaded.
    t.active->Send(40, "CMD LoadMission Demo.xml");
    EXPECT_EQ(NextCmdReply(*t.active), Ack(40));
    EXPECT_EQ(mission.getProgramFile(), "Demo.xml");
    EXPECT_EQ(mission.getActiveProgramCommandCount(), 1);
}

// A mission that one of its commands stops (here a map move while mapping
// is off) ends for the client as every mission ends: PLTFEXECEND -1, with
// the command's reason shown before it.
TEST_F(OvixMission, AMissionItsCommandStopsSendsItsEnd) {
    t.WriteMission("Move.xml", "  <MoveTo Nr=\"1\" X=\"2\" Y=\"1\" Heading=\"0\" Velocity_lin=\"50\" "
                               "Velocity_ang=\"50\"/>\n");
    t.active->Send(1, "CMD LoadMission Move.xml");
    ASSERT_EQ(NextCmdReply(*t.active), Ack(1));
    t.active->Send(2, "NAVIGATION StartMission");
    ASSERT_EQ(NextCmdReply(*t.active), Ack(2));
    ProgramsPltf::IPOPltf& mission = t.robot().ipoPltf;
    for (int i = 0; i < 2000 && mission.running; ++i) {
        t.system.Tick();
    }
    ASSERT_FALSE(mission.running);
    // The prefix also matches acknowledgements, so the first event of this mission must already be
    // its end: the stopped MoveTo is not acknowledged.
    auto const end = t.active->WaitFor([](std::string const& text) { return text.rfind("PLTFEXEC", 0) == 0; });
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->text, "PLTFEXECEND -1 0 Move.xml PLAN");
    t.system.Publish();
    auto const done = t.active->WaitFor([](std::string const& text) { return text == "MESSAGE Mission done"; });
    EXPECT_TRUE(done.has_value());
}

TEST_F(OvixMission, TheGoalsOfAMapMoveReachTheClients) {
    ProgramsPltf::IntermediateGoalsCallback const callback = t.robot().ipoPltf.intermediateGoalsCallback.load();
    ASSERT_NE(callback, nullptr);
    // Calling the callback directly needs no running mission, hence CMDNR -1. The 1 arrives as
    // ACTIVESUBGOAL, followed by x and y of each pose: (1.5, 2) and (3, -1) become "1.5 2 3 -1",
    // without the third component.
    callback({DataTypes::Pose(1.5f, 2.0f, 0.0f), DataTypes::Pose(3.0f, -1.0f, 0.0f)}, 1);
    auto const line = t.active->WaitForPrefix("NAV INTERMEDIATEGOALS ");
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->text, "NAV INTERMEDIATEGOALS CMDNR -1 ACTIVESUBGOAL 1 1.5 2 3 -1");
}

} // namespace
} // namespace Tarvik
