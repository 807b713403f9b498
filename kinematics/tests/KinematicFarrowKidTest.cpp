/*
 * Exercises a five-joint arm model that calculates only from joints to pose and refuses every
 * Cartesian target. The first tests use the built-in lengths and check poses, tool, external axis,
 * clones, and that a failed call leaves joints and pose as they were. The fixture tests write a
 * robot ini file into a temporary directory, run Init on it and compare the values read, the log
 * lines and the failure reason. That reason is held in StateSingleton, which is shared by the
 * whole process and not owned by the arm.
 */
#include "kinematics/RobotKinematicFarrowKid.h"

#include "kinematics/tests/ArmTestChecks.h"
#include "kinematics/tests/ArmTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace Tarvik::Kinematic {
namespace {

using ArmTest::Contains;
using ArmTest::KinematicErrorOf;
using ArmTest::LogOf;
using DataTypes::Matrix44;
using DataTypes::Vector3;

constexpr char const* kFixture = "FarrowKid.xml";

// User joints of the internal ones: J3 carries an offset of 90 degrees.
void UserOf(float const (&internal)[9], float (&user)[9]) {
    // The parameters are references to arrays of exactly nine floats, so passing a shorter array
    // does not compile.
    for (int i = 0; i < 9; ++i) {
        user[i] = internal[i];
    }
    // Internal 0 becomes user -90 and internal 90 becomes user 0, so the upright arm is commanded
    // with -90 on J3.
    user[2] -= 90.0f;
}

TEST(KinematicFarrowKid, ForwardKinematicsOfTheDefaultLengths) {
    RobotKinematicFarrowKid arm;
    struct Case {
        char const* name;
        float internal[9];
        Vector3 tcp;
    };
    // The heights add up along the arm: J2 sits at 198.45 with 475 beyond it, together 673.45, and
    // J4 sits at 593.45 with the last 80 beyond it. Bending a joint by 90 degrees turns the part
    // beyond it from height into reach.
    Case const cases[] = {
        {"straight up", {}, {0.0f, 0.0f, 673.45f}},
        {"J2 at 90", {0, 90}, {475.0f, 0.0f, 198.45f}},
        {"J4 at 90", {0, 0, 0, 90}, {80.0f, 0.0f, 593.45f}},
        {"J1 and J2 at 90", {90, 90}, {0.0f, 475.0f, 198.45f}},
        // J3 turns the forearm about the upper arm: J4 then pitches sideways.
        {"J3 and J4 at 90", {0, 0, 90, 90}, {0.0f, 80.0f, 593.45f}},
    };
    for (Case const& c : cases) {
        float user[9];
        UserOf(c.internal, user);
        arm.SetJoints(user, false);
        Vector3 const tcp = arm.pose.GetTranslation();
        EXPECT_LT((tcp - c.tcp).Length(), 1e-3) << c.name << ": " << tcp.ToString();
    }
    // Straight up with all joints 0 the TCP keeps the base orientation.
    float user[9];
    // Empty braces bind to a temporary array of nine zeros.
    UserOf({}, user);
    arm.SetJoints(user, false);
    // The whole matrix is compared here, so a wrong orientation fails too; the cases above look at
    // the position only.
    EXPECT_TRUE(arm.pose.Equals(Matrix44::CreateTranslation(0.0f, 0.0f, 673.45f), 1e-4f)) << arm.pose.ToString();
}

TEST(KinematicFarrowKid, ToolIsAppendedToTheFlange) {
    RobotKinematicFarrowKid arm;
    auto tool = std::make_shared<Tool::ToolNone>();
    tool->transform = Matrix44::CreateTranslation(0.0f, 0.0f, 100.0f);
    // The inverse is a field of its own and has to be set together with the transform.
    tool->inverseTransform = tool->transform.Inverse();
    arm.SetTool(tool);
    float user[9];
    UserOf({0, 90}, user);
    arm.SetJoints(user, false);
    // With J2 at 90 the tool's z axis lies along the base x axis, so its 100 adds to the reach,
    // 475 + 100 = 575, and the height stays at 198.45.
    EXPECT_LT((arm.pose.GetTranslation() - Vector3(575.0f, 0.0f, 198.45f)).Length(), 1e-3);
}

TEST(KinematicFarrowKid, LinearExternalAxesDoNotMoveIt) {
    RobotKinematicFarrowKid arm;
    float const q[9] = {10, 20, -60, 40, 50, 0, 0, 0, 0};
    arm.SetJoints(q, false);
    Matrix44 const before = arm.pose;
    LogOf([&] { arm.AddExternalAxis(ArmTest::DependentAxis(0, 25.0)); });
    // Only slot 6, the first external axis, differs from q, so a changed pose could come from
    // nothing else.
    float const moved[9] = {10, 20, -60, 40, 50, 0, 500, 0, 0};
    arm.SetJoints(moved, false);
    EXPECT_TRUE(arm.pose == before);
    EXPECT_EQ(arm.joints[6], 500.0f);
}

TEST(KinematicFarrowKid, CartesianTargetIsRefusedAndChangesNothing) {
    RobotKinematicFarrowKid arm;
    float const q[9] = {10, 20, -60, 40, 50, 0, 1, 2, 3};
    arm.SetJoints(q, false);
    Matrix44 const before = arm.pose;
    Matrix44 target = before;
    target(0, 3) += 10.0f;
    try {
        arm.SetPosition(target, q);
        // FAIL records the failure and returns from the test; the handler below is only for the
        // exception that is expected.
        FAIL() << "a Cartesian target was accepted";
    } catch (KinematicException const& e) {
        EXPECT_EQ(e.GetErrorCode(), ErrMotionNotAllowed);
        EXPECT_STREQ(e.what(), "Motion not allowed");
    }
    // Even the pose it stands at: the model cannot convert any target.
    EXPECT_EQ(KinematicErrorOf([&] { arm.SetPosition(before, q); }), ErrMotionNotAllowed);
    float out[9];
    arm.GetJoints(out);
    // The external slots hold 1, 2 and 3 instead of zeros, so a refused call that cleared them
    // would be noticed.
    EXPECT_EQ(ArmTest::MaxJointDifference(q, out, 9), 0.0);
    EXPECT_TRUE(arm.pose == before);
    // A conversion on a copy fails the same way.
    float joints[9] = {10, 20, -60, 40, 50, 0, 1, 2, 3};
    EXPECT_EQ(KinematicErrorOf([&] {
                  arm.TranslateCartBaseToJoints({400, 0, 300}, {0, 0, 0}, joints);
              }),
              ErrMotionNotAllowed);
    // The array passes joints in and out; after the failure its first value must still be the one
    // passed in.
    EXPECT_EQ(joints[0], 10.0f);
}

TEST(KinematicFarrowKid, FailedCheckStoresNothing) {
    RobotKinematicFarrowKid arm;
    arm.cycleTimeForVelocities = 4.0;
    // J2 has no offset, so user and internal values agree: 85 is inside this range and 95 is
    // outside.
    arm.jointLimits[1] = {-90.0f, 90.0f};
    float const inside[9] = {0, 85, -90, 0, 0};
    arm.SetJoints(inside, true);
    Matrix44 const before = arm.pose;
    float const outside[9] = {0, 95, -90, 0, 0};
    int code = 0;
    // LogOf returns the log text, so the error code leaves the inner call through the captured
    // variable.
    LogOf([&] { code = KinematicErrorOf([&] { arm.SetJoints(outside, true); }); });
    EXPECT_EQ(code, ErrJointLimitMax);
    float out[9];
    arm.GetJoints(out);
    EXPECT_EQ(out[1], 85.0f);
    EXPECT_TRUE(arm.pose == before);
    // Without the check the same joints are taken.
    arm.SetJoints(outside, false);
    // With false as second argument the limit is not tested, and 95 is stored although the range
    // ends at 90.
    arm.GetJoints(out);
    EXPECT_EQ(out[1], 95.0f);
}

TEST(KinematicFarrowKid, CloneIsIndependent) {
    RobotKinematicFarrowKid arm;
    // Differs from the built-in 350, so a clone that was merely constructed afresh would be told
    // apart from a real copy.
    arm.lz2 = 123.0f;
    std::unique_ptr<RobotKinematic> copy = arm.clone();
    auto* const copied = dynamic_cast<RobotKinematicFarrowKid*>(copy.get());
    // Stops the test here, since the next lines dereference the pointer.
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->lz2, 123.0f);
    EXPECT_NE(copied->tool, arm.tool); // a copy of the tool
    EXPECT_EQ(copied->tool->transform, arm.tool->transform);
    float const q[9] = {10, 20, -60, 40, 50};
    copy->SetJoints(q, false);
    EXPECT_EQ(arm.joints[0], 0.0f);
}

