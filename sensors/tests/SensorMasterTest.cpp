// The sensor master: its defaults, the platform file's Interface section,
// the rewrite of the lidar entry, and the per-cycle hand-over of range
// scans and collision factors from a scripted lidar and the simulation.

#include "sensors/SensorMaster.h"
#include "foundation/Filesystem.h"
#include "sensors/testpeers/FakeLidarDriver.h"
#include "sensors/tests/SensorTestSupport.h"
#include "testsupport/KillDuringSave.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>

namespace Tarvik {
namespace {

using Logging::LogLevel;
using Sensors::Test::DataRoot;
using Sensors::Test::FakeLidarDriver;
using Sensors::Test::WaitUntil;
using Points = SensorMaster::PointList;
using Factors = SensorMaster::Factors;

// A file that cannot be opened gives an empty string, the same as an empty file, so a missing file
// shows up as a text mismatch in the comparison.
std::string ReadAll(std::filesystem::path const& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SensorMaster, WithoutSensorsEveryReaderGivesItsDefault) {
    Tarvik::Test::LogCapture logs;
    SensorMaster master;
    // With no sensor active a cycle slows nothing and the factors are 1.0, unlike those of an
    // active lidar without a revolution, which are 0.
    master.UpdateRangeScan();
    EXPECT_EQ(master.GetCollisionOverrides(), (Factors{1.0, 1.0, 1.0, 1.0}));
    EXPECT_FLOAT_EQ(master.GetInnerSafetyRadius(), 0.3f);
    EXPECT_EQ(master.GetVoltageMV(), -1.0);
    EXPECT_EQ(master.GetSensorList(), "");
    EXPECT_FALSE(master.SimulatedSensor());
    EXPECT_FALSE(master.NewDataAvailable());
    Points cloud{{1.0f, 1.0f, 1.0f}};
    master.GetPointcloud(cloud);
    EXPECT_EQ(cloud.size(), 1u);
    EXPECT_TRUE(logs.Contains(LogLevel::WARN, "SensorMaster: No suitable sensor connected or defined in XML-File!"));
    SensorMaster::TimePoint since{};
    Points contour;
    EXPECT_FALSE(master.GetContour(contour, since));
    // Deactivating what is not there does nothing and says nothing.
    master.DeactivateLidar();
    EXPECT_FALSE(logs.Contains(LogLevel::INFO, "SensorMaster: Deactivating Lidar"));
}

TEST(SensorMaster, BrokenPlatformFilesAreSeriousFailures) {
    Tarvik::Test::LogCapture logs;
    DataRoot root;
    // Three different faults: an element that is not closed is invalid XML (3), a well-formed file
    // with another root lacks MobilePlatform (4), and a folder in the file's place counts as not
    // found (2).
    root.WritePlatformText("Broken", "<MobilePlatform><Interface>");
    root.WritePlatformText("Other", "<?xml version=\"1.0\"?><Platform/>");
    std::filesystem::create_directories(root.PlatformFile("Folder"));
    struct Case {
        char const* name;
        int result;
        char const* reason;
        std::string line;
    };
    std::vector<Case> const cases = {
        {"Missing", 2, "101 Platform Ini file not found",
         "SensorMaster: could not find platform ini file: " + root.PlatformFile("Missing").string()},
        {"Folder", 2, "101 Platform Ini file not found",
         "SensorMaster: could not find platform ini file: " + root.PlatformFile("Folder").string() + " is no file"},
        {"Broken", 3, "102 Platform Ini file not valid",
         "SensorMaster: could not read platform ini file XML code correctly: " + root.PlatformFile("Broken").string()},
        {"Other", 4, "103 Platform Ini file not complete",
         "SensorMaster: line MobilePlatform not found in platform file!"},
        {"..", 2, "101 Platform Ini file not found", ""},
    };
    for (Case const& c : cases) {
        // The state is global and the previous round left it at SERIOUS_FAIL; without the reset
        // the mode check below could pass on that round's result.
        StateSingleton::m_Instance.opMode = NORMAL;
        SensorMaster master;
        EXPECT_EQ(master.Init(c.name, 4.0f), c.result) << c.name;
        EXPECT_EQ(StateSingleton::m_Instance.GetSeriousFailReason(), c.reason) << c.name;
        EXPECT_EQ(StateSingleton::m_Instance.GetSystemMode(), SERIOUS_FAIL) << c.name;
        if (!c.line.empty()) {
            EXPECT_TRUE(logs.Contains(LogLevel::FATAL, c.line)) << c.name;
        }
    }
}

TEST(SensorMaster, AnInterfaceSectionConfiguresItsSensors) {
    Tarvik::Test::LogCapture logs;
    DataRoot root;
    root.WriteMap("room.xml", Sensors::Test::SquareRoom(2.0f));
    root.WritePlatform("Bot", R"(<Drive Type="Mecanum"/>
  <Interface>
    <Config Name="cfg" Type="box" IP="10.0.0.5" Port="7"/>
    <Pointcloud Name="cam" IP="127.0.0.1" Port="50041"/>
    <Config Type="again"/>
    <Contour Name="front" Port="50040" Simulated="true" MapName="room"/>
    <Unknown Name="x"/>
    <Lidar Name="rp" ComPort="/dev/ttyUSB3" MountAngle="90" X_Shift="0.1" Y_Shift="-0.2" SensorRange_low="0.25"
           SensorRange_high="abc" Scanmode="boost" RPM="700">
      <Blindness>
        <Other low="1" high="2"/>
        <Range low="10" high="20"/>
        <Range high="30"/>
        <Range low="40"/>
        <Sector low="50" high="60"/>
      </Blindness>
    </Lidar>
  </Interface>)");
    SensorMaster master;
    master.lidar.SetDriver(std::make_unique<FakeLidarDriver>());
    EXPECT_EQ(master.Init("Bot", 4.7f), 0);
    EXPECT_EQ(master.cycleTimeMs, 4);
    EXPECT_TRUE(master.pointcloudActive);
    EXPECT_TRUE(master.contourActive);
    EXPECT_TRUE(master.lidarActive);
    EXPECT_FALSE(master.tofActive);
    EXPECT_FALSE(master.trackSensorActive);
    // The lidar is listed as a contour sensor too, so with both present the word appears twice.
    EXPECT_EQ(master.GetSensorList(), "contour pointcloud contour");
    EXPECT_TRUE(master.SimulatedSensor());
    EXPECT_EQ(master.contourClient.GetName(), "front");
    EXPECT_EQ(master.contourClient.GetWallCount(), 4u);

    // The shared attributes are inherited from earlier entries.
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Interface: Type box IP 10.0.0.5 Port 7"));
    // The second Config gives just a Type. Its IP and port come from the Pointcloud entry before
    // it, not from the first Config, so the order of entries in the file matters.
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Interface: Type again IP 127.0.0.1 Port 50041"));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "    adding PointCloud functionality"));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "    adding Contour functionality"));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Adding Lidar functionality!"));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "LidarSensor: rp connected on /dev/ttyUSB3"));
    EXPECT_TRUE(logs.Contains(LogLevel::WARN, "Low attribute not defined for blindness range. "));

    Sensors::LidarConfiguration const c = master.lidar.GetConfiguration();
    EXPECT_EQ(c.name, "rp");
    EXPECT_EQ(c.comPort, "/dev/ttyUSB3");
    EXPECT_FLOAT_EQ(c.mountAngle, 90.0f);
    EXPECT_FLOAT_EQ(c.xShift, 0.1f);
    EXPECT_FLOAT_EQ(c.yShift, -0.2f);
    EXPECT_FLOAT_EQ(c.rangeLow, 0.25f);
    EXPECT_FLOAT_EQ(c.rangeHigh, 10.0f); // not a number: the default stays
    EXPECT_EQ(c.scanMode, 3);
    EXPECT_EQ(c.motorPwm, 700);
    // Of the five children two remain, in file order: Range 10 to 20 and Sector 50 to 60. The
    // element Other is passed over, and a Range lacking either bound is dropped whole instead of
    // being completed with a default.
    EXPECT_EQ(c.blindness, (std::vector<std::pair<float, float>>{{10.0f, 20.0f}, {50.0f, 60.0f}}));
    EXPECT_EQ(master.lidar.GetLoopPauseMs(), 0);

    // The lidar's scan time is that of reading the file: a caller from zero
    // gets an (empty) scan, of which the time it was measured is not known.
    SensorMaster::TimePoint since{};
    Points contour{{1.0f, 1.0f, 0.0f}};
    SensorMaster::MeasuredTime measured{};
    EXPECT_TRUE(master.GetContour(contour, since, measured));
    EXPECT_TRUE(contour.empty());
    // The largest time value stands for an unknown measuring time, so a reader has to test for it
    // before calculating with it.
    EXPECT_EQ(measured, SensorMaster::MeasuredTime::max());
    EXPECT_FALSE(master.GetContour(contour, since));
}

