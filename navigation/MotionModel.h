#pragma once
// The odometry motion of one navigation step, and the model that moves
// particle poses by it with random noise. The model is also the random
// source of everything the particles draw (new poses, disturbances, random
// poses); one model is shared by every particle of the navigation.

#include "foundation/Pose.h"
#include "foundation/Vector3.h"

#include <memory>
#include <mutex>
#include <random>

namespace Tarvik::MobilePlatform {
class PlatformKinematic;
} // namespace Tarvik::MobilePlatform

namespace Tarvik::Navigation::SLAM {

// The odometry motion since the previous step.
struct ControlPosition {
    DataTypes::Vector3 translation; // m, new odometry position minus the old, odometry frame
    double rotation{0.0};           // rad, new odometry heading minus the old, not wrapped
    DataTypes::Pose odometryPose;   // the new odometry pose
};

class MotionModel {
public:
    MotionModel(std::shared_ptr<MobilePlatform::PlatformKinematic> platformKinematic, double standardDeviation);
    MotionModel(std::shared_ptr<MobilePlatform::PlatformKinematic> platformKinematic, double standardDeviation,
                double xBias, double yBias, double thetaBias);
    MotionModel(MotionModel const&) = delete;
    MotionModel& operator=(MotionModel const&) = delete;

    // Moves `pose` by the control's motion plus noise; a control without any
    // motion leaves it unchanged and draws nothing.
    void SampleMotionModel(ControlPosition control, DataTypes::Pose& pose);
    void SampleMotionModel_Mecanum(ControlPosition control, DataTypes::Pose& pose);
    void SampleMotionModel_Differential(ControlPosition /*control*/) {}

    // Uniform in [0, 1).
    double SampleRandomDouble();
    // Normally distributed.
    double GetRandomGauss(double mean, double sigma);

    // Standard deviation from an accuracy value: accuracy · 0.2 + 0.05.
    void SetAccuracy(float accuracy);
    float GetAccuracy() const;
    void GetBiases(double& xBias, double& yBias, double& thetaBias) const;

    // Noise of one sampling step: standardDeviation · 0.005 in x, y (m) and heading (rad).
    double standardDeviation{0.0};

private:
    // The draws without the lock; callers hold m_Mutex.
    double Uniform();
    double Gauss(double mean, double sigma);

    std::shared_ptr<MobilePlatform::PlatformKinematic> m_PlatformKinematic; // kept, not consulted
    double m_XBias{0.0};
    double m_YBias{0.0};
    double m_ThetaBias{0.0};
    std::mt19937 m_Engine{5489u};
    // Draws are serialised: callers on several threads share the one engine.
    mutable std::mutex m_Mutex;
};

} // namespace Tarvik::Navigation::SLAM
