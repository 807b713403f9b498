#include "interface/OvixServerManager.h"
#include "interface/tests/OvixTestSupport.h"

#include "foundation/Version.h"
#include "testsupport/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

namespace Tarvik {
namespace {

using Logging::LogLevel;
using Test::OvixSystem;
using Test::OvixTestClient;
using Test::WaitUntil;

// The next reply of the CMD or INFO groups for the client.
std::string NextReply(OvixTestClient& client) {
    auto const reply = client.WaitFor([](std::string const& t) {
        return t.rfind("CMDACK ", 0) == 0 || t.rfind("CMDERROR ", 0) == 0 || t.rfind("INFO ", 0) == 0 ||
               t.rfind("CMD ZeroTorque", 0) == 0;
    });
    return reply ? reply->text : std::string("<none>");
}

// A system with an active client `active` and a passive client `passive`.
struct TwoClients {
    TwoClients() : active(system.Connect()), passive(system.Connect()) {}
    OvixSystem system;
    std::unique_ptr<OvixTestClient> active;
    std::unique_ptr<OvixTestClient> passive;
    RobotMaster& robot() { return *system.robot; }
};

// Every command that acts on the robot, its IO or the global signals: the
// passive client is refused and nothing changes; the active client's command
// is carried out.
TEST(OvixRoles, ActingCommandsAreRefusedForThePassiveClient) {
    struct Case {
        char const* body;
        std::function<bool(RobotMaster&, OvixServer&)> changed;
    };
    std::vector<Case> const cases = {
        {"CMD DOUT 5 true", [](RobotMaster& r, OvixServer&) { return r.GetDOut(5); }},
        {"CMD DIN 3 true", [](RobotMaster& r, OvixServer&) { return r.workingState.digitalInputs[3]; }},
        {"CMD GSIG 99 true", [](RobotMaster& r, OvixServer&) { return r.GetGlobalSignal(99); }},
        {"CMD Override 40", [](RobotMaster& r, OvixServer&) { return r.velocityOverride == 40.0f; }},
        {"CMD MotionTypeCartTool", [](RobotMaster& r, OvixServer&) { return r.GetMotionMode() == 2; }},
        {"CMD ReferenceAllJoints",
         [](RobotMaster&, OvixServer& s) {
             auto const pending = s.PendingCommands();
             return !pending.empty() && pending.back().code == 16;
         }},
        {"CMD Reset", nullptr},
        {"CMD Enable", nullptr},
        {"CMD Disable", nullptr},
        {"CMD SetJointsToZero", nullptr},
        {"CMD ReferenceSingleJoint A0", nullptr},
        {"CMD MotionTypeJoint", nullptr},
        {"CMD MotionTypeCartBase", nullptr},
        {"CMD MotionTypePlatform", nullptr},
        {"CMD Gripper 50", nullptr},
    };
    TwoClients t;
    auto servers = t.system.manager->GetInstances();
    OvixServer& activeServer = *servers[0];
    OvixServer& passiveServer = *servers[1];
    int id = 100;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.body);
        ++id;
        t.passive->Send(id, c.body);
        EXPECT_EQ(NextReply(*t.passive), "CMDERROR " + std::to_string(id) + " client is passive");
        if (c.changed) {
            EXPECT_FALSE(c.changed(t.robot(), passiveServer));
        }
        t.active->Send(id, c.body);
        EXPECT_EQ(NextReply(*t.active), "CMDACK " + std::to_string(id));
        if (c.changed) {
            EXPECT_TRUE(c.changed(t.robot(), activeServer));
        }
    }
    // A state word for ZeroTorque is refused too; the state is still reported.
    t.passive->Send(200, "CMD ZeroTorque true");
    EXPECT_EQ(NextReply(*t.passive), "CMDERROR 200 client is passive");
    EXPECT_EQ(NextReply(*t.passive).rfind("CMD ZeroTorque ", 0), 0u);
}

