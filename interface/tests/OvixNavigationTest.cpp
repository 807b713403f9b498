// The SENSOR, NAVIGATION and PLTF groups over a real loopback connection,
// with the navigation master filled by the test and the sensor master
// configured from platform files, with a simulated contour sensor and a
// point-cloud sensor played on 127.0.0.1.

#include "interface/tests/OvixTestSupport.h"

#include "navigation/NavigationMaster.h"
#include "sensors/SensorMaster.h"
#include "sensors/testpeers/SensorPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace Tarvik {
namespace {

using Logging::LogLevel;
using Navigation::NavigationMaster;
using Test::OvixSystem;
using Test::OvixTestClient;
using Frame = Tarvik::Test::ServerFrame;

class FakePlatform : public MobilePlatform::PlatformKinematic {
public:
    int Init(std::string const&, MobilePlatform::CollisionOverrideSource*, std::string const&, float) override {
        return 0;
    }
    std::array<float, 4> InvKin(float, float, float) override { return {}; }
    void MovePlatform(float, float, float, bool) override {}
    void ReconstructPoseFromTics(float const (&)[4]) override {}
    float GetCollisionOverride() override { return 100.0f; }
    DataTypes::Pose FwdKin(float const (&)[4]) override { return {}; }
};

// The masters are process-wide: every test starts and ends with them empty.
class OvixNavigation : public ::testing::Test {
protected:
    OvixNavigation() { ResetMasters(); }
    ~OvixNavigation() override { ResetMasters(); }
    static void ResetMasters() {
        NavigationMaster& n = NavigationMaster::m_Instance;
        n.Shutdown();
        n.DeactivateSLAM();
        n.FreezeMapping(false);
        n.integrateScansIntoGrid = false;
        SensorMaster& s = SensorMaster::m_Instance;
        s.Stop();
        s.DeactivateLidar();
        for (std::atomic<bool>* flag : {&s.contourActive, &s.displayActive, &s.pointcloudActive, &s.trackSensorActive,
                                        &s.tofActive, &s.lidarActive, &s.currentActive, &s.voltageActive}) {
            *flag = false;
        }
    }

    // Data/MobilePlatforms/Bot/Bot.xml with the interface entries, read by
    // the sensor master; the wall map "room" (a 4 m square room) beside it.
    static void ConfigurePlatform(OvixSystem& system, std::string const& entries) {
        std::filesystem::path const folder = system.dir / "Data" / "MobilePlatforms" / "Bot";
        std::filesystem::create_directories(folder);
        std::filesystem::create_directories(system.dir / "Data" / "Maps");
        std::ofstream(system.dir / "Data" / "Maps" / "room.xml")
            << "<Map><WallSegment sx=\"-2\" sy=\"-2\" ex=\"2\" ey=\"-2\"/><WallSegment sx=\"2\" sy=\"-2\" "
               "ex=\"2\" ey=\"2\"/><WallSegment sx=\"2\" sy=\"2\" ex=\"-2\" ey=\"2\"/><WallSegment "
               "sx=\"-2\" sy=\"2\" ex=\"-2\" ey=\"-2\"/></Map>";
        std::ofstream(folder / "Bot.xml") << "<MobilePlatform><Interface>" << entries << "</Interface></MobilePlatform>";
        ASSERT_EQ(SensorMaster::m_Instance.Init("Bot", 4.0f), 0);
    }
    static constexpr char const* SimulatedContour = R"(<Contour Name="sim" Simulated="true" MapName="room"/>)";

    // Runs the cycle's sensor calls until the master holds a new scan.
    static bool CycleUntilScan() {
        SensorMaster::TimePoint since = std::chrono::system_clock::now();
        SensorMaster::PointList scan;
        return Tarvik::Test::WaitUntil([&] {
            SensorMaster::m_Instance.UpdateRangeScan();
            return SensorMaster::m_Instance.GetContour(scan, since);
        });
    }

    // Sends the request and a version query behind it; true when a
    // "client is passive" refusal for `id` came before the query's answer.
    static bool Refused(OvixTestClient& client, int id, std::string const& body) {
        std::size_t const before = client.Received().size();
        client.Send(id, body);
        client.Send(9999, "CMD GetVersion");
        EXPECT_TRUE(client.WaitForPrefix("INFO Version ")) << body;
        std::string const refusal = "CMDERROR " + std::to_string(id) + " client is passive";
        for (std::size_t i = before; i < client.Received().size(); ++i) {
            if (client.Received()[i].text == refusal) {
                return true;
            }
        }
        return false;
    }

