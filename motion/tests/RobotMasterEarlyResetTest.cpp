// A Reset and an Enable that come while the simulated bus is still coming
// up, on the running cycle of the sample arm as the program starts it: the
// arm stands at its home position afterwards, whether the bus comes up
// within the time the requests wait for the joints or after it.

#include "motion/RobotMaster.h"
#include "motion/tests/RobotMasterTestSupport.h"

#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik {
namespace {

using Logging::LogLevel;
using namespace std::chrono_literals;

std::string SampleArmIni() {
    std::ifstream in(std::string(TARVIK_SOURCE_DIR) + "/Data/Robots/Sim6Axis/Sim6Axis.xml");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The index of the first entry that is `line`, or -1.
int IndexOf(std::vector<Test::LogCapture::Entry> const& entries, std::string const& line) {
    auto const at = std::find_if(entries.begin(), entries.end(), [&](auto const& e) { return e.message == line; });
    return at == entries.end() ? -1 : static_cast<int>(at - entries.begin());
}

TEST(RobotMasterEarlyReset, AResetAndAnEnableBeforeTheBusIsUpLeaveTheArmAtHome) {
    struct Case {
        char const* name;
        bool beforeTheCycle;             // the requests come before the cycle runs (the program's start-up)
        std::chrono::milliseconds delay; // from the requests to the connect
        bool carriedOut;                 // within the wait for the joints
    };
    std::chrono::milliseconds const wait = 400ms;
    for (Case const& c : {Case{"before the cycle starts, the bus up soon after", true, 150ms, true},
                          Case{"on the running cycle, the bus up soon after", false, 150ms, true},
                          Case{"on the running cycle, the bus up too late", false, 900ms, false}}) {
        SCOPED_TRACE(c.name);
        Tarvik::Test::RobotDataRoot root;
        root.Write("Sim6Axis.xml", SampleArmIni());
        Tarvik::Test::LogCapture logs;
        RobotMaster robot(0, true);
        robot.jointsWaitLimit = wait;
        robot.Init("Sim6Axis", "Sim6Axis", "Sim6Axis.xml");
        robot.SetHomePos(0, 0, 0, 0, 90, 0, 0, 0, 0);
        auto const ask = [&] {
            robot.Reset();
            robot.ResetEnableMotors();
        };
        if (c.beforeTheCycle) {
            ask();
            robot.FinishInit();
        } else {
            robot.FinishInit();
            robot.WaitForNewRobotState();
            ask();
        }
        ASSERT_FALSE(robot.hardwareProtocol->GetConnectionStatus());
        std::this_thread::sleep_for(c.delay);
        robot.hardwareProtocol->Connect();
        // Long enough for a drift of the set-points to show (the jog ramps
        // brake from the joints' top speed in about 0.2 s).
        // A state published by a cycle that began before the connect shows
        // no measured joints yet (all zero); the set-points stay at home in
        // every state, the measured joints from the first that has them.
        float const home[6] = {0, 0, 0, 0, 90, 0};
        int measuredFrom = -1;
        for (int sample = 0; sample < 60; ++sample) {
            robot.WaitForNewRobotState();
            DataTypes::RobotState state;
            robot.UpdateRobotState(state);
            bool const measured = std::any_of(std::begin(state.posJointCurrent), std::begin(state.posJointCurrent) + 6,
                                              [](float value) { return value != 0.0f; });
            if (measured && measuredFrom < 0) {
                measuredFrom = sample;
            }
            for (int i = 0; i < 6; ++i) {
                ASSERT_NEAR(state.posJointSetPoint[i], home[i], 0.01) << "A" << i + 1 << " sample " << sample;
                if (measuredFrom >= 0) {
                    ASSERT_NEAR(state.posJointCurrent[i], home[i], 0.01) << "A" << i + 1 << " sample " << sample;
                }
            }
        }
        ASSERT_GE(measuredFrom, 0);
        EXPECT_LE(measuredFrom, 20);
        robot.timer->Stop();
        std::vector<Tarvik::Test::LogCapture::Entry> const entries = logs.Fetch();
        int const connected = IndexOf(entries, "Simulation: connected");
        int const reset = IndexOf(entries, "RobotMaster: Resetting Joints");
        int const enabled = IndexOf(entries, "RobotMaster: Enabling Motors");
        ASSERT_GE(connected, 0);
        EXPECT_EQ(IndexOf(entries, "RobotMaster: No joints measured yet, the set-points stay"), -1);
        if (c.carriedOut) {
            EXPECT_GT(reset, connected);
            EXPECT_GT(enabled, reset);
            EXPECT_TRUE(robot.hardwareProtocol->IsMotorsEnabled());
        } else {
            // Refused with the reason; the modules were not touched.
            EXPECT_EQ(reset, -1);
            EXPECT_EQ(enabled, -1);
            EXPECT_TRUE(logs.Contains(LogLevel::WARN, "RobotMaster: Can not reset, the joints are not measured yet"));
            EXPECT_TRUE(
                logs.Contains(LogLevel::WARN, "RobotMaster: Can not enable motors, the joints are not measured yet"));
            EXPECT_EQ(IndexOf(entries, "Simulation: resetting errors"), -1);
        }
    }
}

} // namespace
} // namespace Tarvik
