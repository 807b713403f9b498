// A steady-state tick of the simulated six-axis arm, idle and jogging, makes
// no heap allocation. This binary replaces the global operator new with one
// that counts, per thread, the allocations made while a counted tick runs on
// that thread; everything else allocates as usual.

#include "app/state/StateSingleton.h"
#include "motion/RobotMaster.h"
#include "motion/tests/RobotMasterTestSupport.h"
#include "testsupport/CountingAllocator.h"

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
        std::uint64_t const before = Tarvik::Test::t_AllocationCount;
        robot->tick();
        return Tarvik::Test::t_AllocationCount - before;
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
