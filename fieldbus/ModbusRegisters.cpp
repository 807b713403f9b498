// The register half of the Modbus map: holding registers a PLC reads and
// writes (commands, settings, program names, the mb_* variables, MoveTo
// targets) and the read-only input registers (identification, timing,
// modules, program state, texts).

#include "fieldbus/ModbusEncoding.h"
#include "fieldbus/ModbusRequestLoop.h"
#include "fieldbus/ModbusServer.h"

#include "state/StateSingleton.h"
#include "foundation/Filesystem.h"
#include "foundation/Log.h"
#include "motion/RobotMaster.h"

#include <modbus.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace Tarvik::Modbus {

using LogLevel = Logging::LogLevel;
using Programs::IPO;
using namespace Encoding;

namespace {

// Puts the 1-based number into a pattern with one %d, such as "mb_num_w%d" with 3, which gives
// "mb_num_w3". The buffer takes 31 characters and snprintf cuts off what is longer, so a new
// pattern must stay within that or it names another variable.
std::string VariableName(char const* pattern, int n) {
    char name[32];
    std::snprintf(name, sizeof(name), pattern, n);
    return name;
}

// TCP block: X, Y, Z, A, B, C as pairs, scale 100, single precision.
void FillTcp(DataTypes::RobotState const& state, uint16_t* first) {
    // The position is the fourth column of the pose matrix (rows 0 to 2); the angles come from the
    // state's own a, b and c.
    float const values[6] = {state.posCartRobot(0, 3), state.posCartRobot(1, 3), state.posCartRobot(2, 3),
                             state.a, state.b, state.c};
    for (int k = 0; k < 6; ++k) {
        // The product is formed in float and widened afterwards, so the rounding is that of single
        // precision. A value of 12.5 goes out as 1250. Each value takes two registers: A, with k =
        // 3, lands at first + 6.
        Pair(first + 2 * k, static_cast<double>(values[k] * 100.0f));
    }
}

// Set-point block: J1 to J6, E1 to E3, T1 to T3 as pairs, scale 100, single precision.
void FillSetPoints(DataTypes::RobotState const& state, uint16_t* first) {
    // Nine pairs fill offsets 0 to 17, the tool pairs follow at 18 to 23. The block is therefore
    // 24 registers long, which is what the callers' ranges such as 2044 to 2067 rely on.
    for (int k = 0; k < 9; ++k) {
        Pair(first + 2 * k, static_cast<double>(state.posJointSetPoint[k] * 100.0f));
    }
    for (int k = 0; k < 3; ++k) {
        Pair(first + 18 + 2 * k, static_cast<double>(state.toolSetPoint[k] * 100.0f));
    }
}

// Position-variable block: joints, X, Y, Z, A, B, C, scale 10; offset 15 untouched.
void FillPosition(Programs::MemoryPosition const& variable, uint16_t* first) {
    // Offset 15 stays as it is because the write handler reads it as the choice of what to store
    // (joints, Cartesian or both). Filling it on a read would replace the choice the PLC has put
    // there.
    DataTypes::RobotState const& p = variable.position;
    for (int j = 0; j < 9; ++j) {
        first[j] = Signed(static_cast<double>(p.posJointSetPoint[j]) * 10.0);
    }
    first[9] = Signed(static_cast<double>(p.posCartRobot(0, 3)) * 10.0);
    first[10] = Signed(static_cast<double>(p.posCartRobot(1, 3)) * 10.0);
    first[11] = Signed(static_cast<double>(p.posCartRobot(2, 3)) * 10.0);
    first[12] = Signed(static_cast<double>(p.a) * 10.0);
    first[13] = Signed(static_cast<double>(p.b) * 10.0);
    first[14] = Signed(static_cast<double>(p.c) * 10.0);
}

// Packs flags 16 to a register with the lowest index in bit 0: item 37 is bit 5 of word 2. Each of
// the words is written in full; bits at or beyond itemCount come out as 0, so the register range
// may be larger than the array.
void FillBitWords(bool const* items, int itemCount, uint16_t* first, int words) {
    for (int k = 0; k < words; ++k) {
        uint16_t word = 0;
        for (int b = 0; b < 16; ++b) {
            int const item = 16 * k + b;
            if (item < itemCount && items[item]) {
                word = static_cast<uint16_t>(word | (1u << b));
            }
        }
        first[k] = word;
    }
}

// Per-module values of one group layout: robot +0 (6 slots), external +6
// (3), tool +9 (3), platform +12 (4), in the global axis order.
struct Counts {
    // The zero defaults are the answer while there is no hardware protocol: no module of any kind
    // is reported.
    unsigned robot{0}, external{0}, tool{0}, platform{0}, io{0};
};

// Takes one copy of the protocol pointer and asks it for all five counts, so that they come from
// the same protocol object even if the robot's member is replaced meanwhile.
Counts CountsOf(RobotMaster const& robot) {
    Counts c;
    if (auto const protocol = robot.hardwareProtocol) {
        c.robot = protocol->GetRobotAxisCount();
        c.external = protocol->GetExternalAxisCount();
        c.tool = protocol->GetToolAxisCount();
        c.platform = protocol->GetPlatformAxisCount();
        c.io = protocol->GetDigitalIOModuleCount();
    }
    return c;
}

// Calls value with the global axis index of each module and stores the result in the slot of its
// group. Slots without a module are not written, in contrast to FillModuleStatus, which zeroes its
// block first.
template <typename Value>
void FillPerModule(Counts const& c, uint16_t* first, Value value) {
    struct Group {
        unsigned count, slots, offset, globalBase;
    };
    // Register offsets are fixed while global indices are packed without gaps, so each group needs
    // both. With 6 robot axes, 1 external and 1 tool axis, the first platform axis has global
    // index 8 but sits at offset 12.
    Group const groups[4] = {{c.robot, 6, 0, 0},
                             {c.external, 3, 6, c.robot},
                             {c.tool, 3, 9, c.robot + c.external},
                             {c.platform, 4, 12, c.robot + c.external + c.tool}};
    for (Group const& g : groups) {
        // The slot limit keeps a group with more modules than slots from running into the
        // registers of the next group.
        for (unsigned j = 0; j < g.count && j < g.slots; ++j) {
            unsigned const global = g.globalBase + j;
            // The callers index the per-module arrays of the robot state with this number, so
            // indices from ModuleCount on are skipped.
            if (global < DataTypes::RobotState::ModuleCount) {
                first[g.offset + j] = value(global);
            }
        }
    }
}

} // namespace

