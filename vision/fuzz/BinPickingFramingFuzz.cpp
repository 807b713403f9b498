// Feeds arbitrary bytes to the bin-picking frame cutter in chunks whose
// sizes the input chooses, with pictures on or off. Frames are evaluated and
// pictures parsed as they complete; nothing may escape or read beyond the
// receive buffer.

#include "vision/CameraBinPicking.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    Tarvik::Camera::CameraBinPicking camera("fuzz");
    camera.imageEnabled = (data[0] & 1) != 0;
    std::size_t const chunk = 1 + static_cast<std::size_t>(data[1]) * 37;
    std::size_t at = 2;
    while (at < size) {
        std::size_t const count = std::min(chunk, size - at);
        camera.HandleChunk(reinterpret_cast<char const*>(data + at), static_cast<int>(count));
        at += count;
    }
    DataTypes::Vector3 position, orientation;
    int model = 0;
    camera.GetTargetPos(position, orientation, model);
    return 0;
}
