/*
 * Holds the program on itself for a number of milliseconds or until a condition is true. Reading
 * the element picks the type and fills either m_Duration or m_Condition; EvaluateLogic then runs
 * once per cycle, adds the cycle time to m_Elapsed and returns ResultSameCommand until the wait is
 * over. On leaving it restores m_FirstCall and m_Elapsed, so the same command waits in full when a
 * loop reaches it again.
 */
#include "programs/commands/CommandWait.h"

#include "foundation/Log.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <sstream>

namespace Tarvik::Programs {

std::string CommandWait::ToString() const {
    std::ostringstream text;
    if (m_Type == TypeConditional) {
        text << "Command Wait condition: \"" << m_Condition << "\"";
    } else {
        text << "Command Wait duration: " << m_Duration << " ms";
    }
    text << " - Pre: " << m_Predecessor << " - Succ: " << m_Successor[0] << " " << m_Successor[1] << " "
         << m_Successor[2];
    return text.str();
}

void CommandWait::ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) {
    try {
        int const nr = element->IntAttribute("Nr", 0);
        char const* typeText = element->Attribute("Type");
        std::string const type = typeText != nullptr ? typeText : "";
        char const* condition = element->Attribute("Condition");
        if (type == "Time" && element->Attribute("Seconds") != nullptr) {
            m_Type = TypeTimed;
            float seconds = 0.0f;
            // A NaN would pass both range comparisons below and reach the cast to int32_t, which
            // is undefined for it.
            if (element->QueryFloatAttribute("Seconds", &seconds) != tinyxml2::XML_SUCCESS || !std::isfinite(seconds)) {
                m_Valid = false;
                Log::addError("Could not read CommandWait, invalid time argument");
                return;
            }
            // Truncated towards zero; a time beyond the int32 range waits as
            // long as the range allows instead of wrapping.
            double const ms = std::trunc(static_cast<double>(seconds) * 1000.0);
            // The limits are held as double because float cannot represent 2147483647 exactly.
            double const low = std::numeric_limits<int32_t>::min();
            double const high = std::numeric_limits<int32_t>::max();
            m_Duration = static_cast<int32_t>(ms < low ? low : (ms > high ? high : ms));
            m_Valid = true;
            if (!quiet) {
                Log::instance()->addInternal(Logging::LogLevel::INFO, "   Nr. %d: Wait %ld ms", nr,
                                             static_cast<long>(m_Duration));
            }
        } else if (type == "Conditional" && condition != nullptr) {
            m_Type = TypeConditional;
            m_Condition = condition;
            m_Valid = true;
            if (!quiet) {
                Log::instance()->addInternal(Logging::LogLevel::INFO, "   Nr. %d: Wait conditional: %s", nr,
                                             m_Condition);
            }
        } else {
            m_Valid = false;
            Log::addError("Could not read CommandWait, incomplete arguments");
        }
    } catch (std::exception const&) {
        Log::addError("ERROR - IPO: Could not read wait command");
    }
}

int CommandWait::EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) {
    if (m_FirstCall) {
        m_FirstCall = false;
        m_Elapsed = 0;
    }
    if (m_Type == TypeConditional) {
        // The condition is tested before any time is added, so one that is already true lets the
        // program go on in the first evaluation.
        if (EvaluateCondition(m_Condition, state)) {
            m_FirstCall = true;
            m_Elapsed = 0;
            return m_Successor[0];
        }
        if (m_Elapsed <= std::numeric_limits<int32_t>::max() - cycleTimeMs) {
            m_Elapsed += cycleTimeMs;
        }
        return ResultSameCommand;
    }
    // The elapsed time stops growing at the duration's neighbourhood, so a
    // very long wait cannot overflow it.
    if (m_Elapsed <= std::numeric_limits<int32_t>::max() - cycleTimeMs) {
        m_Elapsed += cycleTimeMs;
    } else {
        m_Elapsed = std::numeric_limits<int32_t>::max();
    }
    // Equality still waits: 20 ms at a cycle of 10 ms holds at 10 and 20 and goes on at 30, in the
    // third evaluation. Reaching the int32 maximum also ends the wait, because m_Elapsed can never
    // exceed a duration of that size.
    if (m_Elapsed <= m_Duration && m_Elapsed != std::numeric_limits<int32_t>::max()) {
        return ResultSameCommand;
    }
    m_FirstCall = true;
    m_Elapsed = 0;
    return m_Successor[0];
}

} // namespace Tarvik::Programs
