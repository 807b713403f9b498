// The delta models: poses of the zero joints, rods of their length, round
// trips, the trilateration dispatch, reach, working space and linkage
// checks, the two-rail delta's y refusal, and set-up faults that keep the
// system up.

#include "kinematics/RobotKinematicDelta.h"
#include "kinematics/tests/MachineTestSupport.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>
#include <random>
#include <stdexcept>

namespace Tarvik::Kinematic {
namespace {

using namespace MachineTest;

// Ends in a newline because it is joined with further elements in the extra text of an Ini.
std::string const LinkageElement = "  <Linkage MaxAngle=\"30\" MaxReachRemaining=\"20\"/>\n";

double Distance(Vector3 const& a, Vector3 const& b) { return (a - b).Length(); }

// ----------------------------------------------------------- trilateration

TEST(DeltaTrilateration, EachDispatchGivesThePointAtTheDistances) {
    // The target lies far below the centres. Three spheres meet in two points mirrored in the
    // plane of their centres, so with all centres at z = 0 the second solution would be at z =
    // +400. The tests want the lower one.
    Vector3 const target{12.0f, -30.0f, -400.0f};
    struct Case {
        char const* name;
        Vector3 centres[3];
    };
    // The names tell which centres share a height, as that decides how the equations are solved.
    // In the second case the heights span 0.0005 - (-0.0004) = 0.0009, still within the 0.001 that
    // counts as equal.
    Case const cases[] = {
        {"same height", {{200, 0, 0}, {-100, 173, 0}, {-100, -173, 0}}},
        {"same height within 0.001", {{200, 0, 0}, {-100, 173, 0.0005f}, {-100, -173, -0.0004f}}},
        {"first and third", {{200, 0, 10}, {-100, 173, 60}, {-100, -173, 10}}},
        {"second and third", {{200, 0, 40}, {-100, 173, -20}, {-100, -173, -20}}},
        {"all differ", {{200, 0, 40}, {-100, 173, -20}, {-100, -173, 5}}},
    };
    for (Case const& c : cases) {
        float r[3];
        for (int i = 0; i < 3; ++i) {
            // Radii measured from the target make it a solution by construction: for the centre
            // (200, 0, 0) the offsets 188, 30 and 400 give about 443.0. The rounding to float is
            // part of what the tolerance of 2e-2 has to take up.
            r[i] = static_cast<float>(Distance(c.centres[i], target));
        }
        Vector3 const p = Trilateration::Solve(c.centres[0], c.centres[1], c.centres[2], r[0], r[1], r[2]);
        // This check picks the right one of the two solutions. The distances below would be met by
        // the mirrored point as well.
        EXPECT_LT(Distance(p, target), 2e-2) << c.name;
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(Distance(p, c.centres[i]), r[i], 2e-2) << c.name;
        }
    }
}

// Radii of 50 can't bridge centres that are about 346 apart. The centres on a line define no
// plane, and with equal radii the first pair asks for x = 50 and the second for x = 150. The last
// call has three different heights, so the refusal is tested there too.
TEST(DeltaTrilateration, SpheresWithoutACommonPointOrOnALineThrow) {
    Vector3 const a{200, 0, 0};
    Vector3 const b{-100, 173, 0};
    Vector3 const c{-100, -173, 0};
    EXPECT_THROW(Trilateration::Solve(a, b, c, 50, 50, 50), TrilaterationException);
    EXPECT_THROW(Trilateration::Solve({0, 0, 0}, {100, 0, 0}, {200, 0, 0}, 300, 300, 300), TrilaterationException);
    EXPECT_THROW(Trilateration::Solve({200, 0, 40}, b, {-100, -173, 5}, 10, 10, 10), TrilaterationException);
    // Catching the base class shows that the error code travels with it. If nothing were thrown
    // this block would pass silently, but the first EXPECT_THROW uses the same arguments and would
    // fail.
    try {
        Trilateration::Solve(a, b, c, 50, 50, 50);
    } catch (KinematicException const& e) {
        EXPECT_EQ(e.GetErrorCode(), ErrTrilateration);
    }
}

// ------------------------------------------------------------ linear delta

struct LinearDelta : ::testing::Test {
    // An empty minMax keeps the limits that Ini has by default. The linkage element is put in for
    // each test of this fixture.
    void Init(std::string const& kinematic = "", std::string const& minMax = "") {
        Ini ini;
        ini.kinematic = kinematic;
        ini.extra = LinkageElement;
        if (!minMax.empty()) {
            ini.minMax = minMax;
        }
        InitFrom(model, dir, ini);
    }
    // Declared before the model, so it is constructed before it and destroyed after it.
    ArmTest::SystemStateGuard state;
    TempDir dir;
    RobotKinematicDeltaLinear model;
    float zero[9]{};
};

TEST_F(LinearDelta, ZeroJointsPutTheFlangeOnTheAxis) {
    Init();
    EXPECT_EQ(state.Mode(), NORMAL);
    model.SetJoints(zero, true);
    // A rod of 400 that spans 220 sideways drops sqrt(160000 - 48400) = 334.07, which leaves the
    // flange at 580 - 334.07 = 245.93 on the axis.
    EXPECT_LT(PositionDistance(model.pose, Pose(0, 0, 580.0f - std::sqrt(400.0f * 400.0f - 220.0f * 220.0f))), 1e-3);
    EXPECT_EQ(SetPositionCode(model, model.pose, zero), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(model.joints[i], 0.0f, 1e-3);
    }
}

TEST_F(LinearDelta, RoundTripsKeepEveryRodAtItsLength) {
    Init("FourthAxis=\"true\"");
    // An ASSERT, since the comparison at the end of the loop covers four joints and means nothing
    // if the fourth axis was not taken over.
    ASSERT_EQ(model.robotJointCount, 4);
    std::mt19937 random(ArmTest::RandomSeed());
    std::uniform_real_distribution<float> travel(0.0f, 200.0f);
    // Stays clear of 180 degrees, where two joint values a full turn apart describe the same pose
    // and a correct round trip could come back with the other one.
    std::uniform_real_distribution<float> turn(-170.0f, 170.0f);
    for (int n = 0; n < ArmTest::RandomCaseCount(200); ++n) {
        float q[9] = {travel(random), travel(random), travel(random), turn(random), 0, 0, 0, 0, 0};
        model.SetJoints(q, false);
        Vector3 const flange = model.pose.GetTranslation();
        // Tests the forward solution by plain geometry, without the inverse. The offsets are added
        // unturned although joint 4 is random, because the rods' joint points do not turn with the
        // fourth axis. Flange and carriages are compared before RoundTrip works on the same model.
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(Distance(flange + model.effectorOffset[i], model.carriage[i]), 400.0, 2e-2) << n;
        }
        float back[9];
        ArmTest::RoundTrip(model, q, back);
        EXPECT_LT(ArmTest::MaxJointDifference(back, q, 4), 2e-2) << n;
    }
}

