#include "programs/commands/CommandJointToCart.h"

#include "programs/tests/CommandMotionTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace Tarvik::Programs {
namespace {

using Logging::LogLevel;
using namespace MotionTest;

constexpr float JointTolerance = 0.02f; // degrees, through a float pose and angles

class CommandJointToCartTest : public ::testing::Test {
protected:
    std::shared_ptr<CommandJointToCart> Read(std::string const& xml, bool quiet = true) {
        auto command = std::make_shared<CommandJointToCart>(offsets.Ref(), "#base", six.arm.clone());
        command->m_Memory = &memory;
        Element element(xml);
        command->ReadXML(element.get(), quiet);
        return command;
    }

    // The element that targets the pose of these joints, given in the frame.
    static std::string ElementFor(Matrix44 const& pose, DataTypes::UserFrame const& frame, char const* frameName) {
        Vector3 p;
        Vector3 abc;
        frame.GetPose(pose, p, abc);
        char text[512];
        std::snprintf(
            text, sizeof(text),
            R"(<JointToCart x="%.5f" y="%.5f" z="%.5f" a="%.6f" b="%.6f" c="%.6f" e1="12" UserFrame="%s" velPercent="40" AbortCondition="false"/>)",
            p.x, p.y, p.z, abc.x, abc.y, abc.z, frameName);
        return text;
    }

    static RobotState AtJoints(float const (&joints)[9]) {
        RobotState state;
        std::copy(std::begin(joints), std::end(joints), std::begin(state.posJointSetPoint));
        return state;
    }

    static void ExpectJoints(RobotState const& target, float const (&expected)[9], int count = 6) {
        for (int i = 0; i < count; ++i) {
            EXPECT_NEAR(target.posJointSetPoint[i], expected[i], JointTolerance) << "joint " << i;
        }
    }

    SixAxisArm six;
    UserFramesFixture frames;
    ProgramMemory memory;
    Offsets offsets;
    Tarvik::Test::LogCapture logs;
};

TEST_F(CommandJointToCartTest, ReadsElementsAndRefusesBrokenOnes) {
    struct Case {
        char const* xml;
        bool valid;
        char const* frame;
        float velPercent, acc, smooth;
        char const* error;
    };
    Case const cases[] = {
        {R"(<JointToCart x="1" velPercent="40" acc="60" smooth="5" UserFrame="turned" AbortCondition="false"/>)", true,
         "turned", 40, 60, 5, nullptr},
        // Missing speeds are 0 for all three, as for Linear.
        {R"(<JointToCart x="1" UserFrame="" AbortCondition="false"/>)", true, "#base", 0, 0, 0, nullptr},
        {R"(<JointToCart Source="Variable" VariableName="P" AbortCondition="false"/>)", true, "#base", 0, 0, 0,
         nullptr},
        {R"(<JointToCart x="1"/>)", false, "#base", 30, 30, 30,
         "Could not read CommandJointToCart, incomplete arguments"},
        {R"(<JointToCart Source="variable" VariableName="p"/>)", false, "#base", 30, 30, 30,
         "Could not read CommandJointToCart, incomplete arguments"},
        {R"(<JointToCart Source="cart" AbortCondition="false"/>)", false, "#base", 30, 30, 30,
         "ERROR: could not read CommandJointToCart, wrong source type!"},
        {R"(<JointToCart Source="variable" AbortCondition="false"/>)", false, "#base", 30, 30, 30,
         "Could not read JointToCart command: Could not find attribute 'VariableName'"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.xml);
        logs.Clear();
        auto const command = Read(c.xml);
        EXPECT_EQ(command->m_Valid, c.valid);
        EXPECT_EQ(command->m_UserFrame, c.frame);
        EXPECT_FLOAT_EQ(command->m_VelocityPercent, c.velPercent);
        EXPECT_FLOAT_EQ(command->m_Acceleration, c.acc);
        EXPECT_FLOAT_EQ(command->m_Smooth, c.smooth);
        ExpectReadError(logs, c.error);
    }

    logs.Clear();
    auto const numbers = Read(
        R"(<JointToCart Nr="5" x="1" y="2" z="3" a="4" b="5" c="6" e1="7" velPercent="40" AbortCondition="false"/>)",
        false);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "   Nr. 5: JointToCart 1.0 2.0 3.0 -- 4.0 5.0 6.0  Ext 7.0 0.0 0.0   "
                                              "with vel 40.0%, acc 0.0%, smooth 0.0%, abortcond false"));
    EXPECT_EQ(numbers->ToString(),
              "Command JointToCart Pos 1.0 2.0 3.0 Ori 4.0 5.0 6.0 Ext 7.0 0.0 0.0 - Pre: -42 - Succ: -2 -2 -2");
    Read(R"(<JointToCart Nr="6" Source="variable" VariableName="Place" AbortCondition="false"/>)", false);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "   Nr. 6: JointToCart by Variable place  with vel 0.0%, acc 0.0%, "
                                              "smooth 0.0%, abortcond false"));
}

