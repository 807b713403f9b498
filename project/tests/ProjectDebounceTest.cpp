/*
 * Checks when a changed setting reaches the project file: after more than 3 s of quiet, once the
 * first pending change is more than 15 s old, or at once when forced. Setters and
 * QueueUpdateProjectFile raise a request, UpdateConfiguration decides whether to write, and
 * IsProjectFileUpdateNotificationScheduled tells whether it did. The fixture supplies the
 * manager's clock, so seconds pass without waiting and limits can be met to the millisecond. The
 * last two tests use real threads to exercise the update mutex.
 */
#include "project/tests/ProjectFixtures.h"
#include "project/tests/ProjectTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace Tarvik::Test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class ProjectDebounce : public ::testing::Test {
protected:
    // Members are built in declaration order, so folder must stay above manager, which takes its
    // path from it. The clock is installed in the body, when now is already initialised.
    ProjectDebounce() : manager(folder.Project().string()) {
        folder.WriteProject(kMinimalProject);
        manager.SetRewriteDelay(0ms);
        manager.SetClock([this] { return Clock::time_point(now.load()); });
    }

    // Sets an absolute time, not a step; callers therefore add to the same 1h base.
    void At(std::chrono::milliseconds time) { now = time; }
    // One pass of the supervisory loop's 4-s job; true when it wrote.
    bool Loop() {
        manager.UpdateConfiguration(owners, false);
        // Asking also clears the notification, so each call reports only a write made since the
        // last query.
        return manager.IsProjectFileUpdateNotificationScheduled();
    }

    ProjectFolder folder;
    FakeProjectOwners owners;
    ProjectManager manager;
    // Atomic because the manager may ask for the time from several threads at once in the threaded
    // tests.
    std::atomic<Clock::duration> now{Clock::duration(1h)};
};

// Even a forced pass needs a pending request; force skips the waiting, not the check for changes.
TEST_F(ProjectDebounce, NothingPendingWritesNothing) {
    std::string const before = folder.ReadProject();
    manager.UpdateConfiguration(owners, true);
    EXPECT_FALSE(manager.IsProjectFileUpdateNotificationScheduled());
    EXPECT_EQ(folder.ReadProject(), before);
}

TEST_F(ProjectDebounce, OneChangeIsWrittenOnceQuietForMoreThanTheQuietTime) {
    At(1h);
    manager.SetRobotName("A");
    // The limit is strict: exactly 3 s of quiet is not enough, one millisecond more is.
    At(1h + 3s);
    EXPECT_FALSE(Loop());
    At(1h + 3s + 1ms);
    EXPECT_TRUE(Loop());
    EXPECT_FALSE(manager.firstUpdateRequest);
    At(1h + 10s);
    EXPECT_FALSE(Loop()); // written once only
    EXPECT_NE(folder.ReadProject().find("Name=\"A\""), std::string::npos);
}

TEST_F(ProjectDebounce, SteadyChangesAreWrittenOnceTheFirstIsOlderThanTheMaximumDelay) {
    // A change every 2 s without end; the loop runs every 4 s. Each write
    // comes more than 15 s and at most 19 s after the first change it saves.
    std::vector<std::chrono::milliseconds> delays;
    std::optional<std::chrono::milliseconds> firstChange;
    for (auto t = 0ms; t <= 120s; t += 1s) {
        At(1h + t);
        if (t.count() % 2000 == 0) {
            manager.QueueUpdateProjectFile();
            if (!firstChange) {
                firstChange = t;
            }
        }
        // Passes fall on seconds 1, 5, 9 and so on, each 1 s after a change, so the quiet time is
        // never reached. The change at 0 is written at 17. The next one, at 18, is exactly 15 s
        // old at 33, which is too early, and is written at 37 after 19 s.
        if (t.count() % 4000 == 1000 && Loop()) {
            delays.push_back(t - *firstChange);
            firstChange.reset();
        }
    }
    // Without a minimum count the loop below would pass on an empty list. The 120 s hold six
    // writes: at 17, 37, 57, 77, 97 and 117.
    ASSERT_GE(delays.size(), 5u);
    for (auto delay : delays) {
        EXPECT_GT(delay, 15s);
        EXPECT_LE(delay, 19s);
    }
}

TEST_F(ProjectDebounce, ForceWritesAPendingRequestAtOnce) {
    manager.SetShowGripperButtons(true);
    manager.UpdateConfiguration(owners, true);
    EXPECT_TRUE(manager.IsProjectFileUpdateNotificationScheduled());
    EXPECT_FALSE(manager.IsProjectFileUpdateNotificationScheduled());
}

