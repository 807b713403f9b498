// The position interface against a plain TCP client on 127.0.0.1: replies,
// framing, one client at a time and the position publications.

#include "fieldbus/PositionInterface.h"
#include "fieldbus/tests/PositionInterfaceTestSupport.h"
#include "testsupport/LogCapture.h"
#include "testsupport/WaitUntil.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <thread>

namespace {

using namespace std::chrono_literals;
using Tarvik::Network::PositionInterface::PositionInterface;
using Tarvik::Test::PositionClient;

using Tarvik::Test::WaitUntil;

class PositionInterfaceTcpClient : public ::testing::Test {
protected:
    void SetUp() override {
        port = Tarvik::Test::FreePort();
        server.SetListenAddress("127.0.0.1");
        server.SetPort(port);
        server.Start();
        ASSERT_TRUE(WaitUntil([&] { return server.IsRunning(); }));
    }
    std::unique_ptr<PositionClient> Connect() {
        auto client = std::make_unique<PositionClient>(port);
        EXPECT_TRUE(WaitUntil([&] { return server.IsAvailable(); }));
        return client;
    }

    PositionInterface server{std::make_unique<Tarvik::Test::PoseEchoArm>()};
    unsigned port{0};
};

TEST_F(PositionInterfaceTcpClient, RepliesToEveryKindOfMessage) {
    struct Case {
        char const* text;
        char const* reply;
        bool queued;
    };
    Case const cases[] = {
        {"Pos J 1 2 3 4 5 6", "OK", true},
        {"Pos J 1 2 3 4 5 6 E 7 8 9", "OK", true},
        {"Pos C 100 200 300 180 0 180", "OK", true},
        {"Pos E 1 2 3", "OK", true},
        {"Pos C 1 2 3 4 5 6 E 7 8 9 J 1 2 3 4 5 6", "OK", true},
        {"Pos", "OK", true},
        {"Pos J +1.5e1 -2 3.25 4 5 6", "OK", true},
        {"Pos C 100 200 300", "ERROR FORMAT", false},
        {"Pos J 10 20", "ERROR FORMAT", false},
        {"Pos J 1,5 2 3 4 5 6", "ERROR FORMAT", false},
        // Every part a message names carries all its values, and nothing else follows.
        {"Pos E 1", "ERROR FORMAT", false},
        {"Pos E 1 2", "ERROR FORMAT", false},
        {"Posxyz garbage", "ERROR FORMAT", false},
        {"Pos J 1 2 3 4 5 6 garbage", "ERROR FORMAT", false},
        {"Pos J 1 2 3 4 5 6 J 1 2 3 4 5 6", "ERROR FORMAT", false},
        {"Pos J 1 2 3 4 5 nan", "ERROR FORMAT", false},
        {"Pos X 1", "ERROR FORMAT", false},
        {"Hello", "ERROR UNKNOWN", false},
        {"", "ERROR UNKNOWN", false},
        {"pos J 1 2 3 4 5 6", "ERROR UNKNOWN", false},
    };
    auto client = Connect();
    std::size_t queued = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        client->SendFrame(c.text);
        EXPECT_EQ(client->NextReply(), std::optional<std::string>(c.reply));
        queued += c.queued ? 1 : 0;
        EXPECT_EQ(server.GetInterpolator().QueuedTargets(), queued);
    }
    // The numbers of the last joint target, '.' and exponent read in any locale.
    DataTypes::RobotState state;
    auto const joints = server.GetInterpolator().InterpolateLatest(state);
    EXPECT_FLOAT_EQ(joints[0], 15.0f);
    EXPECT_FLOAT_EQ(joints[2], 3.25f);

    client->SendFrame("QUIT");
    EXPECT_TRUE(client->WaitClosed());
    EXPECT_TRUE(WaitUntil([&] { return !server.IsAvailable(); }));
}

