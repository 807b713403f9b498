/*
 * Exercises the reading, listing and writing of program variables through VAR requests over
 * loopback connections, and checks both the reply frames and the robot's program memory behind
 * them. The fixture fills that memory with a number and a position and lets both clients read past
 * the resulting notices. A test then sends a request, waits for the reply of the matching kind and
 * only then looks at the memory, because the server works independently of the test. Reads are
 * answered for both roles, writes only for the active one. The last test also runs the control
 * cycle on a thread of its own.
 */
#include "interface/tests/OvixProgramTestSupport.h"

#include "motion/tests/NumericCobotSupport.h"
#include "programs/ProgramMemory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace Tarvik {
namespace {

using Logging::LogLevel;
using Programs::MemoryPosition;
using Programs::StoreContentType;
using Test::ActiveAndPassive;
using Test::Error;
using Test::NextCmdReply;
using Test::NextOf;

// The store of both clients holds the number "speed" and the position "p1".
struct VarGroup : ActiveAndPassive {
    // The values can be represented exactly as floats, so later tests may compare them with ==.
    // The z value of 1234567 is large enough to be printed with an exponent.
    VarGroup() {
        Programs::ProgramMemory& memory = robot().programMemory;
        memory.SetVariableSingle("speed", 0.5, true, false);
        DataTypes::RobotState state;
        state.posCartRobot(0, 3) = 100.25f;
        state.posCartRobot(1, 3) = -20.0f;
        state.posCartRobot(2, 3) = 1234567.0f;
        state.a = 90.0f;
        state.b = 0.0f;
        state.c = -45.5f;
        for (int i = 0; i < 9; ++i) {
            state.posJointSetPoint[i] = static_cast<float>(i) + 0.5f;
        }
        memory.SetVariable(MemoryPosition("p1", state, false), StoreContentType::JointsAndCartesian, true);
        // Past the change notices of both.
        Tarvik::Test::Sync(*active);
        Tarvik::Test::Sync(*passive);
    }
    // Accepts information and error alike, so a reply of the wrong kind fails the comparison at
    // once instead of being skipped until the deadline.
    std::string NextVarReply(Tarvik::Test::OvixTestClient& client) { return NextOf(client, {"VARINFO ", "VARERROR "}); }
};

TEST(OvixVar, QueriesAnswerEveryClientWithLowerCasedNames) {
    VarGroup t;
    // What the store holds for "speed" when it is read as a position.
    DataTypes::RobotState const numberState = t.robot().programMemory.GetVariable("speed").position;
    std::ostringstream numberAsPosition;
    numberAsPosition << "VARINFO ValuePosVariable speed";
    for (int row = 0; row < 3; ++row) {
        numberAsPosition << ' ' << double(numberState.posCartRobot(row, 3));
    }
    numberAsPosition << ' ' << double(numberState.a) << ' ' << double(numberState.b) << ' ' << double(numberState.c);
    for (float joint : numberState.posJointSetPoint) {
        numberAsPosition << ' ' << double(joint);
    }
    // The counter belongs to the whole process and may already be above zero, so the expected
    // value is read back after the increase instead of being taken as 3.
    StateSingleton::m_Instance.IncreaseSystemVariables(SystemVar::ProgramStarts, 3);
    std::string const starts = std::to_string(StateSingleton::m_Instance.GetSystemVar(SystemVar::ProgramStarts));

    struct Case {
        char const* body;
        std::string reply;
    };
    // Names are looked up and returned in lower case. Without a name the next word of the frame,
    // its end marker, is taken as the name, hence "ovixend"; a missing index is reported as -1.
    // Numbers have six significant digits, so 1234567 becomes 1.23457e+06.
    std::vector<Case> const cases = {
        {"VAR GetNrVariable Speed", "VARINFO ValueNrVariable speed 0.5"},
        {"VAR GetNrVariable nothere", "VARERROR ValueNrVariable nothere variable_not_known"},
        {"VAR GetNrVariable", "VARERROR ValueNrVariable ovixend variable_not_known"},
        {"VAR GetPosVariable P1", "VARINFO ValuePosVariable p1 100.25 -20 1.23457e+06 90 0 -45.5 0.5 1.5 2.5 3.5 4.5 "
                                  "5.5 6.5 7.5 8.5"},
        {"VAR GetPosVariable speed", numberAsPosition.str()},
        {"VAR GetPosVariable nothere", "VARERROR ValuePosVariable nothere variable_not_known"},
        {"VAR GetSystemVariable", "VARERROR ValueSystemVariable -1 variable_not_known"},
        {"VAR GetSystemVariable 7", "VARINFO ValueSystemVariable 7 Value -1"},
        {"VAR GetSystemVariable 4", "VARINFO ValueSystemVariable 4 Value " + starts},
    };
    int id = 10;
    // Both roles run through the same table and must get the same answers.
    for (Tarvik::Test::OvixTestClient* client : {t.active.get(), t.passive.get()}) {
        for (Case const& c : cases) {
            SCOPED_TRACE(c.body);
            client->Send(++id, c.body);
            EXPECT_EQ(t.NextVarReply(*client), c.reply);
        }
    }
}

TEST(OvixVar, ListsHoldOnlyTheNamesOfTheirKind) {
    VarGroup t;
    Programs::ProgramMemory& memory = t.robot().programMemory;
    // The last element is the type as the store reports it: 2 for numbers and 1 for positions.
    for (auto [body, prefix, type] : {std::tuple{"VAR GetNrVariableList", "VARLIST NR", 2},
                                      std::tuple{"VAR GetPosVariableList", "VARLIST POS", 1}}) {
        SCOPED_TRACE(body);
        std::string expected = prefix;
        // Built from the store in its own order, so further variables of the same kind would not
        // break the comparison.
        for (std::string const& name : memory.GetVariableNames()) {
            if (memory.GetVariableType(name) == type) {
                expected += " " + name;
            }
        }
        t.passive->Send(1, body);
        std::string const reply = NextOf(*t.passive, {"VARLIST "});
        EXPECT_EQ(reply, expected);
        std::string const mine = type == 2 ? " speed" : " p1";
        std::string const other = type == 2 ? " p1" : " speed";
        EXPECT_NE(reply.find(mine), std::string::npos);
        // A blank is added at both ends so that only whole names match: " p1 " is not found in "
        // p10 ".
        EXPECT_EQ((reply + " ").find(other + " "), std::string::npos);
    }
}

TEST(OvixVar, WritesChangeExistingVariablesOnlyWithAllTheirValues) {
    VarGroup t;
    Programs::ProgramMemory& memory = t.robot().programMemory;
    auto joint = [&](char const* name, int i) { return memory.GetVariable(name).position.posJointSetPoint[i]; };
    // The function changed looks at the store after the reply. It must give true for an
    // acknowledged write and false for a refused one.
    struct Case {
        char const* body;
        char const* reason; // nullptr: acknowledged
        std::function<bool()> changed;
    };
    // The cases build on each other: speed is still 0.5 when the write without a value is refused,
    // and is 2.5 after the third. A position needs nine numbers, so eight are refused. A complete
    // write to an unknown name must not create the variable.
    std::vector<Case> const cases = {
        {"VAR SetVariableSingle speed", "wrong_nr_of_arguments_in_cmd",
         [&] { return memory.GetVariable("speed").value != 0.5; }},
        {"VAR SetVariableSingle nothere 1", "variable_not_known", [&] { return memory.HasVariable("nothere"); }},
        {"VAR SetVariableSingle SPEED 2.5", nullptr, [&] { return memory.GetVariable("speed").value == 2.5; }},
        {"VAR SetVariablePosJoint p1 1 2 3 4 5 6 7 8", "wrong_nr_of_arguments_in_cmd",
         [&] { return joint("p1", 0) != 0.5f; }},
        {"VAR SetVariablePosCart p1 1 2 3 4 5 6 7 8", "wrong_nr_of_arguments_in_cmd",
         [&] { return memory.GetVariable("p1").position.posCartRobot(0, 3) != 100.25f; }},
        {"VAR SetVariablePosJoint P1 10 20 30 0 45 0 1 2 3", nullptr, [&] { return joint("p1", 1) == 20.0f; }},
        {"VAR SetVariablePosJoint nothere 10 20 30 0 45 0 1 2 3", "variable_not_known",
         [&] { return memory.HasVariable("nothere"); }},
        {"VAR SetVariablePosCart nothere 1 2 3 4 5 6 7 8 9", "variable_not_known",
         [&] { return memory.HasVariable("nothere"); }},
    };
    // Values that are no finite single-precision number change nothing.
    auto const speedChanged = [&] { return memory.GetVariable("speed").value != 2.5; };
    // Captured by reference and filled only after the first table has run, so the comparison is
    // with the position which those writes left.
    DataTypes::RobotState p1Before;
    auto const p1Changed = [&] {
        DataTypes::RobotState const now = memory.GetVariable("p1").position;
        for (int i = 0; i < 9; ++i) {
            if (now.posJointSetPoint[i] != p1Before.posJointSetPoint[i]) {
                return true;
            }
        }
        return now.posCartRobot(0, 3) != p1Before.posCartRobot(0, 3) || now.a != p1Before.a;
    };
    // 1e40 fits a double but is beyond the largest float, about 3.4e38, so it is out of range,
    // while nan and inf are not finite. The bad value stands first, second or last, so each of the
    // nine numbers has to be checked, even the last ones of a Cartesian write.
    std::vector<Case> const refused = {
        {"VAR SetVariableSingle speed nan", "value_not_finite", speedChanged},
        {"VAR SetVariableSingle speed inf", "value_not_finite", speedChanged},
        {"VAR SetVariableSingle speed -inf", "value_not_finite", speedChanged},
        {"VAR SetVariableSingle speed 1e40", "value_out_of_range", speedChanged},
        {"VAR SetVariablePosJoint p1 10 nan 30 0 45 0 1 2 3", "value_not_finite", p1Changed},
        {"VAR SetVariablePosJoint p1 10 20 30 0 45 0 1 2 inf", "value_not_finite", p1Changed},
        {"VAR SetVariablePosJoint p1 10 20 30 0 45 0 1 2 -1e40", "value_out_of_range", p1Changed},
        {"VAR SetVariablePosCart p1 nan 0 0 0 0 0 0 0 0", "value_not_finite", p1Changed},
        {"VAR SetVariablePosCart p1 0 0 0 0 0 0 0 0 1e300", "value_out_of_range", p1Changed},
    };
    int id = 40;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.body);
        t.active->Send(++id, c.body);
        // The reply names the id of its request, so a late answer to an earlier case cannot pass
        // for this one.
        EXPECT_EQ(NextCmdReply(*t.active), c.reason ? Error(id, c.reason) : Tarvik::Test::Ack(id));
        EXPECT_EQ(c.changed(), c.reason == nullptr);
    }
    // Has to stand between the two loops, since p1Changed compares with this copy.
    p1Before = memory.GetVariable("p1").position;
    for (Case const& c : refused) {
        SCOPED_TRACE(c.body);
        t.active->Send(++id, c.body);
        EXPECT_EQ(NextCmdReply(*t.active), Error(id, c.reason));
        EXPECT_FALSE(c.changed());
    }
    // A pose out of reach is stored as sent, with the joints it had marked
    // stale: the write is acknowledged, the WARN line tells of the joints,
    // and the connection stays.
    MemoryPosition const reached = memory.GetVariable("p1");
    // Started only now, so the warning found below comes from this write.
    Tarvik::Test::LogCapture log;
    t.active->Send(++id, "VAR SetVariablePosCart p1 5000 0 0 0 0 0 0 0 0");
    EXPECT_EQ(NextCmdReply(*t.active), Tarvik::Test::Ack(id));
    EXPECT_TRUE(log.ContainsPrefix(LogLevel::WARN, "ProgramMemory: Could not convert variable p1 to joints"));
    MemoryPosition const stored = memory.GetVariable("p1");
    EXPECT_FLOAT_EQ(stored.position.posCartRobot(0, 3), 5000.0f);
    // The joints are those from before the write, which is why the entry is marked as having stale
    // joints.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(stored.position.posJointSetPoint[i], reached.position.posJointSetPoint[i]) << i;
    }
    EXPECT_EQ(stored.staleForm, Programs::StaleForm::Joints);
    // An answered query shows that the connection still works, and the value that the refused
    // writes have left speed at 2.5.
    t.active->Send(++id, "VAR GetNrVariable speed");
    EXPECT_EQ(t.NextVarReply(*t.active), "VARINFO ValueNrVariable speed 2.5");
}

