/*
 * Reads a stream line by line and tells codes from values by flipping one flag, keeping the last
 * code to classify the value after it.
 */
#include "programs/PathDxf.h"

#include "programs/PathText.h"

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
    line.startsEntity = !line.isCode && (m_LastCode == "0" || m_LastCode == "100");
    if (line.isCode) {
        m_LastCode = line.text;
    } else {
        // A value uses up its code, so a later value cannot match it.
        m_LastCode.clear();
    }
    m_NextIsCode = !m_NextIsCode;
    return true;
}

} // namespace Tarvik::Programs
