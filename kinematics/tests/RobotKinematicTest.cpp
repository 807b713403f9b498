/*
 * Checks the conversion between user and internal joint values, the joint limits, external axes,
 * solving for a Cartesian target, and copying of a kinematic model. BaseTestKinematic serves as
 * the concrete model, and the tests set and read its fields directly. Joint arrays have nine
 * slots: external axis number k uses slot 6 + k for position, limits and speeds, and slot k in the
 * externalAxis arrays. AddExternalAxis fills those slots, and the offset functions then turn joint
 * positions into a shift of a pose or point.
 */
#include "kinematics/tests/BaseTestKinematic.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace Tarvik::Kinematic {
namespace {

using Tarvik::Test::LogCapture;
using Test::BaseTestKinematic;

TEST(JointTransform, UserAndInternalValuesConvertBothWays) {
    BaseTestKinematic model;
    // Identity transform: GetJoints returns exactly what was stored.
    float const stored[9] = {1.5f, -2.25f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, -9.0f};
    model.ResetLastJoints(stored);
    float out[9];
    model.GetJoints(out);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(out[i], stored[i]) << i;
    }

    // Internal value = user value * direction + offset, so 30 becomes 30 * -1 + 90 = 60, and the
    // way back is (60 - 90) / -1 = 30.
    model.brandTrafoJointDirections[2] = -1.0f;
    model.brandTrafoJointOffsets[2] = 90.0f;
    // A nonzero speed beforehand makes visible that ResetLastJoints clears it.
    model.lastJointVelocities[2] = 12.0f;
    float const user[9] = {0, 0, 30, 0, 0, 0, 0, 0, 0};
    model.ResetLastJoints(user);
    EXPECT_FLOAT_EQ(model.joints[2], 60.0f);
    EXPECT_EQ(model.lastJointVelocities[2], 0.0f);
    model.GetJoints(out);
    EXPECT_FLOAT_EQ(out[2], 30.0f);

    float values[9] = {0, 0, 30, 0, 0, 0, 0, 0, 0};
    float z = 100.0f;
    model.zOffset = 12.5f;
    // Converts in place: the joints by the same rule, and z by adding zOffset, 100 + 12.5 = 112.5.
    model.KinAdaptorToInternalFormat(values, z);
    EXPECT_FLOAT_EQ(values[2], 60.0f);
    EXPECT_FLOAT_EQ(z, 112.5f);
}

TEST(JointTransform, LimitsAreStoredInternalAndOrderedForANegativeDirection) {
    BaseTestKinematic model;
    model.brandTrafoJointDirections[2] = -1.0f;
    model.brandTrafoJointOffsets[2] = 90.0f;
    model.brandTrafoJointOffsets[0] = 10.0f;
    RobotKinematic::Limit limits[9]{};
    limits[0] = {-120.0f, 120.0f};
    limits[2] = {-10.0f, 100.0f};
    model.SetMinMaxValues(limits);
    EXPECT_EQ(model.jointLimits[0], (RobotKinematic::Limit{-110.0f, 130.0f}));
    // -10 -> 100 and 100 -> -10: stored smaller first.
    EXPECT_EQ(model.jointLimits[2], (RobotKinematic::Limit{-10.0f, 100.0f}));

    RobotKinematic::Limit back[9]{};
    // The way back has to sort as well: -10 gives (-10 - 90) / -1 = 100 and 100 gives -10, so the
    // caller would otherwise get the maximum first.
    model.GetMinMaxValues(back);
    EXPECT_EQ(back[0], limits[0]);
    EXPECT_EQ(back[2], limits[2]);

    std::array<std::array<float, 2>, 9> asArrays{};
    asArrays[2] = {-10.0f, 100.0f};
    BaseTestKinematic other;
    other.brandTrafoJointDirections[2] = -1.0f;
    other.brandTrafoJointOffsets[2] = 90.0f;
    other.SetMinMaxValues(asArrays);
    EXPECT_EQ(other.jointLimits[2], (RobotKinematic::Limit{-10.0f, 100.0f}));
}