TEST(OvixVar, WritesOfThePassiveClientAreRefused) {
    VarGroup t;
    Programs::ProgramMemory& memory = t.robot().programMemory;
    int id = 70;
    // All three requests are complete and name existing variables, so the role is the only reason
    // to refuse them.
    for (char const* body : {"VAR SetVariableSingle speed 9", "VAR SetVariablePosCart p1 1 2 3 4 5 6 7 8 9",
                             "VAR SetVariablePosJoint p1 1 2 3 4 5 6 7 8 9"}) {
        SCOPED_TRACE(body);
        t.passive->Send(++id, body);
        EXPECT_EQ(NextCmdReply(*t.passive), Error(id, "client is passive"));
    }
    // These are the fixture's values. They are read after all refusals have arrived, so no write
    // is still pending.
    EXPECT_EQ(memory.GetVariable("speed").value, 0.5);
    EXPECT_EQ(memory.GetVariable("p1").position.posJointSetPoint[0], 0.5f);
    EXPECT_EQ(memory.GetVariable("p1").position.posCartRobot(0, 3), 100.25f);
}

TEST(OvixVar, AnUnknownWordIsLoggedForTheActiveClientOnly) {
    VarGroup t;
    Tarvik::Test::LogCapture logs;
    t.passive->Send(1, "VAR Frobnicate");
    // The answer to this query shows that the unknown word before it has been handled, so the
    // missing log line is not just late.
    t.passive->Send(2, "VAR GetNrVariable speed");
    EXPECT_EQ(t.NextVarReply(*t.passive), "VARINFO ValueNrVariable speed 0.5");
    // The logged text names no connection, so this check has to come before the active client
    // sends its own bad command.
    EXPECT_FALSE(logs.Contains(LogLevel::ERROR, "Ovix-Server: Could not parse VAR command!"));
    // The group name without any word after it counts as unknown too.
    t.active->Send(3, "VAR");
    t.active->Send(4, "VAR GetNrVariable speed");
    EXPECT_EQ(t.NextVarReply(*t.active), "VARINFO ValueNrVariable speed 0.5");
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "Ovix-Server: Could not parse VAR command!"));
    // The active client gets no error frame for it; the log line is the only sign.
    for (auto const& frame : t.active->Received()) {
        EXPECT_EQ(frame.text.rfind("CMDERROR", 0), std::string::npos) << frame.text;
    }
}

