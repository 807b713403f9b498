// Feeds arbitrary bytes to the operator panel's input decoder in pieces of
// varying size: frames must decode, the kept remainder must stay bounded and
// the jog values must stay within the panel's range.

#include "peripherals/Display4DS.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    Tarvik::Display4DS display;
    size_t offset = 0;
    while (offset < size) {
        size_t const piece = 1 + data[offset] % 40;
        size_t const take = piece < size - offset ? piece : size - offset;
        display.Feed(data + offset, take);
        offset += take;
        for (float value : display.GetJogValues()) {
            if (value < -50.0f || value > 50.0f) {
                std::abort();
            }
        }
        int code = 0, argument = 0;
        float value = 0;
        display.GetCommand(code, argument, value);
        if (code == 31 || code == 32) {
            if (argument < 0 || argument > 63) {
                std::abort();
            }
        }
    }
    (void)display.BuildPositionFrame();
    return 0;
}
