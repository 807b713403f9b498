// The point-cloud client: its reply parser, and its loop against a sensor
// played on 127.0.0.1.

#include "sensors/SensorClientPointcloud.h"
#include "sensors/testpeers/SensorPeer.h"
#include "sensors/tests/SensorTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

namespace Tarvik::Sensors {
namespace {

using Points = SensorClientPointcloud::PointList;

struct Parsed {
    Points points;
    DataTypes::Vector3 closest;
    // -5 is a marker that is no possible distance; it comes back unchanged when a reply holds no
    // complete point.
    int closestMM{-5};
};

Parsed Parse(std::string const& reply, Points before = {}, int closestMM = -5) {
    Parsed p;
    p.points = std::move(before);
    p.closestMM = closestMM;
    SensorClientPointcloud::ParseReply(reply.data(), reply.size(), p.points, p.closest, p.closestMM);
    return p;
}

TEST(PointcloudReply, TokensBuildTheCloud) {
    Points const old{{9.0f, 9.0f, 9.0f}};
    struct Case {
        char const* reply;
        Points points;
        int closestMM;
    };
    // A point needs three numbers, so "1 2" and "x" are skipped. "3DSTART" still clears the old
    // cloud, which leaves it empty with the distance at -5. In the second case 1 1 1 lies 1.732 m
    // away, nearer than 2 0 0, hence 1732. Points after "3DEND" are ignored.
    std::vector<Case> const cases = {
        {"3DSTART*0 0.3 0.4*3DEND*", {{0.0f, 0.3f, 0.4f}}, 500},
        // The point before "3DSTART" counts for the nearest distance only.
        {"1 1 1*3DSTART*2 0 0*3DEND*", {{2.0f, 0.0f, 0.0f}}, 1732},
        // Without "3DSTART" the points are added.
        {"1 0 0*3DEND*5 5 5*", {{9.0f, 9.0f, 9.0f}, {1.0f, 0.0f, 0.0f}}, 1000},
        {"3DSTART*1 2*x*3DEND*", {}, -5},
    };
    for (Case const& c : cases) {
        Parsed const p = Parse(c.reply, old);
        EXPECT_EQ(p.points, c.points) << c.reply;
        EXPECT_EQ(p.closestMM, c.closestMM) << c.reply;
    }
}

TEST(PointcloudReply, CloudsWithoutAStartKeepOnlyTheNewestPoints) {
    std::string reply;
    // x is the point's index within the reply, so the points left at the end tell exactly which
    // ones were dropped.
    for (int i = 0; i < 1000; ++i) {
        reply += std::to_string(i) + " 0 0*";
    }
    Points points;
    DataTypes::Vector3 closest;
    int mm = 0;
    // 45 replies of 1000 points go past the limit, and the oldest points have to make room for the
    // newest.
    for (int n = 0; n < 45; ++n) {
        SensorClientPointcloud::ParseReply(reply.data(), reply.size(), points, closest, mm);
    }
    ASSERT_EQ(points.size(), SensorClientPointcloud::MaxPoints);
    EXPECT_EQ(points.back().x, 999.0f);
    EXPECT_EQ(points.front().x, 40.0f); // 45000 - 40960 = 4040 dropped: 4 whole replies and 40 points
}

TEST(PointcloudTcpClient, RepliesAreTakenAndAppended) {
    Sensors::Test::SensorPeer peer;
    peer.QueueReply({"3DSTART*1 2 3*", "4 5 6*3DEND*"});
    peer.SetStandingReply({"3DSTART*7 8 9*3DEND*"});
    SensorClientPointcloud client;
    client.Init("cloud", "127.0.0.1", peer.Port());
    client.Start();
    ASSERT_TRUE(Sensors::Test::WaitUntil([&] { return client.HasNewData(); }));
    // GetData appends to the list it is given, so this point must still be in front afterwards.
    Points out{{0.0f, 0.0f, 0.0f}};
    client.GetData(out);
    // Only a lower bound is certain: the queued reply adds two points, but the standing reply,
    // with one, may already have replaced it.
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out.front(), (DataTypes::Vector3{0.0f, 0.0f, 0.0f}));
    // Without a new reply the same cloud comes again.
    ASSERT_TRUE(Sensors::Test::WaitUntil([&] {
        // A fresh list for every poll, since appending to one list would never leave it equal to a
        // single point.
        Points again;
        client.GetData(again);
        return again == Points{{7.0f, 8.0f, 9.0f}};
    }));
    client.Stop();
}

TEST(PointcloudTcpClient, ASilentSensorIsConnectedAgainWithoutARepeatedRequest) {
    Sensors::Test::SensorPeer peer;
    // Declared before the client so that it outlives the loop that reads it through the captured
    // reference.
    std::atomic<int64_t> seconds{500};
    SensorClientPointcloud client;
    client.SetClock([&] { return seconds.load(); });
    client.Init("cloud", "127.0.0.1", peer.Port());
    client.Start();
    ASSERT_TRUE(Sensors::Test::WaitUntil([&] { return peer.Requests() == 1; }));
    seconds += 5;
    ASSERT_TRUE(Sensors::Test::WaitUntil([&] { return peer.Connections() == 2; }));
    // The new connection sends its own request; the old one sent only one.
    ASSERT_TRUE(Sensors::Test::WaitUntil([&] { return peer.Requests() == 2; }));
    EXPECT_EQ(peer.Requests(), 2);
    client.Stop();
}

} // namespace
} // namespace Tarvik::Sensors
