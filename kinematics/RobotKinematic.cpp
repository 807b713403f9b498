/*
 * Keeps the joint, limit, tool and external-axis state that concrete models build on, and converts
 * between user and internal values at its borders. Values coming in pass through ToInternal and
 * values going out through ToUser, so the joint transform has to be set before joints or limits
 * are stored. Adding or removing an external axis changes the slot flags, which then decide what
 * the linear-axis offset functions add to or take from a position. Solving a Cartesian target runs
 * on a clone, leaving this object's state alone.
 */
#include "kinematics/RobotKinematic.h"

#include "foundation/Log.h"

#include <algorithm>
#include <limits>

namespace Tarvik::Kinematic {

RobotKinematic::RobotKinematic() : tool(std::make_shared<Tool::ToolNone>()) {}

void RobotKinematic::Init(std::string const& name_, std::string const& path_, std::string const&, int cycleTime) {
    name = name_;
    path = path_;
    cycleTimeMs = cycleTime;
}

// ToUser reverses the stored transform. With direction -1 and offset 90, user 30 is kept as 60 and
// comes back as (60 - 90) / -1 = 30.
void RobotKinematic::GetJoints(float (&out)[JointCount]) const {
    for (int i = 0; i < JointCount; ++i) {
        out[i] = ToUser(i, joints[i]);
    }
}

// The conversion overwrites its input, so a second call on the same values would apply the
// transform and zOffset twice.
void RobotKinematic::KinAdaptorToInternalFormat(float (&values)[JointCount], float& z) const {
    for (int i = 0; i < JointCount; ++i) {
        values[i] = ToInternal(i, values[i]);
    }
    z += zOffset;
}

void RobotKinematic::GetMoveDirections(bool& x, bool& y, bool& z) const {
    x = true;
    y = true;
    z = true;
}

// Sorting after the conversion keeps first <= second. With direction -1 and offset 0, the user
// range (-170, 120) becomes 170 and -120 and is stored as (-120, 170).
void RobotKinematic::SetMinMaxValues(Limit const (&limits)[JointCount]) {
    for (int i = 0; i < JointCount; ++i) {
        float const a = ToInternal(i, limits[i].first);
        float const b = ToInternal(i, limits[i].second);
        jointLimits[i] = {std::min(a, b), std::max(a, b)};
    }
}

void RobotKinematic::SetMinMaxValues(std::array<std::array<float, 2>, JointCount> const& limits) {
    Limit pairs[JointCount];
    for (int i = 0; i < JointCount; ++i) {
        pairs[i] = {limits[i][0], limits[i][1]};
    }
    SetMinMaxValues(pairs);
}

void RobotKinematic::GetMinMaxValues(Limit (&out)[JointCount]) const {
    for (int i = 0; i < JointCount; ++i) {
        // ToUser divides by the direction, so a zero has no user value to return.
        if (brandTrafoJointDirections[i] == 0.0f) {
            Log::instance()->addInternal(
                Logging::LogLevel::ERROR,
                "Error while converting kinematic limits: brandTrafoJointDirections for axis %d is 0, skipping axis",
                i);
            continue;
        }
        float const a = ToUser(i, jointLimits[i].first);
        float const b = ToUser(i, jointLimits[i].second);
        out[i] = {std::min(a, b), std::max(a, b)};
    }
}

void RobotKinematic::GetPosition(DataTypes::RobotState& state) const {
    state.posCartRobot = pose;
    // The angles of the pose itself, as the robot state keeps them.
    state.UpdateABC();
}

void RobotKinematic::SetTool(std::shared_ptr<Tool::Tool> newTool) {
    tool = newTool != nullptr ? std::move(newTool) : std::make_shared<Tool::ToolNone>();
}

// Only joints and velocities change; the pose is not recalculated and still belongs to the
// previous joints.
void RobotKinematic::ResetLastJoints(JointValuesRef user) {
    for (int i = 0; i < JointCount; ++i) {
        joints[i] = ToInternal(i, user[i]);
        lastJointVelocities[i] = 0.0f;
    }
}

void RobotKinematic::AddExternalAxis(Hardware::ExternalAxis const& axis) {
    int const k = axis.number;
    if (k < 0 || k >= ExternalAxisSlots) {
        Log::addError("Cannot add more then 3 External Joints!");
        return;
    }
    int const joint = 6 + k;
    externalAxisPresent[k] = true;
    externalAxisIndependent[k] = axis.kinematic == Hardware::ExternalAxis::Independent;
    externalAxisBase[k] = {0.0f, 0.0f, 0.0f};
    // lz0 counts only for an axis that carries the robot. The base was zeroed first, so a reused
    // slot does not keep an old height.
    if (axis.kinematic == Hardware::ExternalAxis::Dependent) {
        externalAxisBase[k].z = static_cast<float>(axis.lz0);
    }
    directionAngleToY[k] = axis.directionAngleToY;
    if (axis.jointMode == Hardware::ExternalAxis::Position) {
        jointLimits[joint] = {static_cast<float>(axis.minimum), static_cast<float>(axis.maximum)};
    } else {
        // Velocity and torque axes have no position limits.
        float const inf = std::numeric_limits<float>::infinity();
        jointLimits[joint] = {-inf, inf};
    }
    maxJointVelocities[joint] = static_cast<float>(axis.maxVelocity);
    maxJointAccelerations[joint] = static_cast<float>(axis.acceleration);
    jointAccelerationIncs[joint] = static_cast<float>(axis.accelerationIncrement);

    CountExternalAxisSlots();

    Log::instance()->addInternal(
        Logging::LogLevel::INFO,
        "Kin: Ext%d - lz0: %.1lf  DirectionAngleToY: %d  Min: %.1lf  Max: %.1lf  -  MaxVel: %.1lf  -  MaxAcc: %.1lf", k,
        axis.lz0, directionAngleToY[k], jointLimits[joint].first, jointLimits[joint].second, maxJointVelocities[joint],
        maxJointAccelerations[joint]);
}

void RobotKinematic::RemoveExternalAxis(unsigned int index) {
    // Only that slot is freed: the other axes keep theirs, so E3 stays E3
    // when E2 goes.
    if (index >= static_cast<unsigned int>(ExternalAxisSlots) || !externalAxisPresent[index]) {
        return;
    }
    // Clearing this flag takes the axis out of the offset calculation. Its limits, velocity and
    // acceleration stay in the slot until AddExternalAxis overwrites them.
    externalAxisPresent[index] = false;
    externalAxisIndependent[index] = true;
    externalAxisBase[index] = {0.0f, 0.0f, 0.0f};
    externalAxisShift[index] = {0.0f, 0.0f, 0.0f};
    directionAngleToY[index] = 0;
    CountExternalAxisSlots();
}

// The last present slot wins, so gaps are counted: with E1 and E3 present the result is 3, not 2.
void RobotKinematic::CountExternalAxisSlots() {
    externalAxisCount = 0;
    for (int k = 0; k < ExternalAxisSlots; ++k) {
        if (externalAxisPresent[k]) {
            externalAxisCount = k + 1;
        }
    }
}

// Independent or absent axes add nothing, and their externalAxisShift entry is left as it was. The
// shifts of several dependent axes add up, each including its own lz0 even at joint value 0.
DataTypes::Vector3 RobotKinematic::ComputeLinearAxisPositionOffset(JointValuesRef q) {
    DataTypes::Vector3 sum{0.0f, 0.0f, 0.0f};
    for (int k = 0; k < ExternalAxisSlots; ++k) {
        if (!externalAxisPresent[k] || externalAxisIndependent[k]) {
            continue;
        }
        float const v = q[6 + k];
        float const lz0 = externalAxisBase[k].z;
        DataTypes::Vector3 shift;
        // The angle only selects a base axis; no sine or cosine is taken. At v = 500, -90 gives x
        // = 500, 90 gives x = -500 and 180 gives y = -500. Other angles, 45 included, run along
        // +y.
        switch (directionAngleToY[k]) {
        case -90:
            shift = {v, 0.0f, lz0};
            break;
        case 90:
            shift = {-v, 0.0f, lz0};
            break;
        case 180:
            shift = {0.0f, -v, lz0};
            break;
        default:
            shift = {0.0f, v, lz0};
            break;
        }
        externalAxisShift[k] = shift;
        sum += shift;
    }
    return sum;
}

// The shift is in base axes, so it goes straight into the translation column and the rotation
// stays unchanged.
DataTypes::Vector3 RobotKinematic::AddLinearAxisPositionOffset(JointValuesRef q, DataTypes::Matrix44& target) {
    DataTypes::Vector3 const shift = ComputeLinearAxisPositionOffset(q);
    target(0, 3) += shift.x;
    target(1, 3) += shift.y;
    target(2, 3) += shift.z;
    return shift;
}

DataTypes::Vector3 RobotKinematic::AddLinearAxisPositionOffset(JointValuesRef q, DataTypes::Vector3& point) {
    DataTypes::Vector3 const shift = ComputeLinearAxisPositionOffset(q);
    point += shift;
    return shift;
}

// The shift is computed again from q, not taken from externalAxisShift, so undoing an Add needs
// the same joint values and axis settings.
DataTypes::Vector3 RobotKinematic::SubtractLinearAxisPositionOffset(JointValuesRef q, DataTypes::Matrix44& target) {
    DataTypes::Vector3 const shift = ComputeLinearAxisPositionOffset(q);
    target(0, 3) -= shift.x;
    target(1, 3) -= shift.y;
    target(2, 3) -= shift.z;
    return shift;
}

DataTypes::Vector3 RobotKinematic::SubtractLinearAxisPositionOffset(JointValuesRef q, DataTypes::Vector3& point) {
    DataTypes::Vector3 const shift = ComputeLinearAxisPositionOffset(q);
    point -= shift;
    return shift;
}

void RobotKinematic::TranslateCartBaseToJoints(DataTypes::Vector3 const& xyz, DataTypes::Vector3 const& abc,
                                               float (&joints_)[JointCount]) const {
    float current[JointCount];
    GetJoints(current);
    // Solving changes joints and pose, which must not happen to the model in use; the clone takes
    // those changes and is discarded.
    std::unique_ptr<RobotKinematic> const copy = clone();
    // A target, reached over many cycles: the limits hold, the one-cycle
    // rollover test does not apply.
    copy->rolloverChecked = false;
    DataTypes::Matrix44 target;
    target.SetRotationABCDeg(abc.x, abc.y, abc.z);
    target.SetTranslation(xyz);
    // The linear-axis shift comes from this model's current external joints, not from the caller's
    // slots 6 to 8. An exception leaves before the copy loop below.
    copy->SetPosition(target, current);

    float solved[JointCount];
    copy->GetJoints(solved);
    // The external axes stay where the caller has them.
    for (int i = 0; i < 6; ++i) {
        joints_[i] = solved[i];
    }
}

} // namespace Tarvik::Kinematic
