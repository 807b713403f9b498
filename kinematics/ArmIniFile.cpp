/*
 * Reads an arm's robot ini file section by section and turns each gap in a required part into a
 * logged line and a serious-failure reason. Open keeps the "Robot" element in m_Robot, and Section
 * and ReadJointSections search below it, so Open has to come first. A required section that is
 * missing comes back as nullptr or false, and ReadLz0ToLz4Arm stops at the first one.
 */
#include "kinematics/ArmIniFile.h"

#include "state/StateSingleton.h"
#include "kinematics/RobotKinematic.h"

#include <string>

namespace Tarvik::Kinematic::ArmIni {

Reader::Reader(std::string const& className, Logging::LogLevel failLevel)
    : m_Prefix(className + ": "), m_FailLevel(failLevel) {}

tinyxml2::XMLElement const* Reader::Open(std::string const& path, std::string const& invalidReason) {
    // The element belongs to m_Document, so it and the sections found below it are valid only as
    // long as this Reader lives.
    m_Robot =
        Machine::LoadRobotIni(m_Document, path, invalidReason,
                              [this](std::string const& message, std::string const& reason) { Fail(message, reason); });
    return m_Robot;
}

tinyxml2::XMLElement const* Reader::Section(char const* name, std::string const& reason, std::string const& shownName) {
    // Without a loaded file m_Robot is null; the section then counts as missing and is reported
    // the same way.
    tinyxml2::XMLElement const* const section = m_Robot != nullptr ? m_Robot->FirstChildElement(name) : nullptr;
    if (section == nullptr) {
        Fail("line " + (shownName.empty() ? std::string(name) : shownName) + " not found in robot ini file!", reason);
    }
    return section;
}

bool Reader::ReadJointSections(RobotKinematic& arm, std::string const& minMaxReason) {
    tinyxml2::XMLElement const* const minMax = Section("SoftwareMinMax", minMaxReason);
    if (minMax == nullptr) {
        return false;
    }
    Machine::ReadSoftwareMinMax(*minMax, arm.robotJointCount, arm);
    // m_Robot is not null here, since Section would have returned nullptr above and ended the
    // reading.
    if (tinyxml2::XMLElement const* const unref = m_Robot->FirstChildElement("UnrefMinMaxIgnore")) {
        Machine::ReadUnrefMinMaxIgnore(*unref, arm.robotJointCount, arm);
    } else {
        Log::addWarn(m_Prefix + "line 'UnrefMinMaxIgnore' not found in robot ini file!");
    }
    arm.ReadIniFileVelocities(m_Robot);
    arm.ReadIniFileJointTrafo(m_Robot);
    return true;
}

void Reader::Fail(std::string const& message, std::string const& reason) const {
    Log::instance()->addInternal(m_FailLevel, m_Prefix + message);
    StateSingleton::SetOpModeSeriousFail(reason);
}

void ReadLz0ToLz4Arm(RobotKinematic& arm, std::string const& className, std::string const& path,
                     float* const (&lengths)[5], float& singularityCenter, float& singularityEllbow) {
    Reader ini(className);
    if (ini.Open(path, "52 Robot Ini not valid") == nullptr) {
        return;
    }
    tinyxml2::XMLElement const* const kinematic = ini.Section("Kinematic", "54 Robot Ini not complete");
    if (kinematic == nullptr) {
        return;
    }
    // The values go straight into the caller's variables, so lengths already read stay set when a
    // later section is missing.
    Read(*kinematic,
         {{"lz0", lengths[0]}, {"lz1", lengths[1]}, {"lz2", lengths[2]}, {"lz3", lengths[3]}, {"lz4", lengths[4]}});
    if (!ini.ReadJointSections(arm, "55 Robot Ini not complete")) {
        return;
    }
    tinyxml2::XMLElement const* const singularities =
        ini.Section("SINGULARITIES", "59 Robot Ini not complete", "\"SINGULARITIES\"");
    if (singularities == nullptr) {
        return;
    }
    Read(*singularities, {{"Center", &singularityCenter}, {"Ellbow", &singularityEllbow}});
}

} // namespace Tarvik::Kinematic::ArmIni
