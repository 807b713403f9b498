// A six-axis cobot whose inverse kinematics is a numeric search: a program's
// Camera command stores the camera's target with joints that the variable
// store's worker computes, never the control cycle, and a joint move to the
// variable right behind the Camera command goes to those joints.

#include "motion/RobotMaster.h"
#include "motion/tests/FixedTargetCamera.h"
#include "motion/tests/NumericCobotSupport.h"
#include "motion/tests/RobotMasterProgramSupport.h"
#include "programs/tests/IPOTestSupport.h"
#include "vision/CameraManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik {
namespace {

using Programs::ExecError;
using Programs::IPO;
using Programs::Test::Event;
using Programs::Test::EventRecorder;
using Test::CobotIni;
using Test::ThreadNotingCobot;

using Test::FixedTargetCamera;

// Holds the robot, a registered camera and the thread record the test reads. The constructor
// builds the cobot and gives the variable store a kinematic that reports to `threads`.
// RunOnCycleThread then plays the loaded program on a separate thread, so the ids in `threads` can
// be compared with `cycleThread`.
class RobotMasterProgramCameraOnWorker : public Tarvik::Test::RobotMasterProgramFixture {
protected:
    RobotMasterProgramCameraOnWorker() {
        root.Write("Cobot.xml", CobotIni);
        std::filesystem::create_directories(ProgramsFolder());
        robot->Init("Cobot", "Cobot", "Cobot.xml");
        robot->SetHomePos(10, -100, 80, -70, -80, 20, 0, 0, 0);
        robot->SyncJointVelData();
        robot->UpdateKinematics();
        auto const* cobot = dynamic_cast<Kinematic::RobotKinematicFairino_FR5 const*>(robot->kinematic.get());
        if (cobot == nullptr) {
            ADD_FAILURE() << "the robot has not the cobot's kinematic";
            return;
        }
        // Only the store gets the noting model; the robot keeps its own kinematic. Ids in
        // `threads` therefore come from the store's calculations and not from the robot's motion.
        robot->programMemory.Initialize(std::make_unique<ThreadNotingCobot>(*cobot, threads, mutex),
                                        &robot->workingState);
        for (Programs::IPO* interpreter : {&robot->ipo, &robot->ipoLogic, &robot->ipoMoveTo}) {
            interpreter->eventCallback = EventRecorder::Record;
            // Waits requested through this hook return at once, so they cost the test no real
            // time.
            interpreter->sleepFor = [](std::chrono::milliseconds) {};
        }
        robot->ipo.replayMode = IPO::SINGLE;
        robot->hardwareProtocol->Connect();
        robot->hardwareProtocol->EnableMotors(true);
        robot->hardwareBusy = false;
        Tick();
        // Drops whatever the setup and the first cycle recorded, so that the events taken later
        // belong to the program.
        EventRecorder::Clear();

        DataTypes::RobotState const& home = robot->workingState;
        // The offset lies about 37.4 from home (root of 900 + 400 + 100), far beyond the 0.05
        // tolerance below, so an arm that stays at home fails the test. Keeping home's angles
        // leaves the wrist orientation unchanged.
        target = home.posCartRobot.GetTranslation() + DataTypes::Vector3(30.0f, -20.0f, 10.0f);
        orientation = DataTypes::Vector3(home.a, home.b, home.c);
        auto* manager = Camera::CameraManager::Instance();
        std::lock_guard lock(manager->camerasMutex);
        // The key is lower case although the program asks for "TopCam".
        manager->cameras["topcam"] = std::make_shared<FixedTargetCamera>(target, orientation, 2);
    }
    // The manager is a singleton that outlives the fixture, so the camera has to be taken out or
    // later tests in the same process would still find it.
    ~RobotMasterProgramCameraOnWorker() override {
        auto* manager = Camera::CameraManager::Instance();
        std::lock_guard lock(manager->camerasMutex);
        manager->cameras.clear();
    }

