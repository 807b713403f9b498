#pragma once
// The fixture of the robot master's program tests: the six-axis arm on the
// simulated bus, enabled, its interpreters set up as at the end of the
// initialisation, driven by tick() with a clock the test advances, and the
// programs folder the tests write their programs into.

#include "motion/RobotMaster.h"
#include "motion/tests/RobotMasterTestSupport.h"
#include "programs/tests/IPOTestSupport.h"

#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace Tarvik::Test {

class RobotMasterProgramFixture : public ::testing::Test {
protected:
    // Writes the arm's robot ini, initialises the robot master, connects and
    // enables the arm and runs one cycle; the interpreters' events go to the
    // recorder, which is cleared at the end.
    void StartArm() {
        StartRobot("Sim6Axis", SimulatedSixAxisIni, [this] { robot->SetHomePos(0, 30, 60, 0, 45, 0, 0, 0, 0); });
    }
    // As StartArm, with the robot ini `ini` of the robot `name`; `configure`
    // runs right after the robot master's initialisation.
    void StartRobot(std::string const& name, std::string const& ini, std::function<void()> const& configure = {}) {
        root.Write(name + ".xml", ini);
        std::filesystem::create_directories(ProgramsFolder());
        robot->Init(name, name, name + ".xml");
        if (configure) {
            configure();
        }
        robot->SyncJointVelData();
        robot->UpdateKinematics();
        robot->programMemory.Initialize(robot->kinematic->clone(), &robot->workingState);
        for (Programs::IPO* interpreter : {&robot->ipo, &robot->ipoLogic, &robot->ipoMoveTo}) {
            interpreter->eventCallback = Programs::Test::EventRecorder::Record;
            interpreter->sleepFor = [](std::chrono::milliseconds) {};
        }
        robot->ipo.replayMode = Programs::IPO::SINGLE;
        robot->hardwareProtocol->Connect();
        robot->hardwareProtocol->EnableMotors(true);
        robot->hardwareBusy = false;
        Tick();
        Programs::Test::EventRecorder::Clear();
    }

    std::filesystem::path ProgramsFolder() const { return root.RobotsFolder().parent_path() / "Programs"; }
    void Write(std::string const& name, std::string const& text) const {
        std::ofstream(ProgramsFolder() / name) << text;
    }
    void WriteProgram(std::string const& name, std::string const& body) const {
        Write(name, "<?xml version=\"1.0\"?>\n<Program>\n" + body + "</Program>\n");
    }
    void Tick(int count = 1) {
        for (int i = 0; i < count; ++i) {
            robot->tick();
            robot.now += std::chrono::milliseconds(robot->cycleTimeMs);
        }
    }

    RobotDataRoot root;
    LogCapture logs;
    ClockedRobot robot;
};

} // namespace Tarvik::Test
