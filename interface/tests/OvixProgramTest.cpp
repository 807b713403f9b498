/*
 * Drives program, mission and variable commands through the server with an active and a passive
 * client, and compares the replies with the state of the interpreter, the variable memory and the
 * files on disk. The control cycle moves on only when a test ticks it, so a test decides how far
 * the arm gets between two messages. Commands meant for the main loop stay in the server's queue
 * until a test takes them and reports them done, which makes the time of their answer visible. The
 * later tests act on a running program: they append commands from the client while another thread
 * ticks, and send starts and stops during a motion.
 */
#include "interface/tests/OvixProgramTestSupport.h"

#include "programs/IPO.h"
#include "programs/ProgramMemory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace Tarvik {
namespace {

using Programs::IPO;
using Test::Ack;
using Test::ActiveAndPassive;
using Test::Error;
using Test::LogCapture;
using Test::NextCmdReply;
using Test::NextOf;
using Test::OvixSystem;
using Test::OvixTestClient;

// Three commands, of which the last sets the arm's final pose. The values a4 and a6 are left out
// and count as 0.
constexpr char const* TwoMoves =
    "  <Joint Nr=\"1\" a1=\"20\" a2=\"30\" a3=\"60\" a5=\"45\" velPercent=\"100\" acc=\"100\" smooth=\"0\" "
    "AbortCondition=\"false\"/>\n"
    "  <Wait Nr=\"2\" Type=\"Time\" Seconds=\"0.4\"/>\n"
    "  <Joint Nr=\"3\" a1=\"-10\" a2=\"40\" a3=\"50\" a5=\"45\" velPercent=\"100\" acc=\"100\" smooth=\"0\" "
    "AbortCondition=\"false\"/>\n";

// Ticks the control cycle until the main program has stopped.
bool RunToEnd(OvixSystem& system) { return system.TickUntilStopped(system.robot->ipo); }

TEST(OvixProgram, ALoadedProgramRunsToItsEndOnTheSimulatedArm) {
    ActiveAndPassive t;
    t.WriteProgram("move.xml", TwoMoves);
    // A single pass lets the program stop by itself, which ticking until it has stopped relies on.
    t.robot().ipo.replayMode = IPO::SINGLE;
    t.robot().SetOverride(100.0f);

    t.active->Send(1, "CMD LoadProgram move.xml");
    ASSERT_EQ(NextCmdReply(*t.active), Ack(1));
    EXPECT_EQ(t.robot().ipo.GetMainProgramFile(), "move.xml");
    EXPECT_EQ(t.robot().ipo.GetRunState(), IPO::STOPPED);
    t.passive->Send(2, "CMD GetProgramInfo");
    // The 3 is the number of commands in the file, and the -1 stands for no current command, as
    // the program isn't started yet. The query is answered to the passive client too.
    EXPECT_EQ(NextOf(*t.passive, {"INFO ProgramInfo "}), "INFO ProgramInfo move.xml move.xml 3 -1");

    t.active->Send(3, "CMD StartProgram");
    ASSERT_EQ(NextCmdReply(*t.active), Ack(3));
    ASSERT_TRUE(RunToEnd(t.system));
    // Every client sees the run from its start to its end, in order.
    for (OvixTestClient* client : {t.active.get(), t.passive.get()}) {
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // that the text begins with the prefix. The error and end prefixes are awaited as well, so
        // a run that fails at once is reported here instead of being skipped over.
        EXPECT_EQ(NextOf(*client, {"EXECACK ", "EXECERROR ", "EXECEND "}).rfind("EXECACK ", 0), 0u);
        // EXECACK isn't awaited here, so the acknowledgements of the later commands are passed
        // over.
        std::string const end = NextOf(*client, {"EXECEND ", "EXECERROR "});
        EXPECT_EQ(end.rfind("EXECEND ", 0), 0u) << end;
        EXPECT_NE(end.find(" move.xml"), std::string::npos) << end;
    }
    // The targets of the second Joint command, with 0 for the a4 and a6 it leaves out.
    float const expected[6] = {-10, 40, 50, 0, 45, 0};
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(t.robot().workingState.posJointSetPoint[i], expected[i], 0.01) << "A" << i + 1;
    }
}

