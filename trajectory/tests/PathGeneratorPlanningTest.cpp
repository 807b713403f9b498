// How a run of commands becomes elements: main elements cut for the blends,
// splines between them with matched speeds, end times, and the run rules.
#include "PathGeneratorTestSupport.h"

#include "trajectory/PathElementCircular.h"
#include "trajectory/PathElementJointSet.h"
#include "trajectory/PathElementLine.h"
#include "trajectory/PathElementSpline.h"

#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace Tarvik::Programs::Test {
namespace {

using DataTypes::RobotState;
using DataTypes::Vector3;
using Logging::LogLevel;

// ComputePath runs on the test's own thread here, so its results can be read as soon as it
// returns.
class PathGeneratorPlanning : public ::testing::Test {
protected:
    void SetUp() override { ApplyLimits(generator); }

    template <typename T>
    T& Element(size_t k) {
        // A bad index or an element of another type throws and fails the test, so callers can use
        // the reference without a check.
        return dynamic_cast<T&>(*generator.elements.at(k));
    }

    RobotState start{Pose(0, 0, 0, 0, 0, 0)};
    TestGenerator generator{20.0f, 5.0f, 4};
    Tarvik::Test::LogCapture log;
};

TEST_F(PathGeneratorPlanning, SingleJointCommandIsOneElementAtRestAtBothEnds) {
    generator.SetFirstCmd(JointTo(Joints({10, 20, 30, 0, 0, 0}), 50, 100), &start, 3, 4);
    generator.ComputePath();
    ASSERT_TRUE(generator.IsPathAvailable());
    ASSERT_EQ(generator.elements.size(), 1u);
    auto& joint = Element<PathElementJointSet>(0);
    // The speed of 50 given to the joint command is a percentage and is stored as the fraction
    // 0.5.
    EXPECT_FLOAT_EQ(joint.vel, 0.5f);
    EXPECT_EQ(joint.velStart, 0.0f);
    EXPECT_EQ(joint.velEnd, 0.0f);
    EXPECT_EQ(joint.cmdIndex, 3);
    EXPECT_EQ(joint.nextCmdIndex, 4);
    ASSERT_EQ(generator.elementEndTimes.size(), 1u);
    // End times count from the start of the path, so the first one equals the element's own
    // duration.
    EXPECT_FLOAT_EQ(generator.elementEndTimes[0], joint.GetDuration());
    EXPECT_GT(joint.GetDuration(), 0.0f);
}

TEST_F(PathGeneratorPlanning, ThreeLinesAreCutByTheirBlendDistancesAndJoinedBySplines) {
    RobotState const c1 = Pose(100, 0, 0, 0, 0, 0);
    RobotState const c2 = Pose(100, 100, 0, 0, 0, 0);
    RobotState const c3 = Pose(200, 100, 0, 0, 0, 0);
    // The third argument scales the generator's 20 mm blend distance: 100 gives 20 mm, 50 gives 10
    // mm and 0 none. Of the three 100 mm lines, 80, 70 and 90 mm remain.
    generator.SetFirstCmd(LineTo(c1, 100, 100), &start, 0, 1);
    generator.SetNextCmd(LineTo(c2, 150, 50), 1, 2);
    generator.SetNextCmd(LineTo(c3, 200, 0), 2, 3);
    generator.ComputePath();
    ASSERT_TRUE(generator.IsPathAvailable());

    ASSERT_EQ(generator.elements.size(), 5u);
    char const* types[] = {"Line", "Spline", "Line", "Spline", "Line"};
    for (size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(generator.elements[k]->GetType(), types[k]) << k;
    }
    auto pos = [](RobotState const& s) { return s.posCartRobot.GetTranslation(); };
    // Lines sit at the even indexes and splines at the odd ones.
    auto& l0 = Element<PathElementLine>(0);
    auto& l1 = Element<PathElementLine>(2);
    auto& l2 = Element<PathElementLine>(4);
    // Cuts (0, 20), (20, 10), (10, 0).
    EXPECT_NEAR(Distance(pos(l0.start), pos(start)), 0.0f, 1e-3f);
    EXPECT_NEAR(Distance(pos(l0.target), pos(c1)), 20.0f, 1e-3f);
    EXPECT_NEAR(Distance(pos(l1.start), pos(c1)), 20.0f, 1e-3f);
    EXPECT_NEAR(Distance(pos(l1.target), pos(c2)), 10.0f, 1e-3f);
    EXPECT_NEAR(Distance(pos(l2.start), pos(c2)), 10.0f, 1e-3f);
    EXPECT_NEAR(Distance(pos(l2.target), pos(c3)), 0.0f, 1e-3f);
    // Speed triples (a, 0, a), (b, b, b), (c, c, 0).
    EXPECT_FLOAT_EQ(l0.curves[0].velStart, 0.0f);
    EXPECT_FLOAT_EQ(l0.curves[0].velEnd, 100.0f);
    // The middle line runs at 150 from end to end, so the change from the first line's 100 falls
    // to the spline between them, and likewise the change to 200.
    EXPECT_FLOAT_EQ(l1.curves[0].velStart, 150.0f);
    EXPECT_FLOAT_EQ(l1.curves[0].velEnd, 150.0f);
    EXPECT_FLOAT_EQ(l2.curves[0].velStart, 200.0f);
    EXPECT_FLOAT_EQ(l2.curves[0].velEnd, 0.0f);
    // Splines carry the command they lead into and start and end at the
    // speeds their neighbours reach.
    for (size_t k : {1u, 3u}) {
        PathElement const& spline = *generator.elements[k];
        EXPECT_EQ(spline.cmdIndex, generator.elements[k + 1]->cmdIndex);
        EXPECT_EQ(spline.nextCmdIndex, generator.elements[k + 1]->nextCmdIndex);
        EXPECT_FLOAT_EQ(spline.velStart, generator.elements[k - 1]->GetVel());
        EXPECT_FLOAT_EQ(spline.velEnd, generator.elements[k + 1]->GetVel());
    }
    float sum = 0.0f;
    for (size_t k = 0; k < 5; ++k) {
        // Each end time is the running sum of the durations so far, which is what turns a path
        // time into an element and a time within it.
        sum += generator.elements[k]->GetDuration();
        EXPECT_FLOAT_EQ(generator.elementEndTimes[k], sum);
    }
}

TEST_F(PathGeneratorPlanning, ShortLineHandsItsReachedSpeedToTheSpline) {
    // 30 mm at 250 mm/s with 1000 mm/s² cannot reach its speed before the blend.
    generator.SetFirstCmd(LineTo(Pose(30, 0, 0, 0, 0, 0), 250, 10), &start, 0, 1);
    generator.SetNextCmd(LineTo(Pose(30, 200, 0, 0, 0, 0), 250, 0), 1, 2);
    generator.ComputePath();
    ASSERT_EQ(generator.elements.size(), 3u);
    float const reached = generator.elements[0]->GetVel();
    EXPECT_LT(reached, 250.0f);
    // Starting the spline at the commanded 250 would make the speed jump where the two elements
    // meet.
    EXPECT_FLOAT_EQ(generator.elements[1]->velStart, reached);
}

TEST_F(PathGeneratorPlanning, ARunOfShortBlendedLinesChangesSpeedWithinTheToolsAccelerationAndEndsAtRestOnItsPoint) {
    // Lines with their speeds and smooth (the generator blends 20 mm at
    // smooth 100), the last one's smooth 0.
    struct Leg {
        Vector3 to;
        float vel;
        float smooth;
    };
    struct Run {
        char const* name;
        std::vector<Leg> legs;
    };
    // Each line is about 3 mm long, far shorter than the 20 mm blend asked for, so the cuts cannot
    // have their full length. The zig-zag's legs measure √8 = 2.83 mm.
    std::vector<Run> const runs{
        {"collinear lines of 3 mm",
         {{{0, 3, 0}, 200, 100}, {{0, 6, 0}, 200, 100}, {{0, 9, 0}, 200, 100}, {{0, 12, 0}, 200, 0}}},
        {"a zig-zag of 3 mm",
         {{{2, 2, 0}, 200, 100}, {{0, 4, 0}, 200, 100}, {{2, 6, 0}, 200, 100}, {{0, 8, 0}, 200, 0}}},
    };
    float const accCart = Limits().accCart;
    for (Run const& run : runs) {
        SCOPED_TRACE(run.name);
        // The generator is reused for both runs; SetFirstCmd begins a new one from the same start
        // pose.
        generator.SetFirstCmd(
            LineTo(Pose(run.legs[0].to.x, run.legs[0].to.y, 0, 0, 0, 0), run.legs[0].vel, run.legs[0].smooth), &start,
            0, 1);
        for (size_t i = 1; i < run.legs.size(); ++i) {
            Leg const& leg = run.legs[i];
            generator.SetNextCmd(LineTo(Pose(leg.to.x, leg.to.y, 0, 0, 0, 0), leg.vel, leg.smooth), static_cast<int>(i),
                                 static_cast<int>(i) + 1);
        }
        generator.ComputePath();
        ASSERT_TRUE(generator.IsPathAvailable());
        // The tool every 4 ms along the elements, to 20 ms after the end.
        constexpr float Step = 4.0f;
        std::vector<Vector3> tool;
        size_t k = 0;
        float elementStart = 0.0f;
        float const total = generator.elementEndTimes.back();
        // Going 20 ms past the end makes the final samples show the tool at rest, and the last of
        // them serves as the end position below.
        for (float t = 0.0f; t <= total + 20.0f; t += Step) {
            // A loop rather than a single test, because an element may be shorter than one 4 ms
            // step. The last element stays selected after its end, and elementStart converts path
            // time into the time GetPosition expects.
            while (k + 1 < generator.elements.size() && t >= generator.elementEndTimes[k]) {
                elementStart = generator.elementEndTimes[k];
                ++k;
            }
            RobotState sample;
            generator.elements[k]->GetPosition(t - elementStart, sample);
            tool.push_back(sample.posCartRobot.GetTranslation());
        }
        // The speed along the path changes within the tool's acceleration
        // (and the rounding of float positions) from sample to sample.
        double worst = 0.0;
        size_t at = 0;
        // Two successive speeds need three positions, hence the start at 2.
        for (size_t i = 2; i < tool.size(); ++i) {
            double const before = (tool[i - 1] - tool[i - 2]).Length() / (Step / 1000.0);
            double const after = (tool[i] - tool[i - 1]).Length() / (Step / 1000.0);
            // Only the lengths of the steps are compared, so a change of direction alone does not
            // count. Example: steps of 1.000 and 1.016 mm are 250 and 254 mm/s, and 4 mm/s within
            // 4 ms is 1000 mm/s², exactly the limit.
            double const change = std::fabs(after - before) / (Step / 1000.0);
            if (change > worst) {
                worst = change;
                at = i;
            }
        }
        // With the limit of 1000 the bound is 1070 mm/s². The position and time of the worst
        // change go into the message.
        EXPECT_LT(worst, 1.05 * accCart + 20.0) << "at " << at * Step << " ms of " << total;
        EXPECT_LT((tool.back() - run.legs.back().to).Length(), 1e-3f) << "at rest on the last point";
        // The cast relies on the run ending with a line, which holds because its last command has
        // smooth 0 and no successor to blend into.
        EXPECT_LT(static_cast<PathElementLine const&>(*generator.elements.back()).GetEndVel(), 1e-3f);
    }
}

TEST_F(PathGeneratorPlanning, SplineNextToAnArcLeavesAndEntersAlongTheTangents) {
    RobotState const corner = Pose(100, 0, 0, 0, 0, 0);
    generator.SetFirstCmd(LineTo(corner, 100, 100), &start, 0, 1);
    // Through (200, 100) to (100, 200) this is a half circle of radius 100 around (100, 100). At
    // the corner it runs along +x like the line before it, but beyond the cut it has already begun
    // to turn, so its own start direction is needed.
    generator.SetNextCmd(std::make_shared<TestCircle>(Vector3{200, 100, 0}, Pose(100, 200, 0, 0, 0, 0), 100, 0), 1, 2);
    generator.ComputePath();
    ASSERT_EQ(generator.elements.size(), 3u);
    auto& line = Element<PathElementLine>(0);
    auto& spline = Element<PathElementSpline>(1);
    auto& arc = Element<PathElementCircular>(2);

    Vector3 const from = line.target.posCartRobot.GetTranslation();
    Vector3 const to = arc.start.posCartRobot.GetTranslation();
    double const chord = (to - from).Length();
    // The inner control points lie 30 % of the chord away from the ends: forward along the line's
    // end direction, and backward from the arc's start, hence the minus below.
    Vector3 const inner1 = from + line.dirEnd * (0.3 * chord);
    Vector3 const inner2 = to - arc.dirStart * (0.3 * chord);
    EXPECT_NEAR(Distance(spline.controlPoints[0][0], from), 0.0f, 1e-3f);
    EXPECT_NEAR(Distance(spline.controlPoints[0][1], inner1), 0.0f, 1e-3f);
    EXPECT_NEAR(Distance(spline.controlPoints[0][2], inner2), 0.0f, 1e-3f);
    EXPECT_NEAR(Distance(spline.controlPoints[0][3], to), 0.0f, 1e-3f);
}

TEST_F(PathGeneratorPlanning, CommandOfTheOtherMotionTypeClosesTheRun) {
    generator.SetFirstCmd(JointTo(Joints({10, 0, 0, 0, 0, 0}), 50, 100), &start, 0, 1);
    generator.SetNextCmd(LineTo(Pose(10, 0, 0, 0, 0, 0), 100, 100), 1, 2);
    EXPECT_TRUE(generator.motionTypeChanged);
    generator.SetNextCmd(JointTo(Joints({20, 0, 0, 0, 0, 0}), 50, 100), 2, 3);
    // The linear command was not queued, and the joint command after it is dropped too although
    // its type fits. Otherwise the run would join two joint moves and skip the line between them.
    EXPECT_EQ(generator.nrOfSetPoints, 1);
    // Only a new first command reopens the queue.
    generator.SetFirstCmd(JointTo(Joints({10, 0, 0, 0, 0, 0}), 50, 100), &start, 0, 1);
    EXPECT_FALSE(generator.motionTypeChanged);
}

TEST_F(PathGeneratorPlanning, LookAheadLimitsTheQueue) {
    generator.SetFirstCmd(LineTo(Pose(10, 0, 0, 0, 0, 0), 100, 100), &start, 0, 1);
    // With the first command this makes five for a queue of four. The fifth is logged and dropped,
    // without an exception.
    for (int i = 1; i < 5; ++i) {
        generator.SetNextCmd(LineTo(Pose(10, 10.0f * i, 0, 0, 0, 0), 100, 100), i, i + 1);
    }
    EXPECT_EQ(generator.nrOfSetPoints, 4);
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "PGLinear::Could not set Position, look-ahead is limited"));

    // The base queue says the same with the limit.
    log.Clear();
    generator.nrOfSetPoints = 0;
    for (int i = 0; i < 5; ++i) {
        // The qualified call bypasses the derived override, so the base class's own limit is
        // tested. The count was reset by hand and no first command is set, hence five calls from
        // 0.
        generator.PathGenerator::SetNextCmd(LineTo(Pose(10, 0, 0, 0, 0, 0), 100, 100), i, i + 1);
    }
    EXPECT_EQ(generator.nrOfSetPoints, 4);
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "PathGen: Could not set Position, look-ahead is limited to 4"));
}

