// The sample platform's missions as an integrator runs them: mission files
// written into the copied sample data, loaded and started over Ovix, judged
// from STATUS (the platform's pose and its wheel set-points), which without
// SLAM shows the odometry, the true pose of the simulated platform.

#include "app/tests/PlatformProcess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace Tarvik::Test::PlatformProcess {
namespace {

using PlatformMissionProcess = PlatformProgram;

// A value that reads as a number but is not finite is refused at load like
// a missing one, with its reason, and nothing of it reaches the wheels: the
// platform stands where it stood, the mission loaded before stays loaded, and
// the next mission drives as usual.
TEST_F(PlatformMissionProcess, AValueThatIsNotAFiniteNumberIsRefusedAtLoad) {
    ASSERT_TRUE(Start());
    struct Case {
        char const* name;
        char const* element;
    };
    Case const cases[] = {
        {"nan.xml", "<Forward Nr=\"1\" Type=\"Odometry\" Velocity=\"nan\" Distance=\"0.6\"/>"},
        {"inf.xml", "<Rotate Nr=\"1\" Type=\"Odometry\" Velocity=\"50\" Angle=\"inf\"/>"},
        {"huge.xml", "<Forward Nr=\"1\" Type=\"Time\" Velocity=\"-1e39\" Distance=\"0.6\"/>"},
        {"moveto.xml", "<MoveTo Nr=\"1\" X=\"1\" Y=\"0\" Heading=\"0\" Velocity_lin=\"nan\" Velocity_ang=\"50\"/>"},
    };
    for (Case const& c : cases) {
        WriteMission(c.name, std::string("    ") + c.element + "\n");
        EXPECT_TRUE(StartsWith(LoadMission(c.name), "CMDERROR could not load mission: ")) << c.element;
        std::size_t const mark = client->Frames().size();
        client->Idle(1s);
        auto const pose = StatusPose(mark);
        ASSERT_TRUE(pose.has_value());
        EXPECT_EQ(*pose, (PoseValues{0.0, 0.0, 0.0})) << c.element;
        for (auto const& wheels : WheelSetPoints(mark)) {
            ASSERT_TRUE(std::isfinite(wheels[0]) && std::isfinite(wheels[1])) << c.element;
        }
    }
    WriteMission("good.xml", "    <Forward Nr=\"1\" Type=\"Odometry\" Velocity=\"50\" Distance=\"0.3\"/>\n");
    ASSERT_EQ(LoadMission("good.xml"), "CMDACK");
    ASSERT_TRUE(RunMission());
    auto const pose = StandingPose();
    ASSERT_TRUE(pose.has_value());
    EXPECT_NEAR((*pose)[0], 0.33, 0.02);
    EXPECT_NEAR((*pose)[1], 0.0, 1e-3);
}

// A speed above 100 % is the maximum speed: the platform ramps up and down
// as at 100 %, so a move ends as far past its target as one at 100 %
// (half its ramp). Before, 1000 % drove full speed from the first cycle and
// stopped in one, 0.05 m and 6 degrees further.
TEST_F(PlatformMissionProcess, ASpeedAbove100RampsAsAt100) {
    ASSERT_TRUE(Start());
    struct Case {
        char const* velocity;
        bool rotate;
        int sign; // of the move: the runs go to and fro
    };
    Case const cases[] = {
        {"100", false, 1}, {"1000", false, -1}, {"1e30", false, 1}, {"100000", false, -1},
        {"100", true, 1},  {"1000", true, -1},  {"1e30", true, 1},
    };
    double reference[2] = {0.0, 0.0}; // forward m, turn degrees at 100 %
    for (Case const& c : cases) {
        std::string const amount = c.sign > 0 ? (c.rotate ? "90" : "0.6") : (c.rotate ? "-90" : "-0.6");
        std::string const element = c.rotate ? "<Rotate Nr=\"1\" Type=\"Time\" Velocity=\"" + std::string(c.velocity) +
                                                   "\" Angle=\"" + amount + "\"/>"
                                             : "<Forward Nr=\"1\" Type=\"Time\" Velocity=\"" +
                                                   std::string(c.velocity) + "\" Distance=\"" + amount + "\"/>";
        WriteMission("move.xml", "    " + element + "\n");
        ASSERT_EQ(LoadMission("move.xml"), "CMDACK") << element;
        auto const before = StandingPose();
        ASSERT_TRUE(before.has_value());
        ASSERT_TRUE(RunMission()) << element;
        auto const after = StandingPose();
        ASSERT_TRUE(after.has_value());
        double const moved = c.rotate ? std::fabs(Degrees(std::remainder((*after)[2] - (*before)[2], 2.0 * M_PI)))
                                      : std::hypot((*after)[0] - (*before)[0], (*after)[1] - (*before)[1]);
        std::printf("[ PLATFORMMISSION ] %s at %s: %.4f\n", c.rotate ? "Rotate 90" : "Forward 0.6", c.velocity,
                    moved);
        double& expected = reference[c.rotate ? 1 : 0];
        if (std::string(c.velocity) == "100") {
            // Past the target, by about half the ramp.
            EXPECT_GT(moved, c.rotate ? 90.0 : 0.6) << element;
            EXPECT_LT(moved, c.rotate ? 100.0 : 0.7) << element;
            expected = moved;
        } else {
            EXPECT_NEAR(moved, expected, c.rotate ? 0.5 : 0.005) << element;
        }
    }
}

} // namespace
} // namespace Tarvik::Test::PlatformProcess