    // Sends the request, then a version query as a marker; the frames the
    // request produced (those before the marker's reply).
    static std::vector<Frame> Exchange(OvixTestClient& client, int id, std::string const& body) {
        std::size_t const before = client.Received().size();
        client.Send(id, body);
        client.Send(9999, "CMD GetVersion");
        auto marker = client.WaitFor([](std::string const& t) { return t.rfind("INFO Version ", 0) == 0; });
        EXPECT_TRUE(marker) << body;
        std::vector<Frame> frames(client.Received().begin() + static_cast<long>(before), client.Received().end());
        if (!frames.empty()) {
            frames.pop_back(); // the marker
        }
        return frames;
    }
    static std::vector<std::string> Texts(std::vector<Frame> const& frames) {
        std::vector<std::string> texts;
        for (auto const& f : frames) {
            texts.push_back(f.text);
        }
        return texts;
    }

    NavigationMaster& navigation = NavigationMaster::m_Instance;
    SensorMaster& sensors = SensorMaster::m_Instance;
};

TEST_F(OvixNavigation, RequestsAnswerWithTheirLinesOrNothing) {
    OvixSystem system;
    auto client = system.Connect();

    struct Case {
        std::string request;
        std::vector<std::string> replies;
    };
    std::vector<Case> const cases = {
        // No point-cloud sensor, no voltage input, neither contour sensor nor
        // lidar: no cloud, no voltage, no contour, no particles.
        {"SENSOR RequestPointcloud", {}},
        {"SENSOR RequestVoltage", {"SENSOR Voltage -1"}},
        {"SENSOR RequestContour", {}},
        {"NAVIGATION RequestParticles", {}},
        {"NAVIGATION RequestMarkerPoses", {"NAV TARGETMARKER"}},
        {"NAVIGATION qSLAMState", {"INFO SLAMState 0"}},
        {"NAVIGATION RequestSLAMParameters", {}},
        {"NAVIGATION RequestGrid", {}},
        {"NAVIGATION StartMission", {}},
        {"PLTF RequestInfo", {"PLTF Info #NONE"}},
        {"PLTF Foo", {}},
        {"NAVIGATION Foo", {}},
        {"SENSOR", {}},
    };
    int id = 100;
    for (Case const& c : cases) {
        EXPECT_EQ(Texts(Exchange(*client, ++id, c.request)), c.replies) << c.request;
    }

    // A point-cloud sensor and a simulated contour sensor.
    Sensors::Test::SensorPeer cloud;
    cloud.SetStandingReply({"3DSTART*1.23456 2 3*-0.5 1234567 0*", "3DEND*"});
    ConfigurePlatform(system, std::string(SimulatedContour) + "<Pointcloud Name=\"cam\" IP=\"127.0.0.1\" Port=\"" +
                                  std::to_string(cloud.Port()) + "\"/>");
    sensors.StartLoop();
    ASSERT_TRUE(Tarvik::Test::WaitUntil([&] { return sensors.pointcloudClient.HasNewData(); }));
    EXPECT_EQ(Texts(Exchange(*client, 199, "SENSOR RequestPointcloud")),
              std::vector<std::string>{"SENSOR POINTCLOUD 2 1.23 2 3 -0.5 1.23e+06 0 "});
    EXPECT_EQ(Texts(Exchange(*client, 200, "SENSOR ListSensors")),
              std::vector<std::string>{"INFO SensorList contour pointcloud"});

    // The contour is the ray-cast room: 1000 points on the walls of the 4 m square.
    ASSERT_TRUE(CycleUntilScan());
    auto contour = Texts(Exchange(*client, 200, "SENSOR RequestContour"));
    ASSERT_EQ(contour.size(), 1u);
    std::istringstream words(contour[0]);
    std::string sensorWord, contourWord;
    int count = 0;
    int zero = -1;
    words >> sensorWord >> contourWord >> count >> zero;
    EXPECT_EQ(sensorWord + " " + contourWord, "SENSOR CONTOUR");
    EXPECT_EQ(count, 1000);
    EXPECT_EQ(zero, 0);
    for (int i = 0; i < count; ++i) {
        double x = 0.0;
        double y = 0.0;
        ASSERT_TRUE(words >> x >> y) << i;
        EXPECT_NEAR(std::max(std::fabs(x), std::fabs(y)), 2.0, 0.1) << i;
    }
    // No navigation step ran: no particles; while SLAM is on, the contour
    // is the navigation's latest scan, of which there is none yet.
    EXPECT_TRUE(Exchange(*client, 201, "NAVIGATION RequestParticles").empty());
    navigation.slamActive = true;
    EXPECT_TRUE(Exchange(*client, 202, "SENSOR RequestContour").empty());
    // No grid exists, so none is sent.
    EXPECT_TRUE(Exchange(*client, 204, "NAVIGATION RequestGrid").empty());

    // Replies marked with the request's id carry it.
    auto state = Exchange(*client, 205, "NAVIGATION qSLAMState");
    ASSERT_EQ(state.size(), 1u);
    EXPECT_EQ(state[0].id, 205);
    EXPECT_EQ(state[0].text, "INFO SLAMState 1");
}

// A platform file that is missing, not XML or without its platform element
// puts the controller into its serious-failure mode, and the clients see why.
TEST_F(OvixNavigation, BrokenPlatformFilesReachTheClientsAsSeriousFailures) {
    OvixSystem system;
    std::filesystem::path const folder = system.dir / "Data" / "MobilePlatforms";
    std::filesystem::create_directories(folder / "Broken");
    std::ofstream(folder / "Broken" / "Broken.xml") << "<MobilePlatform><Interface>";
    std::filesystem::create_directories(folder / "Other");
    std::ofstream(folder / "Other" / "Other.xml") << "<Platform/>";
    std::vector<std::pair<char const*, char const*>> const cases = {
        {"Missing", "MESSAGE Serious Failure 101 Platform Ini file not found"},
        {"Broken", "MESSAGE Serious Failure 102 Platform Ini file not valid"},
        {"Other", "MESSAGE Serious Failure 103 Platform Ini file not complete"},
    };
    for (auto const& [name, message] : cases) {
        StateSingleton::m_Instance.opMode = NORMAL;
        EXPECT_NE(sensors.Init(name, 4.0f), 0) << name;
        EXPECT_EQ(StateSingleton::m_Instance.GetSystemMode(), SERIOUS_FAIL) << name;
        // A client connecting now is told the reason in its greeting.
        auto later = system.Connect();
        auto const& greeting = later->Received();
        EXPECT_TRUE(std::any_of(greeting.begin(), greeting.end(), [&](Frame const& f) { return f.text == message; }))
            << name;
    }
    StateSingleton::m_Instance.opMode = NORMAL;
    StateSingleton::SetSeriousFailReason("");
}

TEST_F(OvixNavigation, SlamParametersRoundTripAndShortListsAreRefused) {
    Tarvik::Test::LogCapture logs;
    OvixSystem system;
    auto client = system.Connect();
    navigation.slamActive = true;
    std::string const values = "7 120 900 0.125 6 0.2 2.5 0.75 0.5 12 0.15 8 1.5 2 4 0.02 3 4 5";
    Exchange(*client, 1, "NAVIGATION UpdateSLAMParameters " + values);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Ovix-Server: Received new Set of SLAM parameter. Resetting..."));
    // The first value is not kept: it comes back as 0.
    EXPECT_EQ(Texts(Exchange(*client, 2, "NAVIGATION RequestSLAMParameters")),
              std::vector<std::string>{"NAV SLAMParameters 0" + values.substr(1)});

    auto parameters = [&] {
        std::vector<double> values(19, 0.0);
        int32_t i[4] = {};
        float f[15] = {};
        navigation.GetSLAMParameters(i[0], i[1], i[2], f[0], i[3], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8],
                                     f[9], f[10], f[11], f[12], f[13], f[14]);
        values.assign(std::begin(i), std::end(i));
        values.insert(values.end(), std::begin(f), std::end(f));
        return values;
    };
    std::vector<double> const kept = parameters();
    Exchange(*client, 3,
             "NAVIGATION UpdateSLAMParameters 7 120 900 0.125 6 0.2 2.5 0.75 0.5 12 0.15 8 1.5 2 4 0.02 3 4");
    EXPECT_TRUE(
        logs.Contains(LogLevel::WARN,
                      "Ovix-Server: Parsing SLAM-Parameter-Message failed. Only found 18 parameters but expected 19"));
    EXPECT_EQ(parameters(), kept);
}

