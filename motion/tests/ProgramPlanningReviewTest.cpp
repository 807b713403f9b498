// Motion commands built by a client clone the path generator's kinematic
// model while the control cycle plans with it.
#include "motion/RobotMaster.h"
#include "motion/tests/RobotMasterTestSupport.h"
#include "programs/tests/IPOTestSupport.h"

#include "app/StateSingleton.h"
#include "app/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

namespace Tarvik {
namespace {

using Programs::IPO;
using Programs::Test::Event;
using Programs::Test::EventRecorder;

// The simulated six-axis arm, enabled and referenced, driven by tick().
class ProgramPlanningConcurrency : public ::testing::Test {
protected:
    // Brings the arm to a state where a program can start. The configuration must be on disk
    // before Init is given its name, and the program memory gets its own clone of the kinematic
    // once Init and UpdateKinematics have run.
    ProgramPlanningConcurrency() {
        root.Write("Sim6Axis.xml", Tarvik::Test::SimulatedSixAxisIni);
        // The test's ofstream would not create a missing folder, and the program file would
        // silently not be written.
        std::filesystem::create_directories(ProgramsFolder());
        robot->Init("Sim6Axis", "Sim6Axis", "Sim6Axis.xml");
        robot->SetHomePos(0, 30, 60, 0, 45, 0, 0, 0, 0);
        robot->SyncJointVelData();
        robot->UpdateKinematics();
        robot->programMemory.Initialize(robot->kinematic->clone(), &robot->workingState);
        for (IPO* interpreter : {&robot->ipo, &robot->ipoLogic, &robot->ipoMoveTo}) {
            interpreter->eventCallback = EventRecorder::Record;
            // Interpreter sleeps return at once, so time moves only through Tick.
            interpreter->sleepFor = [](std::chrono::milliseconds) {};
        }
        // One pass ends in STOPPED, which the test waits for.
        robot->ipo.replayMode = IPO::SINGLE;
        robot->hardwareProtocol->Connect();
        robot->hardwareProtocol->EnableMotors(true);
        robot->hardwareBusy = false;
        Tick();
        // Drops events recorded during setup, so the test sees only its own.
        EventRecorder::Clear();
    }

    std::filesystem::path ProgramsFolder() const { return root.RobotsFolder().parent_path() / "Programs"; }
    // Runs one control cycle and then advances the robot's clock by exactly one cycle time,
    // independent of how fast the test runs.
    void Tick() {
        robot->tick();
        robot.now += std::chrono::milliseconds(robot->cycleTimeMs);
    }

    // Members are destroyed in reverse order: the robot goes first, while the log capture and data
    // folder still exist.
    Tarvik::Test::RobotDataRoot root;
    Tarvik::Test::LogCapture logs;
    Tarvik::Test::ClockedRobot robot;
};

TEST_F(ProgramPlanningConcurrency, MovesAddedByAClientWhileTheCyclePlansRunToTheEnd) {
    std::ofstream(ProgramsFolder() / "move.xml")
        << "<?xml version=\"1.0\"?>\n<Program>\n"
           "  <Joint Nr=\"1\" a1=\"20\" a2=\"30\" a3=\"60\" a5=\"45\" velPercent=\"100\" acc=\"100\" "
           "smooth=\"0\" AbortCondition=\"false\"/>\n"
           "</Program>\n";
    ASSERT_EQ(robot->LoadProgramAndStart("move.xml"), IPO::LoadAccepted);
    ASSERT_TRUE(robot->ipo.running);

    constexpr int Added = 8;
    std::atomic<int> added{0};
    // Nothing may leave the test between here and the join, such as a failing ASSERT, because
    // destroying a joinable std::thread terminates the process.
    std::thread client([&] {
        std::array<float, 9> deltas{};
        deltas[0] = 1.0f;
        for (int i = 0; i < Added; ++i) {
            robot->ipo.AddCommandRelativeJoint(0, 6, deltas, 100.0f, 100.0f, 0.0f);
            // Counted after the call returns, so reaching Added means every command has been
            // handed over.
            ++added;
            std::this_thread::yield();
        }
    });
    // The cycle keeps planning and moving while the client builds its commands.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The deadline keeps a stuck client or program from ticking forever; it is shared with the
    // loop below.
    while (added < Added && std::chrono::steady_clock::now() < deadline) {
        Tick();
    }
    client.join();
    while (robot->ipo.GetRunState() != IPO::STOPPED && std::chrono::steady_clock::now() < deadline) {
        Tick();
        std::this_thread::yield();
    }
    // Tells a finished program from an expired deadline.
    ASSERT_EQ(robot->ipo.GetRunState(), IPO::STOPPED);
    std::vector<Event> const events = EventRecorder::Take();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().type, ExecEnd);
    EXPECT_EQ(events.back().text, "PLAN");
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](Event const& e) { return e.type == ExecError; }), 0);
    // Each appended move that the program reached turned the first joint one
    // more whole degree; a move planned from a torn model would not.
    Tick();
    float const a1 = robot->workingState.posJointSetPoint[0];
    // The file's move ends at 20 degrees and each appended one adds 1, so the range is 20 to 28.
    // The exact value depends on timing: if the program ends after five appended moves, the joint
    // stands at 25.
    EXPECT_GE(a1, 19.99f);
    EXPECT_LE(a1, 20.01f + Added);
    EXPECT_NEAR(a1, std::round(a1), 0.01f);
}

} // namespace
} // namespace Tarvik