TEST(OvixProgram, LoadsThatTheInterpreterRefusesAnswerWithTheError) {
    ActiveAndPassive t;
    t.WriteProgram("good.xml", TwoMoves);
    t.WriteProgram("broken.xml", "  <NoSuchCommand Nr=\"1\"/>\n");
    std::filesystem::create_directories(t.ProgramsFolder() / "sub");
    // This file exists and is well formed, so the refusal of ../outside.xml can only come from its
    // path, not from a missing or broken file.
    std::ofstream(t.system.dir / "Data" / "outside.xml") << "<?xml version=\"1.0\"?>\n<Program>\n</Program>\n";
    struct Case {
        char const* name;
        bool acknowledged;
        char const* reason; // the start of the error's reason
    };
    // The good program has to stay last: the name checked after the loop is that of the last load
    // that succeeded.
    std::vector<Case> const cases = {
        {"missing.xml", false, "file does not exist"},
        {"broken.xml", false, "Unknown or invalid command 'NoSuchCommand' in program"},
        {"../outside.xml", false, "first path segment is '..'"},
        {"/etc/hostname", false, "absolute path not allowed"},
        {"sub/", true, ""},
        {"good.xml", true, ""},
    };
    int id = 10;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        t.active->Send(++id, std::string("CMD LoadProgram ") + c.name);
        std::string const expected =
            c.acknowledged ? Ack(id) : Error(id, std::string("could not load program: ") + c.reason);
        // Only the beginning is compared, so the interpreter may add details after the reason,
        // such as where in the file the unknown command stands.
        EXPECT_EQ(NextCmdReply(*t.active).substr(0, expected.size()), expected);
    }
    EXPECT_EQ(t.robot().ipo.GetMainProgramFile(), "good.xml");
}

TEST(OvixProgram, ProgramFilesAreDeletedOnlyBelowTheProgramsFolder) {
    ActiveAndPassive t;
    t.WriteProgram("old.xml", TwoMoves);
    // The file that the first row's name points at. It must exist, or its refusal would prove
    // nothing about the path check.
    std::filesystem::path const outside = t.system.dir / "Data" / "keep.xml";
    std::ofstream(outside) << "keep";
    struct Case {
        char const* name;
        bool acknowledged;
        char const* reason;
    };
    // The row old.xml appears twice on purpose: the first deletes the file, the second finds it
    // gone. Swapping or dropping one changes what the other must answer.
    std::vector<Case> const cases = {
        {"../keep.xml", false, "Could not delete program: first path segment is '..'"},
        {"/etc/hostname", false, "Could not delete program: path is not in Programs"},
        {"old.xml", true, ""},
        {"old.xml", false, "Could not delete program: file does not exist"},
    };
    int id = 20;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        t.active->Send(++id, std::string("CMD DeleteProgramFromFileSystem ") + c.name);
        // Here the whole reply is compared, unlike for the loads above, so the reasons in the
        // table must be complete.
        EXPECT_EQ(NextCmdReply(*t.active), c.acknowledged ? Ack(id) : Error(id, c.reason));
    }
    EXPECT_FALSE(std::filesystem::exists(t.ProgramsFolder() / "old.xml"));
    EXPECT_TRUE(std::filesystem::exists(outside));
}

// The replay mode is set by the main loop; the client hears of it only once
// that is done, so that a save sent after the answer stores the new mode.
TEST(OvixProgram, ReplayModesArePendingForTheMainLoopAndAnsweredOnceApplied) {
    ActiveAndPassive t;
    // The first instance serves the active client, the second the passive one.
    OvixServer& server = *t.system.manager->GetInstances()[0];
    struct Case {
        int mode;
        int code; // 0: refused
    };
    int id = 30;
    // Modes 0, 1 and 2 are queued with the codes 7, 8 and 9, that is 7 plus the mode. The values 3
    // and -1 lie just outside the range on either side.
    for (Case const c : {Case{0, 7}, Case{1, 8}, Case{2, 9}, Case{3, 0}, Case{-1, 0}}) {
        SCOPED_TRACE(c.mode);
        t.active->Send(++id, "CMD ProgramReplayMode " + std::to_string(c.mode));
        int const modeId = id;
        // The version query serves as a marker. The server handles the messages in order, so if
        // its answer comes first, the mode command before it was handled but left unanswered, and
        // no waiting time is needed to show this.
        t.active->Send(++id, "CMD GetVersion");
        std::string const first = NextOf(*t.active, {"CMDACK ", "CMDERROR ", "INFO Version "});
        if (c.code == 0) {
            EXPECT_EQ(first, Error(modeId, "invalid replay mode"));
            // The error came first, so the marker's answer is still on its way. It must be read
            // here, or the next row would take it for its own.
            EXPECT_EQ(NextOf(*t.active, {"INFO Version "}), "INFO Version Tarvik 15001");
            EXPECT_TRUE(server.PendingCommands().empty());
            continue;
        }
        // Handled (the later frame is answered), not answered yet.
        EXPECT_EQ(first, "INFO Version Tarvik 15001");
        // The test plays the main loop's part: it takes the command off the queue, and reporting
        // it as done is what sends the acknowledgement.
        OvixServer::PendingCommand const pending = server.TakePendingCommand();
        EXPECT_EQ(pending.code, c.code);
        EXPECT_EQ(pending.parameter, c.mode);
        server.PendingCommandDone(pending, true);
        EXPECT_EQ(NextCmdReply(*t.active), Ack(modeId));
    }
    // A command the main loop failed to carry out is refused.
    t.active->Send(++id, "CMD ProgramReplayMode 1");
    // The message must have been handled before the queue is read; an empty queue would only give
    // a command with code 0.
    Tarvik::Test::Sync(*t.active);
    server.PendingCommandDone(server.TakePendingCommand(), false);
    EXPECT_EQ(NextCmdReply(*t.active), Error(id, "command failed"));
}

