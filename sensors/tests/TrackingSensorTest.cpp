/*
 * Checks the tracking sensor on two levels. The parse and direction tests run on the test's own
 * thread: they hand reply text to ParseMessage and read the result through the getters and
 * FindTrack. The thread tests give the sensor a port with Init, call Start, wait with WaitUntil
 * for a getter or a log entry to show progress, and then call Stop. GetDirection is more than a
 * getter: it works out the direction from the stored branch positions and trackMode and may change
 * trackMode, so the number and order of its calls matter.
 */
#include "sensors/TrackingSensor.h"

#include "sensors/testpeers/Mgs1600Peer.h"
#include "sensors/tests/SensorTestSupport.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace Tarvik::Sensors {
namespace {

using namespace std::chrono_literals;
using Logging::LogLevel;
using Tarvik::Test::LogCapture;
using Test::CountStartingWith;
using Test::WaitUntil;

// Pauses of a millisecond or two let the thread tests finish well inside WaitUntil's default
// deadline of ten seconds.
TrackingSensor::Timing FastTiming() {
    TrackingSensor::Timing timing;
    timing.settle = 1ms;
    timing.portPause = 1ms;
    timing.poll = 2ms;
    return timing;
}

// Passes the length along with the text, so bytes behind an embedded zero are still within the
// range given to ParseMessage.
int Parse(TrackingSensor& sensor, std::string const& text) {
    return sensor.ParseMessage(text.c_str(), static_cast<int>(text.size()));
}

// The device's echo of the query precedes its answer in the same text. Of 5 and -7 the direction
// is 5, the one nearer to zero. The track answer alone sets neither the found flag nor the
// markers, even though its third value is 3.
TEST(TrackingSensorParse, EchoedTrackQueryStoresBothBranches) {
    TrackingSensor sensor;
    EXPECT_EQ(Parse(sensor, "?MGT\rMGT=5:-7:3\r"), 0);
    EXPECT_FALSE(sensor.GetTargetFound());
    EXPECT_EQ(sensor.GetMarkerFound(), std::make_pair(false, false));
    EXPECT_NEAR(sensor.GetDirection(), 5.0, 1e-9);
}

// Values count as set when they are not zero: M=0:3 gives the markers false and true, and MGD=7
// gives found. In the second case 0x10 is 16 and -010 is octal for -8, so the nearer branch is -8.
// What was read before a malformed answer is kept, as the markers of M=1:1 show, while the
// malformed answer itself stores nothing.
TEST(TrackingSensorParse, RepliesOfOnePass) {
    struct Case {
        std::string text;
        int result;
        bool found;
        std::pair<bool, bool> markers;
        double direction;
    };
    Case const cases[] = {
        {"?M\rM=0:3\r?MGT\rMGT=-12:40:1\r?MGD\rMGD=1\r", 0, true, {false, true}, -12.0},
        // numbers in hexadecimal and octal
        {"?MGT\rMGT=0x10:-010:0\r?MGD\rMGD=0x1\r", 0, true, {false, false}, -8.0},
        // a malformed answer stops the parse; the found flag after it is not taken
        {"?MGT\rMGT=5:-7\r?MGD\rMGD=1\r", -1, false, {false, false}, 0.0},
        {"?M\rM=1:1\r?MGT\rMGT=abc\r?MGD\rMGD=1\r", -1, false, {true, true}, 0.0},
        // a value beyond 32 bits does not convert
        {"?MGD\rMGD=99999999999\r", -1, false, {false, false}, 0.0},
        // unknown tokens and empty ones between repeated question marks
        {"??FOO\r??MGD\rMGD=7\r?", 0, true, {false, false}, 0.0},
        // the text ends at the first zero byte
        {std::string("?MGD\rMGD=0\r\0?MGD\rMGD=1\r", 24), 0, false, {false, false}, 0.0},
    };
    // A new sensor for each case, so that flags stored by one text cannot satisfy the next.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        TrackingSensor sensor;
        EXPECT_EQ(Parse(sensor, c.text), c.result);
        EXPECT_EQ(sensor.GetTargetFound(), c.found);
        EXPECT_EQ(sensor.GetMarkerFound(), c.markers);
        EXPECT_NEAR(sensor.GetDirection(), c.direction, 1e-9);
    }
}