// Writes one status word per module in the layout of FillPerModule, followed by the IO modules at
// offset 16. The length is 16 + ioSlots: 3 IO slots fill 25 to 43, 5 fill 2107 to 2127. The
// caller's range and its ioSlots must be changed together. The table may be the holding or the
// input registers.
void ModbusServer::FillModuleStatus(DataTypes::RobotState const& state, uint16_t* table, int first,
                                    int ioSlots) const {
    Counts const c = CountsOf(*m_robotMaster);
    int const size = 6 + 3 + 3 + 4 + ioSlots;
    // Zeroing comes first because the loop below skips absent modules and null entries; without it
    // they would keep the status of an earlier request.
    for (int k = 0; k < size; ++k) {
        table[first + k] = 0;
    }
    Hardware::Status::ModuleStates const& states = state.moduleStates;
    struct Group {
        std::vector<Hardware::Status::ModuleStates::Entry> const* list;
        unsigned count, slots, offset;
    };
    Group const groups[5] = {{&states.robotAxes, c.robot, 6, 0},
                             {&states.externalAxes, c.external, 3, 6},
                             {&states.toolAxes, c.tool, 3, 9},
                             {&states.platformAxes, c.platform, 4, 12},
                             {&states.ioModules, c.io, static_cast<unsigned>(ioSlots), 16}};
    for (Group const& g : groups) {
        // Three limits apply: the entries in the state, the modules the protocol reports and the
        // slots in the map. The state and the protocol are asked separately, so their numbers need
        // not agree.
        for (unsigned j = 0; j < g.list->size() && j < g.count && j < g.slots; ++j) {
            auto const& entry = (*g.list)[j];
            if (entry != nullptr) {
                // A register holds 16 bits, so the upper part of the status code is dropped.
                table[first + static_cast<int>(g.offset + j)] = static_cast<uint16_t>(entry->GetStatusCodeCANV2() & 0xFFFFu);
            }
        }
    }
}

