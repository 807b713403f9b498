/*
 * Checks the CONFIG commands that reach the project and robot files or outside services: path
 * generation, position interface, viewport, gamepad, raw project XML, Modbus, cloud, network tool,
 * cameras and WiFi state. The tests send frames through a client of ConfigSystem, then compare the
 * replies with the live objects, the log and the XML on disk. Commands without an answer are
 * followed by a Get whose reply shows that the server has worked through them. The Modbus server,
 * the remembered tool version and the command runner are shared by the whole process, so tests
 * that touch them have to put them back. Passive clients are tested separately and must leave
 * everything unchanged.
 */
#include "app/tests/OvixConfigTestSupport.h"
#include "vision/testpeers/IfmO2DPeer.h"

#include "fieldbus/ModbusServer.h"
#include "fieldbus/NetworkInfo.h"
#include "fieldbus/tests/PositionInterfaceTestSupport.h"
#include "foundation/SystemExec.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace Tarvik {
namespace {

using Logging::LogLevel;
using Test::ConfigClients;
using Test::ConfigSystem;
using Test::ExpectConfigReplies;
using Test::NextConfig;

// The new value goes to the robot file, not to the project, and the log tells the user that it
// takes effect after a restart.
TEST(OvixConfigPathGeneration, LookAheadChangesOnceAndIsWrittenToTheRobotFile) {
    ConfigSystem system;
    auto client = system.Connect();
    client->Send(1, "CONFIG GetPathGeneration");
    EXPECT_EQ(NextConfig(*client), "CONFIG PathGeneration 3");
    Tarvik::Test::LogCapture log;
    client->Send(2, "CONFIG SetPathGeneration 5");
    EXPECT_EQ(NextConfig(*client), "CONFIG PathGeneration 5");
    EXPECT_TRUE(log.Contains(LogLevel::INFO,
                             "Ovix-Server: Setting path generation LookAhead to 5. This change requires a restart!"));
    tinyxml2::XMLElement const* ini = system.WrittenRobotIni();
    ASSERT_NE(ini, nullptr);
    EXPECT_EQ(ini->FirstChildElement("PathGeneration")->IntAttribute("LookAhead"), 5);

    // With the log emptied, the final count of 0 proves that neither a repeated value nor a frame
    // without a number is treated as a change. Both are still answered with the current value.
    log.Clear();
    client->Send(3, "CONFIG SetPathGeneration 5");
    EXPECT_EQ(NextConfig(*client), "CONFIG PathGeneration 5");
    client->Send(4, "CONFIG SetPathGeneration");
    EXPECT_EQ(NextConfig(*client), "CONFIG PathGeneration 5");
    EXPECT_EQ(log.Count(LogLevel::INFO), 0);
}

TEST(OvixConfigPositionInterface, StartAndStopAnswerWithTheState) {
    ConfigSystem system;
    auto client = system.Connect();
    RobotMaster& robot = *system.robot;
    // Builds the expected reply from the robot itself, because the port is not fixed by the test.
    // It is evaluated after the reply has arrived, so it describes the state the step has led to.
    auto state = [&robot] {
        return "CMD PositionInterface " + std::to_string(robot.GetPositionInterfacePort()) +
               (robot.IsPositionInterfaceStarted() ? " true" : " false") +
               (robot.IsPositionInterfaceInUse() ? " true" : " false");
    };
    Tarvik::Test::LogCapture log;
    struct Step {
        char const* word;
        bool started;
        char const* line;
    };
    // The order matters, since each step starts from the state the one before left: the second
    // TRUE finds the interface started and the second False finds it stopped. An unknown word must
    // not start it but is still answered with the state.
    Step const steps[] = {
        {"TRUE", true, "OvixServer: Requesting Position Interface start"},
        {"true", true, "OvixServer: Requesting Position Interface start but is already started"},
        {"False", false, "OvixServer: Requesting Position Interface stop"},
        {"false", false, "OvixServer: Requesting Position Interface stop but is not started"},
        {"maybe", false, nullptr},
    };
    for (Step const& s : steps) {
        SCOPED_TRACE(s.word);
        client->Send(7, std::string("CONFIG SetPositionInterface ") + s.word);
        // The answer to this CONFIG command begins with CMD, so the test waits for that prefix
        // instead of reading the next CONFIG line.
        auto const reply = client->WaitForPrefix("CMD PositionInterface ");
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(robot.IsPositionInterfaceStarted(), s.started);
        EXPECT_EQ(reply->text, state());
        if (s.line != nullptr) {
            EXPECT_TRUE(log.Contains(LogLevel::INFO, s.line));
        }
    }
    client->Send(8, "CONFIG GetPositionInterface");
    EXPECT_EQ(client->WaitForPrefix("CMD PositionInterface ")->text, state());
}

TEST(OvixConfigView, ViewportGamepadAndProjectElements) {
    ConfigSystem system;
    auto client = system.Connect();
    ProjectManager& project = *system.project;
    Tarvik::Test::LogCapture log;

    // Five numbers are enough for a view; the sixth, the pivot distance, then reads -1. The next
    // frame has only four and must be refused as a whole, leaving the values of this one in place.
    client->Send(1, "CONFIG SetView 1200 -900 800 25 -35");
    client->Send(2, "CONFIG SetView 1 2 3 4");
    // The configuration contains blanks and quotes, so it is taken as raw text up to the closing
    // word OVIXEND, which is not part of the stored value.
    client->Send(3, R"(CONFIG SetJoypad <Joypad Type="XBox"><Axis Nr="1"/></Joypad> OVIXEND)");
    // The new element travels as a quoted string: the escaped quotes inside it have to be
    // unescaped before the text is valid XML.
    client->Send(4, R"(CONFIG PROJECT_XML UPDATE ProjectFile "<Notes Text=\"Cell 3\"/>")");
    client->Send(5, "CONFIG PROJECT_XML UPDATE ProjectFile");
    client->Send(6, "CONFIG PROJECT_XML REMOVE");
    // None of the frames above is answered with a CONFIG line. The reply to this Get shows that
    // they have been handled, so the checks below do not run too early.
    client->Send(7, "CONFIG GetPathGeneration");
    ASSERT_EQ(NextConfig(*client), "CONFIG PathGeneration 3");

    EXPECT_FLOAT_EQ(project.viewportCamera.xPos, 1200.0f);
    EXPECT_FLOAT_EQ(project.viewportCamera.zRot, -35.0f);
    EXPECT_FLOAT_EQ(project.viewportCamera.pivotDistance, -1.0f);
    EXPECT_TRUE(
        log.Contains(LogLevel::ERROR, "OvixServer: Could not set 3D viewport camera: incomplete or invalid command"));
    EXPECT_EQ(project.gamepadConfiguration, R"(<Joypad Type="XBox"><Axis Nr="1"/></Joypad>)");
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "OvixServer: Could not update project XML: path or new XML empty"));
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "OvixServer: Could not remove element from project XML: path empty"));

    // The file on disk is loaded separately, which proves that the update was saved and does not
    // merely exist in memory.
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.LoadFile((system.dir / "Data" / "Projects" / "Test.prj").c_str()), tinyxml2::XML_SUCCESS);
    tinyxml2::XMLElement const* notes = document.FirstChildElement("ProjectFile")->FirstChildElement("Notes");
    ASSERT_NE(notes, nullptr);
    EXPECT_STREQ(notes->Attribute("Text"), "Cell 3");

    // The path names the element to remove from the root downwards, while the update above named
    // the parent that receives the new element.
    client->Send(8, "CONFIG PROJECT_XML REMOVE ProjectFile/Notes");
    client->Send(9, "CONFIG GetPathGeneration");
    ASSERT_EQ(NextConfig(*client), "CONFIG PathGeneration 3");
    ASSERT_EQ(document.LoadFile((system.dir / "Data" / "Projects" / "Test.prj").c_str()), tinyxml2::XML_SUCCESS);
    EXPECT_EQ(document.FirstChildElement("ProjectFile")->FirstChildElement("Notes"), nullptr);
}

