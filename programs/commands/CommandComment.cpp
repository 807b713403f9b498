/*
 * Carries a text through the program without acting on it: reading stores the text, and running
 * hands control straight to the first successor.
 */
#include "programs/commands/CommandComment.h"

#include "foundation/Log.h"

#include <cstdio>
#include <exception>

namespace Tarvik::Programs {

std::string CommandComment::ToString() const {
    char text[256];
    // A long text is cut to fit the buffer, and the predecessor and successor numbers after it are
    // then lost.
    std::snprintf(text, sizeof(text), "Command Comment \"%s\" - Pre: %d - Succ: %d %d %d", m_Text.c_str(),
                  m_Predecessor, m_Successor[0], m_Successor[1], m_Successor[2]);
    return text;
}

void CommandComment::ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) {
    try {
        int const nr = element->IntAttribute("Nr", 0);
        char const* descr = element->Attribute("Descr");
        // Validity is set before the text is looked at, so a missing "Descr" is logged but does
        // not make the command invalid.
        m_Valid = true;
        if (descr == nullptr) {
            // A comment without text is still a comment; these lines are
            // logged even when quiet.
            m_Text.clear();
            Log::addError("Could not read CommandComment, incomplete arguments");
            Log::instance()->addInternal(Logging::LogLevel::INFO, "  Nr. %d: Comment", nr);
            return;
        }
        m_Text = descr;
        if (!quiet) {
            Log::instance()->addInternal(Logging::LogLevel::INFO, "   Nr. %d: Comment %s", nr, m_Text);
        }
    } catch (std::exception const&) {
        // Unlike the missing text, an exception is only logged here; m_Valid keeps whatever value
        // it had by then.
        Log::addError("ERROR - IPO: Could not read comment command");
    }
}

int CommandComment::EvaluateLogic(int, DataTypes::RobotState*) { return m_Successor[0]; }

} // namespace Tarvik::Programs
