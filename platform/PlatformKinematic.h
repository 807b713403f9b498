#pragma once
// The drive of a mobile platform: turns a commanded platform motion into
// wheel set-points and integrates the platform's pose, once from the
// commanded motion (odometry) and once from the wheel positions the modules
// report (reconstructed pose). The concrete drives (differential and
// mecanum) derive from this base and read their platform file in Init.
//
// Units: platform speeds in mm/s and degrees/s, wheel values in degrees of
// wheel rotation, geometry in mm, poses in m and radians, safety thresholds
// in m. Every per-cycle operation works on fixed storage.

#include "foundation/FilterAverage.h"
#include "foundation/Pose.h"
#include "platform/CollisionOverrideSource.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <tuple>
#include <vector>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
} // namespace tinyxml2

namespace Tarvik::MobilePlatform {

class PlatformKinematic {
public:
    static constexpr int MaxWheels = 4;

    virtual ~PlatformKinematic() = default;

    // Reads the platform file Data/MobilePlatforms/<platformName>.xml; 0 when
    // loaded, else 2 to 6 (the failure is also logged and puts the system
    // into its serious failure mode).
    virtual int Init(std::string const& kinematicType, CollisionOverrideSource* sensors,
                     std::string const& platformName, float cycleTimeMs) = 0;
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
    // Copies the wheel set-points of the platform's axes into `out`.
    void GetJoints(float (&out)[4]) const;
    // The odometry pose; counts the distance driven (one metre at most per call).
    void GetPoseOdo(DataTypes::Pose& out);
    void GetPoseReconstructed(DataTypes::Pose& out) const;
    // kP_ori, kI_ori, kP_pos, kI_pos.
    void GetMissionControlParams(double& kPOri, double& kIOri, double& kPPos, double& kIPos) const;
    // Wheel set-points and last wheel positions start from `joints`.
    void ResetLastJoints(float const (&joints)[4]);
    // Both poses take the heading (wrapped) and position of `pose`.
    void UpdatePoseToSensorPose(DataTypes::Pose const& pose);
    // {OuterThreshold, InnerThreshold}, m.
    std::array<float, 2> GetCollisionThreshold() const { return {OuterThreshold, InnerThreshold}; }
    // The radius of the circle round the platform's body (m): half the
    // diagonal of PlatformWidth by BodyLength.
    float BodyRadius() const;
    // This cycle's command as fractions of the maximum speeds (forward, lateral, rotation).
    void JogPlatformVelocities(float const (&fractions)[3]);
    // The reconstructed pose becomes zero; the odometry pose stays.
    void ResetOdometry() { poseReconstructed = DataTypes::Pose(); }
    // This cycle's command from jog inputs in percent and the override in percent.
    void JogPlatform(float jx, float jy, float jr, float override);
    // The per-cycle step: filters this cycle's command (velocity command when
    // velocityMode, else the jog command), moves the platform and clears both commands.
    void UpdatePlatform(bool velocityMode, bool ignoreCollision);

    float cycleTime{0.0f}; // ms
    float GearScale{0.0f};
    DataTypes::FilterAverage forwardFilter{30};
    DataTypes::FilterAverage lateralFilter{50};
    DataTypes::FilterAverage rotationFilter{30};
    bool velocityMode{false};
    float wheelSetPoints[MaxWheels]{};
    float lastWheelPositions[MaxWheels]{};
    float jogCommand[3]{};      // mm/s, mm/s, degrees/s
    float velocityCommand[3]{}; // mm/s, mm/s, degrees/s
    DataTypes::Pose poseOdometry;
    DataTypes::Pose poseReconstructed;
    std::vector<int> canIds; // one per wheel, in wheel order
    DataTypes::Pose distancePose;
    float distanceRemainder{0.0f};       // m
    float MaxForward{0.5f};              // m/s
    float MaxLateral{0.1f};              // m/s
    float MaxRotation{30.0f};            // degrees/s
    float WheelRadius{76.2f};            // mm
    float PlatformWidth{271.14f};        // mm
    float PlatformLength{363.0f};        // mm
    // The body's length (mm): the Drive's PlatformLength as the file gives
    // it, also for a drive whose kinematics keep a length of their own;
    // PlatformLength when the file gives none.
    float BodyLength{363.0f};
    float rotationCircumference{100.0f}; // mm
    float wheelCircumference{100.0f};    // mm
    bool wheelPositionsValid{false};
    float OuterThreshold{0.0f}; // m
    float InnerThreshold{0.0f}; // m
    double kP_ori{1.0};
    double kP_pos{1.0};
    double kI_ori{0.0};
    double kI_pos{0.0};

protected:
    explicit PlatformKinematic(std::size_t wheels = 0) : canIds(wheels, 0) {}
    // One cycle's time step, s.
    float TimeStep() const { return cycleTime * 0.001f; }
    // Both circumferences from the geometry.
    void ComputeCircumferences();

    // The start of a drive's Init: takes the cycle time and loads the
    // platform's file, saying which `driveKind` it loads. The result code.
    int LoadPlatformFile(std::string const& platformName, char const* driveKind, float cycleTimeMs,
                         tinyxml2::XMLDocument& document);
    // A length of the Drive element: its attribute, the value taken when it
    // is missing, and where it goes.
    using DriveLength = std::tuple<char const*, double, float*>;
    // The MobilePlatform element into `root`, and of its Drive element the
    // `lengths` and the GearScale. The result code.
    int ReadDrive(tinyxml2::XMLDocument const& document, std::initializer_list<DriveLength> lengths,
                  tinyxml2::XMLElement const*& root);
    // The CAN ids of the first `wheels` wheels, "ID1" onwards in the CANids
    // element. The result code.
    int ReadWheelCanIds(tinyxml2::XMLElement const* root, int wheels);
    // Moves the odometry pose by one cycle's step: `forward` and `lateral` in
    // mm in the platform's frame, turned by the heading after `turn` degrees.
    void AdvanceOdometry(float forward, float lateral, float turn);
};

} // namespace Tarvik::MobilePlatform
