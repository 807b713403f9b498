// The mobile platform's navigation end to end: a project's platform with a
// simulated contour sensor in the simulated hall, a client on 127.0.0.1 that
// switches SLAM on, the control cycle driving the platform while the
// navigation maps the hall and corrects its pose, the missions planning on
// the map, and the project write storing the SLAM section in the platform
// file.

#include "app/tests/OvixConfigTestSupport.h"
#include "interface/tests/PlatformTestSupport.h"

#include "navigation/NavigationMaster.h"
#include "platform/MissionHost.h"
#include "sensors/SensorMaster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace Tarvik::Test {
namespace {

using Navigation::NavigationMaster;

// Input for the whole test: MapName has to match the SimHall.xml that the test copies into
// Data/Maps, and the Interface element is looked for again after the project write, which must add
// to this file without dropping it.
constexpr char const* SimPlatformFile =
    R"(<?xml version="1.0"?>
<MobilePlatform>
    <Drive PlatformWidth="420" PlatformLength="560" WheelRadius="75" GearScale="100"/>
    <Velocities MaxForward="0.4" MaxLateral="0.0" MaxRotation="45"/>
    <CANids ID1="112" ID2="113"/>
    <CollisionStop InnerThreshold="0.25" OuterThreshold="0.6"/>
    <Interface>
        <Contour Name="sim" Type="contour" Simulated="true" MapName="SimHall"/>
    </Interface>
</MobilePlatform>
)";

// The navigation and the sensors are process-wide: the test leaves them idle.
class OvixNavigationSlam : public ::testing::Test {
protected:
    // Also runs when an ASSERT leaves the test body early. The ConfigSystem is local to that body,
    // so it is already gone when the reset happens.
    ~OvixNavigationSlam() override { Tarvik::Test::ResetNavigationAndSensors(); }

    // The cycle's state to the clients, as the main loop does.
    static void Publish(ConfigSystem& system) {
        // One snapshot goes through all three steps: the robot fills it, the manager takes it as
        // the current position, and only then is the data published.
        DataTypes::RobotState state;
        system.robot->UpdateRobotState(state);
        system.manager->CallSetCurrentPos(state);
        system.manager->CallPublishData();
    }
    // The frames the client has received up to the answer of a version query.
    static std::vector<ServerFrame> const& Settle(OvixTestClient& client) {
        // The version query serves as a marker: once its answer has arrived, the frames received
        // so far are handed back. The result is a reference to the client's own list, not a copy.
        client.Send(9999, "CMD GetVersion");
        EXPECT_TRUE(client.WaitForPrefix("INFO Version "));
        return client.Received();
    }
    // Searches from the newest frame backwards, so of several frames with the prefix the latest
    // wins. Without a match the result is empty, which NumbersAfter turns into an empty list.
    static std::string Last(std::vector<ServerFrame> const& frames, std::string const& prefix) {
        for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
            if (it->text.rfind(prefix, 0) == 0) {
                return it->text;
            }
        }
        return {};
    }
    // Reads up to count numbers that directly follow word and stops early at the first text that
    // is no number. From "POSCARTPLATTFORM 0.4 0 0.01 X" with count 3 it returns 0.4, 0 and 0.01.
    // Callers must check the size before indexing.
    static std::vector<double> NumbersAfter(std::string const& text, std::string const& word, std::size_t count) {
        std::vector<double> numbers;
        std::size_t const at = text.find(word);
        if (at == std::string::npos) {
            return numbers;
        }
        std::istringstream in(text.substr(at + word.size()));
        for (double v = 0.0; numbers.size() < count && in >> v;) {
            numbers.push_back(v);
        }
        return numbers;
    }
};