TEST(TrackingSensorParse, FieldStrengthsNeedAllSixteenValues) {
    TrackingSensor sensor;
    std::string fifteen = "?MZ\rMZ=";
    std::string sixteen = "?MZ\rMZ=";
    for (int i = 0; i < 16; ++i) {
        if (i < 15) {
            fifteen += std::to_string(i) + (i < 14 ? ":" : "\r");
        }
        sixteen += std::to_string(i) + (i < 15 ? ":" : "\r");
    }
    // The incomplete answer must store nothing: had its values 0 to 14 been taken, FindTrack would
    // return 14 here.
    EXPECT_EQ(Parse(sensor, fifteen), -1);
    EXPECT_EQ(sensor.FindTrack(), 0); // all zero: the first one
    EXPECT_EQ(Parse(sensor, sixteen), 0);
    EXPECT_EQ(sensor.FindTrack(), 15);
    // In the mode a new sensor starts with, GetDirection would replace 87.5 with a branch
    // position, which is 0 because no track answer was parsed.
    sensor.trackMode = 7; // a mode that leaves the direction as FindTrack set it
    EXPECT_DOUBLE_EQ(sensor.GetDirection(), 87.5);
    EXPECT_FALSE(sensor.GetTargetFound()); // the largest, 15, is not above 30
}

// 31 is the smallest whole strength above the limit of 30, so this is the lower edge of a found
// track.
TEST(TrackingSensorParse, FindTrackSetsDirectionAndFound) {
    TrackingSensor sensor;
    EXPECT_EQ(Parse(sensor, "?MZ\rMZ=0:0:0:0:0:0:0:0:0:0:0:0:0:0:0:31\r"), 0);
    EXPECT_EQ(sensor.FindTrack(), 15);
    EXPECT_TRUE(sensor.GetTargetFound());
    // FindTrack's direction stays until the next direction update, which
    // takes the branch positions (both 0 here).
    EXPECT_DOUBLE_EQ(sensor.GetDirection(), 0.0);
}

TEST(TrackingSensorParse, OnlyTheLengthGivenIsRead) {
    TrackingSensor sensor;
    std::string const text = "?MGD\rMGD=1\r";
    EXPECT_EQ(sensor.ParseMessage(text.c_str(), 9), -1); // "?MGD\rMGD=" without its value
    EXPECT_FALSE(sensor.GetTargetFound());
    // 500 question marks, which make only empty tokens, and then an 11-byte exchange whose last
    // carriage return is the final byte of the given length.
    std::string full(511, '?');
    full.replace(500, 11, "?MGD\rMGD=1\r");
    EXPECT_EQ(sensor.ParseMessage(full.c_str(), 511), 0);
    EXPECT_TRUE(sensor.GetTargetFound());
}

// Mode 0 follows the right branch, 1 the left and 2 the one nearer to zero. Positions more than 20
// apart are a fork; once they come together again the mode falls back to 2. In the second case 30
// and 5 are 25 apart, so the next step still returns the left 8 but leaves mode 2, and the same
// positions then give 5.
TEST(TrackingSensorDirection, ModesAndForks) {
    struct Step {
        int setMode; // -1 leaves the mode
        int left;
        int right;
        double direction;
        int modeAfter;
    };
    struct Case {
        char const* name;
        std::vector<Step> steps;
    };
    Case const cases[] = {
        {"nearer branch, equal magnitude takes left", {{2, 10, -10, 10.0, 2}, {-1, 12, -3, -3.0, 2}}},
        {"left branch through a fork and back", {{1, 30, 5, 30.0, 1}, {-1, 8, 5, 8.0, 2}, {-1, 8, 5, 5.0, 2}}},
        {"right branch through a fork and back", {{0, 40, -5, -5.0, 0}, {-1, 0, -4, -4.0, 2}}},
        {"a difference of exactly 20 is no fork", {{1, 25, 5, 25.0, 1}, {-1, 7, 5, 7.0, 1}}},
        {"merged without a fork keeps the mode", {{1, 3, 1, 3.0, 1}}},
        {"unknown mode keeps the direction", {{2, 6, 9, 6.0, 2}, {7, 50, 60, 6.0, 7}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TrackingSensor sensor;
        for (auto const& step : c.steps) {
            if (step.setMode >= 0) {
                sensor.trackMode = step.setMode;
            }
            Parse(sensor, "?MGT\rMGT=" + std::to_string(step.left) + ":" + std::to_string(step.right) + ":0\r");
            // One call per step, made before the mode is read, because the call itself moves the
            // mode on. A second call after the left fork has closed would already give 5 instead
            // of 8.
            EXPECT_NEAR(sensor.GetDirection(), step.direction, 1e-9);
            EXPECT_EQ(sensor.trackMode.load(), step.modeAfter);
        }
    }
}

TEST(TrackingSensorThread, NoPortConfigured) {
    LogCapture log;
    TrackingSensor sensor(FastTiming());
    sensor.Init("RoboteQ_MGS1600", "");
    sensor.Start();
    ASSERT_TRUE(
        WaitUntil([&] { return log.Contains(LogLevel::ERROR, "TrackingSensor: ERROR - could not connect on !"); }));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "TrackingSensor: na connecting on ..."));
    // Needs no wait: the sensor must already count as not running when the connection error is
    // logged.
    EXPECT_FALSE(sensor.IsRunning());
    EXPECT_FALSE(sensor.GetTargetFound());
    EXPECT_DOUBLE_EQ(sensor.GetDirection(), 0.0);
    sensor.Stop();
    EXPECT_FALSE(log.Contains(LogLevel::INFO, "TrackingSensor TrackingSensor stopping"));
}

