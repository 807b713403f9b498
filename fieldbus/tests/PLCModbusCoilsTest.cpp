// Coils and discrete inputs with a libmodbus client against the simulated arm.

#include "fieldbus/tests/ModbusTestSupport.h"
#include "kinematics/KinematicState.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Tarvik::Modbus {
namespace {

using Logging::LogLevel;
using Programs::IPO;
using Test::LogCapture;
using Test::Plc;
using Test::PlcSystem;
using Test::PlcWaitUntil;

constexpr char const* HoldProgram =
    "  <Joint Nr=\"1\" a1=\"10\" a2=\"30\" a3=\"60\" a5=\"45\" velPercent=\"100\" acc=\"100\" smooth=\"0\" "
    "AbortCondition=\"false\"/>\n"
    "  <Wait Nr=\"2\" Type=\"Time\" Seconds=\"5\"/>\n";

// Loads a program by name through the holding registers and waits for the load.
void LoadByName(PlcSystem& system, Plc& plc, std::string const& name) {
    plc.WriteText(267, name);
    ASSERT_TRUE(PlcWaitUntil([&] { return system.robot->ipo.IsProgramLoaded(); }));
}

TEST(PLCModbusCoils, MotorCoilTogglesOnRisingEdgesOnly) {
    PlcSystem system;
    Plc plc(system.port);
    EXPECT_EQ(plc.Coil(53), 1);
    plc.WriteCoil(53, false);
    LogCapture log;
    plc.WriteCoil(53, true);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Modbus: Disable motors requested"));
    system.Tick();
    EXPECT_EQ(plc.Coil(53), 0);
    EXPECT_EQ(plc.Input(2005), 0);
    // The coil now reads 0 but the last write left 1: writing 1 again is no edge.
    log.Clear();
    plc.WriteCoil(53, true);
    EXPECT_FALSE(log.Contains(LogLevel::INFO, "Modbus: Reset+Enable motors requested"));
    plc.Pulse(2005);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Modbus: Reset+Enable motors requested"));
    system.Tick();
    EXPECT_EQ(plc.Coil(53), 1);
}

TEST(PLCModbusCoils, CoilEdgesStartPauseAndStopAProgram) {
    PlcSystem system;
    system.WriteProgram("hold.xml", HoldProgram);
    Plc plc(system.port);
    LoadByName(system, plc, "hold.xml");
    EXPECT_EQ(plc.Coil(120), 1);
    EXPECT_EQ(plc.Coils(122, 3), (std::vector<uint8_t>{0, 0, 1}));
    plc.Pulse(122);
    EXPECT_EQ(system.robot->ipo.GetRunState(), IPO::RUNNING);
    EXPECT_EQ(plc.Coils(122, 3), (std::vector<uint8_t>{1, 0, 0}));
    EXPECT_EQ(plc.Input(2028), 1);
    system.Tick(20);
    EXPECT_EQ(plc.Coil(112), 1); // moving
    // A pause is no fault: the arm brakes along its path, then the program
    // pauses.
    plc.Pulse(123);
    EXPECT_TRUE(system.TickUntil([&] { return system.robot->ipo.GetRunState() == IPO::PAUSED; }));
    EXPECT_EQ(plc.Inputs(122, 3), (std::vector<uint8_t>{0, 1, 0}));
    EXPECT_EQ(plc.InputAt(266), 7); // paused by MODBUS
    plc.Pulse(2028);
    EXPECT_EQ(system.robot->ipo.GetRunState(), IPO::RUNNING);
    plc.Pulse(2030);
    EXPECT_TRUE(system.TickUntil([&] { return system.robot->ipo.GetRunState() == IPO::STOPPED; }));
    EXPECT_EQ(system.robot->ipo.GetLastStopReason(), IPO::MODBUS);
    // Unloading through coil 135.
    plc.Pulse(135);
    EXPECT_EQ(plc.Coil(120), 0);
}

TEST(PLCModbusCoils, ResetAndReferencingReachTheArm) {
    PlcSystem system;
    Plc plc(system.port);
    // The simulated axes come up referenced: forget it.
    for (unsigned i = 0; i < 6; ++i) {
        system.robot->hardwareProtocol->GetRobotAxis(i)->referenced = false;
    }
    system.Tick(2);
    EXPECT_EQ(plc.Coil(60), 0);
    EXPECT_EQ(plc.Coils(61, 12), std::vector<uint8_t>(12, 0));
    LogCapture log;
    plc.Pulse(52);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Modbus: Reset requested"));
    plc.Pulse(61);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Modbus: Reference joint 1 requested"));
    ASSERT_TRUE(system.TickUntil([&] { return plc.Coil(61) == 1; }));
    EXPECT_EQ(plc.Coil(62), 0);
    for (int coil = 2009; coil <= 2013; ++coil) {
        plc.Pulse(coil);
    }
    ASSERT_TRUE(system.TickUntil([&] { return plc.Coil(60) == 1; }));
    EXPECT_EQ(plc.Coils(61, 12), (std::vector<uint8_t>{1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(plc.Inputs(2007, 10), (std::vector<uint8_t>{1, 1, 1, 1, 1, 1, 1, 0, 0, 0}));
    plc.Pulse(60);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Modbus: Reference all joints requested"));
    system.Tick(5);
    EXPECT_EQ(plc.Coil(60), 1);
}

// A Reset from the PLC while the bus is still coming up waits for the
// joints: carried out once the bus is up, from where the arm stands (its
// home position), never on the protocol's zeros.
TEST(PLCModbusCoils, AResetBeforeTheBusIsUpIsCarriedOutOnceTheJointsAreMeasured) {
    PlcSystem system({}, false);
    Plc plc(system.port);
    LogCapture log;
    plc.Pulse(52);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Modbus: Reset requested"));
    system.Tick(3);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "RobotMaster: The joints are not measured yet, the reset waits for them"));
    EXPECT_FALSE(log.Contains(LogLevel::INFO, "RobotMaster: Resetting Joints"));
    EXPECT_FALSE(log.Contains(LogLevel::INFO, "Simulation: resetting errors"));
    system.robot->hardwareProtocol->Connect();
    system.Tick(3);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "RobotMaster: Resetting Joints"));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Simulation: resetting errors"));
    EXPECT_FALSE(log.Contains(LogLevel::INFO, "RobotMaster: No joints measured yet, the set-points stay"));
    DataTypes::RobotState state;
    system.robot->UpdateRobotState(state);
    float const home[6] = {0, 30, 60, 0, 45, 0};
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(state.posJointSetPoint[i], home[i], 0.001) << "A" << i + 1;
        EXPECT_NEAR(state.posJointCurrent[i], home[i], 0.001) << "A" << i + 1;
    }
}

