#pragma once
// The abstract base of every kinematic model. It holds what all models share
// (joint values, TCP pose, limits, the joint transform between user and
// internal values, external axes, the virtual box, the tool) and defines the
// virtual interface that the robot master, the path generator, the position
// interface and the servers call without knowing the concrete model.
//
// Units: mm, degrees, ms; velocities per second. Joints 0 to 5 are A1 to A6,
// 6 to 8 the external axes E1 to E3.
//
// User and internal joint values: everything that crosses the interface is a
// user value; the model keeps internal values, which its formulas use.
// internal = user * brandTrafoJointDirections[i] + brandTrafoJointOffsets[i].
//
// Not thread-safe: each object is used by one thread at a time; threads that
// convert positions work on their own copy made by clone().

#include "foundation/CSVLogger.h"
#include "foundation/ExternalAxis.h"
#include "foundation/Matrix44.h"
#include "foundation/RobotState.h"
#include "foundation/Vector3.h"
#include "kinematics/KinematicException.h"
#include "kinematics/KinematicState.h"
#include "kinematics/Tool.h"

#include <array>
#include <memory>
#include <string>
#include <utility>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
} // namespace tinyxml2

namespace Tarvik::Kinematic {

// Read access to nine joint values, given either as a plain array or as a
// std::array, so that every model can pass what it keeps.
class JointValuesRef {
public:
    static constexpr int Count = 9;

    JointValuesRef(float const (&values)[Count]) : m_Values(values) {}
    JointValuesRef(std::array<float, Count> const& values) : m_Values(values.data()) {}

    float operator[](int index) const { return m_Values[index]; }

private:
    float const* m_Values;
};

class RobotKinematic {
public:
    static constexpr int JointCount = 9;
    static constexpr int ExternalAxisSlots = 3;
    using Limit = std::pair<float, float>; // (min, max)

    RobotKinematic();
    virtual ~RobotKinematic() = default;

    // An independent copy of the concrete model, with a copy of the tool.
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
    // Inverse kinematics of a target pose; the external axes and the
    // linear-axis shift are taken from the given user joints.
    virtual void SetPosition(DataTypes::Matrix44 const&, float const (&)[JointCount]) {}
    // Writes the model's settings back into the robot ini document.
    virtual void UpdateConfigurationFile(tinyxml2::XMLDocument&, tinyxml2::XMLElement*) {}
    virtual DataTypes::Vector3 GetDefaultOrientation() { return {1.0f, 1.0f, 1.0f}; }
    virtual void GetMoveDirections(bool& x, bool& y, bool& z) const;
    virtual void LogLastVels(Logging::CSVLogger&) {}

    // --- limits, pose, tool ---
    // User (min, max) per joint; stored internal as (smaller, larger), so a
    // negative direction swaps the ends.
    void SetMinMaxValues(Limit const (&limits)[JointCount]);
    void SetMinMaxValues(std::array<std::array<float, 2>, JointCount> const& limits);
    // The stored limits as user (min, max). A joint whose direction is 0 is
    // logged and its entry left as the caller passed it.
    void GetMinMaxValues(Limit (&out)[JointCount]) const;
    // Copies the TCP pose and its A, B, C into the robot state.
    void GetPosition(DataTypes::RobotState& state) const;
    // Mounts the tool; an empty pointer mounts a ToolNone.
    void SetTool(std::shared_ptr<Tool::Tool> newTool);
    // Sets the joints from user values and forgets the last velocities, so
    // the next check sees no jump.
    void ResetLastJoints(JointValuesRef user);

    // --- external axes ---
    // Takes number, kinematic, joint mode, limits, velocity, acceleration,
    // direction angle and lz0 of the axis. Numbers above 2 are refused.
    void AddExternalAxis(Hardware::ExternalAxis const& axis);
    // Frees the slot of that axis (0 = E1); the other axes keep their slots.
    void RemoveExternalAxis(unsigned int index);
    // The Cartesian shift of the dependent linear external axes for these
    // joint values (slots 6 to 8); also kept per axis in externalAxisShift.
    DataTypes::Vector3 ComputeLinearAxisPositionOffset(JointValuesRef q);
    // Add or remove that shift on a pose's translation or on a point; each returns the shift.
    DataTypes::Vector3 AddLinearAxisPositionOffset(JointValuesRef q, DataTypes::Matrix44& pose);
    DataTypes::Vector3 AddLinearAxisPositionOffset(JointValuesRef q, DataTypes::Vector3& point);
    DataTypes::Vector3 SubtractLinearAxisPositionOffset(JointValuesRef q, DataTypes::Matrix44& pose);
    DataTypes::Vector3 SubtractLinearAxisPositionOffset(JointValuesRef q, DataTypes::Vector3& point);

    // The user joints of a Cartesian base position (mm) with orientation
    // A, B, C (degrees), solved on a copy of this model from its current
    // joints. Slots 6 to 8 of `joints` keep the caller's values. A failed
    // solution throws and leaves `joints` untouched.
    void TranslateCartBaseToJoints(DataTypes::Vector3 const& xyz, DataTypes::Vector3 const& abc,
                                   float (&joints)[JointCount]) const;

