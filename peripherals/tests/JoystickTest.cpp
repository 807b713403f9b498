/*
 * Tests the joystick at two levels. The first test feeds decoded events straight into
 * HandleJoystickEvent and checks the button, edge and axis-threshold logic without a device. The
 * JoystickThread tests put a FIFO in the place of the device node, so raw records written by the
 * test travel through Connect and the reader into the state that the getters return. That state
 * changes asynchronously, so these tests poll with WaitUntil before they compare.
 */
#include "peripherals/Joystick.h"

#include "peripherals/tests/WaitUntil.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace Tarvik {
namespace {

using PkgJoystick::Joystick;
using PkgJoystick::JoystickEvent;

using Test::WaitUntil;

// Packs one record in native byte order: time in bytes 0-3, value in 4-5, type in 6 and number in
// 7, the layout of Linux's js_event. The parameter order differs from the byte order.
std::string Record(uint8_t type, uint8_t number, int16_t value, uint32_t time = 7) {
    char bytes[8];
    std::memcpy(bytes, &time, 4);
    std::memcpy(bytes + 4, &value, 2);
    bytes[6] = static_cast<char>(type);
    bytes[7] = static_cast<char>(number);
    return std::string(bytes, 8);
}

TEST(Joystick, EdgesComeOncePerPressAndAxisButtonsUseTheirThreshold) {
    Joystick joystick(0);
    joystick.MapButton(0, 3, false, false);  // plain button 3
    joystick.MapButton(1, 2, true, true);    // axis 2, inverted
    joystick.MapButton(2, 3, false, false);  // shares button 3 with logical 0
    joystick.MapButton(3, -1, false, false); // not mapped

    joystick.HandleJoystickEvent({0, 1, 0x81, 3}); // initial state counts like any event
    EXPECT_TRUE(joystick.GetButtonState(0));
    EXPECT_TRUE(joystick.GetButtonEdge(0));
    EXPECT_FALSE(joystick.GetButtonEdge(0)); // held: no second edge
    EXPECT_FALSE(joystick.GetButtonEdge(2)); // same physical button: edge already taken
    joystick.HandleJoystickEvent({0, 0, 0x01, 3});
    EXPECT_FALSE(joystick.GetButtonEdge(0));
    joystick.HandleJoystickEvent({0, 1, 0x01, 3});
    EXPECT_TRUE(joystick.GetButtonEdge(0));

    struct Case {
        int16_t raw;
        bool pressed;
    };
    // The mapping is inverted, so negative values press. Two thirds of the full travel of 32767
    // are 21844.67, which puts -21844 just short and -21845 just past; +21845 is as far out, but
    // on the wrong side.
    for (Case const c : {Case{-21844, false}, Case{-21845, true}, Case{21845, false}, Case{-32767, true}}) {
        SCOPED_TRACE(c.raw);
        joystick.HandleJoystickEvent({0, c.raw, 0x02, 2});
        EXPECT_EQ(joystick.GetButtonState(1), c.pressed);
    }
    EXPECT_FALSE(joystick.GetButtonState(3));
    EXPECT_FALSE(joystick.GetButtonEdge(3));
    EXPECT_THROW(joystick.HandleJoystickEvent({0, 0, 0x03, 1}), PkgJoystick::JoystickException);
}

// The device is a FIFO of 8-byte records; the test keeps a writer open.
class JoystickThread : public ::testing::Test {
protected:
    JoystickThread() {
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // O_RDWR lets the open succeed on Linux before a reader exists, where a non-blocking
        // write-only open fails with ENXIO. It also keeps a read end open, so writing after a
        // Disconnect raises no SIGPIPE. O_NONBLOCK makes a full pipe return an error instead of
        // blocking.
        writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        joystick.MapButton(0, 5, false, false);
    }
    ~JoystickThread() override {
        joystick.Disconnect();
        if (writer >= 0) {
            ::close(writer);
        }
    }
    void Send(std::string const& bytes) { ASSERT_EQ(::write(writer, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

    Tarvik::Test::TempDir dir;
    std::filesystem::path const fifo = dir / "js0";
    int writer{-1};
    Joystick joystick{1};
};

TEST_F(JoystickThread, ADisabledGamepadIsNeverOpened) {
    EXPECT_FALSE(joystick.Connect(fifo.string()));
    EXPECT_FALSE(joystick.running);
    joystick.enabled = true;
    EXPECT_FALSE(joystick.Connect((dir / "missing").string()));
}

TEST_F(JoystickThread, RecordsSplitAcrossWritesAreJoinedAndAnUnknownTypeStopsTheReader) {
    joystick.enabled = true;
    ASSERT_TRUE(joystick.Connect(fifo.string()));
    std::string const axis = Record(0x02, 4, -1234);
    // The cut falls after three bytes of the axis record: 11 bytes arrive first, then the other 5.
    // The button record comes earlier in the stream, so once the axis value shows, the button
    // needs no wait of its own.
    Send(Record(0x01, 5, 1) + axis.substr(0, 3));
    Send(axis.substr(3));
    EXPECT_TRUE(WaitUntil([&] { return joystick.GetAxisValue(4) == -1234; }));
    EXPECT_TRUE(joystick.GetButtonState(0));

    Send(Record(0x03, 0, 0));
    EXPECT_TRUE(WaitUntil([&] { return !joystick.running; }));
    EXPECT_TRUE(joystick.connected); // the state stays until the next connection
    EXPECT_TRUE(joystick.GetButtonState(0));
    ASSERT_TRUE(joystick.Connect(fifo.string())); // the next attempt reconnects
    EXPECT_TRUE(joystick.running);
}

TEST_F(JoystickThread, ARemovedDeviceReleasesEverythingItHeld) {
    joystick.enabled = true;
    ASSERT_TRUE(joystick.Connect(fifo.string()));
    Send(Record(0x01, 5, 1) + Record(0x02, 1, 30000));
    ASSERT_TRUE(WaitUntil([&] { return joystick.GetAxisValue(1) == 30000; }));
    ::close(writer); // the only writer goes: end of file
    // Keeps the destructor from closing the descriptor a second time.
    writer = -1;
    EXPECT_TRUE(WaitUntil([&] { return !joystick.running; }));
    EXPECT_FALSE(joystick.connected);
    EXPECT_FALSE(joystick.GetButtonState(0));
    EXPECT_EQ(joystick.GetAxisValue(1), 0);
    EXPECT_FLOAT_EQ(joystick.GetJogValues(0), 0.0f);
}

TEST_F(JoystickThread, ConnectAndDisconnectWhileRecordsStreamDoNotDeadlock) {
    joystick.enabled = true;
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        std::string const press = Record(0x01, 5, 1);
        while (!stop) {
            (void)::write(writer, press.data(), press.size());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // The checks are non-fatal so that the loop reaches the join; returning with feeder still
    // joinable would end the process. Disconnecting on every third pass leaves passes in which
    // Connect meets a joystick that is already connected.
    for (int i = 0; i < 30; ++i) {
        EXPECT_TRUE(joystick.Connect(fifo.string()));
        (void)joystick.GetButtonEdge(0);
        if (i % 3 == 0) {
            joystick.Disconnect();
            EXPECT_FALSE(joystick.connected);
        }
    }
    stop = true;
    feeder.join();
}

} // namespace
} // namespace Tarvik
