#include "kinematics/RobotKinematicCartesian1Axis.h"
#include "kinematics/ToolStatic.h"

#include <gtest/gtest.h>

namespace Tarvik::Kinematic {
namespace {

TEST(KinematicState, TranslationsOfKnownAndUnknownNumbers) {
    struct Case {
        int state;
        char const* user;
        char const* log;
    };
    for (Case const c :
         {Case{0, "No error", "KinOK"}, Case{-1, "General error", "ERROR-General"},
          Case{13, "Joint limit min reached", "ERROR-JointLimit"},
          Case{14, "Joint limit max reached", "ERROR-JointLimit"},
          Case{33, "Virtual box violated in Y-", "ERROR-VBoxY-"}, Case{99, "Motion not allowed", "MotionNotAllowed"},
          Case{20, "Error 20", "ERROR-20"}, Case{-5, "Error -5", "ERROR--5"}}) {
        EXPECT_EQ(TranslateKinError(c.state), c.user) << c.state;
        EXPECT_EQ(TranslateKinErrorLog(c.state), c.log) << c.state;
    }
    EXPECT_EQ(TranslateKinErrorLog(ErrOutOfReach), "ERROR-KinReach");
}

class VirtualBox : public ::testing::Test {
protected:
    VirtualBox() {
        model.virtualBoxEnabled = true;
        model.virtualBoxMin = {-100.0f, -100.0f, 0.0f};
        model.virtualBoxMax = {100.0f, 100.0f, 500.0f};
    }

    // The error code of the check, 0 when it passes.
    int Check(DataTypes::Vector3 newPos, DataTypes::Vector3 oldPos) const {
        try {
            model.CheckVirtualBox(newPos, oldPos);
            return 0;
        } catch (VirtualBoxException const& e) {
            return e.GetErrorCode();
        }
    }

    RobotKinematicCartesian1Axis model;
};

TEST_F(VirtualBox, RefusesOnlyMotionFurtherOut) {
    EXPECT_EQ(Check({50, 0, 100}, {0, 0, 100}), 0);
    EXPECT_EQ(Check({101, 0, 100}, {100, 0, 100}), ErrVirtualBoxXPos);
    EXPECT_EQ(Check({-101, 0, 100}, {-100, 0, 100}), ErrVirtualBoxXNeg);
    EXPECT_EQ(Check({0, 120, 100}, {0, 110, 100}), ErrVirtualBoxYPos);
    EXPECT_EQ(Check({0, -120, 100}, {0, -110, 100}), ErrVirtualBoxYNeg);
    EXPECT_EQ(Check({0, 0, 501}, {0, 0, 500}), ErrVirtualBoxZPos);
    EXPECT_EQ(Check({0, 0, -1}, {0, 0, 0}), ErrVirtualBoxZNeg);
    // Outside already: standing still or moving back in passes.
    EXPECT_EQ(Check({150, 0, 100}, {150, 0, 100}), 0);
    EXPECT_EQ(Check({140, 0, 100}, {150, 0, 100}), 0);
    // X is tested before Y.
    EXPECT_EQ(Check({150, 150, 100}, {0, 0, 100}), ErrVirtualBoxXPos);
}

TEST_F(VirtualBox, InactiveBoxRefusesNothing) {
    model.virtualBoxEnabled = false;
    EXPECT_EQ(Check({1000, 1000, 1000}, {0, 0, 0}), 0);
}

TEST(VirtualBoxException, CaughtAsKinematicExceptionKeepsItsCodeAndText) {
    try {
        throw VirtualBoxExceptionYNeg();
    } catch (KinematicException const& e) {
        EXPECT_EQ(e.GetErrorCode(), 33);
        EXPECT_STREQ(e.what(), "Virtual box violated in Y-");
    }
}

TEST(RobotKinematic, JointTransformConvertsUserAndInternalValues) {
    RobotKinematicCartesian1Axis model;
    model.brandTrafoJointDirections[1] = -1.0f;
    model.brandTrafoJointOffsets[1] = 90.0f;
    float values[9] = {0, 30, 0, 0, 0, 0, 0, 0, 0};
    float z = 5.0f;
    model.zOffset = 2.0f;
    model.KinAdaptorToInternalFormat(values, z);
    EXPECT_FLOAT_EQ(values[1], 60.0f);
    EXPECT_FLOAT_EQ(z, 7.0f);

    model.joints[1] = 60.0f;
    float user[9];
    model.GetJoints(user);
    EXPECT_FLOAT_EQ(user[1], 30.0f);
}

TEST(RobotKinematic, EmptyToolMountsToolNoneAndClonesShareTheTool) {
    RobotKinematicCartesian1Axis model;
    model.SetTool(nullptr);
    ASSERT_NE(model.tool, nullptr);
    EXPECT_NE(dynamic_cast<Tool::ToolNone*>(model.tool.get()), nullptr);

    auto tool = std::make_shared<Tool::ToolStatic>();
    tool->filename = "Grippers/Vacuum.xml";
    model.SetTool(tool);
    auto const copy = model.clone();
    EXPECT_EQ(copy->tool, tool);
    EXPECT_EQ(copy->kinematicType, "RobotKinematicCartesian1Axis");
    EXPECT_EQ(copy->tool->filename, "Grippers/Vacuum.xml");
}

TEST(Tool, StatesAreClampedAndFollowTheMotionScale) {
    Tool::ToolNone tool;
    tool.SetTargetState(150.0f);
    EXPECT_FLOAT_EQ(tool.targetState, 100.0f);
    tool.SetTargetState(-3.0f);
    EXPECT_FLOAT_EQ(tool.targetState, 0.0f);

    tool.motionMin = 10.0f;
    tool.motionScale = 0.5f; // MotionMin 10, MotionMax 60
    tool.SetCurrentState(40.0f);
    EXPECT_FLOAT_EQ(tool.hwPosition, 30.0f);
    tool.SetHWPosition(35.0f);
    EXPECT_FLOAT_EQ(tool.targetState, 50.0f);
    EXPECT_FLOAT_EQ(tool.currentState, 50.0f);

    tool.targetState = 98.0f;
    tool.JogGripper(5.0f);
    EXPECT_FLOAT_EQ(tool.targetState, 100.0f);
}

TEST(Tool, NamesAndCreation) {
    EXPECT_EQ(Tool::CreateTool(""), nullptr);
    Tool::ToolNone tool;
    tool.filename = "MyRobots/Demo/Gripper.xml";
    EXPECT_EQ(tool.GetFilenameNonTemporary(), "Gripper.xml");
    tool.filename = "Grippers/Gripper.xml";
    EXPECT_EQ(tool.GetFilenameNonTemporary(), "Grippers/Gripper.xml");
}

} // namespace
} // namespace Tarvik::Kinematic
