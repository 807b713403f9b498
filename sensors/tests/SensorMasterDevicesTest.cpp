// The sensor master with its serial and Phidgets sensors: a time-of-flight
// array and a magnetic track sensor on pseudo-terminals, Phidgets inputs and
// the LCD with and without a library behind them.

#include "sensors/SensorMaster.h"
#include "sensors/testpeers/FakePhidgets.h"
#include "sensors/testpeers/Mgs1600Peer.h"
#include "sensors/testpeers/PtyPeer.h"
#include "sensors/testpeers/SensorPeer.h"
#include "sensors/tests/SensorTestSupport.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace Tarvik {
namespace {

using namespace std::chrono_literals;
using Logging::LogLevel;
using Sensors::Test::DataRoot;
using Sensors::Test::FakePhidgets;
using Sensors::Test::WaitUntil;
using Points = SensorMaster::PointList;

// One line of the array: the sensor number and 64 equal distances.
std::string ToFLine(int sensor, int distance) {
    std::string line = std::to_string(sensor);
    for (int i = 0; i < 64; ++i) {
        line += "," + std::to_string(distance);
    }
    return line + "\r\n";
}

SensorMaster::Parts FastParts(std::shared_ptr<Sensors::Phidget::ILibrary> phidgets = nullptr) {
    SensorMaster::Parts parts;
    parts.tofTiming.settle = 1ms;
    parts.tofTiming.portPause = 1ms;
    parts.tofTiming.reconnect = 1ms;
    parts.trackTiming.settle = 1ms;
    parts.trackTiming.portPause = 1ms;
    parts.trackTiming.poll = 2ms;
    parts.phidgets = std::move(phidgets);
    parts.loopPeriod = 5ms;
    return parts;
}

Points Cloud(SensorMaster& master) {
    Points cloud;
    master.GetPointcloud(cloud);
    return cloud;
}

TEST(SensorMasterDevicesThread, SerialSensorsDeliverThroughTheMaster) {
    Tarvik::Test::LogCapture logs;
    DataRoot root;
    Sensors::Test::PtyPeer tof;
    Sensors::Test::Mgs1600Peer track;
    track.SetAnswers("M=0:3", "MGT=5:-7:3", "MGD=1");
    root.WritePlatform("Rover", R"(<Interface>
    <Pointcloud Name="cam" IP="127.0.0.1" Port="1"/>
    <ToF Name="Ring" Type="VL53" ComPort=")" +
                                    tof.Name() + R"("/>
    <TrackingSensor Name="guide" Type="RoboteQ_MGS1600" ComPort=")" +
                                    track.Name() + R"("/>
    <PhidgetCurrent HubID="7" HubPort="1"/>
    <PhidgetVoltage HubID="7" HubPort="2"/>
    <PhidgetDisplay HubID="7" HubPort="3" Contrast="0.4" Brightness="0.9"/>
  </Interface>)");
    SensorMaster master(FastParts());
    ASSERT_EQ(master.Init("Rover", 1.0f), 0);
    EXPECT_TRUE(master.pointcloudActive);
    EXPECT_TRUE(master.tofActive);
    EXPECT_TRUE(master.trackSensorActive);
    // This build's Phidgets library attaches nothing: only the current input's
    // Init opens its channel, and it fails.
    EXPECT_FALSE(master.currentActive);
    EXPECT_TRUE(master.voltageActive);
    EXPECT_TRUE(master.displayActive);
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "Phidget: not available, this build has no libphidget22; no device can "
                                               "attach"));
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "PhidgetCurrentSensor: Failed to initialize current sensor!"));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "PhidgetVoltageSensor: connected to hub #7 on port 2 "));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "ToFSensor: Ring on " + tof.Name()));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Trackingsensor: RoboteQ_MGS1600 on " + track.Name()));
    EXPECT_FALSE(logs.Contains(LogLevel::WARN, "SensorMaster: ToF is not supported by this build, entry skipped"));
    // Time-of-flight, voltage and display are never listed.
    EXPECT_EQ(master.GetSensorList(), "pointcloud tracksensor");
    EXPECT_FALSE(master.GetTrackingSensorActive());
    EXPECT_EQ(master.GetVoltageMV(), -1.0); // the loop does not run yet

    master.StartLoop();
    // The track sensor's answers reach the master's readers.
    ASSERT_TRUE(WaitUntil([&] { return master.GetTrackingSensorOnTarget(); }));
    EXPECT_TRUE(master.GetTrackingSensorActive());
    EXPECT_TRUE(WaitUntil([&] { return master.GetMarker() == std::make_pair(false, true); }));
    EXPECT_TRUE(WaitUntil([&] { return std::abs(master.GetTrackingSensorDirection() - 5.0) < 1e-9; }));
    track.SetAnswers("M=1:0", "MGT=-20:30:0", "MGD=0");
    EXPECT_TRUE(WaitUntil([&] { return master.GetMarker() == std::make_pair(true, false); }));
    EXPECT_TRUE(WaitUntil([&] { return !master.GetTrackingSensorOnTarget(); }));

    // The array's lines become the master's point cloud, ahead of the network client's.
    ASSERT_TRUE(WaitUntil(
        [&] { return tof.IsRaw() && logs.Contains(LogLevel::INFO, "SensorClientToF: Sensors initialized!"); }));
    ASSERT_TRUE(tof.Write(ToFLine(2, 0) + ToFLine(0, 1000)));
    ASSERT_TRUE(WaitUntil([&] {
        Points const cloud = Cloud(master);
        return cloud.size() == 384u && cloud[0].x > 0.9f;
    }));
    EXPECT_FALSE(logs.Contains(LogLevel::WARN, "SensorMaster: No suitable sensor connected or defined in XML-File!"));

    // The loop asks the voltage input, which cannot attach: a known voltage of 0.
    ASSERT_TRUE(WaitUntil(
        [&] { return logs.Contains(LogLevel::INFO, "PhidgetVoltagSensor: Trying to connect... Attempt 0/5"); }));
    EXPECT_EQ(master.GetVoltageMV(), 0.0);
    EXPECT_TRUE(WaitUntil([&] { return logs.Contains(LogLevel::WARN, "PhidgetDisplay: Could not connect"); }));

    // Stop ends every sensor; the flags stay.
    master.Stop();
    EXPECT_FALSE(master.loopRunning);
    EXPECT_FALSE(master.GetTrackingSensorActive());
    EXPECT_EQ(master.GetVoltageMV(), -1.0);
    EXPECT_TRUE(master.tofActive);
    EXPECT_TRUE(master.trackSensorActive);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "TrackingSensor stopped."));
}

