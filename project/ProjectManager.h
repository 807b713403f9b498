#pragma once
// The project: one XML file under Data/Projects/ that names the robot, its
// programs, IO, PLC interface, cameras, client view settings, Modbus server,
// cloud link, gamepad and apps. The project manager reads it once at
// start-up and hands every section to its owner; afterwards its members are
// the live project settings. Changes only queue a write request; the
// debounced writer rewrites the whole file from the live state, replacing it
// in one step so that a crash never leaves a missing or partial project.

#include "project/ProjectOwners.h"
#include "foundation/LastingFailure.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tinyxml2.h>
#include <utility>
#include <vector>

namespace Tarvik {

class RobotMaster;
namespace Cloud {
class MqttClient;
}

// The attribute as an integer; `defaultValue` when the element or the
// attribute is missing or the text is not an integer.
int QueryIntAttribOrDefault(tinyxml2::XMLElement const* element, std::string const& name, int defaultValue);

class ProjectManager {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // UpdateProjectFile's results.
    static constexpr int UpdateDone = 0;
    static constexpr int UpdateNotParsed = 1;
    static constexpr int UpdateNoRoot = 2;
    static constexpr int UpdatePlatformIncomplete = 6;
    static constexpr int UpdateNotSaved = 7; // the old file is kept
    static constexpr int UpdateNotRead = 8;  // the reading failed: the file is kept as it is

    struct AppSettings {
        bool enabled{false};
        bool splitscreen{false};
    };
    // Ground plate of the client's 3-D view.
    struct GroundPlate {
        double xMin{0.0}; // mm
        double xMax{0.0}; // mm
        double yMin{0.0}; // mm
        double yMax{0.0}; // mm
        double z{0.0};    // mm
    };
    // Robot base offset of the client's 3-D view.
    struct RobotOffset {
        double x{0.0}; // mm
        double y{0.0}; // mm
        double z{0.0}; // mm
        double a{0.0}; // degrees about z
        double b{0.0}; // degrees about y
        double c{0.0}; // degrees about x
    };
    // Camera of the client's 3-D view.
    struct ViewportCamera {
        float xPos{0.0f};
        float yPos{0.0f};
        float zPos{0.0f};
        float yRot{0.0f};
        float zRot{0.0f};
        float pivotDistance{0.0f};
    };

    // `projectFileName` is relative to the working directory; main passes
    // "Data/Projects/" followed by the project name.
    explicit ProjectManager(std::string projectFileName);
    ProjectManager(ProjectManager const&) = delete;
    ProjectManager& operator=(ProjectManager const&) = delete;

    // The owners of the running controller, made for each call that takes
    // the robot master (the program installs LiveProjectOwners at start-up).
    // Without them those calls log an error and read or write nothing.
    using OwnersFactory = std::function<std::unique_ptr<ProjectOwners>(std::shared_ptr<RobotMaster>,
                                                                       std::shared_ptr<Cloud::MqttClient>)>;
    void SetOwnersFactory(OwnersFactory factory);

    // --- reading ---
    void SetCloud(std::shared_ptr<Cloud::MqttClient> cloudClient);
    // 0 when read; otherwise the system mode is 1 with a numbered reason and
    // the result is 1 (name or file), 2 (not XML), 3 to 6 (incomplete).
    int ReadProjectFile(std::shared_ptr<RobotMaster> robotMaster);
    int ReadProjectFile(ProjectOwners& owners);
    // The "File" of "MobilePlatform", read from the file each time; empty when there is none.
    std::string GetMobilePltfConfigName() const;

    // --- requests and notification ---
    void QueueUpdateProjectFile();
    // Answers whether a debounced write happened since the last call, and clears it.
    bool IsProjectFileUpdateNotificationScheduled();

    // --- setters and getters (each setter that changes something queues a write) ---
    void SetInputNames(std::vector<std::string> const& names);
    void SetOutputNames(std::vector<std::string> const& names);
    void SetGSigNames(std::vector<std::string> const& names);
    void SetDIOVisibility(uint64_t inputs, uint64_t outputs);
    void SetGSigVisibility(uint64_t signals64to99, uint64_t signals0to63);
    void SetGroundPlate(double x1, double x2, double y1, double y2, double z);
    void GetGroundPlate(double& xMin, double& xMax, double& yMin, double& yMax, double& z);
    void SetRobotOffset(double x, double y, double z, double a, double b, double c);
    void GetRobotOffset(double& x, double& y, double& z, double& a, double& b, double& c);
    void SetShowGripperButtons(bool show);
    void SetModbusEnabled(bool enabled);
    void SetModbusLoggingEnabled(bool enabled);
    void SetViewportCamera(float xPos, float yPos, float zPos, float yRot, float zRot, float pivotDistance);
    // The gamepad element received from a client, written at the next rewrite.
    void SetGamepadConfiguration(std::string const& xml);
    void SetConfigAuthor(std::string const& author);
    void SetRobotName(std::string const& name);
    std::string GetProjectFileName();
    std::string GetRobotName();
    std::string GetConfigAuthor();

