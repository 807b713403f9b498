/*
 * Drives the robot control through text commands sent by two connected clients, one active and one
 * passive, and checks both the reply and the state the command leaves behind. The tests cover
 * moves, the position interface, the camera trigger and user frames. A reply is matched by the
 * number the command was sent with, and the robot is then read directly through the fixture. User
 * frames live in a process-wide singleton, so the tests that touch them use a fixture that empties
 * it afterwards.
 */
#include "interface/tests/OvixProgramTestSupport.h"

#include "state/UserFramesSingleton.h"
#include "programs/commands/CommandLinear.h"
#include "programs/IPO.h"
#include "programs/ProgramMemory.h"

#include <gtest/gtest.h>

#include <sstream>

namespace Tarvik {
namespace {

using Programs::IPO;
using Test::Ack;
using Test::ActiveAndPassive;
using Test::Error;
using Test::NextCmdReply;
using Test::NextOf;
using Test::OvixSystem;

// Ticks the control cycle until the move-to interpreter has stopped.
bool RunMoveToEnd(OvixSystem& system) { return system.TickUntilStopped(system.robot->ipoMoveTo); }

TEST(OvixMove, AJointMoveWithoutAccelerationRunsToItsTarget) {
    ActiveAndPassive t;
    // Ten numbers follow the move type: six joint targets, three zeros and a final 50. This is the
    // shortest list accepted, as the same line without the 50 is answered as incomplete in the
    // next test.
    t.active->Send(1, "CMD Move Joint 10 20 50 0 45 0 0 0 0 50");
    ASSERT_EQ(NextCmdReply(*t.active), Ack(1));
    ASSERT_TRUE(RunMoveToEnd(t.system));
    // Waiting for either ending makes a failed move show its own message in the assertion below
    // instead of only a missing end message.
    std::string const end = NextOf(*t.passive, {"MOVETOEXECEND ", "MOVETOEXECERROR "});
    EXPECT_EQ(end.rfind("MOVETOEXECEND ", 0), 0u) << end;
    float const expected[6] = {10, 20, 50, 0, 45, 0};
    for (int i = 0; i < 6; ++i) {
        // The addition binds tighter than the stream operator, so index 0 is reported as A1 and
        // index 5 as A6.
        EXPECT_NEAR(t.robot().workingState.posJointSetPoint[i], expected[i], 0.01) << "A" << i + 1;
    }
}

TEST(OvixMove, ShortUnknownAndRefusedMovesAnswerWithTheError) {
    ActiveAndPassive t;
    struct Case {
        char const* body;
        char const* reason;
    };
    // The cases fall into three groups: a known move type with too few numbers, a missing or
    // unknown type, and a complete list that the robot does not accept. In the last group the
    // tenth number is 0.001 or 0, where the accepted moves have 20 or 50.
    std::vector<Case> const cases = {
        {"CMD Move Joint 10 20 50 0 45 0 0 0 0", "incomplete move command"},
        {"CMD Move Cart 1 2 3 4 5 6 7 8 9", "incomplete move command"},
        {"CMD Move RelativeTool 1 2", "incomplete move command"},
        {"CMD Move Fly 1 2 3", "invalid move command"},
        {"CMD Move", "invalid move command"},
        {"CMD Move Joint 10 20 50 0 45 0 0 0 0 0.001 50", "move refused"},
        {"CMD Move RelativeJoint 1 0 0 0 0 0 0 0 0 0", "move refused"},
    };
    int id = 10;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.body);
        t.active->Send(++id, c.body);
        EXPECT_EQ(NextCmdReply(*t.active), Error(id, c.reason));
        // The cases share one robot, so a move started by mistake would also carry over into the
        // cases after it.
        EXPECT_FALSE(t.robot().ipoMoveTo.running.load());
    }
}

TEST(OvixMove, ACartesianMoveWithoutFrameMovesInTheBase) {
    ActiveAndPassive t;
    // This is a reference into the live state, so the target has to be put together before the
    // move is sent.
    DataTypes::Matrix44 const& tcp = t.robot().workingState.posCartRobot;
    std::ostringstream body;
    // The target keeps position and orientation except for a z that is 10 lower: a z of 500 would
    // be sent as 490. No frame name follows the ten numbers, which is the case under test.
    body << "CMD Move Cart " << tcp(0, 3) << ' ' << tcp(1, 3) << ' ' << tcp(2, 3) - 10.0f << ' '
         << t.robot().workingState.a << ' ' << t.robot().workingState.b << ' ' << t.robot().workingState.c
         << " 0 0 0 20";
    t.active->Send(1, body.str());
    ASSERT_EQ(NextCmdReply(*t.active), Ack(1));
    // The cast gives null for another kind of command, and the assertion then ends the test before
    // the pointer is used.
    auto const* linear = dynamic_cast<Programs::CommandLinear*>(t.robot().ipoMoveTo.CommandAt(0, 0).get());
    ASSERT_NE(linear, nullptr);
    EXPECT_EQ(linear->m_UserFrame, UserFramesSingleton::BaseFrameName);
    EXPECT_TRUE(t.robot().ipoMoveTo.running.load());

    // Only the active client stops it.
    t.passive->Send(2, "CMD Move Stop");
    EXPECT_EQ(NextCmdReply(*t.passive), Error(2, "client is passive"));
    EXPECT_TRUE(t.robot().ipoMoveTo.running.load());
    t.active->Send(3, "CMD Move Stop");
    EXPECT_EQ(NextCmdReply(*t.active), Ack(3));
    EXPECT_FALSE(t.robot().ipoMoveTo.running.load());
}

