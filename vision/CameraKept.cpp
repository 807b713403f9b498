/*
 * Carries a camera's project element through load and save: Read stores a deep copy in a document
 * the object owns, and Write clones that copy into the document being saved.
 */
#include "vision/CameraKept.h"

#include "foundation/Log.h"

#include <cstdio>

namespace Tarvik::Camera {

bool CameraKept::IsKeptType(std::string const& type) {
    return type == "USB";
}

CameraKept::CameraKept(std::string typeId, std::string cameraName)
    : CameraInterface(std::move(typeId), std::move(cameraName)) {}

int CameraKept::Read(tinyxml2::XMLElement const* element) {
    // Clearing first leaves one stored element after a repeated Read, since Write takes the first
    // child.
    m_Element.Clear();
    m_Element.InsertEndChild(element->DeepClone(&m_Element));
    Log::instance()->addInternal(Logging::LogLevel::WARN,
                                 "Camera manager: Camera '%s' of type '%s' is kept but not opened", name, type);
    return 0;
}

tinyxml2::XMLElement* CameraKept::Write(tinyxml2::XMLDocument* document) const {
    tinyxml2::XMLElement const* kept = m_Element.FirstChildElement();
    // Nothing is stored before the first Read; the manager's Write skips a null child.
    if (kept == nullptr) {
        return nullptr;
    }
    return kept->DeepClone(document)->ToElement();
}

std::string CameraKept::GetOvixConfigString(int cameraCount) const {
    char line[512];
    std::snprintf(line, sizeof(line), "CONFIG Camera %d %s %s", cameraCount, type.c_str(), name.c_str());
    return line;
}

} // namespace Tarvik::Camera
