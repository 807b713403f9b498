/*
 * Copies one user frame to another by name while the program runs. Reading only stores the two
 * names, and the copy goes through the shared UserFramesSingleton, the same place CommandCircular
 * takes its frames from.
 */
#include "programs/commands/CommandCopyUserFrame.h"

#include "state/UserFramesSingleton.h"
#include "foundation/Log.h"

#include <cstdio>
#include <exception>

namespace Tarvik::Programs {

CommandCopyUserFrame::CommandCopyUserFrame() { m_Name = "CommandCopyUserFrame"; }

void CommandCopyUserFrame::ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) {
    // The line is logged also when quiet.
    (void)quiet;
    try {
        // QueryIntAttribute leaves its output untouched when the number is missing or unreadable,
        // so the 0 set here is what gets logged then.
        int nr = 0;
        element->QueryIntAttribute("Nr", &nr);
        char const* source = element->Attribute("Source");
        char const* destination = element->Attribute("Destination");
        // Both names are checked before either is stored, so an incomplete element never leaves a
        // new source paired with an old destination.
        if (source == nullptr || destination == nullptr) {
            m_Valid = false;
            Log::addError("Could not read CopyUserFrame, incomplete arguments");
            return;
        }
        m_Source = source;
        m_Destination = destination;
        Log::instance()->addInternal(Logging::LogLevel::INFO, "   Nr. %d: CopyUserFrame Source: %s Destination: %s", nr,
                                     m_Source, m_Destination);
        m_Valid = true;
    } catch (std::exception const& e) {
        m_Valid = false;
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Could not read CopyUserFrame: %s",
                                     std::string(e.what()));
    }
}

int CommandCopyUserFrame::EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) {
    (void)cycleTimeMs;
    (void)state;
    // The copy is made anew each time the command is reached, so in a loop it takes the source
    // frame as it stands in that pass.
    UserFramesSingleton::Instance().CopyUserFrame(m_Source, m_Destination);
    return m_Successor[0];
}

std::string CommandCopyUserFrame::ToString() const {
    char text[1024];
    std::snprintf(text, sizeof(text), "Command CopyUserFrame Source: %s Destination: %s - Pre: %d - Succ: %d %d %d",
                  m_Source.c_str(), m_Destination.c_str(), m_Predecessor, m_Successor[0], m_Successor[1],
                  m_Successor[2]);
    return text;
}

} // namespace Tarvik::Programs