TEST(SensorMaster, ScanModesAndLidarDefaults) {
    DataRoot root;
    // Scan mode names are case sensitive: boost is 3, but Boost is not recognised. Unrecognised
    // and absent names both fall back to 0, the value of standard.
    std::vector<std::pair<std::string, int>> const modes = {
        {"", 0}, {R"(Scanmode="standard")", 0}, {R"(Scanmode="express")", 1}, {R"(Scanmode="HQ")", 2},
        {R"(Scanmode="boost")", 3}, {R"(Scanmode="Boost")", 0}, {R"(Scanmode="stability")", 4},
        {R"(Scanmode="sensitivity")", 5}, {R"(Scanmode="fast")", 0},
    };
    for (auto const& [attribute, mode] : modes) {
        root.WritePlatform("L", "<Interface><Lidar " + attribute + "/></Interface>");
        SensorMaster master;
        ASSERT_EQ(master.Init("L", 1.0f), 0);
        Sensors::LidarConfiguration const c = master.lidar.GetConfiguration();
        EXPECT_EQ(c.scanMode, mode) << attribute;
        if (attribute.empty()) {
            EXPECT_EQ(c.name, "na");
            EXPECT_EQ(c.comPort, "na");
            EXPECT_FLOAT_EQ(c.rangeLow, 0.3f);
            EXPECT_FLOAT_EQ(c.rangeHigh, 10.0f);
            EXPECT_EQ(c.motorPwm, 600);
        }
    }
    // Without Interface nothing is configured.
    root.WritePlatform("Bare", "<Drive/>");
    SensorMaster bare;
    EXPECT_EQ(bare.Init("Bare", 1.0f), 0);
    EXPECT_EQ(bare.GetSensorList(), "");
}

