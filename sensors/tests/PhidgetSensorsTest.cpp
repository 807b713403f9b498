/*
 * Runs the Phidget current sensor, voltage sensor and status display mostly against a fake
 * library, so that attachment, refusals and value changes can be scripted. A test queues open
 * results first, then lets the object open channels, and reaches the newest channel through Last()
 * to push values or to read what was recorded. The sensors are called directly, while the display
 * draws on its own thread, so its tests poll with WaitUntil before they look at results. Log texts
 * are compared literally, spelling included, so rewording a message in the sensors breaks these
 * tests.
 */
#include "sensors/PhidgetCurrentSensor.h"
#include "sensors/PhidgetDisplay.h"
#include "sensors/PhidgetVoltageSensor.h"

#include "sensors/testpeers/FakePhidgets.h"
#include "sensors/tests/SensorTestSupport.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>

namespace Tarvik::Sensors {
namespace {

using namespace std::chrono_literals;
using Logging::LogLevel;
using Tarvik::Test::LogCapture;
using Test::FakePhidgets;
using Test::WaitUntil;

TEST(PhidgetSensors, CurrentInputAutoconnects) {
    LogCapture log;
    auto phidgets = std::make_shared<FakePhidgets>();
    PhidgetCurrentSensor sensor(phidgets);
    // A hub serial of -1 selects autoconnect even though port 2 is given. The port must then not
    // reach the channel, which is why hubPort is still -1000 below.
    ASSERT_TRUE(sensor.Init(-1, 2));
    EXPECT_TRUE(log.Contains(LogLevel::INFO,
                             "PhidgetCurrentSensor: No hubID or port# found in configfile. Trying autoconnect..."));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "PhidgetCurrentSensor: Current sensor connected"));
    auto const channel = phidgets->Last();
    EXPECT_EQ(channel->hubPort, -1000); // not addressed
    EXPECT_EQ(channel->serialNumber, -1000);
    EXPECT_EQ(channel->timeout, 5000ms);
    channel->Change(1.25);
    EXPECT_DOUBLE_EQ(sensor.GetSensorReading(), 1.25);
    sensor.Close();
    channel->Change(3.0); // closed: no more reports
    // Close keeps the last value: 1.25 stays readable, and neither 3.0 nor a reset to 0 may show
    // up.
    EXPECT_DOUBLE_EQ(sensor.GetSensorReading(), 1.25);
}

TEST(PhidgetSensors, CurrentInputOnAGivenHubPort) {
    LogCapture log;
    auto phidgets = std::make_shared<FakePhidgets>();
    PhidgetCurrentSensor sensor(phidgets);
    ASSERT_TRUE(sensor.Init(561234, 3));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "PhidgetCurrentSensor: Connecting to hub #561234 on port 3 "));
    EXPECT_EQ(phidgets->Last()->hubPort, 3);
    EXPECT_EQ(phidgets->Last()->serialNumber, 561234);
}

TEST(PhidgetSensors, CurrentInputThatDoesNotAttach) {
    LogCapture log;
    auto phidgets = std::make_shared<FakePhidgets>();
    // A nonzero result makes the open fail. The current sensor opens its channel inside Init, so
    // the failure is already visible in Init's return value.
    phidgets->QueueOpenResults({0x0d});
    PhidgetCurrentSensor sensor(phidgets);
    EXPECT_FALSE(sensor.Init(-1, -1));
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "PhidgetCurrentSensor: Failed to initialize current sensor!"));
}

TEST(PhidgetSensors, WithoutTheLibraryNothingAttaches) {
    LogCapture log;
    PhidgetCurrentSensor current;
    EXPECT_FALSE(current.Init(-1, -1));
    PhidgetVoltageSensor voltage;
    voltage.Init(-1, -1);
    // The read is what makes the voltage sensor try to attach, as its Init opens nothing. Without
    // this call its share of the logged errors would be absent.
    EXPECT_DOUBLE_EQ(voltage.GetVoltageMV(), 0.0);
    // The count is exact and covers both sensors together, so an additional ERROR line on either
    // path fails the test.
    EXPECT_EQ(log.Count(LogLevel::ERROR), 3);
    EXPECT_TRUE(
        log.Contains(LogLevel::ERROR, "Phidget: not available, this build has no libphidget22; no device can attach"));
}

