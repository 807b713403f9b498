/*
 * Tests how the server manager admits, numbers and drops clients, hands the active role around,
 * picks its port and passes messages and log entries on. An OvixSystem starts a manager, after
 * applying a function that a test may pass to change its settings. Connections are served on other
 * threads, so a result is either polled with WaitUntil or read after a reply that proves the step
 * is done. Where logs are checked, LogCapture is declared before the system and so outlives it.
 */
#include "interface/OvixServerManager.h"
#include "interface/tests/OvixTestSupport.h"

#include "state/StateSingleton.h"
#include "testsupport/LogCapture.h"
#include "interface/OvixSocket.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <regex>

namespace Tarvik {
namespace {

using Logging::LogLevel;
using Test::OvixSystem;
using Test::OvixTestClient;
using Test::WaitUntil;

// Looks through the frames received so far, without waiting and without moving the read position.
// It therefore suits lines that Connect has already brought in, such as those of the snapshot.
bool ReceivedPrefix(OvixTestClient const& client, std::string const& prefix) {
    for (auto const& frame : client.Received()) {
        if (frame.text.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

TEST(OvixServerManager, ConstructionBindsNothingAndInitInstallsTheHooks) {
    Tarvik::Test::OvixSystem system([](OvixServerManager&) {});
    OvixServerManager idle; // never started: no port, no thread
    // -1 stands for not listening; the members below hold the defaults of a manager that nobody
    // has configured.
    EXPECT_EQ(idle.GetListeningPort(), -1);
    EXPECT_EQ(idle.m_port, 3920);
    EXPECT_EQ(idle.m_maxClients, 5u);
    EXPECT_EQ(idle.m_listenBacklog, 5u);

    EXPECT_TRUE(static_cast<bool>(system.robot->programMemory.variableChangedCallback));
    EXPECT_TRUE(static_cast<bool>(system.robot->kinematicsChangedCallback));
    EXPECT_TRUE(static_cast<bool>(StateSingleton::m_Instance.serverMessageHook));
    EXPECT_GT(system.port, 0);
    // After the start m_port holds the port really in use.
    EXPECT_EQ(system.manager->m_port, system.port);
}

TEST(OvixServerManager, StartAndStopAreRefusedTwice) {
    Tarvik::Test::LogCapture logs;
    OvixSystem system;
    // The system has already started the manager, so this is the second start.
    system.manager->Start();
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "OvixServerManager: Can not start, already running"));
    system.manager->Stop();
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "OvixServerManager: Stopped"));
    system.manager->Stop();
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "OvixServerManager: Can not stop, not running"));
}

TEST(OvixServerManager, FirstClientIsActiveLaterOnesPassiveAndNumbersCountUp) {
    Tarvik::Test::LogCapture logs;
    OvixSystem system;
    auto first = system.Connect();
    // The snapshot ends with the role, and Connect returns after reading it, so the last frame
    // tells the role the client was given.
    EXPECT_EQ(first->Received().back().text, "CMD Active true");
    EXPECT_TRUE(ReceivedPrefix(*first, "MESSAGE Connection ID 1, log time "));
    auto second = system.Connect();
    EXPECT_EQ(second->Received().back().text, "CMD Active false");
    // The line is logged after the role is sent, so it may trail the client's frame.
    EXPECT_TRUE(WaitUntil([&] { return logs.Contains(LogLevel::INFO, "OvixServerManager: Client connected as passive"); }));

    // Numbers are never reused: after the second leaves, the next one is 3.
    second->Close();
    // Waits until the second client is really gone, so the third takes its place and still gets a
    // new number.
    ASSERT_TRUE(WaitUntil([&] { return system.Registered() == 1; }));
    auto third = system.Connect();
    EXPECT_TRUE(ReceivedPrefix(*third, "MESSAGE Connection ID 3, log time "));
    EXPECT_TRUE(WaitUntil([&] { return logs.Contains(LogLevel::INFO, "OvixServerManager: Removing closed OvixServer"); }));
    EXPECT_TRUE(WaitUntil([&] { return logs.Contains(LogLevel::INFO, "Ovix-Server 2: Connection closed"); }));
}