TEST(OvixMove, ThePositionInterfaceIsSwitchedByTheActiveClient) {
    ActiveAndPassive t;
    // Port and started flag are read from the robot at the moment of the call, so the test fixes
    // just the last word. With the interface not started, state(true) ends in "false true".
    auto state = [&](bool inUse) {
        return "CMD PositionInterface " + std::to_string(t.robot().GetPositionInterfacePort()) +
               (t.robot().IsPositionInterfaceStarted() ? " true" : " false") + (inUse ? " true" : " false");
    };
    t.passive->Send(1, "CMD GetPositionInterface");
    auto const reply = t.passive->WaitForPrefix("CMD PositionInterface ");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, state(false));

    // The word has to be true or false, but its case does not matter: "maybe" is an error, while
    // "TRUE" here and "False" further down are accepted.
    t.active->Send(2, "CMD UsePositionInterface maybe");
    t.active->Send(3, "CMD UsePositionInterface TRUE");
    // Listening for all three prefixes at once also checks the order: the error for 2, the
    // acknowledgement for 3, and then the new state, which the client gets without asking.
    EXPECT_EQ(NextOf(*t.active, {"CMDACK ", "CMDERROR ", "CMD PositionInterface "}), Error(2, "invalid command"));
    EXPECT_EQ(NextOf(*t.active, {"CMDACK ", "CMDERROR ", "CMD PositionInterface "}), Ack(3));
    EXPECT_EQ(NextOf(*t.active, {"CMDACK ", "CMDERROR ", "CMD PositionInterface "}), state(true));
    EXPECT_TRUE(t.robot().IsPositionInterfaceInUse());
    t.active->Send(4, "CMD UsePositionInterface False");
    EXPECT_EQ(NextCmdReply(*t.active), Ack(4));
    EXPECT_FALSE(t.robot().IsPositionInterfaceInUse());
}

TEST(OvixMove, TriggeringACameraNeedsItsName) {
    ActiveAndPassive t;
    t.active->Send(1, "CMD TriggerCamera nocamera");
    EXPECT_EQ(NextCmdReply(*t.active), Error(1, "could not find camera"));
}

// The user frames of the process, kept in a temporary data folder and
// emptied again afterwards.
struct UserFrames : ActiveAndPassive {
    // The system belongs to the base class and is therefore complete here, so its temporary folder
    // can already be used.
    UserFrames() { UserFramesSingleton::SetRootPath(system.dir.Path()); }
    // Runs before the base class is destroyed, so the system and its folder still exist while the
    // frames are deleted.
    ~UserFrames() {
        UserFramesSingleton& frames = UserFramesSingleton::Instance();
        for (auto const& entry : frames.CloneFrames()) {
            frames.DeleteUserFrame(entry.first);
        }
        // The selection outlives the test just as the frames do, and a later test expects "#base"
        // to be active.
        frames.SetActiveFrame(UserFramesSingleton::BaseFrameName);
    }
    // Stores a point as a program variable, with x, y and z in the last column of the pose matrix
    // and the rest of the state at its defaults. DefineUserFrame takes its three points from these
    // variables. Teaching a name again replaces the point, which the test of points on one line
    // relies on.
    void Teach(char const* point, float x, float y, float z) {
        DataTypes::RobotState state;
        state.posCartRobot(0, 3) = x;
        state.posCartRobot(1, 3) = y;
        state.posCartRobot(2, 3) = z;
        robot().programMemory.SetVariable(Programs::MemoryPosition(point, state, true),
                                          Programs::StoreContentType::JointsAndCartesian, true);
    }
    std::string Frames() {
        // The reply is recognised by its prefix, not by this number.
        active->Send(500, "CMD RequestUserFrames");
        return NextOf(*active, {"USERFRAMES"});
    }
};