// The sensors by index: the range sensor first (the lidar before a contour
// sensor) or, without one, the point-cloud sensor; index 1 is the
// point-cloud sensor; an index with no sensor behind it is refused.
TEST(SensorMaster, SensorsByIndexGiveTheirTypeAndName) {
    DataRoot root;
    std::string const contour = R"(<Contour Name="front" IP="127.0.0.1" Port="50040"/>)";
    std::string const lidar = R"(<Lidar Name="rp" ComPort="/dev/ttyUSB3"/>)";
    std::string const cloud = R"(<Pointcloud Name="cam" IP="127.0.0.1" Port="50041"/>)";
    struct Slot {
        int32_t type; // -1: refused
        char const* name;
    };
    struct Case {
        char const* label;
        std::string interface;
        Slot first;
        Slot second;
    };
    std::vector<Case> const cases = {
        {"none", "", {-1, ""}, {-1, ""}},
        {"contour", contour, {0, "front"}, {-1, ""}},
        {"lidar", lidar, {0, "rp"}, {-1, ""}},
        {"pointcloud", cloud, {1, "cam"}, {1, "cam"}}, // index 1 is the point cloud whenever there is one
        {"contour and pointcloud", contour + cloud, {0, "front"}, {1, "cam"}},
        {"all three", contour + lidar + cloud, {0, "rp"}, {1, "cam"}},
    };
    auto check = [](SensorMaster const& master, int32_t index, Slot const& slot) {
        if (slot.type < 0) {
            // Both calls have to be refused. Wrapping them in std::function gives the two lambdas
            // one common type, which the braced list needs.
            for (auto const& call : {std::function<void()>([&] { master.GetSensorType(index); }),
                                     std::function<void()>([&] { master.GetSensorName(index); })}) {
                // A try block is used because the message is compared as well as the type. A call
                // that returns normally reaches ADD_FAILURE, and an exception of an unrelated type
                // leaves the lambda and fails the test.
                try {
                    call();
                    ADD_FAILURE() << "index " << index << " was not refused";
                } catch (std::logic_error const& e) {
                    EXPECT_STREQ(e.what(), "Unknown sensor index");
                }
            }
            return;
        }
        EXPECT_EQ(master.GetSensorType(index), slot.type) << "index " << index;
        EXPECT_EQ(master.GetSensorName(index), slot.name) << "index " << index;
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        root.WritePlatform("Idx", "<Interface>" + c.interface + "</Interface>");
        SensorMaster master;
        master.lidar.SetDriver(std::make_unique<FakeLidarDriver>());
        ASSERT_EQ(master.Init("Idx", 4.0f), 0);
        check(master, 0, c.first);
        check(master, 1, c.second);
        check(master, -1, {-1, ""});
        check(master, 2, {-1, ""});
    }
}