class KinematicFarrowKidIni : public ::testing::Test {
protected:
    Tarvik::Test::TempDir dir;
    ArmTest::SystemStateGuard state;
};

TEST_F(KinematicFarrowKidIni, ReadsItsSectionsAndLogsItsData) {
    RobotKinematicFarrowKid arm;
    auto const log = LogOf([&] { arm.Init("Kid", "MyRobots/Kid", ArmTest::WriteRobotIni(dir, kFixture), 4); });
    EXPECT_EQ(arm.kinematicType, "RobotKinematicFarrowKid");
    EXPECT_EQ(arm.robotJointCount, 5);
    EXPECT_FLOAT_EQ(arm.lz0, 100.0f);
    EXPECT_FLOAT_EQ(arm.lz5, 70.0f);
    EXPECT_FLOAT_EQ(arm.maxJointVelocities[4], 35.0f);
    // Slot 5 lies behind the five joints of this arm and keeps its built-in 20.
    EXPECT_FLOAT_EQ(arm.maxJointVelocities[5], 20.0f);
    EXPECT_TRUE(arm.unrefMinMaxIgnore[2]);
    // A3's user limits -100..100 become internal -10..190.
    EXPECT_FLOAT_EQ(arm.jointLimits[2].first, -10.0f);
    EXPECT_FLOAT_EQ(arm.jointLimits[2].second, 190.0f);
    EXPECT_FLOAT_EQ(arm.accLinInc, 2000.0);
    EXPECT_TRUE(Contains(log, "INFO:\tRKFarrowKid Kid / MyRobots/Kid  - Kinematic Data: \n"));
    // The log counts joints from 0, so Joint 2 is A3. It prints the user limits -100 and 100,
    // whereas the stored ones are shifted by the offset of 90.
    EXPECT_TRUE(
        Contains(log, "INFO:\t   Joint 2: Min -100.0 Max 100.0 MaxVel 33.0 JointOffset 90.0 JointDirection 1.0\n"));
    EXPECT_TRUE(
        Contains(log, "INFO:\t   Joint length: lz0 100.0, lz1 50.0, lz2 300.0, lz3 40.0, lz4 10.0, lz5 70.0\n"));
    // The arm has no singularity section to miss.
    EXPECT_EQ(StateSingleton::m_Instance.opMode.load(), NORMAL);
    EXPECT_EQ(StateSingleton::m_Instance.GetSeriousFailReason(), "");
}

