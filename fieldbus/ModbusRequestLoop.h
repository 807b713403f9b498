#pragma once
// The guard of the loops that walk the addresses of one request: a block
// handler that moved the loop's index the wrong way would make it pass more
// often than the request has addresses.

#include "foundation/Log.h"

#include <exception>
#include <string>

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

// The address of pass `i` of the loop over a request from `start`. False
// where the loop is to be left: the passes overflowed (see WatchdogOverflow)
// or the address lies beyond the table of `tableSize` entries.
inline bool NextAddress(int& passes, int count, char const* doing, unsigned short start, int i, int tableSize,
                        int& address) {
    if (WatchdogOverflow(passes, count, doing, static_cast<int>(start) + i)) {
        return false;
    }
    address = static_cast<unsigned short>(start + i);
    return address < tableSize;
}

// With request logging on, logs the range of a request: `doing` names it
// ("Reading coils") and `unit` its items ("coils").
inline void LogRequestRange(bool logging, char const* doing, char const* unit, unsigned short start, int count) {
    if (logging) {
        Log::instance()->addInternal(Logging::LogLevel::INFO, "Modbus: %s %d - %d (%d %s)", doing,
                                     static_cast<int>(start), start + count - 1, count, unit);
    }
}

// Logs the exception that ended the request handler `handler`.
inline void LogRequestFailure(char const* handler, unsigned short start, int count, std::exception const& e) {
    Log::instance()->addInternal(Logging::LogLevel::ERROR, "Exception in Modbus::%s (address %d, num %d): %s", handler,
                                 static_cast<int>(start), count, std::string(e.what()));
}

} // namespace Tarvik::Modbus
