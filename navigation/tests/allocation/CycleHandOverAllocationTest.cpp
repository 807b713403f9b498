// The control cycle's part of the navigation (UpdateScanAndPose and
// GetSensorPose) allocates nothing once its buffers hold a scan, also while
// the navigation thread steps on every scan. Allocations are counted per
// thread, so the thread's own work does not count.

#include "navigation/NavigationMaster.h"

#include "state/StateSingleton.h"
#include "testsupport/CountingAllocator.h"
#include "testsupport/TempDir.h"
#include "testsupport/WallScan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using DataTypes::Pose;
using DataTypes::Vector3;

// A sensor with a new scan at every call, copied into the caller's list.
class EverNewScans : public Tarvik::Navigation::ScanSource {
public:
    explicit EverNewScans(std::vector<Vector3> points) : m_Scan(std::move(points)) {}
    bool GetContour(std::vector<Vector3>& out, TimePoint& since) override {
        std::lock_guard lock(m_Mutex);
        out.assign(m_Scan.begin(), m_Scan.end());
        since += std::chrono::microseconds(1);
        return true;
    }
    bool ContourSourceActive() override { return true; }
    bool NewDataAvailable() override { return true; }

private:
    std::mutex m_Mutex;
    std::vector<Vector3> m_Scan;
};

TEST(CycleHandOverAllocationThreadTest, TheCycleAllocatesNothingWhileStepsRun) {
    Tarvik::Test::TempDir root;
    std::filesystem::path const saved = Tarvik::StateSingleton::m_Instance.rootPath;
    Tarvik::StateSingleton::m_Instance.rootPath = root.Path();
    std::filesystem::path const file = root.Path() / "Data" / "MobilePlatforms" / "Bot" / "Bot.xml";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "<MobilePlatform><SLAM active=\"1\" NrOfSLAMParticles=\"20\"><FeatureExtraction "
                           "ResidualFactor=\"0.05\"/><Mapfitting/><MotionModel StandardDeviation=\"2\"/></SLAM>"
                           "</MobilePlatform>";

    Tarvik::Navigation::NavigationMaster master;
    ASSERT_EQ(master.Init("Bot", nullptr, false), 0);
    Tarvik::Test::WallScanner scanner;
    master.SetScanSource(
        std::make_shared<EverNewScans>(scanner.Scan(Tarvik::Test::SimHallWalls(), Pose(-3.0f, -1.0f, 0.3f))));
    master.Start();

    Pose odometry;
    Pose global;
    int poses = 0;
    auto cycle = [&] {
        odometry.x += 0.001f;
        master.UpdateScanAndPose(odometry);
        poses += master.GetSensorPose(global) ? 1 : 0;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    };
    for (int k = 0; k < 20; ++k) {
        cycle();
    }
    std::uint64_t const before = Tarvik::Test::t_AllocationCount;
    for (int k = 0; k < 400; ++k) {
        cycle();
    }
    std::uint64_t const allocations = Tarvik::Test::t_AllocationCount - before;
    master.Shutdown();
    Tarvik::StateSingleton::m_Instance.rootPath = saved;
    EXPECT_EQ(allocations, 0u);
    EXPECT_GT(poses, 0);
}

} // namespace