TEST_F(KinematicFarrowKidIni, EachMissingPartGivesItsFailure) {
    // The two flags at the end of a row tell how far Init got: without SoftwareMinMax the lengths
    // are read but the velocities are not, and without UnrefMinMaxIgnore both are, as that gap
    // only warns.
    ArmTest::IniGap const rows[] = {
        {"Robot", "53 Robot Ini not complete",
         "ERROR:\tRobotKinematicFarrowKid: line Robot not found in robot ini file!\n", false, false},
        {"Kinematic", "54 Robot Ini not complete",
         "ERROR:\tRobotKinematicFarrowKid: line Kinematic not found in robot ini file!\n", false, false},
        {"SoftwareMinMax", "55 Robot Ini not complete",
         "ERROR:\tRobotKinematicFarrowKid: line SoftwareMinMax not found in robot ini file!\n", true, false},
        {"UnrefMinMaxIgnore", "",
         "WARN:\tRobotKinematicFarrowKid: line 'UnrefMinMaxIgnore' not found in robot ini file!\n", true, true},
    };
    for (ArmTest::IniGap const& row : rows) {
        ArmTest::SystemStateGuard rowState;
        RobotKinematicFarrowKid arm;
        auto const log = LogOf([&] {
            arm.Init("Kid", "MyRobots/Kid", ArmTest::WriteRobotIni(dir, kFixture, ArmTest::Without(row.skip)), 4);
        });
        ArmTest::ExpectGapFailure(row, log);
        // 300 comes from the file; 350 is the built-in value that remains when reading stopped
        // before the lengths.
        EXPECT_FLOAT_EQ(arm.lz2, row.lengthsRead ? 300.0f : 350.0f) << row.skip;
        EXPECT_FLOAT_EQ(arm.maxJointVelocities[0], row.velocitiesRead ? 31.0f : 20.0f) << row.skip;
    }
}

TEST_F(KinematicFarrowKidIni, MissingOrBrokenFileGivesItsFailure) {
    ArmTest::FileFailure const rows[] = {
        {false, "51 Robot Ini not found", "ERROR:\tRobotKinematicFarrowKid: could not find robot ini file: "},
        {true, "52 Robot Ini not correct",
         "ERROR:\tRobotKinematicFarrowKid: could not read robot ini file correctly: "},
    };
    for (ArmTest::FileFailure const& row : rows) {
        ArmTest::SystemStateGuard rowState;
        std::string const file = ArmTest::UnreadableRobotIni(dir, row.exists);
        RobotKinematicFarrowKid arm;
        auto const log = LogOf([&] { arm.Init("Kid", "MyRobots/Kid", file, 4); });
        // The row's log text ends before the path, so the file name is handed over with it.
        ArmTest::ExpectFileFailure(row, file, log);
    }
}

} // namespace
} // namespace Tarvik::Kinematic
