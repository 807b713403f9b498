#include "foundation/MemoryLock.h"

#include <alloca.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>

#ifndef MCL_ONFAULT
#define MCL_ONFAULT 4
#endif

namespace Tarvik {

namespace {

constexpr int CapIpcLock = 14;

// The value of a "Name:" line of /proc/self/status, or empty.
std::string StatusField(char const* name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    std::string const prefix = std::string(name) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            return line.substr(prefix.size());
        }
    }
    return {};
}

bool MayLockWithoutLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY) {
        return true;
    }
    unsigned long long effective = 0;
    std::istringstream(StatusField("CapEff")) >> std::hex >> effective;
    return ((effective >> CapIpcLock) & 1ull) != 0;
}

} // namespace

MemoryLockResult LockProcessMemory() {
    MemoryLockResult result;
    if (!MayLockWithoutLimit()) {
        // Locked up to a limit, the process could no longer allocate once it
        // reached it: it stays unlocked.
        rlimit limit{};
        getrlimit(RLIMIT_MEMLOCK, &limit);
        result.reason = "no privilege to lock memory, the lock limit is " +
                        std::to_string(static_cast<unsigned long long>(limit.rlim_cur / 1024)) + " kB";
        return result;
    }
    if (mlockall(MCL_CURRENT | MCL_FUTURE | MCL_ONFAULT) != 0) {
        result.reason = std::strerror(errno);
        return result;
    }
    result.locked = true;
    return result;
}

void PrefaultStack(std::size_t bytes) {
    // A block of the given size on this thread's stack, written page by page
    // (through a volatile pointer, so that the writes stay).
    constexpr std::size_t Page = 4096;
    auto* const block = static_cast<unsigned char volatile*>(alloca(bytes));
    for (std::size_t i = 0; i < bytes; i += Page) {
        block[i] = 0;
    }
}

std::size_t LockedMemoryBytes() {
    unsigned long long kilobytes = 0;
    std::istringstream(StatusField("VmLck")) >> kilobytes;
    return static_cast<std::size_t>(kilobytes) * 1024;
}

} // namespace Tarvik
