// Holding and input registers with a libmodbus client against the simulated arm.

#include "fieldbus/tests/ModbusTestSupport.h"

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

// `swapped` must match the byte order the text was written with; the logic program's name below is
// written and read with true.
std::string TextOf(std::vector<uint16_t> const& registers, bool swapped = false) {
    return ModbusServer::StringFromRegisters(registers.data(), static_cast<unsigned short>(registers.size()), swapped);
}

// The override travels in hundredths of a percent: 5000 is 50.0 and 10000 is 100.0. Registers 187
// and 2105 reach the same value, so a write through one is read back through the other.
TEST(PLCModbusRegisters, OverrideIsClampedAndSmallChangesAreIgnored) {
    PlcSystem system;
    Plc plc(system.port);
    EXPECT_EQ(plc.HoldingAt(187), 10000);
    plc.WriteRegister(187, 5000);
    EXPECT_FLOAT_EQ(system.robot->velocityOverride.load(), 50.0f);
    LogCapture log;
    // 5005 would be 50.05 percent, a step of 0.05 that is too small to be taken over. The missing
    // save message shows that no save was tried either.
    plc.WriteRegister(187, 5005);
    EXPECT_FLOAT_EQ(system.robot->velocityOverride.load(), 50.0f);
    EXPECT_FALSE(log.Contains(LogLevel::ERROR, "Modbus: Could not save project, no project manager"));
    // 20000 asks for 200 percent and is clamped to 100. This change counts, so the save is tried
    // and logs its error, which also proves that the absence checked above was not just a message
    // that cannot appear here.
    plc.WriteRegister(2105, 20000);
    EXPECT_FLOAT_EQ(system.robot->velocityOverride.load(), 100.0f);
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Modbus: Could not save project, no project manager"));
    EXPECT_EQ(plc.HoldingAt(2105), 10000);
}

TEST(PLCModbusRegisters, RunReplayAndMotionModeCommands) {
    PlcSystem system;
    system.WriteProgram("hold.xml", "  <Wait Nr=\"1\" Type=\"Time\" Seconds=\"5\"/>\n");
    Plc plc(system.port);
    plc.WriteText(267, "hold.xml");
    // The load goes on after the register write returns, so its result has to be polled for before
    // the name is read back or the program is started.
    ASSERT_TRUE(PlcWaitUntil([&] { return system.robot->ipo.IsProgramLoaded(); }));
    EXPECT_EQ(TextOf(plc.Holding(267, 32)), "hold.xml");
    EXPECT_EQ(plc.HoldingAt(260), 0);
    plc.WriteRegister(260, 1);
    EXPECT_EQ(plc.HoldingAt(260), 1);
    plc.WriteRegister(260, 2);
    EXPECT_EQ(plc.HoldingAt(260), 2);
    plc.WriteRegister(260, 3); // any other code stops
    EXPECT_EQ(plc.HoldingAt(260), 0);
    EXPECT_EQ(plc.InputAt(266), 7);

    LogCapture log;
    plc.WriteRegister(261, 0); // the current mode: nothing happens
    EXPECT_TRUE(log.Fetch().empty() || !log.Contains(LogLevel::INFO, "Modbus: Replaymode 'SINGLE' requested"));
    plc.WriteRegister(261, 2);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Modbus: Replaymode 'STEP' requested"));
    EXPECT_EQ(system.robot->ipo.replayMode.load(), IPO::STEP);
    EXPECT_EQ(plc.HoldingAt(261), 2);

    // Cleared before both motion mode writes, so the check at the end covers the valid code 2 as
    // well as the unknown code 9, which ends in mode 0.
    log.Clear();
    plc.WriteRegister(2106, 2);
    EXPECT_EQ(system.robot->GetMotionMode(), 2);
    EXPECT_EQ(plc.HoldingAt(188), 2);
    plc.WriteRegister(188, 9);
    EXPECT_EQ(system.robot->GetMotionMode(), 0);
    EXPECT_FALSE(log.Contains(LogLevel::INFO, "RobotMaster:  Changing motion mode to ROBOT-CART-TOOL"));
}

