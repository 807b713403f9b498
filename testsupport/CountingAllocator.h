#pragma once
// Replaces the global operator new and delete of a test or benchmark binary
// with versions that count, per thread, the allocations made, and call an
// optional hook on each (for example to print its call stack). Include this
// header from exactly one source file of the binary: it defines the global
// operators, which a binary may define once only.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdlib.h>

namespace Tarvik::Test {

// Allocations made by operator new on the calling thread so far.
inline thread_local std::uint64_t t_AllocationCount = 0;
// Called after each allocation is counted; set before threads allocate.
inline void (*g_AllocationHook)() = nullptr;

namespace CountingAllocatorDetail {

inline void Count() {
    ++t_AllocationCount;
    if (g_AllocationHook != nullptr) {
        g_AllocationHook();
    }
}

inline void* Allocate(std::size_t size) {
    Count();
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

inline void* AllocateAligned(std::size_t size, std::align_val_t align) {
    Count();
    std::size_t const alignment = std::max(static_cast<std::size_t>(align), sizeof(void*));
    void* p = nullptr;
    if (posix_memalign(&p, alignment, size == 0 ? 1 : size) != 0) {
        throw std::bad_alloc();
    }
    return p;
}

template <typename Allocation>
void* WithoutThrowing(Allocation allocate) noexcept {
    try {
        return allocate();
    } catch (...) {
        return nullptr;
    }
}

} // namespace CountingAllocatorDetail
} // namespace Tarvik::Test

namespace CountingAllocatorDetail = Tarvik::Test::CountingAllocatorDetail;

void* operator new(std::size_t size) { return CountingAllocatorDetail::Allocate(size); }
void* operator new[](std::size_t size) { return CountingAllocatorDetail::Allocate(size); }
void* operator new(std::size_t size, std::nothrow_t const&) noexcept {
    return CountingAllocatorDetail::WithoutThrowing([size] { return CountingAllocatorDetail::Allocate(size); });
}
void* operator new[](std::size_t size, std::nothrow_t const&) noexcept {
    return CountingAllocatorDetail::WithoutThrowing([size] { return CountingAllocatorDetail::Allocate(size); });
}
void* operator new(std::size_t size, std::align_val_t align) {
    return CountingAllocatorDetail::AllocateAligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
    return CountingAllocatorDetail::AllocateAligned(size, align);
}
void* operator new(std::size_t size, std::align_val_t align, std::nothrow_t const&) noexcept {
    return CountingAllocatorDetail::WithoutThrowing(
        [size, align] { return CountingAllocatorDetail::AllocateAligned(size, align); });
}
void* operator new[](std::size_t size, std::align_val_t align, std::nothrow_t const&) noexcept {
    return CountingAllocatorDetail::WithoutThrowing(
        [size, align] { return CountingAllocatorDetail::AllocateAligned(size, align); });
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::nothrow_t const&) noexcept { std::free(p); }
void operator delete[](void* p, std::nothrow_t const&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, std::nothrow_t const&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, std::nothrow_t const&) noexcept { std::free(p); }