TEST_F(ProjectDebounce, SettersQueueOnlyWhatChanges) {
    struct Case {
        char const* name;
        std::function<void(ProjectManager&)> change;
        bool queues;
    };
    // Values are compared with those of a manager that has read no file. The output names queue a
    // write even for an empty list.
    std::vector<Case> const cases{
        {"camera pivot only", [](ProjectManager& m) { m.SetViewportCamera(0, 0, 0, 0, 0, 2.5f); }, true},
        {"same camera", [](ProjectManager& m) { m.SetViewportCamera(0, 0, 0, 0, 0, 0); }, false},
        {"same gripper flag", [](ProjectManager& m) { m.SetShowGripperButtons(false); }, false},
        {"modbus", [](ProjectManager& m) { m.SetModbusEnabled(true); }, true},
        {"same modbus logging", [](ProjectManager& m) { m.SetModbusLoggingEnabled(false); }, false},
        {"same author", [](ProjectManager& m) { m.SetConfigAuthor(""); }, false},
        {"author", [](ProjectManager& m) { m.SetConfigAuthor("me"); }, true},
        {"names", [](ProjectManager& m) { m.SetOutputNames({}); }, true},
        {"gamepad", [](ProjectManager& m) { m.SetGamepadConfiguration("<Joypad/>"); }, true},
    };
    for (auto const& c : cases) {
        // A new manager per case keeps a request raised by one case from counting for the next.
        ProjectManager fresh(folder.Project().string());
        c.change(fresh);
        EXPECT_EQ(static_cast<bool>(fresh.firstUpdateRequest), c.queues) << c.name;
    }
}

TEST_F(ProjectDebounce, SettersStoreTheirValues) {
    std::vector<std::string> seventy(70, "n");
    seventy[63] = "last";
    // Index 63 is the last name kept of the 70; the rest are ignored.
    seventy[64] = "dropped";
    manager.SetInputNames(seventy);
    EXPECT_EQ(manager.inputNames[63], "last");
    manager.SetInputNames({"a", "b", "c"});
    EXPECT_EQ(manager.inputNames[2], "c");
    // A shorter list also empties the slots behind it: 64 slots less 3 names leaves 61.
    EXPECT_EQ(std::count(manager.inputNames.begin(), manager.inputNames.end(), std::string()), 61);
    manager.SetGSigNames(std::vector<std::string>(120, "g"));
    EXPECT_EQ(manager.gsigNames[99], "g");

    // Corners may come in either order. X given as 5, -5 comes back as -5 to 5, and y given as 2,
    // -3 as -3 to 2.
    manager.SetGroundPlate(5, -5, 2, -3, 1);
    double xMin, xMax, yMin, yMax, z;
    manager.GetGroundPlate(xMin, xMax, yMin, yMax, z);
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ((std::array<double, 5>{xMin, xMax, yMin, yMax, z}), (std::array<double, 5>{-5, 5, -3, 2, 1}));

    manager.SetRobotOffset(1, 2, 3, 4, 5, 6);
    double o[6];
    manager.GetRobotOffset(o[0], o[1], o[2], o[3], o[4], o[5]);
    EXPECT_EQ((std::array<double, 6>{o[0], o[1], o[2], o[3], o[4], o[5]}), (std::array<double, 6>{1, 2, 3, 4, 5, 6}));

    manager.SetGSigVisibility(7, 9);
    EXPECT_EQ(manager.gsigVisibility, std::make_pair(uint64_t{7}, uint64_t{9}));
    manager.SetRobotName("Rob");
    EXPECT_EQ(manager.GetRobotName(), "Rob");
}

// --- threads ---

TEST_F(ProjectDebounce, ConcurrencyBusyWriterLeavesTheRequestPending) {
    manager.SetRobotName("A");
    // The test itself plays the busy writer by holding the mutex.
    manager.updateMutex.lock();
    manager.UpdateConfiguration(owners, true); // returns at once
    EXPECT_TRUE(manager.firstUpdateRequest);

    // The final write of the shutdown waits for the writer instead.
    std::atomic<bool> done{false};
    bool written = false;
    std::thread shutdown([&] {
        written = manager.UpdateConfigurationWaiting(owners);
        done = true;
    });
    // Gives the thread real time to return too early. A slow start cannot fail the test, since
    // done is then still false.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(done.load());
    // Must come before the join, as the thread waits for this mutex and would otherwise never end.
    manager.updateMutex.unlock();
    shutdown.join();
    // written is a plain bool; the join makes reading it here well ordered.
    EXPECT_TRUE(written);
    EXPECT_TRUE(manager.IsProjectFileUpdateNotificationScheduled());
    EXPECT_NE(folder.ReadProject().find("Name=\"A\""), std::string::npos);
}

TEST_F(ProjectDebounce, ConcurrencySettersQueuesAndWritesFromManyThreads) {
    // Client threads change settings and queue while the main thread keeps
    // writing; every change reaches the file and no request is lost.
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int i = 0; i < 3; ++i) {
        clients.emplace_back([&, i] {
            for (int n = 0; n < 40; ++n) {
                manager.SetGroundPlate(i, n, 0, 1, 2);
                manager.SetInputNames({"in" + std::to_string(n)});
                manager.QueueUpdateProjectFile();
                double a, b, c, d, e;
                manager.GetGroundPlate(a, b, c, d, e);
                // Clears the notification at random moments, so this test judges by the file and
                // the pending request instead.
                manager.IsProjectFileUpdateNotificationScheduled();
            }
        });
    }
    std::thread writer([&] {
        while (!stop) {
            manager.UpdateConfiguration(owners, true);
        }
    });
    for (auto& client : clients) {
        client.join();
    }
    // Set only after all clients have ended, so the writer competes with them throughout.
    stop = true;
    writer.join();
    EXPECT_TRUE(manager.UpdateConfigurationWaiting(owners));
    EXPECT_FALSE(manager.firstUpdateRequest);
    // Each client ends with "in39", so whichever thread sets the names last, this is the name that
    // must be in the file.
    EXPECT_NE(folder.ReadProject().find("Name=\"in39\""), std::string::npos);
}

} // namespace
} // namespace Tarvik::Test
