#pragma once
// The process-wide owner of the cameras. Cameras are kept by lower-cased
// name. Additions, removals and clearing are queued and applied by the
// manager's updater thread, which then asks for a project save and calls the
// change callback. The manager reads and writes the project's "Cameras"
// section and builds the CAMINFO and CONFIG lines for the PC clients and the
// camera part of the console status line.

#include "vision/CameraInterface.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <tinyxml2.h>

namespace Tarvik::Camera {

class CameraManager {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    enum ActionType { ActionClear = 0, ActionRemove = 1, ActionAdd = 2 };
    struct ActionRequest {
        ActionType type{ActionClear};
        std::string name;
        std::shared_ptr<CameraInterface> camera;
    };

    // The manager, created on first use. Its updater thread starts with the
    // first queued request.
    static CameraManager* Instance();

    // A manager of its own (tests); the clock times the result and image lines.
    explicit CameraManager(Clock clock = std::chrono::steady_clock::now,
                           std::chrono::milliseconds period = std::chrono::milliseconds(250));
    // Ends the updater; queued requests are dropped.
    ~CameraManager();
    CameraManager(CameraManager const&) = delete;
    CameraManager& operator=(CameraManager const&) = delete;

    // Takes ownership of a new camera and queues its addition.
    void Add(CameraInterface* camera);
    void Remove(std::string const& name);
    void Clear();
    // The camera of that name (compared lower-cased); empty when there is none.
    std::shared_ptr<CameraInterface> Get(std::string const& name);

    // Queues the replacement of every camera by those of the element.
    void Read(tinyxml2::XMLElement const* camerasElement);
    // A new "Cameras" element with one child per camera; the caller inserts it.
    tinyxml2::XMLElement* Write(tinyxml2::XMLDocument* document);

    std::string GetCLIStateString();
    std::vector<std::string> GetOvixResultStrings();
    std::vector<std::string> GetOvixImageStrings();
    std::vector<std::string> GetOvixConfigStrings();

    // How many updater passes have ended (each pass handles what was queued before it).
    unsigned GetUpdaterPasses() const { return m_Passes; }

    // The request for a project save, which answers false when there is no
    // project any more (set by the start-up code), and the callback after every
    // change of the camera list. Each runs on the updater thread; a setter
    // waits while the hook it replaces runs.
    void SetProjectSaveRequest(std::function<bool()> request);
    void SetCamerasChanged(std::function<void()> callback);

    // The list; camerasMutex is held only to look cameras up or change the
    // list, never while a camera is asked for anything.
    std::map<std::string, std::shared_ptr<CameraInterface>> cameras;
    std::recursive_mutex camerasMutex;

private:
    // The cameras in name order, taken under camerasMutex.
    std::vector<std::shared_ptr<CameraInterface>> Snapshot();
    void Queue(ActionRequest request);
    void Queue(std::vector<ActionRequest> requests);
    void Updater();
    bool HandleActionAdd(ActionRequest const& request);
    bool HandleActionRemove(ActionRequest const& request);
    bool HandleActionClear();

    static CameraManager* instance;

    Clock m_Clock;
    std::chrono::milliseconds m_Period;
    std::thread updaterThread;
    std::atomic<bool> running{false};
    std::deque<ActionRequest> actions;
    std::mutex actionsMutex;
    std::once_flag m_StartOnce;
    std::atomic<unsigned> m_Passes{0};
    std::mutex m_HooksMutex;
    // Orders the result and image reports, which mark what they reported.
    std::mutex m_ReportMutex;
    std::function<bool()> m_RequestProjectSave;
    std::function<void()> m_CamerasChanged;
};

// A copy with every byte lower-cased.
std::string toLower(std::string const& text);

} // namespace Tarvik::Camera