    // Runs the loaded program to its end with the control cycle on its own
    // thread; its events. The cycle's thread id goes to `cycleThread`.
    std::vector<Event> RunOnCycleThread() {
        // `cycleThread` is written before the first Tick and read only after the join, so it needs
        // no lock. If the program hangs, the loop gives up after 60 seconds and the run state
        // check reports it.
        std::thread cycle([this] {
            cycleThread = std::this_thread::get_id();
            auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (robot->ipo.GetRunState() != IPO::STOPPED && std::chrono::steady_clock::now() < deadline) {
                Tick();
                std::this_thread::yield();
            }
            Tick();
        });
        cycle.join();
        EXPECT_EQ(robot->ipo.GetRunState(), IPO::STOPPED);
        return EventRecorder::Take();
    }

    // Shared with the noting model, which the store owns, so both sides can hold the list and its
    // mutex regardless of which is destroyed first.
    std::shared_ptr<std::vector<std::thread::id>> threads{std::make_shared<std::vector<std::thread::id>>()};
    std::shared_ptr<std::mutex> mutex{std::make_shared<std::mutex>()};
    std::thread::id cycleThread;
    DataTypes::Vector3 target;
    DataTypes::Vector3 orientation;
};

TEST_F(RobotMasterProgramCameraOnWorker, TheTargetsJointsAreComputedOffTheCycleAndTheMoveRightBehindGoesThere) {
    WriteProgram("pick.xml",
                 "  <Store Nr=\"1\" Type=\"position\" Name=\"pick\"/>\n"
                 "  <Store Nr=\"2\" Type=\"number\" Name=\"model\" Value=\"0\"/>\n"
                 "  <Camera Nr=\"3\" CameraName=\"TopCam\" VarTargetPos=\"pick\" VarModelClass=\"model\"/>\n"
                 "  <Joint Nr=\"4\" Source=\"Variable\" VariableName=\"pick\" velPercent=\"50\" "
                 "acc=\"100\" smooth=\"0\" AbortCondition=\"false\"/>\n");
    {
        // Forgets ids noted during setup, which ran on the test's own thread. The block releases
        // the mutex before the program starts, as the model needs it to note further ids.
        std::lock_guard lock(*mutex);
        threads->clear();
    }
    ASSERT_EQ(robot->LoadProgramAndStart("pick.xml"), IPO::LoadAccepted);
    std::vector<Event> const events = RunOnCycleThread();
    for (Event const& e : events) {
        EXPECT_NE(e.type, ExecError) << e.text;
    }
    // The program stores 0 first, so a 2 can only come from the camera's reading.
    EXPECT_EQ(robot->programMemory.GetVariable("model").value, 2.0);

    // The store's inverse ran, and never on the control cycle.
    {
        std::lock_guard lock(*mutex);
        // Without this check the loop below would pass on an empty list, even if no inverse had
        // run.
        EXPECT_FALSE(threads->empty());
        for (std::thread::id const id : *threads) {
            EXPECT_NE(id, cycleThread);
        }
    }

    // The stored joints put the cobot's tool at the camera's target.
    Programs::MemoryPosition const pick = robot->programMemory.GetVariable("pick");
    EXPECT_EQ(pick.staleForm, Programs::StaleForm::None) << pick.staleReason;
    // Forward kinematics on the stored joints tests the joints themselves; the stored pose would
    // merely echo the camera's. The clone keeps SetJoints away from the robot's own kinematic.
    std::unique_ptr<Kinematic::RobotKinematic> const model = robot->kinematic->clone();
    model->SetJoints(pick.position.posJointSetPoint, false);
    DataTypes::RobotState reached;
    model->GetPosition(reached);
    DataTypes::Vector3 const at = reached.posCartRobot.GetTranslation();
    EXPECT_NEAR(at.x, target.x, 0.05);
    EXPECT_NEAR(at.y, target.y, 0.05);
    EXPECT_NEAR(at.z, target.z, 0.05);

    // The move went to those joints, not to the ones the variable had before.
    for (int j = 0; j < 6; ++j) {
        SCOPED_TRACE(j);
        EXPECT_NEAR(robot->workingState.posJointSetPoint[j], pick.position.posJointSetPoint[j], 0.01);
    }
    DataTypes::Vector3 const tool = robot->workingState.posCartRobot.GetTranslation();
    EXPECT_NEAR(tool.x, target.x, 0.05);
    EXPECT_NEAR(tool.y, target.y, 0.05);
    EXPECT_NEAR(tool.z, target.z, 0.05);
}

} // namespace
} // namespace Tarvik