TEST_F(OvixNavigation, SeedFreezeAndRestartsChangeTheMasters) {
    OvixSystem system;
    auto client = system.Connect();

    Exchange(*client, 2, "NAVIGATION freezeMapping 1");
    EXPECT_TRUE(navigation.IsMappingFrozen());
    Exchange(*client, 3, "NAVIGATION freezeMapping 0");
    EXPECT_FALSE(navigation.IsMappingFrozen());
    Exchange(*client, 4, "NAVIGATION SetAddToGrid");
    EXPECT_TRUE(navigation.integrateScansIntoGrid);

    ConfigurePlatform(system, SimulatedContour);
    auto restart = Exchange(*client, 5, "SENSOR RestartSensorMaster 1 1");
    ASSERT_EQ(restart.size(), 2u);
    // The lidar is listed as a contour source too; the track sensor switched on at run time is listed.
    EXPECT_EQ(restart[0].text, "INFO SensorList contour tracksensor contour");
    EXPECT_TRUE(sensors.trackSensorActive);
    EXPECT_EQ(restart[0].id, 5);
    EXPECT_EQ(restart[1].text, "INFO SLAMState 0");
    EXPECT_TRUE(sensors.loopRunning);
    EXPECT_TRUE(sensors.lidarActive);

    // Switching the lidar off ends SLAM.
    navigation.slamActive = true;
    EXPECT_EQ(Texts(Exchange(*client, 6, "SENSOR RestartSensorMaster 0 0")),
              (std::vector<std::string>{"INFO SensorList contour", "INFO SLAMState 0"}));
    EXPECT_FALSE(navigation.slamActive);
    EXPECT_FALSE(sensors.lidarActive);
    EXPECT_FALSE(sensors.trackSensorActive);

    // Without a project no SLAM can be switched on.
    EXPECT_EQ(Texts(Exchange(*client, 7, "NAVIGATION RestartNavThread 1")),
              (std::vector<std::string>{"INFO SLAMState 0", "INFO SensorList contour"}));
}

