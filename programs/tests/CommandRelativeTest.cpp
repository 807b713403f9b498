/*
 * Checks relative motion commands in three stages: what reading the XML stores and logs, which
 * target follows from a start state, and how a paused motion is planned again. Commands come from
 * Read, which parses element text, or straight from a constructor; TargetOf then computes a target
 * that is compared with numbers worked out by hand. The kinematic model only states what the robot
 * can move, so no arm geometry enters the expected values. The log capture is shared by the cases
 * of a test and is cleared before a case checks its messages.
 */
#include "programs/commands/CommandRelative.h"

#include "programs/tests/CommandMotionTestSupport.h"

#include <gtest/gtest.h>

namespace Tarvik::Programs {
namespace {

using Logging::LogLevel;
using namespace MotionTest;

// GoogleTest builds a new fixture for each test, so each one starts with zero offsets and the
// frame "turned" defined, whatever the test before it did.
class CommandRelativeTest : public ::testing::Test {
protected:
    // The parsed element is destroyed when Read returns, so later calls on the command can rely
    // only on what ReadXML stored. A case that needs a robot with fewer abilities passes its own
    // model.
    std::shared_ptr<CommandRelative> Read(std::string const& xml, bool quiet = true,
                                          std::unique_ptr<Kinematic::RobotKinematic> kinematic = FullKinematic()) {
        auto command = std::make_shared<CommandRelative>(offsets.Ref(), "#base", std::move(kinematic));
        Element element(xml);
        command->ReadXML(element.get(), quiet);
        return command;
    }

    UserFramesFixture frames;
    Offsets offsets;
    Tarvik::Test::LogCapture logs;
};

TEST_F(CommandRelativeTest, ReadsTheTypeAndItsAttributes) {
    struct Case {
        char const* xml;
        bool valid;
        CommandRelative::RelMoType type;
        int motionType;
        float velocity, velPercent, acc, smooth;
        float a; // the stored angle A of the displacement
    };
    // MoType is matched without regard to case, and "tool" means the same as "carttool".
    // Attributes left out show their defaults (acc 50, smooth 20, and velPercent 30 for Cartesian
    // moves), while an explicit smooth="0" stays 0.
    Case const cases[] = {
        {R"(<Relative MoType="JOINT" a1="10" velPercent="25" AbortCondition="false"/>)", true, CommandRelative::joint,
         0, 10, 25, 50, 20, 0},
        {R"(<Relative MoType="CartBase" x="5" A="90" vel="70" acc="10" smooth="0" AbortCondition="false"/>)", true,
         CommandRelative::cartbase, 1, 70, 30, 10, 0, 90},
        {R"(<Relative MoType="carttool" x="5" AbortCondition="false"/>)", true, CommandRelative::carttool, 1, 0, 30, 50,
         20, 0},
        {R"(<Relative MoType="tool" x="5" AbortCondition="false"/>)", true, CommandRelative::carttool, 1, 0, 30, 50, 20,
         0},
        // The Cartesian angle attributes are upper-case: a lower-case a is not read.
        {R"(<Relative MoType="cartbase" a="45" AbortCondition="false"/>)", true, CommandRelative::cartbase, 1, 0, 30,
         50, 20, 0},
    };
    for (Case const& c : cases) {
        for (bool quiet : {true, false}) {
            SCOPED_TRACE(c.xml);
            // Without this the INFO count below would add up over the cases and the two quiet
            // settings.
            logs.Clear();
            auto const command = Read(c.xml, quiet);
            EXPECT_EQ(command->m_Valid, c.valid);
            EXPECT_EQ(command->m_MoType, c.type);
            EXPECT_EQ(command->GetMotionType(), c.motionType);
            EXPECT_FLOAT_EQ(command->m_Velocity, c.velocity);
            EXPECT_FLOAT_EQ(command->m_VelocityPercent, c.velPercent);
            EXPECT_FLOAT_EQ(command->m_Acceleration, c.acc);
            EXPECT_FLOAT_EQ(command->m_Smooth, c.smooth);
            EXPECT_FLOAT_EQ(command->m_Relative.a, c.a);
            EXPECT_EQ(logs.Count(LogLevel::INFO), quiet ? 0 : 1);
        }
    }

    struct Refused {
        char const* xml;
        char const* error;
    };
    // The second element differs from a readable one by its missing AbortCondition, so that
    // attribute is mandatory. Read is quiet here, yet the errors must still be logged.
    for (Refused const& r :
         {Refused{R"(<Relative a1="10" AbortCondition="false"/>)",
                  "Command Relative: Attribute \"MoType\" not found! Cannot read command!"},
          Refused{R"(<Relative MoType="joint" a1="10"/>)", "Could not read CommandRelative, incomplete arguments"}}) {
        SCOPED_TRACE(r.xml);
        logs.Clear();
        EXPECT_FALSE(Read(r.xml)->m_Valid);
        EXPECT_TRUE(logs.Contains(LogLevel::ERROR, r.error));
    }

    logs.Clear();
    // Joint values that are not given appear as 0.0. The log line carries the number and the
    // speeds, ToString only the displacement and the links.
    auto const joint =
        Read(R"(<Relative Nr="9" MoType="joint" a1="1" a2="2" e3="3" velPercent="15" AbortCondition="false"/>)", false);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "   Nr. 9: Relative Joint 1.0 2.0 0.0 0.0 0.0 0.0  ExtJoints 0.0 0.0 "
                                              "3.0  with vel 15.0%, acc 50.0%, smooth 20.0%, abortcond false"));
    EXPECT_EQ(joint->ToString(), "Command Joint 1.0 2.0 0.0 0.0 0.0 0.0 Ext 0.0 0.0 3.0 - Pre: -42 - Succ: -2 -2 -2");
    // A MoType that is none of the known words, here "x", is read as a tool motion. The external
    // axis e1 shows in ToString but not in the log line.
    auto const tool = Read(
        R"(<Relative Nr="4" MoType="x" x="1" y="2" z="3" A="4" B="5" C="6" e1="7" vel="8" AbortCondition="false"/>)",
        false);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "   Nr. 4: Relative CartTool 1.0 2.0 3.0 4.0 5.0 6.0 with 8.0 mm/s, acc "
                                              "50.0%, smooth 20.0%, abortcond false"));
    EXPECT_EQ(tool->ToString(),
              "Command Relative Pos 1.0 2.0 3.0 Ori 4.0 5.0 6.0 Ext 7.0 0.0 0.0- Pre: -42 - Succ: -2 -2 -2");
}