    // --- checks of new internal joint values; each returns or throws ---
    // NaN, velocities, then (unless suspended) robot limits, rollover and
    // external-axis limits. Limits and the virtual box fail only when the
    // motion goes further out; each logs once per episode.
    void CheckJoints(JointValuesRef newJoints);
    // JointNANException for the first value that is not a number; logged every time.
    void CheckNAN(JointValuesRef values) const;
    // lastJointVelocities from the step old -> new over cycleTimeForVelocities;
    // all zero while that cycle time is not set (<= 0).
    void CalculateLastJointVel(JointValuesRef newJoints, JointValuesRef oldJoints);
    void CheckJointLimitsRobot(JointValuesRef newJoints, Limit const (&limits)[JointCount]);
    void CheckJointLimitsRobot(JointValuesRef newJoints, std::array<std::array<float, 2>, JointCount> const& limits);
    void CheckJointLimitsRobot(JointValuesRef newJoints);
    // JointRolloverException for a rotary robot joint that moves more than 90
    // degrees in one step.
    void CheckRollover(JointValuesRef newJoints, JointValuesRef oldJoints);
    void CheckJointLimitsExternal(JointValuesRef newJoints);
    // The limit checks of a planned move from `from` to `to` (user values):
    // throws the JointMinException or JointMaxException of the first joint
    // that ends beyond its limit while moving further out, as CheckJoints
    // would on the way there; logs nothing and changes nothing.
    void CheckLimitsOfMove(JointValuesRef from, JointValuesRef to) const;
    // VelocityLimitExceededException for the first of the nine joints that
    // would move faster than its maximum from a to b within stepMs (ms);
    // nothing is tested for a step <= 0.
    void CheckJointsVelocity(JointValuesRef a, JointValuesRef b, double stepMs) const;
    // While the virtual box is active: throws the VirtualBoxException of the
    // first side that the new position lies beyond while moving further out
    // than the old one (base coordinates, mm).
    void CheckVirtualBox(DataTypes::Vector3 const& newPos, DataTypes::Vector3 const& oldPos) const;

    // --- robot ini file, given its "Robot" element; report through the log
    // and the system state, never by exception ---
    // JointVelocities, JointAccelerations, JointAccelerationIncs,
    // CartVelocities and CartAccelerations, each first in the variant for
    // the cycle time ("JointVelocities4").
    void ReadIniFileVelocities(tinyxml2::XMLElement const* robot);
    // ManufacturerJointConfig: zOffset, A1Offset..A6Offset, A1Dir..A6Dir.
    void ReadIniFileJointTrafo(tinyxml2::XMLElement const* robot);

    bool checksSuspended{false}; // CheckJoints only updates the velocities
    std::string name;
    std::string path;
    std::string kinematicType;
    int robotJointCount{0};
    int externalAxisCount{0};                // the highest present external slot plus one, 0 to 3
    int cycleTimeMs{-1};                     // ms, from Init
    DataTypes::Matrix44 pose;                // TCP in base coordinates, with the external-axis shift
    float joints[JointCount]{};              // internal values
    float lastJointVelocities[JointCount]{}; // internal units per second
    Tool::ModelTool tool;                    // a copy of the model holds a copy of the tool
    Limit jointLimits[JointCount]{};         // internal (min, max); both within 0.001 of 0: no limit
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
    bool externalAxisPresent[ExternalAxisSlots]{};
    bool externalAxisIndependent[ExternalAxisSlots]{true, true, true};
    DataTypes::Vector3 externalAxisShift[ExternalAxisSlots]{}; // mm, at the last offset computation
    DataTypes::Vector3 externalAxisBase[ExternalAxisSlots]{};  // (0, 0, lz0), mm
    int directionAngleToY[ExternalAxisSlots]{};                // degrees: -90, 90, 180, else 0
    float zOffset{0.0f};                                       // mm
    float brandTrafoJointOffsets[JointCount]{};
    float brandTrafoJointDirections[JointCount]{1, 1, 1, 1, 1, 1, 1, 1, 1};
    double cycleTimeForVelocities{0.0}; // ms
    bool virtualBoxEnabled{false};
    DataTypes::Vector3 virtualBoxMin; // mm, base coordinates
    DataTypes::Vector3 virtualBoxMax; // mm, base coordinates
    bool skipRolloverWithinLimits{true};
    // The rollover test compares consecutive set-points; a model that solves
    // a motion's target (reached over many cycles) turns it off.
    bool rolloverChecked{true};
    bool robotLimitLogArmed{true};
    bool externalLimitLogArmed{true};
    bool rolloverLogArmed{true};
    bool referenced[16]{};
    bool hasOrientation{true};

protected:
    RobotKinematic(RobotKinematic const&) = default;
    RobotKinematic& operator=(RobotKinematic const&) = default;

    // The joint transform of one joint.
    float ToInternal(int joint, float user) const {
        return user * brandTrafoJointDirections[joint] + brandTrafoJointOffsets[joint];
    }
    float ToUser(int joint, float internal) const {
        return (internal - brandTrafoJointOffsets[joint]) / brandTrafoJointDirections[joint];
    }

private:
    // externalAxisCount from the present flags.
    void CountExternalAxisSlots();
};

} // namespace Tarvik::Kinematic