TEST_F(PositionInterfaceTcpClient, FramesSplitJoinedStrayAndJunk) {
    auto client = Connect();
    // Split over two sends.
    client->SendRaw("MSGSTART Pos J 1 2 3 ");
    std::this_thread::sleep_for(5ms); // lets the first half arrive alone most of the time
    client->SendRaw("4 5 6 MSGEND");
    EXPECT_EQ(client->NextReply(), std::optional<std::string>("OK"));
    // Two frames in one send, answered in order.
    client->SendRaw("MSGSTART Hello MSGENDMSGSTART Pos J 1 2 3 4 5 6 MSGEND");
    EXPECT_EQ(client->NextReply(), std::optional<std::string>("ERROR UNKNOWN"));
    EXPECT_EQ(client->NextReply(), std::optional<std::string>("OK"));
    // A stray end token ahead of a partial frame runs nothing.
    client->SendRaw("MSGEND MSGSTART Pos J 9 9");
    std::this_thread::sleep_for(5ms);
    client->SendRaw(" 9 9 9 9 MSGEND");
    EXPECT_EQ(client->NextReply(), std::optional<std::string>("OK"));
    // A frame cut off by a new one is refused, and the complete frame runs.
    client->SendRaw("MSGSTART Pos J 1 MSGSTART Hi MSGEND");
    EXPECT_EQ(client->NextReply(), std::optional<std::string>("ERROR FORMAT"));
    EXPECT_EQ(client->NextReply(), std::optional<std::string>("ERROR UNKNOWN"));
    // A frame longer than the buffer is refused whole, whether its end comes
    // in the same send or later, or the next frame cuts it off.
    client->SendRaw("MSGSTART Pos J 1 2 3 4 5 6" + std::string(600, ' ') + "MSGEND");
    EXPECT_EQ(client->NextReply(), std::optional<std::string>("ERROR FORMAT"));
    client->SendRaw("MSGSTART Pos J 1 2 3 4 5 6" + std::string(600, ' '));
    std::this_thread::sleep_for(5ms);
    client->SendRaw("MSGSTART Hi MSGEND");
    EXPECT_EQ(client->NextReply(), std::optional<std::string>("ERROR FORMAT"));
    EXPECT_EQ(client->NextReply(), std::optional<std::string>("ERROR UNKNOWN"));
    // Junk longer than the buffer, then a frame.
    client->SendRaw(std::string(600, 'x') + "MSGSTART Pos J 6 5 4 3 2 1 MSGEND");
    EXPECT_EQ(client->NextReply(), std::optional<std::string>("OK"));
    client->SendFrame("Hello");
    // No reply was left over from the partial messages.
    EXPECT_EQ(client->NextReply(), std::optional<std::string>("ERROR UNKNOWN"));
    EXPECT_EQ(server.GetInterpolator().QueuedTargets(), 4u);
}

TEST_F(PositionInterfaceTcpClient, SecondClientRefusedUntilFirstLeaves) {
    Tarvik::Test::LogCapture log;
    auto first = Connect();
    PositionClient second(port);
    EXPECT_TRUE(second.WaitClosed());
    EXPECT_TRUE(WaitUntil(
        [&] { return log.Contains(Tarvik::Logging::LogLevel::WARN, "Position Interface: Client refused: already connected"); }));
    first->SendFrame("Hello");
    EXPECT_EQ(first->NextReply(), std::optional<std::string>("ERROR UNKNOWN"));
    first->Close();
    ASSERT_TRUE(WaitUntil([&] { return !server.IsAvailable(); }));
    auto third = Connect();
    third->SendFrame("Pos J 1 2 3 4 5 6");
    EXPECT_EQ(third->NextReply(), std::optional<std::string>("OK"));
}

// A client that leaves, having read what it was sent or not, ends its
// connection in the ordinary way: logged at INFO, never as an error, and the
// next client is served.
TEST_F(PositionInterfaceTcpClient, AClientThatLeavesIsNoError) {
    for (bool const readsAll : {true, false}) {
        SCOPED_TRACE(readsAll ? "read all" : "left data unread");
        Tarvik::Test::LogCapture log;
        auto client = Connect();
        client->SendFrame("Hello");
        EXPECT_EQ(client->NextReply(), std::optional<std::string>("ERROR UNKNOWN"));
        if (!readsAll) {
            // Positions keep coming while the client reads none: its close resets the connection.
            DataTypes::RobotState state;
            server.SetCurrentPosition(state);
            ASSERT_TRUE(WaitUntil([&] {
                int unread = 0;
                return ::ioctl(client->Fd(), FIONREAD, &unread) == 0 && unread > 0;
            }));
        }
        client->Close();
        ASSERT_TRUE(WaitUntil([&] { return !server.IsAvailable(); }));
        EXPECT_TRUE(log.Contains(Tarvik::Logging::LogLevel::INFO, "Position Interface: Client closed the connection"));
        EXPECT_EQ(log.Count(Tarvik::Logging::LogLevel::ERROR), 0);
        auto next = Connect();
        next->SendFrame("Pos J 1 2 3 4 5 6");
        EXPECT_EQ(next->NextReply(), std::optional<std::string>("OK"));
        next->Close();
        ASSERT_TRUE(WaitUntil([&] { return !server.IsAvailable(); }));
    }
}

