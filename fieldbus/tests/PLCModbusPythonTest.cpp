// The server against pymodbus, run with Debian's own interpreter.

#include "fieldbus/tests/ModbusTestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace Tarvik::Modbus {
namespace {

using Logging::LogLevel;
using Test::LogCapture;
using Test::PlcSystem;
using Test::PlcWaitUntil;

// Runs the peer's task; its exit status, with everything it printed in `output`.
int RunPeer(int port, char const* task, std::string& output) {
    // The trailing 2>&1 joins the peer's error stream to the pipe, so a Python traceback ends up
    // in `output` and is shown by the failing expectation.
    std::string const command = std::string("/usr/bin/python3 ") + FIELDBUS_TEST_DIR + "/plc_peer.py " +
                                std::to_string(port) + " " + task + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    char buffer[512];
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) {
        output += buffer;
    }
    // pclose waits for the child and returns a wait status, not an exit code. A peer killed by a
    // signal has no exit code and yields -1, which cannot pass for the 0 the tests expect.
    int const status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PLCModbusPython, PymodbusReadsAndWritesAllFourTables) {
    PlcSystem system;
    std::string output;
    EXPECT_EQ(RunPeer(system.port, "tables", output), 0) << output;
    // Checked apart from the exit status, so a peer that prints FAILED yet exits with 0 still
    // fails the test.
    EXPECT_EQ(output.find("FAILED"), std::string::npos) << output;
}

TEST(PLCModbusPython, AClientBeyondTheLimitIsClosedWithTheLimitLine) {
    PlcSystem system([](ModbusServer& server) { server.SetMaxConnections(2); });
    LogCapture log;
    std::string output;
    EXPECT_EQ(RunPeer(system.port, "limit", output), 0) << output;
    EXPECT_TRUE(PlcWaitUntil([&] {
        return log.Contains(LogLevel::ERROR, "Modbus: Cannot accept new client (limit 2 reached), closing connection");
    }));
}

} // namespace
} // namespace Tarvik::Modbus