TEST(PhidgetSensors, VoltageInputConnectsOnRead) {
    LogCapture log;
    auto phidgets = std::make_shared<FakePhidgets>();
    // Only one result is queued. Once the queue is empty the fake lets opens succeed, so the first
    // attempt fails and the second attaches.
    phidgets->QueueOpenResults({0x0d});
    PhidgetVoltageSensor sensor(phidgets);
    // True here only means that Init accepted its arguments; no channel has been opened yet.
    ASSERT_TRUE(sensor.Init(-1, -1));
    EXPECT_DOUBLE_EQ(sensor.GetLastVoltage(), 0.0); // the cycle's reader makes no attempt
    EXPECT_TRUE(phidgets->Channels().empty());      // neither does Init
    // The first read opens a channel, fails and reports 0.0. The logged attempt number starts at
    // 0.
    EXPECT_DOUBLE_EQ(sensor.GetVoltageMV(), 0.0);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "PhidgetVoltagSensor: Trying to connect... Attempt 0/5"));
    EXPECT_DOUBLE_EQ(sensor.GetVoltageMV(), 0.0); // the second attempt attaches
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "PhidgetVoltagSensor: Trying to connect... Attempt 1/5"));
    // Each attempt creates a new channel and the fake keeps the failed ones, so index 0 is the
    // failed attempt and Last() the attached one.
    ASSERT_EQ(phidgets->Channels().size(), 2u);
    EXPECT_FALSE(phidgets->Channels()[0]->IsOpen()); // the failed attempt's handle was released
    // The value arrives through a change report. Until the first one, an attached sensor still
    // reads 0.0, as the second read showed.
    phidgets->Last()->Change(24.56);
    EXPECT_DOUBLE_EQ(sensor.GetVoltageMV(), 24.56);
    EXPECT_DOUBLE_EQ(sensor.GetLastVoltage(), 24.56);
    EXPECT_EQ(phidgets->Channels().size(), 2u); // connected: no further attempt
}

TEST(PhidgetSensors, VoltageInputGivesUpAfterFiveAttempts) {
    LogCapture log;
    auto phidgets = std::make_shared<FakePhidgets>();
    phidgets->QueueOpenResults({1, 1, 1, 1, 1});
    PhidgetVoltageSensor sensor(phidgets);
    sensor.Init(7, 1);
    // Eight reads against five queued failures: reads 1 to 5 log attempts 0 to 4, and reads 6 to 8
    // must open nothing, which leaves five channels.
    for (int i = 0; i < 8; ++i) {
        EXPECT_DOUBLE_EQ(sensor.GetVoltageMV(), 0.0);
    }
    EXPECT_EQ(phidgets->Channels().size(), 5u);
    EXPECT_EQ(phidgets->Last()->hubPort, 1);
    EXPECT_EQ(phidgets->Last()->serialNumber, 7);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "PhidgetVoltagSensor: Trying to connect... Attempt 4/5"));
    EXPECT_FALSE(sensor.IsRunning());
    EXPECT_DOUBLE_EQ(sensor.GetLastVoltage(), 0.0);
    // Init starts the count again; the next channel attaches.
    sensor.Init(7, 1);
    EXPECT_TRUE(sensor.IsRunning());
    // This read only makes the connection. Without it Last() would still be the fifth failed
    // channel, and the change below would go to the wrong one.
    sensor.GetVoltageMV();
    phidgets->Last()->Change(12.0);
    EXPECT_DOUBLE_EQ(sensor.GetVoltageMV(), 12.0);
}

// The texts of one redraw, in the order written.
struct Screen {
    // Screens() fills these fields by position, so their order must stay the order in which the
    // display writes its lines.
    std::string title;
    std::string voltage;
    std::string message;
    std::string status;
};

std::vector<Screen> Screens(std::vector<FakePhidgets::Text> const& texts) {
    std::vector<Screen> screens;
    // Takes the texts four at a time and drops an incomplete redraw at the end: 10 texts give 2
    // screens. Writing the test as i + 4 <= size also keeps an empty list from wrapping around,
    // which size - 4 would do.
    for (std::size_t i = 0; i + 4 <= texts.size(); i += 4) {
        screens.push_back({texts[i].text, texts[i + 1].text, texts[i + 2].text, texts[i + 3].text});
    }
    return screens;
}