// --- Configure ---

class SensorMasterConfigure : public ::testing::Test {
protected:
    SensorMasterConfigure() { master.lidar.SetDriver(std::make_unique<FakeLidarDriver>()); }

    std::filesystem::path Write(std::string const& inner) { return root.WritePlatform("Cfg", inner); }
    // Builds the whole file around the inner text. The closing tag follows directly, so the inner
    // text must bring its own final line break.
    static std::string Expected(std::string const& inner) {
        return "<?xml version=\"1.0\"?>\n<MobilePlatform Name=\"Cfg\">\n" + inner + "</MobilePlatform>\n";
    }

    DataRoot root;
    SensorMaster master;
};

TEST_F(SensorMasterConfigure, AnActiveLidarKeepsItsOwnPoseInAnExistingEntry) {
    std::filesystem::path const file =
        Write("    <Interface>\n        <Lidar Name=\"rp\" ComPort=\"/dev/ttyUSB1\" MountAngle=\"90\" X_Shift=\"0.1\" "
              "Scanmode=\"boost\" Extra=\"kept\">\n            <Blindness/>\n        </Lidar>\n    </Interface>");
    ASSERT_EQ(master.Init("Cfg", 1.0f), 0);
    // The entry is edited in place: the attributes already there keep their values and order, the
    // missing Y_Shift and RefreshRate are appended, and the Extra attribute and the Blindness
    // child stay. The ranges, also absent, are not added.
    ASSERT_EQ(master.Configure(file.string()), 0);
    EXPECT_EQ(ReadAll(file),
              Expected("    <Interface>\n        <Lidar Name=\"rp\" ComPort=\"/dev/ttyUSB1\" MountAngle=\"90\" "
                       "X_Shift=\"0.1\" Scanmode=\"boost\" Extra=\"kept\" Y_Shift=\"0\" RefreshRate=\"0\">\n"
                       "            <Blindness/>\n        </Lidar>\n    </Interface>\n"));
    // The new text goes through a temporary file; after a success none may remain beside the
    // platform file.
    EXPECT_FALSE(std::filesystem::exists(Filesystem::AtomicTemporaryOf(file)));
}

