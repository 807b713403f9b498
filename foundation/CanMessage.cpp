/*
 * Builds, changes and prints the two message types. A CanMessage lives in a fixed eight-byte
 * array, so its constructors and setters pass a new length through CheckLength before storing it.
 * A SerialMessage leaves its size to the vector. Both text forms share one helper for the bytes.
 */
#include "foundation/CanMessage.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <stdexcept>

namespace Tarvik::Hardware {

namespace {

void AppendHexBytes(std::string& text, unsigned char const* bytes, size_t count) {
    // A space, two hex digits and the terminator fill these four bytes exactly.
    char buffer[4];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(buffer, sizeof buffer, " %02x", static_cast<unsigned>(bytes[i]));
        text += buffer;
    }
}

} // namespace

std::chrono::nanoseconds Message::GetDurationSince() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - m_TimeStamp);
}

CanMessage::CanMessage(CanId id, unsigned int length, std::array<unsigned char, MAX_LENGTH> const& data,
                       Clock::time_point stamp)
    : CanMessage(id, length, data.data(), stamp) {}

CanMessage::CanMessage(CanId id, unsigned int length, unsigned char const* data, Clock::time_point stamp)
    : Message(stamp), m_Id(id) {
    // Must come before the copy, which would otherwise write past the end of m_Data. Bytes that
    // are not copied keep the zeros of the member's initializer.
    CheckLength(length);
    m_Length = length;
    std::copy_n(data, length, m_Data.begin());
}

void CanMessage::CheckLength(unsigned int length) {
    if (length > MAX_LENGTH) {
        throw std::out_of_range("invalid CAN message length");
    }
}

void CanMessage::SetLength(unsigned int length) {
    CheckLength(length);
    m_Length = length;
}

void CanMessage::SetData(unsigned int length, unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3,
                         unsigned char b4, unsigned char b5, unsigned char b6, unsigned char b7) {
    // Checked before either member changes, so a rejected length leaves the message as it was.
    CheckLength(length);
    m_Data = {b0, b1, b2, b3, b4, b5, b6, b7};
    m_Length = length;
}

std::string CanMessage::ToString() const {
    std::string text = "ID: " + m_Id.ToString() + " DLC: " + std::to_string(m_Length) + " MSG:";
    AppendHexBytes(text, m_Data.data(), std::min<size_t>(m_Length, MAX_LENGTH));
    return text;
}

SerialMessage::SerialMessage(std::vector<unsigned char> const& data, Clock::time_point stamp)
    : Message(stamp), m_Data(data) {}

// The caller must provide at least `count` readable bytes; they are copied, so the buffer may go
// away afterwards.
SerialMessage::SerialMessage(unsigned int count, unsigned char const* bytes, Clock::time_point stamp)
    : Message(stamp), m_Data(bytes, bytes + count) {}

SerialMessage::SerialMessage(std::string const& text, Clock::time_point stamp)
    : Message(stamp), m_Data(text.begin(), text.end()) {}

unsigned int SerialMessage::GetLengthMax() const { return static_cast<unsigned int>(INT_MAX); }

std::string SerialMessage::ToString() const {
    std::string text = "MSG:";
    AppendHexBytes(text, m_Data.data(), m_Data.size());
    return text;
}

} // namespace Tarvik::Hardware
