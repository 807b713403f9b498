#include "sensors/ToFSensor.h"

#include "sensors/testpeers/PtyPeer.h"
#include "sensors/tests/SensorTestSupport.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Tarvik::Sensors {
namespace {

using namespace std::chrono_literals;
using Logging::LogLevel;
using Tarvik::Test::LogCapture;
using Test::CountStartingWith;
using Test::WaitUntil;
using PeerPty = Tarvik::Sensors::Test::PtyPeer;

// One line of the array: the sensor number and 64 distances, each `distance`
// unless `zones` gives one.
std::string Line(std::string const& identifier, int distance, std::vector<int> zones = {}) {
    std::string line = identifier;
    for (int i = 0; i < 64; ++i) {
        line += "," + std::to_string(i < static_cast<int>(zones.size()) ? zones[i] : distance);
    }
    return line + "\r\n";
}

int Feed(ToFSensor& sensor, std::string const& bytes) { return sensor.FeedBytes(bytes.data(), bytes.size()); }

std::vector<DataTypes::Vector3> Cloud(ToFSensor& sensor) {
    std::vector<DataTypes::Vector3> cloud;
    sensor.GetData(cloud);
    return cloud;
}

constexpr double Pi = 3.14159265358979323846;

TEST(ToFSensorLines, DataLineBuildsTheCloud) {
    ToFSensor sensor;
    EXPECT_TRUE(Cloud(sensor).empty());
    ASSERT_EQ(Feed(sensor, Line("0", 0, {1000})), 1);
    auto const cloud = Cloud(sensor);
    ASSERT_EQ(cloud.size(), 384u);
    // Zone 0 of sensor 0 (row 0, column 0) looks up and to the left by half
    // the field of view less half a zone; the sensor sits 93.5 mm out on +x.
    double const a = 19.6875 * Pi / 180.0;
    EXPECT_NEAR(cloud[0].x, (1000.0 * std::cos(a) * std::cos(a) + 93.5) / 1000.0, 1e-5);
    EXPECT_NEAR(cloud[0].y, 1000.0 * std::cos(a) * std::sin(a) / 1000.0, 1e-5);
    EXPECT_NEAR(cloud[0].z, 1000.0 * std::sin(a) / 1000.0, 1e-5);
    // Zones of sensors without a line yet sit at their sensor's place:
    // sensor 2 looks along -y.
    EXPECT_NEAR(cloud[128].x, 0.0, 1e-6);
    EXPECT_NEAR(cloud[128].y, -0.0935, 1e-6);
    EXPECT_NEAR(cloud[128].z, 0.0, 1e-6);
}

TEST(ToFSensorLines, EachSensorFillsItsOwnZones) {
    ToFSensor sensor;
    // Zone 63 of sensor 1: row 7, column 7, so down and to the right; the
    // sensor looks along -45 degrees.
    std::vector<int> zones(64, 0);
    zones[63] = 2000;
    ASSERT_EQ(Feed(sensor, Line("1", 0, zones)), 1);
    auto const first = Cloud(sensor);
    double const a = 19.6875 * Pi / 180.0;
    double const x = 2000.0 * std::cos(a) * std::cos(a) + 93.5;
    double const y = -2000.0 * std::cos(a) * std::sin(a);
    double const yaw = -Pi / 4;
    EXPECT_NEAR(first[127].x, (x * std::cos(yaw) - y * std::sin(yaw)) / 1000.0, 1e-5);
    EXPECT_NEAR(first[127].y, (x * std::sin(yaw) + y * std::cos(yaw)) / 1000.0, 1e-5);
    EXPECT_NEAR(first[127].z, -2000.0 * std::sin(a) / 1000.0, 1e-5);

    // Sensor 2's line fills zones 128 to 191; sensor 1's zones stay.
    ASSERT_EQ(Feed(sensor, Line("2", 500)), 1);
    auto const second = Cloud(sensor);
    EXPECT_EQ(second[127].x, first[127].x);
    EXPECT_EQ(second[127].y, first[127].y);
    // Row 3, column 3: a little up and to the left; sensor 2 looks along -y.
    double const b = 2.8125 * Pi / 180.0;
    EXPECT_NEAR(second[128 + 27].x, 500.0 * std::cos(b) * std::sin(b) / 1000.0, 1e-5);
    EXPECT_NEAR(second[128 + 27].y, -(500.0 * std::cos(b) * std::cos(b) + 93.5) / 1000.0, 1e-5);
    EXPECT_NEAR(second[128 + 27].z, 500.0 * std::sin(b) / 1000.0, 1e-5);
}

TEST(ToFSensorLines, LinesThatAreNotData) {
    struct Case {
        char const* name;
        std::string bytes;
        int accepted;
        LogLevel level;
        std::string message; // empty: nothing logged
    };
    Case const cases[] = {
        {"sensor number too large", Line("6", 100), 1, LogLevel::WARN,
         "ToFSensor: No fitting Sensor identifier. Value: 6"},
        {"negative sensor number", Line("-1", 100), 1, LogLevel::WARN,
         "ToFSensor: No fitting Sensor identifier. Value: -1"},
        {"one field short", Line("0", 100).substr(4), 0, LogLevel::ERROR,
         "ToFSensor: Vector not inside expected bounds. Size: 64"},
        {"error report", "Sensor 3 Error: no answer\r\n", 0, LogLevel::ERROR, "ToFSensor: Sensor 3 Error: no answer"},
        {"other single field", "booting\r\n", 0, LogLevel::ERROR, ""},
        {"empty line", "\r\n", 0, LogLevel::ERROR, "ToFSensor: Vector not inside expected bounds. Size: 0"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        ToFSensor sensor;
        EXPECT_EQ(Feed(sensor, c.bytes), c.accepted);
        if (c.message.empty()) {
            EXPECT_TRUE(log.Fetch().empty());
        } else {
            EXPECT_TRUE(log.Contains(c.level, c.message));
        }
        // Whatever came before, the next data line is taken, and a line
        // naming no sensor changed no distance.
        ASSERT_EQ(Feed(sensor, Line("3", 0)), 1);
        for (auto const& point : Cloud(sensor)) {
            ASSERT_LT(std::hypot(point.x, point.y), 0.0936);
        }
    }
}

TEST(ToFSensorLines, SeparatorsAndLeftovers) {
    LogCapture log;
    ToFSensor sensor;
    // Repeated separators make no empty fields.
    std::string doubled = Line("0", 7);
    doubled.replace(1, 1, ",,\r,");
    EXPECT_EQ(Feed(sensor, doubled), 1);
    // A field not ended before the line feed of a line that is no data line
    // starts the next line's first field: "1" + "2" names sensor 12.
    EXPECT_EQ(Feed(sensor, "1\n"), 0);
    EXPECT_EQ(Feed(sensor, Line("2", 5)), 1);
    EXPECT_TRUE(log.Contains(LogLevel::WARN, "ToFSensor: No fitting Sensor identifier. Value: 12"));
    // After a data line such a field is dropped: the next line names sensor 4, not 94.
    std::string const unended = Line("0", 5).substr(0, Line("0", 5).size() - 2) + ",9\n";
    EXPECT_EQ(Feed(sensor, unended + Line("4", 5)), 2);
    EXPECT_FALSE(log.Contains(LogLevel::WARN, "ToFSensor: No fitting Sensor identifier. Value: 94"));
    // Lines split over several reads.
    std::string const line = Line("5", 42);
    EXPECT_EQ(Feed(sensor, line.substr(0, 50)), 0);
    EXPECT_EQ(Feed(sensor, line.substr(50)), 1);
}

// A line of the given first field and distance fields (the rest "1").
std::string LineOf(std::string const& identifier, std::vector<std::string> fields) {
    fields.resize(64, "1");
    std::string line = identifier;
    for (auto const& field : fields) {
        line += "," + field;
    }
    return line + "\r\n";
}

TEST(ToFSensorLines, FieldThatIsNoNumberFailsTheRead) {
    ToFSensor sensor;
    ASSERT_EQ(Feed(sensor, Line("0", 100)), 1);
    auto const before = Cloud(sensor);
    for (std::string const& bad :
         {LineOf("x", {}), LineOf("0", {"1", "2", "q"}), LineOf("0", {"99999999999"}), LineOf("0", {"-"})}) {
        SCOPED_TRACE(bad.substr(0, 20));
        EXPECT_EQ(Feed(sensor, bad), -1);
        auto const after = Cloud(sensor);
        ASSERT_EQ(after.size(), before.size());
        for (std::size_t i = 0; i < after.size(); ++i) {
            ASSERT_EQ(after[i].x, before[i].x);
        }
    }
    // Leading blanks and a sign belong to a number; text after the digits is not read.
    EXPECT_EQ(Feed(sensor, LineOf(" +1", {"5mm", "-3"})), 1);
}

TEST(ToFSensorThread, ReadsTheArrayOnAPseudoTerminal) {
    LogCapture log;
    PeerPty peer;
    ToFSensor::Timing timing;
    timing.settle = 1ms;
    timing.portPause = 1ms;
    timing.reconnect = 1ms;
    ToFSensor sensor(timing);
    sensor.Init("Ring", peer.Name());
    sensor.Start();
    ASSERT_TRUE(WaitUntil(
        [&] { return peer.IsRaw() && log.Contains(LogLevel::INFO, "SensorClientToF: Sensors initialized!"); }));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "SensorClientToF: Connected on port: " + peer.Name()));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "ToF Sensor: Connection successful"));
    ASSERT_TRUE(peer.Write(Line("2", 0) + Line("0", 1000)));
    ASSERT_TRUE(WaitUntil([&] {
        auto const cloud = Cloud(sensor);
        return cloud.size() == 384 && cloud[0].x > 0.9f;
    }));
    // A line the sensor cannot read: the port is opened again.
    ASSERT_TRUE(peer.Write(Line("zz", 0)));
    ASSERT_TRUE(
        WaitUntil([&] { return CountStartingWith(log, LogLevel::INFO, "SensorClientToF: Connected on port: ") == 2; }));
    ASSERT_TRUE(WaitUntil([&] {
        return log.Contains(LogLevel::INFO, "SensorClientToF: Sensors initialized!") &&
               CountStartingWith(log, LogLevel::INFO, "SensorClientToF: Sensors initialized!") == 2;
    }));
    ASSERT_TRUE(peer.Write(Line("0", 2000)));
    ASSERT_TRUE(WaitUntil([&] { return Cloud(sensor)[0].x > 1.8f; }));
    sensor.Stop();
}

