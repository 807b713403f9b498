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

} // namespace Tarvik::Programs
