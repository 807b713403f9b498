/*
 * Ends the program from within: the command stops its interpreter if that is still needed, then
 * returns the end-of-program result where other commands return a successor.
 */
#include "programs/commands/CommandStop.h"

#include "programs/IPO.h"

#include "foundation/Log.h"

#include <cstdio>
#include <exception>

namespace Tarvik::Programs {

std::string CommandStop::ToString() const {
    char text[256];
    std::snprintf(text, sizeof(text), "Command Stop - Pre: %d - Succ: %d %d %d", m_Predecessor, m_Successor[0],
                  m_Successor[1], m_Successor[2]);
    return text;
}

void CommandStop::ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) {
    try {
        m_Valid = true;
        if (!quiet) {
            Log::instance()->addInternal(Logging::LogLevel::INFO, "   Nr. %d: Stop", element->IntAttribute("Nr", 0));
        }
    } catch (std::exception const& e) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Could not read Stop command: %s", e.what());
    }
}

int CommandStop::EvaluateLogic(int, DataTypes::RobotState*) {
    // Without an interpreter, or with one already in STOPPED, the call is left out. The result
    // below is the same in each case, so the program ends either way.
    if (m_Ipo != nullptr && m_Ipo->GetRunState() != IPO::STOPPED) {
        m_Ipo->Stop(IPO::PROGRAM, "");
    }
    return ResultEndOfProgram;
}

} // namespace Tarvik::Programs
