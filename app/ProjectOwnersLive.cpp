// The owners of the running controller: the robot master with its kinematic
// model, interpreters and hardware protocol, and the singletons of the
// cameras, the Modbus server, the gamepad, the apps, the sensors and the
// navigation, plus the cloud client and the logger.

#include "app/ProjectOwnersLive.h"

#include "apps/App.h"
#include "apps/AppManager.h"
#include "fieldbus/ModbusServer.h"
#include "foundation/Log.h"
#include "hardware/HardwareModule.h"
#include "motion/RobotMaster.h"
#include "navigation/NavigationMaster.h"
#include "peripherals/Joystick.h"
#include "peripherals/MqttClient.h"
#include "sensors/SensorMaster.h"
#include "vision/CameraManager.h"

#include <stdexcept>

namespace Tarvik {

namespace {

// Adapts the project settings interface to the objects of the running controller. It stores no
// settings of its own: a setter hands its value to the owner, and a getter reads the owner's state
// at the time of the call. The robot master and the cloud client are held by shared pointer, so
// neither can go away while this object exists; the other subsystems are reached through their
// process-wide instances.
class LiveProjectOwners : public ProjectOwners {
public:
    LiveProjectOwners(std::shared_ptr<RobotMaster> robotMaster, std::shared_ptr<Cloud::MqttClient> cloud)
        : m_Robot(std::move(robotMaster)), m_Cloud(std::move(cloud)) {
        // The check has to look at the member, since the parameter is already empty after the
        // move. The methods below use m_Robot without testing it, so a null robot master is
        // refused here; a null cloud client is accepted and handled where it is used.
        if (!m_Robot) {
            throw std::invalid_argument("project settings need a robot master");
        }
    }

    // --- robot master and kinematic model ---
    void InitRobot(std::string const& name, std::string const& type, std::string const& iniFile) override {
        m_Robot->Init(name, type, iniFile);
    }
    void SetHomePos(std::array<double, 9> const& p) override {
        // The array type fixes the count at nine, so the indexes cannot run past the end; the
        // order of the values is the order of the parameters.
        m_Robot->SetHomePos(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]);
    }
    void SetTool(std::string const& name) override { m_Robot->SetTool(name); }
    std::string GetToolName() override {
        // Fetched once into a local, so the null tests and the read of the file name work on the
        // same model even if another one is published meanwhile. Without a model or a tool the
        // answer is an empty string.
        auto const kinematic = m_Robot->PublishedModel();
        return kinematic && kinematic->tool ? kinematic->tool->filename : std::string();
    }
    void SetVirtualBox(VirtualBoxSettings const& box) override {
        // Without a kinematic model the box is dropped without an error and is not kept for a
        // model that comes later, so the model has to exist before this call.
        if (m_Robot->kinematic) {
            m_Robot->SetVirtualBox(box.active, DataTypes::Vector3(box.xMin, box.yMin, box.zMin),
                                   DataTypes::Vector3(box.xMax, box.yMax, box.zMax));
        }
    }
    VirtualBoxSettings GetVirtualBox() override {
        // With no published model the caller gets the box as VirtualBoxSettings initialises it,
        // which cannot be told apart from a model that holds the same values.
        VirtualBoxSettings box;
        if (auto const kinematic = m_Robot->PublishedModel()) {
            box.active = kinematic->virtualBoxEnabled;
            box.xMin = kinematic->virtualBoxMin.x;
            box.yMin = kinematic->virtualBoxMin.y;
            box.zMin = kinematic->virtualBoxMin.z;
            box.xMax = kinematic->virtualBoxMax.x;
            box.yMax = kinematic->virtualBoxMax.y;
            box.zMax = kinematic->virtualBoxMax.z;
        }
        return box;
    }
    float GetOverride() override { return m_Robot->velocityOverride; }