TEST(OvixMove, AUserFrameIsDefinedFromThreeTaughtPointsAndListed) {
    UserFrames t;
    EXPECT_EQ(t.Frames(), "USERFRAMES #base");
    t.Teach("#userframe-a", 100, 0, 0);
    t.Teach("#userframe-b", 200, 0, 0);
    t.Teach("#userframe-c", 100, 50, 0);
    // The name is sent with a capital letter but stored and listed as "table1".
    t.active->Send(1, "CMD DefineUserFrame Table1");
    // The version query marks the end: its answer coming straight after Ack(1) shows that the
    // definition gave one reply and no error behind it.
    t.active->Send(2, "CMD GetVersion");
    EXPECT_EQ(NextOf(*t.active, {"CMDACK ", "CMDERROR ", "INFO Version "}), Ack(1));
    EXPECT_EQ(NextOf(*t.active, {"CMDACK ", "CMDERROR ", "INFO Version "}), "INFO Version Tarvik 15001");

    DataTypes::UserFrame const frame = UserFramesSingleton::Instance().GetUserFrame("table1");
    std::ostringstream expected;
    // An entry is the name, the nine coordinates of the three points and then the sixteen matrix
    // values row by row. The matrix is copied from the stored frame, so the comparison checks the
    // listing, while the transform below checks the geometry.
    expected << "USERFRAMES #base table1 100 0 0 200 0 0 100 50 0";
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            expected << ' ' << double(frame.GetMatrixBaseToUser()(row, column));
        }
    }
    EXPECT_EQ(t.Frames(), expected.str());
    // The origin A in its own frame.
    EXPECT_NEAR(frame.TransformPointBaseToUser({100, 0, 0}).x, 0.0f, 1e-4);

    t.active->Send(3, "CMD SelectUserFrame table1");
    EXPECT_EQ(NextCmdReply(*t.active), Ack(3));
    EXPECT_EQ(UserFramesSingleton::Instance().GetActiveFrame(), "table1");
    // A failed selection must leave the earlier one in place.
    t.active->Send(4, "CMD SelectUserFrame nothere");
    EXPECT_EQ(NextCmdReply(*t.active), Error(4, "unknown user frame"));
    EXPECT_EQ(UserFramesSingleton::Instance().GetActiveFrame(), "table1");
    t.active->Send(5, "CMD DeleteUserFrame table1");
    EXPECT_EQ(NextCmdReply(*t.active), Ack(5));
    EXPECT_EQ(t.Frames(), "USERFRAMES #base");
}

TEST(OvixMove, PointsOnOneLineDefineNoUserFrame) {
    UserFrames t;
    struct Case {
        char const* what;
        DataTypes::Vector3 a, b, c;
    };
    // Two directions are needed to span a plane. In the second case B minus A is zero; in the
    // third AB is (100, 0, 0) and AC is (250, 0, 0), which are parallel, so their cross product is
    // zero.
    std::vector<Case> const cases = {
        {"untaught: all in one place", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {"B on A", {10, 10, 0}, {10, 10, 0}, {20, 30, 0}},
        {"C on the line AB", {0, 0, 0}, {100, 0, 0}, {250, 0, 0}},
    };
    int id = 10;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        t.Teach("#userframe-a", c.a.x, c.a.y, c.a.z);
        t.Teach("#userframe-b", c.b.x, c.b.y, c.b.z);
        t.Teach("#userframe-c", c.c.x, c.c.y, c.c.z);
        t.active->Send(++id, "CMD DefineUserFrame flat");
        EXPECT_EQ(NextCmdReply(*t.active), Error(id, "user frame points on one line"));
        EXPECT_FALSE(UserFramesSingleton::Instance().IsUserFrameDefined("flat"));
    }
}

TEST(OvixMove, MovesFramesAndThePositionInterfaceAreRefusedForThePassiveClient) {
    UserFrames t;
    // These points would make a valid frame, so the refusal of DefineUserFrame below can come from
    // the client's role alone.
    t.Teach("#userframe-a", 100, 0, 0);
    t.Teach("#userframe-b", 200, 0, 0);
    t.Teach("#userframe-c", 100, 50, 0);
    // Defined without a client, so that deleting and selecting "kept" have a real target.
    UserFramesSingleton::Instance().DefineUserFrame("kept", UserFramesSingleton::m_EmptyFrame);
    // "Move Fly" is an invalid command for the active client but gets the passive error here: the
    // role is checked before the move type.
    std::vector<char const*> const bodies = {
        "CMD Move Joint 10 20 50 0 45 0 0 0 0 50",
        "CMD Move RelativeBase 1 0 0 0 0 0 0 0 0 20",
        "CMD Move Fly",
        "CMD UsePositionInterface true",
        "CMD TriggerCamera cam",
        "CMD DefineUserFrame other",
        "CMD DeleteUserFrame kept",
        "CMD SelectUserFrame kept",
    };
    int id = 20;
    for (char const* body : bodies) {
        SCOPED_TRACE(body);
        t.passive->Send(++id, body);
        EXPECT_EQ(NextCmdReply(*t.passive), Error(id, "client is passive"));
    }
    EXPECT_FALSE(t.robot().ipoMoveTo.running.load());
    EXPECT_FALSE(t.robot().IsPositionInterfaceInUse());
    EXPECT_TRUE(UserFramesSingleton::Instance().IsUserFrameDefined("kept"));
    EXPECT_FALSE(UserFramesSingleton::Instance().IsUserFrameDefined("other"));
    EXPECT_EQ(UserFramesSingleton::Instance().GetActiveFrame(), "#base");
    // The list answers every client.
    t.passive->Send(++id, "CMD RequestUserFrames");
    // Just the beginning is compared, as the numbers of the frame do not matter here.
    EXPECT_EQ(NextOf(*t.passive, {"USERFRAMES"}).rfind("USERFRAMES #base kept ", 0), 0u);
}

} // namespace
} // namespace Tarvik
