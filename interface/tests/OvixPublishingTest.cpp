/*
 * Drives a server through connected test clients and compares the text lines they receive: the
 * snapshot on connect, the cyclic lines, the event lines and bridged CAN frames. Tests of the
 * cyclic lines change the robot or the shared state and then call Publish, one call standing for
 * one pass of the publisher; event lines go out without a pass. Waiting calls such as
 * WaitForPrefix and NextTexts move forward through the frames in arrival order, so the order of
 * the waits matters, while Received keeps the frames already read. StateSingleton outlives a test,
 * so tests put its values back or compare against a count taken beforehand.
 */
#include "interface/OvixServerManager.h"
#include "interface/tests/OvixProgramTestSupport.h"
#include "interface/tests/OvixTestSupport.h"

#include "foundation/Version.h"
#include "programs/ProgramMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace Tarvik {
namespace {

using Test::OvixSystem;
using Test::OvixTestClient;
using Test::WaitUntil;

// Splits at white space, and the keyword counts as a token: a line with a keyword and eight values
// gives nine. Runs of blanks give no empty tokens, and a quoted text with blanks inside falls
// apart into several.
std::vector<std::string> Tokens(std::string const& line) {
    std::istringstream words(line);
    return {std::istream_iterator<std::string>(words), {}};
}

// The value after a keyword of a STATUS line.
std::string After(std::vector<std::string> const& tokens, std::string const& keyword, std::size_t offset = 1) {
    auto const found = std::find(tokens.begin(), tokens.end(), keyword);
    return found == tokens.end() || found + offset >= tokens.end() ? "<none>" : *(found + offset);
}

TEST(OvixPublishing, TheSnapshotOnConnectComesOnceInItsOrder) {
    OvixSystem system;
    // The state has to be set before Connect, because the snapshot is sent as part of connecting.
    // The quote inside the name shows that the configuration line escapes it.
    StateSingleton::m_Instance.robotName = "Ro\"bot";
    StateSingleton::m_Instance.opMode = SERIOUS_FAIL;
    StateSingleton::SetSeriousFailReason("10 robot type unknown");
    auto client = system.Connect();
    std::vector<std::string> texts;
    // Relies on Connect returning with the whole snapshot already received; there is no further
    // wait before the frames are counted.
    for (auto const& frame : client->Received()) {
        texts.push_back(frame.text);
    }
    // An ASSERT, because the lines below index up to texts[6] and must not run on a shorter list.
    ASSERT_EQ(texts.size(), 7u);
    EXPECT_EQ(texts[0], "CMD Active true"); // the role as the manager set it
    EXPECT_EQ(texts[1], "MESSAGE Tarvik Version " + Version::GetVersionMajorMinorPatch());
    // On the wire the name Ro"bot carries a backslash before its inner quote, so a reader can find
    // the closing one.
    EXPECT_EQ(texts[2], "MESSAGE Configuration: \"Ro\\\"bot\" Type: \"" + StateSingleton::GetRobotTypeNonTemporary() +
                            "\" Gripper: \"" + StateSingleton::GetRobotGripperNonTemporary() + "\" Simulation: yes");
    EXPECT_EQ(texts[3], "MESSAGE VelocitySetting: \"0\"");
    // Compared by its beginning, since the log time that follows differs from run to run.
    EXPECT_EQ(texts[4].rfind("MESSAGE Connection ID 1, log time ", 0), 0u);
    EXPECT_EQ(texts[5], "MESSAGE Serious Failure 10 robot type unknown");
    // The role is sent a second time as the last line of the snapshot. Tests of the manager read
    // it there as the last received frame.
    EXPECT_EQ(texts[6], "CMD Active true");

    // The cyclic publisher asks again on every pass: nothing more is sent.
    StateSingleton::m_Instance.opMode = NORMAL;
    system.Publish();
    ASSERT_TRUE(client->WaitForPrefix("STATUS "));
    // Index 7 is the first frame after the snapshot. The wait for STATUS has brought in what this
    // pass sent before it, so a repeated snapshot line would be among these frames.
    for (std::size_t i = 7; i < client->Received().size(); ++i) {
        EXPECT_NE(client->Received()[i].text.rfind("MESSAGE Tarvik Version ", 0), 0u);
        EXPECT_NE(client->Received()[i].text.rfind("MESSAGE Connection ID ", 0), 0u);
    }
    // The singleton lives on after this test, and a name left behind would appear in the
    // configuration line of later ones.
    StateSingleton::m_Instance.robotName.clear();
}

// A row changes one thing and names the keyword under which it must appear; the checks of the
// overall layout run again for each row.
TEST(OvixPublishing, StatusCarriesTheStateInItsFixedLayout) {
    // The function is applied to the robot after the client has connected. The value is compared
    // as text, so "40.0" also fixes the number of decimals.
    struct Case {
        char const* name;
        std::function<void(RobotMaster&)> set;
        char const* keyword;
        char const* value;
    };
    // Signals and outputs go out as one hexadecimal number in which signal n is bit n, counted
    // from 0. Signal 3 gives 8, and signal 64 gives a 1 followed by sixteen zeros, which no longer
    // fits into 64 bits.
    std::vector<Case> const cases = {
        {"nothing set", [](RobotMaster&) {}, "GSIG", "0"},
        {"signal 3", [](RobotMaster& r) { r.SetGlobalSignal(3, true); }, "GSIG", "8"},
        {"signal 64", [](RobotMaster& r) { r.SetGlobalSignal(64, true); }, "GSIG", "10000000000000000"},
        {"signals 99 and 0",
         [](RobotMaster& r) {
             // 99 is 4 * 24 + 3, so it sets bit 3 of the digit that has 24 digits to its right: an
             // 8. Signal 0 turns the last digit into 1, which makes 25 digits in all.
             r.SetGlobalSignal(99, true);
             r.SetGlobalSignal(0, true);
         },
         "GSIG", "8000000000000000000000001"},
        {"outputs 0 and 5",
         [](RobotMaster& r) {
             // Bits 0 and 5 are 1 + 32 = 33, written 21 in hexadecimal.
             r.SetManualDOut(0, true);
             r.SetManualDOut(5, true);
         },
         "DOUT", "21"},
        {"no inputs", [](RobotMaster&) {}, "DIN", "0"},
        {"tool mode", [](RobotMaster& r) { r.SetMotionMode(2); }, "MODE", "carttool"},
        {"joint mode", [](RobotMaster& r) { r.SetMotionMode(0); }, "MODE", "joint"},
        {"override", [](RobotMaster& r) { r.SetOverride(40.0f); }, "OVERRIDE", "40.0"},
        {"no operation modes", [](RobotMaster&) {}, "OPMODE", "-1"},
        {"hardware text", [](RobotMaster&) {}, "ERROR", "NoError"},
    };
    // A new system per row keeps the signals and modes of one row out of the next.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        OvixSystem system;
        auto client = system.Connect();
        c.set(*system.robot);
        // Runs a cycle on the changed robot before the line is built from its state.
        system.Tick();
        system.Publish();
        auto const status = client->WaitForPrefix("STATUS ");
        ASSERT_TRUE(status);
        std::vector<std::string> const tokens = Tokens(status->text);
        // The exact count guards the layout as a whole: a field added or dropped fails here even
        // when the value of the row is right. It also stops the row before the positions below are
        // looked up in a line of another shape.
        ASSERT_EQ(tokens.size(), 111u) << status->text;
        EXPECT_EQ(After(tokens, c.keyword), c.value) << status->text;
        // Home position A2 = 30, A3 = 60 degrees, with two decimals.
        EXPECT_EQ(After(tokens, "POSJOINTSETPOINT", 2), "30.00");
        EXPECT_EQ(After(tokens, "POSJOINTSETPOINT", 3), "60.00");
        EXPECT_EQ(After(tokens, "CURRENTJOINTS", 10), "0"); // the fixed zeros follow the nine currents
        EXPECT_EQ(After(tokens, "FRAMEROBOT"), "#base");
    }
}