// Brings the requested part of the table up to date from the robot. Addresses without a branch
// here keep what the table holds, which for written registers is what the PLC last wrote. Grouped
// values are filled as whole blocks, even when the request touches just one register of them.
void ModbusServer::OnReadHoldingRegisters(unsigned short start, int count) {
    LogRequestRange(m_logging, "Reading holding registers", "registers", start, count);
    try {
        modbus_mapping_t* const mapping = m_mapping.load();
        if (mapping == nullptr) {
            return;
        }
        RobotMaster& robot = *m_robotMaster;
        uint16_t* const hr = mapping->tab_registers;
        DataTypes::RobotState state;
        // One copy serves the whole request, so values taken from it, such as the joints and the
        // TCP, belong to the same moment. What is read through robot is current at the time of its
        // own branch.
        CopyState(state);
        bool const swapped = IsStringByteOrderSwapped();
        // The position branch moves on one register at a time, so this spares it up to 15 repeated
        // lookups and fills per variable. No block starts at -1, so the first one is filled in any
        // case.
        int filledBlock = -1; // the position-variable block filled last in this request
        int passes = 0;
        for (int i = 0; i < count; ++i) {
            int address = 0;
            if (!NextAddress(passes, count, "reading holding register", start, i, mapping->nb_registers, address)) {
                break;
            }
            // Sets the index to the last register of a block; the loop's own increment then moves
            // past it. With start 203 and last 206, i becomes 3 and the next address is 207.
            auto toEnd = [&](int last) { i = last - static_cast<int>(start); };
            // E1 to E3 follow the six robot joints in the set points, hence 6 + n. Both places in
            // the map are filled, so they agree whichever of them is read.
            auto velocity = [&](int n) { // n = 0, 1, 2
                float const v = state.jointVelSetPoint[6 + n];
                Pair(hr + 181 + 2 * n, static_cast<double>(v * 10.0f));
                Pair(hr + 2099 + 2 * n, static_cast<double>(v * 10.0f));
            };
            if (address >= 181 && address <= 186) {
                velocity((address - 181) / 2);
                // Skips the second register of the pair when the address is the first. From 181
                // the loop goes on at 183; a request that starts at 182 also goes on at 183.
                i = address + ((address - 181) % 2 == 0 ? 1 : 0) - static_cast<int>(start);
            } else if (address >= 2099 && address <= 2104) {
                velocity((address - 2099) / 2);
                i = address + ((address - 2099) % 2 == 0 ? 1 : 0) - static_cast<int>(start);
            } else if (address == 187 || address == 2105) {
                // The scale is hundredths: an override of 50 reads as 5000. The write handler
                // divides by the same factor.
                hr[address] = Unsigned(static_cast<double>(robot.velocityOverride.load()) * 100.0);
            } else if (address == 188 || address == 2106) {
                hr[address] = FromMotionType(robot.GetMotionMode());
            } else if (address >= 200 && address <= 206) {
                // Seven words give 112 bits, those beyond GlobalSignalCount read as 0. The write
                // handler accepts the first 100.
                FillBitWords(state.globalSignals, DataTypes::RobotState::GlobalSignalCount, hr + 200, 7);
                toEnd(206);
            } else if (address >= 207 && address <= 210) {
                FillBitWords(state.digitalOutputs, DataTypes::RobotState::DigitalIOCount, hr + 207, 4);
                toEnd(210);
            } else if (address == 260) {
                hr[260] = FromRunState(robot.ipo.GetRunState());
            } else if (address == 261) {
                hr[261] = FromReplayMode(robot.ipo.replayMode.load());
            } else if (address >= 267 && address <= 298) {
                StringToRegisters(robot.ipo.GetMainProgramFile(), hr + 267, 32, swapped);
                toEnd(298);
            } else if (address >= 299 && address <= 330) {
                StringToRegisters(robot.ipoLogic.GetMainProgramFile(), hr + 299, 32, swapped);
                toEnd(330);
            } else if (address == 332) {
                // The counter is cut to its low 16 bits, so it wraps to 0 after 65535.
                hr[332] = static_cast<uint16_t>(robot.ipo.GetProgShowCnt() & 0xFFFF);
            } else if (address >= 440 && address <= 455) {
                // 440 is number 1 and 455 is number 16. The addresses 2000 to 2015 lead to the
                // same mb_num_w variables.
                hr[address] = Rounded(robot.programMemory.GetVariable(VariableName("mb_num_w%d", address - 439)).value);
            } else if (address >= 2000 && address <= 2015) {
                hr[address] =
                    Rounded(robot.programMemory.GetVariable(VariableName("mb_num_w%d", address - 1999)).value);
            } else if (address >= 2016 && address <= 2031) {
                hr[address] =
                    Rounded(robot.programMemory.GetVariable(VariableName("mb_num_r%d", address - 2015)).value);
            } else if ((address >= 456 && address <= 711) || (address >= 1488 && address <= 1743) ||
                       (address >= 1744 && address <= 1999)) {
                // Three ranges of 16 variables with 16 registers each: 456 and 1488 both show
                // mb_pos_w, 1744 shows mb_pos_r. Address 1505 gives n = (1505 - 1488) / 16 + 1 = 2
                // and the block 1504.
                int const base = address <= 711 ? 456 : (address <= 1743 ? 1488 : 1744);
                int const n = (address - base) / 16 + 1;
                int const block = base + 16 * (n - 1);
                if (block != filledBlock) {
                    char const* const pattern = base == 1744 ? "mb_pos_r%d" : "mb_pos_w%d";
                    FillPosition(robot.programMemory.GetVariable(VariableName(pattern, n)), hr + block);
                    filledBlock = block;
                }
            } else if (address >= 2032 && address <= 2043) {
                FillTcp(state, hr + 2032);
                toEnd(2043);
            } else if (address >= 2044 && address <= 2067) {
                FillSetPoints(state, hr + 2044);
                toEnd(2067);
            } else if (address >= 2068 && address <= 2094) {
                // The values at 130 onwards are the source here. The write handler copies in both
                // directions, so a value written at 2068 has already reached 130 and is not lost
                // by this copy.
                for (int k = 0; k <= 2094 - 2068; ++k) {
                    hr[2068 + k] = hr[130 + k];
                }
                toEnd(2094);
            } else if (address == 2098) {
                // The write handler copies 2098 to 180 but has no branch for 180 itself, so a
                // value written at 180 reaches 2098 through this line.
                hr[2098] = hr[180];
            } else if (address >= 2107 && address <= 2127) {
                FillModuleStatus(state, hr, 2107, 5);
                toEnd(2127);
            }
        }
    } catch (std::exception const& e) {
        // The exception ends here and is logged. Registers filled before it keep their new values,
        // the rest of the request keeps the old ones.
        LogRequestFailure("OnReadHoldingRegisters", start, count, e);
    }
}