// A missing path, a regular file and a directory fail at different points, each with its own
// message, but end in the same final error. Waiting for that last entry means the earlier one can
// be checked directly.
TEST(TrackingSensorThread, PortsThatCannotBeSetUp) {
    Tarvik::Test::TempDir dir;
    std::ofstream(dir / "plain") << "x";
    struct Case {
        std::string port;
        LogLevel level;
        std::string message;
    };
    Case const cases[] = {
        {(dir / "missing").string(), LogLevel::WARN,
         "TrackingSensor: Trying serial port " + (dir / "missing").string() + " - does not exist"},
        {(dir / "plain").string(), LogLevel::ERROR, "Error: device is not a tty..."},
        {dir.Path().string(), LogLevel::WARN, "TrackingSensor: Port not available"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.port);
        // A new log per case matters because two of the messages do not name the port. Declared
        // before the sensor, it also outlives it.
        LogCapture log;
        TrackingSensor sensor(FastTiming());
        sensor.Init("RoboteQ_MGS1600", c.port);
        sensor.Start();
        ASSERT_TRUE(WaitUntil([&] {
            return log.Contains(LogLevel::ERROR, "TrackingSensor: ERROR - could not connect on " + c.port + "!");
        }));
        EXPECT_TRUE(log.Contains(c.level, c.message));
        EXPECT_FALSE(sensor.IsRunning());
    }
}

TEST(TrackingSensorThread, PollsTheDeviceAndReadsItsAnswers) {
    LogCapture log;
    Tarvik::Sensors::Test::Mgs1600Peer peer;
    peer.SetAnswers("M=0:3", "MGT=5:-7:3", "MGD=1");
    TrackingSensor sensor(FastTiming());
    sensor.Init("RoboteQ_MGS1600", peer.Name());
    sensor.Start();
    ASSERT_TRUE(WaitUntil([&] { return sensor.GetTargetFound(); }));
    EXPECT_TRUE(sensor.IsRunning());
    // Each value gets its own wait, so the test does not depend on the order in which the answers
    // arrive.
    EXPECT_TRUE(WaitUntil([&] { return sensor.GetMarkerFound() == std::make_pair(false, true); }));
    EXPECT_TRUE(WaitUntil([&] { return std::abs(sensor.GetDirection() - 5.0) < 1e-9; }));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "TrackingSensor: Connection successful"));

    peer.SetAnswers("M=1:0", "MGT=-20:30:0", "MGD=0");
    EXPECT_TRUE(WaitUntil([&] { return !sensor.GetTargetFound(); }));
    EXPECT_TRUE(WaitUntil([&] { return std::abs(sensor.GetDirection() + 20.0) < 1e-9; }));

    sensor.Stop();
    EXPECT_FALSE(sensor.IsRunning());
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "TrackingSensor TrackingSensor stopping"));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "TrackingSensor stopped."));

    // The queries go out in passes of three, each without a terminating zero.
    // The peer may still be collecting the last pass's bytes.
    std::string const pass = "?M\r?MGT\r?MGD\r";
    // A pass is 13 bytes. The wait also succeeds at 0 or after the first pass alone, so the size
    // check that follows asks for at least 26.
    ASSERT_TRUE(WaitUntil([&] { return peer.Pty().Received().size() % pass.size() == 0; }));
    std::string const received = peer.Pty().Received();
    ASSERT_GE(received.size(), 2 * pass.size());
    for (std::size_t i = 0; i + pass.size() <= received.size(); i += pass.size()) {
        ASSERT_EQ(received.substr(i, pass.size()), pass) << "at " << i;
    }
}

