// The project's mobile platform read again while the control cycle runs on
// its timer's thread and a client on 127.0.0.1 asks for the platform: each
// read builds a new platform drive, which the cycle takes over and publishes;
// the client only ever sees a whole answer, first without a platform and
// then with one.

#include "project/ProjectOwners.h"
#include "app/tests/OvixConfigTestSupport.h"
#include "interface/tests/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik::Test {
namespace {

class OvixPlatformReloadConcurrency : public ::testing::Test {
protected:
    ~OvixPlatformReloadConcurrency() override { ResetNavigationAndSensors(); }
};

TEST_F(OvixPlatformReloadConcurrency, AReloadPublishesTheNewPlatformToTheCycleAndTheClients) {
    ConfigSystem system;
    RobotMaster& robot = *system.robot;
    std::filesystem::path const root = system.dir.Path();
    std::filesystem::path const platformFile = root / "Data" / "MobilePlatforms" / "Rover" / "Rover.xml";
    std::filesystem::create_directories(platformFile.parent_path());
    std::ofstream(platformFile) << RoverFile;
    ASSERT_EQ(robot.GetPlatformKinematic(), nullptr);

    auto client = system.Connect();
    // From here on the timer's thread runs the cycle.
    robot.StartMainLoop();

    std::atomic<bool> stop{false};
    std::atomic<int> polls{0};
    std::vector<std::string> answers;
    auto poll = [&] {
        for (int id = 1; !stop && id < 100000; ++id) {
            client->Send(id, "PLTF RequestInfo");
            auto const answer = client->WaitForPrefix("PLTF Info");
            if (!answer) {
                answers.emplace_back("no answer");
                return;
            }
            answers.push_back(answer->text);
            ++polls;
        }
    };
    // Joined on every way out of the test.
    struct Joined {
        std::atomic<bool>& stop;
        std::thread thread;
        ~Joined() {
            stop = true;
            if (thread.joinable()) {
                thread.join();
            }
        }
    } poller{stop, std::thread(poll)};

    constexpr int Reloads = 6;
    // Every drive is kept, so that no new one can take an old one's address.
    std::vector<std::shared_ptr<MobilePlatform::PlatformKinematic>> drives;
    for (int i = 0; i < Reloads; ++i) {
        int const before = polls;
        // The project's platform read again, through the owners that the
        // project reader hands its MobilePlatform line to.
        std::unique_ptr<ProjectOwners> const owners = system.project->MakeOwners(system.robot);
        ASSERT_NE(owners, nullptr);
        owners->SetMobilePlatform("Differential", "Rover", "", "", false);
        std::shared_ptr<MobilePlatform::PlatformKinematic> const drive = robot.GetPlatformKinematic();
        ASSERT_NE(drive, nullptr);
        EXPECT_TRUE(drives.empty() || drive != drives.back()) << "reload " << i << " kept the old drive";
        drives.push_back(drive);
        // The cycle goes on publishing with the new drive, and the client is
        // answered in between.
        ASSERT_TRUE(WaitUntil([&] { return polls > before + 2; }));
        EXPECT_EQ(robot.WaitForNewRobotState(std::chrono::seconds(5)), RobotMaster::NewStateWait::Published);
    }
    stop = true;
    poller.thread.join();

    std::set<MobilePlatform::PlatformKinematic const*> const distinct = [&] {
        std::set<MobilePlatform::PlatformKinematic const*> set;
        for (auto const& drive : drives) {
            set.insert(drive.get());
        }
        return set;
    }();
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(Reloads));
    ASSERT_FALSE(answers.empty());
    // Whole answers only, and once the platform is there it stays.
    bool platformSeen = false;
    for (std::string const& answer : answers) {
        ASSERT_TRUE(answer == "PLTF Info " || answer == "PLTF Info #NONE") << answer;
        if (answer == "PLTF Info ") {
            platformSeen = true;
        } else {
            EXPECT_FALSE(platformSeen) << "the platform went away again";
        }
    }
    EXPECT_EQ(answers.back(), "PLTF Info ");
    EXPECT_EQ(StateSingleton::m_Instance.opMode, NORMAL);
}

} // namespace
} // namespace Tarvik::Test
