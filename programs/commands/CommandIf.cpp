/*
 * Runs an If block as a command that is visited twice per pass: the first visit picks a branch,
 * the second, reached over the branch's link back, leaves the block. m_FirstCall carries this
 * state between the visits.
 */
#include "programs/commands/CommandIf.h"

#include "foundation/Log.h"

#include <cstdio>
#include <exception>

namespace Tarvik::Programs {

std::string CommandIf::ToString() const {
    char text[1024];
    std::snprintf(text, sizeof(text), "Command IF - Pre: %d - Succ: %d %d %d", m_Predecessor, m_Successor[0],
                  m_Successor[1], m_Successor[2]);
    return text;
}

void CommandIf::ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) {
    try {
        char const* condition = element->Attribute("Condition");
        if (condition == nullptr) {
            m_Valid = false;
            Log::addError("Could not read CommandIf, incomplete arguments");
            return;
        }
        m_Condition = condition;
        m_Valid = true;
        if (!quiet) {
            Log::instance()->addInternal(Logging::LogLevel::INFO, "   Nr. %d: If Condition %s",
                                         element->IntAttribute("Nr", 0), m_Condition);
        }
    } catch (std::exception const& e) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Could not read If command: %s", e.what());
    }
}

int CommandIf::EvaluateLogic(int, DataTypes::RobotState* state) {
    if (m_FirstCall) {
        m_FirstCall = false;
        // When slot 2 leads back to this command, a false condition brings the second visit
        // straight away, and slot 0 is taken.
        return EvaluateCondition(m_Condition, state) ? m_Successor[1] : m_Successor[2];
    }
    // Made ready again, so that a surrounding loop finds the condition tested afresh on its next
    // pass.
    m_FirstCall = true;
    return m_Successor[0];
}

} // namespace Tarvik::Programs
