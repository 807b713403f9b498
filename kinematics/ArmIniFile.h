#pragma once
// Reading steps shared by the arm models: opening the robot ini file,
// finding its sections and reporting a gap as a serious failure, the joint
// sections every arm has, and the typed attributes that keep their current
// value when missing.

#include "foundation/Log.h"
#include "kinematics/MachineFrame.h"

#include <string>
#include <tinyxml2.h>

namespace Tarvik::Kinematic {

class RobotKinematic;

namespace ArmIni {

// One arm's robot ini file. Every line it logs starts with the class name
// ("ArticulatedArm4Axis: ..."); a gap is logged at `failLevel` and puts the
// system into serious-failure mode with its reason ("54 Robot Ini not
// complete", ...).
class Reader {
public:
    explicit Reader(std::string const& className, Logging::LogLevel failLevel = Logging::LogLevel::FATAL);
    Reader(Reader const&) = delete;
    Reader& operator=(Reader const&) = delete;

    // Loads the file and returns its "Robot" element. On a missing file, an
    // unreadable file or a missing "Robot" element the failure is reported
    // (reasons 51, `invalidReason`, 53) and nullptr returned.
    tinyxml2::XMLElement const* Open(std::string const& path, std::string const& invalidReason);
    // The element `name` below "Robot"; when it is missing the failure
    // "line <shownName> not found in robot ini file!" is reported and nullptr
    // returned. An empty `shownName` shows the name itself.
    tinyxml2::XMLElement const* Section(char const* name, std::string const& reason, std::string const& shownName = {});
    // SoftwareMinMax (a gap is reported with `minMaxReason`), then
    // UnrefMinMaxIgnore (a gap only warns), the velocities and the joint
    // transform, for the arm's robot joints. False when SoftwareMinMax is
    // missing: the reading stops there.
    bool ReadJointSections(RobotKinematic& arm, std::string const& minMaxReason);

    // Logs "<className>: <message>" at the fail level and sets the serious-failure reason.
    void Fail(std::string const& message, std::string const& reason) const;

private:
    std::string m_Prefix; // "<className>: "
    Logging::LogLevel m_FailLevel;
    tinyxml2::XMLDocument m_Document;
    tinyxml2::XMLElement const* m_Robot{nullptr};
};

// The typed attributes: a missing or unreadable one keeps the value.
using Machine::Read;

// The whole file of an arm whose "Kinematic" section holds the lengths lz0
// to lz4 and whose "SINGULARITIES" section holds Center and Ellbow (the
// four-axis arm and the planar three-axis arm), in that order; a gap stops
// the reading with its failure (52 for an unreadable file, then 54, 55, 59).
void ReadLz0ToLz4Arm(RobotKinematic& arm, std::string const& className, std::string const& path,
                     float* const (&lengths)[5], float& singularityCenter, float& singularityEllbow);

} // namespace ArmIni
} // namespace Tarvik::Kinematic
