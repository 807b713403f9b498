/*
 * Drives the PLC part of the CONFIG protocol end to end: a test client sends text frames to a
 * server built by ConfigSystem, and the tests compare the replies, the robot state and the written
 * project XML. A setter is mostly followed by the matching Get, because several setters send no
 * answer of their own and the Get reply shows what was stored. The interface numbers and enable
 * flags live in the process-wide StateSingleton, so values outlast a single test. The last test
 * uses ConfigClients to show that a passive client is refused and changes nothing.
 */
#include "app/tests/OvixConfigTestSupport.h"

#include <gtest/gtest.h>

namespace Tarvik {
namespace {

using Logging::LogLevel;
using Test::ConfigClients;
using Test::ConfigSystem;
using Test::NextConfig;

// Each number sent equals its position in the frame, so a state field that reads 6 proves it is
// filled from the sixth number. Swapping two positions in the parser or in the reply would show up
// here.
TEST(OvixConfigPlc, InterfaceNumbersRoundTripInWireOrderAndPersist) {
    ConfigSystem system;
    auto client = system.Connect();
    client->Send(1, "CONFIG SetPLCInterface 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16");
    client->Send(2, "CONFIG GetPLCInterface");
    EXPECT_EQ(NextConfig(*client), "CONFIG PLCInterface 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16");
    StateSingleton const& state = StateSingleton::m_Instance;
    EXPECT_EQ(state.EnableNumber, 1);
    EXPECT_EQ(state.RequestReferenceNumber, 2);
    EXPECT_EQ(state.NoFaultNumber, 4);
    EXPECT_EQ(state.RobotIsReferenced, 6);
    EXPECT_EQ(state.StartMissionNumber, 10);
    EXPECT_EQ(state.ShutdownNumber, 11);
    EXPECT_EQ(state.FaultNumber, 14);
    EXPECT_EQ(state.MissionRunningNumber, 16);

    // A frame with three numbers changes those three and keeps the rest.
    client->Send(3, "CONFIG SetPLCInterface -1 20 30");
    client->Send(4, "CONFIG GetPLCInterface");
    EXPECT_EQ(NextConfig(*client), "CONFIG PLCInterface -1 20 30 4 5 6 7 8 9 10 11 12 13 14 15 16");

    // The file must hold the merged result of both frames: RequestReferenceNumber is 20 from the
    // short second frame, while AddLinearNumber is still 13 from the first.
    tinyxml2::XMLElement const* root = system.WrittenProject();
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->FirstChildElement("PLCInterfaceIn"), nullptr);
    ASSERT_NE(root->FirstChildElement("PLCInterfaceOut"), nullptr);
    EXPECT_EQ(root->FirstChildElement("PLCInterfaceIn")->IntAttribute("RequestReferenceNumber"), 20);
    EXPECT_EQ(root->FirstChildElement("PLCInterfaceIn")->IntAttribute("AddLinearNumber"), 13);
    EXPECT_EQ(root->FirstChildElement("PLCInterfaceOut")->IntAttribute("ProgramNotRunningNumber"), 15);
}

// The comparison is case-sensitive, unlike the flag of AddPLCTrigger, which accepts TRUE as well.
// A missing word counts as false, so a frame with only one word switches the second flag off
// instead of keeping it.
TEST(OvixConfigPlc, OnlyTheExactWordTrueEnables) {
    struct Case {
        char const* words;
        char const* reply;
    };
    Case const cases[] = {
        {"True True", "CONFIG PLCInterfaceEnabled True True"},  {"true True", "CONFIG PLCInterfaceEnabled False True"},
        {"True TRUE", "CONFIG PLCInterfaceEnabled True False"}, {"True", "CONFIG PLCInterfaceEnabled True False"},
        {"", "CONFIG PLCInterfaceEnabled False False"},
    };
    ConfigSystem system;
    auto client = system.Connect();
    // All cases run on one connection, so each one also starts from the flags the previous case
    // left behind.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.words);
        client->Send(1, std::string("CONFIG SetPLCInterfaceEnabled ") + c.words);
        client->Send(2, "CONFIG GetPLCInterfaceEnabled");
        EXPECT_EQ(NextConfig(*client), c.reply);
    }
    // The last case left both flags off; one is switched on again so that the Active attribute
    // checked below cannot pass by being absent or false.
    client->Send(3, "CONFIG SetPLCInterfaceEnabled True False");
    client->Send(4, "CONFIG GetPLCInterfaceEnabled");
    EXPECT_EQ(NextConfig(*client), "CONFIG PLCInterfaceEnabled True False");
    tinyxml2::XMLElement const* root = system.WrittenProject();
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->FirstChildElement("PLCInterface"), nullptr);
    EXPECT_TRUE(root->FirstChildElement("PLCInterface")->BoolAttribute("Active"));
    // The flag belongs to the process-wide state and would stay set for later tests; the passive
    // client test expects it to be false.
    StateSingleton::m_Instance.PLCActive = false;
}

