// Module commands, parameter frames and the gap wait between cyclic frames.

#include "foundation/Log.h"
#include "foundation/Timer.h"
#include "hardware/HardwareProtocolBvkCANV2.h"
#include "hardware/bvk/BvkFrames.h"

#include <chrono>
#include <thread>

namespace Tarvik::Hardware {

// Returns false without sending when there is no connection. True means only that the frame was
// handed to the CAN interface, not that a module answered it.
bool HardwareProtocolBvkCANV2::SendFrame(CanId id, unsigned int length, unsigned char const* data) {
    if (!GetConnectionStatus()) {
        return false;
    }
    m_CanInterface->WriteMessage(id, length, data);
    return true;
}

// Reads gapMS once so that the check and the conversion use the same value. A gap of 0.5 becomes
// 500 microseconds; zero or less returns at once, because a negative float must not be cast to an
// unsigned integer.
void HardwareProtocolBvkCANV2::WaitCycleGap() const {
    float const gap = gapMS;
    if (gap > 0.0f) {
        waitMicrosBusy(static_cast<uint32_t>(gap * 1000.0f));
    }
}

// The 2 ms pause holds up the calling thread, and it runs even when the frame could not be sent.
void HardwareProtocolBvkCANV2::ResetModule(std::shared_ptr<CanV2Module> const& module) {
    if (module == nullptr) {
        return;
    }
    Bvk::Frame const frame = Bvk::ModuleCommand(Bvk::CmdReset);
    SendFrame(module->canId, frame.length, frame.data.data());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// The result reports the sending alone; nothing in the module object is changed here.
bool HardwareProtocolBvkCANV2::EnableModule(std::shared_ptr<CanV2Module> const& module, bool enable) {
    if (module == nullptr) {
        return false;
    }
    Bvk::Frame const frame = Bvk::ModuleCommand(enable ? Bvk::CmdEnable : Bvk::CmdDisable);
    return SendFrame(module->canId, frame.length, frame.data.data());
}

// Without a base module the call does nothing. The local pointer keeps the module alive until the
// frame is sent.
void HardwareProtocolBvkCANV2::SetLED(uint8_t red, uint8_t green, uint8_t blue) {
    auto const base = GetBaseModule();
    if (base == nullptr) {
        return;
    }
    Bvk::Frame const frame = Bvk::LedColour(red, green, blue);
    SendFrame(base->canId, frame.length, frame.data.data());
}

void HardwareProtocolBvkCANV2::SetLED(int state) {
    Bvk::LedRgb const colour = Bvk::LedColourOfState(state);
    SetLED(colour.red, colour.green, colour.blue);
}

bool HardwareProtocolBvkCANV2::UnlockEEPROM(CanId id) {
    Bvk::Frame const frame = Bvk::ModuleCommand(Bvk::CmdUnlockEeprom);
    return SendFrame(id, frame.length, frame.data.data());
}

bool HardwareProtocolBvkCANV2::RequestParameterV2(std::shared_ptr<AxisModuleCanV2> const& axis, uint8_t p1,
                                                  uint8_t p2) {
    if (axis == nullptr) {
        return false;
    }
    Bvk::Frame const frame = Bvk::ParameterReadFrame(p1, p2);
    return SendFrame(axis->canId, frame.length, frame.data.data());
}

// Address and state are recorded before the frame goes out, so they already describe this write
// when an answer can arrive. Only the return value tells whether the frame was sent.
bool HardwareProtocolBvkCANV2::SetParameterV2(std::shared_ptr<AxisModuleCanV2> const& axis, uint8_t p1, uint8_t p2,
                                              int32_t value) {
    if (axis == nullptr) {
        return false;
    }
    axis->parameterAddress[0] = p1;
    axis->parameterAddress[1] = p2;
    axis->parameterWriteState = AxisModuleCanV2::ParameterWriteSent;
    Bvk::Frame const frame = Bvk::ParameterWriteFrame(p1, p2, value);
    return SendFrame(axis->canId, frame.length, frame.data.data());
}

// SetJoints tests the flag once at its start, so an exchange already running still finishes.
// Commands sent directly through SendFrame are not held back.
void HardwareProtocolBvkCANV2::BlockCyclicMessages(bool block) {
    Log::addWarn(block ? "BvkCANv2: Blocking cyclic messages" : "BvkCANv2: Unblocking cyclic messages");
    cyclicMessagesBlocked = block;
}

} // namespace Tarvik::Hardware
