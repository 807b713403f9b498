/*
 * Collects value ranges while a program is read and picks a case body when it runs.
 * ReadXMLSpecific starts the list with the first range, and ReadXMLforCase appends to it, so the
 * order of the calls is the order in which EvaluateLogic tests the ranges. m_CaseStarts must run
 * parallel to m_Cases. Evaluation has two turns, told apart by m_FirstCall: entering selects a
 * body, coming back leaves the block.
 */
#include "programs/commands/CommandSwitchCase.h"

#include "foundation/Log.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

namespace Tarvik::Programs {

std::string CommandSwitchCase::ToString() const {
    char text[1024];
    std::snprintf(text, sizeof(text), "Command Switch - Pre: %d - Succ: %d %d %d", m_Predecessor, m_Successor[0],
                  m_Successor[1], m_Successor[2]);
    return text;
}

void CommandSwitchCase::ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) {
    try {
        char const* variable = element->Attribute("Variable");
        char const* minText = element->Attribute("ValueMin");
        char const* maxText = element->Attribute("ValueMax");
        if (variable == nullptr || minText == nullptr || maxText == nullptr) {
            m_Valid = false;
            Log::addError("Could not read CommandSwitchCase, incomplete arguments");
            return;
        }
        double const a = std::stod(minText);
        double const b = std::stod(maxText);
        m_Variable = variable;
        // Both numbers are converted before this point, so a std::stod that throws leaves the
        // former variable and cases in place. Clearing lets the same command be read again.
        m_Cases.clear();
        m_Cases.push_back({std::min(a, b), std::max(a, b), false});
        m_Valid = true;
        if (!quiet) {
            Log::instance()->addInternal(Logging::LogLevel::INFO,
                                         "   Nr. %d: Switch Case variable %s, case range %f - %f",
                                         element->IntAttribute("Nr", 0), m_Variable, std::min(a, b), std::max(a, b));
        }
    } catch (std::exception const& e) {
        m_Valid = false;
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Could not read Switch Case command: %s", e.what());
    }
}

bool CommandSwitchCase::ReadXMLforCase(tinyxml2::XMLElement* element, bool quiet, bool isDefault) {
    try {
        int const nr = element->IntAttribute("Nr", 0);
        if (isDefault) {
            // A second default throws, and the handler below turns that into a logged error,
            // m_Valid false and the result false.
            if (std::any_of(m_Cases.begin(), m_Cases.end(), [](caseElement const& c) { return c.isDefault; })) {
                throw std::runtime_error("default case is defined more than once");
            }
            m_Cases.push_back({0.0, 0.0, true});
            if (!quiet) {
                Log::instance()->addInternal(Logging::LogLevel::INFO, "   Nr. %d: Switch Case: default case", nr);
            }
            return true;
        }
        char const* minText = element->Attribute("ValueMin");
        char const* maxText = element->Attribute("ValueMax");
        if (minText == nullptr || maxText == nullptr) {
            m_Valid = false;
            Log::addError("Could not read CommandSwitchCase, incomplete arguments");
            return false;
        }
        // std::stod accepts "nan", and a NaN bound would make both comparisons in EvaluateLogic
        // false, so that the case would match whatever the value is.
        if (!RefuseNumbersNotFinite(*element)) {
            return false;
        }
        double const a = std::stod(minText);
        double const b = std::stod(maxText);
        m_Cases.push_back({std::min(a, b), std::max(a, b), false});
        if (!quiet) {
            Log::instance()->addInternal(Logging::LogLevel::INFO, "   Nr. %d: Switch Case: range %f - %f", nr,
                                         std::min(a, b), std::max(a, b));
        }
        return true;
    } catch (std::exception const& e) {
        m_Valid = false;
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Could not read Switch Case command: %s", e.what());
        return false;
    }
}

int CommandSwitchCase::EvaluateLogic(int, DataTypes::RobotState*) {
    if (!m_FirstCall) {
        m_FirstCall = true;
        return m_Successor[0];
    }
    m_FirstCall = false;
    // The variable is read on entering alone; a body that changes it does not alter the choice.
    double const value = GetVariableNumberValueAny(m_Variable);
    int const starts = static_cast<int>(m_CaseStarts.size());
    if (starts == 0) {
        // Not linked by the loader: nothing to select.
        m_FirstCall = true;
        return m_Successor[0];
    }
    // Every case but the last is tested; the last is the default.
    for (size_t i = 0; i + 1 < m_Cases.size(); ++i) {
        double low = m_Cases[i].minValue;
        double high = m_Cases[i].maxValue;
        // A single number gets a tolerance, since exact equality of doubles is fragile: 5 to 5
        // matches from 4.99 to 5.01.
        if (low == high) {
            low -= 0.01;
            high += 0.01;
        }
        if (value < low || value > high) {
            continue;
        }
        int const index = static_cast<int>(i);
        if (index >= starts) {
            break; // more cases than entries: treat as no match
        }
        if (index + 1 < starts) {
            // Equal neighbouring entries mean an empty body. With entries 3, 6, 6, 9 the first
            // case goes to 4, while the second returns 3, the switch itself, whose next evaluation
            // takes the coming-back branch and leaves the block.
            return m_CaseStarts[i] != m_CaseStarts[i + 1] ? m_CaseStarts[i] + 1 : m_CaseStarts[0];
        }
        return m_CaseStarts[i] + 1;
    }
    int const last = m_CaseStarts.back();
    return last == -1 ? m_CaseStarts[0] : last + 1;
}

} // namespace Tarvik::Programs
