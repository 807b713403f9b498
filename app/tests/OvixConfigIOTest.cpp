/*
 * Drives the CONFIG commands of the Ovix server over real client connections and compares each
 * answer with the state behind it: the robot, the project and, for some setters, the project file
 * as written. A test sends a frame, takes the next CONFIG line as its answer and then looks into
 * the server's own objects. A setter that is carried out answers with the resulting state, in the
 * same form as the matching getter, so one expected line often serves both. Since answers are
 * matched by order, each CONFIG line has to be read before the next frame's answer is checked.
 */
#include "app/tests/OvixConfigTestSupport.h"

#include <gtest/gtest.h>

namespace Tarvik {
namespace {

using Logging::LogLevel;
using Test::ConfigClients;
using Test::ConfigSystem;
using Test::ExpectConfigReplies;
using Test::NextConfig;
using Test::Words;

// The axes are set on the robot directly and not by a frame, so the manager is told of the change
// by hand before the query. Both external axes share one description and differ only in their
// number; number 0 is reported as E1 and number 1 as E2.
TEST(OvixConfigAxes, AxisReportCarriesEveryAxisWithLimitsAndMarksTheClientAsCurrent) {
    ConfigClients t;
    Hardware::ExternalAxis track;
    track.number = 0;
    track.minimum = -500.0;
    track.maximum = 2500.0;
    track.maxVelocity = 300.0;
    t.robot().SetExternalAxis(track);
    track.number = 1;
    t.robot().SetExternalAxis(track);
    t.system.manager->OnKinematicsChanged();

    t.passive->Send(1, "CONFIG GetAxes");
    std::vector<std::string> const words = Words(NextConfig(*t.passive));
    ASSERT_GE(words.size(), 2u);
    EXPECT_EQ(words[1], "Axes");
    Kinematic::RobotKinematic::Limit limits[9];
    t.robot().kinematic->GetMinMaxValues(limits);
    std::vector<std::string> groups;
    // Picks out the group names by their first letter, as numbers start with a digit or a sign. T
    // and P are collected too, so that an unexpected group of that kind fails the comparison
    // below.
    for (std::size_t i = 2; i < words.size(); ++i) {
        if (words[i][0] == 'A' || words[i][0] == 'E' || words[i][0] == 'T' || words[i][0] == 'P') {
            groups.push_back(words[i]);
        }
    }
    EXPECT_EQ(groups, (std::vector<std::string>{"A1", "A2", "A3", "A4", "A5", "A6", "E1", "E2"}));
    // A1: the CAN identifier of its module.
    ASSERT_GE(words.size(), 7u);
    auto const* a1 = dynamic_cast<Hardware::CanModule const*>(t.robot().hardwareProtocol->GetRobotAxis(0).get());
    ASSERT_NE(a1, nullptr);
    EXPECT_EQ(words[3], std::to_string(a1->canId.GetValue()));
    // A1 stands at index 2, followed by identifier, minimum, maximum and velocity at 3 to 6, hence
    // the seven words required above.
    EXPECT_FLOAT_EQ(std::stof(words[4]), limits[0].first);
    EXPECT_FLOAT_EQ(std::stof(words[5]), limits[0].second);
    EXPECT_FLOAT_EQ(std::stof(words[6]), t.robot().kinematic->maxJointVelocities[0]);
    auto e1 = std::find(words.begin(), words.end(), "E1");
    // E1 and its three values must fit; e1 + 4 may equal the end when they are the last words.
    ASSERT_LE(e1 + 4, words.end());
    EXPECT_EQ(*(e1 + 1), std::to_string(track.canId));
    EXPECT_EQ(*(e1 + 2), "-500");
    EXPECT_EQ(*(e1 + 3), "2500");

    // The test itself sends no hello: after GetAxes alone, the second connection must count as
    // greeted, with major version 14.
    auto servers = t.system.manager->GetInstances();
    EXPECT_TRUE(servers[1]->helloReceived.load());
    EXPECT_EQ(servers[1]->clientVersionMajor.load(), 14);
}

// A passive client's setters are refused and change nothing, while its
// queries are answered. The query after each setter must be the first
// CONFIG line the client sees.
TEST(OvixConfigRoles, PassiveClientSettersAreRefusedAndChangeNothing) {
    ConfigClients t;
    RobotMaster& robot = t.robot();
    t.passive->Send(1, "CONFIG GetDOutDefaults");
    std::string const defaults = NextConfig(*t.passive);
    EXPECT_EQ(defaults, "CONFIG DOutDefaults aaaaaaaaaaaaaaaa aaaaaaaaaaaaaaaa aaaaaaaaaaaaaaaa aaaaaaaaaaaaaaaa");
    struct Case {
        char const* body;
        std::function<bool()> unchanged;
    };
    // Each value sent differs from the state checked beside it, so a setter that was carried out
    // despite the refusal would show.
    std::vector<Case> const cases = {
        {"CONFIG SetDOutDefaults 1 1 1 1", [&] { return robot.dOutResetStates[0] == DOutTargetState::NoChange; }},
        {"CONFIG SetDIOModules 16", [&] { return robot.hardwareProtocol->GetDigitalIOModuleCount() == 0; }},
        {"CONFIG SetInputNames \"a\"", [&] { return t.system.project->inputNames[0].empty(); }},
        {"CONFIG SetDIOVisibility 1 1", [&] { return t.system.project->dioVisibility.first == ~uint64_t{0}; }},
        {"CONFIG SetGSigVisibility 1 1", [&] { return t.system.project->gsigVisibility.second == 0; }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.body);
        t.passive->Send(2, c.body);
        // Takes the refusal off first; a further answer to the setter would then be read in place
        // of the defaults.
        EXPECT_EQ(NextConfig(*t.passive), Tarvik::Test::PassiveRefusal(c.body));
        t.passive->Send(3, "CONFIG GetDOutDefaults");
        EXPECT_EQ(NextConfig(*t.passive), defaults);
        EXPECT_TRUE(c.unchanged());
    }
}

// Each hexadecimal word packs 32 outputs at two bits each, the lowest output in the lowest bits:
// code 0 is False, 1 True, 2 NoChange. The first two words are the reset states, the third starts
// the error states. So a digit "a" (binary 1010) is two outputs at NoChange, and 4000000000000000
// as second word sets only output index 63 to True. Indexes 0, 31 and 32 are checked because they
// lie at the edges of a word.
TEST(OvixConfigOutputs, DefaultsRoundTripAndPersist) {
    struct Case {
        char const* words;
        char const* reply;
        DOutTargetState reset0, reset31, reset32, error0;
    };
    // Every state starts NoChange (code 2) in this project.
    Case const cases[] = {
        {"1 0 0 0", "CONFIG DOutDefaults 1 0 0 0", DOutTargetState::True, DOutTargetState::False,
         DOutTargetState::False, DOutTargetState::False},
        {"aaaaaaaaaaaaaaaa 0 0 0", "CONFIG DOutDefaults aaaaaaaaaaaaaaaa 0 0 0", DOutTargetState::NoChange,
         DOutTargetState::NoChange, DOutTargetState::False, DOutTargetState::False},
        // Code 3 reads as NoChange and is reported as 2.
        {"3 4000000000000000 1 0", "CONFIG DOutDefaults 2 4000000000000000 1 0", DOutTargetState::NoChange,
         DOutTargetState::False, DOutTargetState::False, DOutTargetState::True},
        // A word that does not convert clears its word.
        {"xyz 1 0 0", "CONFIG DOutDefaults 0 1 0 0", DOutTargetState::False, DOutTargetState::False,
         DOutTargetState::True, DOutTargetState::False},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.words);
        // A new system for each case, so that neither states nor a written project carry over from
        // the case before.
        ConfigSystem system;
        auto client = system.Connect();
        client->Send(4, std::string("CONFIG SetDOutDefaults ") + c.words);
        EXPECT_EQ(NextConfig(*client), c.reply);
        RobotMaster& robot = *system.robot;
        EXPECT_EQ(robot.dOutResetStates[0], c.reset0);
        EXPECT_EQ(robot.dOutResetStates[31], c.reset31);
        EXPECT_EQ(robot.dOutResetStates[32], c.reset32);
        EXPECT_EQ(robot.dOutErrorStates[0], c.error0);
        client->Send(5, "CONFIG GetDOutDefaults");
        EXPECT_EQ(NextConfig(*client), c.reply);
        ASSERT_NE(system.WrittenProject(), nullptr);
    }
}

// A missing word differs from one that does not convert: the first is kept, the second cleared.
// Here "2" replaces the first word only, giving 2 1 1 1, and a frame without words changes
// nothing.
TEST(OvixConfigOutputs, FrameWithFewerWordsKeepsTheWordsItDoesNotCarry) {
    ConfigSystem system;
    auto client = system.Connect();
    client->Send(1, "CONFIG SetDOutDefaults 1 1 1 1");
    EXPECT_EQ(NextConfig(*client), "CONFIG DOutDefaults 1 1 1 1");
    client->Send(2, "CONFIG SetDOutDefaults 2");
    EXPECT_EQ(NextConfig(*client), "CONFIG DOutDefaults 2 1 1 1");
    client->Send(3, "CONFIG SetDOutDefaults");
    EXPECT_EQ(NextConfig(*client), "CONFIG DOutDefaults 2 1 1 1");
}

// The 0 ends the list, so 7 is dropped although it is a valid identifier, and the count is 1.
TEST(OvixConfigModules, ListEndsAtTheFirstIdentifierBelowOne) {
    ConfigSystem system;
    auto client = system.Connect();
    Tarvik::Test::LogCapture log;
    client->Send(6, "CONFIG SetDIOModules 5 0 7");
    std::string const reply = NextConfig(*client);
    std::vector<std::string> const words = Words(reply);
    ASSERT_GE(words.size(), 4u) << reply;
    EXPECT_EQ(words[1], "DIOModules");
    EXPECT_EQ(words[2], "1") << reply;
    EXPECT_EQ(words[3], "MODULE");
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Ovix-Server: DIO module configuration changed, 1 modules, IDs: 5 (0x5)"));

    // No identifiers remove every module.
    client->Send(7, "CONFIG SetDIOModules");
    EXPECT_EQ(NextConfig(*client), "CONFIG DIOModules 0");
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Ovix-Server: DIO module configuration changed, 0 modules"));
}

TEST(OvixConfigNames, NamesRoundTripEscapedAndPersist) {
    ConfigSystem system;
    auto client = system.Connect();
    client->Send(8, R"(CONFIG SetInputNames "Part present" "Door \"A\"" "x")");
    std::string const reply = NextConfig(*client);
    EXPECT_EQ(reply.rfind(R"(CONFIG InputNames "Part present" "Door \"A\"" "x" "" "")", 0), 0u) << reply;
    // 64 names, each in its pair of quotes.
    EXPECT_EQ(std::count(reply.begin(), reply.end(), '"') - 2, 128);
    EXPECT_EQ(system.project->inputNames[1], "Door \"A\"");

    client->Send(9, R"(CONFIG SetGSigNames "Batch done")");
    std::string const signals = NextConfig(*client);
    EXPECT_EQ(signals.rfind(R"(CONFIG GSigNames "Batch done" "")", 0), 0u);
    // 100 signal names, with the unset ones sent as empty pairs.
    EXPECT_EQ(std::count(signals.begin(), signals.end(), '"'), 200);
    client->Send(10, R"(CONFIG SetOutputNames "Gripper")");
    EXPECT_EQ(NextConfig(*client).rfind(R"(CONFIG OutputNames "Gripper" "")", 0), 0u);
    client->Send(11, "CONFIG GetInputNames");
    // Setting the signal and output names in between must leave the input names as they were.
    EXPECT_EQ(NextConfig(*client), reply);

    tinyxml2::XMLElement const* root = system.WrittenProject();
    ASSERT_NE(root, nullptr);
    bool found = false;
    for (auto const* in = root->FirstChildElement("DIn"); in != nullptr; in = in->NextSiblingElement("DIn")) {
        // Number counts from 0, so 1 is the second name. An element without the attribute reads as
        // -1 and is passed over.
        if (in->IntAttribute("Number", -1) == 1) {
            found = true;
            EXPECT_STREQ(in->Attribute("Name"), "Door \"A\"");
        }
    }
    // Without this check, a file lacking the element would pass unnoticed.
    EXPECT_TRUE(found);
}

// Both setters answer with all four masks, the DIO pair before the GSig pair, in hexadecimal
// padded to at least eight digits: 3 becomes 00000003. The steps build on each other, so the lone
// 5 must leave the 3 in place.
TEST(OvixConfigVisibility, MasksRoundTripAndIncompleteFramesOnlyAnswer) {
    ConfigSystem system;
    auto client = system.Connect();
    ExpectConfigReplies(
        *client, 12,
        {{"CONFIG SetGSigVisibility F 1", "CONFIG DIOVisibility FFFFFFFFFFFFFFFF FFFFFFFFFFFFFFFF 0000000F 00000001"},
         {"CONFIG SetDIOVisibility 3 8000000000000000",
          "CONFIG DIOVisibility 00000003 8000000000000000 0000000F 00000001"},
         {"CONFIG SetDIOVisibility 5", "CONFIG DIOVisibility 00000003 8000000000000000 0000000F 00000001"},
         {"CONFIG GetDIOVisibility", "CONFIG DIOVisibility 00000003 8000000000000000 0000000F 00000001"}});
    EXPECT_EQ(system.project->gsigVisibility, (std::pair<uint64_t, uint64_t>{0xF, 0x1}));
    EXPECT_NE(system.WrittenProject(), nullptr);
}

TEST(OvixConfigDispatch, UnknownOrMissingCommandWordIsIgnoredSilently) {
    ConfigSystem system;
    auto client = system.Connect();
    Tarvik::Test::LogCapture log;
    client->Send(16, "CONFIG");
    client->Send(17, "CONFIG NoSuchCommand 1 2");
    client->Send(18, "CONFIGX GetDOutDefaults");
    // A known query comes last: its answer being the first CONFIG line shows that the frames
    // before it got none, without waiting for a timeout.
    client->Send(19, "CONFIG GetDIOModules");
    EXPECT_EQ(NextConfig(*client), "CONFIG DIOModules 0");
    // Only the group word that is not exactly CONFIG is logged.
    EXPECT_EQ(log.Count(LogLevel::WARN), 1);
    // Neither an acknowledgement nor an error may have come; of the CMD frames only those starting
    // with CMD Active are allowed.
    for (auto const& frame : client->Received()) {
        EXPECT_EQ(frame.text.rfind("CMD", 0) == 0 && frame.text.rfind("CMD Active", 0) != 0, false) << frame.text;
    }
}

} // namespace
} // namespace Tarvik