TEST_F(OvixNavigation, MapsAreSavedAndLoadedOnlyBelowTheMapsFolder) {
    Tarvik::Test::LogCapture logs;
    OvixSystem system;
    auto client = system.Connect();
    std::filesystem::path const maps = system.dir / "Data" / "Maps";
    std::filesystem::create_directories(maps);

    // Names that leave the folder write and read nothing.
    std::ofstream(system.dir / "Data" / "outside") << "TarvikLineMap 1\nImportance 9\n";
    for (std::string const name : {"../outside", "/tmp/ovixnav-map", "a/../../outside"}) {
        Exchange(*client, 4, "NAVIGATION SaveMap " + name);
        Exchange(*client, 5, "NAVIGATION LoadMap " + name);
        EXPECT_TRUE(logs.Contains(LogLevel::WARN,
                                  "Ovix-Server 1: Refusing map name \"" + name + "\": it must name a file in Maps"))
            << name;
    }
    EXPECT_FALSE(std::filesystem::exists("/tmp/ovixnav-map"));

    // The simulation map switches only with simulated sensors.
    std::ofstream(maps / "walls.xml") << "<Map><WallSegment sx=\"1\" sy=\"-1\" ex=\"1\" ey=\"1\"/></Map>";
    std::filesystem::path const before = sensors.contourClient.GetMapFile();
    Exchange(*client, 6, "NAVIGATION SwitchSimulationMap walls");
    EXPECT_EQ(sensors.contourClient.GetMapFile(), before);
    ConfigurePlatform(system, SimulatedContour);
    EXPECT_EQ(sensors.contourClient.GetMapFile(), maps / "room.xml");
    Exchange(*client, 7, "NAVIGATION SwitchSimulationMap walls");
    EXPECT_EQ(sensors.contourClient.GetMapFile(), maps / "walls.xml");
    EXPECT_EQ(sensors.contourClient.GetWallCount(), 1u);
    // Names leaving the Maps folder load nothing.
    std::ofstream(system.dir / "Data" / "outside.xml") << "<Map/>";
    Exchange(*client, 8, "NAVIGATION SwitchSimulationMap ../outside");
    EXPECT_TRUE(logs.Contains(LogLevel::WARN, "Ovix-Server 1: Refusing map name \"../outside\": it must name a file in Maps"));
    EXPECT_EQ(sensors.contourClient.GetMapFile(), maps / "walls.xml");
}

TEST_F(OvixNavigation, MissionCommandsNeedAPlatform) {
    OvixSystem system;
    auto client = system.Connect();
    EXPECT_TRUE(Exchange(*client, 1, "NAVIGATION StartMission").empty());
    system.robot->platformKinematic = std::make_shared<FakePlatform>();
    auto start = Exchange(*client, 2, "NAVIGATION StartMission");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0].text, "CMDACK 2");
    EXPECT_EQ(Texts(Exchange(*client, 3, "PLTF RequestInfo")), std::vector<std::string>{"PLTF Info "});
    EXPECT_TRUE(Exchange(*client, 4, "NAVIGATION StopMission").empty());
    EXPECT_TRUE(Exchange(*client, 5, "NAVIGATION LoadMap").empty());
}