// While a referencing program has the main interpreter (in SINGLE, its own
// mode), a replay mode the PLC writes is the operator's choice: the run
// hands it back with the operator's program, also when it is SINGLE,
// instead of the mode the run saved.
TEST(PLCModbusRegisters, AReplayModeWrittenDuringAReferencingProgramIsTheOneHandedBack) {
    // 0 is SINGLE and 2 is STEP. The 0 is the harder case: the referencing run has already put the
    // interpreter in SINGLE, so the write equals the current mode and must still be recorded as
    // the operator's choice.
    for (int const written : {0, 2}) {
        SCOPED_TRACE(written);
        PlcSystem system;
        system.WriteProgram("main.xml", "  <Wait Nr=\"1\" Type=\"Time\" Seconds=\"5\"/>\n");
        system.WriteProgram("ref.xml", "  <Wait Nr=\"1\" Type=\"Time\" Seconds=\"60\"/>\n");
        RobotMaster& robot = *system.robot;
        ASSERT_EQ(robot.ipo.LoadProgramSynchronous("main.xml", false), IPO::LoadAccepted);
        // REPEAT differs from both written modes, so handing back the saved mode instead of the
        // chosen one would show at the end.
        robot.ipo.replayMode = IPO::REPEAT;
        robot.SetReferencingProgram("ref.xml", false);
        ReferencingWithProgram& run = robot.referencingWithProgram;
        robot.ReferenceAllWithProgram();
        ASSERT_TRUE(system.TickUntil([&] { return run.GetState() == ReferencingWithProgram::State::RunProgram; }));
        // Reaching RunProgram is not enough: the write must come when ref.xml has replaced
        // main.xml and is running, otherwise it would change the mode of the operator's own
        // program.
        ASSERT_TRUE(system.TickUntil([&] { return robot.ipo.GetMainProgramFile() == "ref.xml" && robot.ipo.running; }));
        ASSERT_EQ(robot.ipo.replayMode.load(), IPO::SINGLE);
        Plc plc(system.port);
        plc.WriteRegister(261, static_cast<uint16_t>(written));
        IPO::ReplayMode const chosen = written == 0 ? IPO::SINGLE : IPO::STEP;
        // The choice is already in the operator program kept by the run before the run ends; the
        // last expectations then check that it is restored from there.
        EXPECT_EQ(run.GetOperatorProgram().replayMode, chosen);
        robot.ipo.Stop(IPO::PLAN, ""); // the referencing program ends
        ASSERT_TRUE(system.TickUntil([&] { return !run.IsRunning(); }));
        EXPECT_EQ(robot.ipo.GetMainProgramFile(), "main.xml");
        EXPECT_EQ(robot.ipo.replayMode.load(), chosen);
    }
}

