// The wrist of tilt and swivel joints: forward and inverse agree, the tilt
// keeps its sign, singular and unreachable orientations are refused with
// their states, and each refusal is logged once per wrist.

#include "kinematics/TiltSwivelJoints.h"
#include "kinematics/KinematicException.h"
#include "kinematics/tests/MachineTestSupport.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <tinyxml2.h>

namespace Tarvik::Kinematic {
namespace {

using DataTypes::Matrix44;
using MachineTest::Pose;
using MachineTest::Times;

// Serves as the carriage pose and as the mounting handed to the inverse, so a target Times(Down(),
// X) leaves just X for the joints to reach.
Matrix44 Down() { return Pose(0, 0, 0, 0, 0, 180); }

// The link offsets are non-zero and differ from one another, so a link that is skipped or swapped
// shows up as a position error.
TiltSwivelJoints Wrist(int count, double outOfReach = 0.5, double singularity = 5.0, double rot1 = 0.0) {
    return TiltSwivelJoints(count, {1, 2, 30}, {0, 5, 40}, {3, 0, 50}, {0, 0, 60}, rot1, 0.0, 0.0, outOfReach,
                            singularity);
}

// Gives 0 for success and the exception's code otherwise, so a table of cases can compare both
// outcomes alike. Other exception types pass through; j is to be read only after a 0.
int InverseCode(TiltSwivelJoints const& wrist, Matrix44 const& target, Matrix44 const& mounting, double (&j)[3]) {
    double a = 0.0, b = 0.0, c = 0.0;
    try {
        wrist.TransformInverse(target, mounting, j[0], j[1], j[2], a, b, c);
    } catch (KinematicException const& e) {
        return e.GetErrorCode();
    }
    return 0;
}

TEST(TiltSwivelJoints, InverseGivesBackTheCarriageAndTheJoints) {
    struct Case {
        int count;
        double j[3];
    };
    // {3, {60, -45, 20}} has a twin with tilt 45 and both swivels half a turn away. The inverse is
    // expected to return the negative one because Transform has just run with -45 on the same
    // wrist.
    Case const cases[] = {{1, {35, 0, 0}},    {1, {-170, 0, 0}},    {2, {20, 45, 0}},  {2, {-120, -60, 0}},
                          {3, {10, 30, -40}}, {3, {-100, 75, 150}}, {3, {60, -45, 20}}};
    for (Case const& c : cases) {
        TiltSwivelJoints wrist = Wrist(c.count);
        Matrix44 carriage = Down();
        carriage.SetTranslation(100, -50, 300);
        Matrix44 const end = wrist.Transform(carriage, c.j[0], c.j[1], c.j[2]);
        double j[3];
        double a, b, cc;
        Matrix44 const back = wrist.TransformInverse(end, Down(), j[0], j[1], j[2], a, b, cc);
        EXPECT_LT(MachineTest::PositionDistance(back, carriage), 1e-3) << c.count << " " << c.j[0];
        for (int i = 0; i < c.count; ++i) {
            EXPECT_NEAR(j[i], c.j[i], 1e-3) << c.count << " joint " << i;
        }
        // The reached orientation is that of the wrist end.
        EXPECT_LT(MachineTest::RotationDifference(Pose(0, 0, 0, a, b, cc), end), 1e-5);
    }
}

TEST(TiltSwivelJoints, ThreeJointsKeepTheSignOfTheLastTilt) {
    Matrix44 carriage = Down();
    // Swivel 40, tilt 30, swivel 25. The same orientation comes from tilt -30 with both swivels
    // moved by 180 degrees, and the choice between the two is what is tested here.
    Matrix44 const target =
        Times(Down(), Times(Pose(0, 0, 0, 40, 0, 0), Times(Pose(0, 0, 0, 0, 30, 0), Pose(0, 0, 0, 25, 0, 0))));
    TiltSwivelJoints wrist(3, {}, {}, {}, {}, 0, 0, 0, 0.5, 5.0);
    double j[3];
    wrist.Transform(carriage, 0, 10, 0);
    ASSERT_EQ(InverseCode(wrist, target, Down(), j), 0);
    EXPECT_NEAR(j[1], 30.0, 1e-3);
    EXPECT_NEAR(j[0], 40.0, 1e-3);
    EXPECT_NEAR(j[2], 25.0, 1e-3);
    Matrix44 const positive = wrist.Transform(carriage, j[0], j[1], j[2]);

    // A last tilt of 0 selects the negative solution just as -10 does. Transform has to be
    // repeated in the loop, since the forward call above left a tilt of +30 behind.
    for (double lastTilt : {-10.0, 0.0}) {
        wrist.Transform(carriage, 0, lastTilt, 0);
        ASSERT_EQ(InverseCode(wrist, target, Down(), j), 0);
        EXPECT_NEAR(j[1], -30.0, 1e-3) << lastTilt;
        EXPECT_NEAR(std::fabs(j[0] - 40.0), 180.0, 1e-3);
        EXPECT_NEAR(std::fabs(j[2] - 25.0), 180.0, 1e-3);
        Matrix44 const negative = wrist.Transform(carriage, j[0], j[1], j[2]);
        EXPECT_LT(MachineTest::RotationDifference(negative, positive), 1e-5);
    }
}

TEST(TiltSwivelJoints, SingularitiesByJointCountAndMargin) {
    struct Case {
        int count;
        double singularityMargin;
        double tilt; // degrees about the carriage y axis
        int code;
    };
    // With three joints the singular tilt is 0 and a margin of 5 refuses it, while 6 passes and a
    // margin of 0 turns the refusal off. With two joints it is 90: 84 is 6 degrees away and
    // passes, 86 is only 4 away and gives the other code.
    Case const cases[] = {
        {3, 5.0, 0.0, ErrWristSingularity}, {3, 0.0, 0.0, 0}, {3, 5.0, 6.0, 0}, {2, 5.0, 84.0, 0},
        {2, 5.0, 86.0, ErrSingularity},
    };
    for (Case const& c : cases) {
        TiltSwivelJoints const wrist(c.count, {}, {}, {}, {}, 0, 0, 0, 0.5, c.singularityMargin);
        double j[3];
        EXPECT_EQ(InverseCode(wrist, Times(Down(), Pose(0, 0, 0, 0, c.tilt, 0)), Down(), j), c.code)
            << c.count << " joints, tilt " << c.tilt;
        // No Transform has run on this wrist, and it then answers with the positive tilt.
        if (c.code == 0 && c.count == 3) {
            EXPECT_NEAR(j[1], c.tilt, 1e-3);
        }
    }
}

TEST(TiltSwivelJoints, OrientationMarginOfOneJoint) {
    struct Case {
        double margin;
        double tilt;
        int code;
    };
    // One swivel joint cannot produce a tilt, so the whole tilt remains as orientation error: 0.4
    // fits a margin of 0.5, 0.6 does not. A margin of 0 or below switches the check off, so even
    // 30 degrees pass.
    Case const cases[] = {{0.5, 0.4, 0}, {0.5, 0.6, ErrOutOfReach}, {0.0, 30.0, 0}, {-1.0, 30.0, 0}};
    for (Case const& c : cases) {
        TiltSwivelJoints const wrist(1, {}, {}, {}, {}, 0, 0, 0, c.margin, 5.0);
        double j[3];
        EXPECT_EQ(InverseCode(wrist, Times(Down(), Pose(0, 0, 0, 0, c.tilt, 0)), Down(), j), c.code)
            << c.margin << " " << c.tilt;
    }
}

TEST(TiltSwivelJoints, OrientationErrorAcrossTheHalfTurnIsTheShortOne) {
    TiltSwivelJoints const wrist = Wrist(1);
    // From 179 to -179 is 2 degrees, not 358, hence accepted at 2.5 and refused at 1.5. The limit
    // is the argument, not the wrist's own 0.5.
    EXPECT_NO_THROW(wrist.IsOrientationReachable(Pose(0, 0, 0, 179, 0, 0), Pose(0, 0, 0, -179, 0, 0), 2.5));
    EXPECT_THROW(wrist.IsOrientationReachable(Pose(0, 0, 0, 179, 0, 0), Pose(0, 0, 0, -179, 0, 0), 1.5),
                 OutOfReachException);
}

TEST(TiltSwivelJoints, RotationOffsetShiftsTheJointValue) {
    TiltSwivelJoints wrist(1, {}, {}, {}, {}, 10.0, 0, 0, 0.5, 5.0);
    double j[3];
    ASSERT_EQ(InverseCode(wrist, Times(Down(), Pose(0, 0, 0, 25, 0, 0)), Down(), j), 0);
    EXPECT_NEAR(j[0], 15.0, 1e-4);
    Matrix44 const end = wrist.Transform(Down(), 15.0, 0, 0);
    EXPECT_LT(MachineTest::RotationDifference(end, Times(Down(), Pose(0, 0, 0, 25, 0, 0))), 1e-5);
}

TEST(TiltSwivelJoints, EachRefusalIsLoggedOncePerWristButThrownEveryTime) {
    Tarvik::Test::LogCapture log;
    TiltSwivelJoints const wrist(3, {}, {}, {}, {}, 0, 0, 0, 0.5, 5.0);
    double j[3];
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(InverseCode(wrist, Down(), Down(), j), ErrWristSingularity);
    }
    TiltSwivelJoints const one(1, {}, {}, {}, {}, 0, 0, 0, 0.5, 5.0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(InverseCode(one, Times(Down(), Pose(0, 0, 0, 0, 20, 0)), Down(), j), ErrOutOfReach);
    }
    // A copy made later keeps the flag.
    TiltSwivelJoints const copy = one;
    EXPECT_EQ(InverseCode(copy, Times(Down(), Pose(0, 0, 0, 0, 20, 0)), Down(), j), ErrOutOfReach);

