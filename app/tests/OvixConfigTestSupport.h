#pragma once
// The system of the CONFIG tests: the simulated six-axis arm read from a
// project in a temporary data folder, its project manager, and a server
// manager on an ephemeral loopback port that hands both to every client.

#include "app/ProjectOwnersLive.h"
#include "app/TelemetrySourceLive.h"
#include "project/ProjectManager.h"
#include "interface/tests/OvixTestSupport.h"
#include "peripherals/MqttClient.h"
#include "vision/CameraManager.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Tarvik::Test {

// A differential platform file for the platform tests: two wheels on CAN 112
// and 113.
inline constexpr char const* RoverFile = R"(<?xml version="1.0"?>
<MobilePlatform>
    <Drive PlatformWidth="420" PlatformLength="560" WheelRadius="75" GearScale="100"/>
    <Velocities MaxForward="0.4" MaxLateral="0.0" MaxRotation="45"/>
    <CANids ID1="112" ID2="113"/>
</MobilePlatform>
)";


// The test project: the robot and `body` (elements below "ProjectFile").
inline std::string ConfigTestProject(std::string const& body, std::string const& robot = "Sim6Axis") {
    return "<?xml version=\"1.0\"?>\n<ProjectFile>\n    <Robot Name=\"" + robot + "\" Type=\"" + robot + "\"/>\n" +
           body + "\n</ProjectFile>\n";
}

// The robot ini of `robot`: the simulated six-axis arm's of the tests, or
// the shipped sample of that name.
inline std::string ConfigTestRobotIni(std::string const& robot) {
    if (robot == "Sim6Axis") {
        return SimulatedSixAxisIni;
    }
    std::ifstream in(std::filesystem::path(TARVIK_SOURCE_DIR) / "Data" / "Robots" / robot / (robot + ".xml"));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.empty()) {
        throw std::runtime_error("no sample robot " + robot);
    }
    return text;
}

class ConfigSystem {
public:
    // `prepare` writes further files the project names into the data folder
    // before the project is read. The project's robot is `robotName`: the
    // simulated six-axis arm, or a shipped sample.
    explicit ConfigSystem(std::string const& projectBody = {},
                          std::function<void(std::filesystem::path const& data)> const& prepare = {},
                          std::string robotName = "Sim6Axis")
        : cwd(dir.Path()), robotName(std::move(robotName)) {
        std::filesystem::create_directories(RobotIniPath().parent_path());
        std::filesystem::create_directories(dir / "Data" / "Projects");
        std::ofstream(RobotIniPath()) << ConfigTestRobotIni(this->robotName);
        std::ofstream(dir / "Data" / "Projects" / "Test.prj") << ConfigTestProject(projectBody, this->robotName);
        if (prepare) {
            prepare(dir / "Data");
        }
        oldRoot = StateSingleton::m_Instance.rootPath;
        StateSingleton::m_Instance.rootPath = dir.Path();
        StateSingleton::m_Instance.opMode = NORMAL;
        // The test project has no PLC interface line, which keeps the PLC
        // settings as they are: the system starts with the interface off.
        StateSingleton::m_Instance.PLCActive = false;
        StateSingleton::m_Instance.PLCAutoConnect = false;
        robot = std::make_shared<RobotMaster>(0, true);
        robot->sleepFor = [](std::chrono::milliseconds) {};
        robot->clock = [this] { return now; };
        project = std::make_shared<ProjectManager>("Data/Projects/Test.prj");
        project->SetRewriteDelay(std::chrono::milliseconds(0));
        InstallLiveProjectOwners(*project);
        Camera::CameraManager::Instance()->SetProjectSaveRequest([weak = std::weak_ptr<ProjectManager>(project)] {
            auto const owner = weak.lock();
            if (owner == nullptr) {
                return false;
            }
            owner->QueueUpdateProjectFile();
            return true;
        });
        cloud = std::make_shared<Cloud::MqttClient>(MakeTelemetrySource(robot));
        cloud->keyFile = dir / "CloudCredentials.key";
        cloud->deviceIdentity = [] { return std::string("test-controller"); };
        project->SetCloud(cloud);
        if (project->ReadProjectFile(robot) != 0 || StateSingleton::m_Instance.opMode != NORMAL) {
            throw std::runtime_error("test project not read");
        }
        if (this->robotName == "Sim6Axis") {
            robot->SetHomePos(0, 30, 60, 0, 45, 0, 0, 0, 0);
        }
        robot->hardwareProtocol->Connect();
        robot->hardwareProtocol->EnableMotors(true);
        robot->hardwareBusy = false;
        robot->tick();

        manager = StartTestManager(robot, project, cloud, {}, port);
    }
    ~ConfigSystem() {
        manager.reset();
        // Cameras of this project do not reach the next test.
        Camera::CameraManager* const cameras = Camera::CameraManager::Instance();
        bool any = false;
        {
            std::lock_guard lock(cameras->camerasMutex);
            any = !cameras->cameras.empty();
        }
        if (any) {
            cameras->Clear();
            SettleCameras();
        }
        cameras->SetProjectSaveRequest(nullptr);
        RestoreSystemState(oldRoot);
    }
    ConfigSystem(ConfigSystem const&) = delete;
    ConfigSystem& operator=(ConfigSystem const&) = delete;