TEST(TrackingSensorThread, StartsAgainAfterStop) {
    Tarvik::Sensors::Test::Mgs1600Peer peer;
    TrackingSensor sensor(FastTiming());
    sensor.Init("RoboteQ_MGS1600", peer.Name());
    for (int round = 0; round < 2; ++round) {
        peer.SetAnswers("M=0:0", "MGT=0:0:0", round == 0 ? "MGD=1" : "MGD=2");
        sensor.Start();
        sensor.Start(); // a second Start while it runs changes nothing
        ASSERT_TRUE(WaitUntil([&] { return sensor.IsRunning() && sensor.GetTargetFound(); }));
        sensor.Stop();
        EXPECT_FALSE(sensor.IsRunning());
        // Clears the found flag left by this round. Otherwise the second round's wait could
        // succeed on the old value before any new answer was read. The sensor is stopped, so
        // nothing else is parsing.
        Parse(sensor, "?MGD\rMGD=0\r");
    }
}

// With a pause of one hour, Stop has to interrupt the wait or the test would hang. No query may go
// out before the pause is over.
TEST(TrackingSensorThread, StopDuringTheStartPauseIsPrompt) {
    Tarvik::Sensors::Test::Mgs1600Peer peer;
    TrackingSensor::Timing timing = FastTiming();
    timing.settle = 1h;
    TrackingSensor sensor(timing);
    sensor.Init("RoboteQ_MGS1600", peer.Name());
    sensor.Start();
    sensor.Stop();
    EXPECT_FALSE(sensor.IsRunning());
    EXPECT_TRUE(peer.Pty().Received().empty());
}

TEST(TrackingSensorThread, DeadPortIsReportedOncePerPeriod) {
    LogCapture log;
    // Atomic because the test changes the time while the sensor's thread may be reading it through
    // the clock. Both are declared before the sensor, so they outlive it.
    std::atomic<int64_t> nowMs{0};
    auto clock = [&] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(nowMs.load())); };
    Tarvik::Sensors::Test::Mgs1600Peer peer;
    TrackingSensor sensor(FastTiming(), clock);
    sensor.Init("RoboteQ_MGS1600", peer.Name());
    sensor.Start();
    ASSERT_TRUE(WaitUntil([&] { return sensor.IsRunning(); }));
    peer.Pty().CloseMaster();
    std::string const prefix = "TrackingSensor: Failed to send part 1 of message: ";
    ASSERT_TRUE(WaitUntil([&] { return CountStartingWith(log, LogLevel::ERROR, prefix) == 1; }));
    // The clock stands still at 0, so the number of reports must stay at one however many writes
    // fail in this time.
    std::this_thread::sleep_for(50ms); // many more failing passes
    EXPECT_EQ(CountStartingWith(log, LogLevel::ERROR, prefix), 1);
    // Moves the clock ten seconds on, enough for a second report. It then stands still again,
    // which is why the count is still two after Stop.
    nowMs = 10000;
    ASSERT_TRUE(WaitUntil([&] { return CountStartingWith(log, LogLevel::ERROR, prefix) == 2; }));
    bool counted = false;
    for (auto const& entry : log.Fetch()) {
        if (entry.message.find("failed writes since the last report)") != std::string::npos) {
            counted = true;
        }
    }
    EXPECT_TRUE(counted);
    sensor.Stop();
    EXPECT_EQ(CountStartingWith(log, LogLevel::ERROR, prefix), 2);
}

} // namespace
} // namespace Tarvik::Sensors
