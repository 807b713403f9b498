// The SCARA models: reach and inner reach, the folded elbow, the elbow side
// kept from the last joint set-point, the wrist wrap, the fixed height of
// SCARA-RRR, the once-per-run reach line and round trips of all variants.

#include "kinematics/RobotKinematicSCARA.h"
#include "kinematics/tests/MachineTestSupport.h"
#include "testsupport/LogCapture.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace Tarvik::Kinematic {
namespace {

using namespace MachineTest;

// SCARA-LRRR with the defaults, the empty tool and the identity joint transform.
struct PlainLRRR : ::testing::Test {
    void SetUp() override {
        Ini ini;
        ini.kinematic = "FourthAxis=\"true\"";
        ini.jointConfig = "A3Offset=\"0\"";
        InitFrom(model, dir, ini);
        ArmTest::OpenRobotLimits(model);
        model.jointLimits[0] = {-1000.0f, 1000.0f};
        model.cycleTimeForVelocities = 4.0;
    }
    TempDir dir;
    RobotKinematicSCARALRRR model;
    float zero[9]{};
};

TEST(ScaraLimitTo180, ReducesIntoTheHalfOpenTurn) {
    std::pair<float, float> const cases[] = {{180, -180},  {-180, -180},    {190, -170},       {-181, 179}, {540, -180},
                                             {-540, -180}, {359.5f, -0.5f}, {-180.5f, 179.5f}, {0, 0}};
    for (auto const& [in, out] : cases) {
        EXPECT_FLOAT_EQ(LimitTo180(in), out) << in;
    }
}

TEST_F(PlainLRRR, ReachEndsFiveMillimetresBeforeTheStretchedArm) {
    // The wrist point lies radius3 inside the flange along the flange x axis.
    struct Case {
        float x;
        int code;
    };
    Case const cases[] = {{70.0f + 215.0f + 30.0f, 0},
                          {70.0f + 215.001f + 30.0f, ErrOutOfReach},
                          {70.0f + 30.0f, ErrOutOfReach},
                          {70.0f + 15.0f + 30.0f, ErrOutOfReach},
                          {70.0f + 20.0005f + 30.0f, ErrSingularity},
                          {70.0f + 25.0f + 30.0f, 0}};
    for (Case const& c : cases) {
        EXPECT_EQ(SetPositionCode(model, Pose(c.x, 0, 250, 0, 0, 180), zero), c.code) << c.x;
    }
}

TEST_F(PlainLRRR, ElbowSideFollowsTheLastJointSetPoint) {
    Matrix44 const target = Pose(250, 60, 250, 0, 0, 180);
    float const negative[9] = {0, 10, -60, 0, 0, 0, 0, 0, 0};
    float const positive[9] = {0, 10, 60, 0, 0, 0, 0, 0, 0};
    model.SetJoints(negative, false);
    ASSERT_EQ(SetPositionCode(model, target, zero), 0);
    EXPECT_LT(model.joints[2], 0.0f);
    EXPECT_GT(model.joints[2], -180.0f);
    // A second inverse keeps the side of the last SetJoints.
    ASSERT_EQ(SetPositionCode(model, Pose(240, 40, 250, 0, 0, 180), zero), 0);
    EXPECT_LT(model.joints[2], 0.0f);

    model.SetJoints(positive, false);
    ASSERT_EQ(SetPositionCode(model, target, zero), 0);
    EXPECT_GT(model.joints[2], 0.0f);
    EXPECT_LT(model.joints[2], 180.0f);
}

TEST_F(PlainLRRR, WristWrapsOnce) {
    // A fixed wrist point on either elbow side, the flange radius3 away from
    // it along the flange x axis, turned so that the raw wrist angle is the
    // one of the case.
    auto flangeAt = [](double a) {
        double const rad = a * 0.017453292519943295;
        return Pose(static_cast<float>(200.0 + 30.0 * std::cos(rad)), static_cast<float>(80.0 + 30.0 * std::sin(rad)),
                    250, a, 0, 180);
    };
    // Without a cycle time the limits, which end at 179.9, never refuse.
    model.cycleTimeForVelocities = 0.0;
    std::pair<float, float> const cases[] = {{181.0f, -179.0f}, {-180.0f, 180.0f}, {-181.0f, 179.0f}};
    for (auto const& [raw, expected] : cases) {
        bool solved = false;
        for (float elbow : {-60.0f, 60.0f}) {
            float const side[9] = {0, 10, elbow, 0, 0, 0, 0, 0, 0};
            model.SetJoints(side, false);
            ASSERT_EQ(SetPositionCode(model, flangeAt(0.0), zero), 0);
            double const a = raw + static_cast<double>(model.joints[1]) + model.joints[2];
            if (a <= -179.99 || a > 179.99) {
                continue;
            }
            ASSERT_EQ(SetPositionCode(model, flangeAt(a), zero), 0) << raw;
            EXPECT_NEAR(model.joints[3], expected, 2e-3) << raw;
            solved = true;
        }
        EXPECT_TRUE(solved) << raw;
    }
}

TEST_F(PlainLRRR, ReachLineIsLoggedOncePerRunOfFailures) {
    Tarvik::Test::LogCapture log;
    auto count = [&] {
        int n = 0;
        for (auto const& e : log.Fetch()) {
            n += e.message == "InvKin: OutofReach" ? 1 : 0;
        }
        return n;
    };
    Matrix44 const far = Pose(900, 0, 250, 0, 0, 180);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(SetPositionCode(model, far, zero), ErrOutOfReach);
    }
    EXPECT_EQ(count(), 1);
    // Reachable but beyond a limit: the line stays disarmed.
    model.jointLimits[0] = {-10.0f, 10.0f};
    EXPECT_EQ(SetPositionCode(model, Pose(250, 60, 900, 0, 0, 180), zero), ErrJointLimitMax);
    EXPECT_EQ(SetPositionCode(model, far, zero), ErrOutOfReach);
    EXPECT_EQ(count(), 1);
    model.jointLimits[0] = {-1000.0f, 1000.0f};
    ASSERT_EQ(SetPositionCode(model, Pose(250, 60, 250, 0, 0, 180), zero), 0);
    EXPECT_EQ(SetPositionCode(model, far, zero), ErrOutOfReach);
    EXPECT_EQ(count(), 2);
}