    int singular = 0;
    int reach = 0;
    // The singularity text is matched by its beginning, as rfind from position 0 can only hit
    // there; the reach text is matched whole. Four reach refusals, three on one wrist and one on
    // its copy, leave a single entry.
    for (auto const& e : log.Fetch()) {
        singular += e.message.rfind("Tilt/swivel joint: Wrist singularity: ", 0) == 0 ? 1 : 0;
        reach += e.message == "Tilt/swivel joint: out of reach: 20.000 degrees" ? 1 : 0;
    }
    EXPECT_EQ(singular, 1);
    EXPECT_EQ(reach, 1);
}

TEST(TiltSwivelJoints, ParsesAtMostThreeJointsFromTheKinematicElement) {
    tinyxml2::XMLDocument document;
    document.Parse("<Kinematic><SwivelBase zOffset=\"20\" OutOfReachMargin=\"0.25\" WristSingularityMargin=\"3\"/>"
                   "<SwivelJoint zOffset=\"10\" rotOffset=\"5\"/><SwivelJoint/><SwivelJoint/><SwivelJoint/>"
                   "</Kinematic>");
    // Four joints are given and three are kept. With the joints at 0 the z offsets add up, 20 of
    // the base and 10 of the first joint, to the 30 tested below.
    TiltSwivelJoints wrist = TiltSwivelJoints::ParseXML(document.FirstChildElement("Kinematic"));
    EXPECT_EQ(wrist.JointCount(), 3);
    EXPECT_DOUBLE_EQ(wrist.OutOfReachMargin(), 0.25);
    EXPECT_DOUBLE_EQ(wrist.WristSingularityMargin(), 3.0);
    Matrix44 const end = wrist.Transform(Matrix44(), 0, 0, 0);
    EXPECT_NEAR(end(2, 3), 30.0f, 1e-5);

    document.Parse("<Kinematic lx=\"1\"/>");
    EXPECT_EQ(TiltSwivelJoints::ParseXML(document.FirstChildElement("Kinematic")).JointCount(), 0);
    double j[3];
    double a, b, c;
    TiltSwivelJoints const none;
    EXPECT_THROW(none.TransformInverse(Matrix44(), Matrix44(), j[0], j[1], j[2], a, b, c), std::logic_error);
}

} // namespace
} // namespace Tarvik::Kinematic
