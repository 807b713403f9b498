/*
 * Reads a DXF stream as alternating codes and values and takes the numbers of points and circles
 * from it. Both entity readers move on to code 10, then walk a fixed list of codes, fetching each
 * value through ReadDxfValue. The alternation lives in the shared DxfLines object, so a line taken
 * from the stream directly would swap codes and values.
 */
#include "programs/paths/PathDxf.h"

#include "programs/paths/PathText.h"

#include "foundation/Log.h"

#include <string>

namespace Tarvik::Programs {

bool DxfLines::Next(DxfLine& line) {
    if (!PathText::GetNextLine(m_Stream, line.text)) {
        line.text.clear();
        line.isCode = false;
        line.startsEntity = false;
        line.atEnd = true;
        return false;
    }
    line.atEnd = false;
    line.isCode = m_NextIsCode;
    // The code is kept just until its value is read: after code "0" the line "LINE" gets
    // startsEntity true, and the code is then cleared.
    line.startsEntity = !line.isCode && (m_LastCode == "0" || m_LastCode == "100");
    if (line.isCode) {
        m_LastCode = line.text;
    } else {
        m_LastCode.clear();
    }
    m_NextIsCode = !m_NextIsCode;
    return true;
}

bool ReadDxfValue(DxfLines& lines, DxfLine& line, float& value) {
    if (!lines.Next(line)) {
        return false;
    }
    value = PathText::DxfNumber(line.text);
    return true;
}

bool ReadDxfPoint(DxfLines& lines, DxfLine& line, float defaultCoordinate, char const* owner, float (&xyz)[3]) {
    while (!line.Is("10")) {
        if (!lines.Next(line) || line.Is("0")) {
            Log::addError(std::string(owner) + ": Wrong POINT Format");
            return false;
        }
    }
    char const* codes[3] = {"10", "20", "30"};
    for (int i = 0; i < 3; ++i) {
        if (line.Is(codes[i])) {
            if (!ReadDxfValue(lines, line, xyz[i])) {
                Log::addError(std::string(owner) + ": Wrong ACDbPoint Format");
                return false;
            }
        } else if (line.Is("0")) {
            // For a missing z, the read below moves on to the value after code 0, so
            // `line.startsEntity` is then true on return.
            xyz[i] = defaultCoordinate;
        } else {
            Log::addError(std::string(owner) + ": Wrong ACDbPoint Format");
            return false;
        }
        // The result is not needed: at the end `line` is no code, so a further coordinate fails
        // above, while after the last one the end is accepted.
        lines.Next(line);
    }
    return true;
}

bool ReadDxfCircle(DxfLines& lines, DxfLine& line, char const* errorLine, float (&values)[4]) {
    while (!line.Is("10")) {
        if (!lines.Next(line)) {
            return false;
        }
    }
    char const* codes[4] = {"10", "20", "30", "40"};
    for (int i = 0; i < 4; ++i) {
        if (i == 2 && line.Is("40")) {
            // With z absent, the index jumps on so that the same line is read as the radius.
            values[2] = 0.0f;
            i = 3;
        }
        if (!line.Is(codes[i]) || !ReadDxfValue(lines, line, values[i])) {
            Log::addError(errorLine);
            return false;
        }
        lines.Next(line);
    }
    return true;
}

} // namespace Tarvik::Programs
