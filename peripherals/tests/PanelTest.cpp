/*
 * Checks the display's serial protocol at three levels. Input frames are fed in directly and read
 * back as jog values, page and commands; output frames are built from a robot state and compared
 * byte by byte; and a connected display talks to a pseudo-terminal that plays the panel. In the
 * last part the display works in the background, so those tests wait for a result instead of
 * reading it at once.
 */
#include "peripherals/Display4DS.h"

#include "state/StateSingleton.h"
#include "foundation/tests/TestHardwareState.h"
#include "peripherals/tests/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Tarvik {
namespace {

using Bytes = std::vector<uint8_t>;

using Test::WaitUntil;

// One input frame of the panel.
Bytes InputFrame(uint8_t mode, uint8_t command = 0, std::vector<uint8_t> jog = {}, uint8_t value = 0) {
    // Bytes 0 and 1 are the frame start, byte 3 the mode, byte 4 the value, bytes 5 to 13 the nine
    // jog bytes and byte 14 the key. The others stay 0.
    Bytes frame(Display4DS::InputFrameSize, 0);
    frame[0] = 0xFF;
    frame[1] = 0x00;
    frame[3] = mode;
    frame[4] = value;
    for (std::size_t i = 0; i < 9; ++i) {
        // 128 is the middle position, so jog bytes not given mean no movement. A default of 0
        // would mean full speed backwards.
        frame[5 + i] = i < jog.size() ? jog[i] : 128;
    }
    frame[14] = command;
    return frame;
}

void Feed(Display4DS& display, Bytes const& bytes) { display.Feed(bytes.data(), bytes.size()); }

struct Command {
    int code;
    int argument;
    float value;
};

// Fetches the pending command and thereby clears it: a second call gives code 0 until another key
// arrives.
Command Take(Display4DS& display) {
    Command c{};
    display.GetCommand(c.code, c.argument, c.value);
    return c;
}

TEST(PanelDecoding, JogBytesUseTheDeadBandAndHalve) {
    struct Case {
        uint8_t byte;
        float jog; // jog value 4 in mode 0 is +g4
    };
    // The distance from 128 is reduced by a dead band of 30, halved and cut towards zero. 168
    // gives (40 - 30) / 2 = 5, 255 gives 97 / 2 = 48, 0 gives -98 / 2 = -49, and 159 is just
    // outside the band but still gives 0.
    for (Case const c : {Case{128, 0}, Case{157, 0}, Case{99, 0}, Case{159, 0}, Case{168, 5}, Case{255, 48},
                         Case{0, -49}, Case{88, -5}}) {
        SCOPED_TRACE(int(c.byte));
        Display4DS display;
        Feed(display, InputFrame(0, 0, {128, 128, 128, c.byte}));
        EXPECT_EQ(display.GetJogValues()[3], c.jog);
    }
}

TEST(PanelDecoding, PanelModeSelectsWhichJogValuesMove) {
    // Jog bytes chosen so that g1..g9 = 10, 20, ..., 90 is impossible (limit 50): use distinct small values.
    // byte = 128 + 30 + 2*g gives g.
    std::vector<uint8_t> jog;
    for (int g = 1; g <= 9; ++g) {
        jog.push_back(static_cast<uint8_t>(128 + 30 + 2 * g));
    }
    struct Case {
        uint8_t mode;
        std::array<float, 9> values;
    };
    // Each g value shows its origin by its size. Modes 0 and 1 keep the order of the first three,
    // modes 2 and 5 rotate them, mode 6 moves only the last three, mode 7 uses the first three
    // with the sign turned, and mode 8 moves nothing.
    for (Case const& c : {Case{0, {-1, -2, 3, 4, -5, 6, 0, 0, 0}}, Case{1, {-1, -2, 3, 4, -5, 6, 0, 0, 0}},
                          Case{2, {-2, 3, -1, 4, -5, 6, 0, 0, 0}}, Case{5, {-2, 3, -1, 4, -5, 6, 0, 0, 0}},
                          Case{6, {0, 0, 0, 0, 0, 0, 7, 8, 9}}, Case{7, {-2, -1, -3, 0, 0, 0, 0, 0, 0}},
                          Case{8, {0, 0, 0, 0, 0, 0, 0, 0, 0}}}) {
        SCOPED_TRACE(int(c.mode));
        Display4DS display;
        Feed(display, InputFrame(c.mode, 0, jog));
        EXPECT_EQ(display.GetJogValues(), c.values);
        EXPECT_EQ(display.PanelMode(), c.mode);
    }
    Display4DS display;
    // 228 gives (100 - 30) / 2 = 35. In mode 7 the first jog byte drives the second value,
    // negated, hence -35 there.
    Feed(display, InputFrame(7, 0, {228, 128, 128}));
    EXPECT_EQ(display.GetJogValues(), (std::array<float, 9>{0, -35, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(PanelDecoding, KeyCharactersBecomeCommands) {
    struct Case {
        uint8_t key;
        int code;
        int argument; // -1: not checked
        int page;     // -1: not checked
    };
    // The keys 0x78 to 0xB7 stand for 64 outputs, the argument being the distance from 0x78: 0xB7
    // gives 63. The letters from 'F' count up in the same way, but 'K' follows 'J' with 6, not 5.
    for (Case const c : {Case{0x1E, 10, -1, -1}, Case{'(', 13, -1, -1}, Case{'2', 11, -1, -1}, Case{'F', 15, 0, -1},
                         Case{'J', 15, 4, -1}, Case{'K', 15, 6, -1}, Case{'O', 16, -1, -1}, Case{'P', 61, -1, -1},
                         Case{'Q', 3, -1, -1}, Case{'R', 4, -1, -1}, Case{'S', 62, -1, -1}, Case{'U', 7, -1, -1},
                         Case{'W', 9, -1, -1}, Case{'Z', 5, -1, -1}, Case{'[', 52, -1, -1}, Case{'\\', 50, -1, -1},
                         Case{']', 54, -1, -1}, Case{'^', 55, -1, -1}, Case{'_', 83, -1, -1}, Case{'`', 56, -1, -1},
                         Case{'a', 57, -1, -1}, Case{'d', 80, -1, -1}, Case{'e', 81, -1, -1}, Case{'f', 82, -1, -1},
                         Case{'g', 84, -1, -1}, Case{'n', 70, -1, -1}, Case{'o', 71, -1, -1}, Case{0x0B, 21, -1, 0},
                         Case{0x0C, 22, -1, 1}, Case{0x0F, 23, -1, 2}, Case{0x11, 24, -1, 3}, Case{0x78, 31, 0, -1},
                         Case{0xB7, 31, 63, -1}}) {
        SCOPED_TRACE(int(c.key));
        // A new display for each key, so that no command or page is left over from the one before.
        Display4DS display;
        Feed(display, InputFrame(0, c.key));
        Command const command = Take(display);
        EXPECT_EQ(command.code, c.code);
        if (c.argument >= 0) {
            EXPECT_EQ(command.argument, c.argument);
        }
        if (c.page >= 0) {
            EXPECT_EQ(display.DisplayPage(), c.page);
        }
        EXPECT_EQ(Take(display).code, 0); // taken once
    }
}

TEST(PanelDecoding, OverrideKeyCarriesTheValueAndOutputKeysToggle) {
    Display4DS display;
    Feed(display, InputFrame(0, '<', {}, 77));
    Command const c = Take(display);
    EXPECT_EQ(c.code, 33);
    EXPECT_EQ(c.value, 77.0f);

    DataTypes::RobotState state;
    state.digitalOutputs[5] = true;
    // The key's meaning depends on the last state given. Output 5 is on here, so its key gives
    // code 32, while the table above expects 31 for outputs that are off.
    display.SetValues(state);
    Feed(display, InputFrame(0, 0x78 + 5));
    Command const off = Take(display);
    EXPECT_EQ(off.code, 32);
    EXPECT_EQ(off.argument, 5);

    // An unknown character keeps the pending command; a newer one replaces it.
    Feed(display, InputFrame(0, 'Q'));
    Feed(display, InputFrame(0, 0x01));
    Feed(display, InputFrame(0, 'R'));
    EXPECT_EQ(Take(display).code, 4);
}

TEST(PanelDecoding, AStrayByteCostsAtMostOneFrameAndSplitFramesJoin) {
    Display4DS display;
    // The decoder has to pass over this byte and find the frame start behind it; counting from the
    // first byte received would misplace each field.
    Bytes stream = {0x42}; // stray byte before the first frame
    Bytes const stop = InputFrame(0, 'R');
    stream.insert(stream.end(), stop.begin(), stop.end());
    Feed(display, stream);
    EXPECT_EQ(Take(display).code, 4);

    // A frame with a byte missing is misread at most once; the frame after it counts.
    Bytes broken = InputFrame(0, 'Q');
    // One byte short, the frame takes the first byte of the next one as its end, so the next frame
    // may be lost too.
    broken.erase(broken.begin() + 8);
    Bytes const pause = InputFrame(0, 'Q');
    Bytes const reset = InputFrame(0, 0x1E);
    Bytes more = broken;
    more.insert(more.end(), reset.begin(), reset.end());
    Feed(display, more);
    // The result is ignored on purpose: whether one of the two frames was understood is left open.
    // The call only clears what may be pending.
    Take(display);
    // Delivered in pieces.
    Feed(display, Bytes(pause.begin(), pause.begin() + 1));
    Feed(display, Bytes(pause.begin() + 1, pause.begin() + 9));
    EXPECT_EQ(Take(display).code, 0);
    Feed(display, Bytes(pause.begin() + 9, pause.end()));
    EXPECT_EQ(Take(display).code, 3);
}

TEST(PanelFrames, PositionFrameFromAKnownState) {
    Display4DS display;
    DataTypes::RobotState state;
    // Joint positions are sent in tenths with 3600 added, so that negative ones fit an unsigned
    // field: -12.34 becomes -123 + 3600 = 3477. -400 would give -400 and is sent as 0.
    state.posJointSetPoint[0] = -12.34f;
    state.posJointSetPoint[1] = 90.0f;
    state.posJointSetPoint[8] = -400.0f; // below the field's range: saturates at 0
    state.temperatureBoard[0] = 41.9f;
    state.moduleStates.robotAxes.push_back(Hardware::Status::Test::MakeState(0x0123));
    // An axis without a state keeps its place in the list. Its byte is 0, and the IO module comes
    // third, not second.
    state.moduleStates.robotAxes.push_back(nullptr);
    state.moduleStates.ioModules.push_back(Hardware::Status::Test::MakeState(0x07));
    state.supplyVoltage = 24387;
    state.currentAll = 1234;
    state.velocityOverride = 55.9f;
    state.kinematicState = 3;
    state.auxStatus[0] = -5; // tail A sent as 0
    state.auxStatus[1] = 0x1234;
    state.auxStatus[2] = 0x1C2;
    state.auxStatus[3] = 9;
    state.auxText = "Hello";
    state.isReferenced = true;
    state.auxFlags[0] = true;
    state.auxFlags[9] = true;
    state.digitalInputs[20] = true;
    state.digitalInputs[47] = true;
    state.digitalOutputs[31] = true;
    state.hardwareStateText = "NoError";
    display.SetValues(state);
    Bytes const frame = display.BuildPositionFrame();

    // Starts from zeros, so bytes not set below, such as 51, are required to be 0 as well.
    Bytes expected(Display4DS::PositionFrameSize, 0);
    expected[0] = 0xFF, expected[1] = 0x00, expected[2] = 0x1C;
    // Nine blocks of four bytes start at byte 3: the position with its high byte first, then a
    // module state and a temperature. A joint at 0 is sent as 3600.
    for (int k = 0; k < 9; ++k) {
        expected[3 + 4 * k] = 3600 / 256, expected[4 + 4 * k] = 3600 % 256;
    }
    expected[3] = 0x0D, expected[4] = 0x95; // -123 + 3600 = 3477
    expected[7] = 4500 / 256, expected[8] = 4500 % 256;
    expected[3 + 32] = 0, expected[4 + 32] = 0;
    expected[5] = 0x23;                // module state 0, low byte
    expected[5 + 4 * 2] = 0x07;        // the IO module is the third entry of the list
    expected[6] = 41;                  // temperature, truncated
    // 24387 loses its last digit but keeps its size, while the current of 1234 is divided by 10
    // and sent as 123. The override of 55.9 is cut, not rounded.
    expected[39] = 24380 / 256, expected[40] = 24380 % 256;
    expected[41] = 0, expected[42] = 123;
    expected[43] = 55;
    expected[44] = 3;
    expected[45] = 9;
    expected[46] = 0xC2;
    expected[47] = 0, expected[48] = 0;
    expected[49] = 0x12, expected[50] = 0x34;
    // Text fields have 20 characters and are filled with blanks. Copying exactly 20 leaves out the
    // literal's closing zero.
    std::memcpy(&expected[52], "Hello               ", 20);
    expected[72] = 1;
    // Flag 9 is bit 1 of the high byte, flag 0 bit 0 of the low byte.
    expected[73] = 0x02, expected[74] = 0x01;
    // Input 20 is bit 0 of byte 75, input 47 bit 7 of byte 77 and output 31 bit 1 of byte 79,
    // which fits bytes that begin at the numbers 20, 30 and 40.
    expected[75] = 0x01, expected[76] = 0x00, expected[77] = 0x80;
    expected[78] = 0x00, expected[79] = 0x02, expected[80] = 0x00;
    std::memcpy(&expected[81], "NoError             ", 20);
    expected[101] = 0x42, expected[102] = 0xFF;
    EXPECT_EQ(frame, expected);

    // The platform page: four wheel values, nothing else in the joint block.
    state.platformJointSetPoint[0] = 10.0f;
    state.platformJointSetPoint[3] = 1e9f; // far beyond the field: saturates
    display.SetValues(state);
    // The mode received from the panel decides what the joint block holds, so this frame must come
    // before the next BuildPositionFrame.
    Feed(display, InputFrame(7));
    Bytes const platform = display.BuildPositionFrame();
    // 10 is sent as 3600 + 100 = 3700. The fourth wheel stands at byte 3 + 4 * 3 = 15, and its
    // value is held at 0xFFFF instead of wrapping round.
    EXPECT_EQ(platform[3], 3700 / 256);
    EXPECT_EQ(platform[4], 3700 % 256);
    EXPECT_EQ(platform[15], 0xFF);
    EXPECT_EQ(platform[16], 0xFF);
    for (int i = 19; i <= 38; ++i) {
        EXPECT_EQ(platform[i], 0) << i;
    }
}

// A panel on the other side of a pseudo-terminal.
class PanelPty : public ::testing::Test {
protected:
    PanelPty() {
        // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal.
        // grantpt and unlockpt must follow before the other side can be opened.
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master, 0);
        EXPECT_EQ(::grantpt(master), 0);
        EXPECT_EQ(::unlockpt(master), 0);
        // ptsname returns a buffer that a later call may overwrite, so the name is copied into a
        // string.
        slave = ::ptsname(master);
        // Non-blocking, so that the loop in Pump ends when nothing is left to read instead of
        // waiting for the display's next frame.
        int const flags = ::fcntl(master, F_GETFL);
        ::fcntl(master, F_SETFL, flags | O_NONBLOCK);
    }
    ~PanelPty() override {
        // The display goes first, so that the panel's side is still open while it shuts down.
        display.reset();
        ::close(master);
    }
    void Send(Bytes const& bytes) { ASSERT_EQ(::write(master, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    // Reads what the display sent and returns the frames seen so far.
    void Pump() {
        uint8_t buffer[4096];
        ssize_t n;
        while ((n = ::read(master, buffer, sizeof(buffer))) > 0) {
            received.insert(received.end(), buffer, buffer + n);
        }
    }
    // Looks through everything received so far, since other frames may stand before and after the
    // one sought. A test that wants only new frames has to clear the buffer first.
    bool ReceivedFrame(Bytes const& frame) {
        Pump();
        return std::search(received.begin(), received.end(), frame.begin(), frame.end()) != received.end();
    }

    int master{-1};
    std::string slave;
    Bytes received;
    std::unique_ptr<Display4DS> display = std::make_unique<Display4DS>();
};

TEST_F(PanelPty, APanelThatAnswersIsConnectedAndJogsAndCommands) {
    display->knownPorts.clear();
    // Sent ahead of Connect, because the connection check takes place in there and needs something
    // to read. The leading 0x12 must be skipped.
    Send({0x12, 0xFF, 0x00}); // the panel's frame start passes the connection check
    display->Connect(slave);
    Send(InputFrame(0, 'P', {128, 128, 128, 168}));
    EXPECT_TRUE(WaitUntil([&] { return display->GetJogValues()[3] == 5.0f; }));
    EXPECT_EQ(Take(*display).code, 61);

    DataTypes::RobotState state;
    state.posJointSetPoint[0] = -12.34f;
    state.hardwareStateText = "Ready";
    display->SetValues(state);
    // Only shows that the display sends what it builds; the layout itself is covered by the test
    // of the position frame.
    Bytes const expected = display->BuildPositionFrame();
    EXPECT_TRUE(WaitUntil([&] { return ReceivedFrame(expected); }));

    StateSingleton::DisplayAndServerSetMessage("Hello");
    Bytes message = {0xFF, 0x02, 0x22, 'H', 'e', 'l', 'l', 'o', 0};
    // The text field has 33 bytes: "Hello", a closing zero and 27 blanks.
    message.resize(3 + 33, ' ');
    message.push_back(0x42);
    message.push_back(0xFF);
    EXPECT_TRUE(WaitUntil([&] { return ReceivedFrame(message); }));

    std::string const longText = "0123456789012345678901234567890123456789"; // 40 characters
    StateSingleton::DisplayAndServerSetMessage(longText);
    Bytes cut = {0xFF, 0x02, 0x22};
    // Of 40 characters the first 33 are sent. They fill the field, so no closing zero follows.
    cut.insert(cut.end(), longText.begin(), longText.begin() + 33);
    cut.push_back(0x42);
    cut.push_back(0xFF);
    EXPECT_TRUE(WaitUntil([&] { return ReceivedFrame(cut); }));

    // Once the messages have been shown, position frames come again; a file
    // name is taken while no message is shown.
    received.clear();
    // Seeks the end of one frame directly followed by the start of a position frame, so nothing
    // may be sent between the two.
    EXPECT_TRUE(WaitUntil([&] { return ReceivedFrame({0x42, 0xFF, 0xFF, 0x00, 0x1C}); }));
    StateSingleton::m_Instance.DisplaySetFilename("a-program-name-longer-than-the-field.xml");
    Bytes name = {0xFF, 0x01, 0x14};
    std::string const text = "a-program-name-longer-than-the-field.xml";
    // The name field takes 20 characters; the rest of the name is dropped.
    name.insert(name.end(), text.begin(), text.begin() + 20);
    name.push_back(0x42);
    name.push_back(0xFF);
    EXPECT_TRUE(WaitUntil([&] { return ReceivedFrame(name); }));
}

TEST_F(PanelPty, ASilentPortIsGivenUpAndNothingRuns) {
    display->knownPorts.clear();
    display->Connect(slave); // nobody sends the frame start
    // A valid frame, but it comes after the check has failed, so it must not lead to a command.
    Send(InputFrame(0, 'R'));
    // That nothing happens can only be seen by waiting: a reader or sender still at work would
    // have time to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Take(*display).code, 0);
    Pump();
    EXPECT_TRUE(received.empty());
}

TEST(PanelPorts, AMissingOrNonTerminalPortIsRefused) {
    Display4DS display;
    EXPECT_EQ(display.OpenPort("/nonexistent/tty"), -1);
    // /dev/null can be opened, so it takes a check for a terminal to refuse it. The result is -1,
    // the same as for a path that does not exist.
    EXPECT_EQ(display.OpenPort("/dev/null"), -1);
}

} // namespace
} // namespace Tarvik