TEST_F(PathGeneratorPlanning, DefiningWhilePlanningHoldsTheLockIsRefused) {
    auto cmd = LineTo(Pose(10, 0, 0, 0, 0, 0), 100, 100);
    generator.SetFirstCmd(cmd, &start, 0, 1);
    // Another thread holds the compute lock, as the planning thread does.
    std::thread holder([&] {
        std::lock_guard<std::recursive_mutex> lock(generator.computeMutex);
        // The mutex is recursive, so the holder itself would get the lock again; only a different
        // thread can be refused. It is joined while the lock is still held, so both calls meet a
        // taken lock.
        std::thread other([&] {
            EXPECT_THROW(generator.SetFirstCmd(cmd, &start, 0, 1), std::logic_error);
            EXPECT_THROW(generator.SetNextCmd(cmd, 1, 2), std::logic_error);
        });
        other.join();
    });
    holder.join();
    // Only the command defined before the lock was taken is in the queue.
    EXPECT_EQ(generator.nrOfSetPoints, 1);
}

TEST_F(PathGeneratorPlanning, RunCutShortEndsAtRestOnItsLastPlannedTarget) {
    RobotState const c1 = Pose(100, 0, 0, 0, 0, 0);
    auto second = LineTo(Pose(100, 100, 0, 0, 0, 0), 100, 100);
    // A newer plan starts waiting while the second command is planned.
    second->onTarget = [&](RobotState const&) { generator.waitingForCompute = true; };
    generator.SetFirstCmd(LineTo(c1, 100, 100), &start, 0, 1);
    generator.SetNextCmd(second, 1, 2);
    // The flag is raised while the second command is planned, so this third one is the first to be
    // left out.
    generator.SetNextCmd(LineTo(Pose(200, 100, 0, 0, 0, 0), 100, 0), 2, 3);
    generator.ComputePath();
    ASSERT_TRUE(generator.IsPathAvailable());
    ASSERT_EQ(generator.elements.size(), 3u);
    auto& last = Element<PathElementLine>(2);
    // The second line was to end 20 mm early for its blend. As the last one planned, it has to
    // reach its full target and stop there.
    EXPECT_NEAR(Distance(last.target.posCartRobot.GetTranslation(), Vector3{100, 100, 0}), 0.0f, 1e-3f);
    EXPECT_EQ(last.curves[0].velEnd, 0.0f);
    EXPECT_EQ(last.cmdIndex, 1);
    // The program goes on with the command that was not planned.
    EXPECT_EQ(last.nextCmdIndex, 2);
}