// Restores the process-wide Modbus server.
struct ModbusGuard {
    // Notes the settings before a test changes them and binds the server to the loopback address,
    // so that the test opens no port to the network.
    ModbusGuard() : port(server.m_port), maximum(server.m_maxConnections), logging(server.m_logging) {
        server.m_interface = "127.0.0.1";
    }
    // The server is stopped before its settings go back, so it does not run on while they change.
    // The interface is emptied, the other settings return to the values noted in the constructor.
    ~ModbusGuard() {
        server.Stop();
        server.m_interface.clear();
        server.m_port = port;
        server.m_maxConnections = maximum;
        server.m_logging = logging;
    }
    // Must stay the first member: members are initialised in the order of their declaration, and
    // the three below are read through this reference.
    Modbus::ModbusServer& server = *Modbus::ModbusServer::Instance();
    int port;
    unsigned maximum;
    bool logging;
};

TEST(OvixConfigModbus, SettingsRoundTripRestartTheServerAndPersist) {
    // Declared before the system and therefore destroyed after it, so the settings are put back
    // once nothing else in the test uses the server any more.
    ModbusGuard modbus;
    ConfigSystem system;
    auto client = system.Connect();
    Tarvik::Test::LogCapture log;
    // A port no one listens on; port 0 is refused from a client (see the value checks).
    std::string const port = std::to_string(Tarvik::Test::FreePort());
    client->Send(1, "CONFIG SetModbus true " + port + " 4 TRUE");
    client->Send(2, "CONFIG GetModbus");
    EXPECT_EQ(NextConfig(*client), "CONFIG Modbus True " + port + " 4 True");
    EXPECT_TRUE(modbus.server.IsRunning());
    // A started server may need a moment until it listens, hence the wait of up to ten seconds. It
    // returns the port in use, which must be the one requested.
    EXPECT_EQ(modbus.server.WaitForListening(std::chrono::seconds(10)), std::stoi(port));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Ovix-Server: Changing Modbus server configuration: enabled=true, port=" +
                                                 port + ", max connections=4"));
    tinyxml2::XMLElement const* root = system.WrittenProject();
    ASSERT_NE(root, nullptr);
    tinyxml2::XMLElement const* element = root->FirstChildElement("Environment")->FirstChildElement("ModbusServer");
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->IntAttribute("Port"), std::stoi(port));

    // The same settings change only the logging flag.
    log.Clear();
    // The logging word is left out and counts as false. Port and maximum are the same as before,
    // so the running server must not be stopped for this.
    client->Send(3, "CONFIG SetModbus true " + port + " 4");
    client->Send(4, "CONFIG GetModbus");
    EXPECT_EQ(NextConfig(*client), "CONFIG Modbus True " + port + " 4 False");
    EXPECT_FALSE(log.Contains(LogLevel::INFO, "Modbus: Stopping server"));

    // Disabled: the server stops, the port and maximum are kept all the same.
    client->Send(5, "CONFIG SetModbus False 1503 6 false");
    // This frame ends before the maximum and is refused completely; neither its true nor its port
    // 1504 may appear in the reply, which still shows 1503 and 6.
    client->Send(6, "CONFIG SetModbus true 1504");
    client->Send(7, "CONFIG GetModbus");
    EXPECT_EQ(NextConfig(*client), "CONFIG Modbus False 1503 6 False");
    EXPECT_FALSE(modbus.server.IsRunning());
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Ovix-Server: Incomplete or invalid SetModbus message"));
}