// The commands left for the main loop wait in the order they came, up to a
// bound; one more is refused. Those not answered yet are refused when the
// client turns passive, and none of them runs later.
TEST(OvixProgram, PendingCommandsQueueInOrderUpToTheirBound) {
    ActiveAndPassive t;
    OvixServer& server = *t.system.manager->GetInstances()[0];
    int id = 0;
    t.active->Send(++id, "CMD ProgramReplayMode 1");
    t.active->Send(++id, "CMD ReferenceAllJoints");
    EXPECT_EQ(NextCmdReply(*t.active), Ack(2)); // acknowledged as it is queued
    // Two commands are queued already, so the loop starts at 2 and fills the queue exactly to its
    // bound. The message number is then always i + 1.
    for (std::size_t i = 2; i < OvixServer::MaxPendingCommands; ++i) {
        t.active->Send(++id, "CMD ProgramReplayMode " + std::to_string(i % 3));
    }
    t.active->Send(++id, "CMD ProgramReplayMode 2");
    EXPECT_EQ(NextCmdReply(*t.active), Error(id, "too many pending commands"));
    // A command that is acknowledged as soon as it is queued is held to the same bound.
    t.active->Send(++id, "CMD ReferenceAllJoints");
    EXPECT_EQ(NextCmdReply(*t.active), Error(id, "too many pending commands"));

    std::vector<OvixServer::PendingCommand> const pending = server.PendingCommands();
    ASSERT_EQ(pending.size(), OvixServer::MaxPendingCommands);
    EXPECT_EQ(pending[0].code, 8);
    EXPECT_EQ(pending[0].messageId, 1);
    EXPECT_EQ(pending[1].code, 16);
    for (std::size_t i = 2; i < pending.size(); ++i) {
        // For i = 2 the mode sent was 2, which gives code 9 and message 3; for i = 3 it was 0,
        // which gives code 7 and message 4.
        EXPECT_EQ(pending[i].code, 7 + static_cast<int>(i % 3)) << i;
        EXPECT_EQ(pending[i].messageId, static_cast<int>(i + 1)) << i;
    }

    // The first is carried out; the passive switch refuses the unanswered rest.
    server.PendingCommandDone(server.TakePendingCommand(), true);
    EXPECT_EQ(NextCmdReply(*t.active), Ack(1));
    t.passive->Send(1, "CMD SetActive true");
    // The bound less two commands are still unanswered, since message 1 was just carried out and
    // message 2 was acknowledged when it was queued. With the notice of the switch itself that
    // makes the bound less one texts.
    std::vector<std::string> const after =
        t.active->NextTexts(OvixServer::MaxPendingCommands - 1, [](std::string const& text) {
            return text.rfind("CMDACK ", 0) == 0 || text.rfind("CMDERROR ", 0) == 0 || text == "CMD Active false";
        });
    ASSERT_EQ(after.size(), OvixServer::MaxPendingCommands - 1);
    for (std::size_t i = 0; i + 1 < after.size(); ++i) {
        // The first refusal belongs to message 3, the first one queued after those two.
        EXPECT_EQ(after[i], Error(static_cast<int>(i + 3), "client is passive"));
    }
    EXPECT_EQ(after.back(), "CMD Active false");
    EXPECT_TRUE(server.PendingCommands().empty());
    // Taking from an empty queue gives code 0. The acknowledged ReferenceAllJoints is gone as
    // well, so it won't run although the client was told it was accepted.
    EXPECT_EQ(server.TakePendingCommand().code, 0);
}