TEST(PLCModbusRegisters, ProgramNamesLoadOnlyBelowTheProgramsFolder) {
    PlcSystem system;
    system.WriteProgram("sub/pick.xml", "  <Wait Nr=\"1\" Type=\"Time\" Seconds=\"1\"/>\n");
    // A well-formed program, so that a refusal comes from where the file lies and not from what it
    // contains.
    std::ofstream(system.dir / "Data" / "outside.xml") << "<?xml version=\"1.0\"?>\n<Program>\n</Program>\n";
    // The link's own name lies inside the programs folder and only its target is outside, so
    // comparing the name's text with the folder would let it through.
    std::filesystem::create_symlink(system.dir / "Data" / "outside.xml", system.ProgramsFolder() / "link.xml");
    Plc plc(system.port);
    LogCapture log;
    plc.WriteText(267, "sub/pick.xml");
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Modbus: Loading motion program 'sub/pick.xml' requested"));
    ASSERT_TRUE(PlcWaitUntil([&] { return system.robot->ipo.IsProgramLoaded(); }));

    struct Case {
        char const* name;
    };
    // In turn: a file that does not exist, a climb out of the folder, an absolute path, a link
    // leading out, and a path that starts in a real subfolder before climbing out. All get the
    // same answer as a missing file.
    for (char const* name : {"missing.xml", "../outside.xml", "/etc/hostname", "link.xml", "sub/../../outside.xml"}) {
        // A valid program is loaded again before each bad name; without it the second and later
        // cases would find nothing loaded and pass without any clearing.
        plc.WriteText(267, "sub/pick.xml");
        ASSERT_TRUE(PlcWaitUntil([&] { return system.robot->ipo.IsProgramLoaded(); })) << name;
        log.Clear();
        plc.WriteText(267, name);
        EXPECT_TRUE(log.Contains(LogLevel::INFO, std::string("Modbus: Robot program file '") + name +
                                                     "' requested but does not exist, clearing loaded program"))
            << name;
        EXPECT_FALSE(system.robot->ipo.IsProgramLoaded()) << name;
        EXPECT_EQ(system.robot->ipo.GetMainProgramFile(), "") << name;
    }

    // The logic interpreter, with the other byte order.
    plc.WriteCoil(150, true);
    log.Clear();
    plc.WriteText(299, "sub/pick.xml", true);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Modbus: Loading logic program 'sub/pick.xml' requested"));
    ASSERT_TRUE(PlcWaitUntil([&] { return system.robot->ipoLogic.IsProgramLoaded(); }));
    EXPECT_EQ(TextOf(plc.Holding(299, 32), true), "sub/pick.xml");
    plc.WriteText(299, "nope.xml", true);
    EXPECT_TRUE(log.Contains(LogLevel::INFO,
                             "Modbus: Logic program file 'nope.xml' requested but does not exist, clearing loaded "
                             "program"));
    EXPECT_FALSE(system.robot->ipoLogic.IsProgramLoaded());
}

// A PLC's load of a file that does not read leaves the running program
// running and loaded; one that reads replaces it.
TEST(PLCModbusRegisters, ALoadThatFailsLeavesTheRunningProgramRunning) {
    PlcSystem system;
    IPO& ipo = system.robot->ipo;
    // The long wait keeps the program on its first command for the whole test, so RUNNING and
    // command index 0 can change only through the loads under test.
    system.WriteProgram("wait.xml", "  <Wait Nr=\"1\" Type=\"Time\" Seconds=\"1000\"/>\n");
    system.WriteProgram("broken.xml", "  <NoSuchCommand Nr=\"1\"/>\n");
    system.WriteProgram("empty.xml", "  <Header/>\n");
    Plc plc(system.port);
    plc.WriteText(267, "wait.xml");
    ASSERT_TRUE(PlcWaitUntil([&] { return ipo.IsProgramLoaded() && ipo.GetMainProgramFile() == "wait.xml"; }));
    plc.Pulse(122);
    // Ticks the system while waiting, whereas the load above is only polled for: the start needs
    // control cycles to take effect.
    ASSERT_TRUE(system.TickUntil([&] { return ipo.GetRunState() == IPO::RUNNING; }));
    system.Tick(3);
    LogCapture log;
    // `why` is the reason the interpreter puts in parentheses in its warning; the expected line is
    // built from both fields.
    struct Case {
        char const* name;
        char const* why;
    };
    for (Case const c : {Case{"broken.xml", "Unknown or invalid command 'NoSuchCommand' in program (Nr 1, line 3)"},
                         Case{"empty.xml", "no commands in program"}}) {
        SCOPED_TRACE(c.name);
        log.Clear();
        plc.WriteText(267, c.name);
        std::string const line = std::string("IPO: ") + c.name + " not loaded (" + c.why + "), wait.xml stays loaded";
        // The wait also ends when the program leaves RUNNING, so a load that stops it is reported
        // by the state check below and not as a time-out.
        ASSERT_TRUE(
            PlcWaitUntil([&] { return log.Contains(LogLevel::WARN, line) || ipo.GetRunState() != IPO::RUNNING; }));
        ASSERT_TRUE(PlcWaitUntil([&] { return !ipo.IsProgramLoading(); }));
        EXPECT_EQ(ipo.GetRunState(), IPO::RUNNING);
        EXPECT_EQ(ipo.GetMainProgramFile(), "wait.xml");
        EXPECT_EQ(ipo.GetCurrentCommandIdx(), 0);
        // More cycles after the failed load, to catch a stop that would take effect only at a
        // later tick.
        system.Tick(3);
        EXPECT_EQ(ipo.GetRunState(), IPO::RUNNING);
    }
    // The same name again, now with a file that reads: the program is replaced and ends up
    // STOPPED, so a load is not skipped because its name is already the loaded one.
    plc.WriteText(267, "wait.xml");
    ASSERT_TRUE(PlcWaitUntil([&] { return ipo.GetRunState() == IPO::STOPPED && !ipo.IsProgramLoading(); }));
    EXPECT_EQ(ipo.GetMainProgramFile(), "wait.xml");
}

