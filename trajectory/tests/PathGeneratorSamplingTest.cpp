// Sampling a planned path every control cycle on the simulated six-axis arm:
// the tool keeps to the commanded speeds, ends on the last target, and the
// speed limit shortens steps instead of skipping them.
#include "PathGeneratorTestSupport.h"

#include "kinematics/RobotKinematicArticulatedArm6Axis.h"
#include "kinematics/tests/ArmTestSupport.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tarvik::Programs::Test {
namespace {

using DataTypes::RobotState;
using DataTypes::Vector3;
using Kinematic::RobotKinematic;

constexpr long CycleMs = 4;

class PathGeneratorSampling : public ::testing::Test {
protected:
    void SetUp() override {
        arm.Init("Robot", "MyRobots/Arm", Kinematic::ArmTest::WriteRobotIni(dir, "ArticulatedArm6Axis.xml"),
                 static_cast<int>(CycleMs));
        std::unique_ptr<RobotKinematic> copy = arm.clone();
        generator.SetKinematics(copy);
        ApplyLimits(generator);
        float const joints[RobotKinematic::JointCount]{10, -10, 20, 10, 50, 10, 0, 0, 0};
        start = StateOfJoints(joints);
    }

    // The robot state of a joint set-point, by forward kinematics on the arm.
    RobotState StateOfJoints(float const* joints) {
        RobotState state;
        float q[RobotKinematic::JointCount];
        std::copy(joints, joints + RobotKinematic::JointCount, q);
        std::copy(q, q + RobotKinematic::JointCount, state.posJointSetPoint);
        arm.SetJoints(q, false);
        arm.GetPosition(state);
        return state;
    }

    // The start pose moved by (dx, dy, dz) in base coordinates and turned by
    // turnDeg about the tool's own Z axis.
    RobotState Offset(float dx, float dy, float dz, float turnDeg = 0) const {
        RobotState target = start;
        DataTypes::Matrix44 turn;
        turn.SetRotationDeg(DataTypes::Matrix44::Z, turnDeg);
        target.posCartRobot = start.posCartRobot * turn;
        target.posCartRobot.SetTranslation(start.posCartRobot.GetTranslation() + Vector3{dx, dy, dz});
        target.UpdateABC();
        return target;
    }

    struct Run {
        float maxSpeed{0};    // mm/s
        float maxOriSpeed{0}; // degrees/s
        float maxStep{0};     // mm per cycle
        bool shortened{false};
        int result{-1};
        int cycles{0};
        RobotState end;
    };

    // Samples the planned path as the interpreter does, until it ends.
    Run Sample(double velMax = -1.0) {
        Run run;
        RobotState current = start;
        long t = 0;
        float joints[RobotKinematic::JointCount]{};
        while (run.result == -1 && run.cycles < 100000) {
            int cmdIndex = 0;
            long advanced = 0;
            run.result =
                generator.GetJointPosition(t, t + CycleMs * 1000, CycleMs, current, velMax, joints, cmdIndex, advanced);
            RobotState const next = StateOfJoints(joints);
            float const step = Distance(next.posCartRobot.GetTranslation(), current.posCartRobot.GetTranslation());
            run.maxStep = std::max(run.maxStep, step);
            if (advanced > 0) {
                float const seconds = static_cast<float>(advanced) / 1e6f;
                run.maxSpeed = std::max(run.maxSpeed, step / seconds);
                run.maxOriSpeed = std::max(run.maxOriSpeed, TurnDeg(current.posCartRobot, next.posCartRobot) / seconds);
            }
            run.shortened = run.shortened || advanced < CycleMs * 1000;
            t += advanced;
            current = next;
            ++run.cycles;
        }
        run.end = current;
        return run;
    }

    void Plan(std::vector<std::shared_ptr<PlannedMotion>> const& commands) {
        generator.SetFirstCmd(commands[0], &start, 0, 1);
        for (size_t i = 1; i < commands.size(); ++i) {
            generator.SetNextCmd(commands[i], static_cast<int>(i), static_cast<int>(i + 1));
        }
        generator.ComputePath();
        ASSERT_TRUE(generator.IsPathAvailable());
    }

