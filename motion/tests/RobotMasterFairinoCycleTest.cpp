// The control cycle on the Fairino cobot protocol with the simulated cobot
// controller: every servo start begins at the cobot's own joints, a cobot
// that reports an error is not moved, and a lost link ends the servo mode
// and the motion. Each case is judged from the servo targets the controller
// takes, cycle by cycle.

#include "motion/tests/FairinoCycleSupport.h"

#include "programs/tests/IPOTestSupport.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik {
namespace {

using Level = Logging::LogLevel;
using Logs = Tarvik::Test::LogCapture;
using Test::CobotJoints;
using Test::CobotUnderCycle;

constexpr CobotJoints AwayFromHome{20, -60, 80, -10, 70, 5};
constexpr CobotJoints AllZeros{0, 0, 0, 0, 0, 0};

struct Sequence {
    char const* name;
    CobotJoints start;
    std::function<void(CobotUnderCycle&, Logs&)> run;
};

// CMD Enable as a client sends it.
void Enable(CobotUnderCycle& c) {
    c.Command([&c] { c.robot->ResetEnableMotors(); }, 5);
}

void EnableAndCheckTheFirstTarget(CobotUnderCycle& c) {
    std::vector<double> const before = c.CurrentJoints();
    c.controller->ClearRecords();
    Enable(c);
    ASSERT_GT(c.ServoCalls(), 0) << "the servo stream did not start";
    EXPECT_LE(c.LargestFirstStep(before), 0.01) << "the first servo target is not the cobot's joints";
}

// Any motion after a start stays within the limits.
void JogA1ForASecond(CobotUnderCycle& c) {
    double const before = c.CurrentJoints()[0];
    c.Jog(0, 25.0f); // 45 degrees/s, reached after 0.5 s
    c.Tick(125);
    c.ReleaseJog();
    c.Tick(60);
    EXPECT_GT(c.CurrentJoints()[0] - before, 30.0) << "the jog did not move the cobot";
}

// The first ten cycles, then an enable that starts at the cobot's joints.
void EnableAtStart(CobotUnderCycle& c) {
    c.Tick(10);
    EnableAndCheckTheFirstTarget(c);
}

// An enable that starts at the cobot's joints, and a jog within the limits.
void EnableAndJog(CobotUnderCycle& c) {
    EnableAndCheckTheFirstTarget(c);
    JogA1ForASecond(c);
}

// A program `file` that moves A1 to 150 degrees at `velPercent` of full speed.
void WriteTheMove(CobotUnderCycle& c, char const* file, int velPercent) {
    std::filesystem::path const programs = c.root.RobotsFolder().parent_path() / "Programs";
    std::filesystem::create_directories(programs);
    std::ofstream(programs / file)
        << "<?xml version=\"1.0\"?>\n<Program>\n  <Joint Nr=\"1\" Source=\"numerical\" a1=\"150\" a2=\"-60\" "
           "a3=\"80\" a4=\"-10\" a5=\"70\" a6=\"5\" e1=\"0\" e2=\"0\" e3=\"0\" velPercent=\""
        << velPercent << "\" acc=\"100\" smooth=\"0\" AbortCondition=\"false\"/>\n</Program>\n";
}

// Starts the program `file` and ticks until A1 is at `a1` degrees or further
// (or 2000 cycles have passed).
void StartAndTickUntilA1(CobotUnderCycle& c, char const* file, double a1) {
    c.Command([&c, file] { EXPECT_EQ(c.robot->LoadProgramAndStart(file), Programs::IPO::LoadAccepted); }, 0);
    for (int i = 0; i < 2000 && c.CurrentJoints()[0] < a1; ++i) {
        c.Tick();
        std::this_thread::yield(); // the path is planned on a thread of its own
    }
}

// Ten cycles in which the cobot must stand; returns where it stands.
std::vector<double> ExpectStanding(CobotUnderCycle& c) {
    std::vector<double> const standing = c.CurrentJoints();
    c.Tick(10);
    EXPECT_EQ(c.CurrentJoints(), standing) << "the cobot does not stand";
    return standing;
}

// Starts the move and ticks until A1 is half-way; then a client asks for
// `request`, which the next cycle takes, and the cycles until the arm stands: it stops within
// the joints' limits (the judge), and stands.
void InterruptTheMove(CobotUnderCycle& c, std::function<void()> const& request, int expectedState) {
    WriteTheMove(c, "move.xml", 100);
    // The interpreters take the joints' limits as the start-up's last step gives them.
    c.robot->SyncJointVelData();
    StartAndTickUntilA1(c, "move.xml", 50.0);
    ASSERT_GE(c.CurrentJoints()[0], 50.0) << "the program did not move the cobot";
    ASSERT_LT(c.CurrentJoints()[0], 100.0) << "the move was not interrupted mid-way";
    c.Request(request, 150);
    EXPECT_EQ(c.robot->ipo.GetRunState(), expectedState);
    std::vector<double> const standing = ExpectStanding(c);
    EXPECT_LT(standing[0], 140.0) << "the move was not interrupted";
}

// Starts a slow move of A1 to 150 degrees (a tenth of full speed) and ticks
// until A1 is under way.
void StartTheSlowMove(CobotUnderCycle& c) {
    WriteTheMove(c, "slow.xml", 10);
    c.robot->SyncJointVelData();
    StartAndTickUntilA1(c, "slow.xml", 50.0);
    ASSERT_GE(c.CurrentJoints()[0], 50.0) << "the program did not move the cobot";
}

// The cobot's joints moved by `offset` from where they stand.
CobotJoints Moved(CobotUnderCycle const& c, CobotJoints const& offset) {
    std::vector<double> const now = c.CurrentJoints();
    CobotJoints joints{};
    for (std::size_t j = 0; j < 6; ++j) {
        joints[j] = now[j] + offset[j];
    }
    return joints;
}

void ExpectSetPointsAtTheCobot(CobotUnderCycle& c) {
    DataTypes::RobotState const state = c.Published();
    std::vector<double> const joints = c.CurrentJoints();
    for (std::size_t j = 0; j < 6; ++j) {
        EXPECT_NEAR(state.posJointSetPoint[j], joints[j], 0.01) << "A" << j + 1;
    }
}

// A program about the tool's pose P at the cobot's joints `at`, its
// orientation kept: a joint move there, a line 100 mm in -y, a line back to
// P that blends into an arc of 100 mm radius from P through P + (100, 100,
// 0) to its end, P + (0, 200, 0), which it returns.
DataTypes::Vector3 WriteTheArc(CobotUnderCycle& c, CobotJoints const& at) {
    auto model = c.robot->kinematic->clone();
    float joints[9]{};
    std::copy(at.begin(), at.end(), joints);
    model->SetJoints(joints, false);
    DataTypes::RobotState pose;
    model->GetPosition(pose);
    pose.UpdateABC();
    DataTypes::Vector3 const p = pose.posCartRobot.GetTranslation();
    auto number = [](double v) { return std::to_string(v); };
    std::string const orientation = "a=\"" + number(pose.a) + "\" b=\"" + number(pose.b) + "\" c=\"" +
                                    number(pose.c) + "\" e1=\"0\" e2=\"0\" e3=\"0\"";
    auto line = [&](int nr, double y, int smooth) {
        return "  <Linear Nr=\"" + std::to_string(nr) + "\" Source=\"numerical\" x=\"" + number(p.x) + "\" y=\"" +
               number(y) + "\" z=\"" + number(p.z) + "\" " + orientation +
               " vel=\"150\" acc=\"50\" smooth=\"" + std::to_string(smooth) + "\" AbortCondition=\"false\"/>\n";
    };
    std::string joint = "  <Joint Nr=\"1\" Source=\"numerical\"";
    for (int j = 0; j < 6; ++j) {
        joint += " a" + std::to_string(j + 1) + "=\"" + number(at[static_cast<std::size_t>(j)]) + "\"";
    }
    joint += " e1=\"0\" e2=\"0\" e3=\"0\" velPercent=\"50\" acc=\"50\" smooth=\"0\" AbortCondition=\"false\"/>\n";
    std::string const arc = "  <Circular Nr=\"4\" Source=\"numerical\" p1x=\"" + number(p.x + 100) + "\" p1y=\"" +
                            number(p.y + 100) + "\" p1z=\"" + number(p.z) + "\" p2x=\"" + number(p.x) + "\" p2y=\"" +
                            number(p.y + 200) + "\" p2z=\"" + number(p.z) + "\" " + orientation +
                            " useAngle=\"false\" angle=\"0\" vel=\"150\" acc=\"50\" smooth=\"0\" "
                            "AbortCondition=\"false\"/>\n";
    std::filesystem::path const programs = c.root.RobotsFolder().parent_path() / "Programs";
    std::filesystem::create_directories(programs);
    std::ofstream(programs / "arc.xml") << "<?xml version=\"1.0\"?>\n<Program>\n"
                                        << joint << line(2, p.y - 100, 0) << line(3, p.y, 40) << arc
                                        << "</Program>\n";
    return p + DataTypes::Vector3(0, 200, 0);
}

// The tool at the cobot's joints.
DataTypes::Vector3 CobotTool(CobotUnderCycle& c) {
    auto model = c.robot->kinematic->clone();
    std::vector<double> const q = c.CurrentJoints();
    float joints[9]{};
    std::copy(q.begin(), q.end(), joints);
    model->SetJoints(joints, false);
    DataTypes::RobotState pose;
    model->GetPosition(pose);
    return pose.posCartRobot.GetTranslation();
}

enum class Where { Line, Blend, Arc };

// The arc program run until the tool is at `where`: half-way along the line
// into the blend, in the blend (off both the line and the arc), or on the
// arc, a quarter of it done; `interrupt` then leaves it paused; it is resumed
// and must end at the arc's end, every servo target within the joints'
// limits.
void InterruptAndResume(CobotUnderCycle& c, Where where, std::function<void()> const& interrupt) {
    DataTypes::Vector3 const end = WriteTheArc(c, AwayFromHome);
    DataTypes::Vector3 const centre = end - DataTypes::Vector3(0, 100, 0);
    DataTypes::Vector3 const corner = end - DataTypes::Vector3(0, 200, 0);
    c.robot->SyncJointVelData();
    c.robot->ipo.stopOnError = false;
    c.robot->ipo.replayMode = Programs::IPO::SINGLE;
    c.Command([&c] { EXPECT_EQ(c.robot->LoadProgramAndStart("arc.xml"), Programs::IPO::LoadAccepted); }, 0);
    auto there = [&] {
        DataTypes::Vector3 const tool = CobotTool(c);
        int const command = c.robot->ipo.GetCurrentCommandIdx();
        double const offLine = std::hypot(tool.x - corner.x, tool.z - corner.z);
        double const offArc = std::hypot(std::hypot(tool.x - centre.x, tool.y - centre.y) - 100.0,
                                         static_cast<double>(tool.z - centre.z));
        switch (where) {
        case Where::Line:
            return command == 2 && offLine < 0.05 && tool.y > corner.y - 70.0f && tool.y < corner.y - 50.0f;
        case Where::Blend:
            return command >= 2 && (tool - corner).Length() < 35.0f && offLine > 1.0 && offArc > 1.0;
        case Where::Arc:
            return command == 3 && tool.x > centre.x + 60.0f && tool.y < centre.y;
        }
        return false;
    };
    for (int i = 0; i < 4000 && !there(); ++i) {
        c.Tick();
        std::this_thread::yield();
    }
    ASSERT_TRUE(there()) << "the program did not reach the place of the interruption";
    interrupt();
    ASSERT_EQ(c.robot->ipo.GetRunState(), Programs::IPO::PAUSED);
    std::string refusal = "-";
    c.Command([&c, &refusal] { refusal = c.robot->StartProgram(); }, 0);
    EXPECT_EQ(refusal, "");
    // What is left of the arc, some 250 mm at 150 mm/s, takes about 2 s.
    for (int i = 0; i < 1000 && c.robot->ipo.GetRunState() != Programs::IPO::STOPPED; ++i) {
        c.Tick();
        std::this_thread::yield();
    }
    EXPECT_EQ(c.robot->ipo.GetRunState(), Programs::IPO::STOPPED) << "the rest of the arc crawls";
    EXPECT_LT((CobotTool(c) - end).Length(), 0.1f);
}

// A user's pause, a disable, the cobot moved by its pendant (+8, -5, +5
// degrees on A1 to A3) and an enable.
void PauseDisableMoveByHandEnable(CobotUnderCycle& c) {
    c.Command([&c] { c.robot->PauseProgram(Programs::IPO::USER); }, 150);
    c.Command([&c] { c.robot->EnableMotors(false); }, 10);
    std::vector<double> q = c.CurrentJoints();
    c.MoveByHand({q[0] + 8, q[1] - 5, q[2] + 5, q[3], q[4], q[5]});
    c.Tick(10);
    Enable(c);
}

// The cobot reports error 5.1; with `on` false, no error any more.
void CobotError(CobotUnderCycle& c, bool on) {
    c.controller->UpdateState([on](Hardware::Fairino::ROBOT_STATE_PKG& p) {
        p.mainCode = on ? 5 : 0;
        p.subCode = on ? 1 : 0;
    });
}

// A fault the cobot or a client brings while the arm brakes, and what lets
// the cobot move again afterwards.
struct Fault {
    char const* name;
    void (*bring)(CobotUnderCycle&);
    void (*recover)(CobotUnderCycle&);
};

// The cobot stops on its own at a fault: the judge starts again where it stands.
void StopsOnItsOwn(CobotUnderCycle& c, std::function<void()> const& fault) {
    fault();
    c.judge.Restart();
    c.Tick(1);
    c.Hold();
}

Fault const DragFault{"a drag",
                      [](CobotUnderCycle& c) {
                          StopsOnItsOwn(c, [&c] {
                              c.controller->UpdateState(
                                  [](Hardware::Fairino::ROBOT_STATE_PKG& p) { p.robotState = 4; });
                          });
                      },
                      [](CobotUnderCycle& c) {
                          c.controller->UpdateState([](Hardware::Fairino::ROBOT_STATE_PKG& p) { p.robotState = 0; });
                          c.Tick(10);
                          Enable(c);
                      }};
// An error of the cobot, which stops on its own; once cleared, a reset and an enable.
Fault const CobotErrorFault{"a cobot error",
                            [](CobotUnderCycle& c) { StopsOnItsOwn(c, [&c] { CobotError(c, true); }); },
                            [](CobotUnderCycle& c) {
                                CobotError(c, false);
                                c.Tick(3);
                                c.Command([&c] { c.robot->Reset(); });
                                Enable(c);
                            }};
Fault const DisableFault{"CMD Disable",
                         [](CobotUnderCycle& c) {
                             c.judge.Restart(); // the servo mode ends: the cobot stops where it is
                             c.Request([&c] { c.robot->EnableMotors(false); }, 1);
                             c.Hold();
                         },
                         [](CobotUnderCycle& c) { Enable(c); }};
// The link to the cobot lost (the cobot stops on its own when its stream
// ends), back after 1.2 s; an enable.
Fault const LostLinkFault{"a lost link",
                          [](CobotUnderCycle& c) {
                              StopsOnItsOwn(c, [&c] { c.controller->SetLinkDown(true); });
                              c.Tick(300);
                              c.controller->SetLinkDown(false);
                              c.Tick(250);
                          },
                          [](CobotUnderCycle& c) { Enable(c); }};
Fault const ResetFault{"CMD Reset",
                       [](CobotUnderCycle& c) {
                           c.judge.Restart(); // the servo mode ends: the cobot stops where it is
                           c.Request([&c] { c.robot->Reset(); }, 1);
                           c.Hold();
                       },
                       [](CobotUnderCycle& c) { Enable(c); }};

// An error of the cobot, cleared 20 cycles later, a reset and an enable.
void CobotErrorResetEnable(CobotUnderCycle& c) {
    CobotErrorFault.bring(c);
    c.Tick(20);
    CobotErrorFault.recover(c);
}

// The link to the cobot lost, its return and an enable.
void LostLinkReturnEnable(CobotUnderCycle& c) {
    LostLinkFault.bring(c);
    LostLinkFault.recover(c);
}

// The case of the arc program interrupted at `where` by `interrupt` and
// resumed (InterruptAndResume), the cobot enabled away from home first.
Sequence Resumed(char const* name, Where where, void (*interrupt)(CobotUnderCycle&)) {
    return {name, AwayFromHome, [where, interrupt](CobotUnderCycle& c, Logs&) {
                EnableAtStart(c);
                InterruptAndResume(c, where, [&c, interrupt] { interrupt(c); });
            }};
}

// The arc program stopped by the client in its third line, and `fault`
// 0.05 s into the stop's braking: the program ends as stopped (EXECEND, no
// pause), and the next start runs it from its first line.
void StopInLineThreeThen(CobotUnderCycle& c, Logs& logs, Fault const& fault) {
    using Programs::Test::EventRecorder;
    WriteTheArc(c, AwayFromHome);
    c.robot->SyncJointVelData();
    c.robot->ipo.stopOnError = false;
    c.robot->ipo.replayMode = Programs::IPO::SINGLE;
    c.robot->ipo.eventCallback = EventRecorder::Record;
    c.Command([&c] { EXPECT_EQ(c.robot->LoadProgramAndStart("arc.xml"), Programs::IPO::LoadAccepted); }, 0);
    // Under way in the third line: moving, 0.2 s after it began.
    int moving = 0;
    for (int i = 0; i < 4000 && moving < 25; ++i) {
        std::vector<double> const before = c.CurrentJoints();
        c.Tick();
        std::this_thread::yield();
        bool const moved = std::fabs(c.CurrentJoints()[0] - before[0]) + std::fabs(c.CurrentJoints()[1] - before[1]) > 0.01;
        moving = c.robot->ipo.GetCurrentCommandIdx() == 2 && moved ? moving + 1 : 0;
    }
    ASSERT_EQ(moving, 25) << "the program did not move in its third line";
    EventRecorder::Clear();
    c.Request([&c] { c.robot->StopProgram(Programs::IPO::USER); }, 6);
    ASSERT_TRUE(c.robot->ipo.IsBraking()) << "the stop brakes no more 0.05 s after it was asked for";
    fault.bring(c);
    c.Tick(100);
    EXPECT_EQ(c.robot->ipo.GetRunState(), Programs::IPO::STOPPED);
    EXPECT_EQ(c.robot->ipo.GetCurrentCommandIdx(), -1);
    std::vector<Programs::ProgramEvent> types;
    for (auto const& event : EventRecorder::Take()) {
        types.push_back(event.type);
    }
    EXPECT_EQ(types, std::vector<Programs::ProgramEvent>{Programs::ExecEnd});
    fault.recover(c);
    logs.Clear();
    std::string refusal = "-";
    c.Command([&c, &refusal] { refusal = c.robot->StartProgram(); }, 20);
    EXPECT_EQ(refusal, "");
    EXPECT_TRUE(logs.ContainsPrefix(Level::INFO, "IPO: Starting program with 4 points"));
    EXPECT_FALSE(logs.ContainsPrefix(Level::INFO, "IPO: Resuming program"));
    c.Command([&c] { c.robot->StopProgram(Programs::IPO::USER); }, 150);
    c.robot->ipo.eventCallback = nullptr;
}

Sequence StopInterruptedBy(Fault const& fault) {
    static std::deque<std::string> names; // the names stay where they are
    names.push_back(std::string("a stop in line 3 and ") + fault.name + " while it brakes");
    return {names.back().c_str(), AwayFromHome, [&fault](CobotUnderCycle& c, Logs& logs) {
                EnableAtStart(c);
                StopInLineThreeThen(c, logs, fault);
            }};
}

// The cobot guided by hand with its motors off, after `motorsOff`: the hand
// moves A1 +0.4 and A2 -0.2 degrees every 50 ms, and a client's enable
// meanwhile is refused with its reason; no servo target is sent until the
// drag ends, and then an enable starts at the cobot's joints.
void DragWithTheMotorsOff(CobotUnderCycle& c, Logs& logs, std::function<void()> const& motorsOff) {
    EnableAtStart(c);
    motorsOff();
    ASSERT_FALSE(c.protocol->IsServoActive());
    c.controller->UpdateState([](Hardware::Fairino::ROBOT_STATE_PKG& p) { p.robotState = 4; });
    c.Tick(2);
    int const calls = c.ServoCalls();
    std::string refusal;
    for (int k = 0; k < 20; ++k) {
        c.MoveByHand(Moved(c, {0.4, -0.2, 0, 0, 0, 0}));
        if (k == 4) {
            c.Command([&c, &refusal] {
                c.robot->ResetEnableMotors();
                refusal = c.robot->GetMotionRefusal();
            }, 0);
        } else {
            c.Tick(6);
        }
    }
    EXPECT_EQ(c.ServoCalls(), calls) << "a servo target was sent while the cobot was guided by hand";
    EXPECT_EQ(refusal, "the cobot is guided by hand (drag mode)");
    EXPECT_TRUE(logs.Contains(Level::WARN, "Fairino: Can not enable motors, the cobot is guided by hand (drag mode)"));
    c.controller->UpdateState([](Hardware::Fairino::ROBOT_STATE_PKG& p) { p.robotState = 0; });
    c.Tick(10);
    ExpectSetPointsAtTheCobot(c);
    c.Command([&c] { c.robot->StopProgram(Programs::IPO::USER); });
    EnableAndJog(c);
}

// The cobot pushed back by `push` degrees on A1 (against its motion), less
// than the follow tolerance: no target asks it for more than one cycle's
// reach from where it stands (the judge); the servo mode ends, the clients
// are told, and the set-points take the cobot's joints.
void PushedBack(CobotUnderCycle& c, Logs& logs, double push) {
    c.MoveByHand(Moved(c, {push, 0, 0, 0, 0, 0}));
    c.Tick(20);
    EXPECT_FALSE(c.protocol->IsServoActive());
    EXPECT_TRUE(logs.ContainsPrefix(Level::ERROR, "Fairino: The cobot stands A1 "));
    ExpectSetPointsAtTheCobot(c);
}

Sequence const Sequences[] = {
    {"a drag with the motors off after CMD Disable, and an enable meanwhile", AwayFromHome,
     [](CobotUnderCycle& c, Logs& logs) {
         DragWithTheMotorsOff(c, logs, [&c] { c.Command([&c] { c.robot->EnableMotors(false); }, 10); });
     }},
    {"a drag with the motors off during a lost link, and an enable meanwhile", AwayFromHome,
     [](CobotUnderCycle& c, Logs& logs) {
         DragWithTheMotorsOff(c, logs, [&c] {
             StopsOnItsOwn(c, [&c] { c.controller->SetLinkDown(true); });
             c.Tick(100);
             c.controller->UpdateState([](Hardware::Fairino::ROBOT_STATE_PKG& p) { p.robotState = 4; });
             c.Tick(100);
             c.controller->SetLinkDown(false);
             c.Tick(250);
         });
     }},
    {"a drag with the motors off in a program paused and disabled, and an enable meanwhile", AwayFromHome,
     [](CobotUnderCycle& c, Logs& logs) {
         DragWithTheMotorsOff(c, logs, [&c] {
             StartTheSlowMove(c);
             c.Command([&c] { c.robot->PauseProgram(Programs::IPO::USER); }, 100);
             ASSERT_EQ(c.robot->ipo.GetRunState(), Programs::IPO::PAUSED);
             c.Command([&c] { c.robot->EnableMotors(false); }, 10);
         });
     }},
    {"a push of 1.5 degrees against the program's move", AwayFromHome,
     [](CobotUnderCycle& c, Logs& logs) {
         EnableAtStart(c);
         WriteTheMove(c, "move.xml", 100);
         c.robot->SyncJointVelData();
         c.robot->ipo.stopOnError = false;
         StartAndTickUntilA1(c, "move.xml", 60.0);
         ASSERT_GE(c.CurrentJoints()[0], 60.0) << "the program did not move the cobot";
         PushedBack(c, logs, -1.5);
         EXPECT_NE(c.robot->ipo.GetRunState(), Programs::IPO::RUNNING);
         c.Command([&c] { c.robot->StopProgram(Programs::IPO::USER); });
         EnableAndJog(c);
     }},
    {"a push of 0.9 degrees against a full-speed jog", AwayFromHome,
     [](CobotUnderCycle& c, Logs& logs) {
         EnableAtStart(c);
         c.Jog(0, -100.0f); // towards 180 degrees/s, some 160 after 1.76 s
         c.Tick(220);
         PushedBack(c, logs, 0.9);
         c.ReleaseJog();
         c.Tick(10);
         EnableAndJog(c);
     }},
    StopInterruptedBy(DragFault),
    StopInterruptedBy(CobotErrorFault),
    StopInterruptedBy(DisableFault),
    StopInterruptedBy(LostLinkFault),
    StopInterruptedBy(ResetFault),
    {"a pendant move while the program is paused with the motors on", AwayFromHome,
     [](CobotUnderCycle& c, Logs& logs) {
         EnableAtStart(c);
         StartTheSlowMove(c);
         c.Command([&c] { c.robot->PauseProgram(Programs::IPO::USER); }, 100);
         ASSERT_EQ(c.robot->ipo.GetRunState(), Programs::IPO::PAUSED);
         ASSERT_TRUE(c.protocol->IsServoActive()) << "the servo stream goes on while the program is paused";
         CobotJoints const moved = Moved(c, {8, -5, 5, 0, 0, 0});
         c.MoveByHand(moved);
         c.Tick(20);
         std::vector<double> const joints = c.CurrentJoints();
         EXPECT_EQ(std::vector<double>(moved.begin(), moved.end()), joints) << "the cobot was pulled back";
         EXPECT_FALSE(c.protocol->IsServoActive());
         EXPECT_TRUE(logs.ContainsPrefix(Level::ERROR, "Fairino: The cobot was moved away from its target (A1 8.00"));
         EXPECT_NE(c.robot->ipo.GetRunState(), Programs::IPO::RUNNING);
         ExpectSetPointsAtTheCobot(c);
         c.Command([&c] { c.robot->StopProgram(Programs::IPO::USER); });
         EnableAndJog(c);
     }},
    {"the cobot guided by hand while a program runs", AwayFromHome,
     [](CobotUnderCycle& c, Logs& logs) {
         EnableAtStart(c);
         StartTheSlowMove(c);
         // The cobot stops on its own when it goes into drag mode.
         StopsOnItsOwn(c, [&c] {
             c.controller->UpdateState([](Hardware::Fairino::ROBOT_STATE_PKG& p) { p.robotState = 4; });
         });
         int const calls = c.ServoCalls();
         for (int k = 0; k < 10; ++k) {
             c.MoveByHand(Moved(c, {-1.5, 0.5, 0, 0, 0.25, 0}));
             c.Tick(5);
         }
         EXPECT_EQ(c.ServoCalls(), calls) << "a servo target was sent while the cobot was guided by hand";
         EXPECT_FALSE(c.robot->ipo.running) << "the program ran on while the cobot was guided by hand";
         EXPECT_TRUE(logs.ContainsPrefix(Level::ERROR, "Fairino: The cobot is guided by hand (drag mode)"));
         ExpectSetPointsAtTheCobot(c);
         c.controller->UpdateState([](Hardware::Fairino::ROBOT_STATE_PKG& p) { p.robotState = 0; });
         c.Tick(10);
         ExpectSetPointsAtTheCobot(c);
         c.Command([&c] { c.robot->StopProgram(Programs::IPO::USER); });
         EnableAndJog(c);
     }},
    {"the cobot disables itself while jogging", AwayFromHome,
     [](CobotUnderCycle& c, Logs& logs) {
         EnableAtStart(c);
         c.Jog(0, 25.0f);
         c.Tick(80);
         StopsOnItsOwn(c, [&c] { c.controller->SetEnabled(false); });
         c.Tick(20);
         c.ReleaseJog();
         c.Tick(10);
         EXPECT_TRUE(logs.ContainsPrefix(Level::ERROR, "Fairino: The cobot disabled itself"));
         EXPECT_FALSE(logs.ContainsPrefix(Level::ERROR, "Fairino: Could not set target position"));
         ExpectSetPointsAtTheCobot(c);
         EnableAndJog(c);
     }},

    {"an enable without a reset, the cobot away from home", AwayFromHome,
     [](CobotUnderCycle& c, Logs&) {
         EnableAtStart(c);
         JogA1ForASecond(c);
     }},
    {"an enable without a reset, the cobot at all zeros", AllZeros,
     [](CobotUnderCycle& c, Logs& logs) {
         c.Tick(10);
         EXPECT_TRUE(c.protocol->IsPositionAvailable());
         EnableAndCheckTheFirstTarget(c);
         EXPECT_TRUE(logs.ContainsPrefix(Level::INFO, "Fairino: Servo mode started at the cobot's joints 0.00 0.00"));
         JogA1ForASecond(c);
     }},
    {"a disable, a move by hand, an enable", AwayFromHome,
     [](CobotUnderCycle& c, Logs& logs) {
         EnableAtStart(c);
         JogA1ForASecond(c);
         c.Command([&c] { c.robot->EnableMotors(false); });
         EXPECT_FALSE(c.protocol->IsServoActive());
         c.MoveByHand({-10, -30, 60, 20, 40, -5});
         c.Tick(10);
         logs.Clear();
         // The enable takes the cobot's joints as the set-points before the
         // servo mode starts, so the protocol finds none away from them.
         EnableAndCheckTheFirstTarget(c);
         EXPECT_FALSE(logs.ContainsPrefix(Level::INFO, "Fairino: The set-point of A"));
         EXPECT_TRUE(logs.Contains(
             Level::INFO, "Fairino: Servo mode started at the cobot's joints -10.00 -30.00 60.00 20.00 40.00 -5.00"));
         JogA1ForASecond(c);
     }},
    {"an error of the cobot while jogging", AwayFromHome,
     [](CobotUnderCycle& c, Logs& logs) {
         EnableAtStart(c);
         c.Jog(0, 25.0f);
         c.Tick(80);
         EXPECT_GT(c.CurrentJoints()[0] - AwayFromHome[0], 10.0) << "the jog did not move the cobot";
         // E-stop restart: the cobot stops on its own.
         StopsOnItsOwn(c, [&c] { CobotError(c, true); });
         int const callsAtError = c.ServoCalls();
         std::vector<double> const atError = c.CurrentJoints();
         c.Tick(125); // the client still jogs
         EXPECT_EQ(c.ServoCalls(), callsAtError) << "the cobot was moved while it reported an error";
         EXPECT_EQ(c.CurrentJoints(), atError);
         EXPECT_TRUE(logs.ContainsPrefix(Level::ERROR, "Fairino: The cobot reports error 5.1"));
         EXPECT_NE(c.Published().hardwareStateText, "NoError");
         c.ReleaseJog();
         c.Tick(10);

         // The error goes; an enable without a reset is refused.
         CobotError(c, false);
         c.Tick(3);
         c.Command([&c] { c.robot->EnableMotors(true); }, 10);
         EXPECT_EQ(c.ServoCalls(), callsAtError);
         EXPECT_TRUE(logs.Contains(Level::WARN, "Fairino: Can not enable motors, the cobot reported error 5.1, "
                                                "reset first"));
         // A reset and an enable start at the cobot's joints.
         c.Command([&c] { c.robot->Reset(); });
         EnableAndJog(c);
     }},
    {"a joint jog released at speed", AwayFromHome,
     [](CobotUnderCycle& c, Logs&) {
         EnableAtStart(c);
         double const before = c.CurrentJoints()[0];
         c.Jog(0, 50.0f); // 90 degrees/s, reached after 1 s
         c.Tick(150);
         c.ReleaseJog(); // brakes from 90 degrees/s
         c.Tick(60);
         EXPECT_GT(c.CurrentJoints()[0] - before, 60.0) << "the jog did not move the cobot";
         ExpectStanding(c);
     }},
    {"a Cartesian jog released at speed", AwayFromHome,
     [](CobotUnderCycle& c, Logs&) {
         EnableAtStart(c);
         float const before = c.Published().posCartRobot(0, 3);
         c.Command([&c] { c.robot->SetMotionMode(MotionTypes::CartBase); }, 0);
         c.Jog(0, 100.0f); // x at 200 mm/s, reached after 0.4 s
         c.Tick(80);
         c.ReleaseJog();
         c.Tick(60);
         EXPECT_GT(std::fabs(c.Published().posCartRobot(0, 3) - before), 50.0f) << "the jog did not move the cobot";
         ExpectStanding(c);
         c.Command([&c] { c.robot->SetMotionMode(MotionTypes::Joint); }, 0);
     }},
    {"a program paused mid-move", AwayFromHome,
     [](CobotUnderCycle& c, Logs&) {
         EnableAtStart(c);
         InterruptTheMove(
             c, [&c] { c.robot->PauseProgram(Programs::IPO::USER); }, Programs::IPO::PAUSED);
     }},
    {"a program stopped mid-move", AwayFromHome,
     [](CobotUnderCycle& c, Logs&) {
         EnableAtStart(c);
         InterruptTheMove(
             c, [&c] { c.robot->StopProgram(Programs::IPO::USER); }, Programs::IPO::STOPPED);
     }},
    Resumed("a pause on the arc, a disable, a move by hand, an enable and a resume", Where::Arc,
            PauseDisableMoveByHandEnable),
    Resumed("a cobot error on the arc, a reset, an enable and a resume", Where::Arc, CobotErrorResetEnable),
    Resumed("a pause on the line, a disable, a move by hand, an enable and a resume", Where::Line,
            PauseDisableMoveByHandEnable),
    Resumed("a pause in the blend, a disable, a move by hand, an enable and a resume", Where::Blend,
            PauseDisableMoveByHandEnable),
    Resumed("a cobot error on the line, a reset, an enable and a resume", Where::Line, CobotErrorResetEnable),
    Resumed("a cobot error in the blend, a reset, an enable and a resume", Where::Blend, CobotErrorResetEnable),
    Resumed("a lost link on the line, its return, an enable and a resume", Where::Line, LostLinkReturnEnable),
    Resumed("a lost link in the blend, its return, an enable and a resume", Where::Blend, LostLinkReturnEnable),
    Resumed("a lost link on the arc, its return, an enable and a resume", Where::Arc, LostLinkReturnEnable),
    {"a lost link and its return", AwayFromHome,
     [](CobotUnderCycle& c, Logs& logs) {
         EnableAtStart(c);
         c.Jog(0, 25.0f);
         c.Tick(80);
         logs.Clear();
         // The cobot stops on its own when its stream ends.
         StopsOnItsOwn(c, [&c] { c.controller->SetLinkDown(true); });
         c.Tick(60);
         c.ReleaseJog(); // the client lets go during the outage
         c.Tick(300);
         EXPECT_EQ(c.protocol->GetConnectHeading(), "") << "a connection attempt would do nothing now";
         EXPECT_EQ(logs.Count(Level::ERROR), 1);
         EXPECT_TRUE(logs.ContainsPrefix(Level::ERROR, "Fairino: Lost the link to the cobot controller"));

         int const callsBeforeReturn = c.ServoCalls();
         std::vector<double> const atReturn = c.CurrentJoints();
         c.controller->SetLinkDown(false);
         c.Tick(250);
         EXPECT_EQ(c.ServoCalls(), callsBeforeReturn) << "the cobot moved after the link's return without an enable";
         EXPECT_EQ(c.CurrentJoints(), atReturn);
         EXPECT_FALSE(c.controller->IsServoActive()) << "the servo mode was not ended";
         EXPECT_EQ(logs.Count(Level::ERROR), 1);
         EXPECT_TRUE(logs.ContainsPrefix(Level::INFO, "Fairino: The link to the cobot controller is back"));
         EXPECT_NE(c.Published().hardwareStateText, "NoError");

         EnableAndJog(c);
     }},
};

TEST(RobotMasterFairinoCycle, EveryServoStartBeginsAtTheCobotsJointsAndErrorsAndLostLinksStopIt) {
    for (Sequence const& sequence : Sequences) {
        SCOPED_TRACE(sequence.name);
        Logs logs;
        CobotUnderCycle cobot(sequence.start);
        sequence.run(cobot, logs);
        EXPECT_TRUE(cobot.judge.Passed()) << cobot.judge.Report();
    }
}

} // namespace
} // namespace Tarvik