    // --- writing ---
    // The debounced writer: writes a pending request once the requests have
    // paused for more than updateQuietTime or the first of them is older than
    // maxUpdateDelay; `force` writes a pending request at once. Returns at
    // once when another thread is writing: the request stays pending.
    void UpdateConfiguration(std::shared_ptr<RobotMaster> robotMaster, bool force);
    void UpdateConfiguration(ProjectOwners& owners, bool force);
    // The final write at shutdown and a client's explicit save: waits for a
    // write in progress, then writes a pending request at once. False when
    // the file could not be written.
    bool UpdateConfigurationWaiting(std::shared_ptr<RobotMaster> robotMaster);
    bool UpdateConfigurationWaiting(ProjectOwners& owners);
    // Rewrites the file now from the live state (one of the Update* results);
    // never after a failed ReadProjectFile. The caller holds updateMutex, as
    // UpdateConfiguration does.
    int UpdateProjectFile(std::shared_ptr<RobotMaster> robotMaster);
    int UpdateProjectFile(ProjectOwners& owners);
    // Single-element edits of the file for the clients. `path` is a list of
    // element names separated by "/" (a "\/" is part of a name), starting at
    // "ProjectFile". UpdateElement puts the first element of `xml` first
    // among the children of the element at `path`, replacing the first one of
    // the same name; RemoveElement removes the element at `path`.
    bool UpdateElement(std::string const& path, std::string const& xml);
    bool RemoveElement(std::string const& path);
    // Moves a received gamepad configuration into "Environment" (rewrite only).
    void UpdateJoypadXml(tinyxml2::XMLDocument& document, tinyxml2::XMLElement* environment);

    // The time source of the debounce; the steady clock unless a test replaces
    // it. Set before other threads use the object.
    void SetClock(Clock clock);
    // The pause before each rewrite (100 ms), which lets a burst of edits
    // settle; tests shorten it.
    void SetRewriteDelay(std::chrono::milliseconds delay);

    // --- the live project settings, read directly by their users ---
    std::string programFile; // main program, loaded at start-up when not empty
    std::string logicFile;   // logic program, loaded and started at start-up when not empty
    float override{40.0f};   // percent
    bool repeat{false};      // main program replay mode REPEAT (else SINGLE)
    std::string missionFile;
    bool missionRepeat{false};
    std::string projectFilePath; // full path once the reading checked the name
    std::chrono::seconds maxUpdateDelay{15};
    std::chrono::seconds updateQuietTime{3};
    // Both empty while no write is pending; guarded by a lock of their own.
    std::shared_ptr<std::chrono::steady_clock::time_point> firstUpdateRequest;
    std::shared_ptr<std::chrono::steady_clock::time_point> lastUpdateRequest;
    // Held while the file is rewritten or edited and while a member changes.
    std::mutex updateMutex;
    std::shared_ptr<Cloud::MqttClient> cloud;
    OwnersFactory ownersFactory;
    // The owners from the factory; empty (logged) without one.
    std::unique_ptr<ProjectOwners> MakeOwners(std::shared_ptr<RobotMaster> robotMaster) const;
    std::array<std::string, 64> inputNames;
    std::array<std::string, 64> outputNames;
    std::array<std::string, 100> gsigNames;
    // first: inputs, second: outputs; bit n set: channel n is shown in the clients.
    std::pair<uint64_t, uint64_t> dioVisibility{~uint64_t{0}, ~uint64_t{0}};
    // first: signals 64 to 99 (bit n - 64), second: signals 0 to 63 (bit n).
    std::pair<uint64_t, uint64_t> gsigVisibility{0, 0};
    GroundPlate groundPlate;
    RobotOffset robotOffset;
    std::map<std::string, AppSettings> apps;
    std::string robotName; // the project's robot name for the clients
    std::string configAuthor;
    bool updateNotification{false};
    bool showGripperButtons{false};
    bool modbusEnabled{false};
    bool modbusLogging{false};
    bool positionInterfaceEnabled{false};
    // Local IPv4 address the position interface listens on; empty: any.
    std::string positionInterfaceAddress;
    // Client IPv4 addresses allowed to connect, separated by spaces or commas; empty: any.
    std::string positionInterfaceAllowedClients;
    ViewportCamera viewportCamera;
    std::string gamepadConfiguration;
    bool gamepadConfigurationChanged{false};

private:
    // Writes a pending request (updateMutex held). False when it could not be written.
    bool WritePending(ProjectOwners& owners, bool force, std::chrono::steady_clock::time_point now);
    // The reading proper; ReadProjectFile notes whether it failed.
    int ReadSections(ProjectOwners& owners);
    // The rewrite proper; UpdateProjectFile adds the catch-all.
    int RewriteProjectFile(ProjectOwners& owners);
    // Loads the file for a single-element edit; false when it does not load.
    bool LoadForEdit(tinyxml2::XMLDocument& document) const;

    // Guards the two request time points only; never held while waiting for updateMutex.
    std::mutex m_RequestMutex;
    Clock m_Clock;
    std::chrono::milliseconds m_RewriteDelay{100};
    // After a failed reading the live state lacks the sections the reading did
    // not get to; a rewrite from it would drop them from the file.
    bool m_ReadFailed{false};
    // The files the project named at start. While the owners report none
    // loaded in their place (the file could not be read), a rewrite names
    // them as they stand: a file that could not be loaded is no choice of the
    // operator. Each is dropped once the owners report a file of their own
    // (a client loaded one). Guarded by updateMutex.
    struct KeptReference {
        std::string file;
        bool reported{false}; // the log said once that it is kept
    };
    std::optional<KeptReference> m_KeptProgram;
    std::optional<KeptReference> m_KeptLogic;
    std::optional<KeptReference> m_KeptMission;
    std::map<std::string, AppSettings> m_KeptApps; // enabled at start, not (yet) installed
    std::set<std::string> m_KeptAppsReported;
    // The name to write for a program the owners report (`loaded`), else the
    // kept one; logs once that a kept one is used. While a load is under way
    // the name the file has (`written`, null when none) stays.
    std::string ReferenceToWrite(std::optional<KeptReference>& kept, ProgramReference const& loaded,
                                 char const* written, char const* what);
    // A rewrite found the file unreadable: logged when it starts and once it ends.
    bool m_UnreadableReported{false};
    // Failed writes of the file; guarded by updateMutex.
    LastingFailure m_WriteFailure;
};

} // namespace Tarvik
