#pragma once
// The abstract base of every kinematic model. It holds what all models share
// (joint values, TCP pose, limits, the joint transform between user and
// internal values, external axes, the virtual box, the tool) and defines the
// virtual interface that the robot master, the path generator, the position
// interface and the servers call without knowing the concrete model.
//
// Units: mm, degrees, ms; velocities per second. Joints 0 to 5 are A1 to A6,
// 6 to 8 the external axes E1 to E3.

#include "foundation/CSVLogger.h"
#include "foundation/Matrix44.h"
#include "foundation/RobotState.h"
#include "foundation/Vector3.h"
#include "kinematics/KinematicException.h"
#include "kinematics/KinematicState.h"
#include "kinematics/Tool.h"

#include <memory>
#include <string>
#include <utility>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
} // namespace tinyxml2

namespace Tarvik::Kinematic {

class RobotKinematic {
public:
    static constexpr int JointCount = 9;

    RobotKinematic();
    virtual ~RobotKinematic() = default;

    // An independent copy of the concrete model; the copy shares the tool.
    virtual std::unique_ptr<RobotKinematic> clone() const = 0;
    // Stores name, path and cycle time; a concrete model then reads its part
    // of the robot ini file.
    virtual void Init(std::string const& name_, std::string const& path_, std::string const& iniFile, int cycleTime);
    // The nine joints as user values.
    virtual void GetJoints(float (&out)[JointCount]) const;
    virtual void GetVelocities(float (&)[JointCount]) const {}
    // User values to internal values in place; adds zOffset to z.
    virtual void KinAdaptorToInternalFormat(float (&values)[JointCount], float& z) const;
    // Forward kinematics with user joint values; throws a KinematicException
    // and stores nothing when a check fails.
    virtual void SetJoints(float const (&)[JointCount], bool) {}
    // Inverse kinematics of a target pose, starting from the given user joints.
    virtual void SetPosition(DataTypes::Matrix44 const&, float const (&)[JointCount]) {}
    // Writes the model's settings back into the robot ini document.
    virtual void UpdateConfigurationFile(tinyxml2::XMLDocument&, tinyxml2::XMLElement*) {}
    virtual DataTypes::Vector3 GetDefaultOrientation() { return {1.0f, 1.0f, 1.0f}; }
    virtual void GetMoveDirections(bool& x, bool& y, bool& z) const;
    virtual void LogLastVels(Logging::CSVLogger&) {}

    // Copies the TCP pose and its A, B, C into the robot state.
    void GetPosition(DataTypes::RobotState& state) const;
    // Mounts the tool; an empty pointer mounts a ToolNone.
    void SetTool(std::shared_ptr<Tool::Tool> newTool);
    // While the virtual box is active: throws the VirtualBoxException of the
    // first axis on which the new position lies outside the box and moves
    // further out than the old one (base coordinates, mm).
    void CheckVirtualBox(DataTypes::Vector3 const& newPos, DataTypes::Vector3 const& oldPos) const;

    bool checksSuspended{false};
    std::string name;
    std::string path;
    std::string kinematicType;
    int robotJointCount{0};
    int externalAxisCount{0};
    int cycleTimeMs{-1};
    DataTypes::Matrix44 pose;                // TCP in base coordinates
    float poseABC[3]{};                      // degrees
    float joints[JointCount]{};              // internal values
    float lastJointVelocities[JointCount]{}; // internal units per second
    std::shared_ptr<Tool::Tool> tool;
    std::pair<float, float> jointLimits[JointCount]{}; // internal (min, max); both 0: no limit
    bool unrefMinMaxIgnore[JointCount]{};
    int jointTypes[JointCount]{};           // 0 none, 1 rotary, 2 linear
    float maxJointVelocities[JointCount]{}; // per second
    float maxJointAccelerations[JointCount]{};
    float jointAccelerationIncs[JointCount]{};
    double velTrans{100.0}; // mm/s
    double accLin{1000.0};
    double accLinInc{2944.0};
    double accOri{1000.0};
    double accOriInc{2944.0};
    double velOri{180.0}; // degrees/s
    bool variantFlag{false};
    bool externalAxisPresent[3]{};
    bool externalAxisIndependent[3]{true, true, true};
    DataTypes::Vector3 externalAxisShift[3]{};
    DataTypes::Vector3 externalAxisBase[3]{}; // (0, 0, lz0)
    int directionAngleToY[3]{};               // degrees
    float zOffset{0.0f};                      // mm
    float brandTrafoJointOffsets[JointCount]{};
    float brandTrafoJointDirections[JointCount]{1, 1, 1, 1, 1, 1, 1, 1, 1};
    double cycleTimeForVelocities{0.0}; // ms
    bool virtualBoxEnabled{false};
    DataTypes::Vector3 virtualBoxMin; // mm, base coordinates
    DataTypes::Vector3 virtualBoxMax; // mm, base coordinates
    bool skipRolloverWithinLimits{true};
    bool robotLimitLogArmed{true};
    bool externalLimitLogArmed{true};
    bool rolloverLogArmed{true};
    bool referenced[16]{};
    bool hasOrientation{true};

protected:
    RobotKinematic(RobotKinematic const&) = default;
    RobotKinematic& operator=(RobotKinematic const&) = default;
};

} // namespace Tarvik::Kinematic