TEST(PLCModbusCoils, MoveToCoilsMoveTheArmJointWiseAndLinearly) {
    PlcSystem system;
    Plc plc(system.port);
    // Joint target J1 = 20 degrees, the others as the home position.
    double const home[6] = {0, 30, 60, 0, 45, 0};
    for (int j = 0; j < 6; ++j) {
        plc.WritePair(142 + 2 * j, static_cast<int32_t>(std::lround((j == 0 ? 20.0 : home[j]) * 100)));
    }
    plc.WriteRegister(180, 1000); // speed 100
    plc.Pulse(103);
    ASSERT_TRUE(system.robot->ipoMoveTo.IsProgramLoaded());
    ASSERT_TRUE(system.TickUntil([&] { return system.robot->ipoMoveTo.GetRunState() == IPO::STOPPED; }));
    system.Tick();
    std::vector<uint16_t> const setPoints = plc.Holding(2044, 24);
    EXPECT_NEAR(Plc::PairOf(setPoints, 0), 2000, 2);
    EXPECT_NEAR(Plc::PairOf(setPoints, 2), 3000, 2);
    EXPECT_EQ(plc.InputRegisters(142, 24), setPoints);

    // Linear: 20 mm up from where the tool is, same orientation.
    std::vector<uint16_t> const tcp = plc.Holding(2032, 12);
    int32_t const z = Plc::PairOf(tcp, 4);
    for (int k = 0; k < 6; ++k) {
        plc.WritePair(130 + 2 * k, k == 2 ? z + 2000 : Plc::PairOf(tcp, 2 * static_cast<std::size_t>(k)));
    }
    EXPECT_EQ(plc.Holding(2068, 12), plc.Holding(130, 12)); // the targets' mirror
    plc.Pulse(2018);
    ASSERT_TRUE(system.robot->ipoMoveTo.IsProgramLoaded());
    ASSERT_TRUE(system.TickUntil([&] { return system.robot->ipoMoveTo.GetRunState() == IPO::STOPPED; }));
    system.Tick();
    std::vector<uint16_t> const after = plc.InputRegisters(130, 12);
    EXPECT_NEAR(Plc::PairOf(after, 4), z + 2000, 5);
    EXPECT_NEAR(Plc::PairOf(after, 0), Plc::PairOf(tcp, 0), 5);
}