TEST(ScaraLRRR, ElbowOffsetAboveAQuarterTurnWrapsTheInverseElbow) {
    for (auto const& [offset, expected] : {std::pair<float, float>{120.0f, 330.0f}, {90.0f, -30.0f}}) {
        TempDir dir;
        RobotKinematicSCARALRRR model;
        Ini ini;
        ini.jointConfig = "A3Offset=\"" + std::to_string(offset) + "\"";
        InitFrom(model, dir, ini);
        model.jointLimits[0] = {-1000.0f, 1000.0f};
        // The robot stands with the kinematic elbow at `expected` (user value
        // expected - offset), which the inverse finds as -30.
        float const q[9] = {0, 20, expected - offset, 0, 0, 0, 0, 0, 0};
        model.SetJoints(q, false);
        Matrix44 const reached = model.pose;
        float const zero[9]{};
        ASSERT_EQ(SetPositionCode(model, reached, zero), 0) << offset;
        EXPECT_NEAR(model.joints[2], expected, 1e-3) << offset;
    }
}

TEST(ScaraLRRR, WithoutFourthAxisThreeAxesAndNoWrist) {
    TempDir dir;
    RobotKinematicSCARALRRR model;
    InitFrom(model, dir, Ini{});
    EXPECT_EQ(model.robotJointCount, 3);
    model.jointLimits[0] = {-1000.0f, 1000.0f};
    float const zero[9]{};
    ASSERT_EQ(SetPositionCode(model, Pose(200, 80, 250, 77, 0, 180), zero), 0);
    EXPECT_EQ(model.joints[3], 0.0f);
}

