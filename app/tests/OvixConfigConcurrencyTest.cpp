#include "app/tests/OvixConfigTestSupport.h"
#include "interface/tests/OvixProgramTestSupport.h"
#include "testsupport/TestThread.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik {
namespace {

using Test::ConfigSystem;
using Test::OvixTestClient;

// Referencing-offset requests run on workers of their own: every request is
// answered exactly once with its own message id, whether it ran (FAILED in
// the simulation) or found another one running (BUSY).
TEST(OvixConfigConcurrency, EveryReferencingOffsetRequestIsAnsweredOnceWithItsId) {
    ConfigSystem system;
    auto client = system.Connect();
    constexpr int Requests = 40;
    std::string burst;
    for (int i = 0; i < Requests; ++i) {
        burst += "OVIXSTART " + std::to_string(100 + i) +
                 (i % 2 == 0 ? " CONFIG GetRefOffsets" : " CONFIG SetRefOffset A1 7") + " OVIXEND";
    }
    client->SendRaw(burst);
    std::set<int> answered;
    for (int i = 0; i < Requests; ++i) {
        auto const reply = client->WaitFor([](std::string const& t) {
            return t.rfind("CONFIG GetRefOffsets ", 0) == 0 || t.rfind("CONFIG SetRefOffset ", 0) == 0;
        });
        ASSERT_TRUE(reply.has_value()) << "answers so far: " << answered.size();
        bool const get = reply->id % 2 == 0;
        std::string const topic = get ? "CONFIG GetRefOffsets " : "CONFIG SetRefOffset ";
        EXPECT_TRUE(reply->text == topic + "FAILED" || reply->text == topic + "BUSY") << reply->text;
        EXPECT_TRUE(answered.insert(reply->id).second) << "second answer for " << reply->id;
    }
    EXPECT_EQ(answered.size(), static_cast<std::size_t>(Requests));
    EXPECT_EQ(*answered.begin(), 100);
    EXPECT_EQ(*answered.rbegin(), 100 + Requests - 1);
}

// A worker may outlive its connection: it keeps the connection object until
// it has answered, so a client that leaves at once leaves nothing dangling.
TEST(OvixConfigConcurrency, WorkerOutlivesItsClosedConnection) {
    ConfigSystem system;
    for (int round = 0; round < 5; ++round) {
        auto client = system.Connect();
        client->Send(1, "CONFIG GetRefOffsets");
        client->Send(2, "CONFIG SetRefOffset E1 3");
        client->Close();
        ASSERT_TRUE(Tarvik::Test::WaitUntil([&] { return system.manager->GetInstances().empty(); }));
    }
}

// A client's save is answered once the file holds its change, also while
// the main loop's debounced writer (here a thread that checks it without a
// pause) is writing the same change: a save that found the writer busy was
// skipped and acknowledged before the file was written.
TEST(OvixConfigConcurrency, ASaveIsAnsweredOnceTheFileHoldsTheChange) {
    ConfigSystem system;
    auto client = system.Connect();
    std::atomic<bool> stop{false};
    std::thread mainLoop([&] {
        while (!stop) {
            system.project->UpdateConfiguration(system.robot, false);
        }
    });
    auto const savedAuthor = [&] {
        tinyxml2::XMLDocument document;
        if (document.LoadFile((system.dir / "Data" / "Projects" / "Test.prj").c_str()) != tinyxml2::XML_SUCCESS) {
            return std::string("<unreadable>");
        }
        tinyxml2::XMLElement const* root = document.FirstChildElement("ProjectFile");
        tinyxml2::XMLElement const* info = root != nullptr ? root->FirstChildElement("Info") : nullptr;
        char const* author = info != nullptr ? info->Attribute("Author") : nullptr;
        return std::string(author != nullptr ? author : "<none>");
    };
    for (int i = 1; i <= 40; ++i) {
        std::string const author = "Author " + std::to_string(i);
        system.project->SetConfigAuthor(author);
        client->Send(i, "CMD SaveConfig");
        std::string const reply = Tarvik::Test::NextCmdReply(*client);
        EXPECT_EQ(reply, Tarvik::Test::Ack(i));
        if (reply != Tarvik::Test::Ack(i)) {
            break;
        }
        EXPECT_EQ(savedAuthor(), author) << "save " << i;
    }
    stop = true;
    mainLoop.join();
}

// Setters of two clients that hand the active role back and forth never
// overlap, and every frame of the active client is carried out.
TEST(OvixConfigConcurrency, SettersWhileTheActiveRoleMovesBetweenClients) {
    ConfigSystem system;
    auto first = system.Connect();
    auto second = system.Connect();
    constexpr int Rounds = 20;
    for (int i = 0; i < Rounds; ++i) {
        OvixTestClient& now = i % 2 == 0 ? *first : *second;
        now.Send(1, "CMD SetActive true");
        ASSERT_TRUE(now.WaitForText("CMD Active true").has_value());
        now.Send(2, "CONFIG SetGantryLength " + std::to_string(i) + " 1 2");
        now.Send(3, "CONFIG SetDOutDefaults " + std::to_string(i % 3) + " 0 0 0");
        ASSERT_TRUE(now.WaitForPrefix("CONFIG DOutDefaults ").has_value());
    }
    first->Send(4, "CONFIG GetGantryLength");
    EXPECT_EQ(first->WaitForPrefix("CONFIG GantryLength ")->text,
              "CONFIG GantryLength " + std::to_string(Rounds - 1) + ".000000 1.000000 2.000000");
}

// One client sets and clears external axes while two others list them: a
// listing sees each axis whole or not at all, and no reader is dropped by a
// change between the count and the axes.
TEST(OvixConfigConcurrency, ListingExternalAxesWhileAnotherClientChangesThemDropsNobody) {
    ConfigSystem system;
    auto writer = system.Connect();
    std::unique_ptr<OvixTestClient> readers[2] = {system.Connect(), system.Connect()};
    writer->Send(1, "CMD SetActive true");
    ASSERT_TRUE(writer->WaitForText("CMD Active true").has_value());
    constexpr char const* Tail = " na Dependent Position %d 1000 0 100 10 10 10 0 0 1 0";
    auto set = [&](int count, int slot) {
        char frame[160];
        std::snprintf(frame, sizeof(frame), (std::string("CONFIG SetExternalAxis %d %d") + Tail).c_str(), count,
                      slot, 40 + slot);
        return std::string(frame);
    };
    std::atomic<bool> done{false};
    std::atomic<int> writes{0};
    // A failed send (a dropped client) fails the test, not the whole binary.
    Tarvik::Test::TestThread changes("writer", [&] {
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(6);
        int id = 10;
        while (std::chrono::steady_clock::now() < end && !writer->Closed()) {
            for (std::string const& frame : {set(2, 0), set(2, 1), std::string("CONFIG SetExternalAxis 0 0"),
                                             set(3, 2), set(3, 0), std::string("CONFIG SetExternalAxis 0 0")}) {
                writer->Send(id++, frame);
                if (!writer->WaitForPrefix("CONFIG Axes").has_value()) {
                    ADD_FAILURE() << "no answer to " << frame;
                    done = true;
                    return;
                }
                ++writes;
            }
        }
        done = true;
    });
    int lists[2] = {0, 0};
    std::vector<std::string> bad[2];
    std::vector<std::unique_ptr<Tarvik::Test::TestThread>> listing;
    for (int r = 0; r < 2; ++r) {
        listing.push_back(std::make_unique<Tarvik::Test::TestThread>("reader " + std::to_string(r), [&, r] {
            OvixTestClient& reader = *readers[r];
            int id = 100;
            while (!done && !reader.Closed()) {
                reader.Send(id++, "CONFIG GetExternalAxes2");
                // A listing is one line per axis ("CONFIG ExternalAxis 0 0"
                // without one), followed here by the answer to a version
                // query: the reader takes every line up to it before it asks
                // again. Taking only the first line made each request leave
                // lines behind, so that the reader read from its socket less
                // and less often until the server dropped it for not reading.
                reader.Send(id++, "CMD GetVersion");
                int lines = 0;
                while (true) {
                    auto const line = reader.WaitFor([](std::string const& t) {
                        return t.rfind("CONFIG ExternalAxis ", 0) == 0 || t.rfind("INFO Version ", 0) == 0;
                    });
                    if (!line) {
                        ADD_FAILURE() << "reader " << r << ": no listing";
                        return;
                    }
                    if (line->text.rfind("INFO Version ", 0) == 0) {
                        break;
                    }
                    ++lines;
                    // "CONFIG ExternalAxis 0 0", or "<count> <slot> na Dependent Position <40 + slot> ...".
                    std::vector<std::string> const words = Tarvik::Test::Words(line->text);
                    bool const empty = words.size() == 4 && words[2] == "0" && words[3] == "0";
                    bool const axis = words.size() > 7 && std::stoi(words[3]) < std::stoi(words[2]) &&
                                      words[7] == std::to_string(40 + std::stoi(words[3]));
                    if (!empty && !axis) {
                        bad[r].push_back(line->text);
                    }
                }
                EXPECT_GE(lines, 1) << "a listing without a line";
                ++lists[r];
            }
        }));
    }
    changes.Join();
    for (auto& t : listing) {
        t->Join();
    }
    EXPECT_GT(writes.load(), 0);
    for (int r = 0; r < 2; ++r) {
        SCOPED_TRACE("reader " + std::to_string(r));
        EXPECT_FALSE(readers[r]->Closed()) << "dropped after " << lists[r] << " listings";
        EXPECT_GT(lists[r], 0);
        EXPECT_TRUE(bad[r].empty()) << bad[r].front();
        // Still served.
        readers[r]->Send(1, "CONFIG GetExternalAxes2");
        EXPECT_TRUE(readers[r]->WaitForPrefix("CONFIG ExternalAxis ").has_value());
    }
    EXPECT_FALSE(writer->Closed());
}

} // namespace
} // namespace Tarvik
