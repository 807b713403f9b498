// A program interrupted on a line, in the blend from that line into an arc,
// or on the arc, by a pause or by a disable of the motors (with or without a
// move by hand while disabled), and then resumed: on the simulated six-axis
// arm driven by tick() as the control cycle runs it, every cycle from where
// the arm stands through the enable and the resume to the program's end is
// judged from the joint set-points against the joints' limits, the tool must
// end at the arc's end, and the rest of the program must run at about its
// speed.

#include "hardware/HardwareProtocolSimulation.h"
#include "motion/RobotMaster.h"
#include "motion/tests/ResumeArcProgram.h"
#include "motion/tests/RobotMasterProgramSupport.h"
#include "programs/IPO.h"
#include "programs/tests/IPOTestSupport.h"
#include "state/StateSingleton.h"

#include "testsupport/SetPointJudge.h"

#include <gtest/gtest.h>

#include <array>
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
Vector3 const ArcEnd = Test::ResumeArcEnd;
std::string const Program = Test::ResumeArcProgram;

struct ResumeCase {
    char const* name;
    Where where;
    // Interrupts the program; the arm is at rest and the program paused
    // when it returns, the motors enabled or disabled.
    std::function<void(RobotMaster&)> interrupt;
    // How far the disabled arm is then pushed by hand on A1 to A3
    // (degrees); not at all where all are 0.
    std::array<double, 3> push{};
};

class RobotMasterProgramResume : public Test::RobotMasterProgramFixture {
protected:
    Vector3 Tool() {
        float joints[9]{};
        std::copy(std::begin(robot->workingState.posJointSetPoint),
                  std::begin(robot->workingState.posJointSetPoint) + 9, joints);
        return PoseAt(*model, joints).posCartRobot.GetTranslation();
    }
    void TickPublic(int count) { Tick(count); }
    // Where the arm's joints stand, as measured.
    std::vector<double> MeasuredJoints() {
        return std::vector<double>(robot->workingState.posJointCurrent,
                                   robot->workingState.posJointCurrent + robot->kinematic->robotJointCount);
    }
    // The disabled arm pushed by hand on A1 to A3 by `push` (degrees).
    void MoveByHand(std::array<double, 3> const& push) {
        auto* simulation = dynamic_cast<Hardware::HardwareProtocolSimulation*>(robot->hardwareProtocol.get());
        ASSERT_NE(simulation, nullptr);
        std::vector<double> moved = MeasuredJoints();
        for (std::size_t j = 0; j < push.size(); ++j) {
            moved[j] += push[j];
        }
        for (unsigned int j = 0; j < 3; ++j) {
            ASSERT_TRUE(simulation->MoveByHand(j, moved[j])) << "A" << j + 1;
        }
        std::vector<double> const setPoints = JointSetPoints();
        Tick(10);
        for (std::size_t j = 0; j < moved.size(); ++j) {
            EXPECT_NEAR(MeasuredJoints()[j], moved[j], 1e-4) << "A" << j + 1 << " did not stay where the hand left it";
            EXPECT_EQ(JointSetPoints()[j], setPoints[j]) << "A" << j + 1 << " set-point moved while disabled";
        }
    }

    std::unique_ptr<Kinematic::RobotKinematic> model;
};

void PauseAndRest(RobotMaster& r, std::function<void(int)> const& tick) {
    r.PauseProgram(IPO::USER);
    for (int n = 0; n < 2000 && r.ipo.IsBraking(); ++n) {
        tick(1);
        std::this_thread::yield();
    }
}

