#pragma once
// The components that own what a project file configures. The project
// reader hands each section to its owner and the project writer asks the
// owners for their live values; both go through this interface so that the
// project manager can be exercised without a robot, a bus or a network.
// The running controller's owners (app/ProjectOwnersLive.h) are the robot
// master and the singletons of the other subsystems; the program hands them
// to the project manager (ProjectManager::SetOwnersFactory).

#include "foundation/ExternalAxis.h"
#include "motion/DOutTargetState.h"
#include "motion/PLCInterfaceTrigger.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tinyxml2.h>
#include <vector>

namespace Tarvik {

class RobotMaster;
namespace Cloud {
class MqttClient;
}

// The working volume of the kinematic model; outside it, motion is refused
// while `active` is set.
struct VirtualBoxSettings {
    bool active{false};
    float xMin{0.0f}; // mm
    float xMax{0.0f}; // mm
    float yMin{0.0f}; // mm
    float yMax{0.0f}; // mm
    float zMin{0.0f}; // mm
    float zMax{0.0f}; // mm
};

// One digital IO module: its CAN identifier and the number of its channels.
struct DIOModuleSettings {
    int id{-1};
    int inputs{-1};
    int outputs{-1};
};

// The cloud link. The credentials are kept enciphered, exactly as stored.
struct CloudSettings {
    bool enabled{false};
    std::string credentials;
    std::string clientId;
    std::string robotName;
    std::string robotOwner;
    std::string cameraEnvironment;
    std::string cameraWorkarea;
};

// A program interpreter's program as the project names it: its file (none
// without a loaded program), or a load under way, whose outcome is not known
// yet: the project keeps the name it has until the load has ended.
struct ProgramReference {
    std::optional<std::string> file;
    bool loading{false};
};

// The mission loaded in the mission interpreter.
struct LoadedMission {
    std::string file;
    bool repeat{false}; // replay mode REPEAT
};

class ProjectOwners {
public:
    virtual ~ProjectOwners() = default;

    // --- robot master and kinematic model ---
    // Reads the robot ini file (relative to Data/Robots/) and builds the kinematic model.
    virtual void InitRobot(std::string const& name, std::string const& type, std::string const& iniFile) = 0;
    virtual void SetHomePos(std::array<double, 9> const& position) = 0;
    virtual void SetTool(std::string const& name) = 0;
    // The name of the tool installed in the kinematic model; empty without a model.
    virtual std::string GetToolName() = 0;
    virtual void SetVirtualBox(VirtualBoxSettings const& box) = 0;
    virtual VirtualBoxSettings GetVirtualBox() = 0;
    virtual float GetOverride() = 0; // percent

    // --- programs ---
    // 0: an error pauses the main program, 1: it stops it.
    virtual void SetProgramDefaultState(int state) = 0;
    virtual int GetProgramDefaultState() = 0;
    // The programs of the main and the logic interpreter.
    virtual ProgramReference GetMainProgram() = 0;
    virtual ProgramReference GetLogicProgram() = 0;
    // The main interpreter's replay mode: 0 single, 1 repeat, 2 step, 3 fast.
    virtual int GetMainReplayMode() = 0;

    // --- mobile platform ---
    virtual void SetMobilePlatform(std::string const& type, std::string const& file, std::string const& map,
                                   std::string const& mission, bool missionRepeat) = 0;
    virtual bool HasMobilePlatform() = 0;
    // Both rewrite their part of the platform file; both may throw.
    virtual void ConfigureSensors(std::filesystem::path const& platformFile) = 0;
    virtual void UpdateNavigationConfiguration(std::filesystem::path const& platformFile) = 0;
    virtual std::optional<LoadedMission> GetMission() = 0;

    // --- external axes, IO modules, outputs ---
    virtual void SetExternalAxis(Hardware::ExternalAxis const& axis) = 0;
    virtual std::vector<Hardware::ExternalAxis> GetExternalAxes() = 0;
    virtual void SetDIOModules(std::vector<DIOModuleSettings> const& modules) = 0;
    // The hardware protocol's digital IO modules in order, up to the first
    // module that is not one; a module without a CAN identifier has id 0.
    virtual std::vector<DIOModuleSettings> GetDigitalIOModules() = 0;
    virtual void SetDOutResetState(int output, DOutTargetState state) = 0;
    virtual void SetDOutErrorState(int output, DOutTargetState state) = 0;
    virtual DOutTargetState GetDOutResetState(int output) = 0;
    virtual DOutTargetState GetDOutErrorState(int output) = 0;

    // --- referencing and PLC triggers ---
    virtual void SetResetBeforeRefAll(bool reset) = 0;
    virtual bool GetResetBeforeRefAll() = 0;
    virtual void SetReferencingProgram(std::string const& program, bool runAfterRefAll) = 0;
    virtual std::string GetReferencingProgram() = 0;
    virtual bool GetReferencingProgramAfterRefAll() = 0;
    virtual void AddPLCTrigger(PLCTrigger::PLCInterfaceTrigger const& trigger) = 0;
    virtual std::vector<PLCTrigger::PLCInterfaceTrigger> GetPLCTriggers() = 0;

    // --- position interface ---
    virtual bool IsPositionInterfaceStarted() = 0;

    // --- cameras ---
    virtual void ReadCameras(tinyxml2::XMLElement const& cameras) = 0;
    // A new "Cameras" element owned by the document, not yet linked into it.
    virtual tinyxml2::XMLElement* WriteCameras(tinyxml2::XMLDocument& document) = 0;

    // --- Modbus server ---
    virtual void SetModbusPort(int port) = 0;
    virtual void SetModbusMaxConnections(unsigned maximum) = 0;
    virtual int GetModbusPort() = 0;
    virtual unsigned GetModbusMaxConnections() = 0;
    // The listening address (empty: all interfaces) and the client addresses
    // allowed to connect (empty: any client).
    virtual void SetModbusNetwork(std::string const& listenInterface, std::vector<std::string> const& allowed) = 0;
    virtual std::string GetModbusInterface() = 0;
    virtual std::vector<std::string> GetModbusAllowedClients() = 0;

    // --- cloud link (nothing happens without a cloud client) ---
    virtual void SetCloud(CloudSettings const& settings) = 0;
    virtual std::optional<CloudSettings> GetCloud() = 0;

    // --- gamepad ---
    virtual void ReadGamepad(tinyxml2::XMLElement const& joypadCore) = 0;
    virtual void SetConveyorOutputs(int forward, int backward) = 0;

    // --- apps ---
    using AppVisitor = std::function<void(std::string const& name, bool enabled, bool splitscreen)>;
    virtual void ForEachEnabledApp(AppVisitor const& visit) = 0;
    // True when an app of this name is installed and was loaded.
    virtual bool HasApp(std::string const& name) = 0;

    // --- logger: the line limit of the file log writers ---
    virtual void SetLogFileLength(uint32_t lines) = 0;
    // The limit of the first file log writer; none without one.
    virtual std::optional<uint32_t> GetLogFileLength() = 0;
};

} // namespace Tarvik
