// The mission's replay mode set by a PC client on 127.0.0.1 and from the
// console while the robot master's control cycle steps the mission on its
// timer's thread. As in the program, the main loop runs on a thread of its
// own and carries out both sides' commands; the client saves the project
// meanwhile, and the client's status lines read both interpreters' modes.

#include "app/KeyboardInput.h"
#include "app/MainLoop.h"
#include "app/OperatorCommands.h"
#include "app/OvixLoopClient.h"
#include "app/tests/OvixConfigTestSupport.h"
#include "interface/tests/PlatformTestSupport.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace Tarvik::Test {
namespace {

using Logging::LogLevel;
using ProgramsPltf::IPOPltf;

// Three waits of a few cycles each: the mission reaches its end often.
constexpr char const* ShuttleMission = R"(<?xml version="1.0"?>
<Program>
    <Wait Nr="1" Type="Time" Seconds="0.03"/>
    <Wait Nr="2" Type="Time" Seconds="0.03"/>
    <Wait Nr="3" Type="Time" Seconds="0.03"/>
</Program>
)";

constexpr char const* PlatformLine =
    R"(<MobilePlatform Type="Differential" File="Rover" Map="" Mission="Shuttle.xml" Repeat="False"/>)";

// The platform and mission files the project names.
void WritePlatformFiles(std::filesystem::path const& data) {
    std::filesystem::create_directories(data / "MobilePlatforms");
    std::filesystem::create_directories(data / "Missions");
    std::ofstream(data / "MobilePlatforms" / "Rover.xml") << RoverFile;
    std::ofstream(data / "Missions" / "Shuttle.xml") << ShuttleMission;
}

// The main loop's view of the test system: the test's server manager, the
// console's pending command and the project writer; no display, no gamepad.
class SystemLoopEnvironment : public MainLoopEnvironment {
public:
    SystemLoopEnvironment(ConfigSystem& system, KeyboardInput& keys) : m_System(system), m_Keys(keys) {}

    void ShutdownSoftware() override {}
    bool ShutdownRequested() override { return false; }
    void RunRequestedShutdown() override {}
    int SystemMode() override { return StateSingleton::m_Instance.opMode.load(); }
    std::string SeriousFailReason() override { return StateSingleton::m_Instance.GetSeriousFailReason(); }
    void ShowMessage(std::string const& text) override { StateSingleton::DisplayAndServerSetMessage(text); }

    std::shared_ptr<Client> ActiveClient() override {
        auto server = m_System.manager->GetActiveServer();
        return server ? std::make_shared<OvixLoopClient>(std::move(server)) : nullptr;
    }
    void PublishToClients(DataTypes::RobotState const& state) override {
        m_System.manager->CallSetCurrentPos(state);
        m_System.manager->CallPublishData();
        m_System.manager->CallSendServerMessage();
    }

    void DisplaySetStatus(std::string const&) override {}
    void DisplaySetValues(DataTypes::RobotState const&) override {}
    std::array<float, DataTypes::RobotState::JointCount> DisplayJogValues() override { return {}; }
    OperatorCommand TakeDisplayCommand() override { return {}; }

    float ConsoleJog(int axis) override { return m_Keys.jog[static_cast<std::size_t>(axis)].load(); }
    OperatorCommand TakeConsoleCommand() override {
        OperatorCommand command;
        command.code = m_Keys.TakeCommandCode();
        if (command.code != 0) {
            command.parameter = m_Keys.commandParam.load();
            command.value = static_cast<float>(m_Keys.commandValue.load());
        }
        return command;
    }

    float GamepadJog(int) override { return 0.0f; }
    bool GamepadRunning() override { return true; }
    bool GamepadConnect() override { return false; }

    void SaveVariablesIfDue() override {}
    void UpdateProjectConfiguration() override { m_System.project->UpdateConfiguration(m_System.robot, false); }
    void PrintStatusReports(DataTypes::RobotState const&) override {}
    std::string CameraStateText() override { return ""; }
    void LogActiveNetworkAddresses() override {}

private:
    ConfigSystem& m_System;
    KeyboardInput& m_Keys;
};