TEST(SensorMasterDevicesThread, PhidgetsShowAndReportTheBatteryVoltage) {
    DataRoot root;
    auto phidgets = std::make_shared<FakePhidgets>();
    root.WritePlatform("Cart", R"(<Interface>
    <PhidgetCurrent HubID="7" HubPort="1"/>
    <PhidgetVoltage/>
    <PhidgetDisplay HubID="7" HubPort="3" Contrast="0.4" Brightness="0.9"/>
  </Interface>)");
    Tarvik::Test::LogCapture logs;
    std::shared_ptr<FakePhidgets::Channel> current;
    {
        SensorMaster master(FastParts(phidgets));
        ASSERT_EQ(master.Init("Cart", 1.0f), 0);
        EXPECT_TRUE(master.currentActive);
        EXPECT_TRUE(master.voltageActive);
        EXPECT_TRUE(master.displayActive);
        EXPECT_EQ(master.GetSensorList(), "current");
        EXPECT_TRUE(logs.Contains(LogLevel::INFO,
                                  "PhidgetVoltageSensor: No hubID or port# found in configfile. Trying autoconnect.."));
        current = phidgets->Channels().at(0); // created with the master
        EXPECT_TRUE(current->IsOpen());

        master.StartLoop();
        // The voltage input connects on the loop's thread; the library then reports volts.
        std::shared_ptr<FakePhidgets::Channel> voltage;
        ASSERT_TRUE(WaitUntil([&] {
            for (auto const& channel : phidgets->Channels()) {
                std::lock_guard<std::mutex> lock(channel->mutex);
                if (channel != current && channel->handler && channel->open) {
                    voltage = channel;
                }
            }
            return voltage != nullptr;
        }));
        voltage->Change(24.5);
        ASSERT_TRUE(WaitUntil([&] { return master.GetVoltageMV() == 24500.0; }));

        // The display shows the voltage in volts and the cycle's texts.
        auto shows = [&](std::string const& prefix) {
            for (auto const& channel : phidgets->Channels()) {
                for (auto const& text : channel->Texts()) {
                    if (text.text.rfind(prefix, 0) == 0) {
                        return true;
                    }
                }
            }
            return false;
        };
        EXPECT_TRUE(WaitUntil([&] { return shows("Voltage: 24.5 V"); }));
        // Each redraw takes the texts the cycle handed over since the last one.
        EXPECT_TRUE(WaitUntil([&] {
            master.SetMotionMode("Auto");
            master.SetErrorState("E12");
            return shows("Auto E12");
        }));
        master.Stop();
        EXPECT_EQ(master.GetVoltageMV(), -1.0);
    }
    // The master's end closes the current input.
    EXPECT_FALSE(current->IsOpen());
}