TEST_F(SensorMasterConfigure, ARunTimeLidarGetsANewEntryAndAnInactiveOneLosesIt) {
    std::filesystem::path const file = Write("    <Interface>\n        <Contour Name=\"c\"/>\n    </Interface>");
    // Init was not called, so the lidar comes up with its built-in configuration, and the new
    // entry records that: name, port, pose, ranges and scan mode.
    master.ActivateLidar();
    ASSERT_EQ(master.Configure(file.string()), 0);
    // The shift of -0.15 has no exact float; the nearest value is about -0.150000006, which reads
    // -0.15000001 at eight significant digits. The new entry goes in front of the existing child
    // of Interface.
    EXPECT_EQ(ReadAll(file), Expected("    <Interface>\n        <Lidar Name=\"Slamtec RPLidar\" ComPort=\"/dev/ttyUSB0\" "
                                      "MountAngle=\"180\" X_Shift=\"-0.15000001\" Y_Shift=\"0\" RefreshRate=\"0\" "
                                      "SensorRange_low=\"0.2\" SensorRange_high=\"10\" Scanmode=\"HQ\"/>\n"
                                      "        <Contour Name=\"c\"/>\n    </Interface>\n"));
    master.DeactivateLidar();
    ASSERT_EQ(master.Configure(file.string()), 0);
    EXPECT_EQ(ReadAll(file), Expected("    <Interface>\n        <Contour Name=\"c\"/>\n    </Interface>\n"));
}

TEST_F(SensorMasterConfigure, AFileWithoutInterfaceGetsOne) {
    std::filesystem::path const file = Write("    <Drive Type=\"Mecanum\"/>");
    // No lidar is active, so there is nothing to put in the section, yet an empty Interface is
    // added as the first child.
    ASSERT_EQ(master.Configure(file.string()), 0);
    EXPECT_EQ(ReadAll(file), Expected("    <Interface/>\n    <Drive Type=\"Mecanum\"/>\n"));
}

class SensorMasterConfigureKill : public SensorMasterConfigure {};

// The rewrite killed at moments spread over its whole run leaves the platform
// file byte for byte old or new. The platform file is loaded by the name the
// project gives, so a "Cfg.xml.tarvik_tmp" left behind is never read.
TEST_F(SensorMasterConfigureKill, KilledRewriteLeavesTheOldOrTheNewFile) {
    std::string body = "    <Drive Type=\"Mecanum\"/>\n";
    // The 200 stations make the file longer, and with it the time in which a kill can strike the
    // rewrite. The body has no Interface, so Configure adds one and the old and new texts differ.
    for (int i = 0; i < 200; ++i) {
        body += "    <Station Number=\"" + std::to_string(i) + "\" X=\"1.5\" Y=\"-2.25\"/>\n";
    }
    std::filesystem::path const file = Write(body);
    Tarvik::Test::KillDuringSaveSetup setup;
    setup.name = "platform file";
    setup.folder = file.parent_path();
    // Configure reports trouble by its return value; the throw turns that into an error that
    // cannot be mistaken for a finished save.
    setup.save = [this, file] {
        if (master.Configure(file.string()) != 0) {
            throw std::runtime_error("not configured");
        }
    };
    std::filesystem::path const name = file.filename();
    // Accepts just the temporary that belongs to this platform file; a leftover under another name
    // is not excused by it.
    setup.leftoverIgnored = [name](std::filesystem::path const& relative) {
        return Tarvik::Test::IsTemporaryOf(relative, name);
    };
    TARVIK_EXPECT_SAVE_SURVIVES_KILLS(setup);
}

TEST_F(SensorMasterConfigure, FailuresAreReportedAndKeepTheOldFile) {
    Tarvik::Test::LogCapture logs;
    // The result tells which step failed: 1 for a missing file, 2 for a file without
    // MobilePlatform, 3 for a failed write.
    EXPECT_EQ(master.Configure((root.Path() / "none.xml").string()), 1);

    std::filesystem::path const corrupt = root.WritePlatformText("Corrupt", "<Platform/>");
    // A file changed under the running controller is reported, never a serious failure.
    EXPECT_EQ(master.Configure(corrupt.string()), 2);
    EXPECT_EQ(StateSingleton::m_Instance.GetSystemMode(), NORMAL);
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "SensorMaster: Line MobilePlatform not found in platform file " +
                                                   corrupt.string() + ", its sensor settings are not saved"));

    // A folder where the temporary file should go: the write fails.
    std::filesystem::path const file = Write("    <Interface/>");
    std::string const before = ReadAll(file);
    // The folder takes the temporary file's name, and the entry x inside keeps it from being
    // empty, so neither a plain remove nor a rename of a file onto it can clear it away.
    std::filesystem::create_directories(Filesystem::AtomicTemporaryOf(file) / "x");
    master.ActivateLidar();
    EXPECT_EQ(master.Configure(file.string()), 3);
    EXPECT_EQ(ReadAll(file), before);
    bool logged = false;
    for (auto const& e : logs.Fetch()) {
        // The message is compared by its beginning: rfind with start 0 can match at the front
        // alone, and the cause after the colon is left open.
        logged |= e.level == LogLevel::ERROR &&
                  e.message.rfind("SensorMaster: Error while updating Interface entry in MobilePlatform "
                                  "configuration file: ",
                                  0) == 0;
    }
    EXPECT_TRUE(logged);
}

