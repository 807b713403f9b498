#pragma once
// A platform with two independently driven wheels on one axle: forward
// motion and turning only. Wheel 0 is the left wheel, wheel 1 the right one,
// which turns the other way for forward motion.

#include "platform/PlatformKinematic.h"

namespace Tarvik::MobilePlatform {

class PlatformKinematicDifferential : public PlatformKinematic {
public:
    PlatformKinematicDifferential() : PlatformKinematic(2) {}

    int Init(std::string const& kinematicType, CollisionOverrideSource* sensors, std::string const& platformName,
             float cycleTimeMs) override;
    // Four zeros: this drive computes its wheels in MovePlatform.
    std::array<float, 4> InvKin(float vx, float vy, float omega) override;
    // Ignores vy and ignoreCollision; limits the speeds to the maxima.
    void MovePlatform(float vx, float vy, float omega, bool ignoreCollision) override;
    void ReconstructPoseFromTics(float const (&wheelPositions)[4]) override;
    float GetCollisionOverride() override { return collisionFactor; }
    DataTypes::Pose FwdKin(float const (&wheelValues)[4]) override;

    float collisionFactor{1.0f};
    CollisionOverrideSource* sensorMaster{nullptr};
};

} // namespace Tarvik::MobilePlatform
