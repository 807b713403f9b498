#pragma once
// A mission command of the mobile platform. The mission interpreter steps
// the current command once per control cycle with Interpolate, whose result
// says what comes next: -1 the same command again, an index the next
// command, -2 the end of the mission.

#include "foundation/RobotState.h"

#include <tinyxml2.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace Tarvik::ProgramsPltf {

class IPOPltf;
class MissionHost;

using CommandTypePltf = int32_t;

class XMLException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class XMLAttribNotFoundException : public XMLException {
public:
    explicit XMLAttribNotFoundException(std::string const& name)
        : XMLException("Could not find attribute '" + name + "'") {}
};

class XMLAttribParseException : public XMLException {
public:
    explicit XMLAttribParseException(std::string const& name)
        : XMLException("Could not parse attribute '" + name + "'") {}
};

class CommandPltf {
public:
    static constexpr int Continue = -1;
    static constexpr int EndOfMission = -2;
    static constexpr int NotLinked = -42;

    CommandPltf() = default;
    explicit CommandPltf(CommandTypePltf type_) : type(type_) {}
    virtual ~CommandPltf() = default;

    // Prepares the command for a run of the mission.
    virtual void Init() { firstCycle = true; }
    // The interpreter stops stepping the command for now (pause, stop, an
    // error, a new mission); the command undoes what must not outlast its
    // steps.
    virtual void Leave() {}
    // One control cycle: -1 continue, an index the next command, -2 the end.
    virtual int Interpolate(int cycleTimeMs, float override, DataTypes::RobotState* state);
    virtual std::string ToString() = 0;
    virtual void ReadXMLSpecific(tinyxml2::XMLElement const* element, bool quiet) = 0;

    // Reads "Disabled" and the command's own attributes; a disabled command
    // becomes invalid.
    void ReadXML(tinyxml2::XMLElement const* element, bool quiet);

    // The Query helpers give the fallback for a missing attribute or one that
    // is no number; QueryFloat and ReadFloat throw XMLAttribParseException
    // for a number that is not finite ("nan", "inf", beyond the float range).
    static int QueryInt(tinyxml2::XMLElement const* element, char const* name, int fallback);
    static float QueryFloat(tinyxml2::XMLElement const* element, char const* name, float fallback);
    static bool QueryBool(tinyxml2::XMLElement const* element, char const* name, bool fallback);
    static std::string QueryString(tinyxml2::XMLElement const* element, char const* name, std::string const& fallback);
    static int ReadInt(tinyxml2::XMLElement const* element, char const* name);
    static float ReadFloat(tinyxml2::XMLElement const* element, char const* name);
    static bool ReadBool(tinyxml2::XMLElement const* element, char const* name);
    static std::string ReadString(tinyxml2::XMLElement const* element, char const* name);

    IPOPltf* interpreter{nullptr};
    MissionHost* host{nullptr};
    CommandTypePltf type{1};
    std::string name;
    bool valid{true};
    int32_t predecessor{NotLinked};
    int32_t successors[3]{EndOfMission, EndOfMission, EndOfMission};
    bool firstCycle{true};
    bool disabled{false};

protected:
    // " - Pre: %d - Succ: %d %d %d".
    std::string LinksText() const;
};

} // namespace Tarvik::ProgramsPltf