TEST(JointTransform, LimitsOfAJointWithoutDirectionAreNotConverted) {
    BaseTestKinematic model;
    model.jointLimits[7] = {-5.0f, 5.0f};
    model.brandTrafoJointDirections[7] = 0.0f;
    // Filled with values that no conversion here gives, so a slot left alone can be told from one
    // written as 0.
    RobotKinematic::Limit out[9];
    for (auto& limit : out) {
        limit = {111.0f, 222.0f};
    }
    LogCapture log;
    // A direction of 0 cannot be undone, so that joint is skipped and the caller's entry stays as
    // passed in. A caller must therefore fill its array beforehand. The other joints are still
    // converted.
    model.GetMinMaxValues(out);
    EXPECT_EQ(out[7], (RobotKinematic::Limit{111.0f, 222.0f}));
    EXPECT_EQ(out[6], (RobotKinematic::Limit{0.0f, 0.0f}));
    EXPECT_TRUE(log.Contains(Logging::LogLevel::ERROR, "Error while converting kinematic limits: "
                                                       "brandTrafoJointDirections for axis 7 is 0, skipping axis"));
}

// Builds an axis that keeps its default joint mode, which gives it the finite limits -100 and 900.
// number counts from 0, so 0 is the first external axis. Tests change single fields afterwards to
// tell axes apart.
Hardware::ExternalAxis Axis(int number, Hardware::ExternalAxis::ExternalAxisKinematic kinematic, int angle,
                            double lz0) {
    Hardware::ExternalAxis axis;
    axis.number = number;
    axis.kinematic = kinematic;
    axis.directionAngleToY = angle;
    axis.lz0 = lz0;
    axis.minimum = -100.0;
    axis.maximum = 900.0;
    axis.maxVelocity = 50.0;
    axis.acceleration = 200.0;
    axis.accelerationIncrement = 800.0;
    return axis;
}

TEST(ExternalAxes, AnAxisBringsItsLimitsSpeedsAndGeometry) {
    BaseTestKinematic model;
    LogCapture log;
    model.AddExternalAxis(Axis(0, Hardware::ExternalAxis::Dependent, 180, 250.0));
    EXPECT_TRUE(model.externalAxisPresent[0]);
    EXPECT_FALSE(model.externalAxisIndependent[0]);
    EXPECT_EQ(model.externalAxisBase[0], (DataTypes::Vector3{0.0f, 0.0f, 250.0f}));
    EXPECT_EQ(model.directionAngleToY[0], 180);
    EXPECT_EQ(model.jointLimits[6], (RobotKinematic::Limit{-100.0f, 900.0f}));
    EXPECT_EQ(model.maxJointVelocities[6], 50.0f);
    EXPECT_EQ(model.maxJointAccelerations[6], 200.0f);
    EXPECT_EQ(model.jointAccelerationIncs[6], 800.0f);
    EXPECT_EQ(model.externalAxisCount, 1);
    EXPECT_TRUE(log.Contains(Logging::LogLevel::INFO, "Kin: Ext0 - lz0: 250.0  DirectionAngleToY: 180  Min: -100.0  "
                                                      "Max: 900.0  -  MaxVel: 50.0  -  MaxAcc: 200.0"));

    // A velocity axis has no position limits, so its limit check never fires.
    Hardware::ExternalAxis velocityAxis = Axis(1, Hardware::ExternalAxis::Independent, 0, 250.0);
    // Has to be set before the axis is added, since AddExternalAxis chooses the limits by it: -inf
    // and inf take the place of -100 and 900.
    velocityAxis.jointMode = Hardware::ExternalAxis::Velocity;
    model.AddExternalAxis(velocityAxis);
    EXPECT_TRUE(std::isinf(model.jointLimits[7].first) && model.jointLimits[7].first < 0);
    EXPECT_TRUE(std::isinf(model.jointLimits[7].second) && model.jointLimits[7].second > 0);
    EXPECT_EQ(model.externalAxisBase[1], (DataTypes::Vector3{0.0f, 0.0f, 0.0f})); // lz0 of an independent axis
    EXPECT_EQ(model.externalAxisCount, 2);
    // The log shows lz0 as configured, 250, although the base of this independent axis stays at 0.
    EXPECT_TRUE(log.Contains(Logging::LogLevel::INFO, "Kin: Ext1 - lz0: 250.0  DirectionAngleToY: 0  Min: -inf  "
                                                      "Max: inf  -  MaxVel: 50.0  -  MaxAcc: 200.0"));
    // The joint is far out and its speed is negative too, so it is still moving away. Even -1e30
    // is not below -inf, so there is nothing to throw for.
    model.lastJointVelocities[7] = -100.0f;
    float const farOut[9] = {0, 0, 0, 0, 0, 0, 0, -1.0e30f, 0};
    EXPECT_NO_THROW(model.CheckJointLimitsExternal(farOut));
}