// With the control cycle running on its own thread, a Cartesian write of a
// cobot's position variable has the cobot's numeric inverse run on the
// client's side, never on the cycle, and stores the joints of the pose.
TEST(OvixVar, ACartesianWriteOnANumericArmIsConvertedOffTheCycle) {
    VarGroup t;
    Programs::ProgramMemory& memory = t.robot().programMemory;
    std::string const ini = (t.system.dir / "Cobot.xml").string();
    std::ofstream(ini) << Tarvik::Test::CobotIni;
    Kinematic::RobotKinematicFairino_FR5 cobot;
    cobot.Init("Robot", "Cobot", ini, 4);
    // Shared between the test and the kinematic, which notes here the threads it is called on; the
    // mutex guards the list.
    auto threads = std::make_shared<std::vector<std::thread::id>>();
    auto mutex = std::make_shared<std::mutex>();
    // Only the program memory gets the noting kinematic, so the list tells about conversions of
    // variables and not about the cycle's own motion.
    memory.SetKinematics(std::make_unique<Tarvik::Test::ThreadNotingCobot>(cobot, threads, mutex));

    // The pose of joints near those the arm stands at, where the search starts.
    float const joints[9] = {5, 35, 55, 5, 40, 5, 0, 0, 0};
    cobot.SetJoints(joints, false);
    DataTypes::RobotState pose;
    cobot.GetPosition(pose);
    pose.posCartRobot.GetABCDeg(&pose.a, &pose.b, &pose.c);
    DataTypes::Vector3 const at = pose.posCartRobot.GetTranslation();
    char body[256];
    // Four decimals round the pose by at most 0.00005, well within what the joint tolerance below
    // allows. The three zeros complete the nine numbers that the write needs.
    std::snprintf(body, sizeof(body), "VAR SetVariablePosCart p1 %.4f %.4f %.4f %.4f %.4f %.4f 0 0 0",
                  static_cast<double>(at.x), static_cast<double>(at.y), static_cast<double>(at.z),
                  static_cast<double>(pose.a), static_cast<double>(pose.b), static_cast<double>(pose.c));

    std::atomic<bool> stop{false};
    // Written by the cycle's thread and read only after the join, so it needs no lock.
    std::thread::id cycleThread;
    // The cycle keeps ticking while the request is handled, so a conversion left to the cycle
    // would be noted with this thread's id.
    std::thread cycle([&] {
        cycleThread = std::this_thread::get_id();
        while (!stop) {
            t.system.Tick();
            std::this_thread::yield();
        }
    });
    t.active->Send(90, body);
    std::string const reply = NextCmdReply(*t.active);
    // The thread is stopped and joined before the checks, since the ticks use the system that the
    // test is about to inspect.
    stop = true;
    cycle.join();
    EXPECT_EQ(reply, Tarvik::Test::Ack(90));

    {
        std::lock_guard lock(*mutex);
        // Without this check the loop would also pass if the inverse had never been called.
        EXPECT_FALSE(threads->empty());
        for (std::thread::id const id : *threads) {
            EXPECT_NE(id, cycleThread);
        }
    }
    MemoryPosition const stored = memory.GetVariable("p1");
    // No stale form means that the conversion succeeded and that joints and pose belong together;
    // the reason is printed if it did not.
    EXPECT_EQ(stored.staleForm, Programs::StaleForm::None) << stored.staleReason;
    for (int i = 0; i < 6; ++i) {
        // The search is numeric and the sent pose was rounded, so the joints are compared with a
        // tolerance.
        EXPECT_NEAR(stored.position.posJointSetPoint[i], joints[i], 0.05) << i;
    }
}

} // namespace
} // namespace Tarvik
