/*
 * Plans the same move twice, with debug lines on and off, and requires identical durations for a
 * line, an arc and a joint move.
 */
#include "trajectory/PathElementCircular.h"
#include "trajectory/PathElementJointSet.h"
#include "trajectory/PathElementLine.h"

#include "PathElementTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace Tarvik::Programs::Test {
namespace {

using DataTypes::RobotState;
using DataTypes::Vector3;

// Plans an element with cuts that get limited, with or without debug lines,
// and returns its duration.
template <typename Element, typename... Args>
float Plan(bool debug, RobotState const& from, RobotState const& to, float vel, Args... args) {
    // The extra arguments go to the constructor after the two numbers: the circle for an arc,
    // nothing for the others.
    Element element(0, 1, args...);
    Limits().ApplyTo(element);
    element.SetDebugFlag(debug);
    element.Init(to, vel, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
    // Copies, because PrepareGeometry moves both poses to the cut points.
    RobotState start = from;
    RobotState end = to;
    // 1000 is far longer than these moves, so both cuts reach their limit.
    element.PrepareGeometry(start, 1000.0f, 1000.0f, end);
    element.PrepareAcceleration();
    return element.GetDuration();
}

TEST(PathElementDebug, DebugLinesLeaveThePlanAsItIs) {
    RobotState const from = Pose(100, 0, 300, 0, 0, 0, 1.0f);
    RobotState const to = Pose(0, 100, 300, 30, 0, 0, 2.0f);
    // Exact comparison of floats: debug output may not change even the last bit.
    EXPECT_EQ(Plan<PathElementLine>(true, from, to, 100.0f), Plan<PathElementLine>(false, from, to, 100.0f));

    // The helper lies on the radius of 100, as 70 and 71.41428 squared add up to 10000.
    auto circle =
        std::make_shared<CircleParameters>(Vector3(100, 0, 300), Vector3(70, 71.41428f, 300), Vector3(0, 100, 300));
    EXPECT_EQ(Plan<PathElementCircular>(true, from, to, 100.0f, circle),
              Plan<PathElementCircular>(false, from, to, 100.0f, circle));

    RobotState const jointsFrom = Joints({0, 0, 0, 0, 0, 0, 0, 0, 0});
    RobotState const jointsTo = Joints({10, 20, 0, 0, 0, 0, 0, 0, 5});
    EXPECT_EQ(Plan<PathElementJointSet>(true, jointsFrom, jointsTo, 1.0f),
              Plan<PathElementJointSet>(false, jointsFrom, jointsTo, 1.0f));
}

} // namespace
} // namespace Tarvik::Programs::Test