TEST(OvixServerManager, ASixthClientWaitsInTheBacklogUntilOneLeaves) {
    OvixSystem system;
    std::vector<std::unique_ptr<OvixTestClient>> clients;
    for (int i = 0; i < 5; ++i) {
        clients.push_back(system.Connect());
    }
    // Built directly and not through Connect, which expects the snapshot: this client gets none
    // until a place is free.
    OvixTestClient sixth(system.port); // connected by the kernel, not admitted
    EXPECT_EQ(system.Registered(), 5u);
    clients[0]->Close();
    // The number is given on admission, so the sixth client still becomes 6 although it takes over
    // the place of client 1.
    ASSERT_TRUE(sixth.WaitForPrefix("MESSAGE Connection ID 6, log time "));
    EXPECT_EQ(system.Registered(), 5u);
}

TEST(OvixServerManager, ActiveRoleFollowsRequestsAndDisconnects) {
    Tarvik::Test::LogCapture logs;
    OvixSystem system;
    auto a = system.Connect();
    auto b = system.Connect();

    // Taking the active role makes every other connection passive.
    b->Send(1, "CMD SetActive true");
    ASSERT_TRUE(b->WaitForText("CMD Active true"));
    ASSERT_TRUE(a->WaitForText("CMD Active false"));
    // Both role lines have arrived by now, so the change is complete and the manager can be asked
    // directly.
    EXPECT_EQ(system.manager->GetActiveServer()->clientNumber, 2u);
    // The port of the client is chosen by the system and differs from run to run, hence a pattern.
    std::regex const line("OvixServerManager: Active client is connection 2 from 127\\.0\\.0\\.1:[0-9]+");
    EXPECT_TRUE(WaitUntil([&] {
        for (auto const& entry : logs.Fetch()) {
            if (std::regex_match(entry.message, line)) {
                return true;
            }
        }
        return false;
    }));

    // Asking again for the role it has: the answer is that role, without a
    // passive moment announced before it.
    auto passiveAnnouncements = [&] {
        return std::count_if(b->Received().begin(), b->Received().end(),
                             [](auto const& frame) { return frame.text == "CMD Active false"; });
    };
    // b was admitted as passive and already holds such a line, so the counts before and after are
    // compared instead of expecting zero.
    auto const before = passiveAnnouncements();
    b->Send(4, "CMD SetActive true");
    // The version reply marks the end of what the repeated request has caused, including a passive
    // line that should not be there.
    b->Send(5, "CMD GetVersion");
    ASSERT_TRUE(b->WaitForPrefix("INFO Version "));
    EXPECT_EQ(passiveAnnouncements(), before);
    // Searched from the back, because the latest role line counts and the version reply stands
    // behind it.
    auto const last = std::find_if(b->Received().rbegin(), b->Received().rend(),
                                   [](auto const& frame) { return frame.text.rfind("CMD Active ", 0) == 0; });
    ASSERT_NE(last, b->Received().rend());
    EXPECT_EQ(last->text, "CMD Active true");
    EXPECT_EQ(system.manager->GetActiveServer()->clientNumber, 2u);

    // Giving it up leaves no active connection; a passive client stays passive.
    b->Send(2, "CMD SetActive false");
    ASSERT_TRUE(b->WaitForText("CMD Active false"));
    EXPECT_EQ(system.manager->GetActiveServer(), nullptr);

    // The active client leaving: no active connection until the next one is admitted.
    a->Send(3, "CMD SetActive TRUE");
    ASSERT_TRUE(a->WaitForText("CMD Active true"));
    a->Close();
    ASSERT_TRUE(WaitUntil([&] { return system.Registered() == 1; }));
    EXPECT_EQ(system.manager->GetActiveServer(), nullptr);
    // b is still connected as passive at this point. It is not promoted when a leaves; the
    // newcomer gets the free role.
    auto c = system.Connect();
    EXPECT_EQ(c->Received().back().text, "CMD Active true");
}

