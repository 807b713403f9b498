#pragma once
// Cuts Ovix frames out of a client's byte stream. A frame is the word
// "OVIXSTART", any body and the word "OVIXEND"; bytes before the start word
// are dropped, the start word inside a body is ordinary data, and the end
// word is only looked for after the start word. A frame that grows beyond the
// longest one is skipped whole, up to its end word, so that no part of it is
// ever taken for a frame of its own. The reader takes one byte at a time, so
// how the bytes were split into segments never matters.

#include <cstddef>
#include <vector>

namespace Tarvik {

class OvixFrameReader {
public:
    static constexpr char const* StartToken = "OVIXSTART";
    static constexpr char const* EndToken = "OVIXEND";
    static constexpr std::size_t StartTokenLength = 9;
    static constexpr std::size_t EndTokenLength = 7;
    static constexpr std::size_t BufferSize = 204800;
    // The longest frame, tokens included; longer input is dropped.
    static constexpr std::size_t MaxFrameLength = BufferSize - EndTokenLength + 1;

    enum class Phase {
        Idle, // between frames, nothing read since the last one
        Head, // bytes read, looking for the start word
        Body, // after the start word, looking for the end word
        Skip, // in a frame too long to keep, looking for its end word
    };

    enum class Result {
        None,     // the byte was taken, no frame is complete
        Frame,    // a frame is complete: Frame() and FrameLength()
        Oversize, // the frame grew too long without an end word: it is skipped to its end word
        Skipped,  // the end word of a skipped frame: SkippedId()
    };

    OvixFrameReader();

    Result Feed(char byte);
    Phase GetPhase() const { return m_Phase; }

    // The last complete frame, start word to end word, followed by a zero
    // byte; valid until the next Feed.
    char const* Frame() const { return m_Buffer.data(); }
    int FrameLength() const { return static_cast<int>(m_Count); }
    // The message id the skipped frame began with; false when it began with none.
    bool SkippedId(int& id) const {
        id = m_SkippedId;
        return m_HasSkippedId;
    }

private:
    void ClearUsed();

    std::vector<char> m_Buffer; // BufferSize + 1 bytes, zero beyond m_Count
    std::size_t m_Count{0};     // bytes of the frame stored (Body), window bytes (Head)
    std::size_t m_Used{0};      // bytes to zero before the next frame
    Phase m_Phase{Phase::Idle};
    char m_Window[EndTokenLength]{}; // the last bytes of a skipped frame
    int m_SkippedId{0};
    bool m_HasSkippedId{false};
};

} // namespace Tarvik
