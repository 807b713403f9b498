// End to end on the simulated arm: an Ovix client starts the position
// interface, a plain TCP client reads the robot's position and streams
// targets, and the Ovix client switches streaming on and sees the motion.

#include "interface/tests/OvixProgramTestSupport.h"

#include "fieldbus/PositionInterface.h"
#include "fieldbus/tests/PositionInterfaceTestSupport.h"
#include "kinematics/KinematicState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace Tarvik {
namespace {

using Tarvik::Test::ActiveAndPassive;
using Tarvik::Test::NextCmdReply;
using Tarvik::Test::NextOf;
using Tarvik::Test::PositionClient;
using Tarvik::Test::WaitUntil;

std::string Joints(float a1, float a2, float a3, float a4, float a5, float a6) {
    std::ostringstream text;
    text << "Pos J " << a1 << ' ' << a2 << ' ' << a3 << ' ' << a4 << ' ' << a5 << ' ' << a6;
    return text.str();
}

struct StreamingSystem {
    StreamingSystem() {
        stream = std::make_shared<Network::PositionInterface::PositionInterface>(
            nullptr, [this] { return t.system.now; });
        port = Tarvik::Test::FreePort();
        t.robot().SetPositionStream(stream);
        t.robot().SetPositionInterfacePort(port);
        t.robot().UpdateKinematics(); // the stream's copy of the model
    }
    ~StreamingSystem() { stream->Stop(); }

    // Sends one target, waits for its OK and lets `ticks` cycles pass.
    void Stream(PositionClient& client, std::string const& text, int ticks) {
        client.SendFrame(text);
        ASSERT_EQ(client.NextReply(), std::optional<std::string>("OK")) << text;
        t.system.Tick(ticks);
    }
    float SetPoint(int axis) { return t.robot().workingState.posJointSetPoint[axis]; }

    ActiveAndPassive t;
    std::shared_ptr<Network::PositionInterface::PositionInterface> stream;
    unsigned port{0};
};

TEST(OvixPositionInterface, StreamedTargetsMoveTheSimulatedArm) {
    StreamingSystem s;
    Tarvik::Test::OvixTestClient& ovix = *s.t.active;
    ovix.Send(1, "CONFIG SetPositionInterface true");
    EXPECT_EQ(NextOf(ovix, {"CMD PositionInterface "}).rfind("CMD PositionInterface " + std::to_string(s.port) + " true", 0),
              0u);
    ASSERT_TRUE(WaitUntil([&] { return s.stream->IsRunning(); }));

    PositionClient client(s.port);
    ASSERT_TRUE(WaitUntil([&] { return s.stream->IsAvailable(); }));
    s.t.system.Tick();
    std::optional<std::string> frame;
    do {
        frame = client.NextFrame();
    } while (frame && frame->rfind("Pos J 0 30 60 0 45 0 E 0 0 0 C ", 0) != 0);
    ASSERT_TRUE(frame) << "no position publication of the home position";

    ovix.Send(2, "CMD UsePositionInterface true");
    EXPECT_EQ(NextCmdReply(ovix), Tarvik::Test::Ack(2));
    EXPECT_TRUE(s.t.robot().IsPositionInterfaceInUse());

    // A ramp on A1: 0.2 degrees every 3 cycles of 4 ms; playback lags two intervals.
    for (int i = 0; i <= 40; ++i) {
        s.Stream(client, Joints(0.2f * static_cast<float>(i), 30, 60, 0, 45, 0), 3);
        if (i >= 5) {
            ASSERT_NEAR(s.SetPoint(0), 0.2f * static_cast<float>(i - 2), 0.2f + 1e-3f) << "after target " << i;
        }
    }
    EXPECT_TRUE(s.t.robot().IsMoving());
    // The stream ends at full speed: the arm brakes within A1's acceleration
    // and comes back to rest on the last target.
    s.t.system.Tick(100);
    EXPECT_NEAR(s.SetPoint(0), 8.0f, 1e-3f);
    EXPECT_EQ(s.t.robot().workingState.kinematicState, 0);

    s.t.system.Publish();
    auto const status = ovix.WaitForPrefix("STATUS ");
    ASSERT_TRUE(status);
    EXPECT_NE(status->text.find("POSJOINTSETPOINT 8.00 30.00 60.00 "), std::string::npos) << status->text;

    // A Cartesian stream 20 mm down, solved by the arm's own kinematics.
    DataTypes::RobotState const start = s.t.robot().workingState;
    float const x = start.posCartRobot(0, 3);
    float const y = start.posCartRobot(1, 3);
    float const z = start.posCartRobot(2, 3);
    for (int i = 1; i <= 20; ++i) {
        std::ostringstream text;
        text << "Pos C " << x << ' ' << y << ' ' << z - static_cast<float>(i) << ' ' << start.a << ' ' << start.b << ' '
             << start.c;
        s.Stream(client, text.str(), 3);
    }
    s.t.system.Tick(100); // braking, then back at rest on the last target
    EXPECT_EQ(s.t.robot().workingState.kinematicState, 0);
    EXPECT_NEAR(s.t.robot().workingState.posCartRobot(2, 3), z - 20.0f, 0.05f);
    EXPECT_NEAR(s.t.robot().workingState.posCartRobot(0, 3), x, 0.05f);

    // A target far too fast for one cycle: the velocity limit holds the arm
    // while the cycle keeps publishing.
    float const held = s.SetPoint(0);
    s.Stream(client, Joints(90, 30, 60, 0, 45, 0), 0);
    s.Stream(client, Joints(90, 30, 60, 0, 45, 0), 1);
    EXPECT_EQ(s.t.robot().workingState.kinematicState, Kinematic::ErrVelocityLimitExceeded);
    EXPECT_FLOAT_EQ(s.SetPoint(0), held);
    s.t.system.Tick();
    do {
        frame = client.NextFrame();
    } while (frame && frame->rfind("Pos J ", 0) != 0);
    EXPECT_TRUE(frame);

    // The client leaves: streaming ends as motion source.
    client.Close();
    ASSERT_TRUE(WaitUntil([&] { return !s.stream->IsAvailable(); }));
    s.t.system.Tick();
    EXPECT_FALSE(s.t.robot().IsPositionInterfaceInUse());

    ovix.Send(3, "CONFIG SetPositionInterface false");
    EXPECT_EQ(NextOf(ovix, {"CMD PositionInterface "}).rfind("CMD PositionInterface " + std::to_string(s.port) + " false", 0),
              0u);
    EXPECT_TRUE(WaitUntil([&] { return !s.stream->IsRunning(); }));
}

} // namespace
} // namespace Tarvik
