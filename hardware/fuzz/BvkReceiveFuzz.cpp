// Feeds arbitrary CAN frames to the axis-module protocol's receive path, with
// a control-cycle exchange after every few frames. The first byte chooses
// the frame version (V2 or V3), the foreign-master check's mode (bridge or
// normal) and how many frames come between two exchanges; the rest is a
// sequence of frames, each two identifier bytes, a length byte and eight
// data bytes. An identifier whose second byte has its top bit clear is the
// first byte below 0x80, where the modules answer; otherwise it is the full
// 11-bit identifier. The protocol has three robot axes, an external axis, a
// tool axis, two IO modules and the base module, and runs off the bus on a
// clock of its own.

#include "state/StateSingleton.h"
#include "foundation/ExternalAxis.h"
#include "foundation/RobotState.h"
#include "hardware/HardwareProtocolBvkCANV2.h"
#include "hardware/fuzz/CanFrameFuzz.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

using Tarvik::Hardware::AxisModuleCanV2;
using Tarvik::Hardware::CanId;
using Tarvik::Hardware::CanMessage;
using Tarvik::Hardware::HardwareProtocolBvkCANV2;

std::chrono::steady_clock::duration clockOffset{};

HardwareProtocolBvkCANV2& Protocol() {
    static HardwareProtocolBvkCANV2* const protocol = [] {
        auto* p = new HardwareProtocolBvkCANV2();
        p->gapMS = 0.0f;
        p->steadyNow = [] { return std::chrono::steady_clock::time_point{} + clockOffset; };
        p->wallSeconds = [] {
            return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(clockOffset).count());
        };
        p->pollSleep = [](std::chrono::milliseconds time) { clockOffset += time; };
        p->SetShutdownHook([] {});
        for (unsigned id : {0x10u, 0x20u, 0x30u}) {
            auto axis = std::make_shared<AxisModuleCanV2>(CanId(id));
            axis->gearScale = 100.0;
            p->robotAxes.push_back(axis);
        }
        Tarvik::Hardware::ExternalAxis external;
        external.canId = 0x18;
        external.gearScale = 10.0;
        p->AddExternalJoint(external, 0);
        p->AddTool(Tarvik::Hardware::DeviceID(0x58), 1000.0f, 0.0f, 0);
        p->AddDIOModule(Tarvik::Hardware::DeviceID(0x40), 8, 8, -1);
        p->AddDIOModule(Tarvik::Hardware::DeviceID(0x44), 16, 16, -1);
        p->InitBase(CanId(0x04));
        return p;
    }();
    return *protocol;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    HardwareProtocolBvkCANV2& protocol = Protocol();
    uint8_t const mode = data[0];
    Tarvik::StateSingleton::m_Instance.opMode.store((mode & 2) != 0 ? Tarvik::CAN_BRIDGE : Tarvik::NORMAL);
    protocol.defaultVersion = (mode & 1) != 0 ? Tarvik::Hardware::CANV3 : Tarvik::Hardware::CANV2;
    for (auto const& axis : protocol.robotAxes) {
        axis->protocolVersion = protocol.defaultVersion;
    }
    unsigned const framesPerExchange = 1 + ((mode >> 2) & 7);
    DataTypes::RobotState state;
    unsigned frames = 0;
    Tarvik::Hardware::Fuzz::ForEachFrame(
        data, size, [&](uint8_t const* record, unsigned length, uint8_t const* payload) {
            unsigned const id = (record[1] & 0x80) != 0 ? Tarvik::Hardware::Fuzz::FullIdentifier(record)
                                                        : static_cast<unsigned>(record[0] & 0x7F);
            CanMessage const frame(CanId(id), length, payload, std::chrono::steady_clock::time_point{} + clockOffset);
            protocol.ReceiveCallback(frame);
            clockOffset += std::chrono::milliseconds(4);
            if (++frames % framesPerExchange == 0) {
                protocol.SetJoints(state);
                protocol.GetJoints(&state);
            }
        });
    Tarvik::Hardware::Fuzz::ReadViews(protocol);
    Tarvik::StateSingleton::m_Instance.opMode.store(Tarvik::NORMAL);
    return 0;
}
