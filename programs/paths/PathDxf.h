#pragma once
// The line reader of ASCII DXF drawings: lines alternate between group codes
// and values from the line after the ENTITIES heading on, and each line
// knows which it is. An entity reader starts only on a value that names an
// entity type (after code 0) or a subclass (after code 100).

#include <istream>
#include <string>

namespace Tarvik::Programs {

struct DxfLine {
    std::string text;
    bool isCode{false};       // at a group-code position
    bool startsEntity{false}; // the value of a code 0 or 100
    bool atEnd{false};        // no line could be read

    // The group code `code`.
    bool Is(char const* code) const { return isCode && text == code; }
    // A value equal to `value`.
    bool IsValue(char const* value) const { return !isCode && !atEnd && text == value; }
    bool Contains(char const* part) const { return text.find(part) != std::string::npos; }
};

class DxfLines {
public:
    explicit DxfLines(std::istream& stream) : m_Stream(stream) {}

    // The next line; at the end `line.atEnd` is set, its text emptied, and
    // false returned.
    bool Next(DxfLine& line);
    // The line after the next one read is a group code.
    void NextIsCode() { m_NextIsCode = true; }

private:
    std::istream& m_Stream;
    bool m_NextIsCode{false};
    std::string m_LastCode;
};

// The value line of a code read as a number: false at the end of the file.
bool ReadDxfValue(DxfLines& lines, DxfLine& line, float& value);

// The position of a POINT entity: from `line` on to its code 10, then the
// values of codes 10, 20 and 30; a coordinate whose place an entity start
// (code 0) takes is `defaultCoordinate`. `line` ends after the last one.
// False, with "<owner>: Wrong POINT Format" or "<owner>: Wrong ACDbPoint
// Format" logged, for an entity that does not have that form.
bool ReadDxfPoint(DxfLines& lines, DxfLine& line, float defaultCoordinate, char const* owner, float (&xyz)[3]);

// The centre and radius of a CIRCLE or ARC entity: from `line` on to its
// code 10, then the values of codes 10, 20, 30 and 40; a code 40 in the
// place of code 30 makes the centre's z 0. `line` ends after the radius.
// False at the end of the file before code 10, and, with `errorLine`
// logged, for values out of that order.
bool ReadDxfCircle(DxfLines& lines, DxfLine& line, char const* errorLine, float (&values)[4]);

} // namespace Tarvik::Programs
