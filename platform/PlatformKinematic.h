#pragma once
// The drive of a mobile platform: turns a commanded platform motion into
// wheel set-points and integrates the platform's pose. The concrete drives
// (differential and mecanum) derive from this base.
//
// Units: platform speeds in mm/s and degrees/s, wheel values in degrees of
// wheel rotation, geometry in mm, poses in m and radians.

#include "foundation/Pose.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Tarvik {
class SensorMaster;
} // namespace Tarvik

namespace Tarvik::MobilePlatform {

class PlatformKinematic {
public:
    virtual ~PlatformKinematic() = default;

    // Reads the platform file; 0 on success.
    virtual int Init(std::string const& kinematicType, SensorMaster* sensorMaster, std::string const& platformName,
                     float cycleTimeMs) = 0;
    // Wheel values of a platform motion.
    virtual std::array<float, 4> InvKin(float vx, float vy, float omega) = 0;
    virtual void MovePlatform(float vx, float vy, float omega, bool ignoreCollision) = 0;
    virtual void ReconstructPoseFromTics(float const (&wheelPositions)[4]) = 0;
    virtual float GetCollisionOverride() = 0;
    virtual DataTypes::Pose FwdKin(float const (&wheelValues)[4]) = 0;

    // Number of wheel axes (2 differential, 4 mecanum).
    unsigned CountPlatformAxes() const { return static_cast<unsigned>(canIds.size()); }
    // The wheel's CAN identifier (low byte); std::out_of_range for a wheel that does not exist.
    int GetCanId(int wheel) const { return canIds.at(static_cast<std::size_t>(wheel)) & 0xFF; }
    void SetCanIDs(int wheel, uint8_t id) { canIds.at(static_cast<std::size_t>(wheel)) = id; }
    // {OuterThreshold, InnerThreshold}, m.
    std::array<float, 2> GetCollisionThreshold() const { return {OuterThreshold, InnerThreshold}; }
    // The reconstructed pose becomes zero; the odometry pose stays.
    void ResetOdometry() { poseReconstructed = DataTypes::Pose(); }
    void GetPoseReconstructed(DataTypes::Pose& out) const { out = poseReconstructed; }

    float cycleTime{0.0f}; // ms
    float GearScale{0.0f};
    DataTypes::Pose poseOdometry;
    DataTypes::Pose poseReconstructed;
    std::vector<int> canIds;      // one per wheel, in wheel order
    float MaxForward{0.5f};       // m/s
    float MaxLateral{0.1f};       // m/s
    float MaxRotation{30.0f};     // degrees/s
    float WheelRadius{76.2f};     // mm
    float PlatformWidth{271.14f}; // mm
    float PlatformLength{363.0f}; // mm
    float OuterThreshold{0.0f};   // m
    float InnerThreshold{0.0f};   // m

protected:
    PlatformKinematic() = default;
};

} // namespace Tarvik::MobilePlatform
