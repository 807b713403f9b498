// The Tarvik program, started through a symbolic link in a folder that holds
// the test CA as the trusted broker certificate, against a TLS mosquitto
// broker of the test's own: an Ovix client switches the cloud link on, and an
// independent subscriber sees the basic data, the status texts and the
// simulated camera's pictures.

#include "app/tests/ProgramProcess.h"
#include "app/tests/OvixScriptClient.h"
#include "peripherals/tests/MqttBrokerFixture.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Tarvik::Test::MqttBroker;
using Tarvik::Test::Script::ScriptClient;
using Tarvik::Test::Program;
using Tarvik::Test::ReadText;

void ReplaceOnce(fs::path const& file, std::string const& from, std::string const& to) {
    std::string text = ReadText(file);
    std::size_t const at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    std::ofstream(file, std::ios::trunc) << text;
}

int ListeningPort(Program& program) { return Tarvik::Test::OvixListeningPort(program, 120s); }

TEST(CloudTelemetryProcess, AnOvixClientSwitchesTheLinkOnAndASubscriberSeesTheTelemetry) {
    MqttBroker broker(true);
    ASSERT_TRUE(broker.StartReader());
    Tarvik::Test::TempDir temp;
    fs::path const folder = temp.Path();
    Tarvik::Test::CopySampleData(folder);
    ReplaceOnce(folder / "StartUp.xml", "</StartUp>",
                "    <Cloud Broker=\"ssl://127.0.0.1:" + std::to_string(broker.port) + "\"/>\n</StartUp>");
    ReplaceOnce(folder / "Data" / "Projects" / "Grendle.prj", "Name=\"SimCam\" X=\"400\" Y=\"0\" Z=\"100\" A=\"0\" B=\"180\" C=\"0\" ImageEnabled=\"False\"",
                "Name=\"SimCam\" X=\"400\" Y=\"0\" Z=\"100\" A=\"0\" B=\"180\" C=\"0\" ImageEnabled=\"True\"");
    // The program's folder holds the CA the broker's certificate is checked against.
    fs::create_directories(folder / "bin");
    fs::create_symlink(TARVIK_PROGRAM_PATH, folder / "bin" / "Tarvik");
    fs::copy_file(broker.CaFile(), folder / "bin" / "ISRG_Root_X1.pem");

    Program program(folder, {"-s", "--port", "0"}, (folder / "bin" / "Tarvik").string());
    int const port = ListeningPort(program);
    ASSERT_GT(port, 0) << program.All().substr(0, 4000);
    // The client keeps its connection alive while the test watches the broker, as a PC client does.
    ScriptClient client(port, "pc");
    ASSERT_EQ(client.AwaitRole(), std::optional<bool>(true)) << "not active";
    client.Post(R"(CONFIG SetCloudInfo "Grendle" "Cell team" "SimCam" "")");
    client.Post(std::string(R"(CONFIG SetCloudConnection true "bench-7" ")") + MqttBroker::User + "\" \"" +
                MqttBroker::Password + "\"");
    // The clients hear of the connection unasked.
    EXPECT_TRUE(client.AwaitFrom(
        0, [](std::string const& t) { return t.rfind("CONFIG Cloud True True True \"bench-7\" \"Grendle\"", 0) == 0; },
        30s))
        << program.All().substr(0, 6000);

    std::string const base = std::string("user/") + MqttBroker::User + "/robot/bench-7";
    auto seen = [&](std::string const& suffix, auto&& payload) {
        client.Idle(20ms);
        auto const messages = broker.Received();
        return std::any_of(messages.begin(), messages.end(), [&](MqttBroker::Message const& m) {
            return m.topic == base + suffix && payload(m.payload);
        });
    };
    EXPECT_TRUE(Tarvik::Test::WaitUntil(
        [&] { return seen("/Basics/ConnectionStatus", [](std::string const& p) { return p == "Connected"; }); }, 30s));
    // The rest of the basic data follows the connection status.
    EXPECT_TRUE(Tarvik::Test::WaitUntil(
        [&] { return seen("/Basics/RobotName", [](std::string const& p) { return p == "Grendle"; }); }, 30s));
    // The robot type the project gives the kinematic model, not the robot's name.
    EXPECT_TRUE(Tarvik::Test::WaitUntil(
        [&] { return seen("/Basics/Type", [](std::string const& p) { return p == "Sim6Axis"; }); }, 30s))
        << [&] {
               std::string types;
               for (MqttBroker::Message const& m : broker.Received()) {
                   types += m.topic == base + "/Basics/Type" ? "\"" + m.payload + "\" " : "";
               }
               return types;
           }();
    EXPECT_TRUE(Tarvik::Test::WaitUntil(
        [&] { return seen("/Basics/ModuleCount", [](std::string const& p) { return p.rfind("R=6 ", 0) == 0; }); },
        30s));
    EXPECT_TRUE(Tarvik::Test::WaitUntil(
        [&] { return seen("/Status/ErrorCodes", [](std::string const& p) { return !p.empty(); }); }, 30s));
    // The simulated camera's frames arrive as JPEG files.
    EXPECT_TRUE(Tarvik::Test::WaitUntil(
        [&] {
            return seen("/Pictures/2DEnvironment", [](std::string const& p) {
                return p.size() > 4 && static_cast<unsigned char>(p[0]) == 0xFF &&
                       static_cast<unsigned char>(p[1]) == 0xD8 &&
                       static_cast<unsigned char>(p[p.size() - 2]) == 0xFF &&
                       static_cast<unsigned char>(p[p.size() - 1]) == 0xD9;
            });
        },
        30s))
        << program.All().substr(0, 6000);
    // The password reaches no output of the program.
    EXPECT_EQ(program.All().find(MqttBroker::Password), std::string::npos);
    // Switched off: "Disconnected", retained.
    client.Post("CONFIG SetCloudConnection false");
    EXPECT_TRUE(Tarvik::Test::WaitUntil(
        [&] {
            client.Idle(20ms);
            auto const messages = broker.Received();
            return std::any_of(messages.begin(), messages.end(), [&](MqttBroker::Message const& m) {
                return m.topic == base + "/Basics/ConnectionStatus" && m.payload == "Disconnected" && m.retained;
            });
        },
        30s))
        << [&] {
               std::string const all = program.All();
               return all.substr(all.size() > 12000 ? all.size() - 12000 : 0);
           }();
}

} // namespace
