// The shipped sample runs end to end in simulation: the robot is built from
// a copy of the shipped StartUp.xml, project and robot ini file, and the
// sample program Demo.xml is loaded, started and driven through the control
// cycle with a clock the test advances, up to its end on its last target.

#include "app/ProjectOwnersLive.h"
#include "testsupport/LogCapture.h"
#include "app/project/ProjectManager.h"
#include "app/StartupConfig.h"
#include "app/state/StateSingleton.h"
#include "motion/RobotMaster.h"
#include "programs/tests/IPOTestSupport.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

namespace Tarvik {
namespace {

namespace fs = std::filesystem;
using Logging::LogLevel;
using Programs::ExecAck;
using Programs::ExecEnd;
using Programs::IPO;
using Programs::Test::Event;
using Programs::Test::EventRecorder;

fs::path const Source = TARVIK_SOURCE_DIR;

// The end of Demo.xml: its last motion, a line to (400, 0, 350) with the
// tool pointing down, after it has closed the gripper on output 2.
constexpr float kLastTarget[3] = {400.0f, 0.0f, 350.0f};
constexpr float kLastOrientation[3] = {180.0f, 0.0f, 180.0f};
constexpr int kGripperCloseOutput = 1;

float AngleDifference(float a, float b) {
    float d = std::fmod(a - b, 360.0f);
    if (d > 180.0f) {
        d -= 360.0f;
    } else if (d < -180.0f) {
        d += 360.0f;
    }
    return d;
}

// The controller as the program starts it in simulation from the shipped
// data, without its timer: the control cycle is driven by tick().
class SampleProgram : public ::testing::Test {
protected:
    SampleProgram() : m_Cwd(dir.Path()) {
        fs::copy(Source / "Data", dir.Path() / "Data", fs::copy_options::recursive);
        fs::copy_file(Source / "StartUp.xml", dir.Path() / "StartUp.xml");
        StateSingleton& state = StateSingleton::m_Instance;
        m_OldRoot = state.rootPath;
        state.rootPath = dir.Path();
        state.opMode.store(NORMAL);
        StateSingleton::SetSeriousFailReason("");
        // A fresh process has no gripper until a project mounts a tool; the
        // sample project mounts none.
        m_OldGripper = state.robotGripper;
        state.robotGripper.clear();
        EventRecorder::Clear();
    }
    ~SampleProgram() override {
        if (robot) {
            robot->StopProgram(IPO::USER);
        }
        StateSingleton& state = StateSingleton::m_Instance;
        state.rootPath = m_OldRoot;
        state.robotGripper = m_OldGripper;
        state.opMode.store(NORMAL);
        StateSingleton::SetSeriousFailReason("");
    }

    // Start-up in the order of the program: start-up file, project with its
    // robot ini file, the robot master's initialisation, the bus connected and
    // the motors on.
    void StartUp() {
        Configuration::StartupConfig config;
        ASSERT_TRUE(config.ReadFromFile((dir.Path() / "StartUp.xml").string()));
        ASSERT_TRUE(config.simulation);
        robot = std::make_shared<RobotMaster>(config.velocitySetting, config.simulation);
        robot->clock = [this] { return now; };
        robot->sleepFor = [](std::chrono::milliseconds) {};
        for (IPO* interpreter : {&robot->ipo, &robot->ipoLogic, &robot->ipoMoveTo}) {
            interpreter->eventCallback = EventRecorder::Record;
            interpreter->sleepFor = [](std::chrono::milliseconds) {};
        }
        project = std::make_unique<ProjectManager>("Data/Projects/" + config.projectFile);
        InstallLiveProjectOwners(*project);
        ASSERT_EQ(project->ReadProjectFile(robot), 0) << StateSingleton::m_Instance.GetSeriousFailReason();
        ASSERT_EQ(StateSingleton::m_Instance.opMode.load(), NORMAL);
        robot->SetReferencingMandatory(false);
        // The initialisation's steps before the timer would start.
        robot->SyncJointVelData();
        robot->UpdateKinematics();
        robot->programMemory.Initialize(robot->kinematic->clone(), &robot->workingState);
        robot->SetOverride(project->override);
        robot->ipo.replayMode = project->repeat ? IPO::REPEAT : IPO::SINGLE;
        // The main loop connects the bus; then the motors go on.
        robot->hardwareProtocol->Connect();
        robot->EnableMotors(true);
        Tick(10);
    }

