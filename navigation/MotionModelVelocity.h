#pragma once
// Sampling motion models of a mobile platform (velocity, odometry and
// per-axis noise) and angle helpers, for the grid localisation.

#include "foundation/Pose.h"

#include <random>

namespace Tarvik::Navigation {

// The odometry input of one grid-localisation step: the previous pose minus
// the current one.
struct ControlPosition {
    float dx{0.0f}; // m
    float dy{0.0f};
    float dz{0.0f};
    double dtheta{0.0}; // rad
};

struct ControlVelocity {
    double v{0.0};     // m/s
    double omega{0.0}; // rad/s
};

class MotionModelVelocity {
public:
    MotionModelVelocity();
    MotionModelVelocity(MotionModelVelocity const&) = delete;
    MotionModelVelocity& operator=(MotionModelVelocity const&) = delete;

    // An approximately normal sample of mean 0 and variance b2 (sum of 12 uniforms).
    double Sample(double b2);

    // One sample after 0.1 s at the given velocities.
    DataTypes::Pose SampleMotionModelVelocity(ControlVelocity u, DataTypes::Pose pose);
    // One sample of the rotate-translate-rotate odometry model.
    DataTypes::Pose SampleMotionModelOdometry(ControlPosition u, DataTypes::Pose pose);
    // Each axis moved by its difference with noise proportional to it.
    DataTypes::Pose SampleMotionModelMecanum(ControlPosition u, DataTypes::Pose pose);

    static double NormalizeRad(double angle);
    static double NormalizeDeg(double angle);
    // The signed shorter way from b to a.
    static double AngleDiffRad(double a, double b);
    static double AngleDiffDeg(double a, double b);

    double alpha1{0.01};
    double alpha2{0.01};
    double alpha3{0.01};
    double alpha4{0.01};
    double alpha5{0.01};
    double alpha6{0.01};

private:
    std::random_device m_RandomDevice;
    std::mt19937 m_Engine;
    std::uniform_real_distribution<double> m_Uniform{0.0, 1.0};
};

} // namespace Tarvik::Navigation