// The pose of known joints, given in the base or in a turned user frame,
// comes back as those joints; the external axes are the target's own.
TEST_F(CommandJointToCartTest, InverseKinematicsGivesTheJointsOfThePose) {
    float const q[9] = {10, -20, 30, 15, 40, 25, 0, 0, 0};
    float const nearby[9] = {12, -18, 28, 10, 35, 20, 0, 0, 0};
    Matrix44 const pose = six.PoseOf(q);

    struct Case {
        char const* frameName;
        DataTypes::UserFrame frame;
    };
    for (Case const& c : {Case{"#base", UserFramesSingleton::m_EmptyFrame}, Case{"turned", TurnedFrame()}}) {
        SCOPED_TRACE(c.frameName);
        auto const command = Read(ElementFor(pose, c.frame, c.frameName));
        ASSERT_TRUE(command->m_Valid);
        Speeds speeds;
        RobotState const target = TargetOf(*command, AtJoints(nearby), &speeds);
        ExpectJoints(target, q);
        EXPECT_FLOAT_EQ(target.posJointSetPoint[6], 12.0f);
        ExpectNear(target.posCartRobot.GetTranslation(), pose.GetTranslation(), 1e-2f);
        EXPECT_FLOAT_EQ(speeds.velPercent, 40.0f);
    }

    // A variable's external axes stay although A1 to A6 are recomputed.
    RobotState place;
    place.posCartRobot = pose;
    place.UpdateABC();
    place.posJointSetPoint[0] = 99.0f;
    place.posJointSetPoint[6] = 300.0f;
    memory.SetVariable(MemoryPosition("place", place, false), StoreContentType::JointsAndCartesian, true);
    auto const variable = Read(R"(<JointToCart Source="variable" VariableName="PLACE" AbortCondition="false"/>)");
    RobotState const target = TargetOf(*variable, AtJoints(nearby));
    ExpectJoints(target, q);
    EXPECT_FLOAT_EQ(target.posJointSetPoint[6], 300.0f);
}

// The solution is sought from the joints at which the motion starts: the
// same pose reached with the wrist turned over comes back turned over.
TEST_F(CommandJointToCartTest, TheStartOfTheMotionChoosesTheSolution) {
    float const q[9] = {10, -20, 30, 15, 40, 25, 0, 0, 0};
    float const flipped[9] = {10, -20, 30, 15 - 180, -40, 25 - 180, 0, 0, 0};
    Matrix44 const pose = six.PoseOf(q);
    ASSERT_TRUE(six.PoseOf(flipped).Equals(pose, 1e-3f));
    auto const command = Read(ElementFor(pose, UserFramesSingleton::m_EmptyFrame, "#base"));

    ExpectJoints(TargetOf(*command, AtJoints(q)), q);
    ExpectJoints(TargetOf(*command, AtJoints(flipped)), flipped);
}

// The command solves on the copy of the model it was given when it was made:
// a later change of the robot's own model does not reach it.
TEST_F(CommandJointToCartTest, SolvesOnItsOwnCopyOfTheModel) {
    float const q[9] = {10, -20, 30, 15, 40, 25, 0, 0, 0};
    Matrix44 const pose = six.PoseOf(q);
    std::string const xml = ElementFor(pose, UserFramesSingleton::m_EmptyFrame, "#base");
    auto const before = Read(xml);

    six.arm.lx6 += 40.0f;
    six.arm.SetJoints(q, false);
    auto const after = Read(xml);

    ExpectJoints(TargetOf(*before, AtJoints(q)), q);
    RobotState const moved = TargetOf(*after, AtJoints(q));
    bool differs = false;
    for (int i = 0; i < 6; ++i) {
        differs = differs || std::fabs(moved.posJointSetPoint[i] - q[i]) > 0.1f;
    }
    EXPECT_TRUE(differs);
}

TEST_F(CommandJointToCartTest, UnreachableTargetsFailWhenPlanned) {
    auto const far = Read(R"(<JointToCart x="5000" y="0" z="400" AbortCondition="false"/>)");
    EXPECT_TRUE(far->m_Valid);
    float const q[9] = {10, -20, 30, 15, 40, 25, 0, 0, 0};
    EXPECT_THROW(TargetOf(*far, AtJoints(q)), Kinematic::KinematicException);

    auto const unknownFrame = Read(R"(<JointToCart x="400" UserFrame="nowhere" AbortCondition="false"/>)");
    EXPECT_THROW(TargetOf(*unknownFrame, AtJoints(q)), UserFrameNotFoundException);

    auto const noModel = std::make_shared<CommandJointToCart>(offsets.Ref(), "#base", nullptr);
    EXPECT_EQ(ErrorOf([&] { TargetOf(*noModel); }),
              "CommandJointToCart: no kinematic model to compute the target joints");
}

} // namespace
} // namespace Tarvik::Programs

namespace Tarvik::Programs {
namespace {

// A target more than a quarter turn away on a joint whose limits allow a
// whole turn is a motion of many cycles, no one-cycle rollover: its joints
// are solved (the limits are the planning check's, which walks the path).
TEST_F(CommandJointToCartTest, ATargetAQuarterTurnAwayIsNoRollover) {
    six.arm.jointLimits[5] = {-350.0f, 350.0f};
    float const q[9] = {10, -20, 30, 15, 40, 25, 0, 0, 0};
    float const start[9] = {10, -20, 30, 15, 40, 25 - 100, 0, 0, 0};
    auto const command = Read(ElementFor(six.PoseOf(q), UserFramesSingleton::m_EmptyFrame, "#base"));
    ASSERT_TRUE(command->m_Valid);
    ExpectJoints(TargetOf(*command, AtJoints(start)), q);
}

} // namespace
} // namespace Tarvik::Programs
