// Feeds arbitrary bytes to the gamepad as a stream of 8-byte device
// records: every record must either update the state or be refused with
// the gamepad's own exception, and the button queries must stay in range.

#include "peripherals/Joystick.h"
#include "peripherals/fuzz/JoystickRecordFeed.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    Tarvik::PkgJoystick::Joystick joystick(0);
    for (int button = 0; button < 14; ++button) {
        int const physical = size > 0 ? static_cast<int8_t>(data[button % size]) : -1;
        joystick.MapButton(button, physical, (button & 1) != 0, (button & 2) != 0);
    }
    Tarvik::PkgJoystick::Fuzz::FeedRecords(joystick, data, size, [&] {
        for (int button = 0; button < 14; ++button) {
            (void)joystick.GetButtonEdge(button);
        }
    });
    return 0;
}
