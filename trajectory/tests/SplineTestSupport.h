#pragma once
// Shared helpers of the blending spline tests: control states, and the speeds
// a sampled spline moves with.

#include "trajectory/PathElement.h"

#include "foundation/Matrix44.h"
#include "foundation/RobotState.h"
#include "foundation/Vector3.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Tarvik::Programs::SplineTest {

// A control state at (x, y, z) mm with orientation A, B, C in degrees and
// external axes e1 to e3.
inline DataTypes::RobotState Pose(float x, float y, float z, float a = 0.0f, float b = 0.0f, float c = 0.0f,
                                  float e1 = 0.0f, float e2 = 0.0f, float e3 = 0.0f) {
    DataTypes::RobotState state;
    state.SetABC(a, b, c);
    state.posCartRobot.SetTranslation(x, y, z);
    state.posJointSetPoint[6] = e1;
    state.posJointSetPoint[7] = e2;
    state.posJointSetPoint[8] = e3;
    return state;
}

inline DataTypes::Vector3 Column(DataTypes::Matrix44 const& m, int column) {
    return {m(0, column), m(1, column), m(2, column)};
}

// Angle in degrees between two rotations, accurate for small angles.
inline double TurnDeg(DataTypes::Matrix44 const& a, DataTypes::Matrix44 const& b) {
    double sum = 0.0;
    for (int c = 0; c < 3; ++c) {
        double const d = (Column(a, c) - Column(b, c)).Length();
        sum += d * d;
    }
    return 2.0 * std::asin(std::min(1.0, std::sqrt(sum) / (2.0 * std::sqrt(2.0)))) * 180.0 / M_PI;
}

// What sampling a Cartesian element every `cycleMs` shows, from its start up
// to and including the first sample at or past its end.
struct Motion {
    double maxSpeed{0.0};    // mm/s
    double maxOriSpeed{0.0}; // degrees/s
    double travelled{0.0};   // mm, summed over the samples
    int samples{0};
};

inline Motion Sample(PathElement const& element, float cycleMs) {
    Motion motion;
    DataTypes::RobotState previous;
    element.GetPosition(0.0f, previous);
    // Bounded, so that an element that never reports its end fails the test
    // instead of hanging it.
    for (int k = 1; k <= 1000000; ++k) {
        DataTypes::RobotState state;
        bool const ended = element.GetPosition(static_cast<float>(k) * cycleMs, state);
        double const step = (state.posCartRobot.GetTranslation() - previous.posCartRobot.GetTranslation()).Length();
        motion.travelled += step;
        motion.maxSpeed = std::max(motion.maxSpeed, step * 1000.0 / cycleMs);
        motion.maxOriSpeed =
            std::max(motion.maxOriSpeed, TurnDeg(previous.posCartRobot, state.posCartRobot) * 1000.0 / cycleMs);
        motion.samples = k;
        previous = state;
        if (ended) {
            return motion;
        }
    }
    motion.samples = -1;
    return motion;
}

// Every column of the table ascends, it starts at (0, 0, 0) and its last
// parameter is exactly 1.
inline bool TableWellFormed(std::vector<PathElement::TableElem> const& table) {
    if (table.empty() || table.front().u != 0.0f || table.front().length != 0.0f || table.front().time != 0.0f ||
        table.back().u != 1.0f) {
        return false;
    }
    for (std::size_t i = 1; i < table.size(); ++i) {
        if (table[i].u < table[i - 1].u || table[i].length < table[i - 1].length || table[i].time < table[i - 1].time) {
            return false;
        }
    }
    return true;
}

// The tool position tMs after the element's start.
inline DataTypes::Vector3 PositionAt(PathElement const& element, float tMs) {
    DataTypes::RobotState state;
    element.GetPosition(tMs, state);
    return state.posCartRobot.GetTranslation();
}

// Unit direction of travel and speed (mm/s) over [tMs, tMs + 1 ms].
struct Travel {
    DataTypes::Vector3 direction;
    double speed;
};

inline Travel TravelAt(PathElement const& element, float tMs) {
    DataTypes::Vector3 const d = PositionAt(element, tMs + 1.0f) - PositionAt(element, tMs);
    return {d.Normalized().value_or(DataTypes::Vector3()), d.Length() * 1000.0};
}

} // namespace Tarvik::Programs::SplineTest
