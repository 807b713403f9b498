// The lidar: turning a revolution into platform-frame points and speed
// factors, the safety distances, the result texts, and its scan thread
// against a scripted driver (port search, failures, revolutions, restart).

#include "sensors/SensorLidar.h"
#include "sensors/testpeers/FakeLidarDriver.h"
#include "sensors/tests/SensorTestSupport.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

namespace Tarvik::Sensors {
namespace {

using Logging::LogLevel;
using Test::FakeLidarDriver;

// A node at angle `deg` degrees and distance `m` metres.
LidarNode Node(float deg, float m) {
    // The angle is stored in steps of 90/16384 degree, so a quarter turn is 16384 and 180 degrees
    // is 32768. A full 360 would be 65536, which wraps to 0 in the 16-bit field.
    LidarNode node;
    node.angle_z_q14 = static_cast<uint16_t>(std::lround(deg * 16384.0f / 90.0f));
    // The distance is stored in quarter millimetres: 1 m becomes 4000 and 0.3 m becomes 1200.
    // Rounding keeps the error at 0.125 mm or less.
    node.dist_mm_q2 = static_cast<uint32_t>(std::lround(m * 4000.0f));
    return node;
}

// A node whose point in the frame of an unshifted, unrotated lidar is (x, y).
LidarNode NodeAt(float x, float y) {
    // The device counts angles clockwise while y points left, hence the minus before y. For (0,
    // 0.2) atan2 gives -90 degrees, which the next step turns into 270, stored as 49152.
    float deg = static_cast<float>(std::atan2(-y, x) * 180.0 / M_PI);
    if (deg < 0.0f) {
        deg += 360.0f;
    }
    return Node(deg, std::hypot(x, y));
}

// Leaves the mounting pose at the struct's defaults; the tests that use NodeAt rely on those
// meaning no shift and no rotation.
LidarConfiguration Plain(float rangeLow = 0.0f, float rangeHigh = 20.0f) {
    LidarConfiguration c;
    c.name = "TestLidar";
    c.comPort = "/dev/lidar";
    c.scanMode = 0;
    c.rangeLow = rangeLow;
    c.rangeHigh = rangeHigh;
    return c;
}

// Feeds one revolution through ComputePoints and reads it back on the test's own thread, with no
// scan thread started. A revolution whose points are all dropped still counts as new, so the check
// holds for an empty result too.
SensorLidar::PointList Scan(SensorLidar& lidar, std::vector<LidarNode> const& nodes,
                            SensorLidar::Factors* factors = nullptr) {
    lidar.ComputePoints(nodes.data(), nodes.size());
    SensorLidar::PointList points;
    bool isNew = false;
    SensorLidar::Factors const f = lidar.GetLatestScan(points, isNew);
    EXPECT_TRUE(isNew);
    if (factors != nullptr) {
        *factors = f;
    }
    return points;
}

TEST(Lidar, PointsKeepTheWindowAndDropBlindSectorsAndTheFootprint) {
    SensorLidar lidar(std::make_unique<FakeLidarDriver>());
    LidarConfiguration c = Plain(0.3f, 5.0f);
    c.blindness = {{90.0f, 100.0f}};
    lidar.Init(c);
    struct Case {
        LidarNode node;
        bool kept;
        char const* what;
    };
    // At 45 degrees the nearest range case, 0.3 m, is the point (0.212, -0.212). Its |y| is above
    // 0.17, so the footprint does not drop it and the result shows the range check alone.
    std::vector<Case> const cases = {
        {Node(0.0f, 1.0f), true, "ahead"},
        {Node(90.0f, 1.0f), false, "on the lower sector bound"},
        {Node(100.0f, 1.0f), false, "on the upper sector bound"},
        {Node(101.0f, 1.0f), true, "just past the sector"},
        {Node(45.0f, 0.3f), true, "exactly at the lower range"},
        {Node(45.0f, 5.0f), true, "exactly at the upper range"},
        {Node(45.0f, 5.01f), false, "beyond the range"},
        {Node(45.0f, 0.0f), false, "no echo"},
    };
    for (Case const& c2 : cases) {
        EXPECT_EQ(Scan(lidar, {c2.node}).size(), c2.kept ? 1u : 0u) << c2.what;
    }

    // The platform's own footprint: |x| <= 0.23 and |y| <= 0.17 is dropped.
    lidar.Init(Plain());
    // This point is 0.224 m away, which the earlier lower range of 0.3 would have dropped as well;
    // with a range from 0, the footprint is what drops it. The next two points each exceed one
    // limit, which is enough to be kept.
    EXPECT_TRUE(Scan(lidar, {NodeAt(0.2f, 0.1f)}).empty());
    EXPECT_EQ(Scan(lidar, {NodeAt(0.25f, 0.0f)}).size(), 1u);
    EXPECT_EQ(Scan(lidar, {NodeAt(0.0f, 0.2f)}).size(), 1u);
}

TEST(Lidar, TheMountingPoseMovesThePoints) {
    SensorLidar lidar(std::make_unique<FakeLidarDriver>());
    LidarConfiguration c = Plain();
    c.mountAngle = 180.0f;
    c.xShift = -0.15f;
    lidar.Init(c);
    // 1 m ahead of the device: (1 + 0.15, 0) before the rotation, then turned by -180 degrees.
    auto const points = Scan(lidar, {Node(0.0f, 1.0f)});
    ASSERT_EQ(points.size(), 1u);
    // The shift is subtracted: 1 - (-0.15) = 1.15, then the half turn flips the sign. An added
    // shift would give -0.85 and fail here.
    EXPECT_NEAR(points[0].x, -1.15f, 1e-4);
    EXPECT_NEAR(points[0].y, 0.0f, 1e-4);
    // The angle runs clockwise: 90 degrees is to the right (-y) of an unturned lidar.
    lidar.Init(Plain());
    auto const right = Scan(lidar, {Node(90.0f, 1.0f)});
    ASSERT_EQ(right.size(), 1u);
    EXPECT_NEAR(right[0].y, -1.0f, 1e-4);
}

TEST(Lidar, SafetyDistancesWidenTheInnerZoneAndSetABandAboveIt) {
    struct Case {
        float outer, inner, xShift, rangeLow;
        float expectInner, expectOuter;
    };
    // Case by case: an outer of 1.0 is pulled in to 0.5 + 0.2 = 0.7; an outer of 0.5 under an
    // inner of 0.6 is left alone, so there is no band; an inner of 0.3 is raised to 0.55 and its
    // outer becomes 0.75.
    std::vector<Case> const cases = {
        {1.0f, 0.5f, 0.0f, 0.3f, 0.5f, 0.7f},  // the band is always 0.2 m wide
        {0.5f, 0.6f, 0.0f, 0.3f, 0.6f, 0.5f},  // an outer at or below the inner stays
        {1.0f, 0.3f, -0.15f, 0.3f, 0.55f, 0.75f}, // the shift and the range reach past the inner
    };
    for (Case const& c : cases) {
        SensorLidar lidar(std::make_unique<FakeLidarDriver>());
        LidarConfiguration config = Plain(c.rangeLow, 10.0f);
        config.xShift = c.xShift;
        lidar.Init(config);
        // The argument order is outer, then inner. The radii depend on the configured shift and
        // lower range, so the configuration is set first.
        lidar.SetSafetyDistance({c.outer, c.inner});
        EXPECT_NEAR(lidar.GetInnerSafetyRadius(), c.expectInner, 1e-6) << c.outer << " " << c.inner;
        EXPECT_NEAR(lidar.GetOuterSafetyRadius(), c.expectOuter, 1e-6) << c.outer << " " << c.inner;
    }
}

TEST(Lidar, FactorsSlowAndStopTowardsNearPoints) {
    struct Case {
        float x, y;
        SensorLidar::Factors expected; // +x, +y, -x, -y
    };
    // The point at x = 0.6 is halfway through the band: (0.6 - 0.5) / 0.2 = 0.5. Its straight
    // distance, 0.608, would give 0.54, so the coordinate along the axis counts. The point at 0.8
    // is beyond the band and slows nothing.
    std::vector<Case> const cases = {
        {0.6f, 0.1f, {0.5, 1.0, 1.0, 1.0}},
        {-0.3f, 0.2f, {1.0, 0.0, 0.0, 1.0}},
        {0.0f, 0.3f, {1.0, 0.0, 0.0, 1.0}}, // x = 0 counts for -x
        {0.8f, 0.0f, {1.0, 1.0, 1.0, 1.0}},
        {0.4f, -0.3f, {0.0, 1.0, 1.0, 0.0}},
    };
    for (Case const& c : cases) {
        SensorLidar lidar(std::make_unique<FakeLidarDriver>());
        lidar.Init(Plain());
        lidar.SetSafetyDistance({1.0f, 0.5f}); // inner 0.5, outer 0.7
        // The point is built directly, as the lidar would have computed it.
        SensorLidar::Factors factors{};
        Scan(lidar, {NodeAt(c.x, c.y)}, &factors);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(factors[i], c.expected[i], 5e-3) << "(" << c.x << ", " << c.y << ") factor " << i;
        }
    }
}

TEST(Lidar, WithoutSafetyDistancesNothingSlowsAndBeforeTheFirstRevolutionEverythingStops) {
    SensorLidar lidar(std::make_unique<FakeLidarDriver>());
    lidar.Init(Plain());
    SensorLidar::PointList out{{9.0f, 9.0f, 0.0f}};
    bool isNew = true;
    EXPECT_EQ(lidar.GetLatestScan(out, isNew), (SensorLidar::Factors{0.0, 0.0, 0.0, 0.0}));
    EXPECT_FALSE(isNew);
    ASSERT_EQ(out.size(), 1u);

    SensorLidar::Factors factors{};
    // Both points are outside the footprint and do reach the factor computation; they slow nothing
    // because no safety distance was set. Reading the scan inside the helper also uses up its new
    // flag, which the checks below build on.
    Scan(lidar, {NodeAt(0.3f, 0.0f), NodeAt(0.0f, -0.3f)}, &factors);
    EXPECT_EQ(factors, (SensorLidar::Factors{1.0, 1.0, 1.0, 1.0}));
    // No revolution since: the list stays, the factors come again.
    out = {{9.0f, 9.0f, 0.0f}};
    EXPECT_EQ(lidar.GetLatestScan(out, isNew), factors);
    EXPECT_FALSE(isNew);
    EXPECT_EQ(out.size(), 1u);
}

TEST(Lidar, ResultCodesHaveTheirTexts) {
    // Codes with the top bit set are failures. 0x80000001 is outside the listed block and gets the
    // same text as 0x80008004.
    std::vector<std::pair<uint32_t, char const*>> const cases = {
        {0x80008000u, "Invalid Data"},        {0x80008001u, "Operation failed"},
        {0x80008002u, "Operation timed out"}, {0x80008003u, "Operation stopped"},
        {0x80008004u, "Uknown Error"},        {0x80008005u, "Invalid format"},
        {0x80008006u, "Insufficient memory"}, {0x80008007u, "Operation aborted"},
        {0x80008008u, "Not Found"},           {0x80008009u, "Reconnecting"},
        {0x80000001u, "Uknown Error"},
    };
    for (auto const& [code, text] : cases) {
        std::string out;
        EXPECT_FALSE(SensorLidar::TranslateErrorCode(code, out));
        EXPECT_EQ(out, text);
    }
    std::string untouched = "x";
    EXPECT_TRUE(SensorLidar::TranslateErrorCode(0, untouched));
    EXPECT_TRUE(SensorLidar::TranslateErrorCode(0x7FFFFFFFu, untouched));
    EXPECT_EQ(untouched, "x");
}

// --- the scan thread ---

TEST(LidarThread, APortSearchFindsTheDeviceAndKeepsItsPort) {
    // Declared before the lidar and so destroyed after it, which lets the capture outlast the
    // owner of the scan thread.
    Tarvik::Test::LogCapture logs;
    auto driver = std::make_unique<FakeLidarDriver>(std::set<std::string>{"/dev/ttyUSB2"});
    FakeLidarDriver* fake = driver.get();
    SensorLidar lidar(std::move(driver));
    lidar.Init(Plain());
    lidar.Start();
    // A grab follows the connection, so once one is seen the list of attempts, the port and the
    // connection messages are settled.
    ASSERT_TRUE(fake->WaitForGrabs(1));
    EXPECT_EQ(fake->ConnectAttempts(),
              (std::vector<std::string>{"/dev/lidar", "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2"}));
    std::string port;
    lidar.GetComPort(port);
    EXPECT_EQ(port, "/dev/ttyUSB2");
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "Could not Connect to TestLidar on port /dev/lidar as specified in "
                                               "configuration file: Operation timed out Trying other ports..."));
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR,
                              "Could not Connect to TestLidar on port /dev/ttyUSB1: Reason: Operation timed out"));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Connected to TestLidar on /dev/ttyUSB2."));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "SensorLidar: Start scanning."));
    lidar.Stop();
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "SensorLidar TestLidar stopping!"));
    EXPECT_FALSE(lidar.IsRunning());
}

