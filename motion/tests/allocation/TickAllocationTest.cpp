// A steady-state tick of the simulated six-axis arm, idle and jogging, makes
// no heap allocation. This binary replaces the global operator new with one
// that counts, per thread, the allocations made while a counted tick runs on
// that thread; everything else allocates as usual.

#include "app/state/StateSingleton.h"
#include "motion/RobotMaster.h"
#include "motion/tests/RobotMasterTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <stdlib.h>

namespace {

thread_local bool t_Counting = false;
thread_local std::uint64_t t_Allocations = 0;

void* Allocate(std::size_t size) {
    if (t_Counting) {
        ++t_Allocations;
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

void* AllocateAligned(std::size_t size, std::align_val_t align) {
    if (t_Counting) {
        ++t_Allocations;
    }
    std::size_t const alignment = std::max(static_cast<std::size_t>(align), sizeof(void*));
    void* p = nullptr;
    if (posix_memalign(&p, alignment, size == 0 ? 1 : size) != 0) {
        throw std::bad_alloc();
    }
    return p;
}

} // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, std::nothrow_t const&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::nothrow_t const&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t align) { return AllocateAligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return AllocateAligned(size, align); }
void* operator new(std::size_t size, std::align_val_t align, std::nothrow_t const&) noexcept {
    try {
        return AllocateAligned(size, align);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t align, std::nothrow_t const&) noexcept {
    try {
        return AllocateAligned(size, align);
    } catch (...) {
        return nullptr;
    }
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

namespace Tarvik {
namespace {

class TickAllocationTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tarvik-tickalloc-XXXXXX";
        root = mkdtemp(pattern);
        std::filesystem::create_directories(root / "Data" / "Robots");
        std::ofstream(root / "Data" / "Robots" / "Sim6Axis.xml") << Tarvik::Test::SimulatedSixAxisIni;
        StateSingleton::m_Instance.rootPath = root;
        robot = std::make_unique<RobotMaster>(0, true);
        robot->sleepFor = [](std::chrono::milliseconds) {};
        robot->Init("Sim6Axis", "Sim6Axis", "Sim6Axis.xml");
        robot->SetHomePos(0, 30, 60, 0, 45, 0, 0, 0, 0);
        robot->hardwareProtocol->Connect();
        robot->hardwareProtocol->EnableMotors(true);
        robot->hardwareBusy = false;
        robot->tick();
    }

    void TearDown() override {
        robot.reset();
        std::filesystem::remove_all(root);
    }

    // One tick, with the allocations it made on this thread.
    std::uint64_t CountedTick() {
        t_Allocations = 0;
        t_Counting = true;
        robot->tick();
        t_Counting = false;
        return t_Allocations;
    }

    std::filesystem::path root;
    std::unique_ptr<RobotMaster> robot;
};

TEST_F(TickAllocationTest, AnIdleTickAllocatesNothing) {
    for (int i = 0; i < 200; ++i) {
        robot->tick();
    }
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(CountedTick(), 0u) << "tick " << i;
    }
}

TEST_F(TickAllocationTest, AJoggingTickAllocatesNothing) {
    float forth[9] = {5.0f, -5.0f};
    float back[9] = {-5.0f, 5.0f};
    int n = 0;
    // Back and forth, so the arm stays inside its limits.
    auto const jog = [&] { robot->SetJogValues((n++ / 200) % 2 == 0 ? forth : back); };
    for (int i = 0; i < 500; ++i) {
        jog();
        robot->tick();
    }
    for (int i = 0; i < 400; ++i) {
        jog();
        ASSERT_EQ(CountedTick(), 0u) << "tick " << i;
    }
}

} // namespace
} // namespace Tarvik