TEST(OvixConfigCloud, CloudNamesRoundTripWithoutCredentials) {
    ConfigSystem system;
    auto client = system.Connect();
    // The robot name contains quotes, so both directions are tested: they are unescaped when the
    // frame is read and escaped again in the reply.
    client->Send(1, R"(CONFIG SetCloudInfo "Grendle \"2\"" "Cell team" "Bench" "Tray")");
    client->Send(2, "CONFIG GetCloud");
    EXPECT_EQ(NextConfig(*client), R"(CONFIG Cloud False False False "" "Grendle \"2\"" "Cell team" "Bench" "Tray")");
    // The last two names belong together. With only one of them present both are cleared, so Bench
    // does not appear in the reply, while the first two names are taken.
    client->Send(3, R"(CONFIG SetCloudInfo "Grendle" "Cell team" "Bench")");
    client->Send(4, "CONFIG GetCloud");
    EXPECT_EQ(NextConfig(*client), R"(CONFIG Cloud False False False "" "Grendle" "Cell team" "" "")");
    Tarvik::Test::LogCapture log;
    // A single name is too little: the frame is refused and the names from the previous one stay.
    client->Send(5, R"(CONFIG SetCloudInfo "Other")");
    client->Send(6, "CONFIG GetCloud");
    EXPECT_EQ(NextConfig(*client), R"(CONFIG Cloud False False False "" "Grendle" "Cell team" "" "")");
    EXPECT_TRUE(
        log.Contains(LogLevel::ERROR, "Ovix-Server: Could not parse CONFIG SetCloudInfo: Incomplete parameters"));
    tinyxml2::XMLElement const* root = system.WrittenProject();
    ASSERT_NE(root, nullptr);
    tinyxml2::XMLElement const* cloud = root->FirstChildElement("Environment")->FirstChildElement("Cloud");
    ASSERT_NE(cloud, nullptr);
    EXPECT_STREQ(cloud->Attribute("RobotName"), "Grendle");
}