TEST(OvixConfigPlc, TriggersAreAddedListedAndPersisted) {
    ConfigSystem system;
    auto client = system.Connect();
    RobotMaster& robot = *system.robot;
    Tarvik::Test::LogCapture log;
    client->Send(1, "CONFIG GetPLCTriggers");
    // An empty list is still answered, with one line of index 0 and total 0, so a client can tell
    // that there are no triggers.
    EXPECT_EQ(NextConfig(*client), "CONFIG PLCTrigger 0 0");

    // Flag, signal type and target type are accepted in any case and listed in one fixed spelling:
    // DIN comes back as DIn and gsig as GSig.
    client->Send(2, "CONFIG AddPLCTrigger TRUE DIN 5 PROGRAM pick.xml");
    client->Send(3, "CONFIG AddPLCTrigger false gsig 70 mission mission.xml");
    client->Send(4, "CONFIG AddPLCTrigger true din 3 program"); // incomplete: no file name
    // Neither the path that climbs out of the folder nor the absolute one may show up in the list,
    // which is why the total below is 3 after six AddPLCTrigger frames.
    client->Send(5, "CONFIG AddPLCTrigger true din 4 program ../../etc/passwd");
    client->Send(6, "CONFIG AddPLCTrigger true din 4 program /etc/passwd");
    client->Send(7, "CONFIG AddPLCTrigger true din 6 program none");
    client->Send(8, "CONFIG GetPLCTriggers");
    // The first number is the index of the trigger and the second the total, so a client knows
    // after any line how many triggers exist.
    EXPECT_EQ(NextConfig(*client), "CONFIG PLCTrigger 0 3 True DIn 5 Program pick.xml");
    EXPECT_EQ(NextConfig(*client), "CONFIG PLCTrigger 1 3 False GSig 70 Mission mission.xml");
    // Without a file name the trigger cannot fire.
    EXPECT_EQ(NextConfig(*client), "CONFIG PLCTrigger 2 3 False DIn 6 Program none");
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Ovix-Server: Received incomplete AddPLCTrigger message"));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Ovix-Server: PLC-Trigger added: Active=True, SignalType=DIn, Channel=5, "
                                             "TargetType=Program, FileName=pick.xml"));

    tinyxml2::XMLElement const* root = system.WrittenProject();
    ASSERT_NE(root, nullptr);
    int written = 0;
    for (auto const* t = root->FirstChildElement("PLCTrigger"); t != nullptr; t = t->NextSiblingElement("PLCTrigger")) {
        ++written;
    }
    EXPECT_EQ(written, 2); // a trigger without a file name is not kept

    // A file name with a blank cannot be listed; the next line keeps its own index.
    client->Send(9, "CONFIG ClearPLCTriggers");
    client->Send(9, "CONFIG GetPLCTriggers");
    ASSERT_EQ(NextConfig(*client), "CONFIG PLCTrigger 0 0");
    using Trigger = PLCTrigger::PLCInterfaceTrigger;
    // These two go directly to the robot, because a blank separates the words of a frame and such
    // a name could not be sent by the client. The total stays 2 although only the trigger with
    // index 1 is listed.
    robot.AddPLCTrigger(Trigger(true, Trigger::DIn, 1, Trigger::Program, "my program.xml"));
    robot.AddPLCTrigger(Trigger(true, Trigger::GSig, 2, Trigger::Program, "b.xml"));
    client->Send(10, "CONFIG GetPLCTriggers");
    EXPECT_EQ(NextConfig(*client), "CONFIG PLCTrigger 1 2 True GSig 2 Program b.xml");
}

// A channel outside the signals is refused where it enters: the client's
// command answers CONFIGERROR and adds nothing; a project that holds one (as
// an earlier version stored it) keeps the trigger inactive with one warning.
// Either way the control cycle logs nothing about it.
TEST(OvixConfigPlc, ATriggerWithAnInvalidChannelIsRefusedWhereItEntersAndTheCycleStaysQuiet) {
    // Counts the captured lines that contain the word invalid, whatever their level, so that a
    // warning repeated by the cycle is noticed.
    auto invalidChannelLines = [](Tarvik::Test::LogCapture& log) {
        int lines = 0;
        for (auto const& e : log.Fetch()) {
            lines += e.message.find("invalid") != std::string::npos ? 1 : 0;
        }
        return lines;
    };
    {
        ConfigSystem system;
        auto client = system.Connect();
        Tarvik::Test::LogCapture log;
        client->Send(1, "CONFIG AddPLCTrigger false GSig 2147483647 Mission Demo.xml");
        EXPECT_EQ(NextConfig(*client), "CONFIGERROR AddPLCTrigger value_out_of_range");
        // The limit depends on the signal type: channel 64 is refused for DIn, while 99 is
        // accepted for GSig further down.
        client->Send(2, "CONFIG AddPLCTrigger true DIn 64 Program pick.xml");
        EXPECT_EQ(NextConfig(*client), "CONFIGERROR AddPLCTrigger value_out_of_range");
        client->Send(3, "CONFIG AddPLCTrigger true DIn -1 Program pick.xml");
        EXPECT_EQ(NextConfig(*client), "CONFIGERROR AddPLCTrigger value_out_of_range");
        client->Send(4, "CONFIG AddPLCTrigger true GSig 99 Program pick.xml");
        client->Send(5, "CONFIG GetPLCTriggers");
        EXPECT_EQ(NextConfig(*client), "CONFIG PLCTrigger 0 1 True GSig 99 Program pick.xml");
        // Drops what the commands logged, so that the count after the hundred ticks covers the
        // control cycle alone.
        log.Clear();
        for (int i = 0; i < 100; ++i) {
            system.robot->tick();
        }
        EXPECT_EQ(invalidChannelLines(log), 0);
    }
    // The capture must exist before the system, since the warnings are logged while the project is
    // loaded.
    Tarvik::Test::LogCapture log;
    ConfigSystem system(R"(<PLCTrigger Active="False" GSig="2147483647" Type="Mission" Name="Demo.xml"/>
    <PLCTrigger Active="True" DIn="64" Type="Program" Name="pick.xml"/>)");
    EXPECT_EQ(invalidChannelLines(log), 2);
    EXPECT_TRUE(log.Contains(LogLevel::WARN, "Error in Project: PLCTrigger channel 64 is invalid! Disabling trigger."));
    auto const triggers = system.robot->GetPLCTriggers();
    // Both triggers stay in the list and are only inactive; the second one was stored with Active
    // True and is switched off by the check.
    ASSERT_EQ(triggers.size(), 2u);
    EXPECT_FALSE(triggers[0].active);
    EXPECT_FALSE(triggers[1].active);
    log.Clear();
    for (int i = 0; i < 100; ++i) {
        system.robot->tick();
    }
    EXPECT_EQ(invalidChannelLines(log), 0);
}

