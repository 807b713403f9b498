#pragma once
// Opening of the serial devices of the platform sensors: raw 8-bit, no
// parity, 115200 baud, non-blocking, reads return at once with what is there.

#include <chrono>
#include <functional>
#include <string>

namespace Tarvik::Sensors {

using SleepFunction = std::function<void(std::chrono::milliseconds)>;

// The descriptor, or -1 when the device does not exist, cannot be opened, is
// no terminal or refuses the settings. Every message starts with `prefix`
// ("TrackingSensor: ", "ToF Sensor: "); `sleep` waits the settling pauses.
int OpenSerialPort(std::string const& path, std::string const& prefix, SleepFunction const& sleep);

} // namespace Tarvik::Sensors