TEST(OvixConfigCloud, CredentialsAreStoredEncipheredAndNeverLogged) {
    ConfigSystem system;
    auto client = system.Connect();
    Cloud::MqttClient& cloud = *system.cloud;
    Tarvik::Test::LogCapture log;
    client->Send(1, R"(CONFIG SetCloudConnection true "grendle-01" "robot" "s3cret")");
    client->Send(2, "CONFIG GetCloud");
    // The first flag tells whether the link is enabled and the second whether credentials are set;
    // the tests below switch them separately. The reply contains the client ID but neither user
    // name nor password.
    EXPECT_EQ(NextConfig(*client), R"(CONFIG Cloud True True False "grendle-01" "" "" "" "")");
    EXPECT_TRUE(cloud.IsEnabled());
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Ovix-Server: Received SetCloudConnection: enabled=true, client "
                                             "ID='grendle-01', user name='robot', has password=yes"));
    // Searches each captured message, not only the expected one, because the password could also
    // slip into a line from another part of the system.
    for (auto const& entry : log.Fetch()) {
        EXPECT_EQ(entry.message.find("s3cret"), std::string::npos) << entry.message;
    }
    tinyxml2::XMLElement const* root = system.WrittenProject();
    ASSERT_NE(root, nullptr);
    tinyxml2::XMLElement const* element = root->FirstChildElement("Environment")->FirstChildElement("Cloud");
    ASSERT_NE(element, nullptr);
    EXPECT_STREQ(element->Attribute("ClientID"), "grendle-01");
    // The file must hold the same enciphered text the cloud client hands out; the check after it
    // makes sure the password cannot be read from it.
    EXPECT_STREQ(element->Attribute("Credentials"), cloud.GetEncryptedCredentials().c_str());
    EXPECT_EQ(std::string(element->Attribute("Credentials")).find("s3cret"), std::string::npos);

    // Only the enabled word: the link switches, nothing is written.
    client->Send(3, "CONFIG SetCloudConnection false");
    client->Send(4, "CONFIG GetCloud");
    EXPECT_EQ(NextConfig(*client), R"(CONFIG Cloud False True False "grendle-01" "" "" "" "")");
    EXPECT_EQ(system.project->firstUpdateRequest, nullptr);

    // An empty password clears the credentials and leaves the link disabled.
    client->Send(5, R"(CONFIG SetCloudConnection true "grendle-02" "robot" "")");
    client->Send(6, "CONFIG GetCloud");
    // The client ID of the frame is taken over even though the credentials are cleared, and the
    // request to enable the link has no effect without them.
    EXPECT_EQ(NextConfig(*client), R"(CONFIG Cloud False False False "grendle-02" "" "" "" "")");

    // Three values are one too few for a complete frame and more than the single enabled word, so
    // nothing is taken and the ID stays grendle-02.
    client->Send(7, R"(CONFIG SetCloudConnection true "grendle-03" "robot")");
    client->Send(8, "CONFIG GetCloud");
    EXPECT_EQ(NextConfig(*client), R"(CONFIG Cloud False False False "grendle-02" "" "" "" "")");
    // Clearing the credentials also announced the cloud information unasked,
    // so the reply read above may be that one: wait for the refusal.
    EXPECT_TRUE(Tarvik::Test::WaitUntil([&] {
        return log.Contains(LogLevel::ERROR,
                            "Ovix-Server: Could not parse CONFIG SetCloudConnection: Incomplete parameters");
    }));
}

// The text of the reply is the same whether it was asked for or not. After the first Get the
// client sends nothing more, so each further line can only have been announced by the change
// itself.
TEST(OvixConfigCloud, ChangedCloudInformationReachesEveryClientUnasked) {
    ConfigSystem system;
    auto client = system.Connect();
    client->Send(1, R"(CONFIG SetCloudInfo "Grendle" "Cell team" "" "")");
    client->Send(2, "CONFIG GetCloud");
    EXPECT_EQ(NextConfig(*client), R"(CONFIG Cloud False False False "" "Grendle" "Cell team" "" "")");
    // New credentials read from a project file, on another thread than the client's.
    system.cloud->SetEncryptedCredentials("c3RvcmVk");
    // Only the second flag changes to True: having credentials does not enable the link.
    EXPECT_EQ(NextConfig(*client), R"(CONFIG Cloud False True False "" "Grendle" "Cell team" "" "")");
    system.cloud->ClearCredentials();
    EXPECT_EQ(NextConfig(*client), R"(CONFIG Cloud False False False "" "Grendle" "Cell team" "" "")");
}

// A stand-in for the network configuration tool in the working directory.
void WriteOskenet(std::filesystem::path const& folder, std::string const& output) {
    std::filesystem::path const tool = folder / "Oskenet";
    // The script answers only to the option -v and ends with 2 for anything else. The text stands
    // between single quotes in the shell, so it must not contain one itself. The unnamed stream
    // closes the file at the end of this statement, before the script is made executable and run.
    std::ofstream(tool) << "#!/bin/sh\n[ \"$1\" = \"-v\" ] || exit 2\necho '" << output << "'\n";
    ::chmod(tool.c_str(), 0755);
}

