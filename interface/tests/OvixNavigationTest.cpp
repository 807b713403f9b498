// The SENSOR, NAVIGATION and PLTF groups over a real loopback connection,
// with the navigation master mapping simulated scans of the hall and the
// sensor master configured from platform files, with a simulated contour
// sensor and a point-cloud sensor played on 127.0.0.1.

#include "interface/tests/OvixTestSupport.h"
#include "interface/tests/PlatformTestSupport.h"

#include "interface/OvixGridEncoder.h"
#include "navigation/NavigationMaster.h"
#include "sensors/SensorMaster.h"
#include "sensors/testpeers/SensorPeer.h"
#include "testsupport/WallScan.h"
#include "vision/Image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

namespace Tarvik {
namespace {

using Logging::LogLevel;
using Navigation::NavigationMaster;
using Test::FakePlatform;
using Test::OvixSystem;
using Test::OvixTestClient;
using Frame = Tarvik::Test::ServerFrame;

// Scans of the simulated hall, one new scan per Next, as a range sensor
// hands them to the navigation.
class HallScans : public Navigation::ScanSource {
public:
    // Each scan is newer than every scan handed over before, also by the
    // sources of earlier tests: the navigation keeps the time of the last.
    void Next(DataTypes::Pose const& pose) {
        static std::mutex clockMutex;
        static TimePoint last{};
        std::lock_guard lock(mutex);
        scan = scanner.Scan(Tarvik::Test::SimHallWalls(), pose);
        std::lock_guard clockLock(clockMutex);
        last = std::max(std::chrono::system_clock::now(), last + std::chrono::milliseconds(1));
        stamp = last;
    }
    bool GetContour(std::vector<DataTypes::Vector3>& out, TimePoint& since) override {
        std::lock_guard lock(mutex);
        if (since >= stamp) {
            return false;
        }
        out.assign(scan.begin(), scan.end());
        since = stamp;
        return true;
    }
    bool ContourSourceActive() override { return true; }
    bool NewDataAvailable() override { return false; }

private:
    std::mutex mutex;
    Tarvik::Test::WallScanner scanner;
    std::vector<DataTypes::Vector3> scan;
    TimePoint stamp{};
};

// The masters are process-wide: every test starts and ends with them idle,
// SLAM off and no map.
class OvixNavigation : public ::testing::Test {
protected:
    OvixNavigation() { ResetMasters(); }
    ~OvixNavigation() override { ResetMasters(); }
    static void ResetMasters() { Tarvik::Test::ResetNavigationAndSensors(); }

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
        std::ofstream(folder / "Bot.xml")
            << "<MobilePlatform><Interface>" << entries << "</Interface></MobilePlatform>";
        ASSERT_EQ(SensorMaster::m_Instance.Init("Bot", 4.0f), 0);
    }
    static constexpr char const* SimulatedContour = R"(<Contour Name="sim" Simulated="true" MapName="room"/>)";

    // SLAM switched on for the platform Bot (its file has no SLAM section:
    // every value at its default), mapping the scans of `scans`.
    void StartSlam(OvixSystem& system) {
        std::filesystem::path const folder = system.dir / "Data" / "MobilePlatforms" / "Bot";
        if (!std::filesystem::exists(folder / "Bot.xml")) {
            std::filesystem::create_directories(folder);
            std::ofstream(folder / "Bot.xml") << "<MobilePlatform/>";
        }
        navigation.SetScanSource(scans);
        navigation.ActivateSLAM("Bot", std::make_shared<FakePlatform>());
        ASSERT_TRUE(navigation.slamActive);
        navigation.Start();
    }
    // Hands `count` scans seen from `pose` to the navigation, the way the
    // control cycle does, each once the step before has ended: its result is
    // pending, and a call that waits for the step's lock has returned.
    void MapScans(int count, DataTypes::Pose const& pose = {}) {
        for (int i = 0; i < count; ++i) {
            scans->Next(pose);
            navigation.UpdateScanAndPose(pose);
            DataTypes::Pose corrected;
            ASSERT_TRUE(Tarvik::Test::WaitUntil([&] { return navigation.GetSensorPose(corrected); })) << "scan " << i;
            navigation.FreezeMapping(navigation.IsMappingFrozen());
        }
    }
    std::size_t MapLineCount() const {
        std::vector<NavigationMaster::PointList> lines;
        navigation.GetLineMap(lines, false);
        return lines.size();
    }
    // The line segments a saved map file holds.
    static std::size_t SegmentsInFile(std::filesystem::path const& file) {
        std::ifstream in(file);
        std::string const text{std::istreambuf_iterator<char>(in), {}};
        std::size_t count = 0;
        for (std::size_t at = text.find("<LineSegment "); at != std::string::npos;
             at = text.find("<LineSegment ", at + 1)) {
            ++count;
        }
        return count;
    }