// --- the cycle's hand-over ---

class SensorMasterThread : public ::testing::Test {
protected:
    SensorMasterThread() {
        // The driver answers on /dev/ttyUSB0, the port of the built-in lidar configuration, so a
        // lidar activated without a platform file connects at its first try.
        auto driver = std::make_unique<FakeLidarDriver>(std::set<std::string>{"/dev/ttyUSB0"});
        fake = driver.get();
        master.lidar.SetDriver(std::move(driver));
    }
    // The destructor body runs before the members are destroyed, so the loops have ended while the
    // fake driver, the master and the data folder still exist.
    ~SensorMasterThread() override { master.Stop(); }

    // Cycles until the master took over a new scan; its factors.
    Factors NextScan(Points& scan) {
        // Scans older than this call do not count, so each call has to yield a fresh one. The poll
        // runs UpdateRangeScan itself, because that is the step that takes a scan over. On a
        // time-out the check fails, but the last factors are still returned.
        SensorMaster::TimePoint since = std::chrono::system_clock::now();
        EXPECT_TRUE(WaitUntil([&] {
            master.UpdateRangeScan();
            return master.GetContour(scan, since);
        }));
        return master.GetCollisionOverrides();
    }

    DataRoot root;
    SensorMaster master;
    FakeLidarDriver* fake{nullptr};
};

TEST_F(SensorMasterThread, ALidarStopsThePlatformUntilItsFirstRevolution) {
    master.ActivateLidar();
    master.SetSafetyDistance({1.0f, 0.5f});
    master.StartLoop();
    master.UpdateRangeScan();
    EXPECT_EQ(master.GetCollisionOverrides(), (Factors{0.0, 0.0, 0.0, 0.0}));
    EXPECT_FLOAT_EQ(master.GetInnerSafetyRadius(), 0.5f);
    EXPECT_EQ(master.GetSensorList(), "contour");

    // A wall 0.6 m ahead (the lidar is mounted backwards, 0.15 m behind the centre).
    fake->QueueRevolution({Sensors::LidarNode{static_cast<uint16_t>(180 * 16384 / 90), 3000, 0, 0}});
    Points scan;
    Factors const factors = NextScan(scan);
    ASSERT_EQ(scan.size(), 1u);
    // 3000 quarter millimetres are 0.75 m at 180 degrees, (-0.75, 0) for the device. Taking off
    // the shift of -0.15 gives -0.6, and the half turn of the mounting makes it 0.6.
    EXPECT_NEAR(scan[0].x, 0.6f, 1e-3f);
    // The wall is halfway through the slowing band: (0.6 - 0.5) / 0.2 = 0.5. The band ends at 0.7
    // and not at the 1.0 passed in, since it is cut to a width of 0.2 m.
    EXPECT_NEAR(factors[0], 0.5, 5e-3);
    EXPECT_EQ(factors[1], 1.0);
    EXPECT_TRUE(master.NewDataAvailable());
}

