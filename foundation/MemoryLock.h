#pragma once
// Keeping the controller's memory in RAM. A page fault of the control cycle,
// or the reclaim that another thread's large allocation starts, can stop the
// cycle for a long time; a locked process keeps every page it has touched.

#include <cstddef>
#include <string>

namespace Tarvik {

struct MemoryLockResult {
    bool locked{false};
    std::string reason; // why the memory is not locked
};

// Locks the pages the process has touched and every page it touches later
// (without faulting in what it only maps, such as thread stacks or the
// shadow memory of an instrumented build). Without the privilege to lock
// without limit (a finite lock limit would later make allocations fail) the
// memory stays unlocked and the reason says why.
MemoryLockResult LockProcessMemory();

// Touches the next `bytes` of the calling thread's stack, so that the thread
// takes no page fault there later (in a locked process the pages stay).
void PrefaultStack(std::size_t bytes);

// The bytes of this process's memory that are locked (VmLck).
std::size_t LockedMemoryBytes();

} // namespace Tarvik