TEST_F(RobotMasterProgramResume, EveryResumeLeadsOnFromWhereTheArmStandsWithinTheJointsLimits) {
    StartArm();
    model = robot->kinematic->clone();
    model->checksSuspended = true;
    auto tick = [this](int count) { TickPublic(count); };
    auto pause = [tick](RobotMaster& r) { PauseAndRest(r, tick); };
    // The motors disabled at once (a fault pause).
    auto disable = [tick](RobotMaster& r) {
        r.EnableMotors(false);
        tick(20);
    };
    // A user's pause, then the motors disabled.
    auto pauseDisable = [tick](RobotMaster& r) {
        PauseAndRest(r, tick);
        r.EnableMotors(false);
        tick(10);
    };
    // The hand pushes A1 on in the program's direction (the tool on towards
    // the arc's end), or back (the tool back along the line), and A2 and A3
    // with it.
    std::array<double, 3> const Forward{8, -5, 5};
    std::array<double, 3> const Back{-8, 5, -5};
    ResumeCase const cases[] = {
        {"pause on the line", Where::Line, pause},
        {"pause in the blend", Where::Blend, pause},
        {"pause on the arc", Where::Arc, pause},
        {"disable on the line", Where::Line, disable},
        {"disable in the blend", Where::Blend, disable},
        {"disable on the arc", Where::Arc, disable},
        {"disable and a move by hand on the line", Where::Line, disable, Forward},
        {"disable and a move by hand in the blend", Where::Blend, disable, Forward},
        {"disable and a move by hand on the arc", Where::Arc, disable, Forward},
        {"disable and a move by hand back along the line", Where::Line, disable, Back},
        {"pause, disable and a move by hand on the line", Where::Line, pauseDisable, Forward},
        {"pause, disable and a move by hand in the blend", Where::Blend, pauseDisable, Forward},
        {"pause, disable and a move by hand on the arc", Where::Arc, pauseDisable, Forward},
        {"pause, disable and a move by hand back along the line", Where::Line, pauseDisable, Back},
    };
    WriteProgram("resume.xml", Program);
    robot->ipo.stopOnError = false;
    for (ResumeCase const& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(robot->ipo.LoadProgramSynchronous("resume.xml", true), 0);
        ASSERT_EQ(robot->StartProgram(), "");
        auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!IsAt(c.where, Tool(), robot->ipo.GetCurrentCommandIdx()) && robot->ipo.GetRunState() == IPO::RUNNING &&
               std::chrono::steady_clock::now() < until) {
            Tick();
            std::this_thread::yield();
        }
        ASSERT_TRUE(IsAt(c.where, Tool(), robot->ipo.GetCurrentCommandIdx())) << "x " << Tool().x << " y " << Tool().y;
        c.interrupt(*robot);
        ASSERT_EQ(robot->ipo.GetRunState(), IPO::PAUSED);
        if (c.push != std::array<double, 3>{}) {
            ASSERT_NO_FATAL_FAILURE(MoveByHand(c.push));
        }

        // From where the arm stands on: the first set-point after the enable
        // is that place.
        std::vector<double> const standing = MeasuredJoints();
        ::Tarvik::Test::SetPointJudge judge = Judge();
        judge.Add(standing);
        if (!robot->hardwareProtocol->IsMotorsEnabled()) {
            robot->EnableMotors(true);
            ASSERT_TRUE(robot->hardwareProtocol->IsMotorsEnabled());
        }
        for (int n = 0; n < 20; ++n) {
            Tick();
            judge.Add(JointSetPoints());
        }
        for (std::size_t j = 0; j < standing.size(); ++j) {
            EXPECT_NEAR(JointSetPoints()[j], standing[j], 1e-4) << "A" << j + 1 << " does not stand where it stood";
        }
        ASSERT_EQ(robot->StartProgram(), "");
        // What is left (at most the arc and a line's 50 mm, some 370 mm at
        // 150 mm/s) takes a few seconds of motion; the cycles the planner's
        // thread takes to plan do not count.
        int moving = 0;
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (robot->ipo.GetRunState() != IPO::STOPPED && moving < 2500 && std::chrono::steady_clock::now() < end) {
            std::vector<double> const before = JointSetPoints();
            Tick();
            std::this_thread::yield();
            judge.Add(JointSetPoints());
            moving += JointSetPoints() != before ? 1 : 0;
        }
        EXPECT_EQ(robot->ipo.GetRunState(), IPO::STOPPED)
            << "after " << moving << " cycles of motion at " << Tool().x << " " << Tool().y;
        EXPECT_LT(moving, 1500) << "the rest of the program crawls";
        EXPECT_EQ(judge.Violations(), 0u) << judge.Report();
        EXPECT_LT((Tool() - ArcEnd).Length(), 0.05f) << Tool().x << " " << Tool().y << " " << Tool().z;
        robot->ipo.Stop(IPO::USER, "");
        Tick(2);
    }
}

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
        EXPECT_EQ(text.find("NoError"), std::string::npos) << text;
    }
    EXPECT_EQ(named, 1);
}

} // namespace
} // namespace Tarvik
