// A program reads a camera target the arm cannot reach as it stands: the
// Camera command goes on, a move to the target with the program's own
// orientation runs, and a move to the target itself stops the program with
// the kinematic's error.

#include "motion/RobotMaster.h"
#include "motion/tests/FixedTargetCamera.h"
#include "motion/tests/RobotMasterProgramSupport.h"
#include "programs/tests/IPOTestSupport.h"
#include "vision/CameraManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik {
namespace {

using Programs::ExecEnd;
using Programs::ExecError;
using Programs::IPO;
using Programs::Test::Event;
using Programs::Test::EventRecorder;

using Test::FixedTargetCamera;

std::string Number(float value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.3f", static_cast<double>(value));
    return text;
}

class RobotMasterProgramCameraTarget : public Tarvik::Test::RobotMasterProgramFixture {
protected:
    RobotMasterProgramCameraTarget() {
        StartArm();
        // The arm points its tool down-ish at home; a camera that reports only
        // a turn about z (A, 0, 0) gives a pose its wrist cannot take there.
        DataTypes::RobotState const& home = robot->workingState;
        position = home.posCartRobot.GetTranslation() + DataTypes::Vector3(20.0f, -10.0f, 0.0f);
        a = home.a;
        b = home.b;
        c = home.c;
        unreachableError = ErrorOf(a, 0.0f, 0.0f);
        auto* manager = Camera::CameraManager::Instance();
        std::lock_guard lock(manager->camerasMutex);
        manager->cameras["topcam"] =
            std::make_shared<FixedTargetCamera>(position, DataTypes::Vector3(a, 0.0f, 0.0f), 4);
    }
    ~RobotMasterProgramCameraTarget() override {
        auto* manager = Camera::CameraManager::Instance();
        std::lock_guard lock(manager->camerasMutex);
        manager->cameras.clear();
    }

    // The text the robot's kinematic gives for the target position with
    // these angles, empty when it reaches the pose.
    std::string ErrorOf(float pa, float pb, float pc) {
        std::unique_ptr<Kinematic::RobotKinematic> const model = robot->kinematic->clone();
        DataTypes::RobotState target;
        target.posCartRobot.SetTranslation(position);
        target.SetABC(pa, pb, pc);
        float joints[DataTypes::RobotState::JointCount];
        std::copy(std::begin(robot->workingState.posJointSetPoint), std::end(robot->workingState.posJointSetPoint),
                  std::begin(joints));
        try {
            model->SetJoints(joints, false);
            model->SetPosition(target.posCartRobot, joints);
            return {};
        } catch (std::exception const& e) {
            return e.what();
        }
    }

    // Stores the robot's position in "pick" and 0 in "model", then reads the
    // camera into them; `rest` follows.
    std::string Program(std::string const& rest) const {
        return "  <Store Nr=\"1\" Type=\"position\" Name=\"pick\"/>\n"
               "  <Store Nr=\"2\" Type=\"number\" Name=\"model\" Value=\"0\"/>\n"
               "  <Camera Nr=\"3\" CameraName=\"TopCam\" VarTargetPos=\"pick\" VarModelClass=\"model\"/>\n" +
               rest;
    }

    // Runs the loaded program to its end; its events.
    std::vector<Event> RunToTheEnd() {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (robot->ipo.GetRunState() != IPO::STOPPED && std::chrono::steady_clock::now() < deadline) {
            Tick();
            std::this_thread::yield();
        }
        EXPECT_EQ(robot->ipo.GetRunState(), IPO::STOPPED);
        return EventRecorder::Take();
    }

    static std::vector<Event> Errors(std::vector<Event> const& events) {
        std::vector<Event> errors;
        for (Event const& e : events) {
            if (e.type == ExecError) {
                errors.push_back(e);
            }
        }
        return errors;
    }