TEST_F(SensorMasterThread, TheStopSurvivesAContourClientAndARunTimeActivation) {
    root.WriteMap("far.xml", Sensors::Test::SquareRoom(5.0f));
    root.WritePlatform("Both", R"(<Interface><Contour Name="sim" Simulated="true" MapName="far"/></Interface>)");
    ASSERT_EQ(master.Init("Both", 1.0f), 0);
    // Set-up passes the safety distances while no lidar is active.
    master.SetSafetyDistance({1.0f, 0.5f});
    master.StartLoop();
    Points scan;
    EXPECT_EQ(NextScan(scan), (Factors{1.0, 1.0, 1.0, 1.0}));
    EXPECT_EQ(scan.size(), 1000u);

    // Switched on at run time, the lidar has the set-up's safety distances.
    master.ActivateLidar();
    // The contour client's loop is already running; this second start is for the lidar, whose scan
    // thread has not been started yet.
    master.StartLoop();
    EXPECT_FLOAT_EQ(master.GetInnerSafetyRadius(), 0.5f);
    EXPECT_EQ(master.GetSensorList(), "contour contour");
    master.UpdateRangeScan();
    // The lidar's 0 prevails over the contour's 1.0, so the platform is not released before the
    // lidar has seen its surroundings.
    EXPECT_EQ(master.GetCollisionOverrides(), (Factors{0.0, 0.0, 0.0, 0.0}));

    // An obstacle at (-0.15, 0.3), beside the platform: the contour's 1.0
    // does not lift the stop towards +y and -x.
    fake->QueueRevolution({Sensors::LidarNode{static_cast<uint16_t>(90 * 16384 / 90), 1200, 0, 0}});
    // The node is 0.3 m at 90 degrees, (0, -0.3) for the device. Subtracting the shift gives
    // (0.15, -0.3), and the half turn (-0.15, 0.3), so the factors for +y and -x must be 0.
    Factors factors{};
    // Until the revolution is computed all four factors are 0, so the +x factor rising to 1.0
    // marks the moment to look at the rest.
    ASSERT_TRUE(WaitUntil([&] {
        master.UpdateRangeScan();
        factors = master.GetCollisionOverrides();
        return factors[0] == 1.0; // the revolution was computed
    }));
    EXPECT_EQ(factors, (Factors{1.0, 0.0, 0.0, 1.0}));
    master.DeactivateLidar();
    EXPECT_FALSE(master.lidarActive);
    master.UpdateRangeScan();
    EXPECT_EQ(master.GetCollisionOverrides(), (Factors{1.0, 1.0, 1.0, 1.0}));
}

TEST_F(SensorMasterThread, TheSimulationFollowsThePoseAndSwitchesMaps) {
    root.WriteMap("room.xml", Sensors::Test::SquareRoom(2.0f));
    // A single wall 1 m ahead is hit by part of the rays, while the closed room gives 1000 points.
    // A count below 1000 therefore tells that the map has changed.
    root.WriteMap("wall.xml", {{1.0f, -5.0f, 1.0f, 5.0f}});
    root.WritePlatform("Sim", R"(<Interface><Contour Name="sim" Simulated="true" MapName="room"/></Interface>)");
    ASSERT_EQ(master.Init("Sim", 1.0f), 0);
    master.StartLoop();
    EXPECT_TRUE(master.loopRunning);
    Points scan;
    NextScan(scan);
    EXPECT_EQ(scan.size(), 1000u);

    EXPECT_TRUE(master.LoadSimMap("../outside")); // true: not loaded
    EXPECT_FALSE(master.LoadSimMap("wall"));
    master.UpdatePose(DataTypes::Pose(0.0f, 0.0f, 0.0f));
    ASSERT_TRUE(WaitUntil([&] {
        NextScan(scan);
        return !scan.empty() && scan.size() < 1000u;
    }));
    // The pose is zero, so map and platform frames agree, and each point on this wall has x = 1
    // whatever its y; the first one will do.
    EXPECT_NEAR(scan.front().x, 1.0f, 0.05f);

    master.Stop();
    EXPECT_FALSE(master.loopRunning);
    EXPECT_EQ(master.GetVoltageMV(), -1.0);
    // The presence flags stay; a new start runs again.
    EXPECT_TRUE(master.contourActive);
    master.StartLoop();
    NextScan(scan);
    EXPECT_FALSE(scan.empty());
}

