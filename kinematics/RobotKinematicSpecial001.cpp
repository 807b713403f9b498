/*
 * Converts between joint values and tool pose for an arm that swings about a vertical axis, with
 * dimensions taken from an XML file. SetJoints runs ForwardKin and multiplies the tool transform
 * on, while SetPosition has InverseKin take the tool off and solve the four joints in closed form.
 * Both end by writing joints and pose, the state they share. InverseKin reads the stored J4 to
 * choose a turn, so its answer depends on where the arm stands. Both paths dereference tool, which
 * therefore has to be set first.
 */
#include "kinematics/RobotKinematicSpecial001.h"

#include "foundation/Log.h"
#include "kinematics/MachineFrame.h"

#include <cmath>
#include <tinyxml2.h>

namespace Tarvik::Kinematic {

using DataTypes::Matrix44;
using DataTypes::Vector3;
using Machine::Mul;

// Kinds 2, 2, 1, 1 go with the two axes in millimetres and the two in degrees; slots 5 and 6 hold
// no joint and stay 0. The limits set here are those of the external axes, from index 6 on.
RobotKinematicSpecial001::RobotKinematicSpecial001() {
    kinematicType = "RobotKinematicSpecial001";
    robotJointCount = 4;
    int const kinds[6] = {2, 2, 1, 1, 0, 0};
    for (int i = 0; i < 6; ++i) {
        jointTypes[i] = kinds[i];
    }
    for (int i = 0; i < JointCount; ++i) {
        maxJointVelocities[i] = 100.0f;
        maxJointAccelerations[i] = 100.0f;
        jointAccelerationIncs[i] = 100.0f;
    }
    accLin = 1000.0;
    accLinInc = 2000.0;
    for (int i = 6; i < JointCount; ++i) {
        jointLimits[i] = {-179.5f, 179.5f};
    }
}

std::unique_ptr<RobotKinematic> RobotKinematicSpecial001::clone() const {
    // The copy constructor is protected, so std::make_unique could not call it.
    return std::unique_ptr<RobotKinematic>(new RobotKinematicSpecial001(*this));
}

void RobotKinematicSpecial001::Init(std::string const& name_, std::string const& path_, std::string const& iniFile,
                                    int cycleTime) {
    RobotKinematic::Init(name_, path_, iniFile, cycleTime);
    Machine::LogBanner(*this, "RKCartesian");
    pose = Matrix44(Vector3{-1.0f, 0.0f, 0.0f}, Vector3{0.0f, 1.0f, 0.0f}, Vector3{0.0f, 0.0f, -1.0f},
                    Vector3{0.0f, 0.0f, 300.0f});
    // Read before the joint lines are logged and before SetMinMaxValues takes jointLimits, so both
    // work on the configured values.
    ReadIniFile(iniFile);
    Machine::LogJointLines(*this, robotJointCount, Machine::JointLines::Wide);
    SetMinMaxValues(jointLimits);
    Log::addInfo(" ");
}

void RobotKinematicSpecial001::ReadIniFile(std::string const& iniFile) {
    Machine::IniReader ini(kinematicType);
    tinyxml2::XMLElement const* const kinematic = ini.OpenKinematic(iniFile);
    // Without the element the dimensions keep their member defaults and Init carries on.
    if (kinematic == nullptr) {
        return;
    }
    Machine::Read(*kinematic, {{"y0", &y0},
                               {"z0", &z0},
                               {"x4", &x4},
                               {"y4", &y4},
                               {"z4", &z4},
                               {"z3", &z3},
                               {"z5", &z5},
                               {"xOffset", &xOffset},
                               {"yOffset", &yOffset},
                               {"zOFfset", &zOFfset}});
    ini.ReadJointSections(*this, 4);
}

void RobotKinematicSpecial001::ForwardKin(float const (&q)[JointCount], Vector3* out) const {
    // Position before the arm turns. With the default dimensions x is J1 - 100, y is 0 and z is J2
    // - 210.
    Vector3 p{(xOffset + q[0]) - x4, y4 + (yOffset - y0), zOFfset + q[1] + z0 - z3 - z4 - z5};
    p.RotateZDeg(-q[3]);
    *out = p;
}

void RobotKinematicSpecial001::InverseKin(Matrix44 const& target, float (&q)[JointCount]) const {
    Vector3 const f = Mul(target, tool->inverseTransform).GetTranslation();
    float const radius = std::sqrt(f.x * f.x + f.y * f.y);
    // The y is negated because ForwardKin turns the arm by minus J4.
    double const azimuth = static_cast<double>(std::atan2(-f.y, f.x)) * Machine::RadToDeg;

    // Whole turns of the arm as it stands, then the nearest one to the target.
    // Counted in whole degrees toward zero, held as doubles so that no joint
    // value is out of range for the count.
    double const current = std::trunc(static_cast<double>(joints[3]));
    // With J4 at 350 and an azimuth of -10, turns starts at 0; the difference of 360 exceeds 90
    // and adds a turn, so J4 comes out as 350 and not as -10.
    double turns = std::trunc(current / 360.0);
    double const within = current - 360.0 * turns;
    if (within - azimuth > 90.0) {
        turns += 1.0;
    } else if (within - azimuth < -90.0) {
        turns -= 1.0;
    }
    double j4 = 360.0 * turns + azimuth;

    double a = 0.0;
    double b = 0.0;
    double c = 0.0;
    target.GetABCDeg(&a, &b, &c);
    // Solves the relation used in SetJoints, A = J3 + 180 - J4, for J3. For A = 90 and J4 = 30
    // this gives -60. The result lies between -360 and 360, so one added or removed turn is tried
    // against the limits.
    double j3 = std::fmod(std::fmod(j4, 360.0) + std::fmod(a - 180.0, 360.0), 360.0);
    if (j3 < jointLimits[2].first) {
        j3 += 360.0;
    } else if (j3 > jointLimits[2].second) {
        j3 -= 360.0;
    }
    // Outside its limits J4 drops its whole turns and keeps its sign: 370 becomes 10, -370 becomes
    // -10.
    if (j4 < jointLimits[3].first) {
        j4 = std::fmod(j4, 360.0);
    }
    if (j4 > jointLimits[3].second) {
        j4 = std::fmod(j4, 360.0);
    }
    q[0] = x4 + radius;
    q[1] = f.z + z4 + z5 - z0 + z3;
    q[2] = static_cast<float>(j3);
    q[3] = static_cast<float>(j4);
}

void RobotKinematicSpecial001::SetJoints(float const (&newJoints)[JointCount], bool check) {
    // The joint transform applies here as in every other model, so that the
    // limits and the joints read back agree with what was set.
    float q[JointCount];
    for (int i = 0; i < JointCount; ++i) {
        q[i] = ToInternal(i, newJoints[i]);
    }
    if (check) {
        // Runs before joints and pose are written, so an exception from here would leave both
        // unchanged.
        CheckJoints(q);
    }
    Vector3 p;
    ForwardKin(q, &p);
    Matrix44 flange;
    flange.SetRotationDeg(Matrix44::Z, static_cast<double>(q[2]) + 180.0 - q[3]);
    flange.SetTranslation(p);
    Matrix44 newPose = Mul(flange, tool->transform);
    for (int i = 0; i < robotJointCount && i < 6; ++i) {
        joints[i] = q[i];
    }
    for (int i = 6; i < JointCount; ++i) {
        joints[i] = q[i];
    }
    AddLinearAxisPositionOffset(q, newPose);
    pose = newPose;
}

void RobotKinematicSpecial001::SetPosition(Matrix44 const& target, float const (&given)[JointCount]) {
    CheckVirtualBox(target.GetTranslation(), pose.GetTranslation());
    // The shift that SetJoints adds for linear external axes is taken off
    // before solving, so that a pose of SetJoints solves to its joints.
    Matrix44 copy = target;
    float external[JointCount]{};
    for (int i = 6; i < JointCount; ++i) {
        external[i] = ToInternal(i, given[i]);
    }
    SubtractLinearAxisPositionOffset(external, copy);
    float q[JointCount]{};
    // Has to come before joints is overwritten, since the turn count starts from the stored J4.
    InverseKin(copy, q);
    for (int i = 6; i < JointCount; ++i) {
        q[i] = external[i];
    }
    CheckJoints(q);
    // The position is kept as asked, but the rotation is rebuilt from the solved J3 and J4: a tilt
    // in the target, which this arm cannot take, does not get into pose.
    Matrix44 stored = target;
    Matrix44 turn;
    turn.SetRotationDeg(Matrix44::Z, static_cast<double>(q[2]) - q[3]);
    turn.RotateAxisAngle(Vector3{0.0f, 0.0f, 1.0f}, 180.0f);
    for (int r = 0; r < 3; ++r) {
        for (int col = 0; col < 3; ++col) {
            stored(r, col) = turn(r, col);
        }
    }
    pose = stored;
    for (int i = 0; i < 4; ++i) {
        joints[i] = q[i];
    }
    for (int i = 6; i < JointCount; ++i) {
        joints[i] = q[i];
    }
}

} // namespace Tarvik::Kinematic