    // --- programs ---
    void SetProgramDefaultState(int state) override { m_Robot->ipo.stopOnError = state != 0; }
    // The setter reduces the state to stop or not stop, so a number does not survive the round
    // trip: a state of 2 is stored as true and comes back as 1.
    int GetProgramDefaultState() override { return m_Robot->ipo.stopOnError ? 1 : 0; }
    // While a referencing program has the main interpreter, the operator's
    // program and mode that it saved.
    ProgramReference GetMainProgram() override {
        // File and loading flag come from one call, so they describe the same moment; two separate
        // queries could pair the old file with the new flag.
        ReferencingWithProgram::OperatorProgram const program = m_Robot->referencingWithProgram.GetOperatorProgram();
        return {program.file, program.loading};
    }
    ProgramReference GetLogicProgram() override {
        Programs::IPO::MainProgramState const program = m_Robot->ipoLogic.GetMainProgramState();
        // Loading is tested first, so a file name seen during a load is not reported as settled.
        // The three results are {none, true} while loading, {none, false} with no file, and {file,
        // false} once a file is there.
        if (program.loading) {
            return {std::nullopt, true};
        }
        return {program.file.empty() ? std::nullopt : std::optional<std::string>(program.file), false};
    }
    int GetMainReplayMode() override { return m_Robot->referencingWithProgram.GetOperatorProgram().replayMode; }

    // --- mobile platform ---
    void SetMobilePlatform(std::string const& type, std::string const& file, std::string const& map,
                           std::string const& mission, bool missionRepeat) override {
        m_Robot->SetMobilePlatform(type, file, map, mission, missionRepeat);
    }
    bool HasMobilePlatform() override { return m_Robot->GetPlatformKinematic() != nullptr; }
    void ConfigureSensors(std::filesystem::path const& platformFile) override {
        // Turns the status code into an exception, so the caller cannot overlook a part that was
        // not written: a result of 3 throws with "(code 3)" at the end of the message, 0 returns
        // normally.
        if (int32_t const result = SensorMaster::m_Instance.Configure(platformFile.string()); result != 0) {
            throw std::runtime_error("sensor part of " + platformFile.string() + " not written (code " +
                                     std::to_string(result) + ")");
        }
    }
    // A file that could not be read or holds no platform is an error of the
    // write like a failed replacement (which the navigation throws itself).
    void UpdateNavigationConfiguration(std::filesystem::path const& platformFile) override {
        if (int32_t const result = Navigation::NavigationMaster::m_Instance.UpdateConfiguration(platformFile.string());
            result != 0) {
            throw std::runtime_error("navigation part of " + platformFile.string() + " not written (code " +
                                     std::to_string(result) + ")");
        }
    }
    std::optional<LoadedMission> GetMission() override {
        auto const& missions = m_Robot->ipoPltf;
        if (!missions.IsProgramLoaded()) {
            return std::nullopt;
        }
        // Only replay mode 1 counts as repeating; any other mode is reported as false.
        return LoadedMission{missions.getProgramFile(), missions.replayMode == 1};
    }

    // --- external axes, IO modules, outputs ---
    void SetExternalAxis(Hardware::ExternalAxis const& axis) override { m_Robot->SetExternalAxis(axis); }
    std::vector<Hardware::ExternalAxis> GetExternalAxes() override {
        // Every present slot, each with its number, from one copy: E2 without
        // E1 is saved too, and a change meanwhile cannot make this throw.
        std::vector<Hardware::ExternalAxis> axes;
        for (std::optional<Hardware::ExternalAxis> const& axis : m_Robot->GetExternalAxes()) {
            // Empty slots are left out, so the result has no gaps: with only the second slot
            // filled the vector has one element, at index 0. The position in the vector is
            // therefore not the slot number.
            if (axis) {
                axes.push_back(*axis);
            }
        }
        return axes;
    }
    void SetDIOModules(std::vector<DIOModuleSettings> const& modules) override {
        // The complete list is built first and handed over in one call, in the order given. An
        // empty list is passed on too and is not treated as "no change".
        std::vector<RobotMaster::DIOModuleConfiguration> configuration;
        for (auto const& m : modules) {
            configuration.push_back({Hardware::CanId(m.id), m.inputs, m.outputs});
        }
        m_Robot->SetDIOModules(configuration);
    }
    std::vector<DIOModuleSettings> GetDigitalIOModules() override {
        std::vector<DIOModuleSettings> modules;
        auto const& protocol = m_Robot->hardwareProtocol;
        // Before a hardware protocol exists there are no modules to report, so the list is empty
        // and not an error.
        if (!protocol) {
            return modules;
        }
        for (unsigned i = 0; i < protocol->GetDigitalIOModuleCount(); ++i) {
            auto const module = protocol->GetDigitalIOModule(i);
            // A null module ends the list instead of being skipped. With a count of 3 and nothing
            // at index 1, only the module at index 0 is returned.
            if (!module) {
                break;
            }
            // The id exists only on CAN modules. For any other kind the cast gives null and the
            // module is listed with id 0, its input and output counts still filled in.
            auto const bus = std::dynamic_pointer_cast<Hardware::CanModule>(module);
            modules.push_back({bus ? bus->canId.GetValue() : 0, static_cast<int>(module->inputCount),
                               static_cast<int>(module->outputCount)});
        }
        return modules;
    }
    // The output number is used as the index just as it comes, here and in the three accessors
    // below, so the caller has to pass the number of an existing output.
    void SetDOutResetState(int output, DOutTargetState state) override { m_Robot->dOutResetStates[output] = state; }
    void SetDOutErrorState(int output, DOutTargetState state) override { m_Robot->dOutErrorStates[output] = state; }
    DOutTargetState GetDOutResetState(int output) override { return m_Robot->dOutResetStates[output]; }
    DOutTargetState GetDOutErrorState(int output) override { return m_Robot->dOutErrorStates[output]; }