TEST_F(OvixNavigation, CyclicPublisherSendsTheNavigationTurn) {
    OvixSystem system;
    auto client = system.Connect();
    navigation.slamActive = true;
    navigation.FreezeMapping(true);
    for (int i = 0; i < 21; ++i) {
        system.Publish();
    }
    // Nothing mapped yet: an empty map and no features.
    EXPECT_TRUE(client->WaitForText("NAV LineMap Imp 0 Frozen 1 "));
    EXPECT_TRUE(client->WaitForText("NAV RawFeatures "));
    EXPECT_TRUE(client->WaitForText("NAV FoundPoseInMap true"));

    // Notices of the navigation and the mission interpreter.
    auto server = system.manager->GetInstances().front();
    server->NotifyCoordinateChange(DataTypes::Pose(1.5f, -2.0f, 3.14159265f));
    EXPECT_TRUE(client->WaitForText("NAV CoordinateChange 1.5 -2 180"));
    server->SendIntermediateMoveToGoals({DataTypes::Pose(1.0f, 2.0f, 0.0f), DataTypes::Pose(3.0f, 4.0f, 0.0f)}, 1);
    EXPECT_TRUE(client->WaitForText("NAV INTERMEDIATEGOALS CMDNR -1 ACTIVESUBGOAL 1 1 2 3 4"));
    server->SendPlan({{5.0f, 6.0f, 0.0f}});
    EXPECT_TRUE(client->WaitForText("NAV IntermediatePoses 5 6"));
}

// The commands that change the sensors, the map, the localisation or the
// missions belong to the active client; a passive client is refused with the
// error reply and changes nothing, while its queries are still answered.
TEST_F(OvixNavigation, ThePassiveClientChangesNoSensorMapOrMission) {
    OvixSystem system;
    auto active = system.Connect();
    auto passive = system.Connect();
    std::filesystem::path const maps = system.dir / "Data" / "Maps";
    std::filesystem::create_directories(maps);
    std::ofstream(maps / "walls.xml") << "<Map/>";
    system.robot->platformKinematic = std::make_shared<FakePlatform>();
    ConfigurePlatform(system, SimulatedContour);

    struct Case {
        char const* body;
        std::function<bool()> changed; // nullptr: only the refusal is checked
    };
    std::vector<Case> const cases = {
        {"NAVIGATION PoseSearchSeed 1 2 90", nullptr},
        {"NAVIGATION freezeMapping 1", [&] { return navigation.IsMappingFrozen(); }},
        {"NAVIGATION SetAddToGrid", [&] { return navigation.integrateScansIntoGrid.load(); }},
        {"NAVIGATION SwitchSimulationMap walls", [&] { return sensors.contourClient.GetMapFile() == maps / "walls.xml"; }},
        {"NAVIGATION SaveMap hall", nullptr},
        {"NAVIGATION UpdateSLAMParameters 1 2 3 4.0 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19", nullptr},
        {"SENSOR RestartSensorMaster 1 1", [&] { return sensors.loopRunning.load(); }},
        {"NAVIGATION RestartNavThread 0", nullptr},
        {"NAVIGATION LoadMap hall", nullptr},
        {"NAVIGATION StartMission", nullptr},
        {"NAVIGATION PauseMission", nullptr},
        {"NAVIGATION StopMission", nullptr},
        {"NAVIGATION ClearMap", nullptr},
    };
    int id = 10;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.body);
        ++id;
        EXPECT_TRUE(Refused(*passive, id, c.body));
        if (c.changed) {
            EXPECT_FALSE(c.changed());
        }
        EXPECT_FALSE(Refused(*active, id, c.body));
        if (c.changed) {
            EXPECT_TRUE(c.changed());
        }
    }

    // Queries still answer the passive client.
    passive->Send(40, "SENSOR ListSensors");
    EXPECT_TRUE(passive->WaitForPrefix("INFO SensorList"));
    passive->Send(41, "NAVIGATION qSLAMState");
    EXPECT_TRUE(passive->WaitForPrefix("INFO SLAMState "));
    passive->Send(42, "PLTF RequestInfo");
    EXPECT_TRUE(passive->WaitForPrefix("PLTF Info"));
}

} // namespace
} // namespace Tarvik