// An Enable that comes before the cycle has measured the joints (the bus
// still coming up) waits for them: carried out and acknowledged once they
// are measured, refused when they are not within the wait; the robot is not
// enabled from joints nobody measured.
TEST(OvixRoles, AnEnableBeforeTheJointsAreMeasuredWaitsForThemOrIsRefused) {
    Tarvik::Test::LogCapture logs;
    TwoClients t;
    OvixServer& server = *t.system.manager->GetInstances()[0];
    t.robot().jointsMeasured = false; // no cycle has read the bus yet
    server.enableWaitForJoints = std::chrono::milliseconds(100);
    t.active->Send(1, "CMD Enable");
    EXPECT_EQ(NextReply(*t.active), "CMDERROR 1 can not enable motors, the joints are not measured yet");
    EXPECT_FALSE(logs.Contains(LogLevel::INFO, "RobotMaster: Enabling Motors"));

    server.enableWaitForJoints = std::chrono::seconds(30);
    t.active->Send(2, "CMD Enable");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(logs.Contains(LogLevel::INFO, "RobotMaster: Enabling Motors")) << "it waits";
    t.robot().jointsMeasured = true; // as the cycle on the connected bus sets it
    EXPECT_EQ(NextReply(*t.active), "CMDACK 2");
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "RobotMaster: Enabling Motors"));
}

// While the client's Enable waits for the bus, the reader reads none of the
// client's keep-alives: the connection's watchdog must not take the wait for
// a silent client, and the client's jog does not go on meanwhile.
TEST(OvixRoles, AnEnableThatWaitsLongerThanTheWatchdogKeepsTheConnection) {
    Tarvik::Test::LogCapture logs;
    OvixSystem system([](OvixServerManager& m) {
        m.m_ignoreTimeout = false;
        m.m_watchdogTickPeriod = std::chrono::milliseconds(5); // 40 ticks: 200 ms
    });
    auto client = system.Connect();
    OvixServer& server = *system.manager->GetInstances()[0];
    client->Send(1, "ALIVEJOG 50 0 0 0 0 0 0 0 0");
    ASSERT_TRUE(WaitUntil([&] {
        float jog[9];
        server.GetJogValues(jog);
        return jog[0] == 50.0f;
    }));
    system.robot->jointsMeasured = false; // the bus is still coming up
    server.enableWaitForJoints = std::chrono::seconds(30);
    client->Send(2, "CMD Enable");
    for (int i = 0; i < 12; ++i) { // 600 ms of keep-alives, three watchdogs long
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        client->Send(3 + i, "ALIVEJOG 50 0 0 0 0 0 0 0 0");
        float jog[9];
        server.GetJogValues(jog);
        EXPECT_EQ(jog[0], 0.0f) << "the jog goes on while the reader waits";
    }
    system.robot->jointsMeasured = true;
    EXPECT_EQ(NextReply(*client), "CMDACK 2");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(client->Closed());
    EXPECT_FALSE(logs.ContainsPrefix(LogLevel::INFO, "Ovix-Server 1: Client does not send anymore (watchdog)"));
}

