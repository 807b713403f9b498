/*
 * Asks a running interpreter to pause and tells its path generator, if there is one, that no path
 * is available.
 */
#include "programs/commands/CommandPause.h"

#include "programs/IPO.h"

#include "foundation/Log.h"

#include <cstdio>
#include <exception>

namespace Tarvik::Programs {

std::string CommandPause::ToString() const {
    char text[256];
    std::snprintf(text, sizeof(text), "Command Pause - Pre: %d - Succ: %d %d %d", m_Predecessor, m_Successor[0],
                  m_Successor[1], m_Successor[2]);
    return text;
}

void CommandPause::ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) {
    try {
        // No attribute is required, so the command is valid whatever the element holds; a missing
        // Nr is logged as 0.
        m_Valid = true;
        if (!quiet) {
            Log::instance()->addInternal(Logging::LogLevel::INFO, "   Nr. %d: Pause", element->IntAttribute("Nr", 0));
        }
    } catch (std::exception const& e) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Could not read Pause command: %s", e.what());
    }
}

int CommandPause::EvaluateLogic(int, DataTypes::RobotState*) {
    // Without an interpreter, or with one that is not running, the command has no effect and the
    // program simply goes on.
    if (m_Ipo != nullptr && m_Ipo->running) {
        m_Ipo->Pause(IPO::PROGRAM);
        if (m_Ipo->pathGenerator) {
            m_Ipo->pathGenerator->SetPathUnavailable();
        }
    }
    return m_Successor[0];
}

} // namespace Tarvik::Programs