TEST_F(LinearDelta, AcuteAngleAtTheRailEndStillGivesARodOfItsLength) {
    // A steep rail whose end lies below the effector joint points of the
    // targets: the angle at the rail end between rail and rod is acute.
    Init("distZ2=\"500\" radius2=\"200\" radius1=\"250\"");
    for (float z : {200.0f, 250.0f, 300.0f}) {
        Matrix44 const target = Pose(5, -8, z);
        float q[9]{};
        // InverseKin is called directly. It returns the joints in q and leaves the carriage
        // positions in the model, which the loop below reads; the pose is checked after SetJoints.
        model.InverseKin(target, q);
        Vector3 const flange = target.GetTranslation();
        for (int i = 0; i < 3; ++i) {
            Vector3 const joint = flange + model.effectorOffset[i];
            // A positive dot product of the two directions leaving the rail end means an angle
            // below 90 degrees. The ASSERT makes sure the geometry still produces the case this
            // test is about.
            ASSERT_GT(Vector3::Dot(joint - model.railEnd[i], model.railStart[i] - model.railEnd[i]), 0.0f);
            EXPECT_NEAR(Distance(joint, model.carriage[i]), 400.0, 1e-2) << z << " arm " << i;
            // A sphere of rod length around the joint point can cut the rail line twice, above and
            // below. The length check accepts both, so this line demands the upper one.
            EXPECT_GT(model.carriage[i].z, joint.z) << "the carriage hangs above its rod";
        }
        model.SetJoints(q, false);
        EXPECT_LT(PositionDistance(model.pose, target), 2e-2) << z;
    }
}

