#include "kinematics/ArmIniFile.h"

#include "app/StateSingleton.h"
#include "foundation/Log.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace Tarvik::Kinematic::ArmIni {

void Fail(std::string const& fatalLine, std::string const& reason) {
    Log::addFatal(fatalLine);
    StateSingleton::SetOpModeSeriousFail(reason);
}

tinyxml2::XMLElement* OpenRobot(tinyxml2::XMLDocument& document, std::string const& className, std::string const& path,
                                std::string const& invalidReason) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        Fail(className + ": could not find robot ini file: " + path, "51 Robot Ini not found");
        return nullptr;
    }
    if (document.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
        Fail(className + ": could not read robot ini file correctly: " + path, invalidReason);
        return nullptr;
    }
    tinyxml2::XMLElement* robot = document.FirstChildElement("Robot");
    if (robot == nullptr) {
        Fail(className + ": line Robot not found in robot ini file!", "53 Robot Ini not complete");
    }
    return robot;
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

void ReadSoftwareMinMax(tinyxml2::XMLElement const& element, int count, std::pair<float, float>* limits) {
    for (int i = 0; i < count; ++i) {
        std::string const axis = "A" + std::to_string(i + 1);
        Read(element, (axis + "Min").c_str(), limits[i].first);
        Read(element, (axis + "Max").c_str(), limits[i].second);
    }
}

void ReadUnrefMinMaxIgnore(tinyxml2::XMLElement const& element, int count, bool* flags) {
    for (int i = 0; i < count; ++i) {
        Read(element, ("A" + std::to_string(i + 1)).c_str(), flags[i]);
    }
}

} // namespace Tarvik::Kinematic::ArmIni