TEST(ScaraRRR, FlangeHeightIsFixed) {
    TempDir dir;
    RobotKinematicSCARARRR model;
    InitFrom(model, dir, Ini{});
    ArmTest::OpenRobotLimits(model);
    float const zero[9]{};
    // The flange z axis points along the last link, so the wrist point lies
    // radius3 behind the flange along x for the orientation Rz(0)·Ry(90).
    for (auto const& [z, code] :
         {std::pair<float, int>{200.002f, ErrOutOfReach}, {199.998f, ErrOutOfReach}, {200.0005f, 0}}) {
        EXPECT_EQ(SetPositionCode(model, Pose(230, 60, z, 0, 90, 0), zero), code) << z;
    }
}

TEST(ScaraRRR, WithoutWristOffsetTheWristUndoesTheArm) {
    TempDir dir;
    RobotKinematicSCARARRR model;
    Ini ini;
    ini.kinematic = "radius3=\"0\"";
    InitFrom(model, dir, ini);
    ArmTest::OpenRobotLimits(model);
    float const zero[9]{};
    ASSERT_EQ(SetPositionCode(model, Pose(200, 80, 200, 33, 90, 0), zero), 0);
    float const sum = model.joints[0] + model.joints[1];
    float expected = -sum;
    if (expected >= 180.0f) {
        expected -= 360.0f;
    }
    EXPECT_NEAR(model.joints[2], expected, 1e-3);
}

// SetJoints and then SetPosition of the pose it produced, for every variant.
template <typename Model>
void RoundTrips(std::string const& kinematic, bool fourthAxis, int firstRotary) {
    TempDir dir;
    Model model;
    Ini ini;
    ini.kinematic = kinematic;
    InitFrom(model, dir, ini);
    model.SetTool(ArmTest::SkewedTool());
    for (int i = 0; i < 4; ++i) {
        model.jointLimits[i] = {-2000.0f, 2000.0f};
    }
    std::mt19937 random(ArmTest::RandomSeed());
    std::uniform_real_distribution<float> lift(-100.0f, 100.0f);
    std::uniform_real_distribution<float> shoulder(-100.0f, -60.0f);
    std::uniform_real_distribution<float> elbow(35.0f, 55.0f);
    std::uniform_real_distribution<float> wrist(-170.0f, 170.0f);
    std::bernoulli_distribution side(0.5);
    float const elbowOffset = model.brandTrafoJointOffsets[firstRotary + 1];
    for (int n = 0; n < ArmTest::RandomCaseCount(200); ++n) {
        float q[9]{};
        if (firstRotary == 1) {
            q[0] = lift(random);
        }
        q[firstRotary] = shoulder(random);
        q[firstRotary + 1] = (side(random) ? elbow(random) : -elbow(random)) - elbowOffset;
        if (fourthAxis) {
            // Kinematic wrist values within a half turn; the inverse gives no others.
            q[firstRotary + 2] = wrist(random) - model.brandTrafoJointOffsets[firstRotary + 2];
        }
        float back[9];
        ArmTest::RoundTrip(model, q, back);
        EXPECT_LT(ArmTest::MaxJointDifference(back, q, 4), 5e-3) << n;
    }
}

TEST(ScaraRoundTrip, EveryVariantGivesBackItsJoints) {
    RoundTrips<RobotKinematicSCARALRRR>("FourthAxis=\"true\" distz1=\"12\" distz2=\"-7\" distz3=\"4\"", true, 1);
    RoundTrips<RobotKinematicSCARALRRR>("distz1=\"12\"", false, 1);
    RoundTrips<RobotKinematicSCARARRLR>("FourthAxis=\"true\"", true, 1);
    RoundTrips<RobotKinematicSCARARRLR>("", false, 1);
    RoundTrips<RobotKinematicSCARARRR>("h1=\"10\" h2=\"5\" h3=\"-3\"", true, 0);
}

// Every joint set between the limits, shoulder and wrist up to their ends
// near ±180 (and a wrist that turns beyond a half turn), elbow over its
// whole range, solves back to itself from the pose the model produced:
// standing at those joints, and standing a small step away from them as a
// motion does. Each case runs with the elbow offsets 0, 90 (for SCARA-LRRR
// and SCARA-RRLR the default, left out of the ini file) and -120, which
// put elbows beyond a half turn of the inverse.
struct RangeCase {
    char const* what;
    std::string kinematic;
    std::string jointConfig; // all but the elbow's offset
    int shoulderSlot;        // the elbow follows it, then the wrist
    bool wrist;
    float wristLimit;
};

