// Pauses of a program on the simulated six-axis arm driven by tick() as the
// control cycle runs it, and what they report.

#include "motion/RobotMaster.h"
#include "motion/tests/ResumeArcProgram.h"
#include "motion/tests/RobotMasterProgramSupport.h"
#include "programs/IPO.h"
#include "programs/tests/IPOTestSupport.h"
#include "state/StateSingleton.h"

#include "testsupport/SetPointJudge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik {
namespace {

using DataTypes::Vector3;
using Programs::IPO;

using Test::IsAt;
using Where = Test::ResumeWhere;
std::string const Program = Test::ResumeArcProgram;

class RobotMasterProgramResume : public Test::RobotMasterProgramFixture {
protected:
    Vector3 Tool() {
        float joints[9]{};
        std::copy(std::begin(robot->workingState.posJointSetPoint), std::begin(robot->workingState.posJointSetPoint) + 9,
                  joints);
        return PoseAt(*model, joints).posCartRobot.GetTranslation();
    }

    std::unique_ptr<Kinematic::RobotKinematic> model;
};

// A fault pause is reported once, with a message that names the fault; a
// reset of the paused program reports no further pause.
TEST_F(RobotMasterProgramResume, AFaultPauseIsReportedOnceAndNamesItsFault) {
    std::vector<std::string> messages;
    StateSingleton::m_Instance.serverMessageHook = [&messages](std::string const& text) { messages.push_back(text); };
    StartArm();
    model = robot->kinematic->clone();
    WriteProgram("resume.xml", Program);
    robot->ipo.stopOnError = false;
    ASSERT_EQ(robot->ipo.LoadProgramSynchronous("resume.xml", true), 0);
    ASSERT_EQ(robot->StartProgram(), "");
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!IsAt(Where::Line, Tool(), robot->ipo.GetCurrentCommandIdx()) && std::chrono::steady_clock::now() < until) {
        Tick();
        std::this_thread::yield();
    }
    ASSERT_TRUE(IsAt(Where::Line, Tool(), robot->ipo.GetCurrentCommandIdx()));
    Programs::Test::EventRecorder::Clear();
    messages.clear();
    robot->EnableMotors(false);
    Tick(20);
    robot->Reset();
    Tick(20);
    StateSingleton::m_Instance.serverMessageHook = nullptr;
    ASSERT_EQ(robot->ipo.GetRunState(), IPO::PAUSED);
    int pauses = 0;
    for (Programs::Test::Event const& event : Programs::Test::EventRecorder::Take()) {
        if (event.type == Programs::ExecPause) {
            ++pauses;
            EXPECT_EQ(event.text, "ERROR");
        }
    }
    EXPECT_EQ(pauses, 1);
    int named = 0;
    for (std::string const& text : messages) {
        EXPECT_NE(text, "Pausing Program");
        named += text.rfind("Pausing Program: Hardware error ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(named, 1);
}

} // namespace
} // namespace Tarvik
