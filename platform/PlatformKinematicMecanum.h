#pragma once
// A platform on four mecanum wheels: forward, lateral and turning motion,
// scaled near obstacles by the sensors' collision factors.

#include "platform/PlatformKinematic.h"

#include <tinyxml2.h>

namespace Tarvik::MobilePlatform {

class PlatformKinematicMecanum : public PlatformKinematic {
public:
    PlatformKinematicMecanum() : PlatformKinematic(4) {}

    int Init(std::string const& kinematicType, CollisionOverrideSource* sensors, std::string const& platformName,
             float cycleTimeMs) override;
    // Reads the drive sections of a loaded platform file; the result code of Init.
    int ReadConfig(tinyxml2::XMLDocument const& document);
    std::array<float, 4> InvKin(float vx, float vy, float omega) override;
    void MovePlatform(float vx, float vy, float omega, bool ignoreCollision) override;
    void ReconstructPoseFromTics(float const (&wheelPositions)[4]) override;
    float GetCollisionOverride() override { return collisionFactor; }
    DataTypes::Pose FwdKin(float const (&wheelValues)[4]) override;

    float collisionFactor{1.0f};
    CollisionOverrideSource* sensorMaster{nullptr};
};

} // namespace Tarvik::MobilePlatform