// A step in which a thread of the sensor master waits until the test opens
// it; it records that the thread came and that it went on.
class Gate {
public:
    void Pass() {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Entered = true;
        m_Changed.notify_all();
        m_Changed.wait(lock, [this] { return m_Open; });
        m_Left = true;
    }
    bool WaitEntered() {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, 10s, [this] { return m_Entered; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Open = true;
        m_Changed.notify_all();
    }
    bool Left() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Left;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Entered{false};
    bool m_Open{false};
    bool m_Left{false};
};

// The voltage input's channel is created on the sensor loop's thread: here
// that thread waits in the gate first.
class GatedPhidgets : public FakePhidgets {
public:
    Sensors::Phidget::ReturnCode CreateVoltageInput(std::unique_ptr<Sensors::Phidget::IValueInput>& out) override {
        gate.Pass();
        return FakePhidgets::CreateVoltageInput(out);
    }
    Gate gate;
};

// The sensor loop (held in the voltage input's connection) and the contour
// client's network loop (held in its clock, once connected) are busy when the
// stop comes: Stop returns only after both threads have gone on and ended.
TEST(SensorMasterDevicesThread, StopReturnsOnlyOnceEveryThreadItStartedHasEnded) {
    DataRoot root;
    Sensors::Test::SensorPeer peer;
    auto phidgets = std::make_shared<GatedPhidgets>();
    root.WritePlatform("Busy", R"(<Interface>
    <Contour Name="net" IP="127.0.0.1" Port=")" +
                                   std::to_string(peer.Port()) +
                                   R"(" Simulated="false"/>
    <PhidgetVoltage HubID="7" HubPort="2"/>
  </Interface>)");
    Gate clock;
    SensorMaster master(FastParts(phidgets));
    // Whatever happens below, the gates open before the master ends.
    struct OpenAtEnd {
        Gate& a;
        Gate& b;
        ~OpenAtEnd() {
            a.Open();
            b.Open();
        }
    } const openAtEnd{clock, phidgets->gate};
    ASSERT_EQ(master.Init("Busy", 1.0f), 0);
    ASSERT_TRUE(master.contourActive);
    ASSERT_TRUE(master.voltageActive);
    master.contourClient.SetClock([&clock] {
        clock.Pass();
        return int64_t{0};
    });
    master.StartLoop();
    ASSERT_TRUE(phidgets->gate.WaitEntered()) << "the sensor loop did not connect its voltage input";
    ASSERT_TRUE(clock.WaitEntered()) << "the contour client did not connect";

    std::atomic<bool> returned{false};
    bool bothLeft = false;
    std::thread stopper([&] {
        master.Stop();
        bothLeft = phidgets->gate.Left() && clock.Left();
        returned = true;
    });
    // Held in the gates, the threads cannot end: the stop waits for them.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(returned.load()) << "Stop returned while the sensor threads were still busy";
    phidgets->gate.Open();
    clock.Open();
    stopper.join();
    EXPECT_TRUE(bothLeft) << "a thread was still in its step when Stop returned";
    EXPECT_FALSE(master.loopRunning);
    // A new start runs the loops again.
    master.StartLoop();
    EXPECT_TRUE(WaitUntil([&] { return peer.Connections() >= 2; }));
    master.Stop();
}

TEST(SensorMaster, TrackSensorSwitchedAtRunTime) {
    Tarvik::Test::LogCapture logs;
    SensorMaster master;
    master.ActivateMagTrack();
    EXPECT_TRUE(master.trackSensorActive);
    EXPECT_EQ(master.GetSensorList(), "tracksensor");
    master.ActivateMagTrack();                      // already active: nothing
    EXPECT_FALSE(master.GetTrackingSensorActive()); // it runs once the loop starts
    master.DeactivateMagTrack();
    EXPECT_FALSE(master.trackSensorActive);
    EXPECT_EQ(master.GetSensorList(), "");
}

} // namespace
} // namespace Tarvik