// A burst of commands that each wait for a control cycle keeps the reader
// busy far longer than the watchdog's span, while the client's keep-alives
// wait behind the burst: a client whose bytes keep coming is not silent, and
// every command of the burst is carried out and answered.
TEST(OvixRoles, ABurstLongerThanTheWatchdogKeepsALiveClient) {
    Tarvik::Test::LogCapture logs;
    OvixSystem system([](OvixServerManager& m) {
        m.m_ignoreTimeout = false;
        m.m_watchdogTickPeriod = std::chrono::milliseconds(5); // 40 ticks: 200 ms
    });
    auto client = system.Connect();
    // Ticks as the timer does: each override waits for the next one.
    system.robot->requests.CycleStarts();
    std::atomic<bool> stop{false};
    std::thread cycle([&] {
        while (!stop) {
            system.Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::thread keepAlive([&] {
        for (int i = 0; !stop; ++i) {
            client->Send(5000 + i, "ALIVEJOG 0 0 0 0 0 0 0 0 0");
            std::this_thread::sleep_for(std::chrono::milliseconds(40)); // a fifth of the span
        }
    });
    constexpr int Burst = 300;
    std::string burst;
    std::vector<std::string> expected;
    for (int i = 0; i < Burst; ++i) {
        burst += "OVIXSTART " + std::to_string(100 + i) + " CMD Override " + std::to_string(i % 100 + 1) + " OVIXEND";
        expected.push_back("CMDACK " + std::to_string(100 + i));
    }
    client->SendRaw(burst);
    std::vector<std::string> const replies = client->NextTexts(
        Burst, [](std::string const& t) { return t.rfind("CMDACK ", 0) == 0 || t.rfind("CMDERROR ", 0) == 0; });
    stop = true;
    keepAlive.join();
    cycle.join();
    system.robot->requests.CycleStopped();
    EXPECT_EQ(replies, expected);
    EXPECT_EQ(system.robot->velocityOverride, static_cast<float>((Burst - 1) % 100 + 1));
    EXPECT_FALSE(client->Closed());
    EXPECT_TRUE(system.manager->GetInstances().at(0)->IsActive());
    EXPECT_FALSE(logs.ContainsPrefix(LogLevel::INFO, "Ovix-Server 1: Client does not send anymore (watchdog)"));
}

// One client that makes the same lines carry ever new names and numbers
// leaves no more of them in the log than the rate limit lets through for one
// kind of line: the names do not make each line a source of its own.
TEST(OvixRoles, OneClientsDistinctTextsDoNotFloodTheLog) {
    Tarvik::Test::LogCapture logs;
    OvixSystem system;
    auto client = system.Connect();
    auto letters = [](int n) {
        std::string name;
        do {
            name += static_cast<char>('a' + n % 26);
            n /= 26;
        } while (n > 0);
        return name;
    };
    constexpr int Lines = 300;
    for (int i = 0; i < Lines; ++i) {
        std::string burst = "OVIXSTART 1 CMD DownloadFile 0 x" + std::to_string(i) + " OVIXEND";
        burst += "OVIXSTART 2 CMD DownloadFile 0 " + letters(i) + " OVIXEND";
        burst += "OVIXSTART 3 CONFIG SetKinematicLimits";
        for (int v = 0; v < 2 + i % 17; ++v) { // 2 to 18 values
            burst += " -1";
        }
        burst += " OVIXEND";
        burst += "OVIXSTART 5 CMD DeleteProgramFromFileSystem " + letters(i) + " OVIXEND";
        client->SendRaw(burst);
        if (i % 50 == 49) { // lets the client read what it is sent
            client->Send(6, "CMD GetVersion");
            ASSERT_TRUE(client->WaitForPrefix("INFO Version "));
        }
    }
    client->Send(6, "CMD GetVersion");
    ASSERT_TRUE(client->WaitForPrefix("INFO Version "));
    std::vector<Tarvik::Test::LogCapture::Entry> const& entries = logs.Fetch();
    for (std::string const kind : {"Ovix-Server: Download failed: could not find ",
                                   "Ovix-Server: Setting kinematic limits, number of received values: ",
                                   "Could not delete program "}) { // the names are of no file
        SCOPED_TRACE(kind);
        auto const count = std::count_if(entries.begin(), entries.end(), [&](auto const& e) {
            return e.message.rfind(kind, 0) == 0;
        });
        EXPECT_GT(count, 0);
        EXPECT_LE(count, static_cast<long>(Logging::LogRateLimit::LinesPerWindow));
    }
}

TEST(OvixRoles, QueriesAnswerEveryClientAndUnknownCommandsOnlyTheActiveOne) {
    Tarvik::Test::LogCapture logs;
    TwoClients t;
    for (OvixTestClient* client : {t.active.get(), t.passive.get()}) {
        client->Send(1, "CMD GetVersion");
        EXPECT_EQ(NextReply(*client), "INFO Version Tarvik 15001");
        client->Send(2, "CMD GetReferencingInfo");
        std::string const info = NextReply(*client);
        std::istringstream words(info);
        std::vector<std::string> tokens{std::istream_iterator<std::string>(words), {}};
        ASSERT_EQ(tokens.size(), 21u) << info; // INFO ReferencingInfo s Joints (12) Mandatory m RefWithProg r p
        EXPECT_EQ(tokens[3], "Joints");
        EXPECT_EQ(tokens[16], "Mandatory");
        EXPECT_EQ(tokens[18], "RefWithProg");
        client->Send(3, "CMD ZeroTorque");
        EXPECT_EQ(NextReply(*client).rfind("CMD ZeroTorque False False", 0), 0u);
    }
    t.passive->Send(4, "CMD Foo");
    t.passive->Send(5, "CMD GetVersion");
    EXPECT_EQ(NextReply(*t.passive), "INFO Version Tarvik 15001"); // nothing for Foo
    t.active->Send(4, "CMD Foo");
    EXPECT_EQ(NextReply(*t.active), "CMDERROR 4 could not parse command");
    EXPECT_EQ(logs.Count(LogLevel::ERROR), 1);
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "Ovix-Server: Could not parse robot command 'Foo'!"));
}

TEST(OvixRoles, APendingCommandIsDroppedWhenItsClientTurnsPassive) {
    TwoClients t;
    auto const servers = t.system.manager->GetInstances();
    t.active->Send(1, "CMD ReferenceAllJoints");
    ASSERT_EQ(NextReply(*t.active), "CMDACK 1");
    ASSERT_EQ(servers[0]->PendingCommands().size(), 1u);
    EXPECT_EQ(servers[0]->PendingCommands()[0].code, 16);
    t.passive->Send(2, "CMD SetActive true");
    ASSERT_TRUE(t.active->WaitForText("CMD Active false"));
    EXPECT_TRUE(servers[0]->PendingCommands().empty());
    EXPECT_EQ(servers[0]->TakePendingCommand().code, 0);
    EXPECT_EQ(t.system.manager->GetActiveServer(), servers[1]);
}

TEST(OvixCommands, ArgumentsAndRefusalsOfTheActiveClient) {
    struct Case {
        char const* body;
        char const* reply; // after "CMDACK <id>" / "CMDERROR <id>"
        char const* log;   // an ERROR line, or nullptr
    };
    std::vector<Case> const cases = {
        {"CMD DOUT 64 true", "CMDERROR invalid DOut number", "Ovix-Server: Invalid DOut number 65!"},
        {"CMD DOUT -1 true", "CMDERROR invalid DOut number", "Ovix-Server: Invalid DOut number 0!"},
        {"CMD DOUT 0x3f true", "CMDACK", nullptr},
        {"CMD DOUT 5 TRUE", "CMDACK", nullptr},
        {"CMD DOUT", "CMDERROR could not parse command",
         "Ovix-Server: Could not parse CMD DOUT message: 'OVIXSTART 15 CMD DOUT OVIXEND'"},
        {"CMD GSIG 100 true", "CMDERROR invalid GSig number", "Ovix-Server: Invalid GSig number 101!"},
        {"CMD DIN 64 true", "CMDERROR invalid DIn number", "Ovix-Server: Invalid DIn number 65!"},
        {"CMD ReferenceSingleJoint a1", "CMDERROR invalid axis type", "Ovix-Server: Invalid axis type for referencing"},
        {"CMD ReferenceSingleJoint E0", "CMDERROR invalid axis index", nullptr},
        {"CMD ReferenceSingleJoint A6", "CMDERROR invalid axis index", nullptr},
        {"CMD Gripper", "CMDERROR incomplete command", nullptr},
        {"CMDS Reset", "CMDACK", nullptr},
    };
    OvixSystem system;
    auto client = system.Connect();
    system.robot->SetManualDOut(5, true);
    int id = 10;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.body);
        Tarvik::Test::LogCapture logs;
        ++id;
        client->Send(id, c.body);
        std::string expected = c.reply;
        expected.insert(expected.find(' ') == std::string::npos ? expected.size() : expected.find(' '),
                        " " + std::to_string(id));
        EXPECT_EQ(NextReply(*client), expected);
        if (c.log != nullptr) {
            EXPECT_TRUE(logs.Contains(LogLevel::ERROR, c.log));
        }
    }
    EXPECT_TRUE(system.robot->GetDOut(63));
    EXPECT_FALSE(system.robot->GetDOut(5)); // only "true" switches on

    // Override: clamped, and an unchanged value is acknowledged without a log line.
    Tarvik::Test::LogCapture logs;
    client->Send(30, "CMD Override 150");
    EXPECT_EQ(NextReply(*client), "CMDACK 30");
    EXPECT_FLOAT_EQ(system.robot->velocityOverride, 100.0f);
    client->Send(31, "CMD Override 100");
    EXPECT_EQ(NextReply(*client), "CMDACK 31");
    EXPECT_FALSE(logs.Contains(LogLevel::INFO, "Ovix-Server: Changing override to 100%"));
    client->Send(32, "CMD Override 20");
    EXPECT_EQ(NextReply(*client), "CMDACK 32");
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Ovix-Server: Changing override to 20%"));
    // Every finite number is clamped; what is not a number or not finite is
    // refused with the reason and the override stays.
    struct OverrideCase {
        char const* value;
        float expected;     // the override afterwards
        char const* reason; // of the refusal, or nullptr when acknowledged
    };
    OverrideCase const overrides[] = {
        {"nan", 20.0f, "value_not_finite"},
        {"-nan", 20.0f, "value_not_finite"},
        {"NAN", 20.0f, "value_not_finite"},
        {"inf", 20.0f, "value_not_finite"},
        {"-1", 0.0f, nullptr},
        {"101", 100.0f, nullptr},
        {"-inf", 100.0f, "value_not_finite"},
        {"1e400", 100.0f, "value_not_finite"},
        {"nan(0x1)", 100.0f, "value_not_finite"},
        {"fast", 100.0f, "value_not_a_number"},
        {"50%", 100.0f, "value_not_a_number"},
        {"", 100.0f, "value_not_a_number"},
        {"7", 7.0f, nullptr},
    };
    int overrideId = 40;
    for (OverrideCase const& c : overrides) {
        SCOPED_TRACE(c.value);
        ++overrideId;
        client->Send(overrideId, std::string("CMD Override ") + c.value);
        EXPECT_EQ(NextReply(*client), c.reason == nullptr ? "CMDACK " + std::to_string(overrideId)
                                                          : "CMDERROR " + std::to_string(overrideId) + " " + c.reason);
        EXPECT_EQ(system.robot->velocityOverride, c.expected);
    }

    // A program that runs keeps the outputs.
    system.robot->ipo.running = true;
    client->Send(33, "CMD DOUT 7 true");
    EXPECT_EQ(NextReply(*client), "CMDERROR 33 can not set DOut while program is running");
    EXPECT_FALSE(system.robot->GetDOut(7));
    system.robot->ipo.running = false;
}