TEST(PLCModbusCoils, OnlyTheFirstMoveCoilOfABlockInARequestCounts) {
    PlcSystem system;
    Plc plc(system.port);
    plc.WriteCoils(100, {0, 1, 0});
    EXPECT_FALSE(system.robot->ipoMoveTo.IsProgramLoaded());
    plc.WriteCoil(101, false);
    plc.WriteCoil(101, true); // relative move of 0 in the base frame
    EXPECT_TRUE(system.robot->ipoMoveTo.IsProgramLoaded());
    // The MoveTo stop coil.
    plc.Pulse(107);
    EXPECT_EQ(system.robot->ipoMoveTo.GetRunState(), IPO::STOPPED);
}

TEST(PLCModbusCoils, PowerOffCoilsReachTheShutdownAction) {
    PlcSystem system;
    Plc plc(system.port);
    LogCapture log;
    plc.Pulse(51);
    EXPECT_EQ(system.shutdownRequests.load(), 1);
    EXPECT_EQ(system.lastShutdownRequest.load(), static_cast<int>(Shutdown::Request::PowerOff));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Modbus: Shutdown requested"));
    plc.WriteCoil(51, true); // no new edge
    EXPECT_EQ(system.shutdownRequests.load(), 1);
    plc.Pulse(2003);
    EXPECT_EQ(system.shutdownRequests.load(), 2);
}

TEST(PLCModbusCoils, KinematicErrorsLatchUntilThePlcClearsThem) {
    PlcSystem system;
    Plc plc(system.port);
    // A published state without error latches 2044 through the state updater.
    system.Tick();
    ASSERT_TRUE(PlcWaitUntil([&] { return plc.Coil(2044) == 1; }));
    system.server.LatchKinematicState(13);
    EXPECT_EQ(plc.Coils(2043, 7), (std::vector<uint8_t>{1, 1, 0, 0, 0, 0, 1}));
    EXPECT_EQ(plc.Inputs(2043, 7), (std::vector<uint8_t>{1, 1, 0, 0, 0, 0, 1}));
    plc.WriteCoil(2049, false);
    EXPECT_EQ(plc.Coil(2049), 0);
    EXPECT_EQ(plc.Input(2049), 0);
    EXPECT_EQ(plc.Coil(2043), 1);
    system.server.LatchKinematicState(-1);
    system.server.LatchKinematicState(30);
    EXPECT_EQ(plc.Input(2045), 1);
    EXPECT_EQ(plc.Input(2057), 1);
    plc.Pulse(2042);
    EXPECT_EQ(plc.Inputs(2043, 21), std::vector<uint8_t>(21, 0));
    EXPECT_EQ(plc.Coils(2043, 21), std::vector<uint8_t>(21, 0));
}

TEST(PLCModbusCoils, AnErrorPublishedForOneCycleOnlyIsLatched) {
    PlcSystem system;
    Plc plc(system.port);
    plc.Pulse(2042);
    // While the hardware is busy the cycle publishes its working state as it
    // stands: the error for one cycle, then a run of cycles without error.
    system.robot->hardwareBusy = true;
    system.robot->workingState.kinematicState = Kinematic::ErrJointRollover;
    system.Tick();
    system.robot->workingState.kinematicState = Kinematic::KinematicNormal;
    system.Tick(50);
    system.robot->hardwareBusy = false;
    ASSERT_TRUE(PlcWaitUntil([&] { return plc.Coil(2063) == 1; }));
    EXPECT_EQ(plc.Input(2063), 1);
    ASSERT_TRUE(PlcWaitUntil([&] { return plc.Coil(2044) == 1; }));
    EXPECT_EQ(plc.Coils(2043, 2), (std::vector<uint8_t>{1, 1}));
    EXPECT_EQ(plc.Inputs(2045, 18), std::vector<uint8_t>(18, 0));
}

