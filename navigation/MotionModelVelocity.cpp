/*
 * Draws one randomly disturbed successor of a pose from velocities or from odometry differences.
 * The three motion models take their noise from Sample, whose variance grows with the size of the
 * motion through the alpha factors or by scaling each axis. The draws advance one engine without a
 * lock, so callers must not sample the same object from several threads at once. The angle helpers
 * are static and keep no state.
 */
#include "navigation/MotionModelVelocity.h"

#include <cmath>

namespace Tarvik::Navigation {

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr double TimeStep = 0.1; // s
// Below this turn rate the velocity model drives straight: the arc's
// radius v / omega would not be a number.
constexpr double StraightTurnRate = 1e-9; // rad/s

// Expects d within one full turn either way. For 350 of 360 degrees the rest is 10, so the result
// is -10; an exact half turn comes back with its sign flipped.
double ShorterWay(double d, double fullTurn) {
    double const magnitude = std::fabs(d);
    if (magnitude < fullTurn - magnitude) {
        return d;
    }
    return d > 0.0 ? -(fullTurn - magnitude) : fullTurn - magnitude;
}

} // namespace

MotionModelVelocity::MotionModelVelocity() : m_RandomDevice("default") {
    // Read once; the engine keeps its standard seed so that runs repeat.
    static_cast<void>(m_RandomDevice());
}

double MotionModelVelocity::Sample(double b2) {
    double const a = std::sqrt(b2);
    double sum = 0.0;
    for (int i = 0; i < 12; ++i) {
        // Each term is uniform in [-a, a) with variance a * a / 3. Twelve of them add up to 4 * a
        // * a, and halving the sum leaves b2. Results stay within 6 * a of zero.
        sum += 2.0 * a * m_Uniform(m_Engine) - a;
    }
    return sum * 0.5;
}

DataTypes::Pose MotionModelVelocity::SampleMotionModelVelocity(ControlVelocity u, DataTypes::Pose pose) {
    double const v2 = u.v * u.v;
    double const w2 = u.omega * u.omega;
    double const v = u.v + Sample(alpha1 * v2 + alpha2 * w2);
    double const omega = u.omega + Sample(alpha3 * v2 + alpha4 * w2);
    // An extra turn that changes the final heading but not the arc driven.
    double const gamma = Sample(alpha5 * v2 + alpha6 * w2);
    double const theta = pose.heading;
    double const theta1 = theta + TimeStep * omega;
    DataTypes::Pose result;
    // Tests the noisy rate. At standstill all variances are 0, so omega is exactly 0 and the
    // pose's x, y and heading stay put.
    if (std::fabs(omega) < StraightTurnRate) {
        result.x = static_cast<float>(pose.x + v * TimeStep * std::cos(theta));
        result.y = static_cast<float>(pose.y + v * TimeStep * std::sin(theta));
    } else {
        double const radius = v / omega;
        result.x = static_cast<float>(pose.x - radius * std::sin(theta) + radius * std::sin(theta1));
        result.y = static_cast<float>(pose.y + radius * std::cos(theta) - radius * std::cos(theta1));
    }
    result.heading = static_cast<float>(theta1 + TimeStep * gamma);
    result.z = 0.0f;
    return result;
}

DataTypes::Pose MotionModelVelocity::SampleMotionModelOdometry(ControlPosition u, DataTypes::Pose pose) {
    double const theta = pose.heading;
    // Without noise, heading 0 with dx 0, dy 1 and dtheta pi/2 gives rot1 pi/2, trans 1 and rot2
    // 0: the pose ends at (0, 1) facing pi/2.
    double const rot1 = AngleDiffRad(std::atan2(u.dy, u.dx), theta);
    double const trans = std::sqrt(static_cast<double>(u.dx) * u.dx + static_cast<double>(u.dy) * u.dy +
                                   static_cast<double>(u.dz) * u.dz);
    double const rot2 = AngleDiffRad(u.dtheta, rot1);
    double const noisyRot1 = AngleDiffRad(rot1, Sample(alpha1 * rot2 * rot2 + alpha2 * trans * trans));
    double const noisyTrans = trans - Sample(alpha4 * rot2 * rot2 + alpha3 * trans * trans + alpha4 * rot1 * rot1);
    double const noisyRot2 = AngleDiffRad(rot2, Sample(alpha1 * rot1 * rot1 + alpha2 * trans * trans));
    DataTypes::Pose result;
    result.x = static_cast<float>(pose.x + noisyTrans * std::cos(theta + noisyRot1));
    result.y = static_cast<float>(pose.y + noisyTrans * std::sin(theta + noisyRot1));
    result.heading = static_cast<float>(theta + noisyRot1 + noisyRot2);
    result.z = 0.0f;
    return result;
}

DataTypes::Pose MotionModelVelocity::SampleMotionModelMecanum(ControlPosition u, DataTypes::Pose pose) {
    DataTypes::Pose result = pose;
    // Sample(1.0) has deviation 1, so a dx of 0.2 gets noise of deviation 0.2, and an axis with no
    // difference gets none.
    result.x = static_cast<float>(pose.x + u.dx + u.dx * Sample(1.0));
    result.y = static_cast<float>(pose.y + u.dy + u.dy * Sample(1.0));
    result.heading = static_cast<float>(pose.heading + u.dtheta + u.dtheta * Sample(1.0));
    return result;
}

// Going through sine and cosine removes any number of full turns: 3 * pi / 2 becomes -pi / 2.
double MotionModelVelocity::NormalizeRad(double angle) { return std::atan2(std::sin(angle), std::cos(angle)); }

double MotionModelVelocity::NormalizeDeg(double angle) { return NormalizeRad(angle * Pi / 180.0) * 180.0 / Pi; }

double MotionModelVelocity::AngleDiffRad(double a, double b) {
    return ShorterWay(NormalizeRad(a) - NormalizeRad(b), 2.0 * Pi);
}

double MotionModelVelocity::AngleDiffDeg(double a, double b) {
    return ShorterWay(NormalizeDeg(a) - NormalizeDeg(b), 360.0);
}

} // namespace Tarvik::Navigation