// The platform project read, the control cycle on its timer's thread and
// the main loop on a thread of its own; one client is connected.
class MissionReplayModeConcurrency : public ::testing::Test {
protected:
    MissionReplayModeConcurrency()
        : commands(*system.robot,
                   OperatorCommandHooks{{}, [this] { system.project->QueueUpdateProjectFile(); }, {}, {}}),
          loop(*system.robot, environment, commands, MainLoop::Shared{jogValues, flagStop, receivedSignal},
               std::chrono::steady_clock::now() + std::chrono::hours(1)) {
        loop.SetSleeper([](std::chrono::milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
        client = system.Connect();
        robot().StartMainLoop();
        mainThread = std::thread([this] {
            while (!stopLoop) {
                loop.RunPass();
            }
        });
    }
    ~MissionReplayModeConcurrency() override {
        stopLoop = true;
        mainThread.join();
        client.reset();
        ResetNavigationAndSensors();
    }

    RobotMaster& robot() { return *system.robot; }
    IPOPltf& mission() { return system.robot->ipoPltf; }

    // Sends a frame and answers whether the client got its CMDACK.
    bool Command(std::string const& body) {
        int const id = ++lastId;
        client->Send(id, body);
        return client->WaitForPrefix("CMDACK " + std::to_string(id)).has_value();
    }
    // The client's replay mode command, once the main loop has carried it out.
    bool ClientMode(int mode) { return Command("CMD ProgramReplayMode " + std::to_string(mode)) && Applied(mode); }
    // The console's replay mode command (codes 7, 8, 9), once carried out.
    bool ConsoleMode(int mode) { return ConsoleCommand(7 + mode) && Applied(mode); }
    // Hands a code to the main loop as the console's reader does and waits
    // until the loop has taken it.
    bool ConsoleCommand(int code) {
        if (!WaitUntil([&] { return keys.commandCode.load() == 0; })) {
            return false;
        }
        keys.commandParam = 0;
        keys.commandCode = code;
        return WaitUntil([&] { return keys.commandCode.load() == 0; });
    }
    bool Applied(int mode) {
        return WaitUntil([&] {
            return mission().replayMode.load() == mode && robot().ipo.replayMode.load() == Programs::IPO::SINGLE;
        });
    }
    // The "Repeat" and "Mission" of "MobilePlatform" after a client's save;
    // empty where the file or the element is missing.
    std::pair<std::string, std::string> SavedMission() {
        system.project->QueueUpdateProjectFile();
        if (!Command("CMD SaveConfig")) {
            return {"no CMDACK", ""};
        }
        tinyxml2::XMLDocument document;
        if (document.LoadFile((system.dir / "Data" / "Projects" / "Test.prj").c_str()) != tinyxml2::XML_SUCCESS) {
            return {};
        }
        tinyxml2::XMLElement const* platform =
            document.FirstChildElement("ProjectFile")->FirstChildElement("MobilePlatform");
        if (platform == nullptr) {
            return {};
        }
        char const* repeat = platform->Attribute("Repeat");
        char const* name = platform->Attribute("Mission");
        return {repeat != nullptr ? repeat : "", name != nullptr ? name : ""};
    }
    // Waits for `count` more states from the cycle.
    void Cycles(int count) {
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(robot().WaitForNewRobotState(std::chrono::seconds(5)), RobotMaster::NewStateWait::Published);
        }
    }
    int ProgramStarts() { return StateSingleton::m_Instance.GetSystemVar(SystemVar::ProgramStarts); }
    int Logged(std::string const& line) {
        auto const& entries = logs.Fetch();
        return static_cast<int>(std::count_if(entries.begin(), entries.end(), [&](LogCapture::Entry const& e) {
            return e.level == LogLevel::INFO && e.message == line;
        }));
    }
    // True once the client's status lines show the mission's mode as
    // `mode`: a line sent before the change may still be on its way, the
    // next three after the first that shows it must show it too.
    bool StatusShows(int mode) {
        std::string const ending = " " + std::to_string(mode);
        auto isMission = [](std::string const& t) { return t.rfind("RUNSTATE MISSION Shuttle.xml none 3 ", 0) == 0; };
        auto shows = [&](std::string const& t) {
            return isMission(t) && t.size() > ending.size() &&
                   t.compare(t.size() - ending.size(), ending.size(), ending) == 0;
        };
        if (!client->WaitFor(shows)) {
            return false;
        }
        for (int i = 0; i < 3; ++i) {
            auto const line = client->WaitFor(isMission);
            if (!line || !shows(line->text)) {
                ADD_FAILURE() << (line ? line->text : std::string("no status line"));
                return false;
            }
        }
        return true;
    }

    ConfigSystem system{PlatformLine, WritePlatformFiles};
    KeyboardInput keys{KeyboardInput::NoReader{}};
    SystemLoopEnvironment environment{system, keys};
    OperatorCommands commands;
    float jogValues[DataTypes::RobotState::JointCount]{};
    std::atomic<bool> flagStop{false};
    std::atomic<int> receivedSignal{0};
    MainLoop loop;
    std::atomic<bool> stopLoop{false};
    std::thread mainThread;
    std::unique_ptr<OvixTestClient> client;
    int lastId{0};
    LogCapture logs;
};

TEST_F(MissionReplayModeConcurrency, TheClientAndTheConsoleChangeTheModeWhileTheMissionRuns) {
    ASSERT_TRUE(mission().IsProgramLoaded());
    ASSERT_EQ(mission().getProgramFile(), "Shuttle.xml");
    ASSERT_EQ(mission().getActiveProgramCommandCount(), 3);
    ASSERT_EQ(mission().replayMode.load(), 0); // the project's Repeat="False"
    ASSERT_TRUE(Command("NAVIGATION StartMission"));

    // Both sides at once: the console cycles through the modes and restarts
    // the mission (code 41) now and then, the client cycles the other way
    // round, restarts it and saves the project.
    constexpr int Rounds = 45;
    std::atomic<int> consoleFailures{0};
    std::thread console([&] {
        for (int i = 0; i < Rounds; ++i) {
            if (!ConsoleCommand(7 + (2 * i) % 3) || (i % 5 == 0 && !ConsoleCommand(41))) {
                ++consoleFailures;
            }
        }
    });
    int clientFailures = 0;
    for (int i = 0; i < Rounds; ++i) {
        if (!Command("CMD ProgramReplayMode " + std::to_string(i % 3))) {
            ++clientFailures;
        }
        if (i % 4 == 0 && !Command("NAVIGATION StartMission")) {
            ++clientFailures;
        }
        if (i % 6 == 0) {
            system.project->QueueUpdateProjectFile();
            if (!Command("CMD SaveConfig")) {
                ++clientFailures;
            }
        }
    }
    console.join();
    EXPECT_EQ(clientFailures, 0);
    EXPECT_EQ(consoleFailures.load(), 0);

    // The last mode set wins, whichever side set it, and stays while the
    // mission goes on; the main program's mode stays SINGLE throughout.
    struct Step {
        bool byClient;
        int mode;
    };
    for (Step const step : {Step{false, 2}, Step{true, 1}, Step{true, 0}, Step{false, 1}, Step{true, 2}}) {
        SCOPED_TRACE(std::string(step.byClient ? "client " : "console ") + std::to_string(step.mode));
        ASSERT_TRUE(step.byClient ? ClientMode(step.mode) : ConsoleMode(step.mode));
        Cycles(30);
        EXPECT_EQ(mission().replayMode.load(), step.mode);
        EXPECT_EQ(robot().ipo.replayMode.load(), Programs::IPO::SINGLE);
        EXPECT_TRUE(StatusShows(step.mode));
    }
}

TEST_F(MissionReplayModeConcurrency, StepPausesAfterEachCommandRepeatRestartsAndSingleEnds) {
    // Step: the mission pauses once its next command is taken up, and a
    // start resumes it there.
    ASSERT_TRUE(ClientMode(2));
    logs.Clear();
    ASSERT_TRUE(Command("NAVIGATION StartMission"));
    ASSERT_TRUE(WaitUntil([&] { return mission().GetRunState() == 0; }));
    EXPECT_EQ(mission().getCurrentCommand(), 1);
    EXPECT_EQ(Logged("IPOPltf: Starting program with 3 points"), 1);
    EXPECT_TRUE(WaitUntil([&] { return Logged("IPOPltf: Pausing Program") == 1; }));
    Cycles(30);
    EXPECT_EQ(mission().GetRunState(), 0);
    EXPECT_EQ(mission().getCurrentCommand(), 1);
    ASSERT_TRUE(Command("NAVIGATION StartMission"));
    ASSERT_TRUE(WaitUntil([&] { return mission().GetRunState() == 0 && mission().getCurrentCommand() == 2; }));
    EXPECT_EQ(Logged("IPOPltf: Resuming program at point 2 of 3"), 1);
    EXPECT_TRUE(WaitUntil([&] { return Logged("IPOPltf: Pausing Program") == 2; }));

    // Repeat, from the console: resumed at its last command, the mission
    // starts again at its end, and each new start is counted.
    int const startsBefore = ProgramStarts();
    ASSERT_TRUE(ConsoleMode(1));
    ASSERT_TRUE(Command("NAVIGATION StartMission"));
    ASSERT_TRUE(WaitUntil([&] { return ProgramStarts() >= startsBefore + 2; }));
    EXPECT_EQ(mission().GetRunState(), 2);
    EXPECT_EQ(Logged("IPOPltf: Mission done"), 0);

    // Single, from the client: the mission ends at its end and stays ended.
    ASSERT_TRUE(ClientMode(0));
    ASSERT_TRUE(WaitUntil([&] { return mission().GetRunState() == 1; }));
    int const startsAtEnd = ProgramStarts();
    EXPECT_EQ(mission().getCurrentCommand(), -1);
    // The end is logged once the run is over.
    EXPECT_TRUE(WaitUntil([&] { return Logged("IPOPltf: Mission done") == 1; }));
    EXPECT_EQ(Logged("IPOPltf: Mission done, restarting"), startsAtEnd - startsBefore);
    Cycles(60);
    EXPECT_EQ(mission().GetRunState(), 1);
    EXPECT_EQ(ProgramStarts(), startsAtEnd);
}

TEST_F(MissionReplayModeConcurrency, AProjectSaveStoresTheMissionsModeAsSet) {
    ASSERT_TRUE(Command("NAVIGATION StartMission"));
    struct Case {
        bool byClient;
        int mode;
        char const* repeat;
    };
    Case const cases[] = {
        {true, 1, "True"}, {false, 0, "False"}, {true, 2, "False"}, {false, 1, "True"}, {true, 0, "False"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.byClient ? "client " : "console ") + std::to_string(c.mode));
        ASSERT_TRUE(c.byClient ? ClientMode(c.mode) : ConsoleMode(c.mode));
        EXPECT_EQ(SavedMission(), (std::pair<std::string, std::string>{c.repeat, "Shuttle.xml"}));
    }
}

} // namespace
} // namespace Tarvik::Test