TEST(ExternalAxes, AFourthAxisIsRefused) {
    BaseTestKinematic model;
    LogCapture log;
    // Number 3 would need joint slot 9, one past the end. The axis is dropped whole and not
    // squeezed into the last slot, which the check of slot 8 confirms.
    model.AddExternalAxis(Axis(3, Hardware::ExternalAxis::Dependent, 0, 10.0));
    EXPECT_TRUE(log.Contains(Logging::LogLevel::ERROR, "Cannot add more then 3 External Joints!"));
    EXPECT_EQ(model.externalAxisCount, 0);
    for (int k = 0; k < 3; ++k) {
        EXPECT_FALSE(model.externalAxisPresent[k]);
    }
    EXPECT_EQ(model.jointLimits[8], (RobotKinematic::Limit{0.0f, 0.0f}));
}

// Each axis keeps its slot: E3 behind a free E2 counts and shifts the robot.
TEST(ExternalAxes, EveryPresentSlotCountsAndShifts) {
    BaseTestKinematic model;
    model.AddExternalAxis(Axis(0, Hardware::ExternalAxis::Dependent, 0, 10.0));
    model.AddExternalAxis(Axis(2, Hardware::ExternalAxis::Dependent, 0, 20.0));
    EXPECT_EQ(model.externalAxisCount, 3); // the slots in use, E3 the highest
    // The count spans the gap, so code that loops up to it still has to ask externalAxisPresent
    // for each slot.
    EXPECT_FALSE(model.externalAxisPresent[1]);
    float const q[9] = {0, 0, 0, 0, 0, 0, 100.0f, 0, 300.0f};
    // y sums the two positions, 100 + 300, and z the two heights, 10 + 20.
    EXPECT_EQ(model.ComputeLinearAxisPositionOffset(q), (DataTypes::Vector3{0.0f, 400.0f, 30.0f}));
    // An independent axis in the gap changes neither count nor shift; its height of 30 is left
    // out.
    model.AddExternalAxis(Axis(1, Hardware::ExternalAxis::Independent, 0, 30.0));
    EXPECT_EQ(model.externalAxisCount, 3);
    EXPECT_EQ(model.ComputeLinearAxisPositionOffset(q), (DataTypes::Vector3{0.0f, 400.0f, 30.0f}));

    BaseTestKinematic second;
    second.AddExternalAxis(Axis(1, Hardware::ExternalAxis::Dependent, 0, 5.0));
    EXPECT_EQ(second.externalAxisCount, 2);
    float const e2[9] = {0, 0, 0, 0, 0, 0, 0, 70.0f, 0};
    EXPECT_EQ(second.ComputeLinearAxisPositionOffset(e2), (DataTypes::Vector3{0.0f, 70.0f, 5.0f}));
}

TEST(ExternalAxes, TheShiftFollowsTheMountingDirection) {
    struct Case {
        int angle;
        DataTypes::Vector3 shift;
    };
    // A travel of 500 goes to +x for -90, -x for 90, -y for 180 and +y for 0. 45 gives the same as
    // 0 and is not split between the axes. z is the lz0 of 40 in each case.
    for (Case const c :
         {Case{-90, {500.0f, 0.0f, 40.0f}}, Case{90, {-500.0f, 0.0f, 40.0f}}, Case{180, {0.0f, -500.0f, 40.0f}},
          Case{0, {0.0f, 500.0f, 40.0f}}, Case{45, {0.0f, 500.0f, 40.0f}}}) {
        BaseTestKinematic model;
        model.AddExternalAxis(Axis(0, Hardware::ExternalAxis::Dependent, c.angle, 40.0));
        float const q[9] = {0, 0, 0, 0, 0, 0, 500.0f, 0, 0};

        DataTypes::Matrix44 pose;
        pose.SetTranslation(1.0f, 2.0f, 3.0f);
        // The shift is returned, added to the pose's translation in place and kept per axis in
        // externalAxisShift.
        EXPECT_EQ(model.AddLinearAxisPositionOffset(q, pose), c.shift) << c.angle;
        EXPECT_EQ(pose.GetTranslation(), (DataTypes::Vector3{1.0f, 2.0f, 3.0f} + c.shift)) << c.angle;
        EXPECT_EQ(model.externalAxisShift[0], c.shift) << c.angle;
        // Returns the shift with the same sign as adding does, so the result is the offset itself
        // and not the change made to the pose.
        EXPECT_EQ(model.SubtractLinearAxisPositionOffset(q, pose), c.shift) << c.angle;
        EXPECT_EQ(pose.GetTranslation(), (DataTypes::Vector3{1.0f, 2.0f, 3.0f})) << c.angle;

        DataTypes::Vector3 point{10.0f, 20.0f, 30.0f};
        // The overloads for a point run in the other order, subtract first, and must also end at
        // the start value.
        model.SubtractLinearAxisPositionOffset(q, point);
        EXPECT_EQ(point, (DataTypes::Vector3{10.0f, 20.0f, 30.0f} - c.shift)) << c.angle;
        model.AddLinearAxisPositionOffset(q, point);
        EXPECT_EQ(point, (DataTypes::Vector3{10.0f, 20.0f, 30.0f})) << c.angle;
    }
}

