#include "hardware/CANInterface.h"
#include "hardware/CANInterfaceSimulation.h"
#include "hardware/SerialInterface.h"

#include "testsupport/LogCapture.h"
#include "hardware/tests/CanTestSupport.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tarvik::Hardware {
namespace {

using CanTest::Bytes;
using CanTest::SystemModeGuard;
using Logging::LogLevel;
using Tarvik::Test::LogCapture;
using Clock = std::chrono::steady_clock;

// A back end without a bus: frames are consumed by the test itself and
// written frames are kept for inspection.
class RecordingCan : public CANInterface {
public:
    struct Sent {
        CanId id;
        unsigned int length;
        std::vector<unsigned char> data; // the eight bytes the writer got
    };

    explicit RecordingCan(unsigned int size = 64) : CANInterface(size) {}

    void Disconnect() override { m_Connected = false; }
    bool IsConnected() const override { return m_Connected; }
    void WriteMessage(CanId id, unsigned int length, unsigned char const* data) override {
        sent.push_back({id, length, std::vector<unsigned char>(data, data + CanMessage::MAX_LENGTH)});
        if (length <= CanMessage::MAX_LENGTH) {
            AddMessageToDumpRing(CanMessage(id, length, data, Clock::now()), writeError, false);
        }
    }
    using CANInterface::WriteMessage;

