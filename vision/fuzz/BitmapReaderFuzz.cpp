// Feeds arbitrary bytes to the BMP reader as a whole file; an accepted
// bitmap is then encoded both ways. Refusals are exceptions of their own
// kind; nothing else may escape, and nothing may read beyond the input.

#include "vision/Image.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    try {
        Tarvik::Imaging::ImageBitmap8BppIndexed const image(data, static_cast<unsigned>(size));
        if (image.pixels.size() != static_cast<size_t>(image.width) * image.height) {
            __builtin_trap();
        }
        std::vector<char> text;
        image.EncodeOvix(text, (size & 1) != 0);
        if (!text.empty() && text.back() != '\0') {
            __builtin_trap();
        }
        if (image.pixels.size() <= 1u << 16) {
            std::vector<unsigned char> jpeg;
            image.EncodeCloud(jpeg);
        }
    } catch (std::invalid_argument const&) {
    }
    return 0;
}