TEST_F(LinearDelta, UnreachableTargetLeavesJointsAndPose) {
    Init();
    float const q[9] = {50, 60, 70, 0, 0, 0, 0, 0, 0};
    model.SetJoints(q, false);
    Matrix44 const before = model.pose;
    // The seed handed over is zero while the model stands at 50, 60, 70. A failing call that had
    // already copied the seed or a partial result would therefore show in joint 1, which has to
    // stay 60. The pose is compared exactly, as nothing may have been written to it.
    EXPECT_EQ(SetPositionCode(model, Pose(900, 0, -200), zero), ErrOutOfReach);
    EXPECT_EQ(model.pose, before);
    EXPECT_FLOAT_EQ(model.joints[1], 60.0f);
}

TEST_F(LinearDelta, FourthAxisIsReadAndSolvedFromTheTargetTurn) {
    Tarvik::Test::LogCapture log;
    Init("FourthAxis=\"true\"", "A1Min=\"-1\" A1Max=\"300\" A4Min=\"-90\" A4Max=\"90\"");
    EXPECT_TRUE(log.Contains(Logging::LogLevel::INFO, "Fourth Axis is available"));
    EXPECT_FLOAT_EQ(model.jointLimits[3].second, 90.0f);
    EXPECT_TRUE(model.hasOrientation);
    model.SetJoints(zero, false);
    Matrix44 target = model.pose;
    // The position is that of the zero joints, so it can be reached and just the turn is new. With
    // C = 180, a turn of A = -37 comes back as joint 4 = +37, so the sign is reversed.
    target.SetRotationABCDeg(-37, 0, 180);
    ASSERT_EQ(SetPositionCode(model, target, zero), 0);
    EXPECT_NEAR(model.joints[3], 37.0f, 1e-3);

    // Without the fourth axis the same turned target is still accepted: the orientation is ignored
    // instead of refused, and joint 4 stays 0.
    RobotKinematicDeltaLinear plain;
    Ini ini;
    ini.extra = LinkageElement;
    InitFrom(plain, dir, ini);
    EXPECT_FALSE(plain.hasOrientation);
    ASSERT_EQ(SetPositionCode(plain, target, zero), 0);
    EXPECT_EQ(plain.joints[3], 0.0f);
}

TEST_F(LinearDelta, RailWithoutLengthIsASeriousFailureNotACrash) {
    // These values put both ends of a rail on one point, so its direction can't be normalised. The
    // fault has to arrive as system state and reason, not as an exception out of the set-up.
    EXPECT_NO_THROW(Init("distZ2=\"0\" radius2=\"250\""));
    EXPECT_EQ(state.Mode(), SERIOUS_FAIL);
    EXPECT_EQ(state.Reason(),
              "RobotKinematicDeltaLinear: could not prepare kinematic, vector 'linAxisDirection[0]' has length 0");
}

// ------------------------------------------------------------ rotary delta

struct RotaryDelta : ::testing::Test {
    // An extra text given by a test replaces the linkage element, so a test that needs both must
    // join them itself.
    void Init(std::string const& kinematic = "", std::string const& extra = LinkageElement) {
        Ini ini;
        ini.kinematic = kinematic;
        ini.extra = extra;
        InitFrom(model, dir, ini);
    }
    ArmTest::SystemStateGuard state;
    TempDir dir;
    RobotKinematicDeltaRot model;
    float zero[9]{};
};