template <typename Model>
void SolvesBackOverTheWholeRange(RangeCase const& c, float elbowOffset) {
    TempDir dir;
    Model model;
    Ini ini;
    ini.kinematic = c.kinematic;
    int const first = c.shoulderSlot + 1; // axis number of the shoulder
    std::string const elbowAxis = "A" + std::to_string(first + 1);
    ini.jointConfig = c.jointConfig;
    // The elbow offset of SCARA-LRRR and SCARA-RRLR is 90 when the ini file
    // gives none.
    if (!(elbowOffset == 90.0f && c.shoulderSlot == 1)) {
        ini.jointConfig += " " + elbowAxis + "Offset=\"" + std::to_string(elbowOffset) + "\"";
    }
    std::string const lift = c.shoulderSlot == 1 ? "A1Min=\"-1000\" A1Max=\"1000\" " : "";
    auto pair = [](int axis, float limit) {
        return "A" + std::to_string(axis) + "Min=\"" + std::to_string(-limit) + "\" A" + std::to_string(axis) +
               "Max=\"" + std::to_string(limit) + "\" ";
    };
    ini.minMax = lift + pair(first, 179.5f) + pair(first + 1, 171.0f) + pair(first + 2, c.wristLimit);
    InitFrom(model, dir, ini);
    ASSERT_EQ(model.brandTrafoJointOffsets[c.shoulderSlot + 1], elbowOffset) << c.what;
    model.SetTool(ArmTest::SkewedTool());

    std::vector<float> shoulders = {-179.5f, -179.0f, -175.0f, 175.0f, 179.0f, 179.5f};
    for (float s = -170.0f; s <= 170.0f; s += 10.0f) {
        shoulders.push_back(s);
    }
    // Elbows (user values) over the whole range, but for those that the
    // offset turns near a stretched or a folded arm.
    std::vector<float> elbows;
    for (float e = -170.0f; e <= 170.0f; e += 10.0f) {
        float const folded = std::fabs(LimitTo180(e + elbowOffset));
        if (folded >= 35.0f && folded <= 172.0f) {
            elbows.push_back(e);
        }
    }
    std::vector<float> wrists = {0.0f};
    if (c.wrist) {
        wrists = {-179.5f, -179.0f, -120.0f, -45.0f, 0.0f, 45.0f, 120.0f, 179.0f, 179.5f};
        if (c.wristLimit > 180.0f) {
            for (float w : {-349.5f, -270.0f, -181.0f, -180.0f, 180.0f, 181.0f, 270.0f, 349.5f}) {
                wrists.push_back(w);
            }
        }
    }
    auto toward0 = [](float v, float step) { return v - std::copysign(step, v); };
    int cases = 0;
    for (float s : shoulders) {
        for (float e : elbows) {
            for (float w : wrists) {
                float q[9]{};
                if (c.shoulderSlot == 1) {
                    q[0] = 40.0f;
                }
                q[c.shoulderSlot] = s;
                q[c.shoulderSlot + 1] = e;
                if (c.wrist) {
                    q[c.shoulderSlot + 2] = w;
                }
                model.SetJoints(q, false);
                Matrix44 const reached = model.pose;

                float near[9];
                std::copy(std::begin(q), std::end(q), std::begin(near));
                near[c.shoulderSlot] = toward0(s, 1.5f);
                near[c.shoulderSlot + 1] = toward0(e, 1.0f);
                if (c.wrist) {
                    near[c.shoulderSlot + 2] = toward0(w, 1.5f);
                }
                for (float const* start : {static_cast<float const*>(q), static_cast<float const*>(near)}) {
                    float from[9];
                    std::copy(start, start + 9, std::begin(from));
                    model.SetJoints(from, false);
                    float back[9]{};
                    int const code = SetPositionCode(model, reached, from);
                    model.GetJoints(back);
                    ASSERT_EQ(code, 0) << c.what << ", elbow offset " << elbowOffset << ": shoulder " << s << " elbow "
                                       << e << " wrist " << w << (start == q ? "" : " from a step away");
                    ASSERT_LT(ArmTest::MaxJointDifference(back, q, 4), 5e-3)
                        << c.what << ", elbow offset " << elbowOffset << ": shoulder " << s << " elbow " << e
                        << " wrist " << w << " came back as " << back[0] << " " << back[1] << " " << back[2] << " "
                        << back[3] << (start == q ? "" : " from a step away");
                    ++cases;
                }
            }
        }
    }
    EXPECT_GT(cases, 500) << c.what;
}

