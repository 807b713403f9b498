/*
 * Reads the name of a program file and later answers an evaluation with the call of the program at
 * m_ProgramIndex. Reading stores just the name; the index starts at 0 and has to be set separately
 * before the command is evaluated.
 */
#include "programs/commands/CommandSub.h"

#include "foundation/Log.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace Tarvik::Programs {

std::string CommandSub::ToString() const {
    char text[1024];
    // snprintf cuts the text to 1023 characters, so a very long file name pushes out the
    // successors.
    std::snprintf(text, sizeof(text), "Command Sub %s - Pre: %d - Succ: %d %d %d", m_File.c_str(), m_Predecessor,
                  m_Successor[0], m_Successor[1], m_Successor[2]);
    return text;
}

void CommandSub::ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) {
    try {
        char const* file = element->Attribute("File");
        if (file == nullptr) {
            // m_File keeps its former value here, so m_Valid has to be checked first.
            m_Valid = false;
            Log::addError("Could not read CommandSub, incomplete arguments");
            return;
        }
        m_File = file;
        std::replace(m_File.begin(), m_File.end(), '\\', '/');
        m_Valid = true;
        if (!quiet) {
            Log::instance()->addInternal(Logging::LogLevel::INFO, "   Nr. %d: Sub file %s",
                                         element->IntAttribute("Nr", 0), m_File);
        }
    } catch (std::exception const& e) {
        m_Valid = false;
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Could not read Sub command: %s", e.what());
    }
}

int CommandSub::EvaluateLogic(int, DataTypes::RobotState*) { return ResultCallSubProgram(m_ProgramIndex); }

} // namespace Tarvik::Programs
