#include "kinematics/ArmIniFile.h"

#include "app/state/StateSingleton.h"
#include "kinematics/RobotKinematic.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace Tarvik::Kinematic::ArmIni {

namespace {

// "A1Min", "A1Max" ... for the first `count` joints (user values).
void ReadSoftwareMinMax(tinyxml2::XMLElement const& element, int count, std::pair<float, float>* limits) {
    for (int i = 0; i < count; ++i) {
        std::string const axis = "A" + std::to_string(i + 1);
        Read(element, (axis + "Min").c_str(), limits[i].first);
        Read(element, (axis + "Max").c_str(), limits[i].second);
    }
}

// "A1" ... for the first `count` joints.
void ReadUnrefMinMaxIgnore(tinyxml2::XMLElement const& element, int count, bool* flags) {
    for (int i = 0; i < count; ++i) {
        Read(element, ("A" + std::to_string(i + 1)).c_str(), flags[i]);
    }
}

} // namespace

Reader::Reader(std::string const& className, Logging::LogLevel failLevel)
    : m_Prefix(className + ": "), m_FailLevel(failLevel) {}

tinyxml2::XMLElement const* Reader::Open(std::string const& path, std::string const& invalidReason) {
    m_Robot = nullptr;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        Fail("could not find robot ini file: " + path, "51 Robot Ini not found");
        return nullptr;
    }
    if (m_Document.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
        Fail("could not read robot ini file correctly: " + path, invalidReason);
        return nullptr;
    }
    m_Robot = m_Document.FirstChildElement("Robot");
    if (m_Robot == nullptr) {
        Fail("line Robot not found in robot ini file!", "53 Robot Ini not complete");
    }
    return m_Robot;
}

tinyxml2::XMLElement const* Reader::Section(char const* name, std::string const& reason, std::string const& shownName) {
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
    ReadSoftwareMinMax(*minMax, arm.robotJointCount, arm.jointLimits);
    if (tinyxml2::XMLElement const* const unref = m_Robot->FirstChildElement("UnrefMinMaxIgnore")) {
        ReadUnrefMinMaxIgnore(*unref, arm.robotJointCount, arm.unrefMinMaxIgnore);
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

void Read(tinyxml2::XMLElement const& element, char const* name, float& value) {
    float parsed = value;
    if (element.QueryFloatAttribute(name, &parsed) == tinyxml2::XML_SUCCESS) {
        value = parsed;
    }
}

void Read(tinyxml2::XMLElement const& element, char const* name, bool& value) {
    bool parsed = value;
    if (element.QueryBoolAttribute(name, &parsed) == tinyxml2::XML_SUCCESS) {
        value = parsed;
    }
}

void Read(tinyxml2::XMLElement const& element, std::initializer_list<std::pair<char const*, float*>> values) {
    for (auto const& [name, member] : values) {
        Read(element, name, *member);
    }
}

void LogJointSettings(RobotKinematic const& arm, bool withAcceleration) {
    Log* const log = Log::instance();
    for (int i = 0; i < arm.robotJointCount; ++i) {
        if (withAcceleration) {
            log->addInternal(Logging::LogLevel::INFO,
                             "   Joint %d: Min %.1lf Max %.1lf MaxVel %.1lf MaxAcc %.1lf JointOffset %.1lf "
                             "JointDirection %.1lf",
                             i, arm.jointLimits[i].first, arm.jointLimits[i].second, arm.maxJointVelocities[i],
                             arm.maxJointAccelerations[i], arm.brandTrafoJointOffsets[i],
                             arm.brandTrafoJointDirections[i]);
        } else {
            log->addInternal(Logging::LogLevel::INFO,
                             "   Joint %d: Min %.1lf Max %.1lf MaxVel %.1lf JointOffset %.1lf JointDirection %.1lf", i,
                             arm.jointLimits[i].first, arm.jointLimits[i].second, arm.maxJointVelocities[i],
                             arm.brandTrafoJointOffsets[i], arm.brandTrafoJointDirections[i]);
        }
    }
    for (int k = 0; k < RobotKinematic::ExternalAxisSlots; ++k) {
        if (!arm.externalAxisPresent[k]) {
            continue;
        }
        int const j = 6 + k;
        log->addInternal(Logging::LogLevel::INFO,
                         "   ExtJoint %d: Min %.1lf Max %.1lf MaxVel %.1lf JointOffset %.1lf JointDirection %.1lf", k,
                         arm.jointLimits[j].first, arm.jointLimits[j].second, arm.maxJointVelocities[j],
                         arm.brandTrafoJointOffsets[j], arm.brandTrafoJointDirections[j]);
    }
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