// The passes all run before the first line is read. The waits then walk through the stored frames
// in order, so a line expected from a later pass must also be waited for later.
TEST(OvixPublishing, RotatingLinesFollowTheirCounters) {
    OvixSystem system;
    auto client = system.Connect();
    system.robot->programMemory.SetVariableSingle("counter", 5, true, false);
    system.robot->cycleWorkload = 0.25f; // a quarter of the cycle time
    std::vector<std::string> firsts;
    // The variables line comes every twenty passes, on pass 1 and again on pass 21. With one pass
    // fewer the last expectation would find no second line.
    for (int pass = 0; pass < 21; ++pass) {
        system.Publish();
    }
    // First pass: STATUS, OPINFO and VARIABLES; the fifth pass adds RUNSTATE.
    ASSERT_TRUE(client->WaitForPrefix("STATUS "));
    auto const opinfo = client->WaitForPrefix("OPINFO ");
    ASSERT_TRUE(opinfo);
    // The keyword and its eight values.
    EXPECT_EQ(Tokens(opinfo->text).size(), 9u);
    auto const variables = client->WaitForPrefix("VARIABLES");
    ASSERT_TRUE(variables);
    // Searched for instead of compared whole, so other variables on the line do not matter.
    EXPECT_NE(variables->text.find(" ValueNrVariable counter 5"), std::string::npos) << variables->text;
    auto const main = client->WaitForPrefix("RUNSTATE MAIN ");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->text, "RUNSTATE MAIN none none 0 -1 0 1");
    EXPECT_TRUE(client->WaitForPrefix("RUNSTATE LOGIC none none 0 -1 0 1"));
    EXPECT_TRUE(client->WaitForPrefix("RUNSTATE MISSION none none 0 -1 0 1"));
    auto const cycle = client->WaitForPrefix("CYCLESTAT ");
    ASSERT_TRUE(cycle);
    // The workload goes out in percent.
    EXPECT_EQ(Tokens(cycle->text).back(), "25.0") << cycle->text;
    // VARIABLES again on pass 21 (counter C is back at 0).
    EXPECT_TRUE(client->WaitForPrefix("VARIABLES"));
}