TEST_F(RotaryDelta, ZeroJointsWorkedPoseAndBack) {
    Init();
    model.SetJoints(zero, true);
    // The rod of 750 spans 383 sideways and drops sqrt(562500 - 146689) = 644.83, so z = 1096.5 -
    // 644.83 = 451.67. The comparison with 451.67 below pins this formula to a fixed number.
    float const z = 1200.0f - 97.0f - 6.5f - std::sqrt(750.0f * 750.0f - 383.0f * 383.0f);
    EXPECT_LT(PositionDistance(model.pose, Pose(0, 0, z)), 1e-3);
    EXPECT_NEAR(z, 451.67f, 0.05f);
    for (int i = 0; i < 3; ++i) {
        Vector3 const elbow = model.elbow[i];
        // At zero joints the upper arms lie level: the elbows are 433 from the axis and at height
        // 0 in the frame of the drives.
        EXPECT_NEAR(std::sqrt(elbow.x * elbow.x + elbow.y * elbow.y), 433.0, 1e-3);
        EXPECT_NEAR(elbow.z, 0.0, 1e-4);
    }
    ASSERT_EQ(SetPositionCode(model, model.pose, zero), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(model.joints[i], 0.0f, 1e-3);
    }
}

TEST_F(RotaryDelta, RodsKeepTheirLengthAndRoundTripsReturnTheJoints) {
    // A limit of 89 degrees keeps the linkage check out of the way of the random joints; this test
    // is about lengths and round trips.
    Init("", "  <Linkage MaxAngle=\"89\" MaxReachRemaining=\"20\"/>\n");
    // The pose then includes a shifted and turned tool, so it must be taken off with the inverse
    // transform before the rods can be measured from the flange.
    model.SetTool(ArmTest::SkewedTool());
    std::mt19937 random(ArmTest::RandomSeed());
    std::uniform_real_distribution<float> angle(-30.0f, 70.0f);
    for (int n = 0; n < ArmTest::RandomCaseCount(200); ++n) {
        float q[9] = {angle(random), angle(random), angle(random), 0, 0, 0, 0, 0, 0};
        model.SetJoints(q, false);
        // Flange point in the frame of the drives.
        Vector3 const flange =
            Times(model.pose, model.tool->inverseTransform).GetTranslation() - Vector3{0.0f, 0.0f, 1200.0f - 97.0f};
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(Distance(flange + model.effectorOffset[i], model.elbow[i]), 750.0, 2e-2) << n;
        }
        float back[9];
        ArmTest::RoundTrip(model, q, back);
        EXPECT_LT(ArmTest::MaxJointDifference(back, q, 3), 2e-2) << n;
    }
}

TEST_F(RotaryDelta, LinkageCheckSeesTheRealRodAngle) {
    // Poses that the forward kinematics makes within the limit pass; a rod
    // tilted out of its arm's plane beyond it is refused.
    Init("", "  <Linkage MaxAngle=\"20\" MaxReachRemaining=\"20\"/>\n");
    std::mt19937 random(ArmTest::RandomSeed());
    std::uniform_real_distribution<float> angle(-20.0f, 60.0f);
    int passed = 0;
    // The number of draws is fixed because the closing check expects more than 20 of them to be
    // inside the limit.
    for (int n = 0; n < 200; ++n) {
        float q[9] = {angle(random), angle(random), angle(random), 0, 0, 0, 0, 0, 0};
        // SetJoints checks the linkage even when its second argument is false, so the model with
        // its limit of 20 could not produce the poses beyond it. The copy gets a limit of 89 and
        // the model keeps its own.
        std::unique_ptr<RobotKinematic> const copy = model.clone();
        auto& wide = static_cast<RobotKinematicDeltaRot&>(*copy);
        wide.maxAngle = 89.0f;
        wide.SetJoints(q, false);
        Vector3 const flange = wide.pose.GetTranslation() - Vector3{0.0f, 0.0f, 1200.0f - 97.0f};
        double worst = 0.0;
        for (int i = 0; i < 3; ++i) {
            Vector3 rod = flange + wide.effectorOffset[i] - wide.elbow[i];
            // The normal of the arm's plane: arm 0 moves in the xz plane, so its normal is y, and
            // the other arms follow at 120 and 240 degrees.
            Vector3 across{0.0f, 1.0f, 0.0f};
            across.RotateZDeg(120.0f * static_cast<float>(i));
            // A rod within the arm's plane is at 90 degrees to the normal, so the difference to 90
            // is its tilt. A cosine of 0.342 gives an angle of 70 degrees and a tilt of 20. The
            // factor turns radians into degrees.
            worst = std::max(worst, 90.0 - std::acos(Vector3::Cos(rod, across)) * 57.29577951308232);
        }
        // Poses between 19.5 and 20.5 degrees are not judged, since rounding may put them on
        // either side of the limit.
        if (worst < 19.5) {
            EXPECT_EQ(SetJointsCode(model, q, false), 0) << n;
            EXPECT_EQ(SetPositionCode(model, wide.pose, zero), 0) << n;
            ++passed;
        } else if (worst > 20.5) {
            EXPECT_EQ(SetJointsCode(model, q, false), ErrLinkageLimited) << n;
        }
    }
    // Makes sure the accepting branch was really taken; without it the test could pass with
    // nothing but refused poses.
    EXPECT_GT(passed, 20);
}