TEST(LidarThread, NoDeviceEndsTheThreadAndAStartBeginsAnew) {
    Tarvik::Test::LogCapture logs;
    auto driver = std::make_unique<FakeLidarDriver>();
    FakeLidarDriver* fake = driver.get();
    SensorLidar lidar(std::move(driver));
    lidar.Init(Plain());
    lidar.Start();
    ASSERT_TRUE(Sensors::Test::WaitUntil([&] { return logs.Contains(LogLevel::ERROR, "SensorLidar: Could not connect to sensor."); }));
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "Connection unsuccessful!"));
    // The error can be logged before the thread has ended, so the end needs a wait of its own.
    EXPECT_TRUE(Sensors::Test::WaitUntil([&] { return !lidar.IsRunning(); }));
    EXPECT_EQ(fake->ConnectAttempts().size(), 6u);

    // The ended thread is joined and a new one tries again, now with success.
    fake->SetWorkingPaths({"/dev/lidar"});
    lidar.Start();
    ASSERT_TRUE(fake->WaitForGrabs(1));
    // Seven means that the new thread succeeded at its first try. As /dev/lidar is the sole
    // working path, the failed search has left the configured port in place.
    EXPECT_EQ(fake->ConnectAttempts().size(), 7u);
    lidar.Stop();
}