TEST(PLCModbusRegisters, ModbusVariablesBothWaysWithARunningProgram) {
    PlcSystem system;
    system.WriteProgram("calc.xml",
                        "  <MathOperator Nr=\"1\" Function=\"set\" FirstOperand=\"mb_num_r1\" SecondOperand=\"mb_num_w1\"/>\n"
                        "  <MathOperator Nr=\"2\" Function=\"add\" FirstOperand=\"mb_num_r1\" SecondOperand=\"1\"/>\n");
    Plc plc(system.port);
    // The store creates the program-written variables with the others: 0 until a program writes them.
    EXPECT_EQ(plc.InputRegisters(440, 2), (std::vector<uint16_t>{0, 0}));
    plc.WriteText(267, "calc.xml");
    ASSERT_TRUE(PlcWaitUntil([&] { return system.robot->ipo.IsProgramLoaded(); }));
    // Holding register 440 is mb_num_w1 and input register 440 is mb_num_r1, two variables under
    // one number. The program sets r1 to 41 and adds 1, giving 42. Register 2000 mirrors w1 and
    // 2016 mirrors r1.
    plc.WriteRegister(440, 41);
    EXPECT_EQ(plc.HoldingAt(440), 41);
    EXPECT_EQ(plc.HoldingAt(2000), 41);
    plc.Pulse(122);
    ASSERT_TRUE(system.TickUntil([&] { return system.robot->ipo.GetRunState() == IPO::STOPPED; }));
    EXPECT_EQ(plc.InputAt(440), 42);
    EXPECT_EQ(plc.HoldingAt(2016), 42);
    EXPECT_EQ(plc.InputAt(2016), 42);

    // Negative numbers are stored signed and read back as 0; large ones keep their low half.
    plc.WriteRegister(2000, 65535);
    // 65535 is 0xFFFF, which is -1 as a signed 16-bit number.
    EXPECT_DOUBLE_EQ(system.robot->programMemory.GetVariable("mb_num_w1").value, -1.0);
    EXPECT_EQ(plc.HoldingAt(440), 0);
    system.robot->programMemory.SetVariableSingle("mb_num_w2", 70000, true, false);
    // 70000 does not fit in 16 bits: 70000 - 65536 = 4464 remains.
    EXPECT_EQ(plc.HoldingAt(441), 4464);
}

