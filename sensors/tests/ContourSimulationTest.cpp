// The contour simulation: wall-map files, the ray cast with its noise, and
// the simulation thread's pace.

#include "sensors/SensorClientContour.h"
#include "sensors/tests/SensorTestSupport.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace Tarvik::Sensors {
namespace {

using Logging::LogLevel;
using Points = SensorClientContour::PointList;
using Test::DataRoot;
using Test::SquareRoom;

Points Cast(SensorClientContour& client) {
    Points points;
    DataTypes::Vector3 closest;
    client.CastRays(points, closest);
    return points;
}

TEST(ContourSimulation, MapNamesFindTheirFilesBelowTheMapsFolder) {
    Tarvik::Test::LogCapture logs;
    DataRoot root;
    root.WriteMap("hall.xml", SquareRoom(2.0f));
    root.WriteMap("hall.XML.xml", SquareRoom(3.0f));
    root.WriteMap("xml", SquareRoom(4.0f));
    std::ofstream(root.Maps() / "broken.xml") << "<Map><WallSegment";
    std::ofstream(root.Maps() / "other.xml") << "<Walls/>";
    std::ofstream(root.Path() / "Data" / "secret.xml") << "<Map><WallSegment sx=\"0\" sy=\"0\" ex=\"1\" ey=\"1\"/></Map>";

    struct Case {
        char const* name;
        int result;
        char const* file; // below Maps, for a loaded map
    };
    std::vector<Case> const cases = {
        {"hall", 0, "hall.xml"},        {"hall.xml", 0, "hall.xml"}, {"hall.XML", 0, "hall.XML.xml"},
        {"xml", 0, "xml"},              {"missing", 2, nullptr},     {"broken", 3, nullptr},
        {"other", 4, nullptr},          {"../secret", 2, nullptr},   {"/etc/hosts.xml", 2, nullptr},
    };
    for (Case const& c : cases) {
        SensorClientContour client;
        EXPECT_EQ(client.LoadSimMap(c.name), c.result) << c.name;
        if (c.file != nullptr) {
            EXPECT_EQ(client.GetMapFile(), root.Maps() / c.file) << c.name;
            EXPECT_EQ(client.GetWallCount(), 4u) << c.name;
        } else {
            EXPECT_EQ(client.GetWallCount(), 0u) << c.name;
        }
    }
    EXPECT_TRUE(logs.Contains(LogLevel::WARN, "SensorClientContour: could not find ini File for simulation map: " +
                                                  (root.Maps() / "missing.xml").string()));
    EXPECT_TRUE(logs.Contains(LogLevel::WARN, "SensorClientContour: could not read ini File for simulation map: " +
                                                  (root.Maps() / "broken.xml").string()));
    EXPECT_TRUE(logs.Contains(LogLevel::WARN, "SensorClientContour: Line Map not found in Map file: " +
                                                  (root.Maps() / "other.xml").string()));

    // A failed load keeps the walls loaded before.
    SensorClientContour client;
    ASSERT_EQ(client.LoadSimMap("hall"), 0);
    EXPECT_EQ(client.LoadSimMap("broken"), 3);
    EXPECT_EQ(client.GetWallCount(), 4u);
}

TEST(ContourSimulation, ARoomAroundThePoseGivesAPointForEveryRay) {
    DataRoot root;
    root.WriteMap("room.xml", SquareRoom(2.0f));
    SensorClientContour client;
    client.Init("sim", "", 0, true, "room");
    Points const points = Cast(client);
    ASSERT_EQ(points.size(), 1000u);
    for (std::size_t i = 0; i < points.size(); ++i) {
        DataTypes::Vector3 const& p = points[i];
        // The true distance along the ray to the square's wall.
        double const angle = i * 0.36 * M_PI / 180.0;
        double const wall = 2.0 / std::max(std::fabs(std::cos(angle)), std::fabs(std::sin(angle)));
        EXPECT_NEAR(p.Length(), wall, wall * 0.04) << i;
    }
}

TEST(ContourSimulation, HitsAreInTheSensorFrameAndOutsideTheBandGiveNoPoint) {
    DataRoot root;
    // A wall 2 m along +y in the world, facing a platform that heads along +y;
    // a far wall behind it at 12 m.
    root.WriteMap("front.xml", {{-1.0f, 2.0f, 1.0f, 2.0f}, {-20.0f, 12.0f, 20.0f, 12.0f}});
    root.WriteMap("far.xml", {{-20.0f, 12.0f, 20.0f, 12.0f}});
    SensorClientContour client;
    client.Init("sim", "", 0, true, "front");
    client.UpdatePose(DataTypes::Pose(0.0f, 0.0f, static_cast<float>(M_PI / 2)));
    Points const points = Cast(client);
    ASSERT_FALSE(points.empty());
    EXPECT_NEAR(points[0].x, 2.0f, 0.1f);
    EXPECT_NEAR(points[0].y, 0.0f, 1e-3f);
    // Only the rays through the near wall hit within 10 m (about +-26.6 degrees).
    EXPECT_GT(points.size(), 130u);
    EXPECT_LT(points.size(), 160u);
    for (DataTypes::Vector3 const& p : points) {
        EXPECT_GT(p.x, 1.9f);
    }

    ASSERT_EQ(client.LoadSimMap("far"), 0);
    EXPECT_TRUE(Cast(client).empty());
}

TEST(ContourSimulation, TheNoiseRepeatsFromEveryConstruction) {
    DataRoot root;
    root.WriteMap("room.xml", SquareRoom(3.0f));
    auto run = [] {
        SensorClientContour client;
        client.Init("sim", "", 0, true, "room");
        client.UpdatePose(DataTypes::Pose(0.5f, -0.25f, 0.3f));
        Points first = Cast(client);
        Points second = Cast(client);
        return std::make_pair(first, second);
    };
    auto const a = run();
    auto const b = run();
    EXPECT_EQ(a.first, b.first);
    EXPECT_EQ(a.second, b.second);
    EXPECT_NE(a.first, a.second); // new noise for every scan
}

TEST(ContourSimulationThread, AScanIsCastOnlyAfterTheLastWasTaken) {
    DataRoot root;
    root.WriteMap("room.xml", SquareRoom(2.0f));
    SensorClientContour client;
    client.Init("sim", "", 0, true, "room");
    client.Start();
    ASSERT_TRUE(Sensors::Test::WaitUntil([&] { return client.HasNewData(); }));
    Points out;
    bool isNew = false;
    client.GetData(out, isNew);
    EXPECT_TRUE(isNew);
    EXPECT_EQ(out.size(), 1000u);
    client.GetData(out, isNew);
    if (!isNew) {
        EXPECT_EQ(out.size(), 1000u);
    }
    ASSERT_TRUE(Sensors::Test::WaitUntil([&] { return client.HasNewData(); }));
    client.Stop();
}

// A simulated scan is measured when the pose it was cast from was given: a
// scan cast before the pose moved on and taken after still names the old
// pose's time, and holds the old pose's ranges (ray 0 looks along +x at the
// wall at x = 2).
TEST(ContourSimulationThread, AScanIsMeasuredWhenItsPoseWasGiven) {
    using MeasuredTime = SensorClientContour::MeasuredTime;
    DataRoot root;
    root.WriteMap("room.xml", SquareRoom(2.0f));
    SensorClientContour client;
    client.Init("sim", "", 0, true, "room");
    MeasuredTime const first(std::chrono::seconds(100));
    MeasuredTime const second(std::chrono::seconds(200));
    client.UpdatePose(DataTypes::Pose(1.0f, 0.0f, 0.0f), first);
    client.Start();
    Points out;
    bool isNew = false;
    MeasuredTime measured{};
    auto next = [&] {
        isNew = false;
        EXPECT_TRUE(Sensors::Test::WaitUntil([&] { return client.HasNewData(); }));
        client.GetData(out, isNew, measured);
        EXPECT_TRUE(isNew);
    };
    next();
    EXPECT_EQ(measured, first);
    ASSERT_FALSE(out.empty());
    EXPECT_NEAR(out.front().x, 1.0f, 0.05f);

    // The next scan is cast from the first pose before the pose moves on.
    ASSERT_TRUE(Sensors::Test::WaitUntil([&] { return client.HasNewData(); }));
    client.UpdatePose(DataTypes::Pose(-1.0f, 0.0f, 0.0f), second);
    next();
    EXPECT_EQ(measured, first);
    ASSERT_FALSE(out.empty());
    EXPECT_NEAR(out.front().x, 1.0f, 0.05f);

    next();
    EXPECT_EQ(measured, second);
    ASSERT_FALSE(out.empty());
    EXPECT_NEAR(out.front().x, 3.0f, 0.1f);
    client.Stop();
}

} // namespace
} // namespace Tarvik::Sensors