TEST(OvixConfigNetwork, ToolVersionDecidesWhatTheToolSupports) {
    struct Case {
        char const* output; // nullptr: no tool
        char const* version;
        char const* wifi;
    };
    // The cases lie on both sides of the limit: 1.5 is supported and 1.4 is not. An output without
    // a version and a missing tool give the same result, version 0.0 and a reason of their own.
    Case const cases[] = {
        {"Oskenet network configuration, Version 1.5 (2024)", "CONFIG Oskenet true 1.5",
         "CONFIG IsWiFiConfigSupported true \"\""},
        {"Version 2.0", "CONFIG Oskenet true 2.0", "CONFIG IsWiFiConfigSupported true \"\""},
        {"Version 1.4", "CONFIG Oskenet true 1.4",
         "CONFIG IsWiFiConfigSupported false \"configurator not supported, please update\""},
        {"no version here", "CONFIG Oskenet false 0.0", "CONFIG IsWiFiConfigSupported false \"could not get configurator version\""},
        {nullptr, "CONFIG Oskenet false 0.0", "CONFIG IsWiFiConfigSupported false \"could not get configurator version\""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.version);
        ConfigSystem system;
        // A version found once is kept for the whole process. Without this call every case after
        // the first would be answered with 1.5.
        Network::Info::ForgetOskenetVersion();
        if (c.output != nullptr) {
            WriteOskenet(system.dir.Path(), c.output);
        }
        auto client = system.Connect();
        client->Send(1, "CONFIG GetOskenetVersion");
        EXPECT_EQ(NextConfig(*client), c.version);
        client->Send(2, "CONFIG IsWiFiConfigSupported");
        EXPECT_EQ(NextConfig(*client), c.wifi);
        client->Send(3, "CONFIG IsEthernetConfigSupported");
        std::string wifi = c.wifi;
        // The Ethernet answer must have the same result and reason as the WiFi answer. The search
        // starts at 7, behind the word CONFIG and its blank, and finds the blank after the command
        // name. The rest, for example a blank, true and two quotes, is appended to the Ethernet
        // command name.
        EXPECT_EQ(NextConfig(*client), "CONFIG IsEthernetConfigSupported" + wifi.substr(wifi.find(' ', 7)));
    }
    // Leaves no version behind for the tests that follow.
    Network::Info::ForgetOskenetVersion();
}

TEST(OvixConfigNetwork, TheBuiltToolReportsItsVersionAndSupportsConfiguration) {
    ConfigSystem system;
    Network::Info::ForgetOskenetVersion();
    // Uses the real program from the build instead of a script, so its version output and the
    // parser are tested against each other. A new version of the tool has to be entered in the
    // expected reply below.
    std::filesystem::copy_file(OSKENET_PROGRAM_PATH, system.dir / "Oskenet");
    auto client = system.Connect();
    ExpectConfigReplies(*client, 1,
                        {{"CONFIG GetOskenetVersion", "CONFIG Oskenet true 1.6"},
                         {"CONFIG IsWiFiConfigSupported", "CONFIG IsWiFiConfigSupported true \"\""},
                         {"CONFIG IsEthernetConfigSupported", "CONFIG IsEthernetConfigSupported true \"\""}});
    Network::Info::ForgetOskenetVersion();
}

TEST(OvixConfigNetwork, VersionFoundOnceIsKept) {
    ConfigSystem system;
    Network::Info::ForgetOskenetVersion();
    WriteOskenet(system.dir.Path(), "Version 1.6");
    auto client = system.Connect();
    client->Send(1, "CONFIG GetOskenetVersion");
    EXPECT_EQ(NextConfig(*client), "CONFIG Oskenet true 1.6");
    // With the tool gone, a second query can be answered only from the remembered version.
    std::filesystem::remove(system.dir / "Oskenet");
    client->Send(2, "CONFIG GetOskenetVersion");
    EXPECT_EQ(NextConfig(*client), "CONFIG Oskenet true 1.6");
    Network::Info::ForgetOskenetVersion();
}

