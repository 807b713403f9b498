#pragma once
// Helpers for the arm tests: the robot ini fixtures, writing a changed copy
// of one (or a missing or broken file) into a temporary folder, the system
// state's failure reason, the seeded random source of the round-trip tests,
// the round trip itself and the tool they use.

#include "state/StateSingleton.h"
#include "foundation/ExternalAxis.h"
#include "kinematics/RobotKinematic.h"
#include "testsupport/TempDir.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <tinyxml2.h>

namespace Tarvik::Kinematic::ArmTest {

inline std::filesystem::path FixturePath(std::string const& name) {
    return std::filesystem::path(TARVIK_SOURCE_DIR) / "kinematics" / "tests" / "fixtures" / name;
}

// Writes the fixture, changed by `edit` (given the "Robot" element), as
// robot.xml into the folder and returns its path.
inline std::string WriteRobotIni(Tarvik::Test::TempDir const& dir, std::string const& fixture,
                                 std::function<void(tinyxml2::XMLDocument&, tinyxml2::XMLElement&)> const& edit = {}) {
    tinyxml2::XMLDocument document;
    if (document.LoadFile(FixturePath(fixture).c_str()) != tinyxml2::XML_SUCCESS) {
        throw std::runtime_error("fixture not readable: " + fixture);
    }
    if (edit) {
        edit(document, *document.FirstChildElement("Robot"));
    }
    std::string const path = (dir / "robot.xml").string();
    document.SaveFile(path.c_str());
    return path;
}

// The path of robot.xml in the folder: absent, or (with `exists`) holding
// XML that does not parse.
inline std::string UnreadableRobotIni(Tarvik::Test::TempDir const& dir, bool exists) {
    std::string const path = (dir / (exists ? "broken.xml" : "absent.xml")).string();
    if (exists) {
        std::ofstream(path) << "<Robot><Kinematic lz0=\"1\">";
    }
    return path;
}

// Removes the named element below "Robot".
inline void RemoveElement(tinyxml2::XMLDocument& document, tinyxml2::XMLElement& robot, char const* name) {
    if (tinyxml2::XMLElement* element = robot.FirstChildElement(name)) {
        document.DeleteNode(element);
    }
}

// Clears the system state's failure mode and reason before a reading test.
class SystemStateGuard {
public:
    SystemStateGuard() { Reset(); }
    ~SystemStateGuard() { Reset(); }
    SystemStateGuard(SystemStateGuard const&) = delete;
    SystemStateGuard& operator=(SystemStateGuard const&) = delete;

    std::string Reason() const { return StateSingleton::m_Instance.GetSeriousFailReason(); }
    int Mode() const { return StateSingleton::m_Instance.opMode.load(); }

private:
    static void Reset() {
        StateSingleton::m_Instance.opMode = NORMAL;
        StateSingleton::SetSeriousFailReason("");
    }
};

// The count of random cases: TARVIK_KINEMATICS_RANDOM_CASES or the default.
inline int RandomCaseCount(int defaultCount) {
    if (char const* text = std::getenv("TARVIK_KINEMATICS_RANDOM_CASES")) {
        int const count = std::atoi(text);
        if (count > 0) {
            return count;
        }
    }
    return defaultCount;
}

// The seed: TARVIK_KINEMATICS_SEED or a fixed default, so that a failure can be repeated.
inline std::uint32_t RandomSeed() {
    if (char const* text = std::getenv("TARVIK_KINEMATICS_SEED")) {
        return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10));
    }
    return 20240611u;
}

// The largest difference of the first `count` joints, in degrees.
inline double MaxJointDifference(float const (&a)[RobotKinematic::JointCount],
                                 float const (&b)[RobotKinematic::JointCount], int count) {
    double worst = 0.0;
    for (int i = 0; i < count; ++i) {
        worst = std::max(worst, std::fabs(static_cast<double>(a[i]) - static_cast<double>(b[i])));
    }
    return worst;
}

// Software limits -179.9..179.9 for the arm's robot joints. The round trips
// test the geometry, not the software limits: limits that every test joint
// lies within, and inside +-180 degrees so that the rollover check leaves the
// joints alone.
inline void OpenRobotLimits(RobotKinematic& arm) {
    for (int i = 0; i < arm.robotJointCount; ++i) {
        arm.jointLimits[i] = {-179.9f, 179.9f};
    }
}

// SetJoints, then SetPosition of the pose it produced; the joints that came back.
inline void RoundTrip(RobotKinematic& arm, float const (&q)[RobotKinematic::JointCount],
                      float (&out)[RobotKinematic::JointCount]) {
    arm.SetJoints(q, false);
    DataTypes::Matrix44 const reached = arm.pose;
    arm.SetPosition(reached, q);
    arm.GetJoints(out);
}

// The error code of the inverse on a copy of the model, 0 when it succeeds
// (the joints then in `out`).
inline int InverseOnCopy(RobotKinematic const& model, DataTypes::Matrix44 const& target,
                         float const (&seed)[RobotKinematic::JointCount], float (&out)[RobotKinematic::JointCount]) {
    std::unique_ptr<RobotKinematic> copy = model.clone();
    try {
        copy->SetPosition(target, seed);
    } catch (KinematicException const& e) {
        return e.GetErrorCode();
    }
    copy->GetJoints(out);
    return 0;
}

// E1 as a dependent linear axis mounted at `directionAngleToY` degrees
// against the robot's y axis, `lz0` mm high.
inline Hardware::ExternalAxis DependentAxis(int directionAngleToY, double lz0) {
    Hardware::ExternalAxis axis;
    axis.number = 0;
    axis.kinematic = Hardware::ExternalAxis::Dependent;
    axis.directionAngleToY = directionAngleToY;
    axis.lz0 = lz0;
    return axis;
}

// A tool turned by (10, -20, 30) degrees and moved by (15, -5, 120) mm: its
// offsets leave the plane of a planar arm.
inline std::shared_ptr<Tool::ToolNone> SkewedTool() {
    auto tool = std::make_shared<Tool::ToolNone>();
    tool->transform = DataTypes::Matrix44::CreateRotation(10.0, -20.0, 30.0);
    tool->transform.SetTranslation(15.0f, -5.0f, 120.0f);
    tool->inverseTransform = tool->transform.Inverse();
    return tool;
}

} // namespace Tarvik::Kinematic::ArmTest