TEST_F(CommandRelativeTest, TargetsAreTheStartMovedByTheDisplacement) {
    // The start: at (400, 0, 300), tool turned 90 degrees about the base z axis.
    RobotState const start = [] {
        RobotState s = StateAt({400, 0, 300}, {90, 0, 0});
        for (int i = 0; i < 9; ++i) {
            // Distinct values 0, 10 to 80 reveal a displacement added to the wrong axis. Indices 0
            // to 5 are a1 to a6, and 6 to 8 are e1 to e3.
            s.posJointSetPoint[i] = 10.0f * static_cast<float>(i);
        }
        return s;
    }();

    struct Case {
        char const* name;
        char const* xml;
        Vector3 position; // expected, base coordinates
        float a;          // expected stored A
        float joints[9];  // expected
    };
    // Joint moves change only the joint values and keep the start pose; Cartesian moves keep a1 to
    // a6 and add only the external axes, so e1="1" makes 61. For the user frame, the start is
    // (-50, -300, 300) with A 0 in "turned"; adding x 10 and A 30 gives (-40, -300, 300) with A
    // 30, which is (400, 10, 300) with A 120 in the base.
    Case const cases[] = {
        {"joint",
         R"(<Relative MoType="joint" a1="10" a6="-5" e2="3" AbortCondition="false"/>)",
         {400, 0, 300},
         90,
         {10, 10, 20, 30, 40, 45, 60, 73, 80}},
        {"base",
         R"(<Relative MoType="cartbase" x="10" z="-20" A="30" e1="1" AbortCondition="false"/>)",
         {410, 0, 280},
         120,
         {0, 10, 20, 30, 40, 50, 61, 70, 80}},
        // x of the turned frame is base +y; A is added in the frame as well.
        {"user frame",
         R"(<Relative MoType="cartbase" x="10" A="30" UserFrame="turned" AbortCondition="false"/>)",
         {400, 10, 300},
         120,
         {0, 10, 20, 30, 40, 50, 60, 70, 80}},
        // In tool coordinates x points along base +y, because the tool is turned.
        {"tool",
         R"(<Relative MoType="carttool" x="10" C="90" AbortCondition="false"/>)",
         {400, 10, 300},
         90,
         {0, 10, 20, 30, 40, 50, 60, 70, 80}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const command = Read(c.xml);
        ASSERT_TRUE(command->m_Valid);
        RobotState const target = TargetOf(*command, start);
        ExpectNear(target.posCartRobot.GetTranslation(), c.position, 1e-3f);
        EXPECT_NEAR(target.a, c.a, 1e-3f);
        for (int i = 0; i < 9; ++i) {
            EXPECT_NEAR(target.posJointSetPoint[i], c.joints[i], 1e-4f) << i;
        }
    }

    // With the tool turned about the base x axis, A of cartbase is added to
    // the start angle A, while carttool turns about the tool's own z axis.
    RobotState const tilted = StateAt({400, 0, 300}, {0, 0, 90});
    auto const base = Read(R"(<Relative MoType="cartbase" A="90" AbortCondition="false"/>)");
    RobotState const inBase = TargetOf(*base, tilted);
    EXPECT_NEAR(inBase.a, 90.0f, 1e-3f);
    EXPECT_NEAR(inBase.c, 90.0f, 1e-3f);
    EXPECT_TRUE(inBase.posCartRobot.Equals(
        Matrix44::CreateRotation(90.0, 0.0, 90.0) * Matrix44::CreateTranslation(400, 0, 300), 1e-5f));
    auto const tool = Read(R"(<Relative MoType="carttool" A="90" AbortCondition="false"/>)");
    RobotState const inTool = TargetOf(*tool, tilted);
    // The left factor of the product is applied first, in the tool's own coordinates, so the
    // displacement stands to the left of the start pose.
    EXPECT_TRUE(inTool.posCartRobot.Equals(Matrix44::CreateRotation(90.0, 0.0, 0.0) * tilted.posCartRobot, 1e-5f));
    // Guards the comparison itself: with an untilted start both kinds of turn would agree and the
    // difference would go untested.
    EXPECT_FALSE(inTool.posCartRobot.Equals(inBase.posCartRobot, 1e-3f));
}

TEST_F(CommandRelativeTest, DisplacementsTheRobotCannotMakeAreDropped) {
    RobotState const start = StateAt({400, 0, 300});
    // The model cannot move in z, so the 50 is dropped without an error while the 10 in x still
    // applies.
    auto const flat = Read(R"(<Relative MoType="cartbase" x="10" z="50" AbortCondition="false"/>)", true,
                           std::make_unique<CapabilityKinematic>(true, true, false, true));
    ExpectNear(TargetOf(*flat, start).posCartRobot.GetTranslation(), {410, 0, 300}, 1e-3f);

    // Four joints, one external axis: a displacement of E2, which the robot
    // lacks, is refused.
    auto const withE2 =
        Read(R"(<Relative MoType="joint" a1="1" a4="4" a5="5" a6="6" e1="7" e2="8" AbortCondition="false"/>)");
    withE2->m_NrRobotJoints = 4;
    withE2->m_NrExternalJoints = 1;
    EXPECT_EQ(ErrorOf([&] { TargetOf(*withE2); }), "no external axis E2: the command on line 1 moves it by 8");
    auto const inTool = Read(R"(<Relative MoType="carttool" x="1" e3="-1" AbortCondition="false"/>)");
    // A negative displacement of a missing axis is refused too, and in a tool motion just as in a
    // joint motion.
    inTool->m_NrExternalJoints = 0;
    EXPECT_EQ(ErrorOf([&] { TargetOf(*inTool, start); }), "no external axis E3: the command on line 1 moves it by -1");
    // Unlike missing external axes, missing robot joints are ignored: a5 and a6 leave their
    // entries at 0. E1 keeps index 6 even though the robot has only four joints.
    auto const joints = Read(R"(<Relative MoType="joint" a1="1" a4="4" a5="5" a6="6" e1="7" AbortCondition="false"/>)");
    joints->m_NrRobotJoints = 4;
    joints->m_NrExternalJoints = 1;
    RobotState const target = TargetOf(*joints);
    float const expected[9] = {1, 0, 0, 4, 0, 0, 7, 0, 0};
    for (int i = 0; i < 9; ++i) {
        EXPECT_FLOAT_EQ(target.posJointSetPoint[i], expected[i]) << i;
    }

    // The constructor that takes a position and an orientation rejects the joint type.
    EXPECT_THROW(CommandRelative(offsets.Ref(), Vector3{}, Vector3{}, {0, 0, 0}, CommandRelative::joint, "#base",
                                 FullKinematic()),
                 std::logic_error);
    // Reading stays outside the check, so the unknown frame must surface only when the target is
    // computed.
    auto const unknown = Read(R"(<Relative MoType="cartbase" x="1" UserFrame="nowhere" AbortCondition="false"/>)");
    EXPECT_THROW(TargetOf(*unknown, start), UserFrameNotFoundException);
}

// A motion paused half way and resumed still ends where it would have ended;
// without a resume every planning starts from where the robot is.
TEST_F(CommandRelativeTest, AResumedMotionEndsWhereItWouldHaveEnded) {
    auto const atJoint = [](float a1) {
        RobotState s;
        s.posJointSetPoint[0] = a1;
        return s;
    };
    auto const joint = std::make_shared<CommandRelative>(
        offsets.Ref(), std::array<float, 9>{10, 0, 0, 0, 0, 0, 0, 0, 0}, FullKinematic());
    EXPECT_EQ(joint->m_MoType, CommandRelative::joint);
    EXPECT_EQ(joint->m_UserFrame, "#base");

    struct Step {
        char const* what;
        // Null means that the step only stores the state and asks for no resume.
        void (CommandRelative::*call)();
        float from; // A1 where the planning starts
        float to;   // the A1 it targets
    };
    // The steps share one command, so their order matters. The first run remembers start 35, and
    // the resume at 40 still aims at 35 + 10 = 45. The next plain planning remembers 40, so the
    // resume at 44 aims at 50; once the data is cleared, 44 leads to 54.
    Step const steps[] = {
        {"first run", nullptr, 35, 45},
        {"resumed at 40", &CommandRelative::RestoreStateForResume, 40, 45},
        {"the resume is used once", nullptr, 40, 50},
        {"a new pause keeps the last start", &CommandRelative::RestoreStateForResume, 44, 50},
        {"dropped resume data", &CommandRelative::ClearStateForResume, 44, 54},
    };
    for (Step const& s : steps) {
        SCOPED_TRACE(s.what);
        // Storing alone must not alter the next planning; steps one and three, which call nothing
        // else, show that.
        joint->StoreStateForResume();
        if (s.call != nullptr) {
            ((*joint).*(s.call))();
        }
        EXPECT_FLOAT_EQ(TargetOf(*joint, atJoint(s.from)).posJointSetPoint[0], s.to);
    }

    // The same for a Cartesian move: the remembered start pose is used.
    auto const line =
        std::make_shared<CommandRelative>(offsets.Ref(), Vector3{0, 0, 100}, Vector3{}, std::array<float, 3>{},
                                          CommandRelative::cartbase, "#base", FullKinematic());
    ExpectNear(TargetOf(*line, StateAt({400, 0, 200})).posCartRobot.GetTranslation(), {400, 0, 300}, 1e-3f);
    // No store call precedes this: the planning above already remembered z 200, so starting from
    // 260 still ends at 300. The planning after it finds the resume used up and goes from 300 to
    // 400.
    line->RestoreStateForResume();
    ExpectNear(TargetOf(*line, StateAt({400, 0, 260})).posCartRobot.GetTranslation(), {400, 0, 300}, 1e-3f);
    ExpectNear(TargetOf(*line, StateAt({400, 0, 300})).posCartRobot.GetTranslation(), {400, 0, 400}, 1e-3f);
}

} // namespace
} // namespace Tarvik::Programs