TEST(OvixProgram, PersistentVariablesAreEditedByName) {
    ActiveAndPassive t;
    Programs::ProgramMemory& memory = t.robot().programMemory;
    memory.SetVariableSingle("count", 1.0, true, true);
    memory.SetVariable(Programs::MemoryPosition("spot", DataTypes::RobotState(), false),
                       Programs::StoreContentType::JointsAndCartesian, true);
    memory.SetVariableSingle("other", 3.0, true, false);
    // A position takes exactly fifteen numbers: the first six are the Cartesian part and the other
    // nine the joints. So 1 ends up as the x translation in the matrix, 6 as c, 7 as the first
    // joint and 15 as the ninth. The list of fourteen is one short and must leave the variable
    // untouched.
    std::string const fifteen = " 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15";
    std::string const fourteen = " 1 2 3 4 5 6 7 8 9 10 11 12 13 14";
    struct Case {
        std::string body;
        char const* reason; // nullptr: acknowledged
        // Evaluated after the reply has come, so it sees the memory as the command left it.
        std::function<bool()> holds;
    };
    // The rows build on each other: count becomes 7.5, is renamed to total and is then deleted, so
    // their order matters. Names are found whatever their case, as Count, SPOT and Total show.
    // CreateNewVariable takes a kind and not a name; the new variable is called unnamedvariable,
    // which is why the refused rows check that this name is absent.
    std::vector<Case> const cases = {
        {"CMD ChangeNumVariable Count 7.5", nullptr, [&] { return memory.GetVariable("count").value == 7.5; }},
        {"CMD ChangeNumVariable count", "incomplete command", [&] { return memory.GetVariable("count").value == 7.5; }},
        {"CMD ChangePosVariable spot" + fourteen, "incomplete command",
         [&] { return memory.GetVariable("spot").position.posJointSetPoint[0] == 0.0f; }},
        {"CMD ChangePosVariable SPOT" + fifteen, nullptr,
         [&] {
             auto const p = memory.GetVariable("spot").position;
             return p.posCartRobot(0, 3) == 1.0f && p.c == 6.0f && p.posJointSetPoint[0] == 7.0f &&
                    p.posJointSetPoint[8] == 15.0f;
         }},
        {"CMD ChangeVariableName Count total", nullptr,
         [&] { return memory.HasVariable("total") && !memory.HasVariable("count"); }},
        {"CMD ChangeVariableName total", "incomplete command",
         [&] { return memory.HasVariable("total") && !memory.HasVariable("ovixend"); }},
        {"CMD DeleteVariable Total", nullptr, [&] { return !memory.HasVariable("total"); }},
        {"CMD DeleteVariable total", "could not delete variable", [&] { return !memory.HasVariable("total"); }},
        {"CMD DeleteVariable", "incomplete command", [&] { return !memory.HasVariable("ovixend"); }},
        {"CMD ChangeNumVariable nosuch 5", "no variable nosuch", [&] { return !memory.HasVariable("nosuch"); }},
        {"CMD ChangeNumVariable other nan", "value is not a finite number",
         [&] { return memory.GetVariable("other").value == 3.0; }},
        {"CMD ChangePosVariable nosuch" + fifteen, "no variable nosuch", [&] { return !memory.HasVariable("nosuch"); }},
        {"CMD ChangeVariableName nosuch2 y", "no variable nosuch2", [&] { return !memory.HasVariable("y"); }},
        {"CMD ChangeVariableName other spot", "a variable spot exists already",
         [&] { return memory.HasVariable("other"); }},
        {"CMD CreateNewVariable cv", "unknown kind of variable cv, Number or Position",
         [&] { return !memory.HasVariable("unnamedvariable") && !memory.HasVariable("cv"); }},
        {"CMD CreateNewVariable", "incomplete command", [&] { return !memory.HasVariable("unnamedvariable"); }},
        {"CMD CreateNewVariable Number", nullptr,
         [&] { return memory.GetVariableType("unnamedvariable") == Programs::VariableType::Number; }},
    };
    int id = 40;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.body);
        t.active->Send(++id, c.body);
        EXPECT_EQ(NextCmdReply(*t.active), c.reason ? Error(id, c.reason) : Ack(id));
        EXPECT_TRUE(c.holds());
    }
}