TEST(OvixConfigRoles, PassiveClientCannotChangeTheProjectSettings) {
    // If a passive client did manage to start the server, the guard would still stop it and put
    // the settings back.
    ModbusGuard modbus;
    ConfigClients t;
    ProjectManager& project = *t.system.project;
    char const* const setters[] = {
        "CONFIG SetModbus true 1600 3 true",
        R"(CONFIG SetCloudInfo "a" "b")",
        R"(CONFIG SetCloudConnection true "id" "user" "password")",
        "CONFIG SetPathGeneration 9",
        "CONFIG SetPositionInterface true",
        "CONFIG SetView 1 2 3 4 5 6",
        "CONFIG SetJoypad <Joypad/> OVIXEND",
        R"(CONFIG PROJECT_XML UPDATE ProjectFile "<Notes Text=\"x\"/>")",
    };
    for (char const* body : setters) {
        SCOPED_TRACE(body);
        t.passive->Send(1, body);
        EXPECT_EQ(NextConfig(*t.passive), Tarvik::Test::PassiveRefusal(body));
        // Shows that the refusal was the only CONFIG answer, and for the path generation frame
        // also that the value 9 was not taken.
        t.passive->Send(2, "CONFIG GetPathGeneration");
        EXPECT_EQ(NextConfig(*t.passive), "CONFIG PathGeneration 3");
    }
    // The refusals alone do not prove that nothing happened, so the objects behind the commands
    // are checked as well, and finally the project file.
    EXPECT_NE(modbus.server.m_port, 1600);
    EXPECT_EQ(t.system.cloud->GetRobotName(), "");
    EXPECT_FALSE(t.system.cloud->AreCredentialsSet());
    EXPECT_FALSE(t.system.cloud->IsEnabled());
    EXPECT_FALSE(t.robot().IsPositionInterfaceStarted());
    EXPECT_FLOAT_EQ(project.viewportCamera.xPos, 0.0f);
    EXPECT_TRUE(project.gamepadConfiguration.empty());
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.LoadFile((t.system.dir / "Data" / "Projects" / "Test.prj").c_str()), tinyxml2::XML_SUCCESS);
    EXPECT_EQ(document.FirstChildElement("ProjectFile")->FirstChildElement("Notes"), nullptr);
}

} // namespace
} // namespace Tarvik

namespace Tarvik {
namespace {

using Logging::LogLevel;
using Test::ConfigSystem;
using Test::NextConfig;

// Returns the number of cameras in the written project and joins their names in file order, each
// followed by a semicolon. The result is -1 if there is no project or no camera section, which
// differs from 0 for an empty section; in that case names keeps its old content. Each camera
// element must have a Name attribute.
int CamerasWritten(ConfigSystem& system, std::string& names) {
    tinyxml2::XMLElement const* root = system.WrittenProject();
    if (root == nullptr || root->FirstChildElement("Cameras") == nullptr) {
        return -1;
    }
    int count = 0;
    names.clear();
    for (auto const* c = root->FirstChildElement("Cameras")->FirstChildElement(); c != nullptr;
         c = c->NextSiblingElement()) {
        ++count;
        names += std::string(c->Attribute("Name")) + ";";
    }
    return count;
}

TEST(OvixConfigCameras, RemovingAndClearingCamerasReachesTheProjectFile) {
    ConfigSystem system(R"(<Cameras>
        <HwCamera Name="Bench" Type="Sim" X="1"/>
        <HwCamera Name="Tray" Type="Sim" ImageEnabled="false"/>
    </Cameras>)");
    // Cameras are applied by an updater, so the test lets it finish first. Otherwise an
    // announcement of the loaded cameras could arrive in place of the expected replies.
    ConfigSystem::SettleCameras();
    auto client = system.Connect();
    std::string names;
    ASSERT_EQ(CamerasWritten(system, names), 2);
    client->Send(1, "CONFIG GetCameras");
    // One line is sent for each camera, and each line carries the total, here 2.
    EXPECT_EQ(NextConfig(*client), "CONFIG Camera 2 Sim Bench");
    EXPECT_EQ(NextConfig(*client), "CONFIG Camera 2 Sim Tray");

    Tarvik::Test::LogCapture log;
    // The change reaches the client without asking, once the updater applied it.
    client->Send(2, "CONFIG SetCamera None bench");
    // The type None removes the camera, and its name is found regardless of case: bench removes
    // Bench.
    EXPECT_EQ(NextConfig(*client), "CONFIG Camera 1 Sim Tray");
    EXPECT_EQ(CamerasWritten(system, names), 1);
    EXPECT_EQ(names, "Tray;");

    // A kind the system cannot create leaves the list as it was.
    client->Send(3, "CONFIG SetCamera Laser Front true 0 true");
    // The refused frame gets no CONFIG reply, so the list has to be requested to see that it is
    // unchanged.
    client->Send(4, "CONFIG GetCameras");
    EXPECT_EQ(NextConfig(*client), "CONFIG Camera 1 Sim Tray");
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Ovix-Server: Could not change camera configuration of camera 'Front', "
                                              "type 'Laser' is not implemented"));
    EXPECT_EQ(CamerasWritten(system, names), 1);