TEST(LidarThread, AMotorThatDoesNotStartEndsTheThread) {
    Tarvik::Test::LogCapture logs;
    auto driver = std::make_unique<FakeLidarDriver>(std::set<std::string>{"/dev/lidar"});
    FakeLidarDriver* fake = driver.get();
    fake->SetMotorResult(LidarResult::OperationFail);
    SensorLidar lidar(std::move(driver));
    // The thread says it has ended only after it closed the driver.
    std::atomic<int> disconnects{0};
    std::atomic<bool> runningWhileDisconnecting{false};
    fake->OnDisconnect([&] {
        ++disconnects;
        runningWhileDisconnecting = lidar.IsRunning();
    });
    lidar.Init(Plain());
    lidar.Start();
    ASSERT_TRUE(Sensors::Test::WaitUntil(
        [&] { return logs.Contains(LogLevel::ERROR, "SensorLidar: Could not start motor: Operation failed"); }));
    EXPECT_TRUE(Sensors::Test::WaitUntil([&] { return !lidar.IsRunning(); }));
    EXPECT_FALSE(fake->isConnected());
    EXPECT_EQ(disconnects.load(), 1);
    EXPECT_TRUE(runningWhileDisconnecting.load()) << "the thread reported its end before it closed the driver";
    // The callback refers to locals declared after the lidar, which are destroyed before it.
    // Clearing it keeps a disconnect during the lidar's destruction from writing to them.
    fake->OnDisconnect({});
}