// Every command that acts on programs, missions or variables: the passive
// client is refused and nothing happens; the queries answer it.
TEST(OvixProgram, ActingCommandsAreRefusedForThePassiveClient) {
    ActiveAndPassive t;
    t.WriteProgram("good.xml", TwoMoves);
    Programs::ProgramMemory& memory = t.robot().programMemory;
    memory.SetVariableSingle("count", 1.0, true, true);
    // A refused command must not reach this client's queue either, where a replay mode, for one,
    // would otherwise wait for the main loop.
    OvixServer& passiveServer = *t.system.manager->GetInstances()[1];
    // Comparing the list of names before and after reveals a variable that was created, renamed or
    // deleted in spite of the refusal.
    std::vector<std::string> const namesBefore = memory.GetVariableNames();
    // The same reason is expected for each row, even where the active client would get another:
    // m.xml, for one, is never written, so loading it would fail by itself. This shows that the
    // passive client is turned away before a command's own checks.
    std::vector<std::string> const bodies = {
        "CMD SaveConfig",
        "CMD ProgramReplayMode 2",
        "CMD StartProgram",
        "CMD StartProgramWithOffset 1 2 3",
        "CMD PauseProgram",
        "CMD StopProgram",
        "CMD DeleteProgram",
        "CMD DeleteLogicProgram",
        "CMD DeleteProgramFromFileSystem good.xml",
        "CMD ResetUserVars",
        "CMD DeleteVariable count",
        "CMD ChangeNumVariable count 5",
        "CMD ChangePosVariable count 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15",
        "CMD ChangeVariableName count other",
        "CMD CreateNewVariable Number",
        "CMD LoadMission m.xml",
        "CMD LoadProgram good.xml",
        "CMD LoadLogicProgram good.xml",
        "CMD DeleteMission",
        "CMD StartAt good.xml 1",
        "CMD StartInitMapRun 2 1 2 3 4 5 6 7 8 9 10 11 12",
    };
    int id = 100;
    for (std::string const& body : bodies) {
        SCOPED_TRACE(body);
        t.passive->Send(++id, body);
        EXPECT_EQ(NextCmdReply(*t.passive), Error(id, "client is passive"));
    }
    // The program file and the variable exist, so deleting or changing them would have worked and
    // would show here.
    EXPECT_TRUE(std::filesystem::exists(t.ProgramsFolder() / "good.xml"));
    EXPECT_TRUE(t.robot().ipo.GetMainProgramFile().empty());
    EXPECT_TRUE(t.robot().ipoPltf.getProgramFile().empty());
    EXPECT_EQ(memory.GetVariable("count").value, 1.0);
    EXPECT_EQ(memory.GetVariableNames(), namesBefore);
    EXPECT_TRUE(passiveServer.PendingCommands().empty());
    t.passive->Send(++id, "CMD GetLogicProgramInfo");
    // No logic program is loaded: none for the names, 0 commands and no current index.
    EXPECT_EQ(NextOf(*t.passive, {"INFO LogicProgramInfo "}), "INFO LogicProgramInfo none none 0 -1");
}

TEST(OvixProgram, StartAtNeedsAStoppedProgramAndAnIndex) {
    ActiveAndPassive t;
    t.WriteProgram("good.xml", TwoMoves);
    // The index after the file name is left out.
    t.active->Send(1, "CMD StartAt good.xml");
    EXPECT_EQ(NextCmdReply(*t.active), Error(1, "invalid command"));
    // Nothing really runs here; the flag alone makes the server refuse the start.
    t.robot().ipo.running = true;
    t.active->Send(2, "CMD StartAt good.xml 1");
    EXPECT_EQ(NextCmdReply(*t.active), Error(2, "program is running"));
    t.robot().ipo.running = false;
    // The server still answers once the flag is taken back.
    t.active->Send(3, "CMD GetVersion");
    EXPECT_EQ(NextOf(*t.active, {"INFO Version "}), "INFO Version Tarvik 15001");
}

// The test system has no project manager, and the server finds that out while it handles the
// message: the refusal comes without the test acting as the main loop.
TEST(OvixProgram, SaveConfigNeedsTheProjectManager) {
    ActiveAndPassive t;
    t.active->Send(5, "CMD SaveConfig");
    EXPECT_EQ(NextCmdReply(*t.active), Error(5, "project manager not available"));
}

