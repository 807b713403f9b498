/*
 * Drives the background connect of the Fairino connection through success, failure, disconnect and
 * destruction, mostly against a simulated controller. A test scripts that controller (a result to
 * return, or a hold that leaves the connect unanswered), calls Connect, waits for the attempt to
 * end and then compares the connection's flags, the recorded calls and the captured log. Connect
 * returns before the attempt is done, so its outcome may be read only after that wait. The tests
 * with a held connect look at the object while the attempt is still open.
 */
#include "testsupport/LogCapture.h"
#include "hardware/fairino/HardwareInterfaceFairino.h"
#include "hardware/tests/FairinoTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace Tarvik::Hardware {
namespace {

using Call = Fairino::FRRobotSimulated::Call;
using Level = Logging::LogLevel;

// Bounds the wait for the attempt to reach the controller: a background thread that does not get
// there fails an ASSERT instead of hanging the run.
constexpr auto AttemptWait = std::chrono::seconds(10);

class FairinoConnectionThread : public ::testing::Test {
protected:
    FairinoConnectionThread() : connection(FairinoTest::HandleOnto(controller)) { connection.SetAddress("cobot.test"); }

    // Members are built in this order: the controller must exist when the connection takes its
    // handle, and the capture must be in place before the connection can log. On teardown the
    // connection goes first, while both are still there.
    std::shared_ptr<Fairino::FRRobotSimulated> controller = std::make_shared<Fairino::FRRobotSimulated>();
    Tarvik::Test::LogCapture logs;
    HardwareInterfaceFairino connection;
};

TEST_F(FairinoConnectionThread, ConstructionSetsUpTheControllerLogging) {
    auto const logger = controller->GetLoggerParams();
    EXPECT_EQ(logger.output, 0);
    EXPECT_EQ(logger.path, "");
    EXPECT_EQ(logger.fileCount, 5);
    EXPECT_EQ(logger.level, 1);
    EXPECT_FALSE(connection.IsConnected());
    EXPECT_FALSE(connection.IsConnecting());
    EXPECT_EQ(connection.GetMessageDumpSize(), 0u);
}

TEST_F(FairinoConnectionThread, AttemptConnectsInTheBackgroundAndCountsOnlyAfterTheControllerAccepted) {
    // The hold freezes the attempt inside the controller, so the state in between can be checked
    // without relying on timing.
    controller->HoldConnect();
    EXPECT_TRUE(connection.Connect());
    ASSERT_TRUE(controller->WaitForConnectAttempt(AttemptWait));
    // While the controller has not answered, the cycle must not use it.
    EXPECT_TRUE(connection.IsConnecting());
    EXPECT_FALSE(connection.IsConnected());
    // A second Connect during the attempt starts nothing.
    EXPECT_TRUE(connection.Connect());
    controller->ReleaseConnect();
    ASSERT_TRUE(FairinoTest::WaitForAttemptEnd(connection));

    EXPECT_TRUE(connection.IsConnected());
    // One call although Connect ran twice: the second one found the attempt running and left it
    // alone.
    EXPECT_EQ(controller->CallCount(Call::RPC), 1);
    EXPECT_EQ(controller->LastAddress(), "cobot.test");
    auto const reconnect = controller->LastReconnectParams();
    EXPECT_TRUE(reconnect.enable);
    EXPECT_EQ(reconnect.reconnectTimeMs, 300000);
    EXPECT_EQ(reconnect.periodMs, 500);
    EXPECT_TRUE(logs.Contains(Level::INFO, "Fairino: connecting to cobot.test..."));
    EXPECT_TRUE(logs.Contains(Level::INFO, "Fairino: connected, SDK version: simulated controller 1.0"));
}

TEST_F(FairinoConnectionThread, FailedConnectIsLoggedWithItsCodeAndLeavesTheConnectionClosed) {
    controller->SetResult(Call::RPC, -3);
    connection.Connect();
    ASSERT_TRUE(FairinoTest::WaitForAttemptEnd(connection));

    EXPECT_FALSE(connection.IsConnected());
    EXPECT_EQ(logs.Count(Level::ERROR), 1);
    EXPECT_TRUE(logs.Contains(Level::ERROR, "Fairino: connecting failed (code -3)"));
    // The version is asked for after an accepted connect, so a refused one must not get this far.
    EXPECT_EQ(controller->CallCount(Call::GetSDKVersion), 0);
    // The reconnect parameters are set whatever the connect answered.
    EXPECT_EQ(controller->CallCount(Call::SetReConnectParam), 1);

    // Nothing to close; a new Connect is a new attempt.
    connection.Disconnect();
    EXPECT_EQ(controller->CallCount(Call::CloseRPC), 0);
    controller->SetResult(Call::RPC, 0);
    connection.Connect();
    ASSERT_TRUE(FairinoTest::WaitForAttemptEnd(connection));
    EXPECT_TRUE(connection.IsConnected());
    // The records were not cleared in between: one refused call and one accepted call make 2.
    EXPECT_EQ(controller->CallCount(Call::RPC), 2);
}

TEST_F(FairinoConnectionThread, ConnectWhileConnectedCallsNothingAndConnectAfterDisconnectWorks) {
    connection.Connect();
    ASSERT_TRUE(FairinoTest::WaitForAttemptEnd(connection));
    ASSERT_TRUE(connection.IsConnected());
    // Forgets the first attempt, so that the zero counts and the empty log below speak for the
    // second Connect alone.
    controller->ClearRecords();
    logs.Clear();

    connection.Connect();
    // Had the second Connect started an attempt, it would end here, before the counts are taken.
    ASSERT_TRUE(FairinoTest::WaitForAttemptEnd(connection));
    EXPECT_TRUE(connection.IsConnected());
    EXPECT_EQ(controller->CallCount(Call::RPC), 0);
    EXPECT_EQ(controller->CallCount(Call::SetReConnectParam), 0);
    EXPECT_TRUE(logs.Fetch().empty());

    connection.Disconnect();
    EXPECT_FALSE(connection.IsConnected());
    EXPECT_FALSE(controller->IsConnected());
    EXPECT_EQ(controller->CallCount(Call::CloseRPC), 1);
    EXPECT_TRUE(logs.Contains(Level::INFO, "Fairino: disconnecting..."));

    connection.Connect();
    ASSERT_TRUE(FairinoTest::WaitForAttemptEnd(connection));
    EXPECT_TRUE(connection.IsConnected());
    EXPECT_EQ(controller->CallCount(Call::RPC), 1);
}

TEST_F(FairinoConnectionThread, DisconnectWhileNotConnectedDoesNothing) {
    connection.Disconnect();
    EXPECT_EQ(controller->CallCount(Call::CloseRPC), 0);
    EXPECT_TRUE(logs.Fetch().empty());
}

TEST_F(FairinoConnectionThread, DisconnectDuringAnAttemptWaitsForItThenCloses) {
    controller->HoldConnect();
    connection.Connect();
    ASSERT_TRUE(controller->WaitForConnectAttempt(AttemptWait));
    // Disconnect blocks until the attempt ends, so it needs a thread of its own; called directly
    // it would keep this test from reaching ReleaseConnect.
    auto disconnected = std::async(std::launch::async, [this] { connection.Disconnect(); });
    // Correct code cannot finish while the controller holds the attempt.
    EXPECT_EQ(disconnected.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    EXPECT_EQ(controller->CallCount(Call::CloseRPC), 0);
    controller->ReleaseConnect();
    disconnected.get();

    EXPECT_EQ(controller->CallCount(Call::CloseRPC), 1);
    EXPECT_FALSE(connection.IsConnected());
    EXPECT_FALSE(connection.IsConnecting());
}

TEST_F(FairinoConnectionThread, DestructionClosesAnOpenConnection) {
    // The test keeps its own reference, so the records can still be read after the connection's
    // destructor has run.
    auto shared = std::make_shared<Fairino::FRRobotSimulated>();
    {
        HardwareInterfaceFairino other(FairinoTest::HandleOnto(shared));
        other.Connect();
        ASSERT_TRUE(FairinoTest::WaitForAttemptEnd(other));
        ASSERT_TRUE(other.IsConnected());
    }
    EXPECT_EQ(shared->CallCount(Call::CloseRPC), 1);
    EXPECT_FALSE(shared->IsConnected());
    EXPECT_TRUE(logs.Contains(Level::INFO, "Fairino: disconnecting..."));
}

TEST_F(FairinoConnectionThread, DestructionDuringAnAttemptWaitsForIt) {
    auto shared = std::make_shared<Fairino::FRRobotSimulated>();
    shared->HoldConnect();
    auto other = std::make_unique<HardwareInterfaceFairino>(FairinoTest::HandleOnto(shared));
    other->Connect();
    ASSERT_TRUE(shared->WaitForConnectAttempt(AttemptWait));
    // The destructor waits for the attempt, so the release has to come from another thread than
    // the one destroying the object.
    auto destroyed = std::async(std::launch::async, [&other] { other.reset(); });
    shared->ReleaseConnect();
    destroyed.get();
    // The attempt succeeded before the destructor went on, so it was closed.
    EXPECT_EQ(shared->CallCount(Call::CloseRPC), 1);
}

TEST(FairinoConnectionWithoutSDK, ConnectReportsThatNoControllerIsAvailable) {
#ifndef TARVIK_FEATURE_FAIRINO
    Tarvik::Test::LogCapture logs;
    HardwareInterfaceFairino connection;
    EXPECT_EQ(connection.GetAddress(), HardwareInterfaceFairino::DefaultAddress);
    // True means that an attempt was started, not that it succeeded: this one ends with code -1.
    EXPECT_TRUE(connection.Connect());
    connection.Disconnect(); // waits for the attempt
    EXPECT_FALSE(connection.IsConnected());
    EXPECT_TRUE(logs.Contains(Level::ERROR, std::string("Fairino: this build has no Fairino SDK, the cobot "
                                                        "controller at ") +
                                                HardwareInterfaceFairino::DefaultAddress + " is not available"));
    EXPECT_TRUE(logs.Contains(Level::ERROR, "Fairino: connecting failed (code -1)"));
#else
    GTEST_SKIP() << "this build links the Fairino SDK";
#endif
}

} // namespace
} // namespace Tarvik::Hardware