TEST(LidarThread, RevolutionsBecomeScansAndFailuresOnlyLog) {
    Tarvik::Test::LogCapture logs;
    auto driver = std::make_unique<FakeLidarDriver>(std::set<std::string>{"/dev/lidar"});
    FakeLidarDriver* fake = driver.get();
    // The first result answers the scan start, the second the motor speed, as the two messages
    // checked below show. Neither failure keeps the thread from grabbing.
    fake->SetScanResults(LidarResult::InvalidData, LidarResult::NotFound);
    SensorLidar lidar(std::move(driver));
    LidarConfiguration c = Plain(0.2f, 10.0f);
    c.scanMode = 2;
    c.motorPwm = 600;
    lidar.Init(c);
    lidar.SetSafetyDistance({1.0f, 0.5f});
    // The failed grab comes ahead of the good revolution, so receiving the scan shows that the
    // thread goes on after a failure.
    fake->QueueGrab({LidarResult::OperationFail, {}});
    fake->QueueRevolution(Sensors::Test::RingRevolution(8192, 2.0f));
    lidar.Start();
    SensorLidar::PointList points;
    bool isNew = false;
    // The flag is true for one read per revolution, so the loop ends on the read that filled the
    // list.
    ASSERT_TRUE(Sensors::Test::WaitUntil([&] {
        lidar.GetLatestScan(points, isNew);
        return isNew;
    }));
    // The ring lies at 2 m, inside the range of 0.2 to 10 m and outside the footprint, so not one
    // of the 8192 nodes is dropped.
    EXPECT_EQ(points.size(), 8192u);
    EXPECT_TRUE(lidar.pointsReady);
    EXPECT_TRUE(fake->UsedTypicalScan());
    EXPECT_EQ(fake->MotorPwm(), 600);
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "SensorLidar: Could not set motorspeed: Not Found"));
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "SensorLidar: Could not start Scan: Invalid Data"));
    EXPECT_TRUE(logs.Contains(LogLevel::WARN, "Failed to get Scan data: Operation failed"));
    // Time-outs are not logged.
    EXPECT_FALSE(logs.Contains(LogLevel::WARN, "Failed to get Scan data: Operation timed out"));
    lidar.Stop();
}

TEST(LidarThread, StopBeforeStartOnlyStopsTheMotor) {
    Tarvik::Test::LogCapture logs;
    auto driver = std::make_unique<FakeLidarDriver>();
    FakeLidarDriver* fake = driver.get();
    SensorLidar lidar(std::move(driver));
    EXPECT_EQ(lidar.Stop(), 0);
    EXPECT_EQ(fake->StopMotorCount(), 1);
    // The stopping message belongs to a lidar that was started; here not one INFO line may appear.
    EXPECT_EQ(logs.Count(LogLevel::INFO), 0);
}

TEST(LidarThread, TheBuildsOwnDriverSaysItIsNotAvailable) {
    Tarvik::Test::LogCapture logs;
    SensorLidar lidar;
    lidar.Init(Plain());
    lidar.Start();
    ASSERT_TRUE(Sensors::Test::WaitUntil([&] { return logs.Contains(LogLevel::ERROR, "SensorLidar: Could not connect to sensor."); }));
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR,
                              "SensorLidar: the lidar driver is not available in this build, cannot open /dev/lidar"));
    lidar.Stop();
}

} // namespace
} // namespace Tarvik::Sensors
