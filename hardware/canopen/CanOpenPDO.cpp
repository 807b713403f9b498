/*
 * Packs set-points and digital outputs into CAN frames at 0x200 + node, and unpacks the frames
 * nodes send back into their module objects. Both senders for axes are gated by targetProfile and
 * end in SendPDO, the one place that writes to the interface. The decoders pick a byte layout by
 * the base ID and leave status words and follow-up error requests to the SDO object, so that
 * object must outlive this one.
 */
#include "hardware/canopen/CanOpenPDO.h"

#include "hardware/HardwareStateCANopenLegacy.h"
#include "hardware/canopen/CanOpenSDO.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace Tarvik::Hardware {

namespace {

// Little-endian. The bytes are widened to unsigned before shifting so that a high byte of 0x80 or
// more cannot overflow an int; FF FF FF FF gives -1.
int32_t I32(unsigned char const* d) {
    return static_cast<int32_t>(static_cast<uint32_t>(d[0]) | (static_cast<uint32_t>(d[1]) << 8) |
                                (static_cast<uint32_t>(d[2]) << 16) | (static_cast<uint32_t>(d[3]) << 24));
}

} // namespace

HardwareProtocolCANopenPDO::HardwareProtocolCANopenPDO(std::shared_ptr<CANInterface> canInterface,
                                                       HardwareProtocolCANopenSDO* sdo, bool traceToConsole)
    : m_Interface(std::move(canInterface)), m_SDO(sdo), m_TraceToConsole(traceToConsole) {}

int32_t HardwareProtocolCANopenPDO::ToInt32(double value) {
    // NaN compares false with both limits, so it must be caught first. The clamps then keep the
    // final cast in range, where it would otherwise be undefined; -2.9 becomes -2.
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        return std::numeric_limits<int32_t>::max();
    }
    if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(value);
}

void HardwareProtocolCANopenPDO::SendPDO(CanId node, int base, unsigned char const* data, unsigned length) {
    if (m_Interface == nullptr) {
        return;
    }
    length = length > 8 ? 8 : length;
    CanId const id(static_cast<unsigned>(base + node.GetValue()));
    if (length == 8) {
        m_Interface->WriteMessage(id, 8, data);
        return;
    }
    // Shorter payloads go through a zeroed buffer, so the pointer handed on always has eight
    // readable bytes.
    unsigned char buffer[8] = {};
    std::memcpy(buffer, data, length);
    m_Interface->WriteMessage(id, length, buffer);
}

void HardwareProtocolCANopenPDO::SendInt32(CanId node, int32_t value) {
    uint32_t const v = static_cast<uint32_t>(value);
    unsigned char const data[4] = {static_cast<unsigned char>(v & 0xFF), static_cast<unsigned char>((v >> 8) & 0xFF),
                                   static_cast<unsigned char>((v >> 16) & 0xFF),
                                   static_cast<unsigned char>((v >> 24) & 0xFF)};
    SendPDO(node, 0x200, data, 4);
}

void HardwareProtocolCANopenPDO::SendPosPDO(std::shared_ptr<AxisModuleCanOpen const> const& axis, double setPoint) {
    int32_t const profile = axis->targetProfile;
    // Other profiles drop the set-point silently. The local copy makes both comparisons see the
    // same profile.
    if (profile != AxisModuleCanOpen::IPO && profile != AxisModuleCanOpen::CSP) {
        return;
    }
    SendInt32(axis->canId, ToInt32(setPoint));
}

void HardwareProtocolCANopenPDO::SendVelPDO(std::shared_ptr<AxisModuleCanOpen const> const& axis, double setPoint) {
    // Both velocity modes map their target velocity into receive PDO 1.
    int32_t const profile = axis->targetProfile;
    if (profile != AxisModuleCanOpen::Velocity && profile != AxisModuleCanOpen::CSV) {
        return;
    }
    SendInt32(axis->canId, ToInt32(setPoint));
}

void HardwareProtocolCANopenPDO::SendDIOPDO(std::shared_ptr<DigitalIOModuleCanOpen const> const& module) {
    int32_t const blocks = module->outputBlocks;
    uint64_t const outputs = module->outputs;
    unsigned char buffer[8] = {};
    unsigned const n = blocks < 0 ? 0u : (blocks > 8 ? 8u : static_cast<unsigned>(blocks));
    // Block i is byte i of the output word: outputs 0x0201 with 2 blocks sends 01 02.
    for (unsigned i = 0; i < n; ++i) {
        buffer[i] = static_cast<unsigned char>((outputs >> (8 * i)) & 0xFF);
    }
    SendPDO(module->canId, 0x200, buffer, n);
}

void HardwareProtocolCANopenPDO::ParsePDO(std::shared_ptr<AxisModuleCanOpen> const& axis, int base,
                                          CanMessage const& frame) {
    int32_t const profile = axis->targetProfile;
    // In this profile the whole frame is ignored, status word and error register included.
    if (profile == AxisModuleCanOpen::Position) {
        return;
    }
    unsigned char const* const d = frame.GetData();
    switch (base) {
    // Layout: status word in bytes 0-1, position in 2-5, error register in 6, mode in 7.
    case 0x180: {
        axis->errorRegister = d[6];
        float const count = static_cast<float>(I32(&d[2]));
        // With gearZero 1000 and gearScale 100, a count of 5000 gives 40.
        axis->actualPosition = (static_cast<double>(count) - axis->gearZero) / axis->gearScale;
        // Error register and position are stored first, so they already belong to this frame when
        // the status word is handled.
        m_SDO->ParseStatusWord(axis, static_cast<uint16_t>(d[0] | (d[1] << 8)));
        // Asks for the newest error entry; its answer comes back through ParseSDOAnswer.
        if (d[6] != 0) {
            m_SDO->RequestSDO(axis->canId, 0x1003, 1);
        }
        axis->actualProfile = ProfileOfMode(static_cast<int8_t>(d[7]));
        break;
    }
    case 0x280:
        // A raw 24000 gives 24.0 here, and a raw 253 gives 25.3 below.
        axis->axisSupplyVoltage = static_cast<double>(static_cast<float>(I32(&d[0])) * 0.001f);
        axis->boardTemperature = static_cast<double>(static_cast<float>(I32(&d[4])) * 0.1f);
        break;
    case 0x380:
        axis->currentA = static_cast<float>(I32(&d[0])) / 1000.0f;
        axis->currentB = static_cast<float>(I32(&d[4])) / 1000.0f;
        HardwareProtocolCANopenSDO::UpdateCurrentMagnitude(*axis);
        break;
    default:
        break;
    }
}

void HardwareProtocolCANopenPDO::ParseDIOPDO(std::shared_ptr<DigitalIOModuleCanOpen> const& module, int base,
                                             CanMessage const& frame) {
    if (base != 0x180) {
        return;
    }
    unsigned char const* const d = frame.GetData();
    int32_t const blocks = module->inputBlocks;
    uint64_t inputs = 0;
    // Blocks beyond inputBlocks read as 0. The word is built locally and stored once, so no
    // half-filled value is published.
    for (int32_t i = 0; i < blocks && i < 8; ++i) {
        inputs |= static_cast<uint64_t>(d[i]) << (8 * i);
    }
    module->inputs = inputs;
    module->SetState(std::make_shared<Status::HardwareStateCANopenLegacy const>(0u, true));
}

} // namespace Tarvik::Hardware
