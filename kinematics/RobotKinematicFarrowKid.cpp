/*
 * Models a five-axis arm with forward kinematics only: Init sets defaults and overlays them with
 * the ini file, and ForwardKin multiplies the joint frames from base to tool. SetJoints is the one
 * way here to move the arm, storing joints and pose together, while SetPosition refuses.
 */
#include "kinematics/RobotKinematicFarrowKid.h"

#include "foundation/Log.h"
#include "kinematics/ArmFrame.h"
#include "kinematics/ArmIniFile.h"
#include "kinematics/ArmSteps.h"

namespace Tarvik::Kinematic {

using DataTypes::Matrix44;

namespace {

constexpr char const* ClassName = "RobotKinematicFarrowKid";

} // namespace

std::string const RobotKinematicFarrowKid::KIN_TYPE_CONSTANT = ClassName;

RobotKinematicFarrowKid::RobotKinematicFarrowKid() {
    kinematicType = KIN_TYPE_CONSTANT;
    ArmSteps::StartAsArticulatedArm(*this, 5);
}

std::unique_ptr<RobotKinematic> RobotKinematicFarrowKid::clone() const {
    // The copy constructor is protected, so std::make_unique could not reach it.
    return std::unique_ptr<RobotKinematic>(new RobotKinematicFarrowKid(*this));
}

void RobotKinematicFarrowKid::Init(std::string const& name_, std::string const& path_, std::string const& iniFile,
                                   int cycleTime) {
    ArmSteps::BeginInit(*this, name_, path_, iniFile, cycleTime, "RKFarrowKid");
    ArmSteps::FiveAxisDefaults(*this);

    // Must follow the defaults, which would otherwise overwrite the file's values. It reports no
    // result, so the steps below run even after an early return.
    ReadIniFile(iniFile);

    ArmSteps::LogJointsAndConvertLimits(*this, Machine::JointLines::Narrow);
    Log::instance()->addInternal(Logging::LogLevel::INFO,
                                 "   Joint length: lz0 %.1lf, lz1 %.1lf, lz2 %.1lf, lz3 %.1lf, lz4 %.1lf, lz5 %.1lf",
                                 lz0, lz1, lz2, lz3, lz4, lz5);
    Log::addInfo(" ");
}

void RobotKinematicFarrowKid::ReadIniFile(std::string const& iniFile) {
    // This arm reports the gaps of its robot ini file at ERROR, not FATAL.
    ArmIni::Reader ini(ClassName, Logging::LogLevel::ERROR);
    if (ini.Open(iniFile, "52 Robot Ini not correct") == nullptr) {
        return;
    }
    // Without this section the link lengths keep their previous values and the joint sections are
    // not read either.
    tinyxml2::XMLElement const* const kinematic = ini.Section("Kinematic", "54 Robot Ini not complete");
    if (kinematic == nullptr) {
        return;
    }
    ArmIni::Read(*kinematic,
                 {{"lz0", &lz0}, {"lz1", &lz1}, {"lz2", &lz2}, {"lz3", &lz3}, {"lz4", &lz4}, {"lz5", &lz5}});
    ini.ReadJointSections(*this, "55 Robot Ini not complete");
}

void RobotKinematicFarrowKid::ForwardKin(float const (&q)[JointCount], Matrix44& tcp) const {
    // With the default lengths, all internal angles at zero and an identity tool, the lengths add
    // up to a TCP height of 673.45 mm. Entries of q after the fifth have no influence.
    ArmFrame chain = Chain(ArmFrame::RotZ(q[0] * DegToRad).Moved(0.0, 0.0, lz0),
                           ArmFrame::RotY(q[1] * DegToRad).Moved(0.0, 0.0, lz1));
    chain = Chain(chain, ArmFrame::RotZ(q[2] * DegToRad).Moved(0.0, 0.0, lz2));
    chain = Chain(chain, ArmFrame::RotY(q[3] * DegToRad).Moved(0.0, 0.0, lz3));
    chain = Chain(chain, ArmFrame::RotZ(q[4] * DegToRad).Moved(0.0, 0.0, lz4));
    chain = Chain(chain, ArmFrame::Translation(0.0, 0.0, lz5));
    tcp = Chain(chain, ArmFrame::FromMatrix(tool->transform)).ToMatrix();
}

void RobotKinematicFarrowKid::SetJoints(float const (&newJoints)[JointCount], bool check) {
    float q[JointCount];
    ArmSteps::InternalJoints(*this, newJoints, check, q);
    Matrix44 newPose;
    ForwardKin(q, newPose);
    if (check) {
        // Compares against the old pose, so it has to run before the assignments below; an
        // exception here leaves joints and pose unchanged.
        CheckVirtualBox(newPose.GetTranslation(), pose.GetTranslation());
    }
    for (int i = 0; i < JointCount; ++i) {
        joints[i] = q[i];
    }
    pose = newPose;
}

void RobotKinematicFarrowKid::SetPosition(Matrix44 const&, float const (&)[JointCount]) {
    throw MotionNotAllowedException();
}

} // namespace Tarvik::Kinematic