TEST_F(PathGeneratorPlanning, EmptyPathIsNeverPublished) {
    // Stopped before the first command: nothing published, no error either.
    generator.SetFirstCmd(LineTo(Pose(100, 0, 0, 0, 0, 0), 100, 0), &start, 0, 1);
    generator.waitingForCompute = true;
    // The stop request is already set, so planning ends before the first command and returns
    // without throwing.
    generator.ComputePath();
    EXPECT_FALSE(generator.IsPathAvailable());
    EXPECT_TRUE(generator.elements.empty());
    // Left set, the flag would count as a stop request again and hide the error expected next.
    generator.waitingForCompute = false;
    // No command at all is a planning error.
    generator.nrOfSetPoints = 0;
    // Called directly, ComputePath passes the exception on to its caller; there is no planning
    // thread here to turn it into the error flag.
    EXPECT_THROW(generator.ComputePath(), std::logic_error);
    EXPECT_FALSE(generator.IsPathAvailable());
}

TEST_F(PathGeneratorPlanning, InitVelAccLogsItsLimitsUnlessQuiet) {
    Limits limits;
    generator.Init(false, 50, false);
    // The look-ahead of 4 comes from the constructor; the 50 passed to Init does not change it.
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "PGLinear: Optimize: 0 LookAhead: 4"));
    generator.InitVelAcc(limits.jointVel, limits.jointAcc, limits.jointAccInc, 250, 1000, 3000, 90, 500, 1500);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "PGLinear - Motion base parameters:"));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "JointVel:    100.0 100.0 100.0 100.0 100.0 100.0 50.0 50.0 50.0"));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Cart -  Vel: 250.0  Acc: 1000.0  AccInc: 3000.0"));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Ori  -  Vel: 90.0  Acc: 500.0  AccInc: 1500.0"));

    log.Clear();
    generator.Init(true, 50, true);
    // 123 differs from the 250 set before, so the last check shows that the limits are still taken
    // over when nothing is logged.
    generator.InitVelAcc(limits.jointVel, limits.jointAcc, limits.jointAccInc, 123, 1000, 3000, 90, 500, 1500);
    EXPECT_EQ(log.Count(LogLevel::INFO), 0);
    EXPECT_FLOAT_EQ(generator.velCart, 123.0f);
}

} // namespace
} // namespace Tarvik::Programs::Test
