// The bit half of the Modbus map: status bits computed from the live system
// into whichever bit table a PLC reads, and the commands of coil writes
// (most on a rising edge against the value the last write left).

#include "fieldbus/ModbusRequestLoop.h"
#include "fieldbus/ModbusServer.h"

#include "state/StateSingleton.h"
#include "foundation/Log.h"
#include "motion/RobotMaster.h"

#include <modbus.h>

#include <stdexcept>

namespace Tarvik::Modbus {

using LogLevel = Logging::LogLevel;
using Programs::IPO;

namespace {

// The facts of one read request: one state copy and the counts.
struct BitSources {
    // Taken once per request, so bits computed from it belong to the same moment even when the
    // request covers several groups.
    DataTypes::RobotState state;
    unsigned robotAxes{0}, externalAxes{0}, toolAxes{0}, platformAxes{0}, ioModules{0};
    uint32_t combined{0}; // status codes of all modules or-ed
};

// A bit is set in the result if at least one module reports it: codes 0x04 and 0x01 give 0x05.
// Empty list entries are skipped, and with no modules the result is 0, which the callers' bits
// show as "no error".
uint32_t CombinedStatus(Hardware::Status::ModuleStates const& states) {
    uint32_t combined = 0;
    for (auto const* list : {&states.robotAxes, &states.externalAxes, &states.toolAxes, &states.platformAxes,
                             &states.ioModules}) {
        for (auto const& entry : *list) {
            if (entry != nullptr) {
                combined |= entry->GetStatusCodeCANV2();
            }
        }
    }
    return combined;
}

} // namespace

// Walks the requested addresses and stores the current value of each known one in the given table.
// An address without a case keeps what the table already holds, so coils that are plain commands
// read back as last stored. An exception is logged and ends the walk; bits set before it stay in
// the table.
void OnReadBits(std::shared_ptr<RobotMaster> const& robotMaster, uint8_t* table, int tableSize, unsigned short start,
                int count) {
    try {
        BitSources s;
        robotMaster->UpdateRobotState(s.state);
        RobotMaster& robot = *robotMaster;
        // The local shared pointer keeps the protocol object alive for the whole request. Without
        // a protocol the counts stay 0, so the axis and module bits read false instead of failing.
        std::shared_ptr<Hardware::HardwareProtocol> const protocol = robot.hardwareProtocol;
        if (protocol != nullptr) {
            s.robotAxes = protocol->GetRobotAxisCount();
            s.externalAxes = protocol->GetExternalAxisCount();
            s.toolAxes = protocol->GetToolAxisCount();
            s.platformAxes = protocol->GetPlatformAxisCount();
            s.ioModules = protocol->GetDigitalIOModuleCount();
        }
        s.combined = CombinedStatus(s.state.moduleStates);
        int32_t const k = s.state.kinematicState;
        // Takes an absolute address rather than the loop's current one, because the group branches
        // below fill a whole block at once.
        auto set = [&](int address, bool value) { table[address] = value ? 1 : 0; };
        // This and the motor, mode and run state helpers ask the live objects at each use, not the
        // state copy, so two such bits in one answer may come from slightly different moments.
        auto connected = [&] { return protocol != nullptr && protocol->GetConnectionStatus(); };
        auto motors = [&] { return protocol != nullptr && protocol->IsMotorsEnabled(); };
        auto normalMode = [] { return StateSingleton::m_Instance.GetSystemMode() == NORMAL; };
        auto referencedRobot = [&](unsigned j) { return j < s.robotAxes && j < 16 && s.state.auxFlags[j]; };
        // The flags are stored with the robot axes first and the external axes right behind them,
        // 16 slots in all. With 6 robot axes, external axis 0 is slot 6; an axis beyond the count
        // or the slots reads as not referenced.
        auto referencedExternal = [&](unsigned j) {
            unsigned const slot = s.robotAxes + j;
            return j < s.externalAxes && slot < 16 && s.state.auxFlags[slot];
        };
        auto runState = [&] { return robot.ipo.GetRunState(); };

        int passes = 0;
        for (int i = 0; i < count; ++i) {
            int address = 0;
            if (!NextAddress(passes, count, "reading coil/discrete input", start, i, tableSize, address)) {
                break;
            }
            // Moves the loop index to the last address of a block that has just been filled, so
            // that the loop's increment continues behind it. With start 25, address 25 fills 20 to
            // 30, i becomes 5, and the next step is i = 6, address 31.
            auto toEnd = [&](int last) { i = last - static_cast<int>(start); };
            switch (address) {
            case 10:
                set(10, s.robotAxes != 0);
                break;
            case 11:
                set(11, s.externalAxes != 0);
                break;
            case 12:
                set(12, s.toolAxes != 0);
                break;
            case 13:
                set(13, s.platformAxes != 0);
                break;
            case 14:
                set(14, s.ioModules != 0);
                break;
            case 37:
                set(37, k == 0);
                break;
            case 50:
                set(50, connected());
                break;
            case 53:
                set(53, motors());
                break;
            case 54:
                set(54, normalMode());
                break;
            case 60:
                set(60, s.state.isReferenced);
                break;
            case 110:
                set(110, robot.IsZeroTorqueAllowed());
                break;
            case 111:
                set(111, robot.zeroTorqueMode.load());
                break;
            case 112:
                set(112, robot.IsMovingPublished());
                break;
            case 120:
                set(120, robot.ipo.IsProgramLoaded());
                break;
            case 121:
                set(121, robot.ipoLogic.IsProgramLoaded());
                break;
            case 122:
                set(122, runState() == IPO::RUNNING);
                break;
            case 123:
                set(123, runState() == IPO::PAUSED);
                break;
            case 124:
                set(124, runState() == IPO::STOPPED);
                break;
            case 132:
                set(132, robot.ipo.IsSelectedEntryAFile());
                break;
            // The addresses from 2000 on repeat many of the low ones, such as 2005 for 53. Both
            // use the same helper or expression; a change to one has to be made to the other as
            // well.
            case 2000:
                set(2000, s.combined == 0);
                break;
            case 2001:
                set(2001, k == 0);
                break;
            case 2002:
                set(2002, connected());
                break;
            case 2005:
                set(2005, motors());
                break;
            case 2006:
                set(2006, normalMode());
                break;
            case 2007:
                set(2007, s.state.isReferenced);
                break;
            case 2023:
                set(2023, robot.IsZeroTorqueAllowed());
                break;
            case 2024:
                set(2024, robot.zeroTorqueMode.load());
                break;
            case 2025:
                set(2025, robot.IsMovingPublished());
                break;
            case 2026:
                set(2026, robot.ipo.IsProgramLoaded());
                break;
            case 2027:
                set(2027, robot.ipoLogic.IsProgramLoaded());
                break;
            case 2028:
                set(2028, runState() == IPO::RUNNING);
                break;
            case 2029:
                set(2029, runState() == IPO::PAUSED);
                break;
            case 2030:
                set(2030, runState() == IPO::STOPPED);
                break;
            default:
                // Status bits 0 to 9 go to 21 to 30, and 20 tells that no bit at all is set. A
                // combined status of 0x05 clears 20 and sets 21 and 23. A bit above 9 shows up
                // here just as a cleared 20.
                if (address >= 20 && address <= 30) {
                    set(20, s.combined == 0);
                    for (int b = 0; b < 10; ++b) {
                        set(21 + b, (s.combined & (1u << b)) != 0);
                    }
                    toEnd(30);
                } else if (address >= 38 && address <= 44) {
                    set(38, k == 13);
                    set(39, k == 14);
                    set(40, k == 21);
                    set(41, k == 22);
                    set(42, k == 23);
                    set(43, k >= 30 && k <= 35);
                    set(44, k == 99);
                    // The codes tested above don't overlap, so at most one bit of the block is
                    // set: k = 32 sets 43 alone, and a code not listed leaves all seven clear.
                    toEnd(44);
                } else if (address >= 61 && address <= 72) {
                    // Cleared first because the tool loop below stops at the number of tool axes;
                    // without this, the bits of absent axes would keep old values.
                    for (int a = 61; a <= 72; ++a) {
                        set(a, false);
                    }
                    for (unsigned j = 0; j < 6; ++j) {
                        set(61 + static_cast<int>(j), referencedRobot(j));
                    }
                    for (unsigned j = 0; j < 3; ++j) {
                        set(67 + static_cast<int>(j), referencedExternal(j));
                    }
                    // Unlike the robot and external axes, tool axes have no slot in the copied
                    // flags here, so their reference state comes from the protocol's axis objects,
                    // which may be null.
                    for (unsigned j = 0; j < 3 && j < s.toolAxes && protocol != nullptr; ++j) {
                        auto const axis = protocol->GetToolAxis(j);
                        set(70 + static_cast<int>(j), axis != nullptr && axis->referenced);
                    }
                    toEnd(72);
                } else if (address >= 200 && address <= 299) {
                    // A request for a single signal still copies all 100, as the data is already
                    // at hand and the rest of the block is then skipped.
                    for (int n = 0; n < 100; ++n) {
                        set(200 + n, s.state.globalSignals[n]);
                    }
                    toEnd(299);
                } else if (address >= 300 && address <= 363) {
                    for (int n = 0; n < 64; ++n) {
                        set(300 + n, s.state.digitalOutputs[n]);
                    }
                    toEnd(363);
                } else if (address >= 364 && address <= 427) {
                    for (int n = 0; n < 64; ++n) {
                        set(364 + n, s.state.digitalInputs[n]);
                    }
                    toEnd(427);
                } else if (address >= 2008 && address <= 2016) {
                    // The same reference bits as 61 to 69, but this range has no places for tool
                    // axes.
                    for (unsigned j = 0; j < 6; ++j) {
                        set(2008 + static_cast<int>(j), referencedRobot(j));
                    }
                    for (unsigned j = 0; j < 3; ++j) {
                        set(2014 + static_cast<int>(j), referencedExternal(j));
                    }
                    toEnd(2016);
                } else if (address >= 2031 && address <= 2041) {
                    // Status bits 0 to 9 go to 2031 to 2040, and 2041 carries bit 12, not bit 10.
                    // The "no bit set" value of this range is at 2000.
                    for (int b = 0; b < 10; ++b) {
                        set(2031 + b, (s.combined & (1u << b)) != 0);
                    }
                    set(2041, (s.combined & (1u << 12)) != 0);
                    toEnd(2041);
                }
                break;
            }
        }
    } catch (std::exception const& e) {
        LogRequestFailure("OnReadBits", start, count, e);
    }
}

// Computes into the coil table itself, so live status replaces what a PLC wrote there, for example
// at 53 or 122. The values kept for edge detection are not touched by this.
void ModbusServer::OnReadCoils(unsigned short start, int count) {
    LogRequestRange(m_logging, "Reading coils", "coils", start, count);
    modbus_mapping_t* const mapping = m_mapping.load();
    if (mapping != nullptr) {
        OnReadBits(m_robotMaster, mapping->tab_bits, mapping->nb_bits, start, count);
    }
}

// Uses the same computation as the coils but fills the discrete input table, so both kinds of read
// give the same status at the same address.
void ModbusServer::OnReadDiscreteInputs(unsigned short start, int count) {
    LogRequestRange(m_logging, "Reading discrete input", "inputs", start, count);
    modbus_mapping_t* const mapping = m_mapping.load();
    if (mapping != nullptr) {
        OnReadBits(m_robotMaster, mapping->tab_input_bits, mapping->nb_input_bits, start, count);
    }
}

// Compares the table with the value the last handled write left in m_previousCoils. Since reads
// update the table but not that copy, polling a status coil doesn't count as a change. The address
// must be valid for both arrays; it isn't checked here.
bool ModbusServer::CoilChanged(int address) const {
    modbus_mapping_t const* const mapping = m_mapping.load();
    if (mapping == nullptr) {
        throw std::logic_error("Modbus mapping table not initialized yet");
    }
    return mapping->tab_bits[address] != m_previousCoils[static_cast<std::size_t>(address)];
}

// True for a step from 0 to 1. Writing 1 again gives no edge, so a PLC has to write 0 before it
// can give the same command a second time.
bool ModbusServer::CoilRisingEdge(int address) const {
    return CoilChanged(address) && m_mapping.load()->tab_bits[address] != 0;
}

bool ModbusServer::CoilFallingEdge(int address) const {
    return CoilChanged(address) && m_mapping.load()->tab_bits[address] == 0;
}

// Expects the new values to be in the coil table already. The loop turns them into deferred robot
// operations, collected signal writes and a few direct table changes, and at the end the values
// become the reference for the next write's edges.
void ModbusServer::OnWriteCoils(unsigned short start, int count) {
    LogRequestRange(m_logging, "Writing coils", "coils", start, count);
    if (count <= 0) {
        return;
    }
    Asking("OnWriteCoils", start, count);
    SignalWrites& writes = LaterSignals();
    try {
        modbus_mapping_t* const mapping = m_mapping.load();
        if (mapping == nullptr) {
            throw std::logic_error("Modbus mapping table not initialized yet");
        }
        // The tables here; what is asked of the robot later, in order, with
        // its log line.
        RobotMaster* const master = m_robotMaster.get();
        uint8_t* const coils = mapping->tab_bits;
        // The operation runs after this function may have returned, so everything is captured by
        // value. Operations passed in must not refer to local variables, and a log line has to be
        // a literal or static text, because just the pointer is kept.
        auto ask = [&](char const* line, auto operation) {
            Later([master, line, operation] {
                if (line != nullptr) {
                    Log::addInfo(line);
                }
                operation(*master);
            });
        };
        auto rise = [&](int address) { return CoilRisingEdge(address); };
        // Joins two holding registers, low half first, into a signed 32-bit number of hundredths.
        // Registers 0xFF38 and 0xFFFF give 0xFFFFFF38, which is -200, so the result is -2.0. The
        // scaling is done in double, which holds any 32-bit integer exactly.
        auto holdingPair = [&](int reg) {
            uint32_t const low = mapping->tab_registers[reg];
            uint32_t const high = mapping->tab_registers[reg + 1];
            return static_cast<float>(static_cast<double>(static_cast<int32_t>((high << 16) | low)) * 0.01);
        };
        // An unsigned count of tenths: 255 gives 25.5. It is read once per request and shared by
        // all moves the request starts.
        float const speed = static_cast<float>(mapping->tab_registers[180] * 0.1);
        auto startMoveTo = [](RobotMaster& robot) {
            IPO& moveTo = robot.ipoMoveTo;
            // A move runs once.
            moveTo.replayMode = IPO::SINGLE;
            // The move calls load the motion first; if nothing got loaded, there is nothing to
            // start.
            if (moveTo.IsProgramLoaded()) {
                moveTo.Start();
            }
        };
        // Target and speed are read from the registers now and travel with the operation, so a
        // later register write can't alter a move that is still waiting. Loading and starting
        // happen in one operation, so no other queued one gets between them.
        auto cartesianMove = [&](int kind) { // 0 linear, 1 relative base, 2 relative tool
            DataTypes::Vector3 const position(holdingPair(130), holdingPair(132), holdingPair(134));
            DataTypes::Vector3 const orientation(holdingPair(136), holdingPair(138), holdingPair(140));
            std::array<float, 3> const externals{holdingPair(154), holdingPair(156), holdingPair(158)};
            ask(nullptr, [kind, position, orientation, externals, speed, startMoveTo](RobotMaster& robot) {
                IPO& moveTo = robot.ipoMoveTo;
                if (kind == 0) {
                    moveTo.MoveLinear(position, orientation, externals, speed, "#base", -1.0f);
                } else if (kind == 1) {
                    moveTo.MoveRelativeBase(position, orientation, externals, speed, "#base", -1.0f);
                } else {
                    moveTo.MoveRelativeTool(position, orientation, externals, speed, -1.0f);
                }
                startMoveTo(robot);
            });
        };
        // Nine values from register 142 on, two registers each, the last in 158 and 159. Values 7
        // to 9 share registers 154 to 159 with the external axes of the Cartesian moves.
        auto jointMove = [&](bool relative) {
            std::array<float, 9> joints{};
            for (int j = 0; j < 9; ++j) {
                joints[static_cast<std::size_t>(j)] = holdingPair(142 + 2 * j);
            }
            ask(nullptr, [relative, joints, speed, startMoveTo](RobotMaster& robot) {
                if (relative) {
                    robot.ipoMoveTo.MoveRelativeJoint(joints, speed, -1.0f);
                } else {
                    robot.ipoMoveTo.MoveJoint(joints, speed, -1.0f);
                }
                startMoveTo(robot);
            });
        };
        // Looks at the motor state when it runs, not when the coil was written, so earlier
        // operations of the same request are taken into account. Without a protocol the motors
        // count as off and the enable path is taken.
        auto toggleMotors = [](RobotMaster& robot) {
            auto const protocol = robot.hardwareProtocol;
            if (protocol != nullptr && protocol->IsMotorsEnabled()) {
                Log::addInfo("Modbus: Disable motors requested");
                robot.EnableMotors(false);
            } else {
                Log::addInfo("Modbus: Reset+Enable motors requested");
                robot.ResetEnableMotors();
            }
        };
        // Follows the coil's level instead of an edge: each write passes the wanted mode on, and 0
        // switches it off. The comparison with the current mode decides just about the log line,
        // so repeated writes don't fill the log.
        auto zeroTorque = [&](int address) {
            bool const requested = coils[address] != 0;
            ask(nullptr, [requested](RobotMaster& robot) {
                if (requested != robot.zeroTorqueMode.load()) {
                    Log::addInfo(requested ? "Modbus: Zero torque mode requested"
                                           : "Modbus: Disabling zero torque mode requested");
                }
                robot.SetZeroTorqueMode(requested);
            });
        };
        auto referenceJoint = [&](char const* line, Kinematic::AxisType type, unsigned index) {
            ask(line, [type, index](RobotMaster& robot) { robot.ReferenceJoint(type, index); });
        };
        static char const* const robotJointLines[6] = {
            "Modbus: Reference joint 1 requested", "Modbus: Reference joint 2 requested",
            "Modbus: Reference joint 3 requested", "Modbus: Reference joint 4 requested",
            "Modbus: Reference joint 5 requested", "Modbus: Reference joint 6 requested"};
        static char const* const externalJointLines[3] = {"Modbus: Reference joint E1 requested",
                                                          "Modbus: Reference joint E2 requested",
                                                          "Modbus: Reference joint E3 requested"};
        // Static storage lets the deferred tool axis operation use the table without capturing it,
        // and keeps it valid when that operation runs.
        static char const* const toolJointLines[3] = {"Modbus: Reference joint T1 requested",
                                                      "Modbus: Reference joint T2 requested",
                                                      "Modbus: Reference joint T3 requested"};

        int passes = 0;
        for (int i = 0; i < count; ++i) {
            int address = 0;
            if (!NextAddress(passes, count, "writing coil", start, i, mapping->nb_bits, address)) {
                break;
            }
            // The maximum keeps the index from moving backwards, which would handle addresses
            // twice or keep the loop from ending.
            auto toEnd = [&](int last) { i = std::max(i, last - static_cast<int>(start)); };
            switch (address) {
            // Many commands exist at a low address and again from 2000 on. Each address has its
            // own previous value, so a 1 left in coil 51 doesn't block an edge on 2003.
            case 51:
            case 2003:
                if (rise(address)) {
                    // Goes to Later directly because the shutdown request needs the server and not
                    // the robot.
                    Later([this] {
                        Log::addInfo("Modbus: Shutdown requested");
                        requestShutdown(Shutdown::Request::PowerOff);
                    });
                }
                break;
            case 52:
            case 2004:
                if (rise(address)) {
                    ask("Modbus: Reset requested", [](RobotMaster& robot) { robot.Reset(); });
                }
                break;
            case 53:
            case 2005:
                if (rise(address)) {
                    ask(nullptr, toggleMotors);
                }
                break;
            case 60:
            case 2007:
                if (rise(address)) {
                    ask("Modbus: Reference all joints requested",
                        [](RobotMaster& robot) { robot.ReferenceAllJoints(true); });
                }
                break;
            case 73:
                if (rise(address)) {
                    ask("Modbus: Set-to-zero requested", [](RobotMaster& robot) { robot.ResetAllJointsToZero(); });
                }
                break;
            case 74:
            case 2017:
                if (rise(address)) {
                    ask("Modbus: Reference all joints with referencing programm requested",
                        [](RobotMaster& robot) { robot.ReferenceAllWithProgram(); });
                }
                break;
            // Stops the separate move-to motion; the robot program has its own stop at 124 and
            // 2030.
            case 107:
            case 2022:
                if (rise(address)) {
                    ask(nullptr, [](RobotMaster& robot) { robot.ipoMoveTo.Stop(IPO::MODBUS, ""); });
                }
                break;
            case 111:
            case 2024:
                zeroTorque(address);
                break;
            case 122:
            case 2028:
                if (rise(address)) {
                    ask("Modbus: Start program requested", [](RobotMaster& robot) { robot.StartProgram(); });
                }
                break;
            case 123:
            case 2029:
                if (rise(address)) {
                    ask("Modbus: Pause program", [](RobotMaster& robot) { robot.PauseProgram(IPO::MODBUS); });
                }
                break;
            case 124:
            case 2030:
                if (rise(address)) {
                    ask("Modbus: Stop program requested", [](RobotMaster& robot) { robot.StopProgram(IPO::MODBUS); });
                }
                break;
            // Each step of the selection needs its own rising edge: moving on by three takes three
            // writes of 1 with zeros between them.
            case 130:
                if (rise(address)) {
                    ask(nullptr, [](RobotMaster& robot) { robot.ipo.ProgShowCntIncrease(); });
                }
                break;
            case 131:
                if (rise(address)) {
                    ask(nullptr, [](RobotMaster& robot) { robot.ipo.ProgShowCntDecrease(); });
                }
                break;
            case 133:
                if (rise(address)) {
                    ask(nullptr, [](RobotMaster& robot) { robot.ipo.LoadCurrentDirectoryOrProgram(); });
                }
                break;
            case 134:
                if (rise(address)) {
                    ask(nullptr, [](RobotMaster& robot) { robot.ipo.GotoBasedir(); });
                }
                break;
            case 135:
                if (rise(address)) {
                    // Captures the server as well, since saving the project is its task. Saving
                    // follows the unloading, so that the saved project reflects it.
                    ask("Modbus: Unload robot program requested", [this](RobotMaster& robot) {
                        robot.ipo.DeleteAll();
                        SaveProject();
                    });
                }
                break;
            case 136:
                if (rise(address)) {
                    ask("Modbus: Unload logic program requested", [this](RobotMaster& robot) {
                        robot.ipoLogic.DeleteAll();
                        SaveProject();
                    });
                }
                break;
            case 2042:
                if (rise(address)) {
                    // Works on the tables at once, without a deferred operation. If the same
                    // request also covers addresses from 2043 on, the loop reaches them after this
                    // and finds zeros, so the clearing wins over the values sent with it.
                    for (int a = 2043; a <= 2063; ++a) {
                        coils[a] = 0;
                        mapping->tab_input_bits[a] = 0;
                    }
                }
                break;
            default:
                if (address >= 61 && address <= 66) {
                    if (rise(address)) {
                        // The zero-based axis index is the distance from the start of the block:
                        // coil 63 gives index 2 and the line for joint 3.
                        referenceJoint(robotJointLines[address - 61], Kinematic::AxisRobot, address - 61u);
                    }
                } else if (address >= 2008 && address <= 2013) {
                    if (rise(address)) {
                        referenceJoint(robotJointLines[address - 2008], Kinematic::AxisRobot, address - 2008u);
                    }
                } else if (address >= 67 && address <= 69) {
                    if (rise(address)) {
                        referenceJoint(externalJointLines[address - 67], Kinematic::AxisExternal, address - 67u);
                    }
                } else if (address >= 2014 && address <= 2016) {
                    if (rise(address)) {
                        referenceJoint(externalJointLines[address - 2014], Kinematic::AxisExternal, address - 2014u);
                    }
                } else if (address >= 70 && address <= 72) {
                    unsigned const j = address - 70u;
                    if (rise(address)) {
                        ask(nullptr, [j](RobotMaster& robot) {
                            auto const protocol = robot.hardwareProtocol;
                            // Checked when the operation runs, as the axis count belongs to the
                            // protocol present then. The log line is written here and not by ask,
                            // so that a missing tool axis leaves no entry.
                            if (protocol != nullptr && protocol->GetToolAxisCount() > j) {
                                Log::addInfo(toolJointLines[j]);
                                robot.ReferenceJoint(protocol->GetToolAxis(j), "");
                            }
                        });
                    }
                } else if (address >= 100 && address <= 102) {
                    if (rise(address)) {
                        cartesianMove(address - 100);
                    }
                    toEnd(102);
                } else if (address >= 103 && address <= 104) {
                    if (rise(address)) {
                        jointMove(address == 104);
                    }
                    toEnd(104);
                } else if (address >= 2018 && address <= 2019) {
                    if (rise(address)) {
                        // This range offers kinds 0 and 1, linear and relative to the base; the
                        // move relative to the tool is at 102.
                        cartesianMove(address - 2018);
                    }
                    toEnd(2019);
                } else if (address >= 2020 && address <= 2021) {
                    if (rise(address)) {
                        jointMove(address == 2021);
                    }
                    toEnd(2021);
                } else if (address >= 200 && address <= 299) {
                    // Ends at the last coil the request covers, so signals outside it aren't
                    // overwritten with old table values. Start 200 with count 5 gives 204; start
                    // 290 with count 20 is cut at 299.
                    int const last = std::min(299, static_cast<int>(start) + count - 1);
                    for (int a = address; a <= last; ++a) {
                        // Signals follow the level, so zeros are passed on too and switch a signal
                        // off.
                        writes.Signal(a - 200, coils[a] != 0);
                    }
                    toEnd(last);
                } else if (address >= 300 && address <= 363) {
                    // The 64 outputs are cut to the request in the same way. The input block from
                    // 364 to 427 has no branch here, so writing it has no effect on the robot.
                    int const last = std::min(363, static_cast<int>(start) + count - 1);
                    for (int a = address; a <= last; ++a) {
                        writes.Output(a - 300, coils[a] != 0);
                    }
                    toEnd(last);
                } else if (address >= 2043 && address <= 2063) {
                    // Copies the coil to the discrete input of the same address, so a value
                    // written as a coil can be read back either way. OnReadBits has no case for
                    // these addresses and leaves them alone.
                    mapping->tab_input_bits[address] = coils[address];
                }
                break;
            }
        }
        // Has to come after the loop, since updating earlier would hide the edges from it. It
        // covers every address of the request that lies in the table, also skipped ones, and
        // storing zeros is what makes the next 1 an edge again.
        int const end = std::min(static_cast<int>(start) + count, mapping->nb_bits);
        for (int a = start; a < end; ++a) {
            m_previousCoils[static_cast<std::size_t>(a)] = coils[a];
        }
    } catch (std::exception const& e) {
        // What the request asked before the failure still takes effect.
        LogRequestFailure("OnWriteCoils", start, count, e);
    }
}

} // namespace Tarvik::Modbus