TEST(OvixServerManager, AClientAdmittedDuringTheCanBridgeStaysPassive) {
    Tarvik::Test::LogCapture logs;
    OvixSystem system;
    // Set before connecting, since a first client would otherwise be given the active role.
    StateSingleton::m_Instance.opMode = CAN_BRIDGE;
    auto client = system.Connect();
    EXPECT_EQ(client->Received().back().text, "CMD Active false");
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR,
                              "Ovix-Server 1: Could not set connection active, CAN bridge is enabled by other client"));
}

TEST(OvixServerManager, ASilentClientIsDroppedByItsWatchdog) {
    Tarvik::Test::LogCapture logs;
    // The time-out is switched on and the tick cut to 1 ms, so a client that sends nothing is
    // dropped quickly.
    OvixSystem system([](OvixServerManager& m) {
        m.m_ignoreTimeout = false;
        m.m_watchdogTickPeriod = std::chrono::milliseconds(1);
    });
    auto client = system.Connect();
    EXPECT_TRUE(client->WaitForClose());
    EXPECT_TRUE(WaitUntil([&] { return system.Registered() == 0; }));
    EXPECT_TRUE(
        logs.Contains(LogLevel::INFO, "Ovix-Server 1: Client does not send anymore (watchdog), closing connection"));
}

// A client that closes its connection between two messages has ended
// normally: an INFO line, no read error; a close inside a message stays one.
TEST(OvixServerManager, AClientThatClosesBetweenMessagesIsNoError) {
    Tarvik::Test::LogCapture logs;
    OvixSystem system;
    auto client = system.Connect();
    client->Close();
    EXPECT_TRUE(WaitUntil([&] { return system.Registered() == 0; }));
    EXPECT_TRUE(
        WaitUntil([&] { return logs.Contains(LogLevel::INFO, "Ovix-Server 1: Client closed the connection"); }));
    // Has to be checked before the second half of the test, which logs an error on purpose.
    EXPECT_EQ(logs.Count(LogLevel::ERROR), 0);

    auto cut = system.Connect();
    // The frame is begun but never completed, so the close falls into the body of the message.
    cut->SendRaw("OVIXSTART 5 CMD Get");
    cut->Close();
    EXPECT_TRUE(WaitUntil([&] { return system.Registered() == 0; }));
    EXPECT_TRUE(WaitUntil([&] {
        return logs.Contains(LogLevel::ERROR, "Ovix-Server 2: Read error 41 (read failed at body of message), Success");
    }));
}

TEST(OvixServerManager, ABusyPortIsASeriousFailureUnlessAutodetectFindsAnother) {
    // Port 0 lets the system choose a free port, and BoundPort tells which one it was. The
    // listener stays open through both blocks to keep that port taken.
    int const blocker = OvixSocket::OpenListener(0, 1);
    int const busy = OvixSocket::BoundPort(blocker);
    {
        Tarvik::Test::LogCapture logs;
        // Starts at 0, so the -1 expected below shows that exitProcess was called. Replacing that
        // function keeps the test process itself running.
        int exitCode = 0;
        OvixSystem system([&](OvixServerManager& m) {
            m.m_port = busy;
            m.m_stopWhenUnused = true;
            m.exitProcess = [&](int code) { exitCode = code; };
        });
        EXPECT_EQ(system.port, -1);
        EXPECT_TRUE(
            logs.Contains(LogLevel::FATAL, "OvixServerManager: Could not create listener socket: failed to bind "
                                           "socket: " +
                                               OvixSocket::ErrorText(EADDRINUSE)));
        EXPECT_EQ(StateSingleton::m_Instance.opMode.load(), SERIOUS_FAIL);
        // The reason names the port and the option that takes a free one.
        EXPECT_EQ(StateSingleton::m_Instance.GetSeriousFailReason(),
                  "Creating Ovix socket on port " + std::to_string(busy) + " failed (failed to bind socket: " +
                      OvixSocket::ErrorText(EADDRINUSE) + "), --autodetectport takes the next free port");
        EXPECT_EQ(exitCode, -1);
        EXPECT_EQ(system.manager->m_port, busy); // no second port tried
    }
    {
        OvixSystem system([&](OvixServerManager& m) {
            m.m_port = busy;
            m.m_autodetectPort = true;
        });
        // The search goes upwards from the requested port, so the one found must be higher.
        EXPECT_GT(system.port, busy);
        EXPECT_EQ(system.manager->m_port, system.port);
        // Connecting proves that the manager accepts clients on the port it reports.
        auto client = system.Connect();
    }
    OvixSocket::Close(blocker);
}

