#pragma once
// The mission commands: waiting, robot programs, map handling and the
// straight moves along one platform axis.

#include "platform/CommandPltf.h"

#include <cstdint>
#include <string>

namespace Tarvik::ProgramsPltf {

// Holds the mission for a time, or (conditional form) until the mission is
// paused or stopped.
class CommandPltfWait : public CommandPltf {
public:
    enum Form : int { Time = 0, Conditional = 1 };

    CommandPltfWait() { name = "CommandPltfWait"; }
    explicit CommandPltfWait(int durationMs) : CommandPltfWait() { duration = durationMs; }

    int Interpolate(int cycleTimeMs, float override, DataTypes::RobotState* state) override;
    std::string ToString() override;
    void ReadXMLSpecific(tinyxml2::XMLElement const* element, bool quiet) override;

    int64_t duration{0}; // ms
    int64_t elapsed{0};  // ms
    int form{Time};
    std::string condition;
};

// Runs a robot program on the platform and waits until it has ended.
class CommandPltfRobotProgram : public CommandPltf {
public:
    CommandPltfRobotProgram() { name = "CommandPltfRobotProgram"; }
    explicit CommandPltfRobotProgram(std::string program) : CommandPltfRobotProgram() {
        programName = std::move(program);
    }

    int Interpolate(int cycleTimeMs, float override, DataTypes::RobotState* state) override;
    std::string ToString() override;
    void ReadXMLSpecific(tinyxml2::XMLElement const* element, bool quiet) override;

    std::string programName;
    uint64_t startTicket{0};
};

// Saves the navigation map, freezes or releases it, or places the platform
// at a known pose on it; finishes in the cycle it starts.
class CommandPltfConfigureMapping : public CommandPltf {
public:
    CommandPltfConfigureMapping() { name = "CommandPltfConfigureMapping"; }

    int Interpolate(int cycleTimeMs, float override, DataTypes::RobotState* state) override;
    std::string ToString() override { return "CommandPltfConfigureMapping"; }
    void ReadXMLSpecific(tinyxml2::XMLElement const* element, bool quiet) override;

    std::string mapFileName;
    DataTypes::Pose initialPose;
    bool save{false};
    bool freeze{false};
    bool hasInitialPose{false};
};

// Closes the station-mapping mission: saves the map under its name, freezes
// mapping and continues with the first command.
class CommandPltfSaveAndFreezeMap : public CommandPltf {
public:
    CommandPltfSaveAndFreezeMap() { name = "CommandPltfSaveAndFreezeMap"; }
    explicit CommandPltfSaveAndFreezeMap(std::string map) : CommandPltfSaveAndFreezeMap() { mapName = std::move(map); }

    int Interpolate(int cycleTimeMs, float override, DataTypes::RobotState* state) override;
    std::string ToString() override { return ""; }
    void ReadXMLSpecific(tinyxml2::XMLElement const*, bool) override {}

    std::string mapName;
};

// A move along one platform axis at a constant velocity until the odometry
// shows the distance (or angle) covered.
class CommandPltfStraight : public CommandPltf {
public:
    enum Axis : int { Forward = 0, Lateral = 1, Rotate = 2 };
    enum Form : int { NoForm = -1, Time = 0, Odometry = 1 };

    int Interpolate(int cycleTimeMs, float override, DataTypes::RobotState* state) override;
    std::string ToString() override;
    void ReadXMLSpecific(tinyxml2::XMLElement const* element, bool quiet) override;

    Axis const axis;
    int number{0};
    float velocity{0.0f}; // percent of the axis's maximum speed, signed
    float amount{0.0f};   // m, or degrees for Rotate
    int form{NoForm};
    float duration{0.0f}; // ms, shown by the text form only
    float start[3]{};     // odometry x, y, z (m), or the heading in degrees for Rotate
    float progress{0.0f};

protected:
    explicit CommandPltfStraight(Axis axis_, char const* name_) : axis(axis_) { name = name_; }
};

class CommandPltfForward : public CommandPltfStraight {
public:
    CommandPltfForward() : CommandPltfStraight(Forward, "CommandPltfForward") {}
};

class CommandPltfLateral : public CommandPltfStraight {
public:
    CommandPltfLateral() : CommandPltfStraight(Lateral, "CommandPltfLateral") {}
};

class CommandPltfRotate : public CommandPltfStraight {
public:
    CommandPltfRotate() : CommandPltfStraight(Rotate, "CommandPltfRotate") {}
};

} // namespace Tarvik::ProgramsPltf
