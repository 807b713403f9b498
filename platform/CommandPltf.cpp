/*
 * Turns the attributes of a mission command's XML element into checked values and settles whether
 * the command is valid. ReadXML takes the shared attribute, hands the element to the derived
 * command's ReadXMLSpecific, then gives the disabled state the last word. Derived commands can
 * fetch their values through two families of static helpers: Query for optional attributes, with a
 * fallback, and Read for required ones, which throws. The helpers keep no state, so their order
 * does not matter.
 */
#include "platform/CommandPltf.h"

#include "foundation/Log.h"

#include <cmath>

namespace Tarvik::ProgramsPltf {

// A command that does not override this stays current cycle after cycle, since Continue never
// hands over to a successor.
int CommandPltf::Interpolate(int, float, DataTypes::RobotState*) { return Continue; }

void CommandPltf::ReadXML(tinyxml2::XMLElement const* element, bool quiet) {
    bool value = false;
    // Without a readable attribute, disabled keeps the value it had.
    if (element->QueryBoolAttribute("Disabled", &value) == tinyxml2::XML_SUCCESS) {
        disabled = value;
    }
    ReadXMLSpecific(element, quiet);
    // Tested after ReadXMLSpecific because a command may set valid to true there, as
    // CommandPltfMoveTo does; any earlier, the rejection would be overwritten.
    if (disabled) {
        valid = false;
        Log::addError("Disabled commands are not supported yet, please update the Grendle software!");
    }
}

int CommandPltf::QueryInt(tinyxml2::XMLElement const* element, char const* name, int fallback) {
    int value = fallback;
    return element->QueryIntAttribute(name, &value) == tinyxml2::XML_SUCCESS ? value : fallback;
}

float CommandPltf::QueryFloat(tinyxml2::XMLElement const* element, char const* name, float fallback) {
    float value = fallback;
    if (element->QueryFloatAttribute(name, &value) != tinyxml2::XML_SUCCESS) {
        return fallback;
    }
    // "nan", "inf" or a number beyond the float range reads, but no motion
    // may be computed from it.
    if (!std::isfinite(value)) {
        throw XMLAttribParseException(name);
    }
    return value;
}

bool CommandPltf::QueryBool(tinyxml2::XMLElement const* element, char const* name, bool fallback) {
    bool value = fallback;
    return element->QueryBoolAttribute(name, &value) == tinyxml2::XML_SUCCESS ? value : fallback;
}

std::string CommandPltf::QueryString(tinyxml2::XMLElement const* element, char const* name,
                                     std::string const& fallback) {
    char const* value = element->Attribute(name);
    // An attribute that is present but empty gives an empty string, not the fallback.
    return value != nullptr ? std::string(value) : fallback;
}

namespace {

template <typename T, typename Query>
T Strict(tinyxml2::XMLElement const* element, char const* name, Query query) {
    // Looked up first so that a missing attribute and an unreadable one raise different
    // exceptions.
    if (element->Attribute(name) == nullptr) {
        throw XMLAttribNotFoundException(name);
    }
    T value{};
    if (query(value) != tinyxml2::XML_SUCCESS) {
        throw XMLAttribParseException(name);
    }
    return value;
}

} // namespace

int CommandPltf::ReadInt(tinyxml2::XMLElement const* element, char const* name) {
    return Strict<int>(element, name, [&](int& v) { return element->QueryIntAttribute(name, &v); });
}

float CommandPltf::ReadFloat(tinyxml2::XMLElement const* element, char const* name) {
    float const value =
        Strict<float>(element, name, [&](float& v) { return element->QueryFloatAttribute(name, &v); });
    if (!std::isfinite(value)) {
        throw XMLAttribParseException(name);
    }
    return value;
}

bool CommandPltf::ReadBool(tinyxml2::XMLElement const* element, char const* name) {
    return Strict<bool>(element, name, [&](bool& v) { return element->QueryBoolAttribute(name, &v); });
}

std::string CommandPltf::ReadString(tinyxml2::XMLElement const* element, char const* name) {
    char const* value = element->Attribute(name);
    if (value == nullptr) {
        throw XMLAttribNotFoundException(name);
    }
    return value;
}

std::string CommandPltf::LinksText() const {
    // A command with its default links gives " - Pre: -42 - Succ: -2 -2 -2".
    return " - Pre: " + std::to_string(predecessor) + " - Succ: " + std::to_string(successors[0]) + " " +
           std::to_string(successors[1]) + " " + std::to_string(successors[2]);
}

} // namespace Tarvik::ProgramsPltf