TEST(ToFSensorThread, StopWhileTheArrayIsSilentOrSettling) {
    PeerPty peer;
    for (auto settle : {1ms, std::chrono::milliseconds(3600000)}) {
        LogCapture log;
        ToFSensor::Timing timing;
        timing.settle = settle;
        timing.portPause = 1ms;
        ToFSensor sensor(timing);
        sensor.Init("Ring", peer.Name());
        sensor.Start();
        ASSERT_TRUE(WaitUntil([&] { return peer.IsRaw(); }));
        sensor.Stop();
        EXPECT_TRUE(Cloud(sensor).empty());
    }
}

TEST(ToFSensorThread, DestroyedWhileReading) {
    LogCapture log;
    PeerPty peer;
    {
        ToFSensor::Timing timing;
        timing.settle = 1ms;
        timing.portPause = 1ms;
        ToFSensor sensor(timing);
        sensor.Init("Ring", peer.Name());
        sensor.Start();
        ASSERT_TRUE(WaitUntil([&] { return peer.IsRaw(); }));
        ASSERT_TRUE(peer.Write(Line("0", 10)));
        ASSERT_TRUE(WaitUntil([&] { return Cloud(sensor).size() == 384; })); // reading
    }
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "ToFSensor Ring stopping"));
}

TEST(ToFSensorThread, NoPort) {
    LogCapture log;
    ToFSensor sensor;
    sensor.Init("Ring", "");
    sensor.Start();
    ASSERT_TRUE(
        WaitUntil([&] { return log.Contains(LogLevel::ERROR, "SensorClientToF: ERROR - could not connect on !"); }));
    sensor.Stop();
}

TEST(ToFSensorThread, DeviceGoneEndsAfterOneRetry) {
    LogCapture log;
    auto peer = std::make_unique<PeerPty>();
    std::string const name = peer->Name();
    ToFSensor::Timing timing;
    timing.settle = 1ms;
    timing.portPause = 1ms;
    timing.reconnect = 1ms;
    ToFSensor sensor(timing);
    sensor.Init("Ring", name);
    sensor.Start();
    ASSERT_TRUE(WaitUntil([&] { return log.Contains(LogLevel::INFO, "SensorClientToF: Sensors initialized!"); }));
    peer.reset();
    ASSERT_TRUE(WaitUntil(
        [&] { return log.Contains(LogLevel::ERROR, "SensorClientToF: ERROR - could not connect on " + name + "!"); }));
    sensor.Stop();
}

} // namespace
} // namespace Tarvik::Sensors
