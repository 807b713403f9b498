// Feeds arbitrary CAN frames to the CANopen protocol's receive path. The
// first byte chooses the transport (PDO or SDO), whether foreign frames are
// tolerated and the profile of every axis; the rest is a sequence of frames,
// each two identifier bytes, a length byte and eight data bytes. The
// protocol drives three axes, an external axis and two IO nodes, off the bus.

#include "state/StateSingleton.h"
#include "hardware/HardwareProtocolCANopen.h"
#include "hardware/fuzz/CanFrameFuzz.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

using Tarvik::Hardware::AxisModuleCanOpen;
using Tarvik::Hardware::CanId;
using Tarvik::Hardware::CanMessage;
using Tarvik::Hardware::HardwareProtocolCANopen;

HardwareProtocolCANopen& Protocol() {
    static HardwareProtocolCANopen* const protocol = [] {
        auto* p = new HardwareProtocolCANopen(nullptr, AxisModuleCanOpen::IPO);
        p->sleep = [](std::chrono::milliseconds) {};
        for (unsigned id : {1u, 2u, 3u}) {
            auto axis = std::make_shared<AxisModuleCanOpen>(CanId(id));
            axis->gearScale = 100.0;
            p->robotAxes.push_back(axis);
        }
        Tarvik::Hardware::ExternalAxis external;
        external.canId = 9;
        external.gearScale = 10.0;
        p->AddExternalJoint(external, 0);
        p->AddDIOModule(Tarvik::Hardware::DeviceID(20), 64, 64, -1);
        p->AddDIOModule(Tarvik::Hardware::DeviceID(21), 8, 8, -1);
        p->UpdateIdMap();
        return p;
    }();
    return *protocol;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    HardwareProtocolCANopen& protocol = Protocol();
    Tarvik::StateSingleton::m_Instance.opMode.store(Tarvik::NORMAL);
    uint8_t const mode = data[0];
    protocol.usePDOs = (mode & 1) != 0;
    protocol.allowAlienMessages = (mode & 2) != 0;
    int profile = (mode >> 2) & 7;
    for (auto const& axis : protocol.AllAxes()) {
        axis->targetProfile = profile;
        axis->homingStatusBits = 0xFFFF;
        profile = (profile + 1) % 8;
    }
    Tarvik::Hardware::Fuzz::ForEachFrame(
        data, size, [&](uint8_t const* record, unsigned length, uint8_t const* payload) {
            CanMessage const frame(CanId(Tarvik::Hardware::Fuzz::FullIdentifier(record)), length, payload,
                                   std::chrono::steady_clock::now());
            protocol.ReceiveCallback(frame);
        });
    Tarvik::Hardware::Fuzz::ReadViews(protocol);
    return 0;
}