TEST(OvixProgram, MissionsAndTheMappingRun) {
    ActiveAndPassive t;
    // The capture has to be in place before the messages are sent, as the invalid mapping run is
    // seen only in the log.
    LogCapture logs;
    ProgramsPltf::IPOPltf& mission = t.robot().ipoPltf;
    t.WriteMission("tour.xml", "  <Wait Nr=\"1\" Type=\"Time\" Seconds=\"1\"/>\n");
    t.active->Send(1, "CMD LoadMission tour.xml");
    EXPECT_EQ(NextCmdReply(*t.active), Ack(1));
    EXPECT_EQ(mission.getProgramFile(), "tour.xml");
    EXPECT_EQ(mission.getActiveProgramCommandCount(), 1);
    // A name leaving the folder, an unknown element or a missing file loads
    // nothing, the reply says why, and the mission loaded stays.
    t.WriteMission("bad.xml", "  <Sleep Nr=\"1\"/>\n");
    struct Refused {
        char const* name;
        char const* reason;
    };
    int id = 1;
    // A name that leaves the folder gets the same wording as a missing file, unlike with
    // LoadProgram, which names the path segment.
    for (Refused const& c : {Refused{"../tour.xml", "Program file ../tour.xml not found!"},
                             Refused{"bad.xml", "Unknown or invalid command 'Sleep' in program"},
                             Refused{"gone.xml", "Program file gone.xml not found!"}}) {
        SCOPED_TRACE(c.name);
        t.active->Send(++id, std::string("CMD LoadMission ") + c.name);
        EXPECT_EQ(NextCmdReply(*t.active), Error(id, std::string("could not load mission: ") + c.reason));
        EXPECT_EQ(mission.getProgramFile(), "tour.xml");
        EXPECT_EQ(mission.getActiveProgramCommandCount(), 1);
    }
    // After the refusals a valid load still works. The number 1 is used a second time: the reply
    // just repeats the number the client sent.
    t.active->Send(1, "CMD LoadMission tour.xml");
    EXPECT_EQ(NextCmdReply(*t.active), Ack(1));

    // Eleven values for two stations: only the warning.
    t.active->Send(3, "CMD StartInitMapRun 2 1 2 3 4 5 6 7 8 9 10 11");
    t.active->Send(4, "CMD GetVersion");
    // Neither an acknowledgement nor an error comes before the version, so the client gets no
    // reply to the short message.
    EXPECT_EQ(NextOf(*t.active, {"CMDACK ", "CMDERROR ", "INFO Version "}), "INFO Version Tarvik 15001");
    EXPECT_TRUE(logs.Contains(Logging::LogLevel::WARN, "OvixServer: Received invalid InitMapRun message."));
    EXPECT_EQ(mission.getProgramFile(), "tour.xml");

    // Twelve: two stations and their alignments; the run starts.
    t.active->Send(5, "CMD StartInitMapRun 2 1 2 3 4 5 6 7 8 9 10 11 12");
    EXPECT_EQ(NextCmdReply(*t.active), Ack(5));
    EXPECT_EQ(mission.getProgramFile(), "InitialMappingRun");
    EXPECT_EQ(mission.commands.size(), 5u);
    ASSERT_EQ(mission.mappingStations.size(), 2u);
    ASSERT_EQ(mission.mappingAlignments.size(), 2u);
    // The stations come first and the alignments after them, three values each. Values 1 to 3 are
    // station 0, 4 to 6 station 1, 7 to 9 alignment 0 and 10 to 12 alignment 1, with x first and
    // the heading last in each group.
    EXPECT_EQ(mission.mappingStations[1].x, 4.0f);
    EXPECT_EQ(mission.mappingStations[1].heading, 6.0f);
    EXPECT_EQ(mission.mappingAlignments[0].x, 7.0f);
    EXPECT_EQ(mission.mappingAlignments[1].heading, 12.0f);
    EXPECT_EQ(mission.mappingMapName, "TestName");
}

} // namespace
} // namespace Tarvik

namespace Tarvik {
namespace {

// A client extends the program while the control cycle runs it: the appended
// waits are taken up by the cycle and the run ends after them, once.
TEST(OvixProgramConcurrency, CommandsAppendedToARunningProgramRunToItsEnd) {
    ActiveAndPassive t;
    // The short wait keeps the program busy while the client appends to it.
    t.WriteProgram("hold.xml", "  <Wait Nr=\"1\" Type=\"Time\" Seconds=\"0.2\"/>\n");
    IPO& ipo = t.robot().ipo;
    ipo.replayMode = IPO::SINGLE;
    t.active->Send(1, "CMD LoadProgram hold.xml");
    ASSERT_EQ(NextCmdReply(*t.active), Ack(1));
    t.active->Send(2, "CMD StartProgram");
    ASSERT_EQ(NextCmdReply(*t.active), Ack(2));
    // The appended commands are meant for a running program, so the test makes no sense if it
    // hasn't started.
    ASSERT_TRUE(ipo.running.load());

    // Written by the test's thread and read by the ticking thread, hence atomic.
    std::atomic<bool> appending{true};
    std::thread cycle([&] {
        while (appending.load()) {
            t.system.Tick();
            std::this_thread::yield();
        }
    });
    // Only checks that don't leave the test may stand between here and the join: returning with
    // the thread still joinable would end the whole process in its destructor.
    for (int n = 0; n < 3; ++n) {
        t.active->Send(10 + n, "PROG " + std::to_string(n) + " WAIT 8");
        // Waiting for each answer makes sure that a wait is appended before the next one is sent,
        // and that all three are in before the ticking thread stops.
        EXPECT_EQ(NextOf(*t.active, {"PROGACK ", "PROGERROR "}),
                  "PROGACK " + std::to_string(10 + n) + " " + std::to_string(n));
    }
    // The thread has to be joined before the test ticks on by itself, so that two threads never
    // run the cycle at once.
    appending = false;
    cycle.join();
    ASSERT_TRUE(RunToEnd(t.system));
    // One command from the file and three appended ones.
    EXPECT_EQ(ipo.CommandCount(0), 4);
    std::string const end = NextOf(*t.passive, {"EXECEND ", "EXECERROR "});
    EXPECT_EQ(end.rfind("EXECEND ", 0), 0u) << end;
}

} // namespace
} // namespace Tarvik

