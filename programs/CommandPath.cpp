/*
 * Reads the name of a path file, resolves it below the program's folder and keeps the result as
 * the command's file. ReadPathFileName also serves CommandPointSequence; it reports failure by an
 * empty string after logging the cause, and the command's validity rests on that alone.
 * InterpolateExternalPath throws on every call.
 */
#include "programs/CommandPath.h"

#include "foundation/Filesystem.h"
#include "foundation/Log.h"

#include <algorithm>
#include <stdexcept>

namespace Tarvik::Programs {

std::string ReadPathFileName(tinyxml2::XMLElement* element, std::string const& directory, char const* className) {
    char const* file = element->Attribute("File");
    if (file == nullptr) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Could not read %s, incomplete arguments",
                                     std::string(className));
        return {};
    }
    std::string name = file;
    // A name such as "parts\a.dxf" becomes "parts/a.dxf", so its folders are also recognised on
    // systems where a backslash is an ordinary character.
    std::replace(name.begin(), name.end(), '\\', '/');
    try {
        return Filesystem::ResolveBelow(directory, name).string();
    } catch (std::exception const& e) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Could not read %s: %s", std::string(className),
                                     std::string(e.what()));
        return {};
    }
}

CommandPath::CommandPath(std::string directory, double accLin, float const (&jointAccelerations)[9], double velOri)
    : m_Directory(std::move(directory)), m_AccLin(accLin), m_VelOri(velOri) {
    m_Name = "CommandPath";
    std::copy(std::begin(jointAccelerations), std::end(jointAccelerations), std::begin(m_JointAccelerations));
}

std::string CommandPath::ToString() const { return "Command Path " + m_File + LinkText(); }

void CommandPath::ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) {
    m_File = ReadPathFileName(element, m_Directory, "CommandPath");
    // The cause has been logged already, so an empty name only needs to clear the flag.
    m_Valid = !m_File.empty();
    if (m_Valid && !quiet) {
        Log::instance()->addInternal(Logging::LogLevel::INFO, "   Nr. %d: Path file %s", element->IntAttribute("Nr", 0),
                                     m_File);
    }
}

int CommandPath::InterpolateExternalPath(int, float, DataTypes::RobotState*) {
    throw std::runtime_error("CommandPath: following a path file is not available in this build");
}

} // namespace Tarvik::Programs
