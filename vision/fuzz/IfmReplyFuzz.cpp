// Feeds arbitrary bytes to the ifm O2D reply parser the way the connection
// loop does: message reads of at most 128 bytes, picture reads sized by the
// transfer under way. The first byte chooses pictures and coordinates and
// the read sizes. Nothing may escape, and the buffers stay within bounds.

#include "vision/CameraIFMO2D.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    Tarvik::Camera::CameraIFMO2D camera("fuzz");
    camera.imageEnabled = (data[0] & 1) != 0;
    camera.coordinateType = (data[0] & 2) != 0 ? 1 : 0;
    camera.scaleX = 0.5;
    camera.scaleY = 0.5;
    camera.up = DataTypes::Vector3(1, 0, 0);
    camera.look = DataTypes::Vector3(0, 0, 1);
    camera.CreateTransferMatrix();
    std::size_t const messageRead = 1 + (data[0] >> 1) % 128;
    std::size_t at = 1;
    while (at < size) {
        std::size_t chunk = messageRead;
        bool const picture = camera.ImageExpected() != 0;
        if (picture) {
            chunk = std::clamp<std::size_t>(camera.ImageExpected() - camera.ImageReceived(), 128, 8192);
        }
        chunk = std::min(chunk, size - at);
        std::vector<char> bytes(data + at, data + at + chunk);
        at += chunk;
        if (picture) {
            camera.ConsumePartialImageData(bytes.data(), static_cast<int>(bytes.size()));
        } else {
            camera.ConsumePartialMessage(bytes.data(), static_cast<int>(bytes.size()));
            camera.ParsePartialMessage();
        }
        if (camera.MessageBuffer().size() > Tarvik::Camera::CameraIFMO2D::MessageBufferSize ||
            camera.ImageReceived() > camera.ImageExpected() ||
            camera.ImageExpected() > Tarvik::Camera::CameraIFMO2D::MaximumImageSize) {
            __builtin_trap();
        }
    }
    return 0;
}
