#pragma once
// The fixture of the robot master's program tests: the six-axis arm on the
// simulated bus, enabled, its interpreters set up as at the end of the
// initialisation, driven by tick() with a clock the test advances, and the
// programs folder the tests write their programs into.

#include "motion/RobotMaster.h"
#include "motion/tests/RobotMasterTestSupport.h"
#include "programs/tests/IPOTestSupport.h"

#include "testsupport/LogCapture.h"
#include "testsupport/SetPointJudge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace Tarvik::Test {

class RobotMasterProgramFixture : public ::testing::Test {
protected:
    // Writes the arm's robot ini, initialises the robot master, connects and
    // enables the arm and runs one cycle; the interpreters' events go to the
    // recorder, which is cleared at the end.
    void StartArm() {
        root.Write("Sim6Axis.xml", SimulatedSixAxisIni);
        Start("Sim6Axis", [this] { robot->SetHomePos(0, 30, 60, 0, 45, 0, 0, 0, 0); });
    }

    // The same with one of the repository's sample robots (Data/Robots),
    // from its own ini file, at its start configuration.
    void StartSample(std::string const& name) {
        std::ifstream in(std::filesystem::path(TARVIK_SOURCE_DIR) / "Data" / "Robots" / name / (name + ".xml"));
        std::string const text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(text.empty());
        root.Write(name + ".xml", text);
        Start(name, [] {});
    }

    // A judge of the robot's joint set-points with the limits of its ini
    // file, 5 % tolerance.
    SetPointJudge Judge() {
        int const count = robot->kinematic->robotJointCount;
        std::vector<double> velocity;
        std::vector<double> acceleration;
        for (int j = 0; j < count; ++j) {
            velocity.push_back(robot->kinematic->maxJointVelocities[j]);
            acceleration.push_back(robot->kinematic->maxJointAccelerations[j]);
        }
        SetPointJudge judge(velocity, acceleration, robot->cycleTimeMs / 1000.0);
        judge.SetSlack(0.01); // float set-points
        return judge;
    }
    // The tool's pose at the nine joints from `q`, by `model`.
    static DataTypes::RobotState PoseAt(Kinematic::RobotKinematic& model, float const* q) {
        float joints[9]{};
        std::copy(q, q + 9, joints);
        model.SetJoints(joints, false);
        DataTypes::RobotState pose;
        model.GetPosition(pose);
        pose.UpdateABC();
        return pose;
    }
    // This cycle's robot joint set-points, for the judge.
    std::vector<double> JointSetPoints() {
        return std::vector<double>(robot->workingState.posJointSetPoint,
                                   robot->workingState.posJointSetPoint + robot->kinematic->robotJointCount);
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

private:
    // Initialises the robot master from the ini file `name`.xml written
    // before; `configure` runs before the joints' limits are taken over.
    void Start(std::string const& name, std::function<void()> const& configure) {
        std::filesystem::create_directories(ProgramsFolder());
        robot->Init(name, name, name + ".xml");
        configure();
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
};

} // namespace Tarvik::Test
