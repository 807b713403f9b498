#include "interface/OvixServerManager.h"
#include "interface/tests/OvixTestSupport.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace Tarvik {
namespace {

using Test::OvixSystem;
using Test::OvixTestClient;
using Test::WaitUntil;

// Clients command, take the active role from each other and leave while the
// main thread publishes and another thread raises interpreter events: every
// client still sees every event, in the order raised.
TEST(OvixConcurrency, EventsStayOrderedWhileClientsCommandAndPublishingRuns) {
    OvixSystem system;
    std::vector<std::unique_ptr<OvixTestClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(system.Connect());
    }
    std::atomic<bool> done{false};
    std::thread publisher([&] {
        while (!done) {
            system.Publish();
            system.manager->CallPublishLogMessage();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    constexpr int Events = 200;
    std::thread events([&] {
        for (int i = 0; i < Events; ++i) {
            system.manager->OnIpoResultsReceived(ExecAck, i, 0, "p.xml", "");
        }
    });
    // A client that comes and goes meanwhile.
    std::thread churn([&] {
        for (int i = 0; i < 5; ++i) {
            OvixTestClient visitor(system.port);
            visitor.Send(1, "CMD SetActive true");
            visitor.WaitForPrefix("CMD Active");
        }
    });
    for (int i = 0; i < 20; ++i) {
        clients[static_cast<std::size_t>(i % 3)]->Send(i, i % 2 == 0 ? "CMD SetActive true" : "CMD GSIG 1 true");
    }
    events.join();
    churn.join();
    for (auto& client : clients) {
        int expected = 0;
        while (expected < Events) {
            auto const line = client->WaitForPrefix("EXECACK ");
            ASSERT_TRUE(line) << "after " << expected;
            EXPECT_EQ(line->text, "EXECACK " + std::to_string(expected) + " 0 p.xml");
            ++expected;
        }
    }
    done = true;
    publisher.join();
    clients.clear();
    EXPECT_TRUE(WaitUntil([&] { return system.Registered() == 0; }));
}

// Every client asks for the active role at the same moment, round after
// round: when all requests are through, exactly one connection is active.
TEST(OvixConcurrency, ClientsAskingForTheActiveRoleAtOnceLeaveOneActive) {
    Tarvik::Test::LogCapture logs;
    OvixSystem system;
    std::vector<std::unique_ptr<OvixTestClient>> clients;
    for (int i = 0; i < 5; ++i) {
        clients.push_back(system.Connect());
    }
    auto granted = [&] {
        std::size_t count = 0;
        for (auto const& entry : logs.Fetch()) {
            count += entry.message.rfind("OvixServerManager: Active client is connection ", 0) == 0 ? 1 : 0;
        }
        return count;
    };
    std::size_t const before = granted();
    for (int round = 1; round <= 30; ++round) {
        // Each round's grants are counted by their log lines: the log's
        // limit for repeated lines starts afresh.
        Log::instance()->ResetRateLimit();
        for (auto& client : clients) {
            client->Send(round, "CMD SetActive true");
        }
        ASSERT_TRUE(WaitUntil([&] { return granted() == before + clients.size() * static_cast<std::size_t>(round); }));
        std::size_t active = 0;
        for (auto const& server : system.manager->GetInstances()) {
            active += server->IsActive() ? 1 : 0;
        }
        ASSERT_EQ(active, 1u) << "round " << round;
    }
}

} // namespace
} // namespace Tarvik
