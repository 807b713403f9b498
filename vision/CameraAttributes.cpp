/*
 * Moves camera settings between a project XML element and fields owned by the camera classes. A
 * text or number whose attribute is missing, and a number that is refused, leave the target as it
 * was, so the values a camera already holds act as defaults. Placement numbers and scales pass
 * through one checked reader that logs refusals, and the port has an integer check of its own.
 * Nothing is stored here and no lock is taken, so locking is left to the callers. The last
 * function turns a placement into the matrix used for target positions.
 */
#include "vision/CameraAttributes.h"

#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "foundation/ValueCheck.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace Tarvik::Camera {

namespace {

// A missing attribute counts as empty text and gives false. This is a substring test, so "untrue"
// also gives true.
bool AttributeContainsTrue(tinyxml2::XMLElement const* element, char const* attribute) {
    char const* value = element->Attribute(attribute);
    std::string text = value != nullptr ? value : "";
    // The lambda takes unsigned char because std::tolower is undefined for the negative values a
    // plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text.find("true") != std::string::npos;
}

// A number of a camera element: a value that is no number, not finite or
// beyond any reach is reported and the element's default kept.
bool ReadCheckedNumber(tinyxml2::XMLElement const* element, char const* attribute, double& target) {
    char const* value = element->Attribute(attribute);
    // Absence is normal and stays silent; a log line is written just for text that is present but
    // refused.
    if (value == nullptr) {
        return false;
    }
    ValueCheck::Refusal const refusal =
        ValueCheck::ParseNumber(value, -ValueCheck::GeometryBound, ValueCheck::GeometryBound, target);
    if (refusal != ValueCheck::Refusal::None) {
        Log::instance()->addInternal(
            Logging::LogLevel::WARN, "Camera '%s': attribute %s=\"%s\" refused (%s), the default is kept",
            StringUtils::Excerpt(element->Attribute("Name") ? element->Attribute("Name") : ""), std::string(attribute),
            StringUtils::Excerpt(value), std::string(ValueCheck::ReasonText(refusal)));
        return false;
    }
    return true;
}

// The checked reader works on doubles, so the value is narrowed here after it was accepted.
void ReadFloatAttribute(tinyxml2::XMLElement const* element, char const* attribute, float& target) {
    double value = 0.0;
    if (ReadCheckedNumber(element, attribute, value)) {
        target = static_cast<float>(value);
    }
}

} // namespace

void ReadDoubleAttribute(tinyxml2::XMLElement const* element, char const* attribute, double& target) {
    // The scratch value keeps the target untouched on a refusal, whatever the parser wrote to its
    // output.
    double value = 0.0;
    if (ReadCheckedNumber(element, attribute, value)) {
        target = value;
    }
}

void ReadCommonAttributes(tinyxml2::XMLElement const* element, CameraInterface& camera) {
    // An attribute that is present but empty still overwrites: Name="" clears the name.
    if (char const* value = element->Attribute("Name")) {
        camera.name = value;
    }
    if (char const* value = element->Attribute("Description")) {
        camera.description = value;
    }
    // Unlike the texts above, both flags are assigned on each read, so an element without Active
    // switches the camera off.
    camera.active = AttributeContainsTrue(element, "Active");
    camera.imageEnabled = AttributeContainsTrue(element, "ImageEnabled");
}

tinyxml2::XMLElement* NewCameraElement(tinyxml2::XMLDocument* document, char const* typeId,
                                       CameraInterface const& camera) {
    // The document owns the element, but it is not linked into the tree yet; the caller has to
    // insert it.
    tinyxml2::XMLElement* element = document->NewElement("HwCamera");
    element->SetAttribute("Type", typeId);
    element->SetAttribute("Name", camera.name.c_str());
    element->SetAttribute("Active", camera.active ? "True" : "False");
    element->SetAttribute("ImageEnabled", camera.imageEnabled ? "True" : "False");
    element->SetAttribute("Description", camera.description.c_str());
    return element;
}

void ReadNetworkAttributes(tinyxml2::XMLElement const* element, std::string& ipAddress, int& port) {
    if (char const* value = element->Attribute("IP")) {
        ipAddress = value;
    }
    if (char const* value = element->Attribute("Port")) {
        long long checked = 0;
        // Port="70000" lies above the upper bound, so it is logged and port keeps its value.
        ValueCheck::Refusal const refusal = ValueCheck::ParseInteger(value, 1, 65535, checked);
        if (refusal == ValueCheck::Refusal::None) {
            port = static_cast<int>(checked);
        } else {
            Log::instance()->addInternal(
                Logging::LogLevel::WARN, "Camera '%s': attribute Port=\"%s\" refused (%s), the default is kept",
                StringUtils::Excerpt(element->Attribute("Name") ? element->Attribute("Name") : ""),
                StringUtils::Excerpt(value), std::string(ValueCheck::ReasonText(refusal)));
        }
    }
}

void WriteNetworkAttributes(tinyxml2::XMLElement* element, std::string const& ipAddress, int port) {
    element->SetAttribute("IP", ipAddress.c_str());
    element->SetAttribute("Port", port);
}

// Each component stands alone: a refused LookY keeps the old look.y while LookX and LookZ are
// still taken.
void ReadPlacementAttributes(tinyxml2::XMLElement const* element, DataTypes::Vector3& origin,
                             DataTypes::Vector3& look, DataTypes::Vector3& up, double& zDistance) {
    ReadFloatAttribute(element, "OriginX", origin.x);
    ReadFloatAttribute(element, "OriginY", origin.y);
    ReadFloatAttribute(element, "OriginZ", origin.z);
    ReadFloatAttribute(element, "LookX", look.x);
    ReadFloatAttribute(element, "LookY", look.y);
    ReadFloatAttribute(element, "LookZ", look.z);
    ReadFloatAttribute(element, "UpX", up.x);
    ReadFloatAttribute(element, "UpY", up.y);
    ReadFloatAttribute(element, "UpZ", up.z);
    ReadDoubleAttribute(element, "ZDistance", zDistance);
}

void WritePlacementAttributes(tinyxml2::XMLElement* element, DataTypes::Vector3 const& origin,
                              DataTypes::Vector3 const& look, DataTypes::Vector3 const& up, double zDistance) {
    element->SetAttribute("OriginX", origin.x);
    element->SetAttribute("OriginY", origin.y);
    element->SetAttribute("OriginZ", origin.z);
    element->SetAttribute("LookX", look.x);
    element->SetAttribute("LookY", look.y);
    element->SetAttribute("LookZ", look.z);
    element->SetAttribute("UpX", up.x);
    element->SetAttribute("UpY", up.y);
    element->SetAttribute("UpZ", up.z);
    element->SetAttribute("ZDistance", zDistance);
}

DataTypes::Matrix44 PlacementTransferMatrix(DataTypes::Vector3 const& origin, DataTypes::Vector3& look,
                                            DataTypes::Vector3& up) {
    DataTypes::Vector3 third(0, 0, 0);
    // The axis order up, third, look matters to users of the matrix: they put the image offsets in
    // x and y and zDistance in z, so look has to stay the third axis.
    DataTypes::Vector3::CreateCoordSystem(up, look, third);
    return DataTypes::Matrix44(up, third, look, origin);
}

} // namespace Tarvik::Camera
