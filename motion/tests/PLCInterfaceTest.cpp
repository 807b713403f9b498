// The PLC interface in the control cycle: status outputs, inputs that act on
// rising edges, the one-button start and stop with their lock-out, the
// shutdown input, the conveyor switches, and the PLC triggers with their
// list shared between the cycle and client threads.

#include "motion/tests/ReferencingTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace Tarvik {
namespace {

using Logging::LogLevel;
using PLCTrigger::PLCInterfaceTrigger;
using Programs::IPO;
using std::chrono::milliseconds;
using Test::ReferencingRobot;

// Input channels of the PLC interface in these tests.
constexpr int EnableIn = 0, PlayIn = 1, PauseIn = 2, RefIn = 3, ShutdownIn = 4, AltStartIn = 5, AltStopIn = 6;

struct PLCRobot : ReferencingRobot {
    // `highAtStart`: inputs that are already high when the interface is first serviced.
    explicit PLCRobot(std::vector<int> const& highAtStart = {}) {
        for (int channel : highAtStart) {
            Input(channel, true);
        }
        StateSingleton& s = StateSingleton::m_Instance;
        s.PLCActive = true;
        s.EnableNumber = EnableIn;
        s.PlayNumber = PlayIn;
        s.PauseNumber = PauseIn;
        s.RequestReferenceNumber = RefIn;
        s.ShutdownNumber = ShutdownIn;
        s.AltStartNumber = AltStartIn;
        s.AltStopNumber = AltStopIn;
        robot->requestShutdown = [this](Shutdown::Request request) { shutdowns.push_back(request); };
        Tick(2); // connected cycles
        LoadRunnable("main.xml");
        robot->ipo.replayMode = IPO::SINGLE;
    }
    void Input(int channel, bool level) { robot->workingState.digitalInputs[channel] = level; }
    // One press: high for a cycle, then low for a cycle.
    void Press(int channel) {
        Input(channel, true);
        Tick();
        Input(channel, false);
        Tick();
    }
    bool Sent(std::string const& text) const {
        return std::find(messages.begin(), messages.end(), text) != messages.end();
    }

