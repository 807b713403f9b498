#pragma once
// Reading steps shared by the closed-form arms: opening the robot ini file,
// reporting a gap as a serious failure, and the typed attributes that keep
// their current value when missing.

#include <string>
#include <tinyxml2.h>
#include <utility>

namespace Tarvik::Kinematic::ArmIni {

// Logs the line at FATAL and puts the system into serious-failure mode with
// the reason ("54 Robot Ini not complete", ...).
void Fail(std::string const& fatalLine, std::string const& reason);

// Loads the robot ini file into `document` and returns its "Robot" element.
// On a missing file, an unreadable file or a missing "Robot" element the
// failure is reported (reasons 51, `invalidReason`, 53) and nullptr returned.
tinyxml2::XMLElement* OpenRobot(tinyxml2::XMLDocument& document, std::string const& className, std::string const& path,
                                std::string const& invalidReason);

// The attribute's value, or `value` unchanged when it is missing or does not parse.
void Read(tinyxml2::XMLElement const& element, char const* name, float& value);
void Read(tinyxml2::XMLElement const& element, char const* name, bool& value);

// "A1Min", "A1Max" ... for the first `count` joints (user values).
void ReadSoftwareMinMax(tinyxml2::XMLElement const& element, int count, std::pair<float, float>* limits);
// "A1" ... for the first `count` joints.
void ReadUnrefMinMaxIgnore(tinyxml2::XMLElement const& element, int count, bool* flags);

} // namespace Tarvik::Kinematic::ArmIni
