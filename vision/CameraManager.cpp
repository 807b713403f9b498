/*
 * Changes to the camera list go through a request queue that one updater thread drains in order,
 * so cameras are started and stopped on that thread and not by the callers. After a pass that
 * changed something, the thread runs the two hooks. Reading a project turns its elements into such
 * requests, while writing and the report methods work on a snapshot of shared pointers. Separate
 * mutexes guard the queue, the camera map, the hooks and the report marks, so slow work on a
 * camera blocks neither lookups nor queuing.
 */
#include "vision/CameraManager.h"

#include "foundation/Log.h"
#include "vision/CameraBinPicking.h"
#include "vision/CameraIFMO2D.h"
#include "vision/CameraSimulated.h"
#include "vision/CameraUSB.h"

#include <cctype>
#include <sstream>

namespace Tarvik::Camera {

using Logging::LogLevel;

CameraManager* CameraManager::instance = nullptr;

// call_once lets concurrent first callers share one manager; the others wait until it is built.
CameraManager* CameraManager::Instance() {
    static std::once_flag once;
    std::call_once(once, [] { instance = new CameraManager(); });
    return instance;
}

CameraManager::CameraManager(Clock clock, std::chrono::milliseconds period)
    : m_Clock(std::move(clock)), m_Period(period) {}

// The updater finishes the request in hand, and the hooks if the list changed, before the join
// returns. Without any queued request there was no thread to join.
CameraManager::~CameraManager() {
    running = false;
    if (updaterThread.joinable()) {
        updaterThread.join();
    }
}

void CameraManager::SetProjectSaveRequest(std::function<bool()> request) {
    std::lock_guard lock(m_HooksMutex);
    m_RequestProjectSave = std::move(request);
}

void CameraManager::SetCamerasChanged(std::function<void()> callback) {
    std::lock_guard lock(m_HooksMutex);
    m_CamerasChanged = std::move(callback);
}

void CameraManager::Queue(ActionRequest request) {
    std::vector<ActionRequest> one;
    one.push_back(std::move(request));
    Queue(std::move(one));
}

// The requests enter under one lock, so no other caller's request can land between them. The
// thread starts after the push, and running is set before the thread exists, because Updater would
// otherwise see false and return at once.
void CameraManager::Queue(std::vector<ActionRequest> requests) {
    {
        std::lock_guard lock(actionsMutex);
        for (ActionRequest& request : requests) {
            actions.push_back(std::move(request));
        }
    }
    std::call_once(m_StartOnce, [this] {
        running = true;
        updaterThread = std::thread([this] { Updater(); });
    });
}

void CameraManager::Add(CameraInterface* camera) {
    std::shared_ptr<CameraInterface> owned(camera);
    ActionRequest request;
    request.type = ActionAdd;
    request.camera = std::move(owned);
    Queue(std::move(request));
}

void CameraManager::Remove(std::string const& name) {
    ActionRequest request;
    request.type = ActionRemove;
    request.name = name;
    Queue(std::move(request));
}

// A default request has type ActionClear.
void CameraManager::Clear() { Queue(ActionRequest{}); }

// The shared pointer keeps the camera alive for the caller even if the updater removes it
// meanwhile; such a camera has then been stopped or is about to be.
std::shared_ptr<CameraInterface> CameraManager::Get(std::string const& name) {
    std::lock_guard lock(camerasMutex);
    auto const found = cameras.find(toLower(name));
    return found != cameras.end() ? found->second : nullptr;
}

// Each pass drains the queue, runs the hooks once if any request changed the list, counts itself
// and then waits out the period.
void CameraManager::Updater() {
    while (running) {
        bool changed = false;
        while (running) {
            ActionRequest* request = nullptr;
            {
                std::lock_guard lock(actionsMutex);
                if (actions.empty()) {
                    break;
                }
                // Appending to a deque leaves references to its elements valid, so this pointer
                // survives other threads queuing more requests after the lock is released.
                request = &actions.front();
            }
            // Only this thread removes requests, so the oldest stays put while it is handled.
            switch (request->type) {
            case ActionClear:
                // The operator |= does not short-circuit: the handler runs even when an earlier
                // request has already set changed.
                changed |= HandleActionClear();
                break;
            case ActionRemove:
                changed |= HandleActionRemove(*request);
                break;
            case ActionAdd:
                changed |= HandleActionAdd(*request);
                break;
            }
            // The lock is retaken just for the removal, so callers can queue while a camera starts
            // or stops.
            std::lock_guard lock(actionsMutex);
            actions.pop_front();
        }
        if (changed) {
            // The hooks run with m_HooksMutex held, so a hook must not call either setter, which
            // would lock the same non-recursive mutex. Queuing a new request from a hook is
            // possible, as actionsMutex is free here.
            std::lock_guard lock(m_HooksMutex);
            if (!m_RequestProjectSave || !m_RequestProjectSave()) {
                Log::addError("Camera manager: Could not save configuration, no project manager");
            }
            if (m_CamerasChanged) {
                m_CamerasChanged();
            }
        }
        // Counted after the hooks. A request queued between the end of the draining and this line
        // is left for the next pass, so waiting for one's own request can take two increments.
        ++m_Passes;
        // Short steps so that the destructor need not wait a whole period.
        auto const end = std::chrono::steady_clock::now() + m_Period;
        // With the default 250 ms period the thread checks running about every 10 ms; a period
        // below 10 ms is slept in one step. The pacing uses the real steady clock, not m_Clock,
        // which times reports only.
        while (running && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::min(m_Period, std::chrono::milliseconds(10)));
        }
    }
}

