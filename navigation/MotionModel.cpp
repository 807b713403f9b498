/*
 * Moves a pose by an odometry increment plus Gaussian noise and supplies the random draws for it.
 * The public draws take the mutex and then call the unlocked Uniform and Gauss, which advance one
 * shared engine. SampleMotionModel works out the move first and locks just for its three noise
 * draws, scaled by the deviation that SetAccuracy stores.
 */
#include "navigation/MotionModel.h"

#include "foundation/Log.h"

#include <cmath>

namespace Tarvik::Navigation::SLAM {

namespace {

constexpr double Pi = 3.14159265358979323846;

// Rotation of x and y about z.
DataTypes::Vector3 RotateZ(DataTypes::Vector3 const& v, float angle) {
    float const c = std::cos(angle);
    float const s = std::sin(angle);
    return {c * v.x - s * v.y, s * v.x + c * v.y, v.z};
}

} // namespace

MotionModel::MotionModel(std::shared_ptr<MobilePlatform::PlatformKinematic> platformKinematic,
                         double standardDeviation_)
    : standardDeviation(standardDeviation_), m_PlatformKinematic(std::move(platformKinematic)) {}

MotionModel::MotionModel(std::shared_ptr<MobilePlatform::PlatformKinematic> platformKinematic,
                         double standardDeviation_, double xBias, double yBias, double thetaBias)
    : MotionModel(std::move(platformKinematic), standardDeviation_) {
    m_XBias = xBias;
    m_YBias = yBias;
    m_ThetaBias = thetaBias;
}

double MotionModel::Uniform() {
    double const w1 = static_cast<double>(m_Engine());
    double const w2 = static_cast<double>(m_Engine());
    // The first draw fills the low 32 bits, the second the high 32. With both at 4294967295 the
    // sum rounds up to 2^64 and u becomes exactly 1.0, hence the clamp below.
    double u = (w1 + w2 * 4294967296.0) * 0x1p-64;
    if (u >= 1.0) {
        u = 0.9999999999999999;
    }
    return 0.0 + (1.0 - 0.0) * u;
}

double MotionModel::Gauss(double mean, double sigma) {
    double const u1 = Uniform();
    // Box-Muller transform: 1 - u1 lies in (0, 1], so the logarithm stays finite even when u1 is
    // 0.
    double const r = std::sqrt(-2.0 * std::log(1.0 - u1));
    double const u2 = Uniform();
    return mean + sigma * r * std::sin(2.0 * Pi * (1.0 - u2));
}

double MotionModel::SampleRandomDouble() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return Uniform();
}

double MotionModel::GetRandomGauss(double mean, double sigma) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return Gauss(mean, sigma);
}

void MotionModel::SampleMotionModel(ControlPosition control, DataTypes::Pose& pose) {
    if (!(control.translation.Length() > 0.0) && !(std::fabs(control.rotation) > 0.0)) {
        return;
    }
    float const heading = static_cast<float>(static_cast<double>(pose.heading) + control.rotation);
    // Undoing the new odometry heading gives the step in the platform's frame, and the pose's
    // turned heading then aims it. A step (0, 1) at odometry heading 90 degrees becomes (1, 0), so
    // a pose with heading 0 moves along x.
    DataTypes::Vector3 const v = RotateZ(RotateZ(control.translation, -control.odometryPose.heading), heading);
    double nx = 0.0;
    double ny = 0.0;
    double nh = 0.0;
    {
        // std::mutex is not recursive, so this block must call Gauss, not GetRandomGauss.
        std::lock_guard<std::mutex> lock(m_Mutex);
        double const sigma = standardDeviation * 0.005;
        nx = Gauss(0.0, sigma);
        ny = Gauss(0.0, sigma);
        nh = Gauss(0.0, sigma);
    }
    pose.heading = heading + static_cast<float>(nh);
    pose.x = (pose.x + v.x) + static_cast<float>(nx);
    pose.y = (pose.y + v.y) + static_cast<float>(ny);
}

void MotionModel::SampleMotionModel_Mecanum(ControlPosition control, DataTypes::Pose& pose) {
    SampleMotionModel(control, pose);
}

void MotionModel::SetAccuracy(float accuracy) {
    standardDeviation = accuracy * 0.2 + 0.05;
    Log::instance()->addInternal(Log::LogLevel::INFO, "Changed std deviation of motion model to: %0.2f",
                                 standardDeviation);
}

// Inverts SetAccuracy: accuracy 0.5 stores 0.15, which reads back as 0.5.
float MotionModel::GetAccuracy() const { return static_cast<float>((standardDeviation - 0.05) / 0.2); }

void MotionModel::GetBiases(double& xBias, double& yBias, double& thetaBias) const {
    xBias = m_XBias;
    yBias = m_YBias;
    thetaBias = m_ThetaBias;
}

} // namespace Tarvik::Navigation::SLAM
