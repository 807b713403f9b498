#include "interface/OvixFrameReader.h"
#include "interface/tests/OvixTestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

namespace Tarvik {
namespace {

using Logging::LogLevel;
using Test::OvixSystem;
using Test::WaitUntil;

// "OVIXSTART <id> CMD Reset", padded with blanks to exactly `length` bytes
// including the end word when `end` is set.
std::string PaddedReset(int id, std::size_t length, bool end) {
    std::string frame = "OVIXSTART " + std::to_string(id) + " CMD Reset";
    std::string const tail = end ? " OVIXEND" : "";
    frame.append(length - frame.size() - tail.size(), ' ');
    return frame + tail;
}

struct FramingCase {
    char const* name;
    std::vector<std::string> segments; // each sent with one call
    std::vector<std::string> replies;  // the CMD replies the client gets, in order
    bool oversizeWarning;
    float overrideAfter{-1.0f}; // the override the frames leave; negative: not looked at
};

// Every case ends with a good frame, so the connection is shown to survive it.
TEST(OvixFraming, FramesAreCutFromTheStreamWhateverTheSegments) {
    std::size_t const longest = OvixFrameReader::MaxFrameLength;
    ASSERT_EQ(longest, 204794u);
    std::vector<FramingCase> const cases = {
        {"junk and a partial start word before the frame",
         {"garbage OVIXSTAR OVIX", "OVIXSTART 3 CMD Reset OVIXEND"},
         {"CMDACK 3"},
         false},
        {"start and end word split over segments", {"OVIXST", "ART 4 CMD Res", "et OVI", "XEND"}, {"CMDACK 4"}, false},
        {"two frames in one segment",
         {"OVIXSTART 5 CMD Reset OVIXENDOVIXSTART 6 CMD Reset OVIXEND"},
         {"CMDACK 5", "CMDACK 6"},
         false},
        {"the empty body is dropped without reply",
         {"OVIXSTARTOVIXEND", "OVIXSTART 7 CMD Reset OVIXEND"},
         {"CMDACK 7"},
         false},
        {"a start word inside a body is data",
         {"OVIXSTART 8 CMD Foo OVIXSTART OVIXEND", "OVIXSTART 9 CMD Reset OVIXEND"},
         {"CMDERROR 8 could not parse command", "CMDACK 9"},
         false},
        {"the largest frame",
         {PaddedReset(10, longest, true), "OVIXSTART 11 CMD Reset OVIXEND"},
         {"CMDACK 10", "CMDACK 11"},
         false},
        {"one byte too many is refused whole with its warning",
         {PaddedReset(12, longest + 1, true), "OVIXSTART 13 CMD Reset OVIXEND"},
         {"CMDERROR 12 message too long", "CMDACK 13"},
         true},
        {"nothing of a frame over the limit runs, not even a frame in its tail",
         {"OVIXSTART 6 CMD Override 41 " + std::string(210000, 'y') + " OVIXSTART 7 CMD Override 77 OVIXEND",
          "OVIXSTART 14 CMD Reset OVIXEND"},
         {"CMDERROR 6 message too long", "CMDACK 14"},
         true,
         100.0f},
        {"a frame over the limit split over segments, its end word too",
         {"OVIXSTART 15 CMD Override 41 " + std::string(205000, 'y'), " OVIXSTART 16 CMD Override 77 OVI", "XEND",
          "OVIXSTART 17 CMD Reset OVIXEND"},
         {"CMDERROR 15 message too long", "CMDACK 17"},
         true,
         100.0f},
        {"a zero byte in a body refuses the frame",
         {std::string("OVIXSTART 18 CMD Override 55\0 CMD Override 66 OVIXEND", 53), "OVIXSTART 19 CMD Reset OVIXEND"},
         {"CMDERROR 18 message contains a zero byte", "CMDACK 19"},
         false,
         100.0f},
    };
    for (FramingCase const& c : cases) {
        SCOPED_TRACE(c.name);
        Tarvik::Test::LogCapture logs;
        OvixSystem system;
        auto client = system.Connect();
        for (std::string const& segment : c.segments) {
            client->SendRaw(segment);
        }
        EXPECT_EQ(
            client->NextTexts(c.replies.size(),
                              [](std::string const& t) { return t.rfind("CMD", 0) == 0 && t != "CMD Active true"; }),
            c.replies);
        EXPECT_EQ(
            logs.Contains(LogLevel::WARN, "Ovix-Server 1: Read buffer filled without OVIXEND token, skipping message"),
            c.oversizeWarning);
        EXPECT_EQ(system.Registered(), 1u);
        if (c.overrideAfter >= 0.0f) {
            EXPECT_EQ(system.robot->velocityOverride, c.overrideAfter);
        }
    }
}

TEST(OvixFraming, OutgoingFramesCarryRunningIdsAndNeverTheFrameWords) {
    Tarvik::Test::LogCapture logs;
    OvixSystem system;
    auto client = system.Connect();
    // The snapshot took ids 0 to 5 ("CMD Active true" before it, then five lines).
    ASSERT_FALSE(client->Received().empty());
    for (std::size_t i = 0; i < client->Received().size(); ++i) {
        EXPECT_EQ(client->Received()[i].id, static_cast<int>(i));
    }
    EXPECT_EQ(client->RawBytes().rfind("OVIXSTART 0 CMD Active true OVIXEND\n", 0), 0u);

    auto server = system.manager->GetActiveServer();
    server->SendToClient("holds OVIXEND inside");
    server->SendToClient(42, "with its own id");
    server->SendToClient("next");
    auto const own = client->WaitForText("with its own id");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->id, 42);
    auto const next = client->WaitForText("next");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->id, static_cast<int>(client->Received().size()) - 2); // the reserved one took no id
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "Ovix-Server 1: Could not send message to Ovix client, it contains a "
                                               "reserved token: holds OVIXEND inside"));
}

