/*
 * Plays the module side of the bus: OnFrame looks up the module whose base ID equals the frame's
 * ID, changes its state and answers on the base ID plus 1. Set-point frames end in CyclicReply,
 * while pings and parameter requests build their own answers. The module map is shared between the
 * endpoint's callback and the test, so m_Mutex guards each access, and no frame is sent while it
 * is held. The Send methods write a frame on request and leave the stored module state alone.
 */
#include "hardware/testpeers/BvkModulePeer.h"

#include "hardware/bvk/BvkFrames.h"

#include <chrono>

namespace Tarvik::Hardware::Test {

BvkModulePeer::BvkModulePeer(std::shared_ptr<CanBusMemory> bus)
    : m_Endpoint(std::make_shared<CANInterfaceMemory>(std::move(bus))) {
    // The callback is in place before Connect, so the first frame already finds its handler. It
    // captures this, which is why the destructor has to detach it.
    m_Endpoint->m_ReceiveCallback = [this](CanMessage const& frame) { return OnFrame(frame); };
    m_Endpoint->Connect();
}

BvkModulePeer::~BvkModulePeer() {
    // Disconnected first, so that the hook is not changed while the endpoint is still attached to
    // the bus.
    m_Endpoint->Disconnect();
    m_Endpoint->m_ReceiveCallback = CANInterface::ReceiveHook::Function();
}

void BvkModulePeer::AddAxis(int baseId, int version, uint8_t hardwareId, uint8_t major, uint8_t minor) {
    Module module;
    module.kind = Kind::Axis;
    module.baseId = baseId;
    module.version = version;
    module.hardwareId = hardwareId;
    module.firmwareMajor = major;
    module.firmwareMinor = minor;
    std::lock_guard lock(m_Mutex);
    // Adding a base ID a second time replaces the module, counters and recorded set-points
    // included.
    m_Modules[baseId] = module;
}

void BvkModulePeer::AddIO(int baseId, uint8_t inputs) {
    Module module;
    module.kind = Kind::IO;
    module.baseId = baseId;
    module.hardwareId = 0x20;
    module.inputs = inputs;
    std::lock_guard lock(m_Mutex);
    m_Modules[baseId] = module;
}

void BvkModulePeer::AddBase(int baseId) {
    Module module;
    module.kind = Kind::Base;
    module.baseId = baseId;
    module.hardwareId = 0xB0;
    // A base starts enabled, so its error byte does not carry the 0x04 flag from the beginning.
    module.enabled = true;
    std::lock_guard lock(m_Mutex);
    m_Modules[baseId] = module;
}

BvkModulePeer::Module BvkModulePeer::Get(int baseId) const {
    std::lock_guard lock(m_Mutex);
    return m_Modules.at(baseId);
}

void BvkModulePeer::Send(int id, unsigned length, std::array<uint8_t, 8> const& data) {
    m_Endpoint->WriteMessage(CanId(id), length, data.data());
}

void BvkModulePeer::SendStartup(int baseId) {
    // Works on a copy, so the lock is already free when the frame is sent.
    Module const module = Get(baseId);
    Bvk::Frame const frame = Bvk::StartupFrame(module.hardwareId, module.firmwareMajor, module.firmwareMinor);
    Send(baseId + 1, frame.length, frame.data);
}

// The second value goes ahead of the first: bytes 4 and 5 hold second, bytes 6 and 7 hold first,
// each with the high byte in front.
void BvkModulePeer::SendTemperature(int baseId, uint16_t second, uint16_t first) {
    std::array<uint8_t, 8> data{0x12};
    Bvk::PutBE16(&data[4], second);
    Bvk::PutBE16(&data[6], first);
    Send(baseId + 3, 8, data);
}

void BvkModulePeer::SendMainDio(uint16_t voltage10mV, uint16_t currentPlus3300, bool eStop1, bool eStop2) {
    std::array<uint8_t, 8> data{};
    Bvk::PutBE16(&data[2], voltage10mV);
    // Written as passed; any offset must already be in the argument.
    Bvk::PutBE16(&data[4], currentPlus3300);
    data[6] = eStop1 ? 0x80 : 0x00;
    data[7] = eStop2 ? 0x80 : 0x00;
    Send(Bvk::MainDioId, 8, data);
}

void BvkModulePeer::SendShutdown(uint8_t stage) { Send(Bvk::ShutdownId, 8, {0x01, stage, 0x71}); }

void BvkModulePeer::SendAdvancedError(int baseId, std::array<uint8_t, 8> const& data) { Send(baseId + 2, 8, data); }

void BvkModulePeer::SendAbsoluteEncoder(int baseId, uint8_t code, int32_t hundredths) {
    std::array<uint8_t, 8> data{0xEF, 0, 0, code};
    // The cast keeps the sign as two's complement: -150 goes out as FF FF FF 6A.
    Bvk::PutBE32(&data[4], static_cast<uint32_t>(hundredths));
    Send(baseId + 2, 8, data);
}

bool BvkModulePeer::WaitUntilIdle() const { return m_Endpoint->WaitUntilIdle(std::chrono::seconds(5)); }

// A disabled module reports 0x04 on top of its own flags: errorBits 0x10 gives 0x14 while disabled
// and 0x10 while enabled.
uint8_t BvkModulePeer::ErrorByte(Module const& module) const {
    return static_cast<uint8_t>(module.errorBits | (module.enabled ? 0x00 : 0x04));
}

// Reads the module by reference, so the caller must hold m_Mutex.
std::array<uint8_t, 8> BvkModulePeer::CyclicReply(Module const& module) const {
    std::array<uint8_t, 8> data{};
    if (module.kind == Kind::Base) {
        data[0] = ErrorByte(module);
        Bvk::PutBE16(&data[1], module.baseVoltage);
        Bvk::PutBE16(&data[3], module.baseCurrent);
    } else if (module.kind == Kind::IO) {
        data[0] = ErrorByte(module);
        data[7] = module.inputs;
    } else {
        data[0] = ErrorByte(module);
        Bvk::PutBE32(&data[1], static_cast<uint32_t>(module.position));
        // Newer frames carry the current in bytes 5 and 6, older ones only its low byte in byte 6.
        // A current of 300 (0x012C) is sent as 01 2C by version 3 and as 2C, which reads as 44, by
        // version 2.
        if (module.version > 2) {
            Bvk::PutBE16(&data[5], static_cast<uint16_t>(module.current));
        } else {
            data[6] = static_cast<uint8_t>(module.current);
        }
        // An axis that is referenced and ready but not aligned sends 0x90.
        data[7] = static_cast<uint8_t>((module.referenced ? 0x80 : 0) | (module.aligned ? 0x40 : 0) |
                                       (module.ready ? 0x10 : 0));
    }
    return data;
}

bool BvkModulePeer::OnFrame(CanMessage const& frame) {
    int const id = frame.GetId().GetValue();
    unsigned char const* const data = frame.GetData();
    unsigned const length = frame.GetLength();
    // A unique_lock, because the answering branches must release it before they send. Whatever
    // they need from the module is copied out first, as the reference must not be used after the
    // unlock.
    std::unique_lock lock(m_Mutex);
    auto found = m_Modules.find(id);
    if (found == m_Modules.end() || found->second.silent || length == 0) {
        return false;
    }
    Module& module = found->second;
    switch (data[0]) {
    case 0x01: {
        if (length < 2) {
            return false;
        }
        switch (data[1]) {
        case Bvk::CmdPing: {
            ++module.pings;
            Bvk::Frame const startup = Bvk::StartupFrame(module.hardwareId, module.firmwareMajor, module.firmwareMinor);
            int const replyId = module.baseId + 1;
            lock.unlock();
            Send(replyId, startup.length, startup.data);
            return false;
        }
        case Bvk::CmdEnable:
            module.enabled = true;
            break;
        case Bvk::CmdDisable:
            module.enabled = false;
            break;
        // A reset leaves the axis disabled, so a new enable command is needed before it follows
        // set-points again.
        case Bvk::CmdReset:
            ++module.resets;
            module.errorBits = 0;
            module.enabled = false;
            module.referencing = module.referencing && module.referenceThroughReset;
            break;
        case Bvk::CmdReference:
            // Without travel frames the axis is referenced at once. A second command during a run
            // is ignored and does not restart the count.
            if (module.referenceFrames <= 0) {
                module.referenced = true;
            } else if (!module.referencing) {
                module.referencing = true;
                module.referenced = false;
                module.referenceLeft = module.referenceFrames;
            }
            break;
        case Bvk::CmdAlign:
            module.aligned = true;
            break;
        case Bvk::CmdRestart:
            ++module.restarts;
            break;
        default:
            break;
        }
        return false;
    }
    case 0x14:
        ++module.setPoints;
        // The set-point occupies bytes 2 to 5. A shorter frame is still counted and answered but
        // moves nothing.
        if (module.kind == Kind::Axis && length >= 6) {
            int32_t const commanded = Bvk::GetBE32(&data[2]);
            // Remembered before the run can end below, so the frame that completes it is still
            // recorded as a referencing one. With 3 frames and a travel of 10 from position 0, the
            // axis passes 10 and 20 and is referenced at 30.
            bool const referencing = module.referencing;
            if (referencing) {
                if (module.enabled) {
                    module.position += module.referenceTravel;
                    if (--module.referenceLeft <= 0) {
                        module.referencing = false;
                        module.referenced = true;
                    }
                }
            } else if (module.enabled || module.followWhileDisabled) {
                module.position = commanded;
            }
            module.received.push_back({commanded, module.position, module.enabled, referencing});
        }
        if (length >= 8) {
            module.outputs = data[7];
        }
        break;
    // These two are counted and answered with the cyclic reply but move nothing.
    case 0x25:
    case 0x16:
        ++module.setPoints;
        break;
    case Bvk::ParameterRead: {
        if (length < 3) {
            return false;
        }
        int const key = (data[1] << 8) | data[2];
        // The index operator creates a missing entry, so a parameter that was never written reads
        // as 0.
        Bvk::Frame const reply = Bvk::ParameterReplyFrame(data[1], data[2], module.parameters[key]);
        int const replyId = module.baseId + 1;
        lock.unlock();
        Send(replyId, reply.length, reply.data);
        return false;
    }
    case Bvk::ParameterWrite: {
        if (length < 7) {
            return false;
        }
        module.parameters[(data[1] << 8) | data[2]] = Bvk::GetBE32(&data[3]);
        Bvk::Frame const ack = Bvk::ParameterWriteAckFrame();
        int const replyId = module.baseId + 1;
        lock.unlock();
        Send(replyId, ack.length, ack.data);
        return false;
    }
    default:
        return false;
    }
    // The reply is made under the lock and sent after it, without a copy of
    // the module and the set-points it recorded (a copy would cost more with
    // every cycle of a long run).
    std::array<uint8_t, 8> const reply = CyclicReply(module);
    int const replyId = module.baseId + 1;
    lock.unlock();
    Send(replyId, 8, reply);
    return false;
}

} // namespace Tarvik::Hardware::Test