TEST(OvixCommands, UnknownGroupsAreLoggedLiterallyWithoutReply) {
    Tarvik::Test::LogCapture logs;
    OvixSystem system;
    auto client = system.Connect();
    client->Send(5, "FOO %s%n");
    client->Send(6, "CMD GetVersion");
    EXPECT_EQ(NextReply(*client), "INFO Version Tarvik 15001");
    EXPECT_TRUE(logs.Contains(LogLevel::WARN, "Ovix-Server 1: Ovix message read but not parsed: FOO: OVIXSTART 5 FOO "
                                              "%s%n OVIXEND"));
}

// The referencing information "INFO ReferencingInfo <overall> Joints <12
// entries> Mandatory <m> RefWithProg <r> <running>" while the referencing
// program runs and after it.
TEST(OvixReferencing, ReferenceWithProgStartsTheProgramAndTheInformationFollowsIt) {
    Tarvik::Test::LogCapture logs;
    TwoClients t;
    RobotMaster& robot = t.robot();
    Hardware::HardwareProtocol& protocol = *robot.hardwareProtocol;
    for (unsigned i = 0; i < protocol.GetRobotAxisCount(); ++i) {
        protocol.GetRobotAxis(i)->referenced = true;
    }
    robot.SetReferencingProgram("ref.xml", true);
    std::string const mandatory = protocol.referencingMandatory ? "1" : "0";
    auto const info = [&](char const* overall, char const* running) {
        return std::string("INFO ReferencingInfo ") + overall + " Joints 1 1 1 1 1 1 0 0 0 0 0 0 Mandatory " +
               mandatory + " RefWithProg 1 " + running;
    };
    t.active->Send(1, "CMD GetReferencingInfo");
    EXPECT_EQ(NextReply(*t.active), info("1", "0"));

    // Only the active client may start it; it is not answered.
    t.passive->Send(2, "CMD ReferenceWithProg");
    EXPECT_EQ(NextReply(*t.passive), "CMDERROR 2 client is passive");
    EXPECT_FALSE(robot.referencingWithProgram.IsRunning());
    t.active->Send(3, "CMD ReferenceWithProg");
    t.active->Send(4, "CMD GetReferencingInfo");
    EXPECT_EQ(NextReply(*t.active), info("0", "1")); // nothing for 3
    EXPECT_EQ(robot.referencingWithProgram.GetState(), ReferencingWithProgram::State::Start);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Ovix-Server: Reference all joints with program"));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Starting referencing with program \"ref.xml\"..."));
    EXPECT_FALSE(logs.Contains(LogLevel::ERROR, "Ovix-Server: Could not parse robot command 'ReferenceWithProg'!"));
    // A passive client reads the same.
    t.passive->Send(5, "CMD GetReferencingInfo");
    EXPECT_EQ(NextReply(*t.passive), info("0", "1"));

    // Ended: the robot is referenced and nothing runs.
    robot.referencingWithProgram.Abort();
    t.system.Tick(2);
    ASSERT_FALSE(robot.referencingWithProgram.IsRunning());
    t.active->Send(6, "CMD GetReferencingInfo");
    EXPECT_EQ(NextReply(*t.active), info("1", "0"));
}