// The variables line is built from the store while other threads change it:
// a client renames a variable, a program load clears the program's own. A
// variable renamed between the line's names and their values failed the
// whole line, and the server dropped the client. Here a thread renames
// persistent variables (as CMD ChangeVariableName does) back and forth the
// whole time the lines are built.
TEST(OvixPublishing, VariablesRenamedWhileTheLineIsBuiltLeaveTheClientConnected) {
    OvixSystem system;
    auto client = system.Connect();
    Programs::ProgramMemory& memory = system.robot->programMemory;
    constexpr int Renamed = 30;
    auto const name = [](char const* stem, int i) { return stem + std::to_string(i); };
    // The value of a variable equals the number in its name, so a name paired with the value of
    // another variable can be recognised later.
    for (int i = 0; i < Renamed; ++i) {
        memory.SetVariableSingle(name("churn", i), i, true, true);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    // The thread uses memory, name, stop and rounds by reference and must be joined before they go
    // out of scope. It looks at stop only between full rounds, so it finishes with all variables
    // back under their churn names, which the deletion at the end relies on.
    std::thread renamer([&] {
        while (!stop) {
            for (int i = 0; i < Renamed; ++i) {
                memory.ChangeVariableName(name("churn", i), name("moved", i));
            }
            for (int i = 0; i < Renamed; ++i) {
                memory.ChangeVariableName(name("moved", i), name("churn", i));
            }
            ++rounds;
        }
    });
    // Every twentieth pass carries the variables line; the client reads it
    // before the next twenty.
    int lines = 0;
    // The line goes out on passes 1, 21, 41 and so on up to 1981, which makes 100 in 2000 passes.
    // The check at pass 20 reads the line of pass 1, the check at pass 40 that of pass 21.
    for (int pass = 1; pass <= 2000; ++pass) {
        system.Publish();
        if (pass % 20 == 0) {
            // Leaves the loop instead of asserting: a failed ASSERT returns from the test while
            // the thread is still joinable, and destroying such a std::thread ends the process.
            if (!client->WaitForPrefix("VARIABLES")) {
                break;
            }
            ++lines;
        }
    }
    // The flag has to come before the join, which would otherwise wait forever.
    stop = true;
    renamer.join();
    EXPECT_EQ(lines, 100) << "the server dropped the client";
    // Shows that at least one full round of renaming took place, without which the count of lines
    // would prove nothing.
    EXPECT_GT(rounds.load(), 0);
    EXPECT_FALSE(client->Closed());
    EXPECT_EQ(system.Registered(), 1u);

    // Every line holds each of the variables once, under one of its two
    // names, with its own value.
    for (auto const& frame : client->Received()) {
        if (frame.text.rfind("VARIABLES", 0) != 0) {
            continue;
        }
        std::vector<std::string> const tokens = Tokens(frame.text);
        std::vector<int> seen(Renamed, 0);
        // A variable takes three tokens: the keyword, the name and the value, as in
        // "ValueNrVariable churn7 7". The bound i + 2 keeps a triple cut off at the end of the
        // line from being read.
        for (std::size_t i = 0; i + 2 < tokens.size(); ++i) {
            std::string const& word = tokens[i + 1];
            if (tokens[i] != "ValueNrVariable" || (word.rfind("churn", 0) != 0 && word.rfind("moved", 0) != 0)) {
                continue;
            }
            // Both stems have five letters, so "moved12" and "churn12" both give 12.
            int const n = std::stoi(word.substr(5));
            // Must stop the test before the number is used as an index into seen.
            ASSERT_TRUE(n >= 0 && n < Renamed) << frame.text;
            ++seen[n];
            EXPECT_EQ(std::stod(tokens[i + 2]), n) << frame.text;
        }
        // A variable lost during a rename leaves a 0 in its place, one listed under both names a
        // 2.
        EXPECT_EQ(seen, std::vector<int>(Renamed, 1)) << frame.text;
    }
    // Persistent variables outlive the test, so they are removed by hand. The renamer has been
    // joined by now and no longer changes the names.
    for (int i = 0; i < Renamed; ++i) {
        memory.DeletePersistentVariable(name("churn", i));
    }
}

// OPINFO: ProgramStarts, the four up-times, the main program's last duration
// in milliseconds, the starts since this start and the platform distance.
TEST(OvixPublishing, OperatingStatisticsCarryTheLastProgramsDuration) {
    Tarvik::Test::ActiveAndPassive t;
    t.WriteProgram("hold.xml", "  <Wait Nr=\"1\" Type=\"Time\" Seconds=\"0.7\"/>\n");
    // With a single run the program comes to its end by itself, which TickUntilStopped below waits
    // for.
    t.robot().ipo.replayMode = Programs::IPO::SINGLE;
    // The interpreter measures the run on the cycle's clock, as the program does.
    t.robot().ipo.clock = [&t] { return t.system.now; };
    // The acknowledge is awaited before the start is sent, so a failed load shows up here and not
    // as a program that does not run.
    t.active->Send(1, "CMD LoadProgram hold.xml");
    ASSERT_EQ(Tarvik::Test::NextCmdReply(*t.active), Tarvik::Test::Ack(1));
    StateSingleton const& system = StateSingleton::m_Instance;
    // The counters sit in the singleton and may already hold starts from earlier tests, so the
    // line is compared with these values plus one.
    int const startsBefore = system.GetSystemVar(SystemVar::ProgramStarts);
    int const startsLastBefore = system.GetSystemVar(SystemVar::ProgramStartsLast);
    t.active->Send(2, "CMD StartProgram");
    ASSERT_EQ(Tarvik::Test::NextCmdReply(*t.active), Tarvik::Test::Ack(2));
    ASSERT_TRUE(t.system.TickUntilStopped(t.robot().ipo));
    // The first pass of a connection carries OPINFO.
    auto late = t.system.Connect();
    t.system.Publish();
    auto const opinfo = late->WaitForPrefix("OPINFO ");
    ASSERT_TRUE(opinfo);
    std::vector<std::string> const tokens = Tokens(opinfo->text);
    ASSERT_EQ(tokens.size(), 9u) << opinfo->text;
    // Token 0 is the keyword, 1 the program starts, 2 to 5 the up-times, 6 the duration, 7 the
    // starts since this start and 8 the distance.
    EXPECT_EQ(tokens[1], std::to_string(startsBefore + 1)) << opinfo->text;
    EXPECT_EQ(tokens[7], std::to_string(startsLastBefore + 1)) << opinfo->text;
    // 0.7 s within a cycle or two: the wait and the measurement both go by
    // 10 ms cycles.
    int const duration = std::stoi(tokens[6]);
    // The limits are two cycles of 10 ms on either side of the 700 ms the program waits.
    EXPECT_GE(duration, 680) << opinfo->text;
    EXPECT_LE(duration, 720) << opinfo->text;
    // The interpreter counts in nanoseconds and the line in whole milliseconds: 700000000 /
    // 1000000 = 700. The integer division drops the fraction.
    EXPECT_EQ(t.robot().ipo.GetLastProgramDuration().count() / 1000000, duration);
}

// A client that does not say Hello within the time-out gets the warning once;
// a current client never does.
TEST(OvixPublishing, AClientWithoutHelloGetsTheLegacyWarningOnce) {
    // Declared before the system, so it captures from the start of the server and is destroyed
    // after it.
    Tarvik::Test::LogCapture logs;
    OvixSystem system;
    auto current = system.Connect();
    auto legacy = system.Connect();
    current->Send(1, "INFO Hello \"PcClient\" T614-14-2 2024-05-01");
    // The version reply shows that the Hello sent before it has been handled. Without that wait
    // the time-out could be cut to zero first, and this client would be warned as well.
    current->Send(2, "CMD GetVersion");
    ASSERT_TRUE(current->WaitForPrefix("INFO Version "));
    std::string const warning = "MESSAGE Serious Failure You seem to be using a legacy client. Please update "
                                "Pemrose/Ludvale on your PC to V15! Ignore this if you are using a custom Ovix "
                                "application.";
    // Within the time-out nothing is said.
    system.Publish();
    // A zero time-out makes a connection without a Hello overdue at the next pass, so the test
    // need not wait for real time to run out.
    for (auto const& server : system.manager->GetInstances()) {
        server->helloTimeout = std::chrono::milliseconds(0);
    }
    // The first of these passes is enough to bring the warning; the others would show a repeated
    // one.
    for (int pass = 0; pass < 5; ++pass) {
        system.Publish();
    }
    // A line that must not arrive cannot be waited for. The version reply serves as a marker
    // instead: what the passes sent has been received once it is there.
    current->Send(3, "CMD GetVersion");
    legacy->Send(3, "CMD GetVersion");
    ASSERT_TRUE(current->WaitForPrefix("INFO Version "));
    ASSERT_TRUE(legacy->WaitForPrefix("INFO Version "));
    // Counts over all frames received so far, including those that the waits have already passed.
    auto const count = [&](OvixTestClient const& client) {
        return std::count_if(client.Received().begin(), client.Received().end(),
                             [&](Tarvik::Test::ServerFrame const& f) { return f.text == warning; });
    };
    EXPECT_EQ(count(*legacy), 1);
    EXPECT_EQ(count(*current), 0);
    EXPECT_EQ(logs.Count(Logging::LogLevel::WARN), 1);
    EXPECT_TRUE(logs.Contains(Logging::LogLevel::WARN, "Ovix client appears to be legacy Pemrose/Ludvale or a "
                                                       "custom application. Sending compatibility warning."));
}

TEST(OvixPublishing, EventsReachEveryClientInOrder) {
    OvixSystem system;
    auto a = system.Connect();
    auto b = system.Connect();
    OvixServerManager& m = *system.manager;
    // The handlers are called directly and send at once, with no Publish in between. An empty
    // program name goes out as "n/a", while an empty message leaves nothing behind the name.
    m.OnIpoResultsReceived(ExecAck, 1, 0, "a.xml", "");
    m.OnIpoResultsReceived(ExecPause, 2, 0, "a.xml", "");
    m.OnIpoResultsReceived(ExecEnd, 3, 7, "", "done");
    m.OnIpoResultsReceived(static_cast<OvixEventType>(14), 9, 9, "x", "y"); // not an event: nothing
    m.OnIpoResultsReceived(ExecError, 4, 0, "a.xml", "bad");
    m.OnIpoMoveToResultsReceived(ExecPause, 0, 0, "MoveTo", "");
    m.OnIpoPltfResultsReceived(ExecPause, 1, 0, "m.xml", ""); // missions have no pause line
    m.OnIpoPltfResultsReceived(ExecEnd, 1, 0, "m.xml", "PLAN");
    system.robot->programMemory.SetVariableSingle("speed", 2.5, true, false);
    // Nine calls give seven lines: the unknown event and the pause of the mission send nothing.
    std::vector<std::string> const expected = {"EXECACK 1 0 a.xml",
                                               "EXECPAUSE 2 0 a.xml",
                                               "EXECEND 3 7 n/a done",
                                               "EXECERROR 4 0 a.xml bad",
                                               "MOVETOEXECPAUSE 0 0 MoveTo",
                                               "PLTFEXECEND 1 0 m.xml PLAN",
                                               "VARINFO ValueNrVariable speed 2.5"};
    for (OvixTestClient* client : {a.get(), b.get()}) {
        // The filter finds EXEC anywhere in the line, so it also takes the MOVETOEXEC and PLTFEXEC
        // lines. A line sent for one of the two silent calls would move the rest out of place and
        // fail the comparison.
        EXPECT_EQ(client->NextTexts(expected.size(),
                                    [](std::string const& t) {
                                        return t.find("EXEC") != std::string::npos || t.rfind("VARINFO ", 0) == 0;
                                    }),
                  expected);
    }
}

// The event pointers the manager installs in the interpreters turn each
// program event into its EXEC* line.
TEST(OvixPublishing, TheInterpretersEventsBecomeTheirExecLines) {
    OvixSystem system;
    auto client = system.Connect();
    Programs::IPO& main = system.robot->ipo;
    Programs::IPO& moveTo = system.robot->ipoMoveTo;
    // The pointers are called directly below, so a missing one must end the test here.
    ASSERT_NE(main.eventCallback, nullptr);
    ASSERT_NE(moveTo.eventCallback, nullptr);
    struct Case {
        Programs::IPO* interpreter;
        Programs::ProgramEvent event;
        char const* text;
    };
    Case const cases[] = {
        {&main, Programs::ExecAck, ""},
        {&main, Programs::ExecPause, ""},
        {&main, Programs::ExecEnd, "PLAN"},
        {&main, static_cast<Programs::ProgramEvent>(14), "none"}, // not an event: nothing
        {&main, Programs::ExecError, "bad"},
        {&moveTo, Programs::ExecAck, ""},
        {&moveTo, Programs::ExecEnd, "USER"},
    };
    int command = 0;
    // The command number also goes up for the event that sends nothing. That is why the expected
    // lines jump from 2 to 4.
    for (Case const& c : cases) {
        c.interpreter->eventCallback(c.event, command++, 0, "a.xml", c.text);
    }
    std::vector<std::string> const expected = {"EXECACK 0 0 a.xml",       "EXECPAUSE 1 0 a.xml",
                                               "EXECEND 2 0 a.xml PLAN",  "EXECERROR 4 0 a.xml bad",
                                               "MOVETOEXECACK 5 0 a.xml", "MOVETOEXECEND 6 0 a.xml USER"};
    EXPECT_EQ(
        client->NextTexts(expected.size(), [](std::string const& t) { return t.find("EXEC") != std::string::npos; }),
        expected);
}

TEST(OvixPublishing, BridgedCanFramesGoToTheOldestConnectionOnly) {
    OvixSystem system;
    auto a = system.Connect();
    auto b = system.Connect();
    // 250 does not fit into a signed char, so the line shows that the bytes are printed as
    // unsigned numbers.
    unsigned char const data[3]{1, 2, 250};
    // 0x123 is 256 + 32 + 3 = 291, the decimal ID expected in the line. The three data bytes are
    // filled up with zeros to eight.
    Hardware::CanMessage const frame(Hardware::CanId(0x123), 3, data, std::chrono::steady_clock::now());
    EXPECT_FALSE(system.manager->OnCANMessageReceived(frame)); // not in bridge mode: left to the protocol
    a->Send(1, "CANBridge SwitchOn");                          // the bridge belongs to the client that switched it on
    // The command is handled on another thread, so the frame may be offered again only after the
    // mode has changed.
    ASSERT_TRUE(WaitUntil([] { return StateSingleton::m_Instance.opMode.load() == CAN_BRIDGE; }));
    EXPECT_TRUE(system.manager->OnCANMessageReceived(frame));
    // Put back before the next ASSERT, which would leave the test with the shared mode still set
    // to the bridge.
    StateSingleton::m_Instance.opMode = NORMAL;
    auto const line = a->WaitForPrefix("CANBridge Msg ");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text.rfind("CANBridge Msg ID 291 Len 3 Data 1 2 250 0 0 0 0 0 Time 0 SystemTime ", 0), 0u);
    // The reply marks the point up to which b has received, so the loop below can show that no
    // bridge line came before it.
    b->Send(1, "CMD GetVersion");
    ASSERT_TRUE(b->WaitForText("INFO Version Tarvik 15001"));
    for (auto const& received : b->Received()) {
        EXPECT_EQ(received.text.rfind("CANBridge", 0), std::string::npos);
    }
}

TEST(OvixPublishing, TheActiveClientLeavingSwitchesTheCanBridgeOff) {
    Tarvik::Test::LogCapture logs;
    OvixSystem system;
    auto a = system.Connect();
    // Sets the mode directly, without the bridge command, so the switch back to NORMAL has to come
    // from the closing of the active connection.
    StateSingleton::m_Instance.opMode = CAN_BRIDGE;
    a->Close();
    // The connection is cleaned up on another thread. Once it is no longer registered, the mode
    // and the active server can be read without further waiting.
    ASSERT_TRUE(WaitUntil([&] { return system.Registered() == 0; }));
    EXPECT_EQ(StateSingleton::m_Instance.opMode.load(), NORMAL);
    EXPECT_TRUE(logs.Contains(Logging::LogLevel::WARN, "Ovix-Server 1: CANBridge was still active, switching off"));
    EXPECT_TRUE(logs.Contains(Logging::LogLevel::INFO, "Ovix-Server 1: Setting connection passive"));
    EXPECT_EQ(system.manager->GetActiveServer(), nullptr);
}

} // namespace
} // namespace Tarvik