TEST(PhidgetDisplayThread, RedrawsTheStatusScreen) {
    LogCapture log;
    auto phidgets = std::make_shared<FakePhidgets>();
    // Atomic because the callback can be run by the display's thread. It delivers one message and
    // then reports an empty queue.
    std::atomic<int> asked{0};
    PhidgetDisplay display(phidgets, 1ms, [&](std::string* out) {
        if (asked++ == 0) {
            *out = "Hello";
            return true;
        }
        return false;
    });
    display.Init(-1, -1, 0.4, 0.8);
    // Voltage, mode and error are set before Start so that the very first redraw already carries
    // them; the check for screen 0 depends on it.
    display.SetVoltage(24.56);
    display.SetMotionMode("Auto");
    display.SetErrorMsg("E12");
    display.Start();
    // Last() is tested before it is used, because no channel exists until the thread has tried to
    // connect.
    ASSERT_TRUE(WaitUntil([&] { return phidgets->Last() && phidgets->Last()->Flushes() >= 24; }));
    display.Stop();
    EXPECT_FALSE(display.IsRunning());
    EXPECT_TRUE(
        log.Contains(LogLevel::INFO, "PhidgetDisplay: No hubID or port# found in configfile. Trying autoconnect..."));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "PhidgetDisplay: Connection succesful!"));

    auto const channel = phidgets->Last();
    EXPECT_DOUBLE_EQ(channel->contrast, 0.4);
    EXPECT_TRUE(channel->autoFlush);
    EXPECT_FALSE(channel->IsOpen());
    auto const backlight = channel->Backlight();
    // At least two backlight settings are expected: the brightness from Init when connecting, and
    // 0 when Stop switches the light off.
    ASSERT_GE(backlight.size(), 2u);
    EXPECT_DOUBLE_EQ(backlight.front(), 0.8);
    EXPECT_DOUBLE_EQ(backlight.back(), 0.0);

    auto const texts = channel->Texts();
    // The vertical position repeats every four texts. Text 5, for example, is the voltage line of
    // the second redraw: 5 % 4 = 1, so y is 20.
    int const LineY[] = {0, 20, 35, 50};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(texts[i].font, 5);
        EXPECT_EQ(texts[i].x, 5);
        EXPECT_EQ(texts[i].y, LineY[i % 4]);
    }
    auto const screens = Screens(texts);
    // The message shows on screens 0 to 20 and is gone on screen 21, so 22 screens are the least
    // that prove both. Waiting for 24 flushes leaves some slack.
    ASSERT_GE(screens.size(), 22u);
    // Expected padding behind the message and status texts. With mode and error both empty, the
    // space that separates them remains, so the status is one space plus these 31.
    std::string const blanks(31, ' ');
    char const spinner[] = {'|', '/', '-', '\\'};
    for (std::size_t i = 0; i < screens.size(); ++i) {
        SCOPED_TRACE(i);
        // The spinner advances by one character per redraw and wraps after four, so screen 5 shows
        // '/'.
        EXPECT_EQ(screens[i].title, std::string("Vorlisk        ") + spinner[i % 4]);
        EXPECT_EQ(screens[i].voltage, "Voltage: 24.6 V");
        // The message stays 20 updates after the queue gave it.
        EXPECT_EQ(screens[i].message, i <= 20 ? "Msg: Hello" + blanks : "Msg:");
        // Motion mode and error show once.
        EXPECT_EQ(screens[i].status, i == 0 ? "Auto E12" + blanks : " " + blanks);
    }
}

TEST(PhidgetDisplayThread, VoltageField) {
    struct Case {
        double voltage;
        std::string line;
    };
    // The number has one decimal and is padded to four characters: 5.0 becomes " 5.0", while 24.56
    // is rounded to "24.6" and fills the width. Zero is printed like any other value.
    for (auto const& c : {Case{5.0, "Voltage:  5.0 V"}, Case{24.56, "Voltage: 24.6 V"}, Case{0.0, "Voltage:  0.0 V"}}) {
        auto phidgets = std::make_shared<FakePhidgets>();
        // With an hour between updates only the first redraw matters here. The test can finish
        // only because Stop ends that wait early.
        PhidgetDisplay display(phidgets, 1h, [](std::string*) { return false; });
        display.Init(1, 2, 0.5, 1.0);
        display.SetVoltage(c.voltage);
        display.Start();
        ASSERT_TRUE(WaitUntil([&] { return phidgets->Last() && phidgets->Last()->Flushes() >= 1; }));
        display.Stop();
        // Index 1 is the voltage line, the second text of a redraw. at() throws if it was never
        // written, which fails the test instead of reading past the end.
        EXPECT_EQ(phidgets->Last()->Texts().at(1).text, c.line);
        EXPECT_EQ(phidgets->Last()->hubPort, 2);
        EXPECT_EQ(phidgets->Last()->serialNumber, 1);
    }
}