TEST_F(PositionInterfaceTcpClient, PublishesEachStateAndFallsBackWithout) {
    auto client = Connect();
    DataTypes::RobotState state;
    float const joints[9] = {0, -90, 90, 0, 45, 0, 0, 0, 0};
    std::copy(std::begin(joints), std::end(joints), state.posJointSetPoint);
    state.posCartRobot.SetTranslation(350.5f, 0.0f, 420.0f);
    state.a = 180.0f;
    state.b = 0.0f;
    state.c = 180.0f;
    server.SetCurrentPosition(state);
    std::string const expected = "Pos J 0 -90 90 0 45 0 E 0 0 0 C 350.5 0 420 180 0 180";
    std::optional<std::string> frame;
    do {
        frame = client->NextFrame();
    } while (frame && *frame != expected);
    ASSERT_TRUE(frame);
    // Each new state is published, large values in exponent notation.
    char const* const values[] = {"1.5e+06", "3e+06", "4.5e+06", "6e+06", "7.5e+06"};
    for (int i = 1; i <= 5; ++i) {
        state.posJointSetPoint[6] = static_cast<float>(i) * 1.5e6f;
        server.SetCurrentPosition(state);
        std::string const text =
            std::string("Pos J 0 -90 90 0 45 0 E ") + values[i - 1] + " 0 0 C 350.5 0 420 180 0 180";
        do {
            frame = client->NextFrame();
        } while (frame && *frame != text);
        ASSERT_TRUE(frame) << text;
    }
    // Without new states the last one keeps coming.
    std::string const last = *frame;
    EXPECT_EQ(client->NextFrame(), std::optional<std::string>(last));
    EXPECT_EQ(client->NextFrame(), std::optional<std::string>(last));
}

TEST_F(PositionInterfaceTcpClient, PortRulesAndAllowList) {
    Tarvik::Test::LogCapture log;
    server.SetPort(0);
    server.SetPort(70000);
    EXPECT_TRUE(log.Contains(Tarvik::Logging::LogLevel::ERROR, "Position Interface: Tried to set invalid port 0"));
    EXPECT_TRUE(log.Contains(Tarvik::Logging::LogLevel::ERROR, "Position Interface: Tried to set invalid port 70000"));
    EXPECT_EQ(server.GetPort(), port);
    log.Clear();
    server.SetPort(port); // the same port: no restart
    EXPECT_FALSE(log.Contains(Tarvik::Logging::LogLevel::INFO, "Position Interface: Stopping"));

    // A client outside the allow-list is refused.
    server.SetAllowedClients({"10.1.2.3"});
    PositionClient refused(port);
    EXPECT_TRUE(refused.WaitClosed());
    EXPECT_FALSE(server.IsAvailable());
    server.SetAllowedClients({"127.0.0.1"});
    auto client = Connect();
    client->SendFrame("Hello");
    EXPECT_EQ(client->NextReply(), std::optional<std::string>("ERROR UNKNOWN"));

    // A port change while running restarts the listener there.
    unsigned const other = Tarvik::Test::FreePort();
    server.SetPort(other);
    EXPECT_TRUE(client->WaitClosed());
    ASSERT_TRUE(WaitUntil([&] { return server.IsRunning(); }));
    PositionClient moved(other);
    EXPECT_TRUE(WaitUntil([&] { return server.IsAvailable(); }));
    server.Stop();
    EXPECT_FALSE(server.IsRunning());
    EXPECT_FALSE(server.IsAvailable());
}

TEST_F(PositionInterfaceTcpClient, ClientThatStopsReadingDoesNotHoldTheCycle) {
    // A client with a tiny receive buffer that never reads.
    PositionClient client(port, 1024);
    ASSERT_TRUE(WaitUntil([&] { return server.IsAvailable(); }));
    DataTypes::RobotState state;
    for (int i = 0; i < 20000; ++i) {
        state.posJointSetPoint[0] = static_cast<float>(i);
        server.SetCurrentPosition(state);
    }
    // Either the frames are dropped or the connection ends; the server stays usable.
    server.Stop();
    EXPECT_FALSE(server.IsRunning());
}

} // namespace