// Reads the whole 32-register name now, as the table may hold other text by the time the deferred
// part runs; the lambda carries its own copy. The caller must have found the mapping to be
// non-null. This object and the robot are held as plain pointers and must outlive the deferred
// work.
void ModbusServer::LoadProgramFromRegisters(bool logic) {
    modbus_mapping_t* const mapping = m_mapping.load();
    std::string const name = StringFromRegisters(mapping->tab_registers + (logic ? 299 : 267), 32,
                                                 IsStringByteOrderSwapped());
    RobotMaster* const master = m_robotMaster.get();
    Later([this, master, logic, name] { LoadProgram(*master, logic, name); });
}

// Deferred half of LoadProgramFromRegisters, with three outcomes. An existing file is loaded, a
// missing one clears the loaded program, and an empty name changes neither. The project is saved
// in each of these cases.
void ModbusServer::LoadProgram(RobotMaster& robot, bool logic, std::string const& name) {
    IPO& target = logic ? robot.ipoLogic : robot.ipo;
    if (!name.empty()) {
        // The name stays below the programs folder: a name that leaves it
        // is a name of no program.
        bool exists = false;
        try {
            // Both kinds of program are looked up in the directory of robot.ipo, even when the
            // target is the logic interpreter.
            std::filesystem::path const path =
                Filesystem::ResolveBelow(robot.ipo.GetProgramsDirectoryAbsolute(), name);
            std::error_code error;
            // The overload with an error code reports failure as false instead of throwing, so a
            // path that cannot be examined counts as missing.
            exists = std::filesystem::exists(path, error);
        } catch (Filesystem::PathOutsideFolderException const&) {
            exists = false;
        }
        if (!exists) {
            Log::instance()->addInternal(
                LogLevel::INFO,
                logic ? "Modbus: Logic program file '%s' requested but does not exist, clearing loaded program"
                      : "Modbus: Robot program file '%s' requested but does not exist, clearing loaded program",
                name);
            target.DeleteAll();
        } else {
            Log::instance()->addInternal(LogLevel::INFO,
                                         logic ? "Modbus: Loading logic program '%s' requested"
                                               : "Modbus: Loading motion program '%s' requested",
                                         name);
            target.LoadProgramAsync(name, false);
        }
    }
    SaveProject();
}