TEST(PhidgetDisplayThread, ConnectionFailures) {
    struct Case {
        char const* name;
        int hubSerial;
        // Results for the opens, in order; an empty queue lets the open succeed. 0x0d appears in
        // the log messages as decimal 13.
        std::deque<Phidget::ReturnCode> open;
        Phidget::ReturnCode lcd[4]; // hub port, contrast, auto flush, backlight
        LogLevel level;
        std::string message;
        // Tells a fatal refusal from a tolerated one. A refused hub port, attachment or brightness
        // ends the thread, while refused contrast or auto flush is only logged and drawing goes
        // on.
        bool connects;
    };
    // A serial of 5 takes the addressed path and -1 autoconnect. The same open failure, 13, is
    // worded differently on each, so both are listed.
    Case const cases[] = {
        {"hub port rejected", 5, {}, {3, 0, 0, 0}, LogLevel::ERROR, "PhidgetDisplay: Could not set hub port: 3", false},
        {"addressed, no attachment",
         5,
         {0x0d},
         {0, 0, 0, 0},
         LogLevel::ERROR,
         "PhidgetDisplay: Could not wait for attachment: 13",
         false},
        {"autoconnect, no attachment",
         -1,
         {0x0d},
         {0, 0, 0, 0},
         LogLevel::ERROR,
         "PhidgetDisplay: Could not open for attachment: 13",
         false},
        {"brightness refused",
         5,
         {},
         {0, 0, 0, 9},
         LogLevel::WARN,
         "PhidgetDisplay: Could not set brightness: 9",
         false},
        {"contrast refused", 5, {}, {0, 4, 0, 0}, LogLevel::WARN, "PhidgetDisplay: Could not set contrast: 4", true},
        {"auto flush refused",
         5,
         {},
         {0, 0, 6, 0},
         LogLevel::WARN,
         "PhidgetDisplay: Could not set auto flush: 6",
         true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew for each case, so a message logged by an earlier case cannot satisfy this
        // one.
        LogCapture log;
        auto phidgets = std::make_shared<FakePhidgets>();
        phidgets->QueueOpenResults(c.open);
        phidgets->SetLcdResults(c.lcd[0], c.lcd[1], c.lcd[2], c.lcd[3]);
        PhidgetDisplay display(phidgets, 1h, [](std::string*) { return false; });
        display.Init(c.hubSerial, 1, 0.5, 1.0);
        display.Start();
        if (c.connects) {
            ASSERT_TRUE(WaitUntil([&] { return phidgets->Last() && phidgets->Last()->Flushes() >= 1; }));
            EXPECT_TRUE(display.IsRunning());
        } else {
            ASSERT_TRUE(WaitUntil([&] { return log.Contains(LogLevel::WARN, "PhidgetDisplay: Could not connect"); }));
            // The end of the thread is awaited separately, since the log line may appear before
            // IsRunning turns false.
            EXPECT_TRUE(WaitUntil([&] { return !display.IsRunning(); }));
            EXPECT_EQ(phidgets->Last()->Flushes(), 0);
            EXPECT_FALSE(phidgets->Last()->IsOpen());
        }
        EXPECT_TRUE(log.Contains(c.level, c.message));
        // Also reached when the thread has already ended by itself, so Stop has to cope with that
        // state.
        display.Stop();
    }
}

TEST(PhidgetDisplayThread, StartsAgainAfterStop) {
    auto phidgets = std::make_shared<FakePhidgets>();
    PhidgetDisplay display(phidgets, 1h, [](std::string*) { return false; });
    display.Init(-1, -1, 0.5, 1.0);
    display.Start();
    ASSERT_TRUE(WaitUntil([&] { return phidgets->Last() && phidgets->Last()->Flushes() == 1; }));
    display.Start(); // running: only the backlight is set again
    display.Stop();
    ASSERT_EQ(phidgets->Channels().size(), 1u);
    display.Start();
    // The channel count is tested first. Last() would otherwise still be the old channel, which
    // already has its one flush, and the wait would end too early.
    ASSERT_TRUE(WaitUntil([&] { return phidgets->Channels().size() == 2 && phidgets->Last()->Flushes() == 1; }));
    EXPECT_TRUE(phidgets->Last()->IsOpen());
    // Close is called here without a Stop before it, on a running display, and must release the
    // channel too.
    display.Close();
    EXPECT_FALSE(phidgets->Last()->IsOpen());
}

TEST(PhidgetDisplayThread, WithoutTheLibraryTheThreadEnds) {
    LogCapture log;
    PhidgetDisplay display(Phidget::DefaultLibrary(), 1h, [](std::string*) { return false; });
    display.Init(-1, -1, 0.5, 1.0);
    display.Start();
    ASSERT_TRUE(WaitUntil([&] { return log.Contains(LogLevel::WARN, "PhidgetDisplay: Could not connect"); }));
    // The wording is that of the autoconnect path, because Init was given -1 as serial.
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "PhidgetDisplay: Could not open for attachment: 32767"));
    display.Stop();
}

} // namespace
} // namespace Tarvik::Sensors
