// The SENSOR and NAVIGATION commands that change the sensors, the map, the
// localisation or the missions belong to the active client; a passive client
// is refused with the error reply and changes nothing, while its queries are
// still answered.

#include "interface/tests/OvixTestSupport.h"

#include "navigation/NavigationMaster.h"
#include "sensors/SensorMaster.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace Tarvik {
namespace {

using Navigation::NavigationMaster;
using Test::OvixSystem;
using Test::OvixTestClient;

// A platform that stands still: it accepts the calls, ignores movement and reports default poses.
// It gives the robot a platform for the mission commands without any hardware behind it.
class StillPlatform : public MobilePlatform::PlatformKinematic {
public:
    int Init(std::string const&, SensorMaster*, std::string const&, float) override { return 0; }
    std::array<float, 4> InvKin(float, float, float) override { return {}; }
    void MovePlatform(float, float, float, bool) override {}
    void ReconstructPoseFromTics(float const (&)[4]) override {}
    float GetCollisionOverride() override { return 100.0f; }
    DataTypes::Pose FwdKin(float const (&)[4]) override { return {}; }
};

// Both masters are process-wide, so they are reset before and after each test. The system is a
// local of the test body and is gone by the time the destructor resets them.
class OvixNavigationRoles : public ::testing::Test {
protected:
    OvixNavigationRoles() { ResetMasters(); }
    ~OvixNavigationRoles() override { ResetMasters(); }
    static void ResetMasters() {
        NavigationMaster::m_Instance.Reset();
        SensorMaster::m_Instance.Reset();
    }

    // Sends the request and a version query behind it; true when a
    // "client is passive" refusal for `id` came before the query's answer.
    static bool Refused(OvixTestClient& client, int id, std::string const& body) {
        // The client keeps what it received earlier, so the search starts behind those messages.
        std::size_t const before = client.Received().size();
        client.Send(id, body);
        // The version answer bounds the wait: a refusal must have arrived before it, so its
        // absence can be told without a timeout. For id 11 the text looked for is "CMDERROR 11
        // client is passive".
        client.Send(9999, "CMD GetVersion");
        EXPECT_TRUE(client.WaitForPrefix("INFO Version ")) << body;
        std::string const refusal = "CMDERROR " + std::to_string(id) + " client is passive";
        for (std::size_t i = before; i < client.Received().size(); ++i) {
            if (client.Received()[i].text == refusal) {
                return true;
            }
        }
        // Another error reply also ends here, so false means just that the client's role was not
        // the reason.
        return false;
    }

    NavigationMaster& navigation = NavigationMaster::m_Instance;
    SensorMaster& sensors = SensorMaster::m_Instance;
};

TEST_F(OvixNavigationRoles, ThePassiveClientChangesNoSensorMapOrMission) {
    OvixSystem system;
    // The roles follow the order of connecting: the first client is the active one.
    auto active = system.Connect();
    auto passive = system.Connect();
    std::filesystem::path const maps = system.dir / "Data" / "Maps";
    std::filesystem::create_directories(maps);
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // command asks for it.
    std::ofstream(maps / "walls") << "walls";
    system.robot->platformKinematic = std::make_shared<StillPlatform>();
    sensors.simulatedSensor = true;
    // One line in the map makes ClearMap visible: the count goes from 1 to 0.
    navigation.UpdateLineMap({{{0.0f, 0.0f, 0.0f}, {1.0f, 0.5f, 0.0f}}}, 0.25f);
    auto lineCount = [&] {
        std::vector<NavigationMaster::PointList> lines;
        navigation.GetLineMap(lines, false);
        return lines.size();
    };

    struct Case {
        char const* body;
        std::function<bool()> changed; // nullptr: only the refusal is checked
    };
    // The cases share the masters and build on each other, so their order matters. SaveMap writes
    // "hall" before LoadMap asks for it, and ClearMap comes last so that the map still has its
    // line until then.
    std::vector<Case> const cases = {
        {"NAVIGATION PoseSearchSeed 1 2 90", [&] { return navigation.GetSearchSeed().x == 1.0f; }},
        {"NAVIGATION freezeMapping 1", [&] { return navigation.IsMappingFrozen(); }},
        {"NAVIGATION SetAddToGrid", [&] { return navigation.addScansToGrid.load(); }},
        {"NAVIGATION SwitchSimulationMap walls", [&] { return sensors.GetSimMap() == maps / "walls"; }},
        {"NAVIGATION SaveMap hall", [&] { return std::filesystem::exists(maps / "hall"); }},
        {"NAVIGATION UpdateSLAMParameters 1 2 3 4.0 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19", nullptr},
        {"SENSOR RestartSensorMaster 1 1", [&] { return sensors.running.load(); }},
        {"NAVIGATION RestartNavThread 0", nullptr},
        {"NAVIGATION LoadMap hall", nullptr},
        {"NAVIGATION StartMission", nullptr},
        {"NAVIGATION PauseMission", nullptr},
        {"NAVIGATION StopMission", nullptr},
        {"NAVIGATION ClearMap", [&] { return lineCount() == 0; }},
    };
    int id = 10;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.body);
        ++id;
        // The passive client has to go first. After the active client's turn the change is already
        // there, and it could no longer be shown that the passive one left the state alone.
        EXPECT_TRUE(Refused(*passive, id, c.body));
        if (c.changed) {
            EXPECT_FALSE(c.changed());
        }
        // The same body now has to get past the role check, which also proves that the refusal
        // above was not caused by the command itself.
        EXPECT_FALSE(Refused(*active, id, c.body));
        if (c.changed) {
            EXPECT_TRUE(c.changed());
        }
    }

    // Queries still answer the passive client.
    passive->Send(40, "SENSOR ListSensors");
    // The answers are matched by prefix, since their content depends on what the commands above
    // have switched on.
    EXPECT_TRUE(passive->WaitForPrefix("INFO SensorList"));
    passive->Send(41, "NAVIGATION qSLAMState");
    EXPECT_TRUE(passive->WaitForPrefix("INFO SLAMState "));
    passive->Send(42, "PLTF RequestInfo");
    EXPECT_TRUE(passive->WaitForPrefix("PLTF Info"));
}

} // namespace
} // namespace Tarvik