// The camera enters the map before Start, so Get can return it while it is still starting. Start
// runs outside camerasMutex because it may take long.
bool CameraManager::HandleActionAdd(ActionRequest const& request) {
    std::shared_ptr<CameraInterface> const& camera = request.camera;
    Log::instance()->addInternal(LogLevel::INFO, "Adding camera %s", camera->name);
    {
        std::lock_guard lock(camerasMutex);
        cameras[toLower(camera->name)] = camera;
    }
    camera->Start();
    Log::instance()->addInternal(LogLevel::INFO, "Camera %s added", camera->name);
    return true;
}

// An unknown name returns false and so causes no project save. The local pointer keeps the camera
// alive after the erase, which lets Stop wait for its threads without holding camerasMutex.
bool CameraManager::HandleActionRemove(ActionRequest const& request) {
    std::shared_ptr<CameraInterface> camera;
    {
        std::lock_guard lock(camerasMutex);
        auto const found = cameras.find(toLower(request.name));
        if (found == cameras.end()) {
            return false;
        }
        Log::instance()->addInternal(LogLevel::INFO, "Removing camera %s", request.name);
        camera = found->second;
        cameras.erase(found);
    }
    camera->Stop();
    Log::instance()->addInternal(LogLevel::INFO, "Camera %s removed", request.name);
    return true;
}

bool CameraManager::HandleActionClear() {
    std::map<std::string, std::shared_ptr<CameraInterface>> moved;
    {
        std::lock_guard lock(camerasMutex);
        if (cameras.empty()) {
            Log::addInfo("Clearing cameras - list was empty");
            return false;
        }
        Log::addInfo("Clearing cameras");
        // Swapping empties the shared list in one step; the cameras are then stopped outside the
        // lock and released when moved goes out of scope.
        moved.swap(cameras);
    }
    for (auto& entry : moved) {
        entry.second->Stop();
    }
    Log::addInfo("Cameras cleared");
    return true;
}

void CameraManager::Read(tinyxml2::XMLElement const* camerasElement) {
    // The clearing and the additions are queued together, so the updater
    // applies them in one pass and asks for one save.
    std::vector<ActionRequest> requests(1);
    requests.front().type = ActionClear;
    if (camerasElement == nullptr) {
        Queue(std::move(requests));
        return;
    }
    for (tinyxml2::XMLElement const* element = camerasElement->FirstChildElement("HwCamera"); element != nullptr;
         element = element->NextSiblingElement()) {
        char const* type = element->Attribute("Type");
        char const* name = element->Attribute("Name");
        if (type == nullptr || name == nullptr) {
            Log::addError("Camera manager: Could not read camera, invalid tag");
            continue;
        }
        // As a std::string the type is compared with each TYPE_ID by content; two char pointers
        // would be compared by address.
        std::string const kind = type;
        std::unique_ptr<CameraInterface> camera;
        if (kind == CameraIFMO2D::TYPE_ID) {
            camera = std::make_unique<CameraIFMO2D>(name);
        } else if (kind == CameraSimulated::TYPE_ID) {
            camera = std::make_unique<CameraSimulated>(name);
        } else if (kind == CameraBinPicking::TYPE_ID) {
            camera = std::make_unique<CameraBinPicking>(name);
        } else if (kind == CameraUSB::TYPE_ID) {
            camera = std::make_unique<CameraUSB>(name, 0);
        } else {
            Log::addError("Camera manager: Could not read camera '" + std::string(name) + "': unknown type '" + kind +
                          "'");
            continue;
        }
        // A camera that fails to read is deleted by its unique_ptr and left out; the clearing and
        // the remaining cameras are still queued.
        if (camera->Read(element) != 0) {
            Log::addError("Camera manager: Could not read camera '" + std::string(name) + "'");
            continue;
        }
        ActionRequest request;
        request.type = ActionAdd;
        request.camera = std::shared_ptr<CameraInterface>(camera.release());
        requests.push_back(std::move(request));
    }
    Queue(std::move(requests));
}

