// The contour client: its reply parser, and its network loop against a
// contour sensor played on 127.0.0.1 (split replies, silence, reconnects).

#include "sensors/SensorClientContour.h"
#include "sensors/testpeers/SensorPeer.h"
#include "sensors/tests/SensorTestSupport.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>

namespace Tarvik::Sensors {
namespace {

using Logging::LogLevel;
using Points = SensorClientContour::PointList;
using Sensors::Test::SensorPeer;
using Sensors::Test::WaitUntil;

// The starting values are markers: 7, 7, 7 and "old" can only survive if the parser left those
// fields alone.
struct Parsed {
    Points points;
    DataTypes::Vector3 closest{7.0f, 7.0f, 7.0f};
    int closestMM{0};
    std::string debugDepth{"old"};
};

Parsed Parse(std::string const& reply, Points before = {}) {
    Parsed p;
    p.points = std::move(before);
    SensorClientContour::ParseReply(reply.data(), reply.size(), p.points, p.closest, p.closestMM, p.debugDepth);
    return p;
}

TEST(ContourReply, TokensBuildTheContour) {
    // Plays the contour of an earlier reply. Cases that expect it back are those in which the
    // parser must not touch the points.
    Points const old{{5.0f, 5.0f, 0.0f}};
    struct Case {
        char const* reply;
        Points points;
        int closestMM;
        char const* debugDepth;
    };
    // Distances are metres turned into whole millimetres: 0.3 and 0.4 give 0.5 m, so 500, and 1.25
    // and -0.40 give 1312. Tokens before "2DSTART" or after "2DEND" add no point, nor do "x y" or
    // the lone "1". A reply with DEBUGDEPTH yields the depth only, even if a contour follows. A
    // missing "2DEND" is accepted and keeps the points read so far.
    std::vector<Case> const cases = {
        {"2DSTART*0.3 0.4*2DEND*", {{0.3f, 0.4f, 0.0f}}, 500, "old"},
        {"1 1*2DSTART*1.25 -0.40*1.31 -0.38*2DEND*", {{1.25f, -0.4f, 0.0f}, {1.31f, -0.38f, 0.0f}}, 1312, "old"},
        // The nearest point is kept over a second "2DSTART".
        {"2DSTART*1 0*2DSTART*2 0*2DEND*", {{2.0f, 0.0f, 0.0f}}, 1000, "old"},
        {"DEBUGDEPTH*123*2DSTART*1 1*2DEND*", old, SensorClientContour::NoDistance, "123"},
        {"2DSTART*x y*1*0 3*2DEND*9 9*", {{0.0f, 3.0f, 0.0f}}, 3000, "old"},
        {"no contour at all", old, SensorClientContour::NoDistance, "old"},
        {"2DSTART*0.5 0*0.6 0", {{0.5f, 0.0f, 0.0f}, {0.6f, 0.0f, 0.0f}}, 500, "old"},
    };
    for (Case const& c : cases) {
        Parsed const p = Parse(c.reply, old);
        EXPECT_EQ(p.points, c.points) << c.reply;
        EXPECT_EQ(p.closestMM, c.closestMM) << c.reply;
        EXPECT_EQ(p.debugDepth, c.debugDepth) << c.reply;
    }
    EXPECT_EQ(Parse("2DSTART*0.3 0.4*2DEND*").closest, (DataTypes::Vector3{0.3f, 0.4f, 0.0f}));
    // Without a point the nearest point stays as it was.
    EXPECT_EQ(Parse("2DSTART*2DEND*").closest, (DataTypes::Vector3{7.0f, 7.0f, 7.0f}));
    // Distances that do not fit the millimetre count are no nearest point.
    EXPECT_EQ(Parse("2DSTART*1e30 0*nan 0*2DEND*").closestMM, SensorClientContour::NoDistance);
}

TEST(ContourReply, AClientNeverStartedHandsOutNothing) {
    SensorClientContour client;
    Points out{{1.0f, 2.0f, 0.0f}};
    // Starts as true so that a write of false would be noticed. Before Start, GetData changes
    // neither argument and returns factors of 1.
    bool isNew = true;
    EXPECT_EQ(client.GetData(out, isNew), (SensorClientContour::Factors{1.0, 1.0, 1.0, 1.0}));
    EXPECT_TRUE(isNew);
    EXPECT_EQ(out.size(), 1u);
}

// A client of the peer whose wall-clock seconds the test moves.
struct PolledClient {
    explicit PolledClient(SensorPeer& peer) {
        // The lambda holds this, so the object must stay where it was built. The clock is set
        // before Start, which the tests call later, so the loop never runs on another one.
        client.SetClock([this] { return seconds.load(); });
        client.Init("front", "127.0.0.1", peer.Port(), false, "");
    }
    // The next contour the loop hands out.
    bool Next(Points& out) {
        // GetData is repeated until it marks a contour as new. A contour already handed out does
        // not end the wait, so two calls of Next return two deliveries.
        bool isNew = false;
        return WaitUntil([&] {
            client.GetData(out, isNew);
            return isNew;
        });
    }
    // Declared before the client and therefore destroyed after it, because the client's loop reads
    // this value. Atomic, as the test moves it while that loop runs.
    std::atomic<int64_t> seconds{1000};
    SensorClientContour client;
};

TEST(ContourTcpClient, ARepliesPiecesAreParsedTogether) {
    SensorPeer peer;
    // The cuts fall inside numbers: "1." and "5" must become 1.5, and "0." and "0" must become
    // 0.0. Parsing each piece by itself would give other points.
    peer.QueueReply({"2DSTART*1.0 0.5*1.", "5 -0.25*2.0 0.", "0*2DEND*"});
    peer.SetStandingReply({"2DSTART*3 0*2DEND*"});
    PolledClient polled(peer);
    polled.client.Start();
    Points out;
    ASSERT_TRUE(polled.Next(out));
    EXPECT_EQ(out, (Points{{1.0f, 0.5f, 0.0f}, {1.5f, -0.25f, 0.0f}, {2.0f, 0.0f, 0.0f}}));
    // The nearest point is the first: the root of 1.0 and 0.25 added is 1.118 m, so 1118 mm.
    EXPECT_EQ(polled.client.GetClosestDistanceMM(), 1118);
    ASSERT_TRUE(polled.Next(out));
    EXPECT_EQ(out, (Points{{3.0f, 0.0f, 0.0f}}));
    polled.client.Stop();
}

TEST(ContourTcpClient, AReplyCutOffBySilenceIsTakenAsItCame) {
    SensorPeer peer;
    // The pause between the pieces has to be longer than the client waits for more data. With a
    // shorter one the pieces would be joined and a third point, 3.5 0, would appear.
    peer.SetPieceGap(std::chrono::milliseconds(400));
    peer.QueueReply({"2DSTART*1 0*2 0*3.", "5 0*2DEND*"});
    PolledClient polled(peer);
    polled.client.Start();
    Points out;
    ASSERT_TRUE(polled.Next(out));
    // The cut-off last token does not make a point.
    EXPECT_EQ(out, (Points{{1.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 0.0f}}));
    polled.client.Stop();
}

TEST(ContourTcpClient, ASilentSensorIsLeftAndConnectedAgain) {
    Tarvik::Test::LogCapture logs;
    SensorPeer peer;
    PolledClient polled(peer);
    polled.client.Start();
    ASSERT_TRUE(WaitUntil([&] { return peer.Requests() == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return logs.Contains(LogLevel::INFO, "SensorClientContour: no data available!"); }));
    // The request stays outstanding: no second one on this connection.
    EXPECT_EQ(peer.Requests(), 1);
    // The time-out follows the injected clock, so moving it by five seconds triggers the reconnect
    // without a real wait. Until then the silent connection must be kept.
    polled.seconds += 5;
    ASSERT_TRUE(WaitUntil([&] { return peer.Connections() == 2; }));
    EXPECT_TRUE(logs.Contains(LogLevel::WARN, "SensorClientContour timeout"));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "SensorClientContour front Connection successful"));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "SensorClientContour front connecting on IP 127.0.0.1 port " +
                                                  std::to_string(peer.Port()) + "..."));
    // The new connection sends its own request, which brings the total to 2.
    ASSERT_TRUE(WaitUntil([&] { return peer.Requests() == 2; }));
    polled.client.Stop();
}