TEST_F(RotaryDelta, ReachMarginNamesTheArm) {
    Init();
    try {
        // On the axis the three arms are equally short of the target, and the first is the one
        // reported. The index counts from 0, the text from 1, hence index 0 with "a1".
        model.SetPosition(Pose(0, 0, -200), zero);
        FAIL() << "reached";
    } catch (OutOfReachException const& e) {
        EXPECT_EQ(e.GetJointIndex(), 0);
        EXPECT_STREQ(e.what(), "Out of reach in a1");
    }
}

TEST_F(RotaryDelta, WorkingSpaceRefusesTargetsAndOutwardJointMoves) {
    std::string const space = "  <WorkingSpace IgnoreInJointMode=\"true\" SphereOffsetZ=\"450\" SphereRadius=\"300\" "
                              "CylinderRadius=\"200\" CylinderZMax=\"600\"/>\n";
    Tarvik::Test::LogCapture log;
    Init("", LinkageElement + space);
    EXPECT_TRUE(log.Contains(Logging::LogLevel::INFO,
                             "RobotKinematicDeltaRot working space: sphere offset Z 450.0, sphere radius 300.0, "
                             "cylinder radius 200.0, cylinder Z max 600.0"));
    model.SetJoints(zero, false);
    struct Case {
        float x, y, z;
        int code;
    };
    // Each refused target breaks one bound. (0, 0, 610) is above the cylinder but 160 from the
    // sphere's centre, (210, 0, 450) is beyond the radius of 200 but inside the sphere, and (150,
    // 0, 170) is inside the cylinder but sqrt(150² + 280²) = 317.6 from the centre, more than 300.
    Case const cases[] = {{0, 0, 450, 0},
                          {0, 0, 610, ErrOutOfWorkingSpace},
                          {210, 0, 450, ErrOutOfWorkingSpace},
                          {150, 0, 170, ErrOutOfWorkingSpace}};
    for (Case const& c : cases) {
        // A fresh copy per target, so that an accepted one does not become the starting point of
        // the next.
        std::unique_ptr<RobotKinematic> const copy = model.clone();
        EXPECT_EQ(SetPositionCode(*copy, Pose(c.x, c.y, c.z), zero), c.code) << c.x << " " << c.z;
    }

    // Joint moves: inwards from outside passes, further out fails, unchecked never.
    model.ignoreInJointMode = false;
    // Narrowed from 200 to 50 so that moderately uneven joints already lie outside. They are set
    // unchecked first, because the rule under test depends on where a move starts.
    model.cylinderRadius = 50.0f;
    float const outside[9] = {-10, -10, 25, 0, 0, 0, 0, 0, 0};
    float const further[9] = {-20, -20, 40, 0, 0, 0, 0, 0, 0};
    model.SetJoints(outside, false);
    EXPECT_EQ(SetJointsCode(model, further, true), ErrOutOfWorkingSpace);
    // The model starts outside here, and the zero joints lie on the axis close to the sphere's
    // centre, so this is a move inwards.
    EXPECT_EQ(SetJointsCode(model, zero, true), 0);
    EXPECT_EQ(SetJointsCode(model, further, false), 0);
}