TEST(ExternalAxes, AnIndependentAxisDoesNotShift) {
    BaseTestKinematic model;
    model.AddExternalAxis(Axis(0, Hardware::ExternalAxis::Independent, 180, 40.0));
    float const q[9] = {0, 0, 0, 0, 0, 0, 500.0f, 0, 0};
    DataTypes::Vector3 point{1.0f, 2.0f, 3.0f};
    // Neither the travel of 500 nor the lz0 of 40 reaches the point.
    EXPECT_EQ(model.AddLinearAxisPositionOffset(q, point), (DataTypes::Vector3{0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(point, (DataTypes::Vector3{1.0f, 2.0f, 3.0f}));
}

TEST(ExternalAxes, RemovingAnAxisFreesOnlyItsSlot) {
    BaseTestKinematic model;
    model.AddExternalAxis(Axis(0, Hardware::ExternalAxis::Dependent, 0, 10.0));
    // The later axes get some values of their own, so data that moved between slots on a removal
    // would show up below.
    Hardware::ExternalAxis second = Axis(1, Hardware::ExternalAxis::Independent, 90, 20.0);
    second.minimum = -5.0;
    second.maxVelocity = 7.0;
    model.AddExternalAxis(second);
    Hardware::ExternalAxis third = Axis(2, Hardware::ExternalAxis::Dependent, 180, 30.0);
    third.maximum = 33.0;
    third.acceleration = 9.0;
    model.AddExternalAxis(third);

    model.RemoveExternalAxis(3); // no such slot: nothing happens
    EXPECT_EQ(model.externalAxisCount, 3);

    model.RemoveExternalAxis(0);
    // Slot 2 is still in use, so the count stays 3 although two axes are left.
    EXPECT_EQ(model.externalAxisCount, 3);
    EXPECT_FALSE(model.externalAxisPresent[0]);
    EXPECT_TRUE(model.externalAxisPresent[1]);
    EXPECT_TRUE(model.externalAxisIndependent[1]);
    EXPECT_EQ(model.directionAngleToY[1], 90);
    EXPECT_EQ(model.jointLimits[7], (RobotKinematic::Limit{-5.0f, 900.0f}));
    EXPECT_EQ(model.maxJointVelocities[7], 7.0f);
    EXPECT_TRUE(model.externalAxisPresent[2]);
    EXPECT_FALSE(model.externalAxisIndependent[2]);
    EXPECT_EQ(model.externalAxisBase[2], (DataTypes::Vector3{0.0f, 0.0f, 30.0f}));
    EXPECT_EQ(model.directionAngleToY[2], 180);
    EXPECT_EQ(model.jointLimits[8], (RobotKinematic::Limit{-100.0f, 33.0f}));
    EXPECT_EQ(model.maxJointAccelerations[8], 9.0f);

    // The third axis still shifts through its own slot 8; slot 6 no longer shifts.
    float const q[9] = {0, 0, 0, 0, 0, 0, 40.0f, 0, 50.0f};
    // Angle 180 turns the 50 in slot 8 into y = -50, and z is this axis's own 30. The 40 in slot 6
    // is ignored.
    EXPECT_EQ(model.ComputeLinearAxisPositionOffset(q), (DataTypes::Vector3{0.0f, -50.0f, 30.0f}));

    model.RemoveExternalAxis(0); // already free: nothing
    model.RemoveExternalAxis(2);
    EXPECT_EQ(model.externalAxisCount, 2);
    // The count drops from 2 straight to 0, because slot 0 was freed earlier.
    model.RemoveExternalAxis(1);
    EXPECT_EQ(model.externalAxisCount, 0);
    EXPECT_EQ(model.ComputeLinearAxisPositionOffset(q), (DataTypes::Vector3{0.0f, 0.0f, 0.0f}));
}

TEST(TranslateCartBaseToJoints, SolvesOnACopyAndKeepsTheCallersExternalAxes) {
    BaseTestKinematic model;
    float const start[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    model.ResetLastJoints(start);
    DataTypes::Matrix44 const poseBefore = model.pose;

    float joints[9] = {0, 0, 0, 0, 0, 0, 70.0f, 80.0f, 90.0f};
    model.TranslateCartBaseToJoints({100.0f, 200.0f, 300.0f}, {0.0f, 0.0f, 0.0f}, joints);
    // The test model's solution puts x, y and z into the first three slots. 4, 5 and 6 come from
    // the model's last joints and not from the zeros passed in, while 70, 80 and 90 are the
    // caller's and not the model's 7, 8 and 9.
    float const expected[9] = {100.0f, 200.0f, 300.0f, 4, 5, 6, 70.0f, 80.0f, 90.0f};
    for (int i = 0; i < 9; ++i) {
        EXPECT_FLOAT_EQ(joints[i], expected[i]) << i;
    }

    // This object is not touched.
    EXPECT_EQ(model.setPositionCalls, 0);
    float now[9];
    model.GetJoints(now);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(now[i], start[i]) << i;
    }
    EXPECT_EQ(model.pose, poseBefore);

    // A failed solution reaches the caller and leaves its joints as they were.
    float untouched[9] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    // 20000 lies beyond the test model's reach. The exception arrives before the array is written,
    // so the caller still has its old joints.
    EXPECT_THROW(model.TranslateCartBaseToJoints({20000.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, untouched),
                 OutOfReachException);
    EXPECT_EQ(untouched[0], 9.0f);
    EXPECT_EQ(untouched[8], 1.0f);
}

TEST(TranslateCartBaseToJoints, BuildsTheTargetFromPositionAndAngles) {
    // Records the target it is given.
    class Recorder : public BaseTestKinematic {
    public:
        // The solving is done on a clone, so this has to return a Recorder too; otherwise the
        // SetPosition below would not be the one called.
        std::unique_ptr<RobotKinematic> clone() const override {
            return std::unique_ptr<RobotKinematic>(new Recorder(*this));
        }
        void SetPosition(DataTypes::Matrix44 const& target, float const (&)[JointCount]) override { *seen = target; }
        // Copying a Recorder copies the pointer, so clone and model share one matrix. A plain
        // member would be filled in the clone and lost with it.
        std::shared_ptr<DataTypes::Matrix44> seen = std::make_shared<DataTypes::Matrix44>();
    };
    Recorder model;
    float joints[9]{};
    // Position and angles are all different, so swapped arguments would change the matrix.
    model.TranslateCartBaseToJoints({1.0f, 2.0f, 3.0f}, {30.0f, -20.0f, 10.0f}, joints);
    DataTypes::Matrix44 expected;
    expected.SetRotationABCDeg(30.0, -20.0, 10.0);
    expected.SetTranslation(1.0f, 2.0f, 3.0f);
    EXPECT_EQ(*model.seen, expected);
}

TEST(RobotKinematic, CopiesAreIndependentAndHoldTheirOwnTool) {
    BaseTestKinematic model;
    // Passing null still leaves the model with a tool object, which the copy below turns out to
    // hold as a ToolNone.
    model.SetTool(nullptr);
    ASSERT_NE(model.tool, nullptr);
    model.tool->SetTargetState(40.0f);
    auto const copy = model.clone();
    copy->joints[0] = 42.0f;
    copy->robotLimitLogArmed = false;
    EXPECT_EQ(model.joints[0], 0.0f);
    EXPECT_TRUE(model.robotLimitLogArmed);
    ASSERT_NE(copy->tool, nullptr);
    EXPECT_NE(copy->tool, model.tool);
    EXPECT_NE(dynamic_cast<Tool::ToolNone*>(copy->tool.get()), nullptr);
    // State set before the copy travels with it, so 40 arrives. The later 80 stays in the copy,
    // because each model owns a separate tool.
    EXPECT_EQ(copy->tool->targetState, 40.0f);
    copy->tool->SetTargetState(80.0f);
    EXPECT_EQ(model.tool->targetState, 40.0f);
}

} // namespace
} // namespace Tarvik::Kinematic