// Works in two stages. In the loop, mirrored registers are copied and values are decoded from the
// table; calls that act on the robot are handed to Later or collected in writes. The lambdas
// capture decoded values, not the table, because its contents may change before they run.
void ModbusServer::OnWriteHoldingRegisters(unsigned short start, int count) {
    LogRequestRange(m_logging, "Writing registers", "registers", start, count);
    Asking("OnWriteHoldingRegisters", start, count);
    SignalWrites& writes = LaterSignals();
    try {
        modbus_mapping_t* const mapping = m_mapping.load();
        if (mapping == nullptr) {
            return;
        }
        // The tables here; what is asked of the robot later, in order.
        RobotMaster* const master = m_robotMaster.get();
        uint16_t* const hr = mapping->tab_registers;
        // Needed for 32-bit pairs, where a request may cover just one half.
        int const requestEnd = static_cast<int>(start) + count; // one past the last register
        auto inRequest = [&](int a) { return a >= static_cast<int>(start) && a < requestEnd; };
        auto setVelocity = [&](int n, float v) {
            Later([master, n, v] {
                if (n == 0) {
                    master->SetVelocityE1(v);
                } else if (n == 1) {
                    master->SetVelocityE2(v);
                } else {
                    master->SetVelocityE3(v);
                }
            });
        };
        int passes = 0;
        for (int i = 0; i < count; ++i) {
            int address = 0;
            if (!NextAddress(passes, count, "writing holding register", start, i, mapping->nb_registers, address)) {
                break;
            }
            auto toEnd = [&](int last) { i = last - static_cast<int>(start); };
            if (address >= 130 && address <= 159) {
                // The two ranges lie 1938 apart (130 and 2068, 159 and 2097). Copying in whichever
                // direction was written keeps them equal.
                hr[address + 1938] = hr[address];
            } else if (address >= 2068 && address <= 2097) {
                hr[address - 1938] = hr[address];
            } else if (address == 2098) {
                hr[180] = hr[2098];
            } else if ((address >= 181 && address <= 186) || (address >= 2099 && address <= 2104)) {
                bool const mirror = address >= 2099;
                // Both ranges are reduced to the pair number n and the first register of the pair.
                // Writing 184 gives n = (184 - 181) / 2 = 1, first = 183 and other = 2101.
                int const n = (address - (mirror ? 2099 : 181)) / 2;
                int const first = (mirror ? 2099 : 181) + 2 * n;
                int const other = mirror ? 181 + 2 * n : 2099 + 2 * n;
                for (int k = 0; k < 2; ++k) {
                    // Just the written halves are mirrored. For a request on 184 alone, 184 goes
                    // to 2102 and 2101 stays as it is.
                    if (inRequest(first + k)) {
                        hr[other + k] = hr[first + k];
                    }
                }
                // Reverses the factor 10 of the read handler: 255 becomes 25.5. A half outside the
                // request is taken from the table, so the value combines the new half with the one
                // stored before.
                float const v = static_cast<float>(static_cast<double>(static_cast<float>(FromPair(hr + first))) * 0.1);
                setVelocity(n, v);
                // Goes on with the next pair, so a request that holds both halves asks for the
                // velocity once, with the complete value.
                toEnd(std::max(address, first + 1));
            } else if (address == 187 || address == 2105) {
                double o = hr[address] * 0.01;
                // Limits the result to 0 to 100. The largest register value, 65535, would
                // otherwise mean 655.35.
                o = o > 0.0 ? std::min(o, 100.0) : 0.0;
                Later([this, master, o] {
                    // Compared when the job runs, against the override in force then. Differences
                    // up to 0.1 are ignored, so a PLC that writes the same value in every cycle
                    // does not cause a save each time: with 50 in force, 5005 is dropped and 5020
                    // is applied.
                    if (std::fabs(static_cast<double>(master->velocityOverride.load()) - o) > 0.1) {
                        master->SetOverride(static_cast<float>(o));
                        SaveProject();
                    }
                });
            } else if (address == 188 || address == 2106) {
                MotionType const mode = ToMotionType(hr[address]);
                Later([master, mode] {
                    // The deferred job does not assign the mode itself but passes the assignment
                    // on to RunOnCycle.
                    master->RunOnCycle("Modbus motion mode", [master, mode] { master->motionMode = mode; });
                });
            } else if (address >= 200 && address <= 206) {
                int const k = address - 200;
                // Six full words and 4 bits make 100 signals, 0 to 99. The upper 12 bits of
                // register 206 are ignored.
                int const bits = address == 206 ? 4 : 16;
                for (int b = 0; b < bits; ++b) {
                    writes.Signal(16 * k + b, (hr[address] & (1u << b)) != 0);
                }
            } else if (address >= 207 && address <= 210) {
                int const k = address - 207;
                for (int b = 0; b < 16; ++b) {
                    writes.Output(16 * k + b, (hr[address] & (1u << b)) != 0);
                }
            } else if (address == 260) {
                IPO::RunState const state = ToRunState(hr[260]);
                Later([master, state] {
                    switch (state) {
                    case IPO::RUNNING:
                        Log::addInfo("Modbus: Start program requested");
                        master->StartProgram();
                        break;
                    case IPO::PAUSED:
                        Log::addInfo("Modbus: Pause program requested");
                        master->PauseProgram(IPO::MODBUS);
                        break;
                    // Any state other than RUNNING and PAUSED stops the program, including one
                    // added to the enumeration later.
                    default:
                        Log::addInfo("Modbus: Stop program requested");
                        master->StopProgram(IPO::MODBUS);
                        break;
                    }
                });
            } else if (address == 261) {
                IPO::ReplayMode const mode = ToReplayMode(hr[261]);
                Later([this, master, mode] {
                    // Chosen as every operator's choice is: while a referencing
                    // program has the interpreter, it is also the mode handed back.
                    if (master->referencingWithProgram.ChooseReplayMode(mode) != mode) {
                        Log::instance()->addInternal(LogLevel::INFO, "Modbus: Replaymode '%s' requested",
                                                     ReplayModeToString(mode));
                        SaveProject();
                    }
                });
            } else if (address >= 267 && address <= 298) {
                LoadProgramFromRegisters(false);
                // Without the jump, a request with all 32 registers of the name would ask for the
                // same load 32 times.
                toEnd(298);
            } else if (address >= 299 && address <= 330) {
                LoadProgramFromRegisters(true);
                toEnd(330);
            } else if (address == 332) {
                uint16_t const value = hr[332];
                Later([master, value] { master->ipo.SetProgShowCnt(value); });
            } else if ((address >= 440 && address <= 455) || (address >= 2000 && address <= 2015)) {
                int const n = address <= 455 ? address - 439 : address - 1999;
                // Taken as two's complement, so 65535 is stored as -1.
                auto const value = AsSigned16(hr[address]);
                Later([master, n, value] {
                    master->programMemory.SetVariableSingle(VariableName("mb_num_w%d", n), value, true, false);
                });
            } else if (address >= 456 && address <= 711) {
                // Address 471 gives n = 1, base 456 and is offset 15 of that block.
                int const n = (address - 456) / 16 + 1;
                int const base = 456 + 16 * (n - 1);
                std::array<uint16_t, 16> block{};
                // Copies all 16 registers, whether or not the request covers them. Writing just
                // the last one therefore stores the values that already stand in the other 15.
                std::copy(hr + base, hr + base + 16, block.begin());
                Later([master, n, block] {
                    // Starts from the variable as it is when the job runs, so that whatever the
                    // registers do not carry is kept. Each number is the read handler's scale of
                    // 10 reversed: 1234 becomes 123.4.
                    Programs::MemoryPosition v = master->programMemory.GetVariable(VariableName("mb_pos_w%d", n));
                    for (int j = 0; j < 9; ++j) {
                        v.position.posJointSetPoint[j] = static_cast<float>(AsSigned16(block[j]) * 0.1);
                    }
                    v.position.posCartRobot.SetTranslation(static_cast<float>(AsSigned16(block[9]) * 0.1),
                                                           static_cast<float>(AsSigned16(block[10]) * 0.1),
                                                           static_cast<float>(AsSigned16(block[11]) * 0.1));
                    v.position.SetABC(static_cast<float>(AsSigned16(block[12]) * 0.1),
                                      static_cast<float>(AsSigned16(block[13]) * 0.1),
                                      static_cast<float>(AsSigned16(block[14]) * 0.1));
                    // The last register selects the parts to store: 0 joints and Cartesian, 1
                    // joints, 2 Cartesian. With any other value the variable stays unchanged,
                    // which lets a PLC fill the block first and store it with a final write to
                    // offset 15.
                    switch (block[15]) {
                    case 0:
                        master->programMemory.SetVariable(v, Programs::StoreContentType::JointsAndCartesian, true);
                        break;
                    case 1:
                        master->programMemory.SetVariable(v, Programs::StoreContentType::Joints, true);
                        break;
                    case 2:
                        master->programMemory.SetVariable(v, Programs::StoreContentType::Cartesian, true);
                        break;
                    default:
                        break;
                    }
                });
            }
        }
    } catch (std::exception const& e) {
        // What the request asked before the failure still takes effect.
        LogRequestFailure("OnWriteHoldingRegisters", start, count, e);
    }
}

