#pragma once
// Opening the point file of a path command (a CSV list or a DXF drawing),
// shared by the commands that follow such a file.

#include "foundation/Vector3.h"

#include <fstream>
#include <string>
#include <vector>

namespace Tarvik::Programs {
class Command;
} // namespace Tarvik::Programs

namespace Tarvik::Programs::PathFile {

enum class Format { Other, Csv, Dxf };

// The format the file name's three-character extension names ("CSV" or
// "csv", "DXF" or "dxf"); Other for any other or no such extension.
Format FormatOf(std::string const& fileName);

// Opens `file` (written `fileName` in the program) for the command `owner`
// and logs the start of the reading. A file that is not there is logged,
// shown and thrown as std::runtime_error(notFound); one that cannot be
// opened is thrown as std::runtime_error(unreadable).
std::ifstream Open(std::string const& file, std::string const& fileName, std::string const& owner,
                   std::string const& notFound, std::string const& unreadable);

// How an offset text is cut at "." into a variable name and its element.
using OffsetSplit = std::vector<std::string> (*)(std::string const& text, std::string const& delimiter);

// An offset of such a command given as text: 0 when empty; a number; the
// value of a number variable; an element (x ... c, a1 ... a6, e1 ... e3) of
// a position variable, named "name.element" and cut by `split`. Any other
// text must still name a variable of `command` (else it throws);
// `invalidLine` is logged and 0 returned.
double Offset(Command const& command, std::string const& text, OffsetSplit split, char const* invalidLine);

// Turns the point (x, y, z) about `center` by `turnX` about the x axis, then
// `turnY` about y, then `turnZ` about z (radians), scales it about the
// centre by `scaling` and moves it by `move` (x, y, z).
void TurnScaleAndMove(float& x, float& y, float& z, DataTypes::Vector3 const& center, double turnX, double turnY,
                      double turnZ, double scaling, double const (&move)[6]);

} // namespace Tarvik::Programs::PathFile