    DataTypes::Vector3 position;
    float a{0.0f}, b{0.0f}, c{0.0f};
    std::string unreachableError;
};

TEST_F(RobotMasterProgramCameraTarget, TheProgramGoesOnAndMovesToTheTargetWithItsOwnOrientation) {
    ASSERT_FALSE(unreachableError.empty()) << "the arm reaches the camera's pose";
    ASSERT_EQ(ErrorOf(a, b, c), "") << "the arm does not reach the target with its own orientation";
    WriteProgram("pick.xml", Program("  <MathOperator Nr=\"4\" Function=\"Set\" FirstOperand=\"pick.b\" "
                                     "SecondOperand=\"" +
                                     Number(b) +
                                     "\"/>\n"
                                     "  <MathOperator Nr=\"5\" Function=\"Set\" FirstOperand=\"pick.c\" "
                                     "SecondOperand=\"" +
                                     Number(c) +
                                     "\"/>\n"
                                     "  <Linear Nr=\"6\" Source=\"Variable\" VariableName=\"pick\" vel=\"200\" "
                                     "acc=\"100\" smooth=\"0\" AbortCondition=\"false\"/>\n"));
    ASSERT_EQ(robot->LoadProgramAndStart("pick.xml"), IPO::LoadAccepted);
    ASSERT_TRUE(robot->ipo.running);
    std::vector<Event> const events = RunToTheEnd();
    EXPECT_TRUE(Errors(events).empty()) << Errors(events).front().text;
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (Event{ExecEnd, -1, 0, "pick.xml", "PLAN"}));
    EXPECT_EQ(robot->programMemory.GetVariable("model").value, 4.0);
    EXPECT_TRUE(logs.Contains(Logging::LogLevel::WARN, "ProgramMemory: Could not convert variable pick to joints, its "
                                                       "pose is stored and its joints are left as they were: " +
                                                           unreachableError));
    Tick();
    DataTypes::Vector3 const reached = robot->workingState.posCartRobot.GetTranslation();
    EXPECT_NEAR(reached.x, position.x, 0.05);
    EXPECT_NEAR(reached.y, position.y, 0.05);
    EXPECT_NEAR(reached.z, position.z, 0.05);
}

TEST_F(RobotMasterProgramCameraTarget, AMoveToTheUnreachablePoseStopsWithTheKinematicsError) {
    ASSERT_FALSE(unreachableError.empty()) << "the arm reaches the camera's pose";
    struct Case {
        char const* move;
        char const* element;
    };
    Case const cases[] = {
        {"linear", "  <Linear Nr=\"4\" Source=\"Variable\" VariableName=\"pick\" vel=\"200\" acc=\"100\" "
                   "smooth=\"0\" AbortCondition=\"false\"/>\n"},
        {"joint", "  <Joint Nr=\"4\" Source=\"Variable\" VariableName=\"pick\" velPercent=\"50\" acc=\"100\" "
                  "smooth=\"0\" AbortCondition=\"false\"/>\n"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.move);
        WriteProgram("reach.xml", Program(c.element));
        ASSERT_EQ(robot->LoadProgramAndStart("reach.xml"), IPO::LoadAccepted);
        ASSERT_TRUE(robot->ipo.running);
        std::vector<Event> const errors = Errors(RunToTheEnd());
        ASSERT_FALSE(errors.empty()) << "the move to the unreachable pose ran";
        for (Event const& e : errors) {
            // The Camera command went on: the move is the one that stopped,
            // with the kinematic's text (a linear move fails where its path
            // first leaves the limit, a joint move on the store's text).
            EXPECT_EQ(e.command, 3);
            EXPECT_NE(e.text.find(unreachableError.substr(0, unreachableError.find('('))), std::string::npos)
                << e.text << " against " << unreachableError;
            if (std::string(c.move) == "joint") {
                EXPECT_NE(e.text.find(unreachableError), std::string::npos) << e.text;
            }
        }
        EXPECT_EQ(robot->programMemory.GetVariable("model").value, 4.0);
    }
}

} // namespace
} // namespace Tarvik