TEST(OvixCommands, JoggingFromTheActiveClientMovesTheArm) {
    OvixSystem system;
    auto client = system.Connect();
    auto const server = system.manager->GetActiveServer();
    client->Send(1, "ALIVEJOG 50 0 0 0 0 0 0 0 0");
    float jog[9]{};
    ASSERT_TRUE(WaitUntil([&] {
        server->GetJogValues(jog);
        return jog[0] == 50.0f;
    }));
    DataTypes::RobotState before;
    system.robot->UpdateRobotState(before);
    for (int i = 0; i < 5; ++i) { // the main loop's hand-over, then a cycle
        server->GetJogValues(jog);
        system.robot->SetJogValues(jog);
        system.Tick();
    }
    DataTypes::RobotState after;
    system.robot->UpdateRobotState(after);
    // Without jog ramps in the ini the jog ramps on A1's own 300 degrees/s2:
    // steps of 1 to 5 times a·dt².
    EXPECT_NEAR(after.posJointSetPoint[0] - before.posJointSetPoint[0], 15 * 300.0 * 0.004 * 0.004, 1e-3);

    // A short ALIVEJOG overwrites only the leading values.
    client->Send(2, "ALIVEJOG 1 2");
    ASSERT_TRUE(WaitUntil([&] {
        server->GetJogValues(jog);
        return jog[0] == 1.0f;
    }));
    EXPECT_FLOAT_EQ(jog[1], 2.0f);
    EXPECT_FLOAT_EQ(jog[2], 0.0f);
    EXPECT_EQ(server->GetWatchdogCounter(), OvixServer::WatchdogStart);
}

} // namespace
} // namespace Tarvik