    // A client that has received its snapshot.
    std::unique_ptr<OvixTestClient> Connect() { return ConnectWithSnapshot(port); }

    // Control cycles, each advancing the robot's clock by its cycle time.
    void Tick(int count = 1) {
        for (int i = 0; i < count; ++i) {
            robot->tick();
            now += std::chrono::milliseconds(robot->cycleTimeMs);
        }
    }

    std::filesystem::path RobotIniPath() const { return dir / "Data" / "Robots" / robotName / (robotName + ".xml"); }

    // Waits until the camera manager has applied every change queued so far.
    static void SettleCameras() {
        Camera::CameraManager* const cameras = Camera::CameraManager::Instance();
        unsigned const start = cameras->GetUpdaterPasses();
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (cameras->GetUpdaterPasses() < start + 2 && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Writes the pending project change now and returns the file's root.
    tinyxml2::XMLElement const* WrittenProject() {
        project->UpdateConfiguration(robot, true);
        written.Clear();
        if (written.LoadFile((dir / "Data" / "Projects" / "Test.prj").c_str()) != tinyxml2::XML_SUCCESS) {
            return nullptr;
        }
        return written.FirstChildElement("ProjectFile");
    }
    // The robot ini file as it is on disk now.
    tinyxml2::XMLElement const* WrittenRobotIni() {
        writtenIni.Clear();
        if (writtenIni.LoadFile(RobotIniPath().c_str()) != tinyxml2::XML_SUCCESS) {
            return nullptr;
        }
        return writtenIni.FirstChildElement("Robot");
    }

    TempDir dir;
    ScopedCwd cwd;
    std::string robotName;
    std::filesystem::path oldRoot;
    std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
    std::shared_ptr<RobotMaster> robot;
    std::shared_ptr<ProjectManager> project;
    std::shared_ptr<Cloud::MqttClient> cloud;
    std::unique_ptr<OvixServerManager> manager;
    int port{-1};
    tinyxml2::XMLDocument written;
    tinyxml2::XMLDocument writtenIni;
};

// The next CONFIG or CONFIGERROR line the client receives; "<none>" when none comes.
inline std::string NextConfig(OvixTestClient& client) {
    auto const reply = client.WaitFor([](std::string const& t) { return t.rfind("CONFIG", 0) == 0; });
    return reply ? reply->text : std::string("<none>");
}

// A command the client sends and the CONFIG line that must answer it.
struct ConfigExchange {
    std::string frame; // "CONFIG ..."
    std::string reply;
};

// Sends the commands in turn, with the message ids from `firstId` on, and
// checks the CONFIG line that answers each.
inline void ExpectConfigReplies(OvixTestClient& client, int firstId, std::vector<ConfigExchange> const& exchanges) {
    int id = firstId;
    for (ConfigExchange const& exchange : exchanges) {
        SCOPED_TRACE(exchange.frame);
        client.Send(id++, exchange.frame);
        EXPECT_EQ(NextConfig(client), exchange.reply);
    }
}

// The refusal a passive client gets for a configuration setter `body`
// ("CONFIG <command> ...").
inline std::string PassiveRefusal(std::string const& body) {
    std::string const command = body.substr(7, body.find(' ', 7) - 7);
    return "CONFIGERROR " + command + " client_is_passive";
}

// An active and a passive client of one system.
struct ConfigClients {
    ConfigClients() : active(system.Connect()), passive(system.Connect()) {}
    ConfigSystem system;
    std::unique_ptr<OvixTestClient> active;
    std::unique_ptr<OvixTestClient> passive;
    RobotMaster& robot() { return *system.robot; }
};

// The words of a reply line.
inline std::vector<std::string> Words(std::string const& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

} // namespace Tarvik::Test
