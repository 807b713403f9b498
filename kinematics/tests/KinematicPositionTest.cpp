// The pose a kinematic model reports, with its A, B, C angles.

#include "kinematics/RobotKinematicArticulatedArm6Axis.h"
#include "kinematics/RobotKinematicSCARA.h"
#include "kinematics/tests/MachineTestSupport.h"

#include <cmath>
#include <gtest/gtest.h>

namespace Tarvik::Kinematic {
namespace {

// GetPosition gives the pose and the A, B, C angles of that pose (the
// matrix's own convention: the rotation is Rz(A)·Ry(B)·Rx(C)).
TEST(RobotKinematic, PositionGivesThePoseWithItsAngles) {
    MachineTest::TempDir dir;
    RobotKinematicArticulatedArm6Axis arm;
    MachineTest::Ini armIni;
    armIni.extra = "<SINGULARITIES Wrist=\"5\" Center=\"100\" Ellbow=\"20\"/>";
    MachineTest::InitFrom(arm, dir, armIni);
    RobotKinematicSCARALRRR scara;
    MachineTest::Ini ini;
    ini.kinematic = "FourthAxis=\"true\"";
    MachineTest::InitFrom(scara, dir, ini);

    struct Case {
        char const* what;
        RobotKinematic* model;
        float joints[9];
    };
    Case const cases[] = {
        {"six-axis arm", &arm, {20, 10, -30, 40, 50, 60, 0, 0, 0}},
        {"six-axis arm, other joints", &arm, {-75, 35, 15, -20, 70, -110, 0, 0, 0}},
        // Shoulder 30, elbow -100 (kinematic -10 with the elbow offset 90)
        // and wrist 25: the tool points down, turned by 45 degrees about z.
        {"SCARA-LRRR", &scara, {50, 30, -100, 25, 0, 0, 0, 0, 0}},
    };
    for (Case const& c : cases) {
        c.model->SetJoints(c.joints, false);
        DataTypes::RobotState state;
        state.posJointSetPoint[0] = 3.0f;
        c.model->GetPosition(state);
        EXPECT_EQ(state.posCartRobot, c.model->pose) << c.what;
        EXPECT_EQ(state.posJointSetPoint[0], 3.0f) << c.what;
        // The angles rebuild the pose's rotation.
        DataTypes::Matrix44 rebuilt;
        rebuilt.SetRotationABCDeg(state.a, state.b, state.c);
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 3; ++column) {
                EXPECT_NEAR(rebuilt(row, column), c.model->pose(row, column), 1e-5)
                    << c.what << " (" << row << ", " << column << ")";
            }
        }
        float a = 0.0f;
        float b = 0.0f;
        float cc = 0.0f;
        c.model->pose.GetABCDeg(&a, &b, &cc);
        EXPECT_EQ(state.a, a) << c.what;
        EXPECT_EQ(state.b, b) << c.what;
        EXPECT_EQ(state.c, cc) << c.what;
    }
    DataTypes::RobotState state;
    scara.GetPosition(state);
    EXPECT_NEAR(state.a, 45.0f, 1e-3);
    EXPECT_NEAR(state.b, 0.0f, 1e-3);
    EXPECT_NEAR(std::fabs(state.c), 180.0f, 1e-3);
}

} // namespace
} // namespace Tarvik::Kinematic
