#pragma once
// Shared pieces of the path element tests: limits, poses and a sampler that
// runs an element the way the control cycle does and measures what it did.

#include "trajectory/PathElement.h"

#include "foundation/Matrix44.h"
#include "foundation/RobotState.h"
#include "foundation/Vector3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace Tarvik::Programs::Test {

// Limits used by most tests: robot joints 100 units/s, external axes 50.
struct Limits {
    float jointVel[9]{100, 100, 100, 100, 100, 100, 50, 50, 50};
    float jointAcc[9]{500, 500, 500, 500, 500, 500, 200, 200, 200};
    float jointAccInc[9]{2000, 2000, 2000, 2000, 2000, 2000, 1000, 1000, 1000};
    float velCart{250.0f};
    float accCart{1000.0f};
    float accIncCart{3000.0f};
    float velOri{90.0f};
    float accOri{500.0f};
    float accIncOri{1500.0f};

    void ApplyTo(PathElement& element) const {
        element.SetMotionParameter(jointVel, jointAcc, jointAccInc, velCart, accCart, accIncCart, velOri, accOri,
                                   accIncOri);
    }
};

inline DataTypes::RobotState Pose(float x, float y, float z, float a, float b, float c, float e1 = 0.0f,
                                  float e2 = 0.0f, float e3 = 0.0f) {
    DataTypes::RobotState state;
    state.posCartRobot.SetRotationABCDeg(a, b, c);
    state.posCartRobot.SetTranslation(x, y, z);
    state.UpdateABC();
    state.posJointSetPoint[6] = e1;
    state.posJointSetPoint[7] = e2;
    state.posJointSetPoint[8] = e3;
    return state;
}

inline DataTypes::RobotState Joints(std::initializer_list<float> values) {
    DataTypes::RobotState state;
    std::copy(values.begin(), values.end(), state.posJointSetPoint);
    return state;
}

inline float Distance(DataTypes::Vector3 const& a, DataTypes::Vector3 const& b) {
    return static_cast<float>((a - b).Length());
}

// Angle in degrees of the rotation that carries the orientation of a onto b.
inline float TurnDeg(DataTypes::Matrix44 const& a, DataTypes::Matrix44 const& b) {
    DataTypes::Matrix44 ra = a;
    DataTypes::Matrix44 rb = b;
    ra.SetTranslation(0, 0, 0);
    rb.SetTranslation(0, 0, 0);
    DataTypes::Vector3 axis;
    float angle = 0.0f;
    (ra.Inverse() * rb).GetAxisAngle(axis, angle);
    return angle;
}

// What an element did when sampled every cycle from 0 to past its end.
struct Sampled {
    float maxCartSpeed{0};       // mm/s
    float maxOriSpeed{0};        // degrees/s
    float maxJointSpeed[9]{};    // units/s
    bool endedEarly{false};      // GetPosition reported the end inside the time range
    bool reportedEnd{false};     // GetPosition reported the end after the time range
    DataTypes::RobotState first; // sample at 0
    DataTypes::RobotState last;  // sample just before the end
    DataTypes::RobotState end;   // sample at the end
    int samples{0};
};

// Samples every cycleMs; speeds are differences between successive samples.
inline Sampled Sample(PathElement const& element, DataTypes::RobotState const& base, float cycleMs = 4.0f) {
    Sampled run;
    DataTypes::RobotState previous = base;
    DataTypes::RobotState current = base;
    float const duration = element.GetDuration();
    auto measure = [&](float dtMs) {
        float const perSecond = 1000.0f / dtMs;
        run.maxCartSpeed = std::max(
            run.maxCartSpeed,
            Distance(previous.posCartRobot.GetTranslation(), current.posCartRobot.GetTranslation()) * perSecond);
        run.maxOriSpeed = std::max(run.maxOriSpeed, TurnDeg(previous.posCartRobot, current.posCartRobot) * perSecond);
        for (int k = 0; k < 9; ++k) {
            run.maxJointSpeed[k] =
                std::max(run.maxJointSpeed[k],
                         std::fabs(current.posJointSetPoint[k] - previous.posJointSetPoint[k]) * perSecond);
        }
    };
    float t = 0.0f;
    for (int i = 0; t < duration; ++i, t = static_cast<float>(i) * cycleMs) {
        run.endedEarly |= element.GetPosition(t, current);
        if (i == 0) {
            run.first = current;
        } else {
            measure(cycleMs);
        }
        previous = current;
        ++run.samples;
    }
    // The last cycle ends exactly at the element's end. A remainder shorter
    // than a millisecond is not measured: rounding would dominate it. Tests
    // check that the end joins the samples before it.
    float const lastStep = duration - (t - cycleMs);
    run.last = current;
    run.reportedEnd = element.GetPosition(duration, current);
    if (run.samples > 0 && lastStep >= 1.0f) {
        measure(lastStep);
    }
    run.end = current;
    return run;
}

inline void ExpectNear(DataTypes::Vector3 const& actual, DataTypes::Vector3 const& expected, float tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

} // namespace Tarvik::Programs::Test