// A block is 16 registers: the joints in tenths from index 0, the pose from index 9 on, and the
// mode at index 15, which decides what is stored. Joint 1 at 40 is sent as 400.
TEST(PLCModbusRegisters, PositionVariableBlocksStoreByTheirMode) {
    PlcSystem system;
    Plc plc(system.port);
    Programs::MemoryPosition const before = system.robot->programMemory.GetVariable("mb_pos_w2");
    std::vector<uint16_t> block(16, 0);
    float const joints[6] = {10, 40, 50, 0, 45, 0};
    for (int j = 0; j < 6; ++j) {
        block[static_cast<std::size_t>(j)] = static_cast<uint16_t>(std::lround(joints[j] * 10));
    }
    block[15] = 7; // no store
    plc.WriteRegisters(472, block);
    EXPECT_EQ(system.robot->programMemory.GetVariable("mb_pos_w2"), before);
    block[15] = 1; // joints authoritative: the pose is computed
    plc.WriteRegisters(472, block);
    Programs::MemoryPosition const stored = system.robot->programMemory.GetVariable("mb_pos_w2");
    EXPECT_FLOAT_EQ(stored.position.posJointSetPoint[1], 40.0f);
    std::vector<uint16_t> const readBack = plc.Holding(472, 16);
    EXPECT_EQ(readBack[1], 400);
    // Both sides are cut to signed 16 bits so that a negative coordinate compares equal. The block
    // sent 0 here, so the nonzero value expected below can only come from the pose computed from
    // the joints.
    EXPECT_EQ(static_cast<int16_t>(readBack[9]),
              static_cast<int16_t>(std::trunc(static_cast<double>(stored.position.posCartRobot(0, 3)) * 10.0)));
    EXPECT_NE(readBack[9], 0);
    // The mirror at 1504 is compared without the last register, the mode.
    EXPECT_EQ(plc.Holding(1504, 15), std::vector<uint16_t>(readBack.begin(), readBack.begin() + 15));
}

TEST(PLCModbusRegisters, StatusBlocksAndWordsShowTheArm) {
    PlcSystem system;
    system.robot->SetManualDOut(0, true);
    system.robot->SetManualDOut(17, true);
    system.robot->SetSimulatedDIn(0, true);
    system.robot->SetSimulatedDIn(16, true);
    system.Tick(2);
    Plc plc(system.port);
    // Sixteen signals share a word, the lowest in bit 0. Outputs 0 and 17 give 1 and 2, as 17 is
    // bit 1 of the second word; inputs 0 and 16 give 1 and 1.
    EXPECT_EQ(plc.Holding(207, 2), (std::vector<uint16_t>{1, 2}));
    EXPECT_EQ(plc.InputRegisters(207, 2), (std::vector<uint16_t>{1, 1}));
    plc.WriteRegister(200, 0x0005);
    // Register 206 is the seventh word and starts at signal 6 * 16 = 96, so signals 96 to 99 are
    // its low four bits and 0xFFFF reads back as 0x000F.
    plc.WriteRegister(206, 0xFFFF); // only signals 96 to 99 exist
    system.Tick();
    std::vector<uint16_t> const signals = plc.Holding(200, 7);
    EXPECT_EQ(signals[0], 0x0005);
    EXPECT_EQ(signals[6], 0x000F);

    // A read of one register of the TCP block refreshes the whole block.
    DataTypes::RobotState const state = system.Published();
    // Read on its own before the block, from its middle: 2040 is index 8 of the block at 2032. The
    // arm is not ticked between the two reads, so the values must agree.
    std::vector<uint16_t> const tcpOne = plc.Holding(2040, 1);
    std::vector<uint16_t> const tcp = plc.Holding(2032, 12);
    // Coordinates are in hundredths and take two registers each, since one signed register would
    // end at 327.67.
    EXPECT_EQ(Plc::PairOf(tcp, 0), static_cast<int32_t>(std::trunc(state.posCartRobot(0, 3) * 100.0f)));
    EXPECT_EQ(tcpOne[0], tcp[8]);
    EXPECT_EQ(plc.InputRegisters(130, 12), tcp);

    // Module status: six robot axes, nothing else.
    std::vector<uint16_t> const modules = plc.Holding(2107, 21);
    EXPECT_EQ(std::vector<uint16_t>(modules.begin() + 6, modules.end()), std::vector<uint16_t>(15, 0));
    EXPECT_EQ(plc.InputRegisters(25, 19), std::vector<uint16_t>(19, 0)); // no module error
    EXPECT_EQ(plc.InputRegisters(20, 5), (std::vector<uint16_t>{6, 0, 0, 0, 0}));

    // Mirrors of the MoveTo targets and speed.
    plc.WriteRegister(180, 300);
    // The 39 registers run from 2068 to 2106, so the speed at 2098 is index 30. It follows a write
    // to 180, and a write to 2098 shows at 180 in turn.
    std::vector<uint16_t> const mirrors = plc.Holding(2068, 39);
    EXPECT_EQ(mirrors[2098 - 2068], 300);
    plc.WriteRegister(2098, 400);
    EXPECT_EQ(plc.HoldingAt(180), 400);
}

