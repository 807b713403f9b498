/*
 * Keeps a project's settings in plain public fields, so that a ProjectManager can read and rewrite
 * a file with no controller behind it. A read pushes values in through the setters, and a rewrite
 * fetches them again through the getters. Tests may also preset or inspect the fields directly,
 * which is the only way in for values without a setter, such as the override or the loaded
 * programs. The enabled apps and the position interface state come from EnableAppsOf, which
 * belongs between the read and the rewrite. There is no locking, so calls from several threads
 * need ordering from outside.
 */
#pragma once
// Project owners of a controller without hardware, for the project tests and
// the project file's fuzz target (no test framework needed).

#include "project/ProjectManager.h"
#include "project/ProjectOwners.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <tinyxml2.h>
#include <utility>
#include <vector>

namespace Tarvik::Test {

// The owners of a controller without hardware: every setter stores, every
// getter answers what is stored, so a read followed by a write gives the
// file back. `calls` lists the operations in the order they came.
class FakeProjectOwners : public ProjectOwners {
public:
    struct Platform {
        std::string type, file, map, mission;
        bool repeat{false};
    };
    struct Robot {
        std::string name, type, iniFile;
    };

    // Holds bare method names without arguments. ConfigureSensors, UpdateNavigationConfiguration
    // and the two setters for output states leave no entry here; look at their own fields instead.
    std::vector<std::string> calls;
    // Empty until InitRobot has run, so a test can tell "never initialised" from "initialised with
    // empty names".
    std::optional<Robot> robot;
    std::optional<std::array<double, 9>> homePos;
    std::string tool;
    VirtualBoxSettings box;
    float currentOverride{100.0f};
    int defaultState{0};
    // No override fills the two program names; a test assigns them to play a loaded program. An
    // empty optional means that no program is reported.
    std::optional<std::string> mainProgram;
    std::optional<std::string> logicProgram;
    bool mainProgramLoading{false}; // a load is under way
    bool logicProgramLoading{false};
    int replayMode{0};
    std::optional<Platform> platform;
    // Both file lists grow by one entry per call, so they also show how often a file was handed
    // over.
    std::vector<std::filesystem::path> sensorFiles;
    std::vector<std::filesystem::path> navigationFiles;
    bool sensorsThrow{false};
    bool navigationThrows{false};
    // Independent of platform->mission: the mission file given to SetMobilePlatform is stored
    // there and does not show up in GetMission, which answers only this field.
    std::optional<LoadedMission> mission;
    std::vector<Hardware::ExternalAxis> axes;
    std::vector<DIOModuleSettings> dioModules;
    // Indexed by output number 0 to 63 in both arrays. The elements have no initial value of their
    // own and rely on the constructor.
    std::array<DOutTargetState, 64> resetStates;
    std::array<DOutTargetState, 64> errorStates;
    bool resetBeforeRefAll{true};
    std::string referencingProgram;
    bool referencingAfterRefAll{false};
    // Grows with each AddPLCTrigger and is never cleared here. Reading a project with two triggers
    // twice into the same object leaves four, so use a new object for an independent read.
    std::vector<PLCTrigger::PLCInterfaceTrigger> triggers;
    bool positionInterfaceStarted{false};
    std::string cameras; // printed "Cameras" element, empty for none
    int modbusPort{502};
    unsigned modbusMaxConnections{5};
    std::string modbusInterface;
    std::vector<std::string> modbusAllowedClients;
    std::optional<CloudSettings> cloud;
    std::string gamepad; // printed "JoypadCore" element
    // No getter answers this pair, so a test checks the field itself; the same holds for the
    // printed gamepad element.
    std::pair<int, int> conveyorOutputs{-2, -2};
    struct App {
        std::string name;
        bool enabled, splitscreen;
    };
    std::vector<App> enabledApps;
    std::vector<std::string> missingApps;
    std::optional<uint32_t> logFileLength;
    bool camerasThrow{false};

    // Without these fills, a getter called before the matching setter would read an indeterminate
    // enum value.
    FakeProjectOwners() {
        resetStates.fill(DOutTargetState::NoChange);
        errorStates.fill(DOutTargetState::NoChange);
    }

