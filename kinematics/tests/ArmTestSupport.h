#pragma once
// Helpers for the arm tests: the robot ini fixtures, writing a changed copy
// of one into a temporary folder, the system state's failure reason, and the
// seeded random source of the round-trip tests.

#include "app/StateSingleton.h"
#include "kinematics/RobotKinematic.h"
#include "testsupport/TempDir.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <tinyxml2.h>

namespace Tarvik::Kinematic::ArmTest {

inline std::filesystem::path FixturePath(std::string const& name) {
    return std::filesystem::path(__FILE__).parent_path() / "fixtures" / name;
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

} // namespace Tarvik::Kinematic::ArmTest