TEST(OvixServerManager, StopWhenUnusedAsksForTheSoftwareShutdown) {
    Tarvik::Test::LogCapture logs;
    // Declared before the system because the function stored in the manager refers to it for as
    // long as the manager lives.
    std::atomic<int> requests{0};
    OvixSystem system([&](OvixServerManager& m) {
        m.m_stopWhenUnused = true;
        // With no waiting time the request comes right after the start, and the log line speaks of
        // 0 seconds.
        m.m_unusedAfterStart = std::chrono::milliseconds(0);
        m.requestSoftwareShutdown = [&] { ++requests; };
    });
    ASSERT_TRUE(WaitUntil([&] { return requests.load() == 1; }));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "No Ovix connection 0 seconds after startup, shutting down"));
}

TEST(OvixServerManager, ServerMessagesReachEveryClientInOrder) {
    OvixSystem system;
    auto a = system.Connect();
    auto b = system.Connect();
    // The two calls take different ways in: this one puts "ErrorMsg" in front of the text, the
    // other sends it as it is. Their order must still hold.
    system.manager->SendErrorMessage("first");
    StateSingleton::ServerSetMessage("second");
    // The listener hands them to the connections; the main loop's pass sends them.
    for (auto* client : {a.get(), b.get()}) {
        std::vector<std::string> messages;
        // The hand-over happens on the listener's thread at an unknown moment, so a pass is made
        // on each poll. The condition is "at least two", so that a duplicate ends the wait and
        // then fails the comparison.
        ASSERT_TRUE(WaitUntil([&] {
            system.manager->CallSendServerMessage();
            // The short deadline ends the inner loop soon after the frames on hand are read. The
            // second client may already have its lines from passes made for the first.
            while (auto frame = client->WaitForPrefix("MESSAGE ", std::chrono::milliseconds(1))) {
                messages.push_back(frame->text);
            }
            return messages.size() >= 2;
        }));
        EXPECT_EQ(messages, (std::vector<std::string>{"MESSAGE ErrorMsg first", "MESSAGE second"}));
    }
}

TEST(OvixServerManager, LogEntriesAreDrainedAndForwardedWithTheirFrameWordsDefused) {
    OvixSystem system;
    auto client = system.Connect();
    // OVIXEND is a word of the framing itself, and sent unchanged inside a message it could be
    // taken for the end of the frame.
    Log::addWarn("OVIXEND found");
    system.manager->CallPublishLogMessage();
    // Looks for the lower-case word, so other warnings that may be forwarded are passed over.
    auto const line = client->WaitFor([](std::string const& t) {
        return t.rfind("LOGMSG WARN ", 0) == 0 && t.find("ovixend found") != std::string::npos;
    });
    ASSERT_TRUE(line);
    EXPECT_TRUE(
        std::regex_match(line->text, std::regex("LOGMSG WARN [0-9]+ ovixend found \\(Ovix logger: reserved token were "
                                                "changed\\)")));
}

} // namespace
} // namespace Tarvik