// A motion its planning refuses before the arm moves latches the bits of
// the same error met while moving: 2043 and the kind's own bit.
TEST(PLCModbusCoils, AMotionRefusedAtPlanningLatchesTheBitsOfItsError) {
    struct Case {
        char const* name;
        char const* body;
        int bit;
    };
    Case const cases[] = {
        {"a joint move beyond A2's limit",
         "<Joint Nr=\"1\" a1=\"0\" a2=\"150\" a3=\"60\" a4=\"0\" a5=\"45\" a6=\"0\" velPercent=\"100\" "
         "acc=\"100\" smooth=\"0\" AbortCondition=\"false\"/>\n",
         2050},
        {"a linear move out of reach",
         "<Linear Nr=\"1\" x=\"2000\" y=\"0\" z=\"500\" a=\"0\" b=\"90\" c=\"0\" vel=\"250\" acc=\"100\" "
         "smooth=\"0\" AbortCondition=\"false\"/>\n",
         2052},
    };
    PlcSystem system;
    Plc plc(system.port);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        plc.Pulse(2042);
        ASSERT_EQ(plc.Coils(2043, 21), std::vector<uint8_t>(21, 0));
        system.WriteProgram("refused.xml", c.body);
        ASSERT_EQ(system.robot->LoadProgramAndStart("refused.xml"), Programs::IPO::LoadAccepted);
        ASSERT_TRUE(system.TickUntil([&] { return system.robot->ipo.GetRunState() == Programs::IPO::STOPPED; }));
        system.Tick(3);
        ASSERT_TRUE(PlcWaitUntil([&] { return plc.Coil(2043) == 1; }));
        std::vector<uint8_t> expected(21, 0);
        expected[0] = 1;
        expected[static_cast<std::size_t>(c.bit - 2043)] = 1;
        std::vector<uint8_t> latched = plc.Coils(2043, 21);
        latched[1] = 0; // 2044: the states without error before and after
        EXPECT_EQ(latched, expected);
    }
}

TEST(PLCModbusCoils, SignalAndOutputCoilsApplyOnEveryWrite) {
    PlcSystem system;
    Plc plc(system.port);
    plc.WriteCoils(200, {1, 0, 1, 0, 0, 0, 0, 0, 0, 1});
    plc.WriteCoils(302, {1});
    system.Tick(2);
    DataTypes::RobotState const state = system.Published();
    EXPECT_TRUE(state.globalSignals[0]);
    EXPECT_FALSE(state.globalSignals[1]);
    EXPECT_TRUE(state.globalSignals[9]);
    EXPECT_TRUE(state.digitalOutputs[2]);
    EXPECT_EQ(plc.Inputs(200, 10), (std::vector<uint8_t>{1, 0, 1, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(plc.Input(302), 1);
    // Set again from elsewhere, the same coil values apply once more.
    system.robot->SetGlobalSignal(0, false);
    system.Tick();
    plc.WriteCoils(200, {1});
    system.Tick();
    EXPECT_TRUE(system.Published().globalSignals[0]);
}

TEST(PLCModbusCoils, StatusBitsOfModulesAndKinematics) {
    PlcSystem system;
    Plc plc(system.port);
    std::vector<uint8_t> const status = plc.Inputs(20, 11);
    EXPECT_EQ(status[0], 1); // no module error
    EXPECT_EQ(std::count(status.begin() + 1, status.end(), 1), 0);
    EXPECT_EQ(plc.Input(37), 1);
    EXPECT_EQ(plc.Inputs(38, 7), std::vector<uint8_t>(7, 0));
    EXPECT_EQ(plc.Input(2000), 1);
    EXPECT_EQ(plc.Input(2001), 1);
    EXPECT_EQ(plc.Coils(10, 5), (std::vector<uint8_t>{1, 0, 0, 0, 0}));
    // The byte-order coil is plain storage.
    plc.WriteCoil(150, true);
    EXPECT_EQ(plc.Coil(150), 1);
}

} // namespace
} // namespace Tarvik::Modbus
