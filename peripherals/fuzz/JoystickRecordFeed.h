#pragma once
// The part the gamepad fuzz targets share: a byte stream cut into the
// device's 8-byte records (4 bytes time, 2 bytes value, type, number), each
// handed to the gamepad, which takes it or refuses it with its own exception.

#include "peripherals/Joystick.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Tarvik::PkgJoystick::Fuzz {

// Feeds every whole record of `records` to `joystick`; `afterEach()` runs
// after each record.
template <typename AfterEach>
void FeedRecords(Joystick& joystick, std::uint8_t const* records, std::size_t length, AfterEach&& afterEach) {
    for (std::size_t offset = 0; offset + 8 <= length; offset += 8) {
        JoystickEvent event{};
        std::memcpy(&event.time, records + offset, 4);
        std::memcpy(&event.value, records + offset + 4, 2);
        event.type = records[offset + 6];
        event.number = records[offset + 7];
        try {
            joystick.HandleJoystickEvent(event);
        } catch (JoystickException const&) {
        }
        afterEach();
    }
}

} // namespace Tarvik::PkgJoystick::Fuzz