    // Runs the cycle's sensor calls until the master holds a scan that the
    // simulation cast after its start. A scan cast before an earlier stop
    // (with the map and pose of that time) that nobody took is handed out
    // first, and the simulation casts the next only once it is taken: the
    // second scan taken is always a new one.
    static bool CycleUntilScan() {
        SensorMaster::PointList scan;
        for (int taken = 0; taken < 2; ++taken) {
            SensorMaster::TimePoint since = std::chrono::system_clock::now();
            if (!Tarvik::Test::WaitUntil([&] {
                    SensorMaster::m_Instance.UpdateRangeScan();
                    return SensorMaster::m_Instance.GetContour(scan, since);
                })) {
                return false;
            }
        }
        return true;
    }
    // The particles message the server makes of the navigation's particles
    // (the platform at the origin last); none when it holds none.
    std::vector<std::string> ParticlesReply() const {
        std::vector<DataTypes::Pose> particles;
        navigation.GetParticles(particles);
        if (particles.empty()) {
            return {};
        }
        std::ostringstream out;
        out << "NAV Particles ";
        particles.emplace_back();
        for (DataTypes::Pose const& p : particles) {
            out << static_cast<double>(p.x) << ' ' << static_cast<double>(p.y) << ' ' << static_cast<double>(p.heading)
                << ' ';
        }
        return {out.str()};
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
    std::shared_ptr<HallScans> scans{std::make_shared<HallScans>()};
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
        // lidar: no cloud, no voltage, no contour, no particles. Without SLAM
        // the map has no markers, and without a grid nothing is sent.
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
    // With SLAM off the particles are those the last SLAM step of the
    // process left (none before the first).
    EXPECT_EQ(Texts(Exchange(*client, 201, "NAVIGATION RequestParticles")), ParticlesReply());

    // Replies marked with the request's id carry it.
    auto state = Exchange(*client, 205, "NAVIGATION qSLAMState");
    ASSERT_EQ(state.size(), 1u);
    EXPECT_EQ(state[0].id, 205);
    EXPECT_EQ(state[0].text, "INFO SLAMState 0");
}

// SLAM on scans of the hall: the contour is the navigation's latest scan,
// the particles and the marker poses are the filter's, and the state says so.
TEST_F(OvixNavigation, WhileSlamRunsTheClientSeesTheFiltersScanParticlesAndMarkers) {
    OvixSystem system;
    auto client = system.Connect();
    ConfigurePlatform(system, SimulatedContour);
    StartSlam(system);
    EXPECT_EQ(Texts(Exchange(*client, 1, "NAVIGATION qSLAMState")), std::vector<std::string>{"INFO SLAMState 1"});

    // A scan processed but not yet read is the contour; it is handed out once.
    MapScans(1);
    auto contour = Texts(Exchange(*client, 2, "SENSOR RequestContour"));
    ASSERT_EQ(contour.size(), 1u);
    std::istringstream words(contour[0]);
    std::string sensorWord, contourWord;
    int count = 0;
    words >> sensorWord >> contourWord >> count;
    EXPECT_EQ(sensorWord + " " + contourWord, "SENSOR CONTOUR");
    EXPECT_GT(count, 900); // the hall's walls are all within the range
    EXPECT_TRUE(Exchange(*client, 3, "SENSOR RequestContour").empty());

    // The filter's particles (the best one last), then the platform pose.
    std::vector<DataTypes::Pose> particles;
    navigation.GetParticles(particles);
    auto reply = Texts(Exchange(*client, 4, "NAVIGATION RequestParticles"));
    ASSERT_EQ(reply.size(), 1u);
    std::istringstream values(reply[0].substr(std::string("NAV Particles ").size()));
    std::vector<double> numbers;
    for (double v = 0.0; values >> v;) {
        numbers.push_back(v);
    }
    EXPECT_EQ(numbers.size(), 3 * (particles.size() + 1));

    // A marker of known pose closes the loop: the listeners tell the client
    // the corrected pose and the stored marker at once.
    DataTypes::Pose measured(0.5f, 0.0f, 0.0f);
    DataTypes::Pose known(1.5f, 0.0f, 0.0f);
    navigation.CloseLoopWithKnownPosition(measured, known, true);
    EXPECT_TRUE(client->WaitForPrefix("NAV CoordinateChange "));
    EXPECT_TRUE(client->WaitForText("NAV TARGETMARKER 1.5 0 0"));
    EXPECT_EQ(Texts(Exchange(*client, 5, "NAVIGATION RequestMarkerPoses")),
              std::vector<std::string>{"NAV TARGETMARKER 1.5 0 0"});

    // A loaded map: the platform does not know where it is in it; clearing
    // it tells the client its (now empty) markers.
    navigation.SaveMapAndGrid("hall");
    navigation.LoadMap("hall.xml");
    EXPECT_TRUE(client->WaitForText("NAV FoundPoseInMap false"));
    navigation.ClearMap();
    EXPECT_TRUE(client->WaitForPrefix("NAV TARGETMARKER"));
    EXPECT_TRUE(navigation.IsPoseInMapKnown());
}

// The grid's image goes out as the cameras' image text of its pixels.
TEST(OvixGridEncoder, EncodesTheGridsPixelsAsAnImageText) {
    Navigation::GridImage image;
    image.width = 2;
    image.height = 1;
    image.pixels = {255, 255, 255, 0, 0, 0};
    std::vector<char> text{'x'};
    OvixGridEncoder().EncodeOvix(image, text);
    std::vector<char> expected;
    Imaging::ImageRGB24(image.pixels.data(), 6, 2, 1).EncodeOvix(expected, false);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(text, expected);
    EXPECT_EQ(text.back(), '\0');

    // Fewer pixels than the sizes ask for, or no cells: no text.
    image.pixels.pop_back();
    OvixGridEncoder().EncodeOvix(image, text);
    EXPECT_TRUE(text.empty());
    OvixGridEncoder().EncodeOvix(Navigation::GridImage{}, text);
    EXPECT_TRUE(text.empty());

    // A grid renders itself through it: each cell one pixel.
    Navigation::OccupancyGrid grid;
    grid.Initialize(2, 2, 0.05, 0.0, 0.0, 10.0);
    grid.SetImageEncoder(OvixGridEncoder::Shared());
    grid.EncodeGrid(text);
    ASSERT_NE(grid.lastImage, nullptr);
    OvixGridEncoder().EncodeOvix(*grid.lastImage, expected);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text, expected);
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
    // Asked while SLAM is off, nothing comes.
    EXPECT_TRUE(Exchange(*client, 1, "NAVIGATION RequestSLAMParameters").empty());
    StartSlam(system);
    // A platform without a SLAM section runs with every value at its default
    // (angles in radians, the pruning values those of the fitting).
    EXPECT_EQ(Texts(Exchange(*client, 2, "NAVIGATION RequestSLAMParameters")),
              std::vector<std::string>{"NAV SLAMParameters 0 100 100 0.1 15 1.05 0.03 0.03 0.00628319 0.174533 0.07 "
                                       "10 0.5 0.5 0.174533 0.07 0.05 0.5 0.99"});

