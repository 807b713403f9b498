// Requests as a careless or hostile peer sends them, byte for byte on a raw
// socket: writes whose data does not match what they announce, requests
// pipelined behind refused ones, frames of another protocol.

#include "fieldbus/tests/ModbusTestSupport.h"
#include "testsupport/LogCapture.h"
#include "testsupport/LoopbackSocket.h"
#include "testsupport/WaitUntil.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tarvik::Modbus {
namespace {

using Bytes = std::vector<uint8_t>;
using Test::Plc;
using Test::PlcSystem;

// A peer on a raw socket that reads the server's answers one at a time.
class RawClient {
public:
    explicit RawClient(int port) : m_Fd(Test::ConnectLoopback(port)) {
        if (m_Fd < 0) {
            throw std::runtime_error("connect failed");
        }
        timeval timeout{10, 0};
        ::setsockopt(m_Fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    }
    ~RawClient() { ::close(m_Fd); }
    RawClient(RawClient const&) = delete;
    RawClient& operator=(RawClient const&) = delete;

    // All bytes in one send.
    void Send(Bytes const& bytes) {
        ASSERT_EQ(::send(m_Fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // True when the server closes the connection before the receive time-out.
    bool ClosedByServer() {
        uint8_t byte = 0;
        return ::recv(m_Fd, &byte, 1, 0) == 0;
    }
    int Fd() const { return m_Fd; }
    // One answer by its header's length; empty when the connection ended or
    // nothing came within the time-out.
    Bytes Answer() {
        Bytes answer(7);
        if (!Read(answer.data(), 7)) {
            return {};
        }
        int const rest = ((answer[4] << 8) | answer[5]) - 1;
        if (rest < 0 || rest > 253) {
            return answer;
        }
        answer.resize(7 + static_cast<std::size_t>(rest));
        if (!Read(answer.data() + 7, rest)) {
            return {};
        }
        return answer;
    }

private:
    bool Read(uint8_t* into, int count) {
        while (count > 0) {
            ssize_t const n = ::recv(m_Fd, into, static_cast<std::size_t>(count), 0);
            if (n <= 0) {
                return false;
            }
            into += n;
            count -= static_cast<int>(n);
        }
        return true;
    }
    int m_Fd{-1};
};

// A request of transaction `transaction` to unit 1: the header, then `pdu`.
Bytes Request(uint8_t transaction, Bytes const& pdu, uint8_t protocol = 0) {
    auto const length = static_cast<uint8_t>(pdu.size() + 1);
    Bytes frame{0x00, transaction, 0x00, protocol, 0x00, length, 0x01};
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    return frame;
}

Bytes Exception(uint8_t transaction, uint8_t function, uint8_t code) {
    return {0x00, transaction, 0x00, 0x00, 0x00, 0x03, 0x01, static_cast<uint8_t>(0x80 | function), code};
}

// Read input register 3 (the protocol version, 5) and its answer.
Bytes ReadVersion(uint8_t transaction) { return Request(transaction, {0x04, 0x00, 0x03, 0x00, 0x01}); }
Bytes VersionAnswer(uint8_t transaction) {
    return {0x00, transaction, 0x00, 0x00, 0x00, 0x05, 0x01, 0x04, 0x02, 0x00, 0x05};
}

Bytes Concat(std::vector<Bytes> const& parts) {
    Bytes all;
    for (Bytes const& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// A write whose frame does not carry the data it announces is refused with
// exception 3 and changes nothing: the override (register 187) stays at 80,
// registers 1000 and 1001 and coils 1000 to 1008 keep what the PLC wrote.
struct MalformedWrite {
    char const* name;
    Bytes request;
};

TEST(PLCModbusRequests, AWriteWhoseDataDoesNotMatchItsByteCountIsRefusedAndChangesNothing) {
    std::vector<MalformedWrite> const cases = {
        {"FC 16 at 187, one register, byte count 2, no data",
         {0x00, 0x08, 0x00, 0x00, 0x00, 0x07, 0x01, 0x10, 0x00, 0xBB, 0x00, 0x01, 0x02}},
        {"FC 16 at 1000, two registers, byte count 4, two data bytes",
         {0x00, 0x08, 0x00, 0x00, 0x00, 0x09, 0x01, 0x10, 0x03, 0xE8, 0x00, 0x02, 0x04, 0x00, 0x07}},
        {"FC 16 at 187, one register, byte count 2, four data bytes",
         {0x00, 0x08, 0x00, 0x00, 0x00, 0x0B, 0x01, 0x10, 0x00, 0xBB, 0x00, 0x01, 0x02, 0x13, 0x88, 0x00, 0x00}},
        {"FC 15 at 1000, nine coils, byte count 2, one data byte",
         {0x00, 0x08, 0x00, 0x00, 0x00, 0x08, 0x01, 0x0F, 0x03, 0xE8, 0x00, 0x09, 0x02, 0x00}},
        {"FC 15 at 1000, nine coils, byte count 3, three data bytes",
         {0x00, 0x08, 0x00, 0x00, 0x00, 0x0A, 0x01, 0x0F, 0x03, 0xE8, 0x00, 0x09, 0x03, 0x00, 0x00, 0x00}},
        {"FC 23 writing 187, byte count 2, no data",
         {0x00, 0x08, 0x00, 0x00, 0x00, 0x0B, 0x01, 0x17, 0x00, 0xBB, 0x00, 0x01, 0x00, 0xBB, 0x00, 0x01, 0x02}},
        {"FC 6 at 187 without its value", {0x00, 0x08, 0x00, 0x00, 0x00, 0x04, 0x01, 0x06, 0x00, 0xBB}},
        {"FC 5 at 1000 without its value", {0x00, 0x08, 0x00, 0x00, 0x00, 0x04, 0x01, 0x05, 0x03, 0xE8}},
    };
    PlcSystem system;
    Plc plc(system.port);
    RawClient peer(system.port);
    for (MalformedWrite const& c : cases) {
        SCOPED_TRACE(c.name);
        plc.WriteRegister(187, 8000);
        plc.WriteRegisters(1000, {1111, 2222});
        plc.WriteCoils(1000, std::vector<uint8_t>(9, 1));
        ASSERT_EQ(plc.HoldingAt(187), 8000);
        ASSERT_FLOAT_EQ(system.robot->velocityOverride.load(), 80.0f);

        peer.Send(c.request);
        EXPECT_EQ(peer.Answer(), Exception(0x08, c.request[7], MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE));
        plc.Sync();

        EXPECT_EQ(plc.HoldingAt(187), 8000);
        EXPECT_FLOAT_EQ(system.robot->velocityOverride.load(), 80.0f);
        EXPECT_EQ(plc.Holding(1000, 2), (std::vector<uint16_t>{1111, 2222}));
        EXPECT_EQ(plc.Coils(1000, 9), std::vector<uint8_t>(9, 1));
    }
    // The same writes whole are carried out.
    peer.Send({0x00, 0x09, 0x00, 0x00, 0x00, 0x06, 0x01, 0x06, 0x00, 0xBB, 0x1B, 0x58});
    EXPECT_EQ(peer.Answer(), (Bytes{0x00, 0x09, 0x00, 0x00, 0x00, 0x06, 0x01, 0x06, 0x00, 0xBB, 0x1B, 0x58}));
    peer.Send(Request(0x0A, {0x10, 0x03, 0xE8, 0x00, 0x02, 0x04, 0x00, 0x07, 0x00, 0x08}));
    EXPECT_EQ(peer.Answer(), (Bytes{0x00, 0x0A, 0x00, 0x00, 0x00, 0x06, 0x01, 0x10, 0x03, 0xE8, 0x00, 0x02}));
    plc.Sync();
    EXPECT_FLOAT_EQ(system.robot->velocityOverride.load(), 70.0f);
    EXPECT_EQ(plc.Holding(1000, 2), (std::vector<uint16_t>{7, 8}));
}

// Requests sent in one go behind one that is refused: each gets its own
// answer, in order.
struct Pipelined {
    char const* name;
    Bytes refused;        // the request in the middle
    Bytes refusedAnswer;  // its answer; empty: none
};

TEST(PLCModbusRequests, RequestsPipelinedBehindARefusedOneAreEachAnsweredInOrder) {
    std::vector<Pipelined> const cases = {
        {"an unknown function code", Request(0x20, {0x41}), Exception(0x20, 0x41, MODBUS_EXCEPTION_ILLEGAL_FUNCTION)},
        {"FC 3 with quantity 0", Request(0x20, {0x03, 0x00, 0x00, 0x00, 0x00}),
         Exception(0x20, 0x03, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE)},
        {"FC 3 with quantity 126", Request(0x20, {0x03, 0x00, 0x00, 0x00, 0x7E}),
         Exception(0x20, 0x03, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE)},
        {"FC 1 with quantity 2001", Request(0x20, {0x01, 0x00, 0x00, 0x07, 0xD1}),
         Exception(0x20, 0x01, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE)},
        {"FC 15 with quantity 0", Request(0x20, {0x0F, 0x03, 0xE8, 0x00, 0x00, 0x00}),
         Exception(0x20, 0x0F, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE)},
        {"FC 7, read exception status", Request(0x20, {0x07}),
         Exception(0x20, 0x07, MODBUS_EXCEPTION_ILLEGAL_FUNCTION)},
        // Function codes of 0x80 and above are those of exceptions: answered
        // with the code as sent, never with another function's.
        {"FC 0x80", Request(0x20, {0x80}), Exception(0x20, 0x80, MODBUS_EXCEPTION_ILLEGAL_FUNCTION)},
        {"FC 0xFF", Request(0x20, {0xFF, 0x00, 0x01}), Exception(0x20, 0xFF, MODBUS_EXCEPTION_ILLEGAL_FUNCTION)},
        {"a frame of protocol 1", Request(0x20, {0x04, 0x00, 0x03, 0x00, 0x01}, 0x01), {}},
    };
    PlcSystem system;
    for (Pipelined const& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient peer(system.port);
        std::vector<Bytes> burst;
        for (uint8_t t = 1; t <= 5; ++t) {
            burst.push_back(ReadVersion(t));
        }
        burst.push_back(c.refused);
        for (uint8_t t = 0x21; t <= 0x25; ++t) {
            burst.push_back(ReadVersion(t));
        }
        peer.Send(Concat(burst));
        for (uint8_t t = 1; t <= 5; ++t) {
            EXPECT_EQ(peer.Answer(), VersionAnswer(t));
        }
        if (!c.refusedAnswer.empty()) {
            EXPECT_EQ(peer.Answer(), c.refusedAnswer);
        }
        for (uint8_t t = 0x21; t <= 0x25; ++t) {
            EXPECT_EQ(peer.Answer(), VersionAnswer(t));
        }
    }
}

TEST(PLCModbusRequests, AWriteBehindARefusedRequestIsCarriedOutAndAnswered) {
    PlcSystem system;
    Plc plc(system.port);
    plc.WriteRegister(187, 8000);
    RawClient peer(system.port);
    // FC 3 with quantity 0, then FC 6 187 = 7000, in one send.
    Bytes const write = Request(0x02, {0x06, 0x00, 0xBB, 0x1B, 0x58});
    peer.Send(Concat({Request(0x01, {0x03, 0x00, 0x00, 0x00, 0x00}), write}));
    EXPECT_EQ(peer.Answer(), Exception(0x01, 0x03, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE));
    EXPECT_EQ(peer.Answer(), write);
    // The writer is served again once its command is carried out.
    peer.Send(Request(0x03, {0x03, 0x00, 0xBB, 0x00, 0x01}));
    EXPECT_EQ(peer.Answer(), (Bytes{0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x01, 0x03, 0x02, 0x1B, 0x58}));
    EXPECT_EQ(plc.HoldingAt(187), 7000);
    EXPECT_FLOAT_EQ(system.robot->velocityOverride.load(), 70.0f);
}

// A frame whose protocol identifier is not 0 is not Modbus: it is dropped
// unanswered, changes nothing, and the connection stays.
TEST(PLCModbusRequests, AFrameOfAnotherProtocolIsDroppedAndChangesNothing) {
    PlcSystem system;
    Plc plc(system.port);
    plc.WriteRegister(187, 8000);
    RawClient peer(system.port);
    peer.Send(Concat({Request(0x01, {0x06, 0x00, 0xBB, 0x03, 0xE8}, 0x01),
                      Request(0x02, {0x03, 0x00, 0xBB, 0x00, 0x01})}));
    EXPECT_EQ(peer.Answer(), (Bytes{0x00, 0x02, 0x00, 0x00, 0x00, 0x05, 0x01, 0x03, 0x02, 0x1F, 0x40}));
    EXPECT_FLOAT_EQ(system.robot->velocityOverride.load(), 80.0f);
}

// One client's command write waits for a control cycle; meanwhile every
// other client is answered. The writer is served again once its command is
// carried out, and then reads what it wrote.
TEST(PLCModbusRequestsThread, AReadIsAnsweredWhileAnotherClientsCommandWaitsForItsCycle) {
    PlcSystem system;
    Plc writer(system.port);
    Plc reader(system.port);
    writer.WriteRegister(187, 8000);
    ASSERT_FLOAT_EQ(system.robot->velocityOverride.load(), 80.0f);
    Tarvik::Test::HeldCycle cycle(system);
    RawClient raw(system.port);

    // The override and a global signal: each waits for a cycle, which is held.
    ASSERT_EQ(modbus_write_register(writer.Context(), 187, 5000), 1);
    raw.Send(Request(0x01, {0x06, 0x00, 0xC8, 0x00, 0x01}));
    EXPECT_EQ(raw.Answer(), Request(0x01, {0x06, 0x00, 0xC8, 0x00, 0x01}));
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(reader.InputAt(3), 5);
        EXPECT_EQ(reader.HoldingAt(180), 500);
        reader.Coils(0, 64);
    }
    EXPECT_EQ(cycle.Ticks(), 0);
    EXPECT_FLOAT_EQ(system.robot->velocityOverride.load(), 80.0f);

    cycle.Release();
    EXPECT_EQ(writer.HoldingAt(187), 5000);
    EXPECT_FLOAT_EQ(system.robot->velocityOverride.load(), 50.0f);
    EXPECT_TRUE(Tarvik::Test::PlcWaitUntil([&] { return system.Published().globalSignals[0]; }));
    cycle.Hold();
}

// The server's established connections on `port` and how many of them run
// the keepalive timer, from the kernel's table of TCP sockets.
struct ServerSockets {
    int established{0};
    int keepalive{0};
};
ServerSockets ServerSocketsOn(int port) {
    ServerSockets sockets;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer;
        fields >> slot >> local >> remote >> state >> queues >> timer;
        if (state != "01" || std::stoi(local.substr(local.find(':') + 1), nullptr, 16) != port) {
            continue;
        }
        ++sockets.established;
        sockets.keepalive += timer.rfind("02:", 0) == 0 ? 1 : 0;
    }
    return sockets;
}

// Connections that send nothing give their slots back after the idle
// time-out, with a line; a client that polls keeps its slot, and a new PLC
// is served. Every connection runs TCP keepalive, so a peer that vanished
// is found as well.
TEST(PLCModbusRequests, IdleClientsAreDroppedAndANewClientIsServed) {
    Tarvik::Test::LogCapture logs;
    PlcSystem system([](ModbusServer& server) {
        server.SetMaxConnections(4);
        server.m_idleTimeout = std::chrono::milliseconds(300);
    });
    RawClient poller(system.port);
    poller.Send(ReadVersion(1));
    ASSERT_EQ(poller.Answer(), VersionAnswer(1));
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(std::make_unique<RawClient>(system.port));
    }
    ASSERT_TRUE(Tarvik::Test::WaitUntil([&] { return ServerSocketsOn(system.port).established == 4; }));
    EXPECT_EQ(ServerSocketsOn(system.port).keepalive, 4);
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::thread polling([&] {
        for (uint8_t t = 2; !stop; ++t) {
            poller.Send(ReadVersion(t));
            answered += poller.Answer() == VersionAnswer(t) ? 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    for (auto& client : idle) {
        EXPECT_TRUE(client->ClosedByServer());
    }
    RawClient plc(system.port);
    plc.Send(ReadVersion(9));
    EXPECT_EQ(plc.Answer(), VersionAnswer(9));
    int const before = answered;
    EXPECT_TRUE(Tarvik::Test::WaitUntil([&] { return answered > before + 2; }));
    stop = true;
    polling.join();
    EXPECT_TRUE(logs.Contains(Logging::LogLevel::INFO,
                              "Modbus: Dropped client that sent nothing for 300 ms, its slot is free"));
    EXPECT_EQ(ServerSocketsOn(system.port).established, 2);
}

} // namespace
} // namespace Tarvik::Modbus