TEST(OvixFraming, AClientThatDoesNotReadIsDroppedInsteadOfGrowingTheQueue) {
    Tarvik::Test::LogCapture logs;
    OvixSystem system;
    Tarvik::Test::OvixTestClient client(system.port, 4096);
    ASSERT_TRUE(WaitUntil([&] { return system.Registered() == 1; }));
    auto server = system.manager->GetInstances().front();
    server->maxQueuedMessages = 64;
    std::string const bulk(64 * 1024, 'x');
    // The client reads nothing: the socket buffers fill, the writer blocks
    // and the queue reaches its bound.
    for (std::size_t i = 0; i < 10000 && server->IsConnected(); ++i) {
        server->SendToClient(bulk);
    }
    server.reset();
    EXPECT_TRUE(WaitUntil([&] { return system.Registered() == 0; }));
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "Ovix-Server 1: Send queue full (64 messages), client does not read, "
                                               "closing connection"));
}

// A client that leaves while messages wait for it: the first failed send
// closes the connection with one line, the messages behind it go unsent
// without a line each.
TEST(OvixFraming, AClientThatLeavesWithAFullQueueCostsOneLine) {
    Tarvik::Test::LogCapture logs;
    OvixSystem system;
    auto client = std::make_unique<Tarvik::Test::OvixTestClient>(system.port, 4096);
    ASSERT_TRUE(WaitUntil([&] { return system.Registered() == 1; }));
    auto server = system.manager->GetInstances().front();
    server->closeDelay = std::chrono::milliseconds(200); // as the controller closes a connection
    std::string const bulk(8 * 1024, 'x');
    for (int i = 0; i < 500; ++i) {
        server->SendToClient(bulk);
    }
    // Gone with a reset, its receive buffer full.
    linger const reset{1, 0};
    ::setsockopt(client->Fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    client.reset();
    EXPECT_TRUE(WaitUntil([&] { return !server->IsConnected(); }));
    for (int i = 0; i < 500; ++i) {
        server->SendToClient(bulk);
    }
    server.reset();
    EXPECT_TRUE(WaitUntil([&] { return system.Registered() == 0; }));
    int failures = 0;
    for (auto const& e : logs.Fetch()) {
        failures += e.message.find("Could not write to stream") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(failures, 1);
}

// Long replies fill memory long before the message count is reached: the
// queue is bounded by its bytes as well.
TEST(OvixFraming, AClientThatDoesNotReadLongRepliesIsDroppedByTheQueuedBytes) {
    Tarvik::Test::LogCapture logs;
    OvixSystem system;
    Tarvik::Test::OvixTestClient client(system.port, 4096);
    ASSERT_TRUE(WaitUntil([&] { return system.Registered() == 1; }));
    auto server = system.manager->GetInstances().front();
    server->maxQueuedBytes = 1024 * 1024;
    std::string const bulk(64 * 1024, 'x');
    std::size_t sent = 0;
    for (; sent < 10000 && server->IsConnected(); ++sent) {
        server->SendToClient(bulk);
    }
    server.reset();
    EXPECT_TRUE(WaitUntil([&] { return system.Registered() == 0; }));
    EXPECT_LT(sent, OvixServer::MaxQueuedMessages) << "dropped only by the message count";
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "Ovix-Server 1: Send queue full (1048576 bytes), client does not "
                                               "read, closing connection"));
}