    void Tick(int count = 1) {
        for (int i = 0; i < count; ++i) {
            robot->tick();
            now += std::chrono::milliseconds(robot->cycleTimeMs);
        }
    }

    Tarvik::Test::TempDir dir;
    Tarvik::Test::LogCapture logs;
    std::shared_ptr<RobotMaster> robot;
    std::unique_ptr<ProjectManager> project;
    std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};

private:
    Tarvik::Test::ScopedCwd m_Cwd;
    fs::path m_OldRoot;
    std::string m_OldGripper;
};

TEST_F(SampleProgram, DemoRunsToItsEndOnItsLastTarget) {
    ASSERT_NO_FATAL_FAILURE(StartUp());
    ASSERT_EQ(robot->workingState.hardwareStateText, "NoError") << "the motors are not enabled";

    // The load runs on a thread of its own; the program starts when it is done.
    robot->LoadProgramAndStartAsync("Demo.xml", IPO::USER);
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!robot->ipo.running && logs.Count(LogLevel::ERROR) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(robot->ipo.running) << "Demo.xml did not start";

    // The path is planned on its own thread: tick until the end, at most
    // five simulated minutes, within a generous real deadline.
    int const maxTicks = 5 * 60 * 1000 / robot->cycleTimeMs;
    int ticks = 0;
    while (robot->ipo.GetRunState() != IPO::STOPPED && ticks < maxTicks &&
           std::chrono::steady_clock::now() < deadline + std::chrono::seconds(120)) {
        Tick();
        ++ticks;
        std::this_thread::yield();
    }
    ASSERT_EQ(robot->ipo.GetRunState(), IPO::STOPPED) << "after " << ticks << " cycles";
    Tick();

    // One acknowledgement per command reached, the loop's two passes
    // included, then the end, and nothing else.
    std::vector<Event> const events = EventRecorder::Take();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (Event{ExecEnd, -1, 0, "Demo.xml", "PLAN"}));
    std::vector<int> acknowledged;
    for (size_t i = 0; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i].type, ExecAck) << "event " << i << ": " << events[i].text;
        EXPECT_EQ(events[i].program, 0) << "event " << i;
        acknowledged.push_back(events[i].command);
    }
    // 0 comment, 1 output, 2 joint, 3 line, 4 arc, 5 loop, 6 and 7 the dips,
    // 8 wait, 9 output, 10 the last line.
    EXPECT_EQ(acknowledged, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 5, 6, 7, 5, 8, 9, 10}));
    EXPECT_EQ(robot->ipo.programs.at(0).commands.back()->m_Name, "CommandLinear");
    EXPECT_EQ(logs.Count(LogLevel::ERROR), 0);

    // The arm stands on the last target: the pose of its joints is the
    // target, and the joints are the ones the arm's model gives for it.
    float joints[9];
    std::copy(std::begin(robot->workingState.posJointSetPoint), std::end(robot->workingState.posJointSetPoint), joints);
    auto model = robot->kinematic->clone();
    model->SetJoints(joints, false);
    DataTypes::Vector3 const position = model->pose.GetTranslation();
    EXPECT_NEAR(position.x, kLastTarget[0], 0.05);
    EXPECT_NEAR(position.y, kLastTarget[1], 0.05);
    EXPECT_NEAR(position.z, kLastTarget[2], 0.05);
    float abc[3];
    model->pose.GetABCDeg(&abc[0], &abc[1], &abc[2]);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(AngleDifference(abc[i], kLastOrientation[i]), 0.0f, 0.05) << "ABC"[i];
    }
    float solved[9]{};
    robot->kinematic->TranslateCartBaseToJoints({kLastTarget[0], kLastTarget[1], kLastTarget[2]},
                                                {kLastOrientation[0], kLastOrientation[1], kLastOrientation[2]},
                                                solved);
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(joints[i], solved[i], 0.01) << "A" << i + 1;
    }
    EXPECT_TRUE(robot->workingState.digitalOutputs[kGripperCloseOutput]) << "the gripper was not closed";
}

} // namespace
} // namespace Tarvik
