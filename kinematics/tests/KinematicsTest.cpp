/*
 * Checks how a model holds its tool and how a tool converts its state. The mounted tool is shared
 * with the caller through its pointer, while a clone of the model gets a tool of its own with the
 * same class and values, so later changes to the mounted one do not reach it.
 */
#include "kinematics/RobotKinematicCartesian.h"
#include "kinematics/ToolStatic.h"

#include <gtest/gtest.h>

namespace Tarvik::Kinematic {
namespace {

TEST(RobotKinematic, EmptyToolMountsToolNoneAndClonesHoldACopyOfTheTool) {
    RobotKinematicCartesian1Axis model;
    model.SetTool(nullptr);
    ASSERT_NE(model.tool, nullptr);
    EXPECT_NE(dynamic_cast<Tool::ToolNone*>(model.tool.get()), nullptr);

    auto tool = std::make_shared<Tool::ToolStatic>();
    tool->filename = "Grippers/Vacuum.xml";
    tool->transform.SetTranslation(0.0f, 0.0f, 95.0f);
    tool->SetCurrentState(30.0f);
    model.SetTool(tool);
    EXPECT_EQ(model.tool, tool);
    auto const copy = model.clone();
    EXPECT_EQ(copy->kinematicType, "RobotKinematicCartesian1Axis");
    ASSERT_NE(copy->tool, nullptr);
    EXPECT_NE(copy->tool, tool);
    EXPECT_NE(dynamic_cast<Tool::ToolStatic*>(copy->tool.get()), nullptr);
    EXPECT_EQ(copy->tool->filename, "Grippers/Vacuum.xml");
    EXPECT_EQ(copy->tool->transform, tool->transform);
    EXPECT_EQ(copy->tool->currentState.load(), 30.0f);
    // The mounted tool changes on; the copy keeps its state.
    tool->SetCurrentState(90.0f);
    EXPECT_EQ(copy->tool->currentState.load(), 30.0f);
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
    // Position is minimum plus state times scale: 10 + 40 * 0.5 = 30.
    EXPECT_FLOAT_EQ(tool.hwPosition, 30.0f);
    tool.SetHWPosition(35.0f);
    // The way back is (35 - 10) / 0.5 = 50, and it sets target and current state alike.
    EXPECT_FLOAT_EQ(tool.targetState, 50.0f);
    EXPECT_FLOAT_EQ(tool.currentState, 50.0f);

    tool.targetState = 98.0f;
    // Jogging adds to the target and is clamped as well: 98 + 5 ends at 100.
    tool.JogGripper(5.0f);
    EXPECT_FLOAT_EQ(tool.targetState, 100.0f);
}

TEST(Tool, NamesAndCreation) {
    EXPECT_EQ(Tool::CreateTool(""), nullptr);
    Tool::ToolNone tool;
    tool.filename = "MyRobots/Demo/Gripper.xml";
    // The leading MyRobots/Demo/ is dropped, whereas a Grippers/ folder stays part of the name.
    EXPECT_EQ(tool.GetFilenameNonTemporary(), "Gripper.xml");
    tool.filename = "Grippers/Gripper.xml";
    EXPECT_EQ(tool.GetFilenameNonTemporary(), "Grippers/Gripper.xml");
}

} // namespace
} // namespace Tarvik::Kinematic