    // --- referencing and PLC triggers ---
    void SetResetBeforeRefAll(bool reset) override { m_Robot->resetBeforeRefAll = reset; }
    bool GetResetBeforeRefAll() override { return m_Robot->resetBeforeRefAll; }
    void SetReferencingProgram(std::string const& program, bool runAfterRefAll) override {
        m_Robot->SetReferencingProgram(program, runAfterRefAll);
    }
    std::string GetReferencingProgram() override {
        std::string program;
        // The string is copied inside the function given to RunOnCycle and not directly on the
        // calling thread. That function writes to a local variable by reference, so this relies on
        // RunOnCycle having finished with it before it returns.
        m_Robot->RunOnCycle("GetReferencingProgram", [&] { program = m_Robot->referencingProgram; });
        return program;
    }
    bool GetReferencingProgramAfterRefAll() override { return m_Robot->referencingProgramAfterRefAll; }
    void AddPLCTrigger(PLCTrigger::PLCInterfaceTrigger const& trigger) override { m_Robot->AddPLCTrigger(trigger); }
    std::vector<PLCTrigger::PLCInterfaceTrigger> GetPLCTriggers() override { return m_Robot->GetPLCTriggers(); }

    // --- position interface ---
    bool IsPositionInterfaceStarted() override { return m_Robot->IsPositionInterfaceStarted(); }

    // --- cameras ---
    void ReadCameras(tinyxml2::XMLElement const& cameras) override {
        Camera::CameraManager::Instance()->Read(&cameras);
    }
    // A tinyxml2 element belongs to the document that created it: the caller must not delete the
    // returned pointer, nor use it after the document is gone.
    tinyxml2::XMLElement* WriteCameras(tinyxml2::XMLDocument& document) override {
        return Camera::CameraManager::Instance()->Write(&document);
    }

    // --- Modbus server ---
    void SetModbusPort(int port) override { Modbus::ModbusServer::Instance()->SetPort(port); }
    void SetModbusMaxConnections(unsigned maximum) override {
        Modbus::ModbusServer::Instance()->SetMaxConnections(maximum);
    }
    int GetModbusPort() override { return Modbus::ModbusServer::Instance()->m_port; }
    unsigned GetModbusMaxConnections() override { return Modbus::ModbusServer::Instance()->m_maxConnections; }
    void SetModbusNetwork(std::string const& listenInterface, std::vector<std::string> const& allowed) override {
        Modbus::ModbusServer::Instance()->m_interface = listenInterface;
        // Replaces the whole list and adds nothing to the former one, so an empty vector clears
        // it.
        Modbus::ModbusServer::Instance()->m_allowedClients = allowed;
    }
    std::string GetModbusInterface() override { return Modbus::ModbusServer::Instance()->m_interface; }
    std::vector<std::string> GetModbusAllowedClients() override {
        return Modbus::ModbusServer::Instance()->m_allowedClients;
    }