// One message longer than the byte bound is still sent to a reading client.
TEST(OvixFraming, OneMessageLongerThanTheByteBoundIsSent) {
    OvixSystem system;
    Tarvik::Test::OvixTestClient client(system.port);
    ASSERT_TRUE(WaitUntil([&] { return system.Registered() == 1; }));
    // The connection's snapshot has been sent: the queue is empty.
    ASSERT_TRUE(client.WaitForPrefix("CMD Active "));
    auto server = system.manager->GetInstances().front();
    server->maxQueuedBytes = 1024;
    std::string const text = "long " + std::string(4096, 'y');
    server->SendToClient(text);
    EXPECT_TRUE(client.WaitForText(text));
    EXPECT_TRUE(server->IsConnected());
}

// The threads of this process.
std::size_t ThreadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] auto const& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

// Clients that trickle their bytes hold every slot only until their frame's
// bound has passed: each is dropped with a line, a client that sends whole
// frames gets in, and one that waits between frames is never dropped for it.
TEST(OvixFramingTrickle, ClientsThatTrickleBytesAreDroppedAndAWellBehavedClientGetsIn) {
    Tarvik::Test::LogCapture logs;
    OvixSystem system([](OvixServerManager& manager) {
        manager.m_frameTimeout = std::chrono::milliseconds(300);
        manager.m_maxClients = 5;
    });
    std::size_t const threadsBefore = ThreadCount();
    std::vector<std::unique_ptr<Tarvik::Test::OvixTestClient>> tricklers;
    for (int i = 0; i < 5; ++i) {
        tricklers.push_back(std::make_unique<Tarvik::Test::OvixTestClient>(system.port));
    }
    ASSERT_TRUE(WaitUntil([&] { return system.Registered() == 5; }));
    std::atomic<bool> stop{false};
    // One byte of a frame every 100 ms, to every trickler, until it is dropped.
    std::thread trickle([&] {
        std::string const frame = "junk OVIXSTART 7 CMD GetVersion OVIXEND";
        for (std::size_t at = 0; !stop; at = (at + 1) % frame.size()) {
            for (auto& client : tricklers) {
                ::send(client->Fd(), frame.data() + at, 1, MSG_NOSIGNAL);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // A sixth client waits for a slot and gets in.
    auto client = system.Connect();
    client->Send(1, "CMD GetVersion");
    EXPECT_TRUE(client->WaitForPrefix("INFO Version "));
    for (auto& trickler : tricklers) {
        EXPECT_TRUE(trickler->WaitForClose());
        EXPECT_EQ(trickler->RawBytes().find("INFO Version"), std::string::npos);
    }
    stop = true;
    trickle.join();
    ASSERT_TRUE(WaitUntil([&] { return system.Registered() == 1; }));
    for (int connection = 1; connection <= 5; ++connection) {
        EXPECT_TRUE(logs.ContainsPrefix(LogLevel::WARN, "Ovix-Server " + std::to_string(connection) +
                                                            ": Frame not complete within 300 ms ("));
    }
    // The tricklers' threads are gone; the client's two remain.
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == threadsBefore + 2; })) << ThreadCount();

    // Time between frames is no frame's time.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    client->Send(2, "CMD GetVersion");
    EXPECT_TRUE(client->WaitForPrefix("INFO Version "));
    EXPECT_FALSE(client->Closed());
}

// A client that sends its keep-alives but reads nothing is dropped once a
// send has made no progress for the bound, and the line says that it does
// not read.
TEST(OvixFramingTrickle, AClientThatSendsButDoesNotReadIsDroppedAsOneThatDoesNotRead) {
    Tarvik::Test::LogCapture logs;
    OvixSystem system([](OvixServerManager& manager) { manager.m_sendStallTimeout = std::chrono::milliseconds(300); });
    Tarvik::Test::OvixTestClient client(system.port, 4096);
    ASSERT_TRUE(WaitUntil([&] { return system.Registered() == 1; }));
    auto server = system.manager->GetInstances().front();
    std::atomic<bool> stop{false};
    std::thread alive([&] {
        while (!stop) {
            std::string const frame = "OVIXSTART 1 ALIVEJOG 0 0 0 0 0 0 0 0 0 OVIXEND";
            ::send(client.Fd(), frame.data(), frame.size(), MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    std::string const bulk(8 * 1024, 'x');
    for (int i = 0; i < 1500 && server->IsConnected(); ++i) {
        server->SendToClient(bulk);
    }
    server.reset();
    EXPECT_TRUE(WaitUntil([&] { return system.Registered() == 0; }));
    stop = true;
    alive.join();
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "Ovix-Server 1: Client does not read what it is sent (nothing could be "
                                               "sent for 300 ms), closing connection"));
    EXPECT_FALSE(logs.ContainsPrefix(LogLevel::INFO, "Ovix-Server 1: Client does not send anymore"));
    EXPECT_FALSE(logs.ContainsPrefix(LogLevel::ERROR, "Ovix-Server 1: Send queue full"));
}

} // namespace
} // namespace Tarvik
