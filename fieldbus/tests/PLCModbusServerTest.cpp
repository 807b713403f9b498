// The server with real clients on loopback: connections, the client limit,
// restarts, the lifecycle and bad input.

#include "fieldbus/tests/ModbusTestSupport.h"
#include "testsupport/LoopbackSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik::Modbus {
namespace {

using Logging::LogLevel;
using Test::LogCapture;
using Test::Plc;
using Test::PlcSystem;
using Test::PlcWaitUntil;

// A raw TCP peer for frames libmodbus's client would not send.
class RawPeer {
public:
    explicit RawPeer(int port) : m_Fd(Test::ConnectLoopback(port, 0, false)) {
        if (m_Fd < 0) {
            throw std::runtime_error("connect failed");
        }
        timeval timeout{10, 0};
        ::setsockopt(m_Fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    }
    ~RawPeer() { ::close(m_Fd); }
    int Fd() const { return m_Fd; }
    void Send(std::vector<uint8_t> const& bytes) {
        ASSERT_EQ(::send(m_Fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // The bytes of one answer, or empty when the server closed the connection.
    std::vector<uint8_t> Receive() {
        uint8_t buffer[300];
        ssize_t const n = ::recv(m_Fd, buffer, sizeof(buffer), 0);
        return n > 0 ? std::vector<uint8_t>(buffer, buffer + n) : std::vector<uint8_t>();
    }

private:
    int m_Fd{-1};
};

TEST(PLCModbusServer, RequestLoggingNamesTheTableAndTheRangeOfEveryRequest) {
    LogCapture log;
    PlcSystem system([](Modbus::ModbusServer& server) { server.m_logging = true; });
    Plc plc(system.port);
    plc.Coils(10, 5);
    plc.Inputs(2000, 3);
    plc.Holding(180, 2);
    plc.InputRegisters(4, 6);
    plc.WriteCoil(1, false);
    plc.WriteRegisters(1000, {1, 2, 3});
    for (char const* line :
         {"Modbus: Reading coils 10 - 14 (5 coils)", "Modbus: Reading discrete input 2000 - 2002 (3 inputs)",
          "Modbus: Reading holding registers 180 - 181 (2 registers)",
          "Modbus: Reading input registers 4 - 9 (6 registers)", "Modbus: Writing coils 1 - 1 (1 coils)",
          "Modbus: Writing registers 1000 - 1002 (3 registers)"}) {
        EXPECT_TRUE(PlcWaitUntil([&] { return log.Contains(LogLevel::INFO, line); })) << line;
    }
}

TEST(PLCModbusServer, TheFourTablesAnswerAndWritesStay) {
    PlcSystem system;
    Plc plc(system.port);
    std::vector<uint16_t> const identification = plc.InputRegisters(0, 4);
    EXPECT_EQ(identification, (std::vector<uint16_t>{655, 15, 1, 5}));
    EXPECT_EQ(plc.InputRegisters(5, 1)[0], 0);
    EXPECT_EQ(plc.HoldingAt(180), 500); // the preset MoveTo speed
    plc.WriteRegister(100, 4242);
    EXPECT_EQ(plc.HoldingAt(100), 4242);
    plc.WriteCoil(5, true);
    EXPECT_EQ(plc.Coil(5), 1);
    // Status bits agree between coils and discrete inputs.
    std::vector<uint8_t> const coils = plc.Coils(10, 60);
    std::vector<uint8_t> const inputs = plc.Inputs(10, 60);
    EXPECT_EQ(coils, inputs);
    EXPECT_EQ(coils[0], 1);       // 10: robot axes
    EXPECT_EQ(coils[11 - 10], 0); // no external axes
    EXPECT_EQ(coils[50 - 10], 1); // bus connected
    EXPECT_EQ(coils[53 - 10], 1); // motors enabled
    EXPECT_EQ(coils[54 - 10], 1); // normal system mode
    EXPECT_EQ(plc.InputAt(20), 6);
    EXPECT_EQ(plc.InputAt(13), 40); // 4 ms cycle
}

TEST(PLCModbusServer, AClientBeyondTheLimitIsAcceptedAndClosed) {
    PlcSystem system([](ModbusServer& server) { server.SetMaxConnections(2); });
    Plc first(system.port);
    Plc second(system.port);
    EXPECT_EQ(first.InputAt(0), 655);
    EXPECT_EQ(second.InputAt(0), 655);
    LogCapture log;
    RawPeer third(system.port);
    EXPECT_TRUE(third.Receive().empty());
    EXPECT_TRUE(PlcWaitUntil([&] {
        return log.Contains(LogLevel::ERROR, "Modbus: Cannot accept new client (limit 2 reached), closing connection");
    }));
    EXPECT_EQ(first.InputAt(1), 15);
}

TEST(PLCModbusServer, RestartOnANewPortKeepsTheHoldingRegisters) {
    PlcSystem system;
    int const oldPort = system.port;
    {
        Plc plc(oldPort);
        plc.WriteRegister(1000, 777);
    }
    // Another ephemeral port: bind one, free it, and ask for it.
    int newPort = 0;
    {
        int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        socklen_t length = sizeof(address);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        newPort = ntohs(address.sin_port);
        ::close(fd);
    }
    system.server.SetPort(newPort);
    system.server.Restart();
    ASSERT_TRUE(PlcWaitUntil([&] { return system.server.BoundPort() == newPort; }));
    Plc plc(newPort);
    EXPECT_EQ(plc.HoldingAt(1000), 777);
    EXPECT_THROW(Plc{oldPort}, std::runtime_error);
}

TEST(PLCModbusServer, StopThenStartAtOnceListensAgain) {
    PlcSystem system;
    system.server.Stop();
    EXPECT_FALSE(system.server.IsRunning());
    EXPECT_EQ(system.server.BoundPort(), 0);
    EXPECT_EQ(system.server.Mapping(), nullptr);
    system.server.Start();
    int const port = system.server.WaitForListening(Tarvik::Test::PlcDeadline);
    ASSERT_GT(port, 0);
    Plc plc(port);
    EXPECT_EQ(plc.HoldingAt(180), 500); // fresh tables after a stop
    // Disable and enable at once, as the Ovix configuration does.
    system.server.Stop();
    system.server.Restart();
    ASSERT_GT(system.server.WaitForListening(Tarvik::Test::PlcDeadline), 0);
    EXPECT_TRUE(system.server.IsRunning());
}

TEST(PLCModbusServer, APortInUseEndsTheListenerAndAStartAfterItWorks) {
    PlcSystem system;
    // The port the server listens on now is taken when it listens anew.
    int const taken = system.port;
    int const holder = ::socket(AF_INET, SOCK_STREAM, 0);
    system.server.Stop();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(taken));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    LogCapture log;
    system.server.SetPort(taken);
    system.server.Start();
    EXPECT_TRUE(PlcWaitUntil([&] { return !system.server.IsRunning(); }));
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Modbus: Could not create listener socket: Address already in use"));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Modbus: Server stopped"));
    ::close(holder);
    system.server.SetPort(0);
    system.server.Start();
    EXPECT_GT(system.server.WaitForListening(Tarvik::Test::PlcDeadline), 0);
}

TEST(PLCModbusServer, ModbusVariablesExistWhileTheListenerRuns) {
    PlcSystem system;
    EXPECT_TRUE(system.robot->programMemory.HasVariable("mb_num_w16"));
    EXPECT_TRUE(system.robot->programMemory.HasVariable("mb_pos_w1"));
    system.server.Stop();
    system.robot->programMemory.Clear();
    EXPECT_FALSE(system.robot->programMemory.HasVariable("mb_num_w16"));
}

TEST(PLCModbusServer, BadRequestsGetExceptionRepliesAndTheClientStays) {
    PlcSystem system;
    Plc plc(system.port);
    std::vector<uint8_t> bits(2001);
    errno = 0;
    EXPECT_EQ(modbus_read_bits(plc.Context(), 0, 2001, bits.data()), -1); // refused by the client library itself
    // A read running past the table end: the handler stops there, the
    // library answers with an address exception.
    EXPECT_EQ(modbus_read_bits(plc.Context(), 100, 2000, bits.data()), -1);
    EXPECT_EQ(errno, EMBXILADD);
    std::vector<uint16_t> registers(10);
    EXPECT_EQ(modbus_read_registers(plc.Context(), 2125, 10, registers.data()), -1);
    EXPECT_EQ(errno, EMBXILADD);
    EXPECT_EQ(modbus_write_register(plc.Context(), 3000, 1), -1);
    EXPECT_EQ(errno, EMBXILADD);
    // An unknown function code.
    uint8_t request[] = {0xFF, 0x41}; // unit, function 65
    uint8_t response[MODBUS_TCP_MAX_ADU_LENGTH];
    ASSERT_GT(modbus_send_raw_request(plc.Context(), request, sizeof(request)), 0);
    ASSERT_EQ(modbus_receive_confirmation(plc.Context(), response), 9);
    EXPECT_EQ(response[7], 0x80 | 0x41);
    EXPECT_EQ(response[8], MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
    // The client is still served.
    EXPECT_EQ(plc.InputAt(0), 655);
}

// Writes the library refuses with an exception, each sent after a read has
// filled the tables with status bits and values (motors on: coils 53 and 2005
// read 1; register 260 holds the run state). A refused request changes
// nothing: no handler takes those status values for what the PLC wrote.
struct RefusedWrite {
    char const* name;
    std::vector<uint8_t> pdu; // function code and data, after the unit byte
    uint8_t exception;
};

// `head` followed by `count` zero bytes.
std::vector<uint8_t> WithZeros(std::vector<uint8_t> head, std::size_t count) {
    head.resize(head.size() + count, 0);
    return head;
}

TEST(PLCModbusServer, AWriteRefusedWithAnExceptionChangesNothing) {
    std::vector<RefusedWrite> const cases = {
        // FC 15: past the table's end, byte count short, byte count 0.
        {"coils past the end", {0x0F, 0x07, 0xD0, 0x00, 0x64, 0x0D, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS},
        {"coils with a short byte count", {0x0F, 0x07, 0xD5, 0x00, 0x09, 0x01, 0x00},
         MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE},
        {"coils with byte count 0", {0x0F, 0x00, 0x35, 0x00, 0x01, 0x00}, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE},
        // FC 5: a value other than on or off, and past the end.
        {"a coil set to neither on nor off", {0x05, 0x07, 0xD5, 0x12, 0x34}, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE},
        {"a coil past the end", {0x05, 0x13, 0x88, 0xFF, 0x00}, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS},
        // FC 16: past the end, byte count short, byte count 0.
        {"registers past the end", WithZeros({0x10, 0x08, 0x00, 0x00, 0x60, 0xC0}, 192),
         MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS},
        {"registers with a short byte count", {0x10, 0x01, 0x04, 0x00, 0x02, 0x02, 0x00, 0x01},
         MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE},
        {"registers with byte count 0", {0x10, 0x01, 0x04, 0x00, 0x01, 0x00}, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE},
        // FC 6 and FC 22 past the end; FC 23 with a short byte count.
        {"a register past the end", {0x06, 0x13, 0x88, 0x00, 0x01}, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS},
        {"a mask write past the end", {0x16, 0x13, 0x88, 0x00, 0x00, 0x00, 0x08},
         MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS},
        {"a write and read with a short byte count",
         {0x17, 0x01, 0x04, 0x00, 0x01, 0x01, 0x04, 0x00, 0x01, 0x00}, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE},
        {"a write and read past the end",
         {0x17, 0x01, 0x04, 0x00, 0x01, 0x08, 0x4F, 0x00, 0x02, 0x04, 0, 1, 0, 1}, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS},
    };
    PlcSystem system([](Modbus::ModbusServer& server) { server.m_logging = true; });
    Plc plc(system.port);
    // The PLC's last write of the command coils left them 0.
    plc.WriteCoils(2005, std::vector<uint8_t>(9, 0));
    plc.WriteCoils(53, {0});
    system.Tick();
    ASSERT_TRUE(system.robot->hardwareProtocol->IsMotorsEnabled());
    for (RefusedWrite const& c : cases) {
        SCOPED_TRACE(c.name);
        // The status read: the motors are on.
        ASSERT_EQ(plc.Coils(2000, 64)[5], 1);
        ASSERT_EQ(plc.Coil(53), 1);
        plc.Holding(260, 2);
        LogCapture log;
        std::vector<uint8_t> request{0xFF};
        request.insert(request.end(), c.pdu.begin(), c.pdu.end());
        uint8_t response[MODBUS_TCP_MAX_ADU_LENGTH];
        ASSERT_GT(modbus_send_raw_request(plc.Context(), request.data(), static_cast<int>(request.size())), 0);
        ASSERT_EQ(modbus_receive_confirmation(plc.Context(), response), 9);
        EXPECT_EQ(response[7], 0x80 | c.pdu[0]);
        EXPECT_EQ(response[8], c.exception);
        plc.Sync();
        system.Tick(3);
        EXPECT_TRUE(system.robot->hardwareProtocol->IsMotorsEnabled());
        for (LogCapture::Entry const& e : log.Fetch()) {
            EXPECT_EQ(e.message.find("Modbus: Writing"), std::string::npos) << e.message;
            EXPECT_EQ(e.message.find("requested"), std::string::npos) << e.message;
        }
    }
    // A write the library takes still acts.
    LogCapture log;
    plc.WriteCoils(2005, {1});
    system.Tick(3);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Modbus: Disable motors requested"));
    EXPECT_FALSE(system.robot->hardwareProtocol->IsMotorsEnabled());
}

TEST(PLCModbusServer, AFrameTooShortForItsFunctionLeavesTheOtherClientsServed) {
    PlcSystem system;
    RawPeer peer(system.port);
    // Read coils with the count's bytes cut off: 11 bytes.
    peer.Send({0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 0xFF, 0x01, 0x00, 0x0A, 0x00});
    // Followed by a whole request, which must still be answered.
    Plc plc(system.port);
    EXPECT_EQ(plc.InputAt(3), 5);
}

// The one listener never waits for one client: while a client sends its
// request a byte at a time, another's polls are answered at once, and the slow
// client is dropped once its request is not complete within the bound from its
// first byte. A request that arrives in pieces within the bound is answered.
TEST(PLCModbusServer, ADrippingClientDelaysNoOtherAndIsDroppedAfterTheFrameBound) {
    PlcSystem system;
    LogCapture log;
    Plc poller(system.port);
    ASSERT_EQ(poller.InputAt(0), 655);
    // Read input register 3 (value 5), sent in three pieces.
    std::vector<uint8_t> const request{0x00, 0x07, 0x00, 0x00, 0x00, 0x06, 0xFF, 0x04, 0x00, 0x03, 0x00, 0x01};
    {
        RawPeer pieces(system.port);
        pieces.Send({request.begin(), request.begin() + 3});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pieces.Send({request.begin() + 3, request.begin() + 9});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pieces.Send({request.begin() + 9, request.end()});
        std::vector<uint8_t> const answer = pieces.Receive();
        ASSERT_EQ(answer.size(), 11u);
        EXPECT_EQ(answer[1], 0x07); // the transaction
        EXPECT_EQ(answer[7], 0x04);
        EXPECT_EQ((answer[9] << 8) | answer[10], 5);
    }

    RawPeer dripping(system.port);
    auto const drip = std::chrono::milliseconds(150); // a whole request takes 1.8 s, beyond the 1 s bound
    std::atomic<bool> done{false};
    std::thread dripper([&] {
        for (uint8_t byte : request) {
            if (::send(dripping.Fd(), &byte, 1, MSG_NOSIGNAL) != 1) {
                break;
            }
            std::this_thread::sleep_for(drip);
        }
        done = true;
    });
    auto const slowest = [&] {
        std::chrono::steady_clock::duration slowest{};
        int polls = 0;
        while (!done) {
            auto const begun = std::chrono::steady_clock::now();
            EXPECT_EQ(poller.InputAt(3), 5);
            slowest = std::max(slowest, std::chrono::steady_clock::now() - begun);
            ++polls;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_GT(polls, 20);
        return slowest;
    }();
    dripper.join();
    // A bound against a stalled listener, far below the 1.8 s of the drip.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count(), 250);
    // The dripping client was dropped, its request never answered.
    EXPECT_TRUE(dripping.Receive().empty());
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Modbus: Lost client during read (Connection timed out)"));
    EXPECT_EQ(poller.InputAt(0), 655);
}

// A header whose length field no request can have drops its client at once.
TEST(PLCModbusServer, ALengthFieldBeyondTheLargestRequestDropsTheClient) {
    PlcSystem system;
    LogCapture log;
    for (uint8_t const length : {uint8_t{0x00}, uint8_t{0x01}, uint8_t{0xFF}}) {
        RawPeer peer(system.port);
        peer.Send({0x00, 0x01, 0x00, 0x00, length == 0xFF ? uint8_t{0x01} : uint8_t{0x00}, length, 0xFF});
        EXPECT_TRUE(peer.Receive().empty());
    }
    EXPECT_TRUE(log.Contains(LogLevel::INFO,
                             std::string("Modbus: Lost client during read (") + modbus_strerror(EMBBADDATA) + ")"));
    Plc plc(system.port);
    EXPECT_EQ(plc.InputAt(3), 5);
}

int g_throwingCalls = 0;
void ThrowingRead(unsigned short, int) {
    ++g_throwingCalls;
    throw std::runtime_error("handler failure");
}

TEST(PLCModbusServer, AThrowingHandlerDropsOnlyItsClient) {
    g_throwingCalls = 0;
    PlcSystem system;
    Plc bystander(system.port);
    Plc victim(system.port);
    EXPECT_EQ(bystander.InputAt(0), 655);
    LogCapture log;
    Callbacks::SetupCallbacks(onReadDiscreteInputs, onReadCoils, ThrowingRead, onReadHoldingRegisters, onWriteCoils,
                              onWriteHoldingRegisters);
    std::vector<uint16_t> registers(1);
    EXPECT_EQ(modbus_read_input_registers(victim.Context(), 0, 1, registers.data()), -1);
    EXPECT_TRUE(PlcWaitUntil(
        [&] { return log.Contains(LogLevel::INFO, "Modbus: Lost client while replying (Operation canceled)"); }));
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Modbus: Exception during read (function code 4, address 0, count 1)"));
    EXPECT_EQ(g_throwingCalls, 1);
    EXPECT_EQ(bystander.HoldingAt(180), 500);
}

TEST(PLCModbusServer, ClientsOutsideTheAllowListAreClosedWithALogLine) {
    PlcSystem system([](ModbusServer& server) { server.m_allowedClients = {"192.0.2.7"}; });
    LogCapture log;
    RawPeer peer(system.port);
    EXPECT_TRUE(peer.Receive().empty());
    EXPECT_TRUE(PlcWaitUntil([&] {
        return log.Contains(LogLevel::ERROR, "Modbus: Refused client 127.0.0.1, it is not an allowed client");
    }));
    system.server.m_allowedClients = {"192.0.2.7", "127.0.0.1"};
    system.server.Restart();
    ASSERT_TRUE(PlcWaitUntil([&] { return log.Contains(LogLevel::INFO, "Modbus: Restarting server"); }));
    ASSERT_GT(system.server.WaitForListening(Tarvik::Test::PlcDeadline), 0);
    int const port = system.server.BoundPort();
    Plc plc(port);
    EXPECT_EQ(plc.InputAt(0), 655);
}

TEST(PLCModbusServer, WriteAndReadInOneRequestRunsBothHandlersAfterTheReply) {
    PlcSystem system;
    Plc plc(system.port);
    std::vector<uint16_t> read(2);
    // Write 187 (override 50 %), read 187 and 188 in the same request: the
    // reply shows the tables before the handlers ran.
    uint16_t const overrideValue = 5000;
    ASSERT_EQ(modbus_write_and_read_registers(plc.Context(), 187, 1, &overrideValue, 187, 2, read.data()), 2);
    EXPECT_EQ(read[0], 5000);
    plc.Sync();
    EXPECT_FLOAT_EQ(system.robot->velocityOverride.load(), 50.0f);
    EXPECT_EQ(plc.HoldingAt(187), 5000);
}

TEST(PLCModbusServer, MaskWriteRegisterActsAsASingleWrite) {
    PlcSystem system;
    Plc plc(system.port);
    // Register 200 holds the global signals 0 to 15: set bit 3 by mask.
    ASSERT_EQ(modbus_mask_write_register(plc.Context(), 200, 0x0000, 0x0008), 1);
    plc.Sync();
    system.Tick();
    EXPECT_TRUE(system.Published().globalSignals[3]);
    EXPECT_EQ(plc.HoldingAt(200) & 0x0008, 0x0008);
}

TEST(PLCModbusServerThread, StopStartLoopWhileTheCycleAsksForVelocities) {
    PlcSystem system;
    ModbusServer& server = system.server;
    std::atomic<bool> done{false};
    std::atomic<int> seen{0};
    std::thread cycle([&] {
        while (!done) {
            float v = 0.0f;
            for (int axis = 0; axis < 3; ++axis) {
                if (server.GetExternalJointVelocity(axis, v)) {
                    ++seen;
                }
            }
            server.ResetExternalJointVelocities();
        }
    });
    for (int round = 0; round < 10; ++round) {
        server.Stop();
        server.Start();
        int const port = server.WaitForListening(Tarvik::Test::PlcDeadline);
        ASSERT_GT(port, 0);
        Plc plc(port);
        plc.WritePair(181, 100);
        EXPECT_EQ(plc.InputAt(0), 655);
    }
    done = true;
    cycle.join();
}

TEST(PLCModbusServerThread, StateUpdaterEndsWhileNothingIsPublished) {
    PlcSystem system;
    // Nothing ticks: no state is published, and Stop still returns.
    system.server.Stop();
    EXPECT_FALSE(system.server.IsRunning());
}

TEST(PLCModbusServerThread, ExternalVelocitiesReachTheCycleScaledOnce) {
    PlcSystem system;
    ModbusServer& server = system.server;
    float v = 1.0f;
    EXPECT_FALSE(server.GetExternalJointVelocity(3, v));
    EXPECT_EQ(v, 0.0f);
    EXPECT_FALSE(server.GetExternalJointVelocity(0, v));
    Plc plc(system.port);
    plc.WriteRegisters(181, {0xFFFF, 0xFFFF});
    ASSERT_TRUE(server.GetExternalJointVelocity(0, v));
    EXPECT_FLOAT_EQ(v, -0.1f);
    plc.WriteRegisters(2101, {250, 0}); // the mirror of E2
    ASSERT_TRUE(server.GetExternalJointVelocity(1, v));
    EXPECT_FLOAT_EQ(v, 25.0f);
    server.ResetExternalJointVelocities();
    EXPECT_FALSE(server.GetExternalJointVelocity(1, v));
    EXPECT_FALSE(server.GetExternalJointVelocity(0, v));
    server.Stop();
    EXPECT_FALSE(server.GetExternalJointVelocity(0, v));
}

} // namespace
} // namespace Tarvik::Modbus
