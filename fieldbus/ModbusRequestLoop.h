#pragma once
// The guard of the loops that walk the addresses of one request: a block
// handler that moved the loop's index the wrong way would make it pass more
// often than the request has addresses.

#include "foundation/Log.h"

namespace Tarvik::Modbus {

// Counts one pass of the loop over `count` addresses. True once the passes
// exceed that, after logging the overflow at `address` while `doing` (for
// example "reading input register"): the loop is to be left.
inline bool WatchdogOverflow(int& passes, int count, char const* doing, int address) {
    if (++passes <= count) {
        return false;
    }
    Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                 "ERROR: Modbus Watchdog overflow detected: possible infinite loop while %s %d. "
                                 "Leaving loop.",
                                 doing, address);
    return true;
}

} // namespace Tarvik::Modbus