// Refreshes the input table in two steps per address: the switch serves single values and the two
// texts at 333 and 365, the chain after it serves blocks. Inside the switch, continue belongs to
// the for loop, so those cases do not reach the chain.
void ModbusServer::OnReadInputRegisters(unsigned short start, int count) {
    LogRequestRange(m_logging, "Reading input registers", "registers", start, count);
    try {
        modbus_mapping_t* const mapping = m_mapping.load();
        if (mapping == nullptr) {
            return;
        }
        RobotMaster& robot = *m_robotMaster;
        uint16_t* const ir = mapping->tab_input_registers;
        DataTypes::RobotState state;
        CopyState(state);
        bool const swapped = IsStringByteOrderSwapped();
        StateSingleton& system = StateSingleton::m_Instance;
        int passes = 0;
        for (int i = 0; i < count; ++i) {
            int address = 0;
            if (!NextAddress(passes, count, "reading input register", start, i, mapping->nb_input_registers, address)) {
                break;
            }
            auto toEnd = [&](int last) { i = last - static_cast<int>(start); };
            // Keeps the low 16 bits of the counter: 70000 reads as 4464.
            auto systemVar = [&](SystemVar v) {
                return static_cast<uint16_t>(static_cast<uint32_t>(system.GetSystemVar(v)) & 0xFFFFu);
            };
            switch (address) {
            case 0:
                ir[0] = 655;
                continue;
            case 1:
                ir[1] = 15;
                continue;
            case 2:
                ir[2] = 1;
                continue;
            case 3:
                ir[3] = MappingVersion;
                continue;
            case 4:
                ir[4] = systemVar(SystemVar::UpTimeComplete);
                continue;
            case 6:
                ir[6] = systemVar(SystemVar::UpTimeLast);
                continue;
            case 8:
                ir[8] = systemVar(SystemVar::UpTimeEnabled);
                continue;
            case 10:
                ir[10] = systemVar(SystemVar::UpTimeMotion);
                continue;
            case 12:
                ir[12] = systemVar(SystemVar::ProgramStarts);
                continue;
            case 13:
                ir[13] = Unsigned(static_cast<double>(static_cast<float>(robot.cycleTimeMs) * 10.0f));
                continue;
            case 14:
                // The longest period of the statistics window in tenths of a millisecond.
                ir[14] = Unsigned(robot.timer != nullptr
                                      ? static_cast<double>(robot.timer->GetCycleStatistics().maxCycleTime) / 100000.0
                                      : 0.0);
                continue;
            case 15:
                // Hundredths of the frequency, so 100.0 reads as 10000; also 0 while there is no
                // timer.
                ir[15] = Unsigned(robot.timer != nullptr
                                      ? static_cast<double>(robot.timer->GetCycleStatistics().frequency) * 100.0
                                      : 0.0);
                continue;
            case 16:
                ir[16] = Unsigned(static_cast<double>(robot.cycleWorkload.load()) * 100.0);
                continue;
            case 20:
                ir[20] = static_cast<uint16_t>(CountsOf(robot).robot);
                continue;
            case 21:
                ir[21] = static_cast<uint16_t>(CountsOf(robot).external);
                continue;
            case 22:
                ir[22] = static_cast<uint16_t>(CountsOf(robot).tool);
                continue;
            case 23:
                ir[23] = static_cast<uint16_t>(CountsOf(robot).platform);
                continue;
            case 24:
                ir[24] = static_cast<uint16_t>(CountsOf(robot).io);
                continue;
            case 92:
                ir[92] = Unsigned(static_cast<double>(state.supplyVoltage) * 0.1);
                continue;
            case 93:
                ir[93] = static_cast<uint16_t>(static_cast<uint32_t>(state.currentAll) & 0xFFFFu);
                continue;
            case 95:
                ir[95] = FromKinematicState(state.kinematicState);
                continue;
            case 96:
                ir[96] = FromOperationMode(robot.operationMode.load());
                continue;
            case 262:
                ir[262] = static_cast<uint16_t>(robot.ipo.GetProgramCount());
                continue;
            case 263:
                ir[263] = static_cast<uint16_t>(robot.ipo.GetActiveProgramIdx());
                continue;
            case 264: {
                std::string name;
                int commands = 0;
                // One call returns name and command count together; just the count has a place
                // here.
                robot.ipo.GetActiveProgramInfo(name, commands);
                ir[264] = static_cast<uint16_t>(commands);
                continue;
            }
            case 265:
                ir[265] = static_cast<uint16_t>(robot.ipo.GetCurrentCommandIdx());
                continue;
            case 266:
                ir[266] = FromIPOStopReason(robot.ipo.GetLastStopReason());
                continue;
            case 331:
                ir[331] = static_cast<uint16_t>(robot.ipo.GetProgShowCount());
                continue;
            case 332:
                ir[332] = static_cast<uint16_t>(robot.ipo.GetProgShowCnt() & 0xFFFF);
                continue;
            case 333: {
                std::string name = robot.ipo.GetCurrentProgShowName();
                // Keeps the last path component. The search starts at the second to last
                // character, so a trailing slash is not taken for the separator: "jobs/part/"
                // becomes "part/". The length test keeps size() - 2 from wrapping around for very
                // short names, which are sent as they are.
                if (name.size() > 2) {
                    std::size_t const slash = name.rfind('/', name.size() - 2);
                    if (slash != std::string::npos) {
                        name = name.substr(slash + 1);
                    }
                }
                StringToRegisters(name, ir + 333, 32, swapped);
                toEnd(364);
                continue;
            }
            case 365:
                StringToRegisters(robot.ipo.GetProgPath(), ir + 365, 32, swapped);
                toEnd(396);
                continue;
            default:
                break;
            }
            if (address >= 25 && address <= 43) {
                FillModuleStatus(state, ir, 25, 3);
                toEnd(43);
            } else if (address >= 2107 && address <= 2127) {
                FillModuleStatus(state, ir, 2107, 5);
                toEnd(2127);
            } else if (address >= 44 && address <= 59) {
                // g is the global axis index, which matches the order of the state's per-module
                // arrays, while the register position follows the fixed slots.
                FillPerModule(CountsOf(robot), ir + 44, [&](unsigned g) {
                    return Signed(static_cast<double>(state.temperatureBoard[g] * 10.0f));
                });
                toEnd(59);
            } else if (address >= 60 && address <= 75) {
                FillPerModule(CountsOf(robot), ir + 60, [&](unsigned g) {
                    return Signed(static_cast<double>(state.temperatureMotor[g] * 10.0f));
                });
                toEnd(75);
            } else if (address >= 76 && address <= 91) {
                FillPerModule(CountsOf(robot), ir + 76, [&](unsigned g) {
                    return static_cast<uint16_t>(static_cast<uint32_t>(state.currentJoints[g]) & 0xFFFFu);
                });
                toEnd(91);
            } else if ((address >= 130 && address <= 141) || (address >= 2032 && address <= 2043)) {
                // Both places of the TCP block are filled whichever was asked for. The jump then
                // goes to the end of the range the address lies in, so a request in the upper
                // range is not sent back to 141.
                FillTcp(state, ir + 130);
                FillTcp(state, ir + 2032);
                toEnd(address <= 141 ? 141 : 2043);
            } else if ((address >= 142 && address <= 165) || (address >= 2044 && address <= 2067)) {
                FillSetPoints(state, ir + 142);
                FillSetPoints(state, ir + 2044);
                toEnd(address <= 165 ? 165 : 2067);
            } else if (address >= 207 && address <= 210) {
                FillBitWords(state.digitalInputs, DataTypes::RobotState::DigitalIOCount, ir + 207, 4);
                toEnd(210);
            } else if (address >= 400 && address <= 431) {
                std::string message;
                // Without a message the text is emptied, so that the registers do not go on
                // showing the previous one.
                if (!system.DisplayGetMessage(&message)) {
                    message.clear();
                }
                StringToRegisters(message, ir + 400, 32, swapped);
                toEnd(431);
            } else if ((address >= 440 && address <= 455) || (address >= 2016 && address <= 2031)) {
                // Both ranges lead to the same variables: 440 and 2016 are each mb_num_r1.
                int const n = address <= 455 ? address - 439 : address - 2015;
                ir[address] = Rounded(robot.programMemory.GetVariable(VariableName("mb_num_r%d", n)).value);
            } else if ((address >= 456 && address <= 711) || (address >= 1744 && address <= 1999)) {
                int const base = address <= 711 ? 456 : 1744;
                int const n = (address - base) / 16 + 1;
                int const block = base + 16 * (n - 1);
                FillPosition(robot.programMemory.GetVariable(VariableName("mb_pos_r%d", n)), ir + block);
                // Jumping to the end of the block means one lookup per variable, so no memory of
                // the last block is needed as in the holding register handler. Address 1765 gives
                // n = 2 and block 1760, and the loop goes on at 1776.
                toEnd(block + 15);
            }
        }
    } catch (std::exception const& e) {
        LogRequestFailure("OnReadInputRegisters", start, count, e);
    }
}

} // namespace Tarvik::Modbus
