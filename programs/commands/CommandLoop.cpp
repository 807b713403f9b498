/*
 * Decides at each call of EvaluateLogic whether the loop makes another pass, so the repetition
 * comes from the program returning to this command and not from a loop in the code.
 * ReadXMLSpecific sets the mode with its count or condition and the storage name. EvaluateLogic
 * works from these, with m_FirstCall and m_Counter carrying the progress from one call to the
 * next, and StoreCounter mirrors the counter into a program variable when one is named.
 */
#include "programs/commands/CommandLoop.h"

#include "programs/ProgramMemory.h"

#include "foundation/Log.h"

#include <cstdio>
#include <exception>
#include <stdexcept>

namespace Tarvik::Programs {

std::string CommandLoop::ToString() const {
    char text[1024];
    if (m_Mode == ModeConditional) {
        std::snprintf(text, sizeof(text), "Command Loop condition %s - Pre: %d - Succ: %d %d %d", m_Condition.c_str(),
                      m_Predecessor, m_Successor[0], m_Successor[1], m_Successor[2]);
    } else {
        std::snprintf(text, sizeof(text), "Command Loop counting to %d - Pre: %d - Succ: %d %d %d", m_Count,
                      m_Predecessor, m_Successor[0], m_Successor[1], m_Successor[2]);
    }
    return text;
}

void CommandLoop::ReadXMLSpecific(tinyxml2::XMLElement* element, bool) {
    try {
        int const nr = element->IntAttribute("Nr", 0);
        char const* mode = element->Attribute("Mode");
        char const* condition = element->Attribute("Condition");
        char const* storage = element->Attribute("storageVariable");
        if (mode == nullptr) {
            m_Valid = false;
            Log::addError("Could not read CommandLoop, incomplete arguments");
            return;
        }
        std::string const modeText = mode;
        if (modeText == "Count") {
            m_Mode = ModeCounting;
            // A missing or unreadable Times becomes -1 and is refused like any negative number; 0
            // is accepted and gives a loop whose body is skipped.
            int const times = element->IntAttribute("Times", -1);
            if (times < 0) {
                Log::instance()->addInternal(Logging::LogLevel::ERROR, "   Nr. %d: ERROR Loop counting: %d iterations",
                                             nr, times);
                m_Valid = false;
            } else {
                m_Count = times;
                Log::instance()->addInternal(Logging::LogLevel::INFO, "   Nr. %d: Loop counting: %d iterations", nr,
                                             times);
                m_Valid = true;
            }
        } else if (modeText == "DIn") {
            if (condition == nullptr) {
                m_Valid = false;
                Log::addError("Could not read CommandLoop, incomplete arguments");
            } else {
                m_Mode = ModeConditional;
                m_Condition = condition;
                Log::instance()->addInternal(Logging::LogLevel::INFO, "   Nr. %d: Loop conditional: %s", nr,
                                             m_Condition);
                m_Valid = true;
            }
        } else {
            Log::instance()->addInternal(Logging::LogLevel::ERROR, "   Nr. %d: ERROR unknown loop mode: %s", nr,
                                         modeText);
            m_Valid = false;
        }
        if (storage != nullptr) {
            m_StorageVariable = storage;
        }
    } catch (std::exception const& e) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Could not read Loop command: %s", e.what());
    }
}

void CommandLoop::StoreCounter(int32_t value) const {
    if (m_StorageVariable.empty()) {
        return;
    }
    // Tested at run time, so a wrong storage name passes the XML reading and throws at the first
    // call of EvaluateLogic.
    if (m_Memory == nullptr || !m_Memory->HasVariable(m_StorageVariable)) {
        throw std::runtime_error("Command Loop: Storage variable " + m_StorageVariable + " is not defined");
    }
    m_Memory->SetVariableSingle(m_StorageVariable, value, false, false);
}

int CommandLoop::EvaluateLogic(int, DataTypes::RobotState* state) {
    // Both exits below set m_FirstCall again, so a loop nested in another one starts from 0 each
    // time it is entered.
    if (m_FirstCall) {
        m_FirstCall = false;
        m_Counter = 0;
        StoreCounter(0);
    }
    if (m_Mode == ModeConditional) {
        // Tested before the body: a condition that already holds on entry gives no pass at all.
        if (EvaluateCondition(m_Condition, state)) {
            m_Counter = 0;
            StoreCounter(0);
            m_FirstCall = true;
            return m_Successor[0];
        }
        // Stops at INT32_MAX because signed overflow is undefined; the loop itself goes on.
        if (m_Counter < INT32_MAX) {
            m_Counter += 1;
        }
        StoreCounter(m_Counter);
        return m_Successor[1];
    }
    // With a count of 3, the first three calls find 0, 1 and 2, store 1, 2 and 3 and take slot 1;
    // the fourth finds 3 and leaves by slot 0. The storage variable then still holds 3.
    if (m_Counter >= m_Count) {
        m_FirstCall = true;
        m_Counter = 0;
        return m_Successor[0];
    }
    m_Counter += 1;
    StoreCounter(m_Counter);
    return m_Successor[1];
}

} // namespace Tarvik::Programs
