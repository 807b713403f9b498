#include "vision/CameraManager.h"

#include "vision/CameraInterface.h"

#include <cctype>
#include <iterator>

namespace Tarvik::Camera {

CameraManager* CameraManager::instance = nullptr;

CameraManager* CameraManager::Instance() {
    static std::once_flag once;
    std::call_once(once, [] { instance = new CameraManager(); });
    return instance;
}

void CameraManager::Read(tinyxml2::XMLElement const* camerasElement) {
    std::lock_guard lock(camerasMutex);
    m_Configured.Clear();
    if (camerasElement == nullptr) {
        return;
    }
    m_Configured.InsertEndChild(camerasElement->DeepClone(&m_Configured));
}

tinyxml2::XMLElement* CameraManager::Write(tinyxml2::XMLDocument* document) {
    std::lock_guard lock(camerasMutex);
    tinyxml2::XMLElement* element = document->NewElement("Cameras");
    if (tinyxml2::XMLElement const* configured = m_Configured.FirstChildElement("Cameras")) {
        for (auto const* child = configured->FirstChildElement(); child != nullptr;
             child = child->NextSiblingElement()) {
            element->InsertEndChild(child->DeepClone(document));
        }
    }
    return element;
}

std::vector<std::string> CameraManager::GetOvixConfigStrings() {
    // No camera kind can be opened in this build, so no camera describes itself.
    return {};
}

void CameraManager::Remove(std::string const& name) {
    std::string const wanted = toLower(name);
    {
        std::lock_guard lock(camerasMutex);
        for (auto it = cameras.begin(); it != cameras.end();) {
            it = toLower(it->first) == wanted ? cameras.erase(it) : std::next(it);
        }
        if (tinyxml2::XMLElement* configured = m_Configured.FirstChildElement("Cameras")) {
            for (tinyxml2::XMLElement* child = configured->FirstChildElement(); child != nullptr;) {
                tinyxml2::XMLElement* const next = child->NextSiblingElement();
                char const* childName = child->Attribute("Name");
                if (childName != nullptr && toLower(childName) == wanted) {
                    configured->DeleteChild(child);
                }
                child = next;
            }
        }
    }
    if (camerasChanged) {
        camerasChanged();
    }
}

void CameraManager::Clear() {
    {
        std::lock_guard lock(camerasMutex);
        cameras.clear();
        if (tinyxml2::XMLElement* configured = m_Configured.FirstChildElement("Cameras")) {
            configured->DeleteChildren();
        }
    }
    if (camerasChanged) {
        camerasChanged();
    }
}

std::string CameraManager::GetCLIStateString() {
    // No camera is opened in this build, so there is no state to report.
    return {};
}

std::shared_ptr<CameraInterface> CameraManager::Get(std::string const& name) {
    std::lock_guard lock(camerasMutex);
    auto const found = cameras.find(toLower(name));
    return found != cameras.end() ? found->second : nullptr;
}

std::string toLower(std::string const& text) {
    std::string lower = text;
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

} // namespace Tarvik::Camera