TEST(ContourTcpClient, AClosedConnectionIsConnectedAgainAndTheContourKept) {
    SensorPeer peer;
    peer.SetStandingReply({"2DSTART*1 2*2DEND*"});
    PolledClient polled(peer);
    polled.client.Start();
    Points out;
    ASSERT_TRUE(polled.Next(out));
    // The clock stands still in this test, so the second connection can only come from the closed
    // socket and not from the reply time-out.
    peer.CloseConnection();
    ASSERT_TRUE(WaitUntil([&] { return peer.Connections() == 2; }));
    ASSERT_TRUE(polled.Next(out));
    EXPECT_EQ(out, (Points{{1.0f, 2.0f, 0.0f}}));
    polled.client.Stop();
}

TEST(ContourTcpClient, StopEndsAPauseAfterAFailedConnectAndStartRuns) {
    Tarvik::Test::LogCapture logs;
    int port = 0;
    {
        // The inner scope destroys the peer before its port is used, so that connecting there
        // fails.
        SensorPeer gone; // a port that was free a moment ago, now with no listener
        port = gone.Port();
    }
    SensorClientContour client;
    client.Init("nobody", "127.0.0.1", port, false, "");
    client.Start();
    // Stop should arrive once the loop has begun to connect. Called earlier, it could end the loop
    // before there was any failed attempt to pause after.
    ASSERT_TRUE(WaitUntil([&] {
        return logs.Contains(LogLevel::INFO,
                             "SensorClientContour nobody connecting on IP 127.0.0.1 port " + std::to_string(port) + "...");
    }));
    client.Stop();
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "SensorClientContour nobody stopping"));
    // Start after Stop joins the ended loop and runs a new one.
    client.Start();
    client.Stop();
}

} // namespace
} // namespace Tarvik::Sensors