TEST(ScaraRoundTrip, TheWholeJointRangeSolvesBackToItsJoints) {
    float const elbowOffsets[] = {0.0f, 90.0f, -120.0f};
    std::string const plain = "A2Offset=\"0\" A4Offset=\"0\"";
    std::string const turned = "A2Dir=\"-1\" A4Offset=\"30\"";
    RangeCase const lrrr[] = {
        {"SCARA-LRRR", "FourthAxis=\"true\" distz1=\"12\"", plain, 1, true, 179.5f},
        {"SCARA-LRRR, wrist beyond a half turn", "FourthAxis=\"true\"", plain, 1, true, 350.0f},
        {"SCARA-LRRR, shoulder reversed, wrist offset", "FourthAxis=\"true\"", turned, 1, true, 350.0f},
        {"SCARA-LRRR without wrist", "", plain, 1, false, 0.0f},
    };
    RangeCase const rrlr[] = {
        {"SCARA-RRLR", "FourthAxis=\"true\"", plain, 1, true, 179.5f},
        {"SCARA-RRLR, wrist beyond a half turn", "FourthAxis=\"true\"", turned, 1, true, 350.0f},
        {"SCARA-RRLR without wrist", "", plain, 1, false, 0.0f},
    };
    std::string const rrrPlain = "A1Offset=\"0\" A3Offset=\"0\"";
    std::string const rrrTurned = "A1Dir=\"-1\" A3Offset=\"30\"";
    RangeCase const rrr[] = {
        {"SCARA-RRR", "h1=\"10\"", rrrPlain, 0, true, 179.5f},
        {"SCARA-RRR, wrist beyond a half turn", "", rrrPlain, 0, true, 350.0f},
        {"SCARA-RRR, shoulder reversed, wrist offset", "", rrrTurned, 0, true, 350.0f},
    };
    for (float offset : elbowOffsets) {
        for (RangeCase const& c : lrrr) {
            SolvesBackOverTheWholeRange<RobotKinematicSCARALRRR>(c, offset);
        }
        for (RangeCase const& c : rrlr) {
            SolvesBackOverTheWholeRange<RobotKinematicSCARARRLR>(c, offset);
        }
        for (RangeCase const& c : rrr) {
            SolvesBackOverTheWholeRange<RobotKinematicSCARARRR>(c, offset);
        }
    }
}

TEST(ScaraRRLR, LiftIsLinearAndTheArmJointsRotary) {
    RobotKinematicSCARARRLR model;
    EXPECT_EQ(model.jointTypes[0], 2);
    EXPECT_EQ(model.jointTypes[1], 1);
    EXPECT_EQ(model.jointTypes[2], 1);
    EXPECT_EQ(model.jointTypes[3], 1);
    // A lift step of more than 90 mm is no rollover; an elbow step is.
    TempDir dir;
    Ini ini;
    ini.minMax = "A1Min=\"-500\" A1Max=\"500\"";
    InitFrom(model, dir, ini);
    float const start[9] = {0, 10, -60, 0, 0, 0, 0, 0, 0};
    model.SetJoints(start, true);
    float const lift[9] = {150, 10, -60, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(SetJointsCode(model, lift, true), 0);
    float const elbowStep[9] = {150, 10, 60, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(SetJointsCode(model, elbowStep, true), ErrJointRollover);
}

} // namespace
} // namespace Tarvik::Kinematic