    // The owners after a read as the live system would report them: the
    // apps that the project enables are the enabled apps.
    void EnableAppsOf(ProjectManager const& manager) {
        // Starting from an empty list makes a repeated call replace the earlier result instead of
        // adding every app a second time.
        enabledApps.clear();
        for (auto const& [name, app] : manager.apps) {
            // Disabled apps are left out altogether. With A enabled and B disabled,
            // ForEachEnabledApp later visits A alone.
            if (app.enabled) {
                enabledApps.push_back({name, app.enabled, app.splitscreen});
            }
        }
        // Reports the interface as started exactly when the project enables it, as if starting it
        // had succeeded.
        positionInterfaceStarted = manager.positionInterfaceEnabled;
    }

    void InitRobot(std::string const& name, std::string const& type, std::string const& iniFile) override {
        calls.push_back("InitRobot");
        robot = Robot{name, type, iniFile};
    }
    void SetHomePos(std::array<double, 9> const& position) override {
        calls.push_back("SetHomePos");
        homePos = position;
    }
    void SetTool(std::string const& name) override {
        calls.push_back("SetTool");
        tool = name;
    }
    std::string GetToolName() override { return tool; }
    void SetVirtualBox(VirtualBoxSettings const& b) override {
        calls.push_back("SetVirtualBox");
        box = b;
    }
    VirtualBoxSettings GetVirtualBox() override { return box; }
    float GetOverride() override { return currentOverride; }
    void SetProgramDefaultState(int state) override {
        calls.push_back("SetProgramDefaultState");
        defaultState = state;
    }
    int GetProgramDefaultState() override { return defaultState; }
    // The name and the loading flag are passed on independently, so a test can report a load under
    // way with or without a name.
    ProgramReference GetMainProgram() override { return {mainProgram, mainProgramLoading}; }
    ProgramReference GetLogicProgram() override { return {logicProgram, logicProgramLoading}; }
    int GetMainReplayMode() override { return replayMode; }
    void SetMobilePlatform(std::string const& type, std::string const& file, std::string const& map,
                           std::string const& missionFile, bool repeat) override {
        calls.push_back("SetMobilePlatform");
        platform = Platform{type, file, map, missionFile, repeat};
    }
    bool HasMobilePlatform() override { return platform.has_value(); }
    void ConfigureSensors(std::filesystem::path const& file) override {
        // The path is recorded before the throw, so a test can see that the attempt was made even
        // when it failed. UpdateNavigationConfiguration keeps the same order.
        sensorFiles.push_back(file);
        if (sensorsThrow) {
            throw std::runtime_error("sensor file locked");
        }
    }
    void UpdateNavigationConfiguration(std::filesystem::path const& file) override {
        navigationFiles.push_back(file);
        if (navigationThrows) {
            throw std::runtime_error("navigation file locked");
        }
    }
    std::optional<LoadedMission> GetMission() override { return mission; }
    void SetExternalAxis(Hardware::ExternalAxis const& axis) override {
        calls.push_back("SetExternalAxis");
        // The axis number is the key. With axes 1 and 2 stored, setting 2 again overwrites that
        // entry in place: there are still two entries, in the same order, and the later settings
        // win.
        auto same = std::find_if(axes.begin(), axes.end(), [&](auto const& a) { return a.number == axis.number; });
        if (same != axes.end()) {
            *same = axis;
        } else {
            axes.push_back(axis);
        }
    }
    std::vector<Hardware::ExternalAxis> GetExternalAxes() override { return axes; }
    void SetDIOModules(std::vector<DIOModuleSettings> const& modules) override {
        calls.push_back("SetDIOModules");
        // Replaces the whole list, unlike SetExternalAxis, which merges one entry at a time; an
        // empty list removes all modules.
        dioModules = modules;
    }
    std::vector<DIOModuleSettings> GetDigitalIOModules() override { return dioModules; }
    // at() checks the range: output 63 is the last valid one, and 64 or a negative number throws
    // std::out_of_range instead of writing outside the array.
    void SetDOutResetState(int output, DOutTargetState state) override { resetStates.at(output) = state; }
    void SetDOutErrorState(int output, DOutTargetState state) override { errorStates.at(output) = state; }
    DOutTargetState GetDOutResetState(int output) override { return resetStates.at(output); }
    DOutTargetState GetDOutErrorState(int output) override { return errorStates.at(output); }
    void SetResetBeforeRefAll(bool reset) override {
        calls.push_back("SetResetBeforeRefAll");
        resetBeforeRefAll = reset;
    }
    bool GetResetBeforeRefAll() override { return resetBeforeRefAll; }
    void SetReferencingProgram(std::string const& program, bool runAfterRefAll) override {
        calls.push_back("SetReferencingProgram");
        referencingProgram = program;
        referencingAfterRefAll = runAfterRefAll;
    }
    std::string GetReferencingProgram() override { return referencingProgram; }
    bool GetReferencingProgramAfterRefAll() override { return referencingAfterRefAll; }
    void AddPLCTrigger(PLCTrigger::PLCInterfaceTrigger const& trigger) override {
        calls.push_back("AddPLCTrigger");
        triggers.push_back(trigger);
    }
    std::vector<PLCTrigger::PLCInterfaceTrigger> GetPLCTriggers() override { return triggers; }
    bool IsPositionInterfaceStarted() override { return positionInterfaceStarted; }
    void ReadCameras(tinyxml2::XMLElement const& element) override {
        calls.push_back("ReadCameras");
        // Prints into memory, in compact form without added line breaks or indentation. The text
        // belongs to the printer, so it has to be copied into the string before the printer goes
        // out of scope.
        tinyxml2::XMLPrinter printer(nullptr, true);
        element.Accept(&printer);
        cameras = printer.CStr();
    }
    // Rebuilds the element from the text kept by ReadCameras. The result is allocated in the
    // caller's document but not yet linked into it; the caller chooses where to insert it.
    tinyxml2::XMLElement* WriteCameras(tinyxml2::XMLDocument& document) override {
        // Thrown before anything is created, so the caller's document is unchanged by a failed
        // call.
        if (camerasThrow) {
            throw std::runtime_error("camera list busy");
        }
        tinyxml2::XMLDocument parsed;
        // Parsing empty text would give no root element and FirstChildElement would return null,
        // hence the empty element as a substitute.
        parsed.Parse(cameras.empty() ? "<Cameras/>" : cameras.c_str());
        // A node belongs to the document that created it, and parsed is destroyed on return. The
        // deep clone moves the element with its children and attributes into the target document,
        // so the pointer stays valid.
        return parsed.FirstChildElement()->DeepClone(&document)->ToElement();
    }
    void SetModbusPort(int port) override {
        calls.push_back("SetModbusPort");
        modbusPort = port;
    }
    void SetModbusMaxConnections(unsigned maximum) override {
        calls.push_back("SetModbusMaxConnections");
        modbusMaxConnections = maximum;
    }
    int GetModbusPort() override { return modbusPort; }
    unsigned GetModbusMaxConnections() override { return modbusMaxConnections; }
    void SetModbusNetwork(std::string const& listenInterface, std::vector<std::string> const& allowed) override {
        calls.push_back("SetModbusNetwork");
        modbusInterface = listenInterface;
        modbusAllowedClients = allowed;
    }
    std::string GetModbusInterface() override { return modbusInterface; }
    std::vector<std::string> GetModbusAllowedClients() override { return modbusAllowedClients; }
    void SetCloud(CloudSettings const& settings) override {
        calls.push_back("SetCloud");
        cloud = settings;
    }
    // Empty until SetCloud was called, which keeps "no cloud settings" apart from settings with
    // default values.
    std::optional<CloudSettings> GetCloud() override { return cloud; }
    void ReadGamepad(tinyxml2::XMLElement const& element) override {
        calls.push_back("ReadGamepad");
        tinyxml2::XMLPrinter printer(nullptr, true);
        element.Accept(&printer);
        gamepad = printer.CStr();
    }
    void SetConveyorOutputs(int forward, int backward) override {
        calls.push_back("SetConveyorOutputs");
        conveyorOutputs = {forward, backward};
    }
    void ForEachEnabledApp(AppVisitor const& visit) override {
        // Visits in list order and calls back directly on the stored entries, so the visitor must
        // not change enabledApps while the loop runs.
        for (auto const& app : enabledApps) {
            visit(app.name, app.enabled, app.splitscreen);
        }
    }
    // Every app is installed but those named here, whose files could not be read.
    bool HasApp(std::string const& name) override {
        return std::find(missingApps.begin(), missingApps.end(), name) == missingApps.end();
    }
    void SetLogFileLength(uint32_t lines) override {
        calls.push_back("SetLogFileLength");
        logFileLength = lines;
    }
    std::optional<uint32_t> GetLogFileLength() override { return logFileLength; }
};

} // namespace Tarvik::Test
