#pragma once
// The part the CAN protocols' receive-path fuzz targets share: the frames a
// fuzz input carries after its first (mode) byte, each two identifier
// bytes, a length byte and eight data bytes, and the protocol's own views
// read after the frames.

#include <cstddef>
#include <cstdint>

namespace Tarvik::Hardware::Fuzz {

constexpr std::size_t FrameRecordSize = 11;

// The full 11-bit identifier of a frame record's two identifier bytes
// (low byte first).
inline unsigned FullIdentifier(std::uint8_t const* record) {
    return static_cast<unsigned>((record[0] | (record[1] << 8)) & 0x7FF);
}

// Hands each whole frame record after the first byte to
// `frame(record, length, payload)`: the record (identifier bytes first),
// its length byte modulo 9 and its eight data bytes.
template <typename Frame>
void ForEachFrame(std::uint8_t const* data, std::size_t size, Frame&& frame) {
    for (std::size_t at = 1; at + FrameRecordSize <= size; at += FrameRecordSize) {
        frame(&data[at], static_cast<unsigned>(data[at + 2] % 9), &data[at + 3]);
    }
}

// Reads what the frames changed: the digital inputs and the module states.
template <typename Protocol>
void ReadViews(Protocol& protocol) {
    bool inputs[64];
    protocol.GetDigitalInputs(inputs);
    (void)protocol.GetModuleStates();
}

} // namespace Tarvik::Hardware::Fuzz