// The copied pointers let callers query cameras without camerasMutex, and keep a camera removed in
// the meantime valid until the list is gone.
std::vector<std::shared_ptr<CameraInterface>> CameraManager::Snapshot() {
    std::lock_guard lock(camerasMutex);
    std::vector<std::shared_ptr<CameraInterface>> list;
    list.reserve(cameras.size());
    for (auto const& entry : cameras) {
        list.push_back(entry.second);
    }
    return list;
}

tinyxml2::XMLElement* CameraManager::Write(tinyxml2::XMLDocument* document) {
    tinyxml2::XMLElement* element = document->NewElement("Cameras");
    for (auto const& camera : Snapshot()) {
        if (tinyxml2::XMLElement* child = camera->Write(document)) {
            element->InsertEndChild(child);
        }
    }
    return element;
}

std::string CameraManager::GetCLIStateString() {
    std::string text;
    for (auto const& camera : Snapshot()) {
        // The zeros stand in the text when a kind reports no target and leaves the outputs alone.
        DataTypes::Vector3 position(0, 0, 0);
        DataTypes::Vector3 orientation(0, 0, 0);
        int model = 0;
        camera->GetTargetPos(position, orientation, model);
        text += "   Cam: ";
        text += StatusWord(camera->GetStatus());
        text += " Pos " + position.ToString() + ", Ori " + orientation.ToString() + " Mod " + std::to_string(model);
    }
    return text;
}

// A camera is reported when its result changed or more than 5 seconds have passed since its last
// line. Last sent at 10 s and unchanged, it is skipped at 15 s and reported at 15.1 s.
std::vector<std::string> CameraManager::GetOvixResultStrings() {
    auto const now = m_Clock();
    std::lock_guard lock(m_ReportMutex);
    std::vector<std::string> lines;
    for (auto const& entry : Snapshot()) {
        CameraInterface& camera = *entry;
        if (!camera.resultChanged && now - camera.lastResultSent <= std::chrono::seconds(5)) {
            continue;
        }
        camera.lastResultSent = now;
        // Cleared before the pose is read: a change arriving during the read sets the flag again
        // and is reported by the next call.
        camera.resultChanged = false;
        DataTypes::Vector3 position(0, 0, 0);
        DataTypes::Vector3 orientation(0, 0, 0);
        int model = -1;
        camera.GetTargetPos(position, orientation, model);
        int const status = camera.GetStatus();
        std::ostringstream line;
        line << "CAMINFO CameraResult " << camera.type << ' ' << camera.name << ' ' << StatusWord(status) << ' '
             << position.x << ' ' << position.y << ' ' << position.z << ' ' << orientation.x << ' ' << orientation.y
             << ' ' << orientation.z << ' ' << model;
        lines.push_back(line.str());
    }
    return lines;
}

std::vector<std::string> CameraManager::GetOvixImageStrings() {
    auto const now = m_Clock();
    std::lock_guard lock(m_ReportMutex);
    std::vector<std::string> lines;
    for (auto const& entry : Snapshot()) {
        CameraInterface& camera = *entry;
        // Both conditions must hold. An image that becomes ready 0.4 s after the last one stays
        // marked and goes out with the first call later than 1 s.
        if (!camera.imageReady || now - camera.lastImageSent <= std::chrono::seconds(1)) {
            continue;
        }
        std::ostringstream line;
        line << "CAMINFO CameraImage " << camera.name << ' ';
        int const length = camera.GetEncodedImage(line);
        camera.lastImageSent = now;
        camera.imageReady = false;
        // With no encoded text the line still goes out, ending in NOIMAGE.
        if (length == 0) {
            line << "NOIMAGE";
        }
        lines.push_back(line.str());
    }
    return lines;
}

std::vector<std::string> CameraManager::GetOvixConfigStrings() {
    std::vector<std::shared_ptr<CameraInterface>> const list = Snapshot();
    std::vector<std::string> lines;
    // Every camera is given the same total, so with three cameras each call receives 3.
    int const count = static_cast<int>(list.size());
    for (auto const& camera : list) {
        lines.push_back(camera->GetOvixConfigString(count));
    }
    return lines;
}

std::string toLower(std::string const& text) {
    std::string lower = text;
    for (char& c : lower) {
        // tolower is undefined for negative values other than EOF, which a plain char above 127
        // can be; hence the cast to unsigned char. "Cam1" and "CAM1" both give the key "cam1".
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

} // namespace Tarvik::Camera
