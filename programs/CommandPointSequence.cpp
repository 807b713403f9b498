/*
 * Reads and resolves the file name of a point sequence the same way as CommandPath, through the
 * shared ReadPathFileName, and throws when the motion is to be run.
 */
#include "programs/CommandPointSequence.h"

#include "programs/CommandPath.h"

#include "foundation/Log.h"

#include <stdexcept>

namespace Tarvik::Programs {

CommandPointSequence::CommandPointSequence(std::string directory, double accLin)
    : m_Directory(std::move(directory)), m_AccLin(accLin) {
    m_Name = "CommandPointSequence";
}

std::string CommandPointSequence::ToString() const { return "Command PointSequence " + m_File + LinkText(); }

void CommandPointSequence::ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) {
    // The class name passed here appears only in the error log, so that a message names the right
    // command.
    m_File = ReadPathFileName(element, m_Directory, "CommandPointSequence");
    // An empty name means that reading failed.
    m_Valid = !m_File.empty();
    if (m_Valid && !quiet) {
        Log::instance()->addInternal(Logging::LogLevel::INFO, "   Nr. %d: PointSequence file %s",
                                     element->IntAttribute("Nr", 0), m_File);
    }
}

int CommandPointSequence::InterpolateExternalPath(int, float, DataTypes::RobotState*) {
    throw std::runtime_error("CommandPointSequence: point sequences are not available in this build");
}

} // namespace Tarvik::Programs