    static void ExpectSamePose(RobotState const& actual, RobotState const& expected) {
        EXPECT_NEAR(Distance(actual.posCartRobot.GetTranslation(), expected.posCartRobot.GetTranslation()), 0.0f,
                    1e-3f);
        EXPECT_NEAR(TurnDeg(actual.posCartRobot, expected.posCartRobot), 0.0f, 1e-2f);
    }

    Tarvik::Test::TempDir dir;
    Kinematic::ArmTest::SystemStateGuard state;
    Kinematic::RobotKinematicArticulatedArm6Axis arm;
    TestGenerator generator{20.0f, 5.0f, 8};
    RobotState start;
    Limits limits;
};

TEST_F(PathGeneratorSampling, BlendedLinesAndArcsKeepToTheSpeedsAndEndOnTheLastTarget) {
    constexpr float Vel = 150.0f; // mm/s
    RobotState const last = Offset(0, 0, 0, -40);
    Plan({LineTo(Offset(100, 0, 0, 30), Vel, 100),
          std::make_shared<TestCircle>(start.posCartRobot.GetTranslation() + Vector3{150, 50, 0},
                                       Offset(100, 100, 0, 30), Vel, 100),
          LineTo(Offset(0, 100, -50, -20), Vel, 50),
          std::make_shared<TestCircle>(start.posCartRobot.GetTranslation() + Vector3{-30, 50, -30}, last, Vel, 0)});
    EXPECT_EQ(generator.elements.size(), 7u);

    Run const run = Sample();
    EXPECT_EQ(run.result, 4);
    EXPECT_GT(run.cycles, 100);
    EXPECT_LE(run.maxSpeed, Vel * 1.05f);
    EXPECT_LE(run.maxOriSpeed, limits.velOri * 1.05f);
    EXPECT_GT(run.maxSpeed, Vel * 0.9f); // it did travel at its speed
    ExpectSamePose(run.end, last);
}

// A short line that turns the tool 8 degrees over 12 mm, blended (at 20 mm)
// into a half circle of 50 mm radius: the blend takes 4 mm of the line and
// 20 mm of the arc. Sampled every cycle on the arm, from the joint
// set-points, no joint accelerates beyond its limit: the wrist's turn
// carries over into the blend at the line's rate instead of dropping within
// a cycle, and the blend slows where its turn bends the joints' motion.
TEST_F(PathGeneratorSampling, AShortTurningLineBlendedIntoAnArcKeepsTheJointsAccelerations) {
    RobotState const corner = Offset(12, 0, 0, 8);
    RobotState const last = Offset(12, 100, 0, 8);
    Plan({LineTo(corner, 150, 100),
          std::make_shared<TestCircle>(start.posCartRobot.GetTranslation() + Vector3{62, 50, 0}, last, 150, 0)});
    ASSERT_EQ(generator.elements.size(), 3u);

    std::vector<std::array<float, RobotKinematic::JointCount>> setPoints;
    std::array<float, RobotKinematic::JointCount> joints{};
    std::copy(std::begin(start.posJointSetPoint), std::end(start.posJointSetPoint), joints.begin());
    setPoints.push_back(joints);
    RobotState current = start;
    long t = 0;
    int result = -1;
    while (result == -1 && setPoints.size() < 10000) {
        int cmdIndex = 0;
        long advanced = 0;
        result = generator.GetJointPosition(t, t + CycleMs * 1000, CycleMs, current, -1.0, joints.data(), cmdIndex,
                                            advanced);
        setPoints.push_back(joints);
        current = StateOfJoints(joints.data());
        t += advanced;
    }
    EXPECT_EQ(result, 2);
    ExpectSamePose(current, last);
    // Speeds and accelerations per cycle, as the drives see them.
    double const cycle = CycleMs / 1000.0;
    double fastest = 0.0;
    for (size_t n = 2; n < setPoints.size(); ++n) {
        for (int j = 0; j < 6; ++j) {
            double const before = (setPoints[n - 1][j] - setPoints[n - 2][j]) / cycle;
            double const now = (setPoints[n][j] - setPoints[n - 1][j]) / cycle;
            EXPECT_LE(std::fabs(now), limits.jointVel[j] * 1.01) << "A" << j + 1 << " cycle " << n;
            EXPECT_LE(std::fabs(now - before) / cycle, limits.jointAcc[j] * 1.1) << "A" << j + 1 << " cycle " << n;
            fastest = std::max(fastest, std::fabs(now));
        }
    }
    EXPECT_GT(fastest, 10.0); // the joints did move
}

TEST_F(PathGeneratorSampling, TurningLinesKeepTheOrientationSpeed) {
    RobotState const last = Offset(20, 20, 0);
    Plan({LineTo(Offset(20, 0, 0, 80), 200, 100), LineTo(last, 200, 0)});
    Run const run = Sample();
    EXPECT_LE(run.maxOriSpeed, limits.velOri * 1.05f);
    EXPECT_LE(run.maxSpeed, 200 * 1.05f);
    ExpectSamePose(run.end, last);
}

TEST_F(PathGeneratorSampling, SpeedLimitShortensStepsAndStillEndsOnTheTarget) {
    RobotState const last = Offset(100, 50, 0);
    Plan({LineTo(Offset(100, 0, 0), 200, 100), LineTo(last, 200, 0)});
    constexpr double VelMax = 50.0;
    Run const run = Sample(VelMax);
    EXPECT_TRUE(run.shortened);
    EXPECT_LE(run.maxStep, VelMax * CycleMs / 1000.0 * 1.001);
    EXPECT_EQ(run.result, 2);
    ExpectSamePose(run.end, last);
}

TEST_F(PathGeneratorSampling, OneJointMoveReportsItsCommandThenTheSuccessor) {
    RobotState target = start;
    target.posJointSetPoint[0] += 10.0f;
    generator.SetFirstCmd(JointTo(target, 50, 0), &start, 7, 8);
    generator.ComputePath();
    ASSERT_EQ(generator.elements.size(), 1u);
    float joints[RobotKinematic::JointCount]{};
    int cmdIndex = -5;
    long advanced = 0;
    EXPECT_EQ(generator.GetJointPosition(0, 20000, 20, start, -1.0, joints, cmdIndex, advanced), -1);
    EXPECT_EQ(cmdIndex, 7);
    EXPECT_EQ(advanced, 20000);
    EXPECT_EQ(generator.GetJointPosition(20000, 100000000, 20, start, -1.0, joints, cmdIndex, advanced), 8);
    EXPECT_EQ(cmdIndex, 7);
    for (int k = 0; k < RobotKinematic::JointCount; ++k) {
        EXPECT_NEAR(joints[k], target.posJointSetPoint[k], 1e-4f) << k;
    }
}

// A blended joint run: the speed limit still holds (the pose of each sample
// is computed for it), and without one the kinematic copy is at the sampled
// joints whenever the path has entered a new element and at its end.
TEST_F(PathGeneratorSampling, JointRunKeepsTheSpeedLimitAndItsKinematicCopyInStep) {
    RobotState a = start;
    a.posJointSetPoint[0] += 30.0f;
    a.posJointSetPoint[1] += 10.0f;
    RobotState b = a;
    b.posJointSetPoint[2] -= 25.0f;
    auto plan = [&] {
        generator.SetFirstCmd(JointTo(a, 80, 100), &start, 0, 1);
        generator.SetNextCmd(JointTo(b, 80, 0), 1, 2);
        generator.ComputePath();
        ASSERT_EQ(generator.elements.size(), 3u);
    };
    ASSERT_NO_FATAL_FAILURE(plan());
    Run const limited = Sample(50.0);
    EXPECT_LE(limited.maxStep, 50.0f * CycleMs / 1000.0f * 1.02f);
    EXPECT_TRUE(limited.shortened);

    ASSERT_NO_FATAL_FAILURE(plan());
    float joints[RobotKinematic::JointCount]{};
    int cmdIndex = 0;
    long advanced = 0;
    int lastElement = 0;
    int entered = 0;
    for (long t = 0;
         generator.GetJointPosition(t, t + CycleMs * 1000, CycleMs, start, -1.0, joints, cmdIndex, advanced) == -1;
         t += advanced) {
        if (generator.currentElement != lastElement) {
            lastElement = generator.currentElement;
            ++entered;
            float copy[RobotKinematic::JointCount];
            generator.kinematic->GetJoints(copy);
            for (int k = 0; k < 6; ++k) {
                EXPECT_NEAR(copy[k], joints[k], 1e-3f) << "element " << lastElement << ", A" << k + 1;
            }
        }
    }
    EXPECT_EQ(entered, 2);
    float copy[RobotKinematic::JointCount];
    generator.kinematic->GetJoints(copy);
    for (int k = 0; k < 6; ++k) {
        EXPECT_NEAR(copy[k], b.posJointSetPoint[k], 1e-3f) << "A" << k + 1;
    }
}

TEST_F(PathGeneratorSampling, SplineBoundaryMovesTheCommandIndexOn) {
    Plan({LineTo(Offset(50, 0, 0), 100, 100), LineTo(Offset(50, 50, 0), 100, 0)});
    float joints[RobotKinematic::JointCount]{};
    int cmdIndex = -1;
    long advanced = 0;
    long const intoSpline = static_cast<long>(generator.elementEndTimes[0] * 1000.0f) + 1000;
    generator.GetJointPosition(0, 4000, CycleMs, start, -1.0, joints, cmdIndex, advanced);
    EXPECT_EQ(cmdIndex, 0);
    generator.GetJointPosition(intoSpline - 4000, intoSpline, CycleMs, start, -1.0, joints, cmdIndex, advanced);
    EXPECT_EQ(generator.currentElement, 1);
    EXPECT_EQ(cmdIndex, 1);
}

TEST_F(PathGeneratorSampling, FailuresStopTheSampling) {
    float joints[RobotKinematic::JointCount]{};
    int cmdIndex = 0;
    long advanced = 0;
    try {
        generator.GetJointPosition(0, 4000, CycleMs, start, -1.0, joints, cmdIndex, advanced);
        ADD_FAILURE() << "sampled without a path";
    } catch (std::runtime_error const& e) {
        EXPECT_STREQ(e.what(), "PGLinear: Tried to get position but path is not available");
    }

    // Far out of reach: the plan is refused with the kinematic's error, as
    // sampling would report it, and nothing is published.
    generator.SetFirstCmd(LineTo(Offset(3000, 0, 0), 250, 0), &start, 0, 1);
    std::string failure;
    try {
        generator.ComputePath();
    } catch (std::runtime_error const& e) {
        failure = e.what();
    }
    EXPECT_EQ(failure, "PGLinear exception: 'Out of reach'");
    EXPECT_FALSE(generator.IsPathAvailable());

    // A model that refuses the path only once it is planned (here a virtual
    // box closed round the start): its error surfaces while sampling.
    Plan({LineTo(Offset(100, 0, 0), 250, 0)});
    {
        std::lock_guard<std::mutex> lock(generator.kinematicMutex);
        Vector3 const at = start.posCartRobot.GetTranslation();
        generator.kinematic->virtualBoxEnabled = true;
        generator.kinematic->virtualBoxMin = at - Vector3{10, 10, 10};
        generator.kinematic->virtualBoxMax = at + Vector3{10, 10, 10};
    }
    failure.clear();
    try {
        Sample();
    } catch (std::runtime_error const& e) {
        failure = e.what();
    }
    EXPECT_EQ(failure.rfind("PGLinear exception: '", 0), 0u) << failure;

    generator.SetPathUnavailable();
    EXPECT_THROW(generator.GetJointPosition(0, 4000, CycleMs, start, -1.0, joints, cmdIndex, advanced),
                 std::runtime_error);
}

TEST_F(PathGeneratorSampling, NewKinematicStartsInTheJointsOfTheOldOne) {
    float const joints[RobotKinematic::JointCount]{5, -5, 10, 0, 40, 0, 0, 0, 0};
    generator.kinematic->SetJoints(joints, false);
    std::unique_ptr<RobotKinematic> copy = arm.clone();
    generator.SetKinematics(copy);
    ASSERT_TRUE(copy); // the old copy comes back
    float now[RobotKinematic::JointCount]{};
    generator.kinematic->GetJoints(now);
    EXPECT_FLOAT_EQ(now[0], 5.0f);
    EXPECT_FLOAT_EQ(now[4], 40.0f);
    EXPECT_EQ(generator.GetNrRobotJoints(), 6);
    EXPECT_EQ(generator.GetNrExternalJoints(), 0);
}

} // namespace
} // namespace Tarvik::Programs::Test