TEST_F(OvixNavigationSlam, ClientSwitchesSlamOnTheHallIsMappedAndTheProjectWriteStoresTheSection) {
    ConfigSystem system;
    std::filesystem::path const root = system.dir.Path();
    std::filesystem::path const source = TARVIK_SOURCE_DIR;
    std::filesystem::create_directories(root / "Data" / "Maps");
    std::filesystem::copy_file(source / "Data" / "Maps" / "SimHall.xml", root / "Data" / "Maps" / "SimHall.xml");
    std::filesystem::path const platformFile = root / "Data" / "MobilePlatforms" / "Sim" / "Sim.xml";
    std::filesystem::create_directories(platformFile.parent_path());
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before SetMobilePlatform needs it.
    std::ofstream(platformFile) << SimPlatformFile;
    // The project names the same type, file and empty map and mission that SetMobilePlatform is
    // given below, so the project on disk agrees with the loaded platform.
    std::ofstream(root / "Data" / "Projects" / "Test.prj")
        << ConfigTestProject(R"(    <MobilePlatform Type="Differential" File="Sim" Map="" Mission="" Repeat="False"/>)");
    RobotMaster& robot = *system.robot;
    robot.SetMobilePlatform("Differential", "Sim", "", "", false);
    ASSERT_NE(robot.GetPlatformKinematic(), nullptr);
    NavigationMaster& navigation = NavigationMaster::m_Instance;
    // The file has no SLAM section: the platform starts without SLAM.
    EXPECT_FALSE(navigation.slamActive);

    auto client = system.Connect();
    client->Send(1, "NAVIGATION RestartNavThread 1");
    auto const state = client->WaitForPrefix("INFO SLAMState ");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->text, "INFO SLAMState 1");
    // The state report carries the id of the request that caused it.
    EXPECT_EQ(state->id, 1);
    client->Send(2, "NAVIGATION RequestSLAMParameters");
    EXPECT_TRUE(client->WaitForText("NAV SLAMParameters 0 100 100 0.1 15 1.05 0.03 0.03 0.00628319 0.174533 0.07 10 "
                                    "0.5 0.5 0.174533 0.07 0.05 0.5 0.99"));

    // The platform drives 0.4 m along the hall while the navigation maps it.
    float forward[9] = {20.0f, 0.0f, 0.0f};
    float stop[9] = {};
    std::size_t segments = 0;
    bool particles = false;
    std::size_t seen = 0;
    // No timer runs the cycle here: each poll does ten ticks by hand, publishes once and then
    // reads what reached the client. The generous limit covers the mapping, which needs many such
    // rounds.
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (int i = 0; i < 10; ++i) {
                // The odometry is checked before each tick, so the platform stops at 0.4 m within
                // a round. The ticks go on at zero speed, giving the navigation further cycles if
                // the map or the particles are still lacking.
                robot.SetJogValues(robot.workingState.platformPoseOdometry.x < 0.4f ? forward : stop);
                robot.tick();
            }
            Publish(system);
            std::vector<ServerFrame> const& frames = Settle(*client);
            // The index outlives the poll, so frames handled in an earlier round are not parsed
            // again.
            for (; seen < frames.size(); ++seen) {
                ServerFrame const& frame = frames[seen];
                if (frame.text.rfind("NAV LineMap Imp ", 0) == 0) {
                    // The cut lies 10 characters after the start of " Frozen ": 8 for the word
                    // with its two spaces, 2 for a one-digit value and the space behind it. A
                    // longer value there would shift the count of coordinates.
                    std::istringstream in(frame.text.substr(frame.text.find(" Frozen ") + 10));
                    std::size_t numbers = 0;
                    for (double v = 0.0; in >> v;) {
                        ++numbers;
                    }
                    // Four numbers make one segment, so 24 numbers count as 6 and an incomplete
                    // group is dropped. The maximum is kept, so a later, smaller map does not undo
                    // the progress.
                    segments = std::max(segments, numbers / 4);
                }
                particles = particles || frame.text.rfind("NAV Particles ", 0) == 0;
            }
            return segments >= 6 && particles && robot.workingState.platformPoseOdometry.x >= 0.4f;
        },
        std::chrono::seconds(60)))
        << "segments " << segments << ", particles " << particles << ", x "
        << robot.workingState.platformPoseOdometry.x;
    robot.SetJogValues(stop);
    // Twenty ticks at zero speed let the platform settle before its pose is compared. No further
    // tick comes between the snapshot below and the STATUS frame checked against it.
    for (int i = 0; i < 20; ++i) {
        robot.tick();
    }

    // The STATUS shows the corrected pose: the filter's, near the odometry
    // (which is the true pose in the simulation) but not a copy of it.
    DataTypes::RobotState published;
    robot.UpdateRobotState(published);
    DataTypes::Pose const corrected = published.platformPoseNavigation;
    DataTypes::Pose const odometry = published.platformPoseReconstructed;
    EXPECT_NEAR(corrected.x, odometry.x, 0.1);
    EXPECT_NEAR(corrected.y, odometry.y, 0.1);
    EXPECT_NEAR(corrected.heading, odometry.heading, 0.05);
    // The exact comparison is intended: a plain copy of the odometry would pass the three
    // tolerance checks above. One differing component is enough.
    EXPECT_FALSE(corrected.x == odometry.x && corrected.y == odometry.y && corrected.heading == odometry.heading);
    Publish(system);
    std::vector<double> const shown = NumbersAfter(Last(Settle(*client), "STATUS "), "POSCARTPLATTFORM ", 3);
    ASSERT_EQ(shown.size(), 3u);
    // The tolerance admits a value rounded to three decimals, which is off by at most 0.0005.
    EXPECT_NEAR(shown[0], corrected.x, 0.0006);
    EXPECT_NEAR(shown[1], corrected.y, 0.0006);
    EXPECT_NEAR(shown[2], corrected.heading, 0.0006);

    // A mission plans its move on the map off the cycle, and freezes mapping.
    ProgramsPltf::MissionHost& missions = *robot.missionHost;
    // The route starts at the corrected pose, not at the odometry. The call does not deliver the
    // result, so TakeRoute is polled until the planner has one.
    missions.RequestRoute(corrected, DataTypes::Pose(-3.0f, -2.0f, 0.0f), 0.3f);
    std::deque<DataTypes::Pose> route;
    ASSERT_TRUE(WaitUntil([&] { return missions.TakeRoute(route); }));
    // Must stop the test here, as back() on an empty deque is undefined.
    ASSERT_FALSE(route.empty());
    EXPECT_NEAR(route.back().x, -3.0f, 1e-4);
    EXPECT_NEAR(route.back().y, -2.0f, 1e-4);
    missions.FreezeMapping(true);
    EXPECT_TRUE(WaitUntil([&] { return navigation.IsMappingFrozen(); }));

    // New parameters round-trip, and the next project write appends the whole
    // SLAM section, angles in degrees.
    client->Send(3, "NAVIGATION UpdateSLAMParameters 7 120 900 0.125 6 0.2 0.05 0.04 0.005 0.2 0.15 8 0.25 0.75 0.3 "
                    "0.12 0.04 0.4 0.95");
    // The leading 7 is not taken over: the answer shows 0 in its place, and the file is later
    // expected to hold UpdatePeriod 0. The other 18 values come back unchanged.
    client->Send(4, "NAVIGATION RequestSLAMParameters");
    EXPECT_TRUE(client->WaitForText(
        "NAV SLAMParameters 0 120 900 0.125 6 0.2 0.05 0.04 0.005 0.2 0.15 8 0.25 0.75 0.3 0.12 0.04 0.4 0.95"));
    system.project->QueueUpdateProjectFile();
    ASSERT_NE(system.WrittenProject(), nullptr);
    tinyxml2::XMLDocument written;
    ASSERT_EQ(written.LoadFile(platformFile.c_str()), tinyxml2::XML_SUCCESS);
    tinyxml2::XMLElement const* platform = written.FirstChildElement("MobilePlatform");
    ASSERT_NE(platform, nullptr);
    ASSERT_NE(platform->FirstChildElement("Interface"), nullptr) << "the sensors' part stays";
    // Taking the last child checks the position too: the section has to stand behind the elements
    // that were already in the file.
    tinyxml2::XMLElement const* slam = platform->LastChildElement();
    ASSERT_NE(slam, nullptr);
    ASSERT_STREQ(slam->Name(), "SLAM");
    EXPECT_EQ(slam->IntAttribute("active"), 1);
    EXPECT_EQ(slam->IntAttribute("NrOfSLAMParticles"), 120);
    EXPECT_EQ(slam->IntAttribute("NrOfSearchParticles"), 900);
    // The default of -1 tells a missing attribute from a stored 0. The checks above need none,
    // since a missing attribute reads as 0 and fails them.
    EXPECT_EQ(slam->IntAttribute("UpdatePeriod", -1), 0);
    std::vector<std::string> children;
    for (auto const* child = slam->FirstChildElement(); child != nullptr; child = child->NextSiblingElement()) {
        children.emplace_back(child->Name());
    }
    // Compares names, number and order of the child elements at once.
    EXPECT_EQ(children, (std::vector<std::string>{"FeatureExtraction", "Mapfitting", "MapPruning", "MotionModel"}));
    struct Value {
        char const* element;
        char const* attribute;
        double expected;
    };
    // Most values differ from each other and from the defaults, so a mix-up shows: the weights are
    // 0.75 and 0.25, where the defaults of 0.5 and 0.5 would hide a swap. Angles are sent in
    // radians and stored in degrees, so 0.2 becomes about 11.459.
    Value const values[] = {
        {"FeatureExtraction", "minPointsPerFeature", 6},
        {"FeatureExtraction", "lineMaxNeighbourDist", 0.2},
        {"FeatureExtraction", "ResidualFactor", 0.05},
        {"FeatureExtraction", "maxAngleDiff", 0.2 * 57.29577951308232},
        {"FeatureExtraction", "lambda", 0.04},
        {"FeatureExtraction", "AngularResolution", 0.005 * 57.29577951308232},
        {"Mapfitting", "maxAverageLineDist", 0.15},
        {"Mapfitting", "maxAngleDiff", 0.2 * 57.29577951308232},
        {"Mapfitting", "localMapSize", 8},
        {"Mapfitting", "weightRho", 0.75},
        {"Mapfitting", "weightTheta", 0.25},
        {"MapPruning", "maxAverageLineDist", 0.12},
        {"MapPruning", "maxAngleDiff", 0.3 * 57.29577951308232},
        {"MotionModel", "StandardDeviation", 0.125},
    };
    for (Value const& v : values) {
        tinyxml2::XMLElement const* element = slam->FirstChildElement(v.element);
        ASSERT_NE(element, nullptr) << v.element;
        // Checked first because DoubleAttribute gives 0 for a missing attribute, which would look
        // like a wrong value.
        ASSERT_NE(element->Attribute(v.attribute), nullptr) << v.element << " " << v.attribute;
        // The tolerance is absolute up to 1 and relative above it: 0.0001 for 0.04, about 0.0011
        // for 11.459.
        EXPECT_NEAR(element->DoubleAttribute(v.attribute), v.expected, 1e-4 * std::max(1.0, v.expected))
            << v.element << " " << v.attribute;
    }
}

} // namespace
} // namespace Tarvik::Test