    std::vector<Sent> sent;
    int writeError{0};

protected:
    bool ConnectInternal() override {
        m_Connected = true;
        return true;
    }

private:
    bool m_Connected{false};
};

CanMessage Frame(unsigned int id, std::vector<unsigned char> const& data, Clock::time_point stamp = Clock::now()) {
    return CanMessage(CanId(id), static_cast<unsigned int>(data.size()), data.data(), stamp);
}

std::vector<std::string> InfoLines(LogCapture& log) {
    std::vector<std::string> lines;
    for (auto const& entry : log.Fetch()) {
        if (entry.level == LogLevel::INFO) {
            lines.push_back(entry.message);
        }
    }
    return lines;
}

// --- last-frame table ---

TEST(CANInterfaceLastFrame, NoFrameIsReportedUntilOneArrivesAfterConnect) {
    RecordingCan can(2048);
    CanMessage out = Frame(0x7, {9, 9});
    EXPECT_FALSE(can.GetLastMessage(CanId(0x12), out)) << "disconnected";

    ASSERT_TRUE(can.Connect());
    for (unsigned int id = 0; id < 2048; ++id) {
        ASSERT_FALSE(can.GetLastMessage(CanId(id), out)) << "filler reported on id " << id;
    }
    EXPECT_EQ(out.GetId(), 0x7) << "the frame is left unchanged on false";
    EXPECT_EQ(Bytes(out), (std::vector<unsigned char>{9, 9}));

    CanMessage const received = Frame(0x12, {0x01, 0xab, 0xff});
    can.ConsumeReceivedMessage(received);
    ASSERT_TRUE(can.GetLastMessage(CanId(0x12), out));
    EXPECT_EQ(out.GetId(), 0x12);
    EXPECT_EQ(Bytes(out), (std::vector<unsigned char>{0x01, 0xab, 0xff}));
    EXPECT_EQ(out.GetTimeStamp(), received.GetTimeStamp());
    EXPECT_FALSE(can.GetLastMessage(CanId(0x13), out)) << "other identifiers stay empty";

    can.Disconnect();
    EXPECT_FALSE(can.GetLastMessage(CanId(0x12), out)) << "nothing while disconnected";
}

TEST(CANInterfaceLastFrame, AReconnectForgetsFramesOfTheEarlierConnection) {
    RecordingCan can;
    ASSERT_TRUE(can.Connect());
    can.ConsumeReceivedMessage(Frame(0x20, {1}, Clock::now() - std::chrono::milliseconds(1)));
    can.Disconnect();
    ASSERT_TRUE(can.Connect());

    CanMessage out;
    EXPECT_FALSE(can.GetLastMessage(CanId(0x20), out));
    can.ConsumeReceivedMessage(Frame(0x20, {2}, Clock::now() + std::chrono::milliseconds(1)));
    ASSERT_TRUE(can.GetLastMessage(CanId(0x20), out));
    EXPECT_EQ(out[0], 2);
}

TEST(CANInterfaceLastFrame, IdentifiersOutsideTheTableThrow) {
    RecordingCan can(2048);
    CanMessage out;
    for (bool connected : {false, true}) {
        if (connected) {
            ASSERT_TRUE(can.Connect());
        }
        for (CanId id : {CanId(2048), CanId(5000), CanId()}) {
            try {
                can.GetLastMessage(id, out);
                ADD_FAILURE() << "no exception for id " << id.GetValue();
            } catch (std::invalid_argument const& e) {
                EXPECT_STREQ(e.what(), "invalid message id!");
            }
        }
    }
}

TEST(CANInterfaceLastFrame, FramesAboveTheTableAreRoutedAndDumpedButNotStored) {
    RecordingCan can(16);
    ASSERT_TRUE(can.Connect());
    can.SetMessageDumpSize(4);
    CanTest::FrameCollector protocol;
    can.m_ReceiveCallback = protocol.Callback();
    LogCapture log;

    can.ConsumeReceivedMessage(Frame(0x300, {5}));
    EXPECT_EQ(protocol.Count(), 1u);
    can.WriteMessageDump();
    auto const lines = InfoLines(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("ID: 0x300 DLC: 1 MSG: 05"), std::string::npos) << lines[0];

    // A larger table still keeps no identifier of 2048 or more.
    can.SetMessageBufferSize(4096);
    can.ConsumeReceivedMessage(Frame(2048, {6}));
    CanMessage out;
    EXPECT_FALSE(can.GetLastMessage(CanId(2048), out));
    can.ConsumeReceivedMessage(Frame(2047, {7}));
    EXPECT_TRUE(can.GetLastMessage(CanId(2047), out));
}

// --- receive routing ---

struct RoutingCase {
    char const* name;
    operationMode mode;
    bool bridgeInstalled;
    bool bridgeAnswer;
    bool protocolInstalled;
    std::vector<std::string> calls; // in order
};

void PrintTo(RoutingCase const& c, std::ostream* os) { *os << c.name; }

class CANInterfaceRouting : public ::testing::TestWithParam<RoutingCase> {};

TEST_P(CANInterfaceRouting, FollowsTheSystemModeAndTheBridgeAnswer) {
    RoutingCase const& c = GetParam();
    SystemModeGuard mode(c.mode);
    RecordingCan can;
    std::vector<std::string> calls;
    if (c.bridgeInstalled) {
        can.m_BridgeReceiveCallback = [&](CanMessage const&) {
            calls.push_back("bridge");
            return c.bridgeAnswer;
        };
    }
    if (c.protocolInstalled) {
        can.m_ReceiveCallback = [&](CanMessage const&) {
            calls.push_back("protocol");
            return false; // never used
        };
    }
    ASSERT_TRUE(can.Connect());
    can.ConsumeReceivedMessage(Frame(0x15, {1, 2}));
    EXPECT_EQ(calls, c.calls);

    CanMessage out;
    EXPECT_TRUE(can.GetLastMessage(CanId(0x15), out)) << "stored whoever takes the frame";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CANInterfaceRouting,
    ::testing::Values(RoutingCase{"NormalModeBypassesBridge", NORMAL, true, true, true, {"protocol"}},
                      RoutingCase{"NormalModeBridgeOnly", NORMAL, true, true, false, {}},
                      RoutingCase{"SeriousFailBypassesBridge", SERIOUS_FAIL, true, true, true, {"protocol"}},
                      RoutingCase{"BridgeModeBridgeConsumes", CAN_BRIDGE, true, true, true, {"bridge"}},
                      RoutingCase{"BridgeModeBridgePassesOn", CAN_BRIDGE, true, false, true, {"bridge", "protocol"}},
                      RoutingCase{"BridgeModeNoProtocol", CAN_BRIDGE, true, false, false, {"bridge"}},
                      RoutingCase{"BridgeModeNoBridge", CAN_BRIDGE, false, false, true, {"protocol"}},
                      RoutingCase{"NothingInstalled", CAN_BRIDGE, false, false, false, {}}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(CANInterfaceRoutingSwitch, TheModeIsReadForEveryFrame) {
    RecordingCan can;
    CanTest::FrameCollector bridge;
    CanTest::FrameCollector protocol;
    can.m_BridgeReceiveCallback = bridge.Callback(true);
    can.m_ReceiveCallback = protocol.Callback();
    {
        SystemModeGuard mode(CAN_BRIDGE);
        can.ConsumeReceivedMessage(Frame(1, {1}));
    }
    can.ConsumeReceivedMessage(Frame(2, {2}));
    EXPECT_EQ(bridge.Count(), 1u);
    ASSERT_EQ(protocol.Count(), 1u);
    EXPECT_EQ(protocol.Frames()[0].GetId(), 2);

    // Clearing the bridge hook and replacing the protocol callback.
    can.m_BridgeReceiveCallback = nullptr;
    CanTest::FrameCollector next;
    can.m_ReceiveCallback = next.Callback();
    SystemModeGuard mode(CAN_BRIDGE);
    can.ConsumeReceivedMessage(Frame(3, {3}));
    EXPECT_EQ(bridge.Count(), 1u);
    EXPECT_EQ(protocol.Count(), 1u);
    EXPECT_EQ(next.Count(), 1u);
}

TEST(CANInterfaceRoutingErrors, AThrowingCallbackIsLoggedAndTheNextFrameIsHandled) {
    for (operationMode mode : {NORMAL, CAN_BRIDGE}) {
        SCOPED_TRACE(static_cast<int>(mode));
        SystemModeGuard guard(mode);
        RecordingCan can;
        ASSERT_TRUE(can.Connect());
        can.SetMessageDumpSize(8);
        int calls = 0;
        auto thrower = [&](CanMessage const& frame) -> bool {
            ++calls;
            if (frame.GetId() == 0x31) {
                throw std::runtime_error("module table changed");
            }
            return true;
        };
        if (mode == CAN_BRIDGE) {
            can.m_BridgeReceiveCallback = thrower;
        } else {
            can.m_ReceiveCallback = thrower;
        }
        LogCapture log;
        can.ConsumeReceivedMessage(Frame(0x31, {1}));
        EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Exception during CAN receive: module table changed"));

        can.ConsumeReceivedMessage(Frame(0x32, {2}));
        EXPECT_EQ(calls, 2);
        EXPECT_EQ(log.Count(LogLevel::ERROR), 1);
        CanMessage out;
        EXPECT_TRUE(can.GetLastMessage(CanId(0x31), out)) << "the frame stays stored";
        log.Clear();
        can.WriteMessageDump();
        EXPECT_EQ(InfoLines(log).size(), 2u) << "and dumped";
    }
}

// --- writers ---

TEST(CANInterfaceWriters, BothFormsEndInTheBackEndsWriter) {
    RecordingCan can;
    can.WriteMessage(CanId(0x40), 3, 1, 2, 3, 4, 5, 6, 7, 8);
    can.WriteMessage(CanId(0x41), 12, 1, 2, 3, 4, 5, 6, 7, 8);
    can.WriteMessage(Frame(0x42, {9, 8}));
    ASSERT_EQ(can.sent.size(), 3u);
    EXPECT_EQ(can.sent[0].id, 0x40);
    EXPECT_EQ(can.sent[0].length, 3u);
    EXPECT_EQ(can.sent[0].data, (std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(can.sent[1].length, 12u) << "the length is passed on unchanged";
    EXPECT_EQ(can.sent[2].id, 0x42);
    EXPECT_EQ(can.sent[2].length, 2u);
    EXPECT_EQ(can.sent[2].data[0], 9);
    EXPECT_EQ(can.sent[2].data[1], 8);
}

// --- message dump ---

TEST(CANInterfaceDump, PrintsTheLastFramesOldestFirstOnce) {
    RecordingCan can;
    can.SetMessageDumpSize(4);
    LogCapture log;
    for (unsigned char i = 1; i <= 6; ++i) {
        can.ConsumeReceivedMessage(Frame(0x10 + i, {i}));
    }
    can.WriteMessageDump();
    auto const lines = InfoLines(log);
    ASSERT_EQ(lines.size(), 4u);
    for (unsigned int j = 0; j < 4; ++j) {
        std::regex const expected("I -->   " + std::to_string(j) + " +[0-9]+\\.[0-9]{3} ID: 0x1" +
                                  std::to_string(j + 3) + " DLC: 1 MSG: 0" + std::to_string(j + 3));
        EXPECT_TRUE(std::regex_match(lines[j], expected)) << lines[j];
    }

    log.Clear();
    can.WriteMessageDump();
    EXPECT_TRUE(InfoLines(log).empty()) << "nothing new since the last dump";

    can.ConsumeReceivedMessage(Frame(0x20, {0}));
    can.WriteMessageDump();
    auto const next = InfoLines(log);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].rfind("I -->   0 ", 0), 0u) << next[0];
}

TEST(CANInterfaceDump, LineShowsDirectionTimeSinceCreationAndError) {
    Clock::time_point const created = Clock::now();
    RecordingCan can;
    can.SetMessageDumpSize(8);
    LogCapture log;
    can.ConsumeReceivedMessage(Frame(0x12, {0x01, 0xab, 0xff}, created + std::chrono::milliseconds(3500)));
    can.writeError = 105;
    can.WriteMessage(CanId(0x7), 0, 0, 0, 0, 0, 0, 0, 0, 0);
    can.writeError = 0;
    can.WriteMessage(CanId(0x8), 1, 0xcd, 0, 0, 0, 0, 0, 0, 0);
    can.WriteMessageDump();

    auto const lines = InfoLines(log);
    ASSERT_EQ(lines.size(), 3u);
    // The creation time lies a little after `created`, so 3.500 or a hair less.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("I -->   0  3\\.(500|49[0-9]) ID: 0x12 DLC: 3 MSG: 01 ab ff")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("O <--   1  0\\.[0-9]{3} ID: 0x07 DLC: 0 MSG: ERROR: 105")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("O <--   2  0\\.[0-9]{3} ID: 0x08 DLC: 1 MSG: cd"))) << lines[2];
}

TEST(CANInterfaceDump, ResizingLogsAndEmptiesOnlyWhenTheSizeChanges) {
    RecordingCan can;
    EXPECT_EQ(can.GetMessageDumpSize(), 0u);
    LogCapture log;
    can.ConsumeReceivedMessage(Frame(0x1, {1}));
    can.WriteMessageDump();
    EXPECT_TRUE(InfoLines(log).empty()) << "the dump is off";

    can.SetMessageDumpSize(3);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Setting message dump size to 3 messages"));
    EXPECT_EQ(can.GetMessageDumpSize(), 3u);
    can.ConsumeReceivedMessage(Frame(0x2, {2}));

    log.Clear();
    can.SetMessageDumpSize(3);
    EXPECT_TRUE(log.Fetch().empty()) << "same size: no line";
    can.WriteMessageDump();
    EXPECT_EQ(InfoLines(log).size(), 1u) << "same size keeps the gathered entry";

    can.ConsumeReceivedMessage(Frame(0x3, {3}));
    log.Clear();
    can.SetMessageDumpSize(5);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Setting message dump size to 5 messages"));
    log.Clear();
    can.WriteMessageDump();
    EXPECT_TRUE(InfoLines(log).empty()) << "a new size empties the dump";

    can.SetMessageDumpSize(0);
    EXPECT_EQ(can.GetMessageDumpSize(), 0u);
}

// --- the simulated protocol's connection ---

TEST(CANInterfaceSimulationTest, ConnectsAlwaysAndKeepsNoDump) {
    CANInterfaceSimulation simulation;
    EXPECT_FALSE(simulation.IsConnected());
    EXPECT_TRUE(simulation.Connect());
    EXPECT_TRUE(simulation.IsConnected());
    simulation.SetMessageDumpSize(10);
    EXPECT_EQ(simulation.GetMessageDumpSize(), 0u);
    simulation.Disconnect();
    EXPECT_FALSE(simulation.IsConnected());
}

// --- serial interface ---

class RecordingSerial : public SerialInterface {
public:
    bool Connect() override { return true; }
    void Disconnect() override {}
    bool IsConnected() const override { return true; }
    std::string TranslateErrorCode(int code) const override { return std::to_string(code); }
    void WriteMessage(unsigned int length, unsigned char const* data) override { sent.assign(data, data + length); }
    using SerialInterface::WriteMessage;

    std::vector<unsigned char> sent;
};

TEST(SerialInterfaceTest, ReceivedMessagesAreDumpedAndHandedOnAndCallbackErrorsLogged) {
    RecordingSerial serial;
    serial.SetMessageDumpSize(4);
    std::vector<std::string> received;
    serial.m_ReceiveCallback = [&](SerialMessage const& message) {
        received.push_back(message.ToString());
        if (message.GetLength() == 1) {
            throw std::runtime_error("short");
        }
    };
    LogCapture log;
    serial.ConsumeReceivedMessage(SerialMessage(std::string("A\n"), Clock::now()));
    serial.ConsumeReceivedMessage(SerialMessage(std::string("B"), Clock::now()));
    EXPECT_EQ(received, (std::vector<std::string>{"MSG: 41 0a", "MSG: 42"}));
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Exception during serial receive: short"));

    log.Clear();
    serial.WriteMessageDump();
    auto const lines = InfoLines(log);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("I -->   1 +[0-9]+\\.[0-9]{3} MSG: 42"))) << lines[1];

    serial.WriteMessage(SerialMessage(std::string("ok"), Clock::now()));
    EXPECT_EQ(serial.sent, (std::vector<unsigned char>{'o', 'k'}));
}

} // namespace
} // namespace Tarvik::Hardware
