/*
 * Prepares what a path command needs around its point file: the file's format, an open stream,
 * offsets given as text and the placing of each point. Offset tries the plain number first, then a
 * number variable, then an element of a position variable, and falls back to 0 with a logged line.
 * TurnScaleAndMove changes one point in place and keeps nothing between calls.
 */
#include "programs/paths/PathFile.h"
#include "foundation/StringUtils.h"

#include "programs/commands/Command.h"
#include "programs/ProgramMemory.h"

#include "state/StateSingleton.h"
#include "foundation/Log.h"

#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace Tarvik::Programs::PathFile {

Format FormatOf(std::string const& fileName) {
    std::string extension;
    // The dot must stand fourth from the end: "a.csv" passes with its dot at index 1. Mixed case
    // such as "Csv" gives Format::Other.
    if (fileName.size() > 3 && fileName[fileName.size() - 4] == '.') {
        extension = fileName.substr(fileName.size() - 3);
    }
    if (extension == "CSV" || extension == "csv") {
        return Format::Csv;
    }
    if (extension == "DXF" || extension == "dxf") {
        return Format::Dxf;
    }
    return Format::Other;
}

std::ifstream Open(std::string const& file, std::string const& fileName, std::string const& owner,
                   std::string const& notFound, std::string const& unreadable) {
    Log::addInfo(" ");
    Log::instance()->addInternal(Logging::LogLevel::INFO, owner + ": Starting to read path from %s", file);
    std::error_code error;
    // With the error code given, a failed file query returns false instead of throwing, so it is
    // reported as not found, as a directory is.
    if (!std::filesystem::is_regular_file(file, error)) {
        Log::addError(owner + " - Program not found: " + StringUtils::Excerpt(file));
        StateSingleton::DisplayAndServerSetMessage(owner + " - Program not found: " + StringUtils::Excerpt(fileName));
        throw std::runtime_error(notFound);
    }
    // Binary mode keeps carriage returns in the data; PathText::GetNextLine removes them at line
    // ends.
    std::ifstream stream(file, std::ios::binary);
    if (!stream.is_open()) {
        throw std::runtime_error(unreadable);
    }
    return stream;
}

double Offset(Command const& command, std::string const& text, OffsetSplit split, char const* invalidLine) {
    if (text.empty()) {
        return 0.0;
    }
    if (text.find_first_not_of("0123456789.-") == std::string::npos) {
        return std::stof(text);
    }
    if (text.find('.') == std::string::npos && command.m_Memory != nullptr &&
        command.m_Memory->GetVariableType(text) == 2) {
        return command.GetVariableNumberValue(text);
    }
    // "p1.x" becomes name "p1" and component "x". Text without a dot has an empty component, which
    // matches no element below.
    std::vector<std::string> const parts = split(text, ".");
    std::string const name = parts.empty() ? text : parts[0];
    std::string const component = parts.size() > 1 ? parts[1] : std::string();
    static char const* const known[] = {"x",  "y",  "z",  "a",  "b",  "c",  "a1", "a2",
                                        "a3", "a4", "a5", "a6", "e1", "e2", "e3"};
    for (char const* element : known) {
        if (component == element) {
            return command.GetVariablePositionElement(name, component);
        }
    }
    // The name must still be a variable; an unknown one stops the command.
    MemoryPosition variable;
    command.GetVariableFromProgramMemory(name, &variable);
    Log::addError(invalidLine);
    return 0.0;
}

void TurnScaleAndMove(float& px, float& py, float& pz, DataTypes::Vector3 const& center, double turnX, double turnY,
                      double turnZ, double scaling, double const (&move)[6]) {
    double const cx = center.x;
    double const cy = center.y;
    double const cz = center.z;
    double x = px - cx;
    double y = py - cy;
    double z = pz - cz;
    // `t` holds the new coordinate until the second one is computed, because both formulas need
    // the old pair.
    double t = y * std::cos(turnX) - z * std::sin(turnX);
    z = y * std::sin(turnX) + z * std::cos(turnX);
    y = t;
    t = x * std::cos(turnY) + z * std::sin(turnY);
    z = -x * std::sin(turnY) + z * std::cos(turnY);
    x = t;
    t = x * std::cos(turnZ) - y * std::sin(turnZ);
    y = x * std::sin(turnZ) + y * std::cos(turnZ);
    x = t;
    // The centre is added back before the scaling, and just the first three values of `move` are
    // used. With center (1, 0, 0), turnZ a quarter turn, scaling 2 and no move, (2, 0, 0) becomes
    // (2, 2, 0).
    px = static_cast<float>(scaling * (x + cx) + move[0]);
    py = static_cast<float>(scaling * (y + cy) + move[1]);
    pz = static_cast<float>(scaling * (z + cz) + move[2]);
}

} // namespace Tarvik::Programs::PathFile