    client->Send(5, "CONFIG ClearCameras");
    // An empty list is announced by a line with the total 0 alone, without type and name.
    EXPECT_EQ(NextConfig(*client), "CONFIG Camera 0");
    EXPECT_LE(CamerasWritten(system, names), 0); // an empty or no camera section
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Cameras cleared"));
}

TEST(OvixConfigCameras, ProjectCameraReportsItsResultAndCanBeTriggered) {
    // The angle of 270 degrees is stored on purpose: the result line reports it as -90, the same
    // direction within half a turn.
    ConfigSystem system(R"(<Cameras><HwCamera Name="Bench" Type="Sim" X="1" A="270"/></Cameras>)");
    ConfigSystem::SettleCameras();
    auto client = system.Connect();
    // The cyclic publication sends the result line in its camera step.
    for (int i = 0; i < 21; ++i) {
        system.manager->CallPublishData();
    }
    auto const result = client->WaitForPrefix("CAMINFO CameraResult ");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->text, "CAMINFO CameraResult Sim Bench CONNECTED 1 0 0 -90 0 0 1");

    // The trigger command also finds the camera regardless of case, and its acknowledgement
    // carries the number of the frame, 7.
    client->Send(7, "CMD TriggerCamera BENCH");
    EXPECT_TRUE(client->WaitForPrefix("CMDACK 7").has_value());
}

TEST(OvixConfigCameras, SetCameraOfEachKindAndAnIfmSensorEndToEnd) {
    Camera::Test::IfmO2DPeer sensor;
    // The peer answers the trigger t with two messages, first the acknowledgement frame and then
    // the result. The result carries the model 3, the image position 330 and 240 and the angle
    // 45.5, which the test follows to the client.
    sensor.Reply("t", {Camera::Test::IfmO2DPeer::Frame(1000, "*\r\n") + "0000startPASS#1#2#3#330#240#45.5#1\r\n"});
    ConfigSystem system;
    auto client = system.Connect();
    std::string const port = std::to_string(sensor.Port());
    client->Send(1, "CONFIG SetCamera IFMO2D Belt True 127.0.0.1 " + port +
                        " 1 1 100 200 300 0 0 1 1 0 0 0 False 0 OVIXEND");
    // The reply repeats the settings with three decimals, so the 1 sent becomes 1.000, while the
    // port and the last number stay whole.
    EXPECT_EQ(NextConfig(*client), "CONFIG Camera 1 IFMO2D Belt True 127.0.0.1 " + port +
                                       " 1.000 1.000 100.000 200.000 300.000 0.000 0.000 1.000 1.000 0.000 0.000 "
                                       "0.000 False 0");
    // The camera connects on its own after it is created. The trigger must wait for this, because
    // without a connection it could not reach the sensor.
    ASSERT_TRUE(sensor.WaitUntil([&] { return sensor.HasClient(); }));

    // The trigger reaches the sensor as its frame; the answer comes back as a result line.
    client->Send(2, "CMD TriggerCamera belt");
    EXPECT_TRUE(client->WaitForPrefix("CMDACK 2").has_value());
    ASSERT_TRUE(sensor.WaitUntil([&] { return sensor.Count("t") == 1; }));
    // The line before the command announces its length: 1000t with carriage return and line feed
    // is 4 + 1 + 2 = 7 characters, hence the 7 at the end of the nine digits.
    EXPECT_NE(sensor.Received().find("1000L000000007\r\n1000t\r\n"), std::string::npos);
    auto const camera = Camera::CameraManager::Instance()->Get("Belt");
    ASSERT_NE(camera, nullptr);
    // The answer arrives some time after the trigger, so the camera is polled until it reports
    // model 3. Publishing earlier could send a result line without the new target.
    ASSERT_TRUE(sensor.WaitUntil([&] {
        DataTypes::Vector3 p, o;
        int model = 0;
        return camera->GetTargetPos(p, o, model) && model == 3;
    }));
    for (int i = 0; i < 21; ++i) {
        system.manager->CallPublishData();
    }
    auto const result = client->WaitForPrefix("CAMINFO CameraResult IFMO2D");
    ASSERT_TRUE(result.has_value());
    // With the configured position 100 200 300, the image position 330 and 240 becomes 110 and
    // 200. The height stays 300, the angle of 45.5 is the first of the three orientation values,
    // and the line ends with the model.
    EXPECT_EQ(result->text, "CAMINFO CameraResult IFMO2D Belt CONNECTED 110 200 300 45.5 0 0 3");

    // The other kinds; a frame that ends early leaves the rest at 0 and false.
    client->Send(3, "CONFIG SetCamera SolutionBinPicking Pick True 127.0.0.1 1 0 0 0 0 0 1 1 0 0 250 False");
    // Waiting for the new total makes sure that this camera is in the list before the next one is
    // added.
    EXPECT_TRUE(client->WaitForPrefix("CONFIG Camera 2 ").has_value());
    client->Send(4, "CONFIG SetCamera USB Door True -1");
    EXPECT_TRUE(client->WaitForPrefix("CONFIG Camera 3 ").has_value());
    ConfigSystem::SettleCameras();
    // The lines follow the camera names and not the order of creation: Door was added last but
    // stands before Pick. The written file has the same order.
    std::vector<std::string> const lines = Camera::CameraManager::Instance()->GetOvixConfigStrings();
    ASSERT_EQ(lines.size(), 3u);
    // Only the beginning is compared, since the full line was checked above; a result of 0 from
    // rfind means that the line starts with this text.
    EXPECT_EQ(lines[0].rfind("CONFIG Camera 3 IFMO2D Belt True", 0), 0u);
    // The frame ended after -1, so the last flag is filled in as False.
    EXPECT_EQ(lines[1], "CONFIG Camera 3 USB Door True -1 False");
    EXPECT_EQ(lines[2], "CONFIG Camera 3 SolutionBinPicking Pick True 127.0.0.1 1 0.000 0.000 0.000 0.000 0.000 "
                        "1.000 1.000 0.000 0.000 250.000 False");
    std::string names;
    EXPECT_EQ(CamerasWritten(system, names), 3);
    EXPECT_EQ(names, "Belt;Door;Pick;");
}

