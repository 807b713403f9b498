#pragma once
// What the cloud telemetry reads of the robot and its cameras. The
// application implements it over the robot master and the camera manager;
// it is called on the telemetry's own threads.

#include "foundation/ModuleStates.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Tarvik::Cloud {

struct ModuleCounts {
    unsigned robotAxes{0};
    unsigned externalAxes{0};
    unsigned toolAxes{0};
    unsigned platformAxes{0};
    unsigned ioModules{0};
};

// The main program interpreter, read in one piece under its own lock.
struct ProgramInfo {
    std::string loadedName;         // the loaded main program
    std::vector<std::string> files; // main program first, then its sub-programs
    int activeIndex{0};             // index into files of the program that runs
    int currentCommand{-1};         // index of the current command, -1 for none
    int activeCommandCount{0};      // commands of the active program, 0 when the index is not valid
};

// A camera's current picture.
struct CameraPicture {
    int64_t captureTime{0}; // whole seconds of the system clock
    // Writes the picture as a complete JPEG file.
    std::function<void(std::vector<unsigned char>&)> encodeJpeg;
};

class TelemetrySource {
public:
    virtual ~TelemetrySource() = default;

    // The kinematic model's robot type text; empty without a model.
    virtual std::string RobotType() = 0;
    // Zero counts without a hardware protocol.
    virtual ModuleCounts GetModuleCounts() = 0;
    // The protocol's module states; false without a hardware protocol.
    virtual bool GetModuleStates(Hardware::Status::ModuleStates& states) = 0;
    // The first of the protocol's two temperature arrays; false without a protocol.
    virtual bool GetTemperatures(float (&temperatures)[16]) = 0;
    virtual ProgramInfo GetProgram() = 0;
    // False when no camera has that name; otherwise its current picture, if any.
    virtual bool GetPicture(std::string const& camera, std::optional<CameraPicture>& picture) = 0;
};

} // namespace Tarvik::Cloud
