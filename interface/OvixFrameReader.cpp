#include "interface/OvixFrameReader.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace Tarvik {

OvixFrameReader::OvixFrameReader() : m_Buffer(BufferSize + 1, '\0') {}

void OvixFrameReader::ClearUsed() {
    // Only the span written since the last frame can hold anything.
    std::memset(m_Buffer.data(), 0, m_Used + 1 > m_Buffer.size() ? m_Buffer.size() : m_Used + 1);
    m_Used = 0;
    m_Count = 0;
}

OvixFrameReader::Result OvixFrameReader::Feed(char byte) {
    if (m_Phase == Phase::Idle) {
        ClearUsed();
        m_Phase = Phase::Head;
    }
    if (m_Phase == Phase::Head) {
        // The first bytes hold the last bytes read, as many as the start word is long.
        std::memmove(m_Buffer.data(), m_Buffer.data() + 1, StartTokenLength - 1);
        m_Buffer[StartTokenLength - 1] = byte;
        m_Used = StartTokenLength;
        if (std::memcmp(m_Buffer.data(), StartToken, StartTokenLength) == 0) {
            m_Phase = Phase::Body;
            m_Count = StartTokenLength;
        }
        return Result::None;
    }

    if (m_Phase == Phase::Skip) {
        std::memmove(m_Window, m_Window + 1, EndTokenLength - 1);
        m_Window[EndTokenLength - 1] = byte;
        if (std::memcmp(m_Window, EndToken, EndTokenLength) == 0) {
            m_Phase = Phase::Idle;
            return Result::Skipped;
        }
        return Result::None;
    }

    m_Buffer[m_Count++] = byte;
    m_Used = m_Count;
    if (m_Count >= StartTokenLength + EndTokenLength &&
        std::memcmp(m_Buffer.data() + m_Count - EndTokenLength, EndToken, EndTokenLength) == 0) {
        m_Phase = Phase::Idle;
        return Result::Frame;
    }
    if (m_Count > BufferSize - EndTokenLength) {
        // The id is the first word after the start word, as in every frame.
        char const* const idText = m_Buffer.data() + StartTokenLength;
        char* idEnd = nullptr;
        errno = 0;
        long const id = *idText == ' ' ? std::strtol(idText, &idEnd, 10) : 0;
        m_HasSkippedId = idEnd != nullptr && idEnd != idText && errno == 0 && id >= INT_MIN && id <= INT_MAX &&
                         (*idEnd == ' ' || *idEnd == '\0');
        m_SkippedId = m_HasSkippedId ? static_cast<int>(id) : 0;
        // The last bytes kept may already begin the end word.
        std::memcpy(m_Window, m_Buffer.data() + m_Count - EndTokenLength, EndTokenLength);
        m_Phase = Phase::Skip;
        return Result::Oversize;
    }
    return Result::None;
}

} // namespace Tarvik