TEST(OvixConfigRoles, PassiveClientCannotChangeTheCameras) {
    ConfigSystem system(R"(<Cameras><HwCamera Name="Bench" Type="Sim"/></Cameras>)");
    ConfigSystem::SettleCameras();
    auto active = system.Connect();
    auto passive = system.Connect();
    for (char const* body : {"CONFIG SetCamera None Bench", "CONFIG ClearCameras"}) {
        SCOPED_TRACE(body);
        passive->Send(1, body);
        EXPECT_EQ(NextConfig(*passive), Tarvik::Test::PassiveRefusal(body));
        // Camera changes are applied with a delay. Without this wait a command accepted by mistake
        // could still be pending, and the list would look unchanged.
        ConfigSystem::SettleCameras();
        passive->Send(2, "CONFIG GetCameras");
        EXPECT_EQ(NextConfig(*passive), "CONFIG Camera 1 Sim Bench");
    }
    // Refused commands cause no write, so one is requested here; the file then shows the current
    // list and not just the one it was loaded with.
    system.project->QueueUpdateProjectFile();
    std::string names;
    EXPECT_EQ(CamerasWritten(system, names), 1);
}

TEST(OvixConfigNetwork, WiFiStateReachesTheClient) {
    struct Case {
        char const* output; // nullptr: iwconfig ends with 237, the device is missing
        char const* reply;
    };
    // The values are converted: a quality of 35/70 is reported as 0.5 and 54 Mb/s as 54000000.
    // Values the output does not contain are 0, and a missing name is an empty string. A missing
    // device reads Disabled, a failed call Error.
    Case const cases[] = {
        {"wlan0  IEEE 802.11  ESSID:\"Lab\"\n  Mode:Managed  Bit Rate=54 Mb/s\n  Link Quality=35/70\n",
         "CONFIG WiFiStatus true Managed 0.500000 54000000.000000 \"Lab\""},
        {"wlan0  IEEE 802.11  Mode:Master\n", "CONFIG WiFiStatus true Master 0.000000 0.000000 \"\""},
        {"wlan0     No such device\n", "CONFIG WiFiStatus false Disabled 0.000000 0.000000 \"\""},
        {nullptr, "CONFIG WiFiStatus false Error 0.000000 0.000000 \"\""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.reply);
        // Replaces the call of the real program, so the result does not depend on the WiFi
        // hardware of the machine. The exception stands for a program that ended with the given
        // code.
        Network::Info::SetRunner([&c](std::string const& program, std::vector<std::string> const&) -> std::string {
            if (c.output == nullptr) {
                throw System::ReturnCodeException(program, 237);
            }
            return c.output;
        });
        ConfigSystem system;
        auto client = system.Connect();
        client->Send(1, "CONFIG GetWiFiStatus");
        EXPECT_EQ(NextConfig(*client), c.reply);
    }
    // Takes the runner out again. It refers to an entry of the local cases, which no longer exists
    // once this test has ended.
    Network::Info::SetRunner({});
}

} // namespace
} // namespace Tarvik