// Here the fourth axis differs from that of the linear delta, which solves it from the turn of the
// target.
TEST_F(RotaryDelta, WithoutWorkingSpaceOnlyAWarning) {
    Tarvik::Test::LogCapture log;
    Init("FourthAxis=\"true\"");
    EXPECT_TRUE(log.Contains(Logging::LogLevel::WARN,
                             "RobotKinematicDeltaRot: line WorkingSpace not found in robot ini file!"));
    EXPECT_EQ(state.Mode(), NORMAL);
    EXPECT_EQ(model.robotJointCount, 4);
    EXPECT_EQ(SetPositionCode(model, Pose(0, 0, 300), zero), 0);
    // Slot 4 is carried by SetJoints and left alone by SetPosition.
    float const q[9] = {0, 0, 0, 42, 0, 0, 0, 0, 0};
    model.SetJoints(q, false);
    EXPECT_EQ(SetPositionCode(model, Pose(10, 0, 400), zero), 0);
    EXPECT_FLOAT_EQ(model.joints[3], 42.0f);
}

// ---------------------------------------------------------- two-rail delta

struct TwoRailDelta : ::testing::Test {
    void Init(std::string const& kinematic = "") {
        Ini ini;
        ini.kinematic = kinematic;
        InitFrom(model, dir, ini);
        // Opened after InitFrom, whose limits these replace, so that refusals in these tests come
        // from the geometry and not from a joint limit.
        ArmTest::OpenRobotLimits(model);
        model.jointLimits[0] = {-1000.0f, 1000.0f};
        model.jointLimits[1] = {-1000.0f, 1000.0f};
    }
    TempDir dir;
    RobotKinematicDelta2Linear model;
    float zero[9]{};
};

TEST_F(TwoRailDelta, RefusesAnyMotionInY) {
    Init();
    model.virtualBoxEnabled = true;
    model.virtualBoxMin = {-10, -10, -10};
    model.virtualBoxMax = {10, 10, 10};
    model.SetJoints(zero, false);
    try {
        // The target breaks two rules at once: x = 5000 is outside the box of 10, and y is off by
        // 0.001. The exception that arrives tells which check runs first.
        model.SetPosition(Pose(5000, 0.001f, 300), zero);
        FAIL() << "accepted";
    } catch (KinematicException const&) {
        FAIL() << "the virtual box spoke first";
    } catch (std::runtime_error const& e) {
        EXPECT_STREQ(e.what(), "Kinematics Error Delta2: Y motion is not allowed");
    }
    // Has to be off for the accepted target, as x = 20 and z = 300 are outside the box too.
    model.virtualBoxEnabled = false;
    EXPECT_EQ(SetPositionCode(model, Pose(20, 0, 300), zero), 0);
}

