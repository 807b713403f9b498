// Feeds arbitrary bytes as the robot ini file of a six-axis cobot through
// Init, then moves it with SetJoints and SetPosition. Every failure must be a
// KinematicException; a crash, a sanitizer report, another exception, a
// failed call that changes the joints or the pose, or a run that does not
// end is a fault.

#include "state/StateSingleton.h"
#include "kinematics/RobotKinematicFairino.h"
#include "kinematics/RobotKinematicGenericModels.h"
#include "testsupport/TempDir.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

namespace {

using namespace Tarvik::Kinematic;

void Check(bool condition, char const* what) {
    if (!condition) {
        std::cerr << "SixAxisIniFuzz: " << what << "\n";
        std::abort();
    }
}

void Exercise(RobotKinematicGenericSixAxis& model, std::uint8_t const* data, std::size_t size) {
    float joints[RobotKinematic::JointCount]{10, -80, 60, -70, 40, 20, 0, 0, 0};
    // A few joint values taken from the input.
    for (std::size_t i = 0; i < 6 && i < size; ++i) {
        joints[i] += static_cast<float>(static_cast<std::int8_t>(data[i]));
    }
    try {
        model.SetJoints(joints, true);
    } catch (KinematicException const&) {
    }
    DataTypes::Matrix44 target = model.pose;
    float shift = size > 6 ? static_cast<float>(static_cast<std::int8_t>(data[6])) : 5.0f;
    target.SetTranslation(target(0, 3) + shift, target(1, 3) - shift, target(2, 3) + 2.0f * shift);
    float before[RobotKinematic::JointCount];
    model.GetJoints(before);
    DataTypes::Matrix44 const poseBefore = model.pose;
    try {
        model.SetPosition(target, joints);
    } catch (KinematicException const&) {
        float after[RobotKinematic::JointCount];
        model.GetJoints(after);
        Check(std::memcmp(before, after, sizeof before) == 0, "a failed SetPosition changed the joints");
        Check(std::memcmp(&poseBefore, &model.pose, sizeof poseBefore) == 0, "a failed SetPosition changed the pose");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static Tarvik::Test::TempDir dir;
    std::string const path = (dir / "robot.xml").string();
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<char const*>(data), static_cast<std::streamsize>(size));
    }
    RobotKinematicFairino_FR5 fr5;
    fr5.Init("Fuzz", "Fuzz", path, 8);
    Exercise(fr5, data, size);
    RobotKinematicGeneric_Quelvane_0103 quelvane;
    quelvane.Init("Fuzz", "Fuzz", path, 8);
    Exercise(quelvane, data, size);
    Tarvik::StateSingleton::m_Instance.opMode = Tarvik::NORMAL;
    return 0;
}
