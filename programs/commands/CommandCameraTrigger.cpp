/*
 * Lets a program start one recognition on a named camera. Reading the element only stores the
 * name; the camera is looked up each time the command runs, so a wrong name shows up at that point
 * and not while reading.
 */
#include "programs/commands/CommandCameraTrigger.h"
#include "foundation/StringUtils.h"

#include "vision/CameraInterface.h"
#include "vision/CameraManager.h"

#include "foundation/Log.h"

#include <cstdio>
#include <stdexcept>

namespace Tarvik::Programs {

CommandCameraTrigger::CommandCameraTrigger() { m_Name = "CommandCameraTrigger"; }

std::string CommandCameraTrigger::ToString() const {
    char text[256];
    std::snprintf(text, sizeof(text), "Command CameraTrigger %s%s", m_CameraName.c_str(), LinkText().c_str());
    return text;
}

void CommandCameraTrigger::ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) {
    (void)quiet; // the line below is always written
    int const nr = element->IntAttribute("Nr", 0);
    char const* camera = element->Attribute("CameraName");
    // The check comes before the assignment because a std::string must not be built from a null
    // pointer; on this path the command is marked invalid and keeps the name it had.
    if (camera == nullptr) {
        m_Valid = false;
        Log::addError("Could not read CommandCamera, incomplete arguments");
        return;
    }
    m_CameraName = camera;
    m_Valid = true;
    Log::instance()->addInternal(Logging::LogLevel::INFO, "   Nr. %d: CameraTrigger: %s", nr, m_CameraName);
}

int CommandCameraTrigger::EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) {
    (void)cycleTimeMs;
    (void)state;
    auto const camera = Camera::CameraManager::Instance()->Get(m_CameraName);
    if (camera == nullptr) {
        char text[128];
        // The name is escaped before it goes into the log and the exception; snprintf cuts a
        // message longer than 127 characters.
        std::snprintf(text, sizeof(text), "CommandCameraTrigger: Camera %s does not exist",
                      StringUtils::EscapeControlCharacters(m_CameraName).c_str());
        Log::addError(text);
        throw std::invalid_argument(text);
    }
    camera->TriggerImageRecognition();
    return m_Successor[0];
}

} // namespace Tarvik::Programs