// A set command that changes nothing must stay silent. If the frame with 7 were answered, one more
// line with 1 would be waiting and the later comparison with 0 would fail.
TEST(OvixConfigPlc, ProgramDefaultStateAnswersOnlyOnAChange) {
    ConfigSystem system;
    auto client = system.Connect();
    RobotMaster& robot = *system.robot;
    robot.ipo.stopOnError = false; // PAUSE
    Tarvik::Test::LogCapture log;
    client->Send(1, "CONFIG SetProgramDefaultState 1");
    EXPECT_EQ(NextConfig(*client), "CONFIG ProgramDefaultState 1");
    EXPECT_TRUE(robot.ipo.stopOnError);
    client->Send(2, "CONFIG SetProgramDefaultState 7");
    client->Send(3, "CONFIG GetProgramDefaultState");
    EXPECT_EQ(NextConfig(*client), "CONFIG ProgramDefaultState 1");
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Ovix-Server: Program default state set to STOP"));
    // A word that is not a number is read as 0, which means PAUSE. This is a change from STOP, so
    // it is answered at once.
    client->Send(4, "CONFIG SetProgramDefaultState abc");
    EXPECT_EQ(NextConfig(*client), "CONFIG ProgramDefaultState 0");
    EXPECT_FALSE(robot.ipo.stopOnError);
    tinyxml2::XMLElement const* root = system.WrittenProject();
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->FirstChildElement("Program"), nullptr);
    // The fallback of -1 tells a missing attribute from a stored 0.
    EXPECT_EQ(root->FirstChildElement("Program")->IntAttribute("DefaultState", -1), 0);
}

TEST(OvixConfigRoles, PassiveClientCannotChangeThePlcSettings) {
    ConfigClients t;
    StateSingleton const& state = StateSingleton::m_Instance;
    // Earlier tests may have changed the shared state, so the values are noted here and compared
    // afterwards instead of assuming defaults.
    int const enable = state.EnableNumber;
    bool const stopOnError = t.robot().ipo.stopOnError;
    using Trigger = PLCTrigger::PLCInterfaceTrigger;
    t.robot().AddPLCTrigger(Trigger(true, Trigger::DIn, 1, Trigger::Program, "a.xml"));
    // Each frame would visibly change something if it were accepted; the last one therefore picks
    // the opposite of the current default state.
    char const* const setters[] = {
        "CONFIG SetPLCInterface 33 2 3",
        "CONFIG SetPLCInterfaceEnabled True True",
        "CONFIG ClearPLCTriggers",
        "CONFIG AddPLCTrigger true din 5 program b.xml",
        stopOnError ? "CONFIG SetProgramDefaultState 0" : "CONFIG SetProgramDefaultState 1",
    };
    for (char const* body : setters) {
        SCOPED_TRACE(body);
        t.passive->Send(1, body);
        EXPECT_EQ(NextConfig(*t.passive), Tarvik::Test::PassiveRefusal(body));
        // The list must still hold the one trigger, and the reply must come directly after the
        // refusal, so a second answer to the setter would be noticed too.
        t.passive->Send(2, "CONFIG GetPLCTriggers");
        EXPECT_EQ(NextConfig(*t.passive), "CONFIG PLCTrigger 0 1 True DIn 1 Program a.xml");
    }
    EXPECT_EQ(state.EnableNumber, enable);
    EXPECT_FALSE(state.PLCActive);
    EXPECT_EQ(t.robot().ipo.stopOnError, stopOnError);
}

} // namespace
} // namespace Tarvik