namespace Tarvik {
namespace {

using Programs::IPO;
using Test::Ack;
using Test::ActiveAndPassive;
using Test::Error;
using Test::LogCapture;
using Test::NextCmdReply;
using Test::NextOf;
using Test::ServerFrame;
using Test::Sync;

// A1 travels to 60 and back to -20 at half speed, which leaves many cycles in the first move for a
// test to send its messages.
constexpr char const* LongMoves =
    "  <Joint Nr=\"1\" a1=\"60\" a2=\"30\" a3=\"60\" a5=\"45\" velPercent=\"50\" acc=\"100\" smooth=\"0\" "
    "AbortCondition=\"false\"/>\n"
    "  <Joint Nr=\"2\" a1=\"-20\" a2=\"40\" a3=\"50\" a5=\"45\" velPercent=\"50\" acc=\"100\" smooth=\"0\" "
    "AbortCondition=\"false\"/>\n";

// A1's step of the last cycle.
float A1Step(RobotMaster& robot, float& previous) {
    float const now = robot.workingState.posJointSetPoint[0];
    float const step = now - previous;
    previous = now;
    return step;
}

// The program of two joint moves loaded and started, ticked until A1 runs
// at speed in the first move.
void StartLongMoves(ActiveAndPassive& t) {
    t.WriteProgram("long.xml", LongMoves);
    t.robot().ipo.replayMode = IPO::SINGLE;
    t.active->Send(1, "CMD LoadProgram long.xml");
    ASSERT_EQ(NextCmdReply(*t.active), Ack(1));
    t.active->Send(2, "CMD StartProgram");
    ASSERT_EQ(NextCmdReply(*t.active), Ack(2));
    // The path is planned on the planner's thread.
    auto const end = std::chrono::steady_clock::now() + Test::Deadline;
    // Ticks alone don't move the arm until the plan is there, so the loop gives way to the
    // planner's thread and is bounded by time instead of a number of cycles.
    while (t.robot().workingState.posJointSetPoint[0] < 10.0f && std::chrono::steady_clock::now() < end) {
        t.system.Tick();
        std::this_thread::yield();
    }
    // Fails if the deadline passed without motion. The upper limit makes sure that A1 is still
    // well short of its first target of 60.
    ASSERT_GT(t.robot().workingState.posJointSetPoint[0], 5.0f);
    ASSERT_LT(t.robot().workingState.posJointSetPoint[0], 40.0f);
}

// A start while the program runs is answered as refused and leaves the
// motion as it was: no resume, no new plan from standstill, no new EXECACK.
TEST(OvixProgramStart, AStartWhileTheProgramRunsChangesNothing) {
    ActiveAndPassive t;
    LogCapture logs;
    StartLongMoves(t);
    // Takes the acknowledgement of the first command, so the start is known to have reached the
    // clients.
    ASSERT_EQ(NextOf(*t.passive, {"EXECACK "}).rfind("EXECACK ", 0), 0u);
    float previous = t.robot().workingState.posJointSetPoint[0];
    t.system.Tick();
    float const before = A1Step(t.robot(), previous);
    // The arm must really be moving: at rest, the comparison of steps below would hold without
    // proving anything.
    ASSERT_GT(before, 0.05f);

    t.active->Send(3, "CMD StartProgram");
    EXPECT_EQ(NextCmdReply(*t.active), Error(3, "can not start program, program is already running"));
    // Nor do the offsets of the running program change.
    t.active->Send(4, "CMD StartProgramWithOffset 5 0 0 0 0 0 0 0 0 0 0 0 0 0 0");
    EXPECT_EQ(NextCmdReply(*t.active), Error(4, "can not start program, program is already running"));
    // An offset of 5 for the first joint was sent, so a start that was only half refused would
    // show as 5 here.
    EXPECT_EQ(t.robot().ipo.GetOffsets().joint[0], 0.0f);
    // Every cycle after it goes on at the speed of the one before (the joint
    // move accelerates no faster than its ramp in one cycle).
    for (int n = 0; n < 20; ++n) {
        t.system.Tick();
        float const step = A1Step(t.robot(), previous);
        // A new plan from standstill would let the step fall towards 0, and as it was above 0.05
        // before, that would exceed the tolerance of 0.02.
        EXPECT_NEAR(step, before, 0.02f) << "cycle " << n;
    }
    ASSERT_TRUE(t.system.TickUntilStopped(t.robot().ipo));
    EXPECT_NEAR(t.robot().workingState.posJointSetPoint[0], -20.0f, 0.01f);
    EXPECT_FALSE(logs.ContainsPrefix(Logging::LogLevel::INFO, "IPO: Resuming program"));
    // One EXECACK per command, none for the refused start.
    Sync(*t.passive);
    int acks = 0;
    for (ServerFrame const& frame : t.passive->Received()) {
        acks += frame.text.rfind("EXECACK ", 0) == 0 ? 1 : 0;
    }
    // The received frames include those already read with NextOf, so the first command's
    // acknowledgement counts too.
    EXPECT_EQ(acks, 2);
}

// A stop that is acknowledged ends the program once the arm has braked to
// rest, whatever start comes while it brakes: that start is refused.
TEST(OvixProgramStart, AStartWhileTheArmBrakesToAStopIsRefusedAndTheStopEndsTheProgram) {
    ActiveAndPassive t;
    LogCapture logs;
    StartLongMoves(t);
    t.active->Send(3, "CMD StopProgram");
    ASSERT_EQ(NextCmdReply(*t.active), Ack(3));
    // A few cycles let the stop take effect but don't bring the arm to rest; the next check makes
    // sure of that.
    t.system.Tick(3);
    ASSERT_TRUE(t.robot().ipo.IsBraking());
    t.active->Send(4, "CMD StartProgram");
    EXPECT_EQ(NextCmdReply(*t.active), Error(4, "can not start program, program is stopping"));
    ASSERT_TRUE(t.system.TickUntilStopped(t.robot().ipo));
    EXPECT_EQ(t.robot().ipo.GetCurrentCommandIdx(), -1);
    // The pause is awaited as well, so a stop that ended as a pause would be caught here.
    std::string const end = NextOf(*t.passive, {"EXECEND ", "EXECERROR ", "EXECPAUSE "});
    EXPECT_EQ(end.rfind("EXECEND ", 0), 0u) << end;
    EXPECT_NE(end.find("USER"), std::string::npos) << end;
    EXPECT_FALSE(logs.ContainsPrefix(Logging::LogLevel::INFO, "IPO: Resumed while braking"));
    // The arm rests where it braked, far from the program's targets.
    float const rest = t.robot().workingState.posJointSetPoint[0];
    t.system.Tick(50);
    // Exactly equal, not nearly: in 50 cycles at rest the set point must not change at all.
    EXPECT_EQ(t.robot().workingState.posJointSetPoint[0], rest);
    // The first move's target is 60, so a smaller value shows that the move was broken off.
    EXPECT_LT(rest, 59.0f);
    // A start at rest runs the program from its beginning.
    t.active->Send(5, "CMD StartProgram");
    EXPECT_EQ(NextCmdReply(*t.active), Ack(5));
    // Index 0 is the first command; the stop left no position to go on from.
    EXPECT_EQ(t.robot().ipo.GetCurrentCommandIdx(), 0);
}

// Every start the robot master refuses is answered with its reason and
// starts nothing.
TEST(OvixProgramStart, ARefusedStartIsAnsweredWithItsReason) {
    struct Case {
        char const* name;
        bool load;
        bool disable;
        bool referencing;
        bool brake;        // the brake's output is off: the brake holds the arm
        bool unreferenced; // A3 has lost its reference
        char const* reason;
    };
    // Each row has a single obstacle, so the reason in the reply can be traced to it. All but the
    // first load a program, as otherwise the missing program would be an obstacle too.
    Case const cases[] = {
        {"nothing loaded", false, false, false, false, false, "no program loaded"},
        {"disabled", true, true, false, false, false, "not enabled"},
        {"referencing", true, false, true, false, false, "referencing"},
        {"brake not released", true, false, false, true, false, "brake not released"},
        {"not referenced", true, false, false, false, true, "not referenced"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new system for each row, so that disabled motors or a lost reference don't carry over
        // to the next.
        ActiveAndPassive t;
        if (c.load) {
            t.WriteProgram("long.xml", LongMoves);
            t.active->Send(1, "CMD LoadProgram long.xml");
            ASSERT_EQ(NextCmdReply(*t.active), Ack(1));
        }
        if (c.disable) {
            t.robot().EnableMotors(false);
            // The cycle has to run for the disabled state to reach the robot's status.
            t.system.Tick(5);
        }
        t.robot().referenceAllRunning = c.referencing;
        if (c.brake) {
            t.robot().brakeDOutChannel = 3;
            t.robot().workingState.digitalOutputs[3] = false; // between two cycles, on the cycle's thread
        }
        if (c.unreferenced) {
            // Axes are counted from 0, so index 2 is A3. The ticks after it let the robot take
            // over the lost reference.
            t.robot().hardwareProtocol->GetRobotAxis(2)->referenced = false;
            t.system.Tick(2);
        }
        t.active->Send(2, "CMD StartProgram");
        EXPECT_EQ(NextCmdReply(*t.active), Error(2, std::string("can not start program, ") + c.reason));
        // Gives a start that was refused in the reply but carried out anyway some cycles in which
        // to show itself.
        t.system.Tick(5);
        EXPECT_FALSE(t.robot().ipo.running.load());
        t.robot().referenceAllRunning = false;
        Sync(*t.passive);
        for (ServerFrame const& frame : t.passive->Received()) {
            // Neither an acknowledgement, an end nor an error of a run may have been sent, and all
            // of these begin with EXEC.
            EXPECT_NE(frame.text.rfind("EXEC", 0), 0u) << frame.text;
        }
    }
}

} // namespace
} // namespace Tarvik