    // --- cloud link ---
    void SetCloud(CloudSettings const& s) override {
        // Without a cloud client the settings are discarded. GetCloud then answers with no value,
        // which lets the caller tell a missing client from one that is merely disabled.
        if (!m_Cloud) {
            return;
        }
        // The client connects when it is enabled, so the identity comes first.
        m_Cloud->SetClientId(s.clientId);
        m_Cloud->SetEncryptedCredentials(s.credentials);
        m_Cloud->SetRobotName(s.robotName);
        m_Cloud->SetRobotOwner(s.robotOwner);
        m_Cloud->SetEnabled(s.enabled);
        m_Cloud->SetCameraEnvironment(s.cameraEnvironment);
        m_Cloud->SetCameraWorkarea(s.cameraWorkarea);
    }
    std::optional<CloudSettings> GetCloud() override {
        if (!m_Cloud) {
            return std::nullopt;
        }
        // The members are filled by position, so this order has to follow the declaration of
        // CloudSettings. Several of them are texts; swapping two would still compile and would
        // save them under each other's name.
        return CloudSettings{m_Cloud->IsEnabled(),        m_Cloud->GetEncryptedCredentials(),
                             m_Cloud->GetClientId(),      m_Cloud->GetRobotName(),
                             m_Cloud->GetRobotOwner(),    m_Cloud->GetCameraEnvironment(),
                             m_Cloud->GetCameraWorkarea()};
    }

    // --- gamepad ---
    void ReadGamepad(tinyxml2::XMLElement const& joypadCore) override {
        PkgJoystick::Joystick::m_Instance.FromXml(&joypadCore);
    }
    void SetConveyorOutputs(int forward, int backward) override {
        PkgJoystick::Joystick::m_Instance.SetConveyourDouts(forward, backward);
    }

    // --- apps ---
    void ForEachEnabledApp(AppVisitor const& visit) override {
        // Taken by reference, so a manager created here becomes the process-wide one and is not
        // just a local object.
        auto& manager = Apps::AppManager::m_instance;
        if (!manager) {
            manager = std::make_unique<Apps::AppManager>();
        }
        // Apps stopped for the shutdown stay enabled in the project.
        manager->ForEachAppKeptEnabled(
            [&visit](std::shared_ptr<Apps::App> app) { visit(app->m_name, true, app->m_splitScreen); });
    }

    bool HasApp(std::string const& name) override {
        auto const& manager = Apps::AppManager::m_instance;
        // Unlike ForEachEnabledApp this query creates nothing: as long as there is no manager, no
        // app is found.
        return manager && manager->GetApp(name) != nullptr;
    }

    // --- logger ---
    void SetLogFileLength(uint32_t lines) override {
        // The log may have writers of several kinds; the cast picks out the file writers and the
        // others are passed over. With several file writers all get the same limit.
        for (auto const& writer : Log::instance()->GetWriters()) {
            if (auto file = std::dynamic_pointer_cast<Logging::FileLogWriter>(writer)) {
                file->SetMaxFileLength(lines);
            }
        }
    }
    std::optional<uint32_t> GetLogFileLength() override {
        for (auto const& writer : Log::instance()->GetWriters()) {
            if (auto file = std::dynamic_pointer_cast<Logging::FileLogWriter>(writer)) {
                // The first file writer answers for all of them. Without one there is no value, so
                // the caller can leave the setting out instead of saving a made-up length.
                return file->GetMaxFileLength();
            }
        }
        return std::nullopt;
    }

private:
    static std::optional<std::string> LoadedFile(Programs::IPO const& interpreter) {
        if (!interpreter.IsProgramLoaded()) {
            return std::nullopt;
        }
        return interpreter.GetMainProgramFile();
    }

    // Not null once the constructor has succeeded.
    std::shared_ptr<RobotMaster> m_Robot;
    // May be null; SetCloud and GetCloud test it before each use.
    std::shared_ptr<Cloud::MqttClient> m_Cloud;
};

} // namespace

// A null robot master makes this throw std::invalid_argument from the constructor; a null cloud
// client is allowed.
std::unique_ptr<ProjectOwners> MakeLiveProjectOwners(std::shared_ptr<RobotMaster> robotMaster,
                                                     std::shared_ptr<Cloud::MqttClient> cloud) {
    return std::make_unique<LiveProjectOwners>(std::move(robotMaster), std::move(cloud));
}

// Passes the function and not an object: no owners are made here, and the signature of
// MakeLiveProjectOwners has to keep fitting the factory type.
void InstallLiveProjectOwners(ProjectManager& projectManager) { projectManager.SetOwnersFactory(MakeLiveProjectOwners); }

} // namespace Tarvik
