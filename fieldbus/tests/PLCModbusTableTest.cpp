// The map's value conversions as a PLC sees them: one table of writes and
// the reads that follow, over libmodbus's client against the simulated arm.

#include "fieldbus/tests/ModbusTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace Tarvik::Modbus {
namespace {

using Programs::IPO;
using Test::Plc;
using Test::PlcSystem;
using Test::PlcWaitUntil;

struct Case {
    char const* what;
    std::function<void(PlcSystem&, Plc&)> act;
    std::function<std::vector<uint16_t>(Plc&)> read;
    std::vector<uint16_t> expected;
};

std::vector<uint16_t> Registers(std::string const& text, bool swapped, int count) {
    std::vector<uint16_t> r(static_cast<std::size_t>(count));
    ModbusServer::StringToRegisters(text, r.data(), static_cast<unsigned short>(count), swapped);
    return r;
}

TEST(PLCModbusTable, ConversionsAsThePlcSeesThem) {
    PlcSystem system;
    system.WriteProgram("hold.xml", "  <Wait Nr=\"1\" Type=\"Time\" Seconds=\"5\"/>\n");
    Plc plc(system.port);
    auto holding = [](int address, int count) {
        return [address, count](Plc& p) { return p.Holding(address, count); };
    };
    auto inputs = [](int address, int count) {
        return [address, count](Plc& p) { return p.InputRegisters(address, count); };
    };
    auto write = [](int address, uint16_t value) {
        return [address, value](PlcSystem&, Plc& p) { p.WriteRegister(address, value); };
    };
    auto load = [](bool swapped) {
        return [swapped](PlcSystem& s, Plc& p) {
            p.WriteCoil(150, swapped);
            p.WriteText(267, "hold.xml", swapped);
            PlcWaitUntil([&] { return s.robot->ipo.IsProgramLoaded(); });
        };
    };
    std::vector<Case> const cases = {
        {"override 50 %", write(187, 5000), holding(187, 1), {5000}},
        {"override change of 0.05 % ignored", write(187, 5005), holding(187, 1), {5000}},
        {"override above 100 % clamped", write(2105, 20000), holding(187, 1), {10000}},
        {"override 0", write(187, 0), holding(2105, 1), {0}},
        {"replay code 7 is SINGLE", write(261, 7), holding(261, 1), {0}},
        {"replay code 1 is REPEAT", write(261, 1), holding(261, 1), {1}},
        {"motion mode 3", write(188, 3), holding(2106, 1), {3}},
        {"motion mode 9 is joint", write(2106, 9), holding(188, 1), {0}},
        {"number written as -1 reads 0", write(440, 65535), holding(440, 1), {0}},
        {"number 1234 reads back", write(2001, 1234), holding(441, 1), {1234}},
        {"name in the low-byte-first order", load(false), holding(267, 6), Registers("hold.xml", false, 6)},
        {"name in the high-byte-first order", load(true), holding(267, 6), Registers("hold.xml", true, 6)},
        {"run command 1 starts", write(260, 1), holding(260, 1), {1}},
        {"run command 2 pauses: stop reason MODBUS", write(260, 2), inputs(266, 1), {7}},
        {"run command 9 stops", write(260, 9), holding(260, 1), {0}},
        {"kinematic state 0", [](PlcSystem&, Plc&) {}, inputs(95, 1), {0}},
        {"operation mode of the arm", [](PlcSystem&, Plc&) {}, inputs(96, 1),
         {static_cast<uint16_t>(system.robot->operationMode.load())}},
        {"MoveTo speed mirror", write(2098, 250), holding(180, 1), {250}},
    };
    for (Case const& c : cases) {
        c.act(system, plc);
        EXPECT_EQ(c.read(plc), c.expected) << c.what;
    }
    // The set-point block as pairs, scale 100, single precision.
    system.Tick();
    DataTypes::RobotState const state = system.Published();
    std::vector<uint16_t> const setPoints = plc.InputRegisters(142, 18);
    for (int j = 0; j < 6; ++j) {
        EXPECT_EQ(Plc::PairOf(setPoints, 2 * static_cast<std::size_t>(j)),
                  static_cast<int32_t>(state.posJointSetPoint[j] * 100.0f))
            << "J" << j + 1;
    }
}

} // namespace
} // namespace Tarvik::Modbus