TEST_F(TwoRailDelta, DefaultsRunDownwardsAndRoundTrip) {
    Init();
    EXPECT_GT(model.startLeft.z, model.endLeft.z);
    EXPECT_GT(model.startRight.z, model.endRight.z);
    auto tool = ArmTest::SkewedTool();
    model.SetTool(tool);
    std::mt19937 random(ArmTest::RandomSeed());
    std::uniform_real_distribution<float> travel(-20.0f, 200.0f);
    for (int n = 0; n < ArmTest::RandomCaseCount(200); ++n) {
        float q[9] = {travel(random), travel(random), 0, 0, 0, 0, 0, 0, 0};
        model.SetJoints(q, false);
        // Compared exactly, because SetPosition refuses a y as small as 0.001 and the pose is fed
        // back to it below.
        EXPECT_EQ(model.pose(1, 3), 0.0f);
        // The tool's own y offset is dropped; solve the pose with its y at 0.
        Matrix44 reached = model.pose;
        float back[9];
        // With the tool on, the pose just has to be solvable. The joints are compared in the
        // second loop, which runs without a tool.
        ASSERT_EQ(SetPositionCode(model, reached, q), 0);
        model.GetJoints(back);
        (void)back;
    }
    model.SetTool(nullptr);
    for (int n = 0; n < ArmTest::RandomCaseCount(200); ++n) {
        float q[9] = {travel(random), travel(random), 0, 0, 0, 0, 0, 0, 0};
        model.SetJoints(q, false);
        // The effector's joint point lies tcpLeft left of and tcpHeight above the flange.
        Vector3 const joint = model.pose.GetTranslation() + Vector3{-10.0f, 0.0f, 20.0f};
        // Both rods end in the same joint point, so one point serves for the two lengths.
        EXPECT_NEAR(Distance(joint, model.carriageLeft), 400.0, 1e-2) << n;
        EXPECT_NEAR(Distance(joint, model.carriageRight), 400.0, 1e-2) << n;
        float back[9];
        ArmTest::RoundTrip(model, q, back);
        EXPECT_LT(ArmTest::MaxJointDifference(back, q, 2), 2e-2) << n;
    }
}

TEST_F(TwoRailDelta, ReachOfCarriagesAndTargets) {
    Init("railLUX=\"100\" railLDX=\"900\" railLUZ=\"50\" railLDZ=\"60\" railRUX=\"100\" railRDX=\"900\" "
         "railRUZ=\"50\" railRDZ=\"60\"");
    // The rails run almost level here, 800 across and 10 in height, so moving both carriages out
    // by 400 takes them too far apart for two rods of 400 to meet.
    float const apart[9] = {400, 400, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(SetJointsCode(model, apart, false), ErrOutOfReach);
    EXPECT_EQ(SetPositionCode(model, Pose(0, 0, -500), zero), ErrOutOfReach);
    // A carriage above its rail start gives a negative joint.
    ASSERT_EQ(SetPositionCode(model, Pose(0, 0, 360), zero), 0);
    EXPECT_LT(model.joints[0], 0.0f);
}

TEST_F(TwoRailDelta, FourthAxisIsCarriedButNeverSolved) {
    Init("FourthAxis=\"true\"");
    // Two rails and the fourth axis: the additional axis sits in slot 2 here, not in slot 3 as on
    // the three-armed deltas.
    EXPECT_EQ(model.robotJointCount, 3);
    float const q[9] = {10, 20, 55, 0, 0, 0, 0, 0, 0};
    model.SetJoints(q, false);
    EXPECT_FLOAT_EQ(model.joints[2], 55.0f);
    // The seed carries 55 in slot 2, yet the result is 0, so the value is taken neither from the
    // seed nor from the joints set before.
    ASSERT_EQ(SetPositionCode(model, model.pose, q), 0);
    EXPECT_EQ(model.joints[2], 0.0f);
    bool x, y, z;
    model.GetMoveDirections(x, y, z);
    EXPECT_TRUE(x && !y && z);
}

TEST(TwoRailDeltaSetUp, RailWithoutLengthIsASeriousFailure) {
    ArmTest::SystemStateGuard state;
    TempDir dir;
    RobotKinematicDelta2Linear model;
    Ini ini;
    // Moves the lower end of the right rail onto its upper end. The left rail stays valid, so the
    // reason has to name index 1.
    ini.kinematic = "railRDX=\"250\" railRDZ=\"50\"";
    EXPECT_NO_THROW(InitFrom(model, dir, ini));
    EXPECT_EQ(state.Mode(), SERIOUS_FAIL);
    EXPECT_EQ(state.Reason(),
              "RobotKinematicDelta2Linear: could not prepare kinematic, linAxisDirection[1] has length 0");
}

} // namespace
} // namespace Tarvik::Kinematic