    std::vector<Shutdown::Request> shutdowns;
};

// The differential platform "Cart" and the mission "tour.xml", one wait of
// 10 s, in the data folder of the system state's root.
void WriteCartAndTour() {
    std::filesystem::path const data = StateSingleton::m_Instance.rootPath / "Data";
    std::filesystem::create_directories(data / "MobilePlatforms");
    std::filesystem::create_directories(data / "Missions");
    std::ofstream(data / "MobilePlatforms" / "Cart.xml")
        << "<MobilePlatform><Drive PlatformWidth='400' WheelRadius='80' GearScale='10'/>"
           "<CANids ID1='1' ID2='2'/></MobilePlatform>";
    std::ofstream(data / "Missions" / "tour.xml") << "<Program><Wait Nr='1' Type='Time' Seconds='10'/></Program>";
}

TEST(PLCInterfaceOutputs, ReportFaultProgramAndReferencing) {
    PLCRobot r;
    StateSingleton& s = StateSingleton::m_Instance;
    s.NoFaultNumber = 3;
    s.FaultNumber = 4;
    s.ProgramRunningNumber = 10;
    s.ProgramNotRunningNumber = 11;
    s.RobotIsReferenced = 12;
    bool const* out = r.robot->workingState.digitalOutputs;

    r.Tick(2);
    ASSERT_EQ(r.robot->workingState.hardwareStateText, "NoError");
    EXPECT_TRUE(out[3]);
    EXPECT_FALSE(out[4]);
    EXPECT_FALSE(out[10]);
    EXPECT_TRUE(out[11]);
    EXPECT_FALSE(out[12]);

    r.protocol->ReferenceAll();
    r.robot->StartProgram();
    r.Tick();
    EXPECT_TRUE(out[10]);
    EXPECT_FALSE(out[11]);
    EXPECT_TRUE(out[12]);

    r.robot->StopProgram(IPO::USER);
    r.protocol->EnableMotors(false); // any other status text is a fault
    r.Tick(2);
    EXPECT_FALSE(out[3]);
    EXPECT_TRUE(out[4]);
    EXPECT_FALSE(out[11]);
}

TEST(PLCInterfaceInputs, ActOnceOnRisingEdgesAfterTwoConnectedCycles) {
    PLCRobot r({PlayIn});
    r.protocol->ReferenceAll();
    // High from the start: no edge, however long it stays high.
    r.Tick(5);
    EXPECT_FALSE(r.robot->ipo.running);
    r.Input(PlayIn, false);
    r.Tick();
    r.Input(PlayIn, true);
    r.Tick(5);
    EXPECT_TRUE(r.robot->ipo.running);
    EXPECT_TRUE(r.logs.Contains(LogLevel::INFO, "PLCInterface: Play"));
    EXPECT_TRUE(r.Sent("PLC: Play"));

    // Pause pauses, Pause again continues, Play stops, Pause on a stopped program does nothing.
    r.Press(PauseIn);
    EXPECT_EQ(r.robot->ipo.GetRunState(), IPO::PAUSED);
    r.Press(PauseIn);
    EXPECT_EQ(r.robot->ipo.GetRunState(), IPO::RUNNING);
    EXPECT_TRUE(r.Sent("PLC: Continue"));
    r.Input(PlayIn, false);
    r.Tick();
    r.Press(PlayIn);
    EXPECT_EQ(r.robot->ipo.GetRunState(), IPO::STOPPED);
    EXPECT_EQ(r.robot->ipo.lastStopReason, IPO::PLC);
    r.logs.Clear();
    r.Press(PauseIn);
    EXPECT_EQ(r.robot->ipo.GetRunState(), IPO::STOPPED);
    EXPECT_FALSE(r.logs.Contains(LogLevel::INFO, "PLCInterface: Continue"));

    // An inactive interface leaves the inputs alone.
    StateSingleton::m_Instance.PLCActive = false;
    r.Press(PlayIn);
    EXPECT_FALSE(r.robot->ipo.running);
}

TEST(PLCInterfaceInputs, InputsBeforeTheSecondConnectedCycleDoNothing) {
    ReferencingRobot r;
    StateSingleton::m_Instance.PLCActive = true;
    StateSingleton::m_Instance.EnableNumber = EnableIn;
    r.protocol->EnableMotors(false);
    r.protocol->Disconnect();
    r.robot->connectedCycles = 0;
    r.robot->plcEdges[RobotMaster::PLCEnable] = false;
    r.robot->workingState.digitalInputs[EnableIn] = true;
    r.Tick(3);
    EXPECT_FALSE(r.protocol->IsMotorsEnabled());
    EXPECT_EQ(r.robot->connectedCycles, 0);
}

TEST(PLCInterfaceInputs, EnableResetReferenceAndShutdown) {
    PLCRobot r;
    r.protocol->EnableMotors(false);
    r.Press(EnableIn);
    EXPECT_TRUE(r.protocol->IsMotorsEnabled());
    EXPECT_TRUE(r.Sent("PLC: Enable"));
    r.Press(EnableIn);
    EXPECT_TRUE(r.logs.Contains(LogLevel::INFO, "PLCInterface: Reset"));

    r.protocol->EnableMotors(true);
    r.Press(RefIn);
    EXPECT_TRUE(r.Sent("PLC: RefAll"));
    EXPECT_EQ(r.protocol->referenceResets, 1);

    // A detected E-stop blocks the request with its log line alone.
    r.robot->simulation = false;
    r.robot->eStopDInChannel = 20;
    r.robot->eStopLastLevel = false;
    r.Input(20, false);
    int const resets = r.protocol->referenceResets;
    r.Press(RefIn);
    EXPECT_TRUE(r.logs.Contains(LogLevel::INFO, "PLCInterface: Reference all requested but E-Stop detected"));
    EXPECT_EQ(r.protocol->referenceResets, resets);

    // Shutdown asks no E-stop: it is handed to the main thread.
    r.robot->ipo.Start();
    r.Press(ShutdownIn);
    EXPECT_EQ(r.shutdowns, std::vector<Shutdown::Request>{Shutdown::Request::PowerOff});
    EXPECT_FALSE(r.robot->ipo.running);
    EXPECT_TRUE(r.Sent("PLC: Shutdown"));
}

TEST(PLCInterfaceAltStart, WalksFromErrorToARunningProgramOneStagePerPress) {
    PLCRobot r;
    r.protocol->SetAxisFlags(0x08); // an error flag besides "not enabled"
    ASSERT_TRUE(r.protocol->GetCombinedState()->IsError());

    auto press = [&] {
        r.Press(AltStartIn);
        r.robot.now += milliseconds(600);
    };
    press();
    EXPECT_TRUE(r.Sent("PLC: Reset/Enable"));
    EXPECT_TRUE(r.protocol->IsMotorsEnabled());

    r.protocol->EnableMotors(false);
    press();
    EXPECT_TRUE(r.logs.Contains(LogLevel::INFO, "PLCInterface: AltStart - Enable"));
    EXPECT_TRUE(r.protocol->IsMotorsEnabled());

    // Not referenced and referencing mandatory: reference all.
    r.protocol->completeAtOnce = false;
    StateSingleton::m_Instance.JointToRef[0] = 0;
    StateSingleton::m_Instance.RefDelay[1] = 100; // the sequence waits after joint 0
    press();
    EXPECT_TRUE(r.logs.Contains(LogLevel::INFO, "PLCInterface: AltStart - RefAll"));
    ASSERT_TRUE(r.robot->referenceAllRunning);
    press();
    EXPECT_TRUE(r.Sent("RefAll already running"));

    r.protocol->ReferenceAll();
    StateSingleton::m_Instance.RefDelay[1] = 0;
    r.Tick(2);
    ASSERT_FALSE(r.robot->referenceAllRunning);
    press();
    EXPECT_TRUE(r.logs.Contains(LogLevel::INFO, "PLCInterface: AltStart - StartProgram"));
    EXPECT_TRUE(r.robot->ipo.running);
    r.logs.Clear();
    press();
    EXPECT_TRUE(r.robot->ipo.running);
    EXPECT_FALSE(r.logs.Contains(LogLevel::INFO, "PLCInterface: AltStart - StartProgram"));
}

TEST(PLCInterfaceAltStart, PressesWithinHalfASecondOfTheLastAcceptedOneAreIgnored) {
    struct Case {
        int second;       // input of the second press
        milliseconds gap; // between the presses
        bool secondActs;
    };
    for (Case const c : {Case{AltStopIn, milliseconds(300), false}, Case{AltStopIn, milliseconds(600), true},
                         Case{AltStartIn, milliseconds(300), false}, Case{AltStartIn, milliseconds(600), true}}) {
        PLCRobot r;
        r.protocol->ReferenceAll();
        r.protocol->EnableMotors(false);
        r.Press(AltStartIn); // accepted: enables
        ASSERT_TRUE(r.protocol->IsMotorsEnabled());
        r.robot.now += c.gap - milliseconds(2 * r.robot->cycleTimeMs);
        if (c.second == AltStopIn) {
            r.robot->ipo.Start(); // AltStop pauses it; AltStart starts the stopped one
        }
        r.Press(c.second);
        bool const acted = c.second == AltStopIn
                               ? r.robot->ipo.GetRunState() == IPO::PAUSED
                               : r.logs.Contains(LogLevel::INFO, "PLCInterface: AltStart - StartProgram");
        EXPECT_EQ(acted, c.secondActs) << c.gap.count();
    }
}

TEST(PLCInterfaceAltStop, PausesThenStopsThenResets) {
    PLCRobot r;
    r.robot->ipo.Start();
    for (IPO::RunState expected : {IPO::PAUSED, IPO::STOPPED}) {
        r.Press(AltStopIn);
        EXPECT_EQ(r.robot->ipo.GetRunState(), expected);
        r.robot.now += milliseconds(600);
    }
    r.Press(AltStopIn);
    EXPECT_TRUE(r.Sent("PLC: Reset"));
    EXPECT_TRUE(r.logs.Contains(LogLevel::INFO, "RobotMaster: Resetting Joints"));
}

TEST(PLCInterfaceConveyor, EndSwitchClearsItsOutputAfterTheOutputsWereSent) {
    PLCRobot r;
    StateSingleton::m_Instance.ConveyorEndSwitchBack = 9;
    r.robot->SetManualDOut(9, true);
    r.Input(9, true);
    r.Tick();
    EXPECT_FALSE(r.robot->GetDOut(9));
}

TEST(PLCTriggers, ListHoldsTenAndClears) {
    RobotMaster robot(0, true);
    Tarvik::Test::LogCapture logs;
    for (int i = 0; i < 11; ++i) {
        robot.AddPLCTrigger(PLCInterfaceTrigger(true, PLCInterfaceTrigger::DIn, i, PLCInterfaceTrigger::Program,
                                                "p" + std::to_string(i) + ".xml"));
    }
    EXPECT_EQ(robot.GetPLCTriggers().size(), 10u);
    EXPECT_EQ(robot.GetPLCTriggers().back().fileName, "p9.xml");
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Can not add more than 10 PLC triggers"));
    robot.ClearPLCTriggers();
    EXPECT_TRUE(robot.GetPLCTriggers().empty());
}

TEST(PLCTriggers, FireOncePerRisingEdgeWithinTheirFolder) {
    PLCRobot r;
    StateSingleton::m_Instance.PLCActive = false; // triggers work without the PLC interface
    r.robot->AddPLCTrigger(
        PLCInterfaceTrigger(true, PLCInterfaceTrigger::GSig, 99, PLCInterfaceTrigger::Program, "pick.xml"));
    r.robot->AddPLCTrigger(
        PLCInterfaceTrigger(true, PLCInterfaceTrigger::DIn, 7, PLCInterfaceTrigger::Program, "../../etc/x.xml"));
    r.robot->AddPLCTrigger(
        PLCInterfaceTrigger(true, PLCInterfaceTrigger::DIn, 8, PLCInterfaceTrigger::Mission, "../outside.xml"));

    r.Tick(); // low once: the triggers see the next rise
    r.robot->SetGlobalSignal(99, true);
    r.Tick(3);
    EXPECT_EQ(r.robot->ipo.GetMainProgramFile(), "pick.xml");
    EXPECT_TRUE(r.logs.Contains(LogLevel::INFO, "RobotMaster: PLC-Interface - Trigger 0 detected!"));
    r.robot->ipo.DeleteAll();
    r.Tick(3); // still high: no second start
    EXPECT_EQ(r.robot->ipo.GetMainProgramFile(), "");

    // Names that leave their folder are refused.
    r.logs.Clear();
    r.Input(7, true);
    r.Input(8, true);
    r.Tick();
    EXPECT_TRUE(r.robot->ipo.programs.empty());
    EXPECT_TRUE(r.robot->ipoPltf.getProgramFile().empty());
    EXPECT_EQ(r.logs.Count(LogLevel::ERROR), 2);

    // After clearing, a rising signal starts nothing.
    r.robot->ClearPLCTriggers();
    r.robot->SetGlobalSignal(99, false);
    r.Tick();
    r.robot->SetGlobalSignal(99, true);
    r.Tick();
    EXPECT_EQ(r.robot->ipo.GetMainProgramFile(), "");
}

TEST(PLCTriggerConcurrency, ClientsChangeTheListWhileTheCycleRuns) {
    PLCRobot r;
    std::atomic<bool> stop{false};
    std::thread client([&] {
        for (int i = 0; i < 300 && !stop; ++i) {
            r.robot->AddPLCTrigger(
                PLCInterfaceTrigger(true, PLCInterfaceTrigger::DIn, i % 64, PLCInterfaceTrigger::Program, "a.xml"));
            if (r.robot->GetPLCTriggers().size() > 10) {
                ADD_FAILURE() << "more than ten triggers";
            }
            if (i % 7 == 0) {
                r.robot->ClearPLCTriggers();
            }
        }
    });
    for (int i = 0; i < 300; ++i) {
        r.robot->tick();
    }
    stop = true;
    client.join();
    EXPECT_LE(r.robot->GetPLCTriggers().size(), 10u);
}

TEST(PLCInterfaceMission, TheStartMissionInputStartsAndStopsTheMission) {
    PLCRobot r;
    WriteCartAndTour();
    r.robot->SetMobilePlatform("Differential", "Cart", "", "tour.xml", false);
    r.robot->hardwareProtocol->referencingMandatory = false;
    StateSingleton::m_Instance.StartMissionNumber = 12;
    r.Tick(); // low once: the input acts on its next rise
    r.Press(12);
    // The start waits for a cycle without the edge in which the motors are enabled.
    r.TickUntil([&] { return r.robot->ipoPltf.running.load(); }, 20);
    EXPECT_TRUE(r.Sent("PLC: Start"));
    r.Press(12);
    EXPECT_FALSE(r.robot->ipoPltf.running);
    EXPECT_TRUE(r.Sent("PLC: Stop"));
}

} // namespace
} // namespace Tarvik

namespace Tarvik {
namespace {

// A platform under the PLC robot and a mission the trigger starts.
TEST(PLCTriggers, AMissionTriggerStartsTheLoadedMission) {
    PLCRobot r;
    StateSingleton::m_Instance.PLCActive = false;
    WriteCartAndTour();
    r.robot->runInBackground = [](std::function<void()> job) { job(); };
    r.robot->SetMobilePlatform("Differential", "Cart", "", "", false);
    r.robot->AddPLCTrigger(
        PLCInterfaceTrigger(true, PLCInterfaceTrigger::DIn, 8, PLCInterfaceTrigger::Mission, "/x/Missions/tour.xml"));
    r.Tick();
    r.Input(8, true);
    r.Tick(2);
    EXPECT_EQ(r.robot->ipoPltf.getProgramFile(), "tour.xml");
    EXPECT_TRUE(r.robot->ipoPltf.running);
    EXPECT_TRUE(r.logs.Contains(LogLevel::INFO, "IPOPltf: Starting program with 1 points"));
}

} // namespace
} // namespace Tarvik