// The shutdown waits for the loops it stopped; the wait on a master still
// running returns at once (joining its loops would never return) and leaves
// it scanning, and a stopped and waited-for master starts again.
TEST_F(SensorMasterThread, TheWaitForAStopLeavesARunningMasterRunning) {
    root.WriteMap("room.xml", Sensors::Test::SquareRoom(2.0f));
    root.WritePlatform("Sim", R"(<Interface><Contour Name="sim" Simulated="true" MapName="room"/></Interface>)");
    ASSERT_EQ(master.Init("Sim", 1.0f), 0);
    master.StartLoop();
    Points scan;
    NextScan(scan);
    ASSERT_EQ(scan.size(), 1000u);

    // WaitForStop runs on a thread of its own, so a wait that hangs ends in a failed check after
    // the limit of WaitUntil instead of blocking the test.
    std::atomic<bool> returned{false};
    std::thread wait([&] {
        master.WaitForStop();
        returned = true;
    });
    bool const done = WaitUntil([&] { return returned.load(); });
    if (!done) {
        master.loopRunning = false; // lets a joined loop end, so the wait returns
    }
    // The join has to precede the assertion: a failed ASSERT leaves the function at once, and
    // destroying a std::thread that is still joinable ends the process.
    wait.join();
    ASSERT_TRUE(done) << "the wait joined a running loop";
    EXPECT_TRUE(master.loopRunning);
    // Emptied so that the size checked next belongs to a new scan and not to the one read before
    // the wait.
    scan.clear();
    NextScan(scan);
    EXPECT_EQ(scan.size(), 1000u);

    master.Stop();
    master.WaitForStop();
    EXPECT_FALSE(master.loopRunning);
    master.StartLoop();
    scan.clear();
    NextScan(scan);
    EXPECT_EQ(scan.size(), 1000u);
}

TEST_F(SensorMasterThread, ActivationAndStartsDoNotRepeat) {
    master.ActivateLidar();
    Sensors::LidarConfiguration marked = master.lidar.GetConfiguration();
    // The changed name is a marker: a second activation that configured the lidar again would
    // bring back the built-in name.
    marked.name = "marked";
    master.lidar.Init(marked);
    master.ActivateLidar(); // already active: nothing
    EXPECT_EQ(master.lidar.GetConfiguration().name, "marked");
    EXPECT_EQ(master.StartLoop(), 0);
    EXPECT_EQ(master.StartLoop(), 0);
    ASSERT_TRUE(fake->WaitForGrabs(1));
    // The grab shows that the connection is done. A second scan thread would have made a
    // connection attempt of its own, so two starts must still leave a count of 1.
    EXPECT_EQ(fake->ConnectAttempts().size(), 1u); // one scan thread
}

TEST(SensorMasterLifeThread, OnlyAMasterStillRunningSaysItStops) {
    Tarvik::Test::LogCapture logs;
    {
        // The capture keeps the messages of both blocks, so the silent case has to come first.
        // Here the master is already stopped when its destructor runs; in the second block the
        // destructor finds it running and says so.
        SensorMaster master;
        master.StartLoop();
        master.Stop();
    }
    EXPECT_FALSE(logs.Contains(LogLevel::INFO, "Stopping SensorMaster"));
    {
        SensorMaster master;
        master.StartLoop();
    }
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Stopping SensorMaster"));
}

// A restart right after a stop ends the old loop first instead of reviving
// it (the restart would then wait for it for ever).
TEST(SensorMasterLifeThread, ARestartRightAfterAStopStartsOneNewLoop) {
    SensorMaster master;
    // Whether the old loop is still finishing when the second start arrives depends on timing, and
    // twenty rounds give that overlap many chances.
    for (int i = 0; i < 20; ++i) {
        std::atomic<bool> returned{false};
        std::thread restart([&] {
            master.StartLoop();
            master.Stop();
            master.StartLoop();
            returned = true;
        });
        bool const done = WaitUntil([&] { return returned.load(); });
        if (!done) {
            master.loopRunning = false; // lets a revived loop end, so the restart returns
        }
        restart.join();
        ASSERT_TRUE(done) << "round " << i;
        // Brings the master back to rest, so the next round begins with a real start and not with
        // a loop already running.
        master.Stop();
    }
}

} // namespace
} // namespace Tarvik