TEST(PLCModbusRegisters, InputRegistersOfProgramStateAndTexts) {
    PlcSystem system;
    system.WriteProgram("a.xml", "  <Wait Nr=\"1\" Type=\"Time\" Seconds=\"1\"/>\n");
    std::filesystem::create_directories(system.ProgramsFolder() / "dir" / "sub");
    Plc plc(system.port);
    // 65535 is -1 in 16 bits; 0 would be the index of the first command.
    EXPECT_EQ(plc.InputAt(265), 65535); // no current command
    EXPECT_EQ(plc.InputAt(266), 4);     // SHUTDOWN before the first stop
    EXPECT_EQ(plc.InputAt(262), 0);
    EXPECT_EQ(plc.InputAt(95), 0);
    // The operator message queue: a read of one register refreshes the whole text.
    StateSingleton::DisplayAndServerSetMessage("Hello PLC");
    EXPECT_TRUE(PlcWaitUntil([&] {
        plc.InputRegisters(410, 1);
        return TextOf(plc.InputRegisters(400, 32)) == "Hello PLC";
    }));

    // The program browser: entry names without the directories above them.
    plc.Pulse(134);
    // The two entries are dir/ and a.xml, with the directory listed first although a.xml sorts
    // before it by name.
    EXPECT_EQ(plc.InputAt(331), 2);
    EXPECT_EQ(TextOf(plc.InputRegisters(333, 32)), "dir/");
    EXPECT_EQ(plc.Coil(132), 0);
    plc.Pulse(130);
    EXPECT_EQ(plc.InputAt(332), 1);
    EXPECT_EQ(TextOf(plc.InputRegisters(333, 32)), "a.xml");
    EXPECT_EQ(plc.Coil(132), 1);
    // Steps back from a.xml to dir/, because 133 enters the entry that is currently selected.
    plc.Pulse(131);
    plc.Pulse(133); // into dir/
    // Inside a directory, 365 shows the directory and 333 the selected entry. The list now starts
    // with ../, so one step forward is needed to reach sub/.
    EXPECT_EQ(TextOf(plc.InputRegisters(365, 32)), "dir/");
    EXPECT_EQ(TextOf(plc.InputRegisters(333, 32)), "../");
    plc.Pulse(130);
    EXPECT_EQ(TextOf(plc.InputRegisters(333, 32)), "sub/");
    // Input register 332 carried the browser's index above; the holding register of the same
    // number simply reads back what was written.
    plc.WriteRegister(332, 7);
    EXPECT_EQ(plc.HoldingAt(332), 7);

    plc.WriteText(267, "a.xml");
    ASSERT_TRUE(PlcWaitUntil([&] { return system.robot->ipo.IsProgramLoaded(); }));
    // 262 read 0 before the load, so its 1 comes from a.xml.
    EXPECT_EQ(plc.InputAt(262), 1);
    EXPECT_EQ(plc.InputAt(264), 1);
}

} // namespace
} // namespace Tarvik::Modbus
