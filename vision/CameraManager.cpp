#include "vision/CameraManager.h"

#include "vision/CameraInterface.h"

#include <cctype>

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