namespace Tarvik {
namespace {

// The cobot's controller reports no motor currents: a collision monitor on
// the cobot protocol would measure zero force in every cycle. The start says
// so, in the log and to the clients; a cobot without one starts silently.
TEST(RobotMasterFairinoDynamics, ACollisionMonitorThatCanNotMeasureIsWarnedAboutAtStart) {
    std::string const dynamic = "    <Dynamic DynamicType='3Axis' LogIntervalFile='-1' StartDelay='0'><Lagrangian3Axes/>"
                                "<DynamicAxis AxisIndex='1' StopEnabled='true' StopForce='40'/></Dynamic>\n";
    char const* const warning = "RobotMaster: The collision monitor can not act on the Fairino protocol: the cobot "
                                "reports no motor currents, so its collision stop never fires and its force jog "
                                "never moves";
    for (bool withMonitor : {true, false}) {
        SCOPED_TRACE(withMonitor ? "with a collision monitor" : "without one");
        Logs logs;
        std::vector<std::string> shown;
        StateSingleton::m_Instance.serverMessageHook = [&shown](std::string const& text) { shown.push_back(text); };
        Tarvik::Test::RobotDataRoot root;
        std::string ini = Tarvik::Test::FairinoCobotIni();
        if (withMonitor) {
            ini.insert(ini.rfind("</Robot>"), dynamic);
        }
        root.Write("FR5Collision.xml", ini);
        auto controller = std::make_shared<Hardware::Fairino::FRRobotSimulated>();
        auto handle = std::make_shared<std::unique_ptr<Hardware::Fairino::FRRobot>>(
            Hardware::FairinoTest::HandleOnto(controller));
        Tarvik::Test::ClockedRobot robot{false};
        robot->cobotControllerFactory = [handle] { return std::move(*handle); };
        robot->Init("FR5Collision", "FR5Collision", "FR5Collision.xml");
        StateSingleton::m_Instance.serverMessageHook = nullptr;
        EXPECT_EQ(logs.Contains(Level::WARN, warning), withMonitor);
        EXPECT_EQ(std::count(shown.begin(), shown.end(), std::string(warning).substr(13)), withMonitor ? 1 : 0);
    }
}

} // namespace
} // namespace Tarvik
