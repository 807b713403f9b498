#pragma once
// The process-wide owner of the cameras. The project's camera section is kept
// as it was read and written back unchanged; no camera is opened from it yet.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <tinyxml2.h>

namespace Tarvik {
class ProjectManager;
} // namespace Tarvik

namespace Tarvik::Camera {

class CameraInterface;

class CameraManager {
public:
    // The manager, created on first use.
    static CameraManager* Instance();

    // Replaces the configured cameras by those of the project's "Cameras" element.
    void Read(tinyxml2::XMLElement const* camerasElement);
    // A new "Cameras" element for the document with one child per camera; the
    // caller inserts it.
    tinyxml2::XMLElement* Write(tinyxml2::XMLDocument* document);
    // One "CONFIG Camera" line per camera for the PC clients; empty without cameras.
    std::vector<std::string> GetOvixConfigStrings();
    // Removes the camera of that name (names compared lower-cased) from the
    // cameras and from the kept camera section.
    void Remove(std::string const& name);
    // Removes every camera and empties the kept camera section.
    void Clear();
    // The cameras' part of the console status line; empty without cameras.
    std::string GetCLIStateString();
    // The camera of that name (compared lower-cased); empty when there is none.
    std::shared_ptr<CameraInterface> Get(std::string const& name);

    std::weak_ptr<ProjectManager> projectManager;
    std::function<void()> camerasChanged;
    // Keyed by the lower-cased camera name.
    std::map<std::string, std::shared_ptr<CameraInterface>> cameras;
    std::recursive_mutex camerasMutex;

private:
    CameraManager() = default;

    static CameraManager* instance;
    // The camera section as read from the project.
    tinyxml2::XMLDocument m_Configured;
};

// A copy with every byte lower-cased.
std::string toLower(std::string const& text);

} // namespace Tarvik::Camera