    std::string const values = "7 120 900 0.125 6 0.2 0.05 0.04 0.005 0.2 0.15 8 0.25 0.75 0.3 0.12 0.04 0.4 0.95";
    Exchange(*client, 3, "NAVIGATION UpdateSLAMParameters " + values);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Ovix-Server: Received new Set of SLAM parameter. Resetting..."));
    // The first value is not kept: it comes back as 0.
    std::vector<std::string> const changed{"NAV SLAMParameters 0" + values.substr(1)};
    EXPECT_EQ(Texts(Exchange(*client, 4, "NAVIGATION RequestSLAMParameters")), changed);

    Exchange(*client, 5,
             "NAVIGATION UpdateSLAMParameters 7 150 800 0.5 9 0.3 0.06 0.05 0.006 0.3 0.2 9 0.5 0.5 0.4 0.2 0.05 0.3");
    EXPECT_TRUE(
        logs.Contains(LogLevel::WARN,
                      "Ovix-Server: Parsing SLAM-Parameter-Message failed. Only found 18 parameters but expected 19"));
    EXPECT_EQ(Texts(Exchange(*client, 6, "NAVIGATION RequestSLAMParameters")), changed);
}

TEST_F(OvixNavigation, FreezeAndRestartsChangeTheMasters) {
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
    StartSlam(system);
    EXPECT_EQ(Texts(Exchange(*client, 6, "SENSOR RestartSensorMaster 0 0")),
              (std::vector<std::string>{"INFO SensorList contour", "INFO SLAMState 0"}));
    EXPECT_FALSE(navigation.slamActive);
    EXPECT_FALSE(sensors.lidarActive);
    EXPECT_FALSE(sensors.trackSensorActive);
    // Without a project no SLAM can be switched on.
    EXPECT_EQ(Texts(Exchange(*client, 7, "NAVIGATION RestartNavThread 1")),
              (std::vector<std::string>{"INFO SLAMState 0", "INFO SensorList contour"}));
    EXPECT_FALSE(navigation.slamActive);
}

TEST_F(OvixNavigation, MapsAreSavedAndLoadedOnlyBelowTheMapsFolder) {
    Tarvik::Test::LogCapture logs;
    OvixSystem system;
    auto client = system.Connect();
    std::filesystem::path const maps = system.dir / "Data" / "Maps";
    std::filesystem::create_directories(maps);
    StartSlam(system);
    ASSERT_TRUE(Tarvik::Test::WaitUntil([&] {
        MapScans(1);
        return MapLineCount() >= 4;
    }));
    Exchange(*client, 1, "NAVIGATION SaveMap hall");
    ASSERT_TRUE(std::filesystem::exists(maps / "hall.xml"));
    // The map saved is the filter's best map at the time of the save, which
    // goes on growing while the scans are mapped: its lines are counted in
    // the file.
    std::size_t const mapped = SegmentsInFile(maps / "hall.xml");
    ASSERT_GE(mapped, 4u);
    // The loaded map is where the platform looks for itself now: its lines
    // are shown, and mapping is frozen.
    Exchange(*client, 3, "NAVIGATION LoadMap hall.xml");
    EXPECT_FALSE(navigation.IsPoseInMapKnown());
    EXPECT_TRUE(navigation.IsMappingFrozen());
    EXPECT_EQ(MapLineCount(), mapped);
    // Clearing drops the loaded map: the platform knows where it is again.
    Exchange(*client, 2, "NAVIGATION ClearMap");
    EXPECT_TRUE(navigation.IsPoseInMapKnown());

    // Names that leave the folder write and read nothing: the map outside
    // is not loaded, and nothing is written there.
    std::filesystem::copy_file(maps / "hall.xml", system.dir / "Data" / "outside.xml");
    for (std::string const name : {"../outside.xml", "/tmp/ovixnav-map", "a/../../outside.xml"}) {
        Exchange(*client, 5, "NAVIGATION SaveMap " + name);
        Exchange(*client, 6, "NAVIGATION LoadMap " + name);
        EXPECT_TRUE(logs.Contains(LogLevel::WARN,
                                  "Ovix-Server 1: Refusing map name \"" + name + "\": it must name a file in Maps"))
            << name;
    }
    EXPECT_FALSE(std::filesystem::exists("/tmp/ovixnav-map"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/ovixnav-map.xml"));
    EXPECT_TRUE(navigation.IsPoseInMapKnown());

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
    EXPECT_TRUE(
        logs.Contains(LogLevel::WARN, "Ovix-Server 1: Refusing map name \"../outside\": it must name a file in Maps"));
    EXPECT_EQ(sensors.contourClient.GetMapFile(), maps / "walls.xml");
}

TEST_F(OvixNavigation, MissionCommandsNeedAPlatform) {
    OvixSystem system;
    auto client = system.Connect();
    EXPECT_TRUE(Exchange(*client, 1, "NAVIGATION StartMission").empty());
    system.robot->SetPlatformKinematic(std::make_shared<FakePlatform>());
    auto start = Exchange(*client, 2, "NAVIGATION StartMission");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0].text, "CMDACK 2");
    EXPECT_EQ(Texts(Exchange(*client, 3, "PLTF RequestInfo")), std::vector<std::string>{"PLTF Info "});
    EXPECT_TRUE(Exchange(*client, 4, "NAVIGATION StopMission").empty());
    // A load without a name loads nothing, and says so.
    EXPECT_EQ(Texts(Exchange(*client, 5, "NAVIGATION LoadMap")),
              std::vector<std::string>{"CMDERROR 5 could not load map"});
}

TEST_F(OvixNavigation, CyclicPublisherSendsTheNavigationTurn) {
    OvixSystem system;
    auto client = system.Connect();
    StartSlam(system);
    ASSERT_TRUE(Tarvik::Test::WaitUntil([&] {
        MapScans(1);
        return MapLineCount() >= 4;
    }));
    navigation.FreezeMapping(true);
    for (int i = 0; i < 21; ++i) {
        system.Publish();
    }
    auto map = client->WaitForPrefix("NAV LineMap Imp ");
    ASSERT_TRUE(map);
    EXPECT_NE(map->text.find(" Frozen 1 "), std::string::npos) << map->text;
    // Four numbers per segment.
    std::istringstream numbers(map->text.substr(map->text.find(" Frozen 1 ") + 10));
    std::size_t count = 0;
    for (double v = 0.0; numbers >> v;) {
        ++count;
    }
    EXPECT_GE(count, 16u);
    EXPECT_EQ(count % 4, 0u);
    EXPECT_TRUE(client->WaitForPrefix("NAV RawFeatures "));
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
    system.robot->SetPlatformKinematic(std::make_shared<FakePlatform>());
    ConfigurePlatform(system, SimulatedContour);
    StartSlam(system);
    ASSERT_TRUE(Tarvik::Test::WaitUntil([&] {
        MapScans(1);
        return MapLineCount() >= 4;
    }));

    struct Case {
        char const* body;
        std::function<bool()> changed; // nullptr: only the refusal is checked
    };
    std::vector<Case> const cases = {
        {"NAVIGATION PoseSearchSeed 1 2 90", nullptr},
        {"NAVIGATION freezeMapping 1", [&] { return navigation.IsMappingFrozen(); }},
        {"NAVIGATION SetAddToGrid", [&] { return navigation.integrateScansIntoGrid.load(); }},
        {"NAVIGATION SwitchSimulationMap walls",
         [&] { return sensors.contourClient.GetMapFile() == maps / "walls.xml"; }},
        {"NAVIGATION SaveMap hall", [&] { return std::filesystem::exists(maps / "hall.xml"); }},
        {"NAVIGATION LoadMap hall.xml", [&] { return !navigation.IsPoseInMapKnown(); }},
        {"NAVIGATION ClearMap", [&] { return navigation.IsPoseInMapKnown(); }},
        {"NAVIGATION UpdateSLAMParameters 1 2 3 4.0 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19", nullptr},
        {"SENSOR RestartSensorMaster 1 1", [&] { return sensors.loopRunning.load(); }},
        {"NAVIGATION RestartNavThread 0", nullptr},
        {"NAVIGATION LoadMap hall", nullptr},
        {"NAVIGATION StartMission", nullptr},
        {"NAVIGATION PauseMission", nullptr},
        {"NAVIGATION StopMission", nullptr},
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
