#include "hardware/CANInterface.h"

#include "foundation/Log.h"
#include "foundation/Timer.h"
#include "state/StateSingleton.h"

#include <array>
#include <exception>
#include <stdexcept>

namespace Tarvik::Hardware {

CANInterface::ReceiveHook& CANInterface::ReceiveHook::operator=(Function function) {
    std::shared_ptr<Function const> next;
    if (function) {
        next = std::make_shared<Function const>(std::move(function));
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Function.swap(next);
    return *this;
    // The previous callback is released here, outside the lock.
}

CANInterface::ReceiveHook::operator bool() const { return Get() != nullptr; }

bool CANInterface::ReceiveHook::operator()(CanMessage const& frame) const {
    // Called outside the lock, so a callback may itself replace the slot.
    auto const function = Get();
    return function ? (*function)(frame) : false;
}

std::shared_ptr<CANInterface::ReceiveHook::Function const> CANInterface::ReceiveHook::Get() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Function;
}

CANInterface::CANInterface(unsigned int bufferSize) : m_ConnectionTime(Clock::now().time_since_epoch().count()) {
    SetMessageBufferSize(bufferSize);
}

bool CANInterface::Connect() {
    m_ConnectionTime.store(Clock::now().time_since_epoch().count());
    return ConnectInternal();
}

std::string CANInterface::TranslateErrorCode(int code) const { return std::to_string(code); }

void CANInterface::WriteMessage(CanMessage const& frame) {
    WriteMessage(frame.GetId(), frame.GetLength(), frame.GetData());
}

void CANInterface::WriteMessage(CanId id, unsigned int length, unsigned char b0, unsigned char b1, unsigned char b2,
                                unsigned char b3, unsigned char b4, unsigned char b5, unsigned char b6,
                                unsigned char b7) {
    std::array<unsigned char, CanMessage::MAX_LENGTH> const data{b0, b1, b2, b3, b4, b5, b6, b7};
    WriteMessage(id, length, data.data());
}

bool CANInterface::GetLastMessage(CanId id, CanMessage& frame) const {
    int32_t const value = id.GetValue();
    std::lock_guard<std::mutex> lock(m_TableMutex);
    if (value < 0 || static_cast<std::size_t>(value) >= m_LastMessages.size()) {
        throw std::invalid_argument("invalid message id!");
    }
    if (!IsConnected()) {
        return false;
    }
    CanMessage const& stored = m_LastMessages[static_cast<std::size_t>(value)];
    // A frame stamped exactly at the connection time counts as received.
    if (stored.GetTimeStamp() < Clock::time_point(Clock::duration(m_ConnectionTime.load()))) {
        return false;
    }
    frame = stored;
    return true;
}

void CANInterface::SetMessageBufferSize(unsigned int size) {
    // Ten seconds old: a table resized before connecting reports no frame
    // until a real one arrives.
    Clock::time_point const stamp = Clock::now() - std::chrono::seconds(10);
    std::array<unsigned char, CanMessage::MAX_LENGTH> filler;
    filler.fill(0x80);
    std::lock_guard<std::mutex> lock(m_TableMutex);
    m_LastMessages.resize(size);
    for (unsigned int i = 0; i < size; ++i) {
        m_LastMessages[i] = CanMessage(CanId(i), CanMessage::MAX_LENGTH, filler, stamp);
    }
}

void CANInterface::ConsumeReceivedMessage(CanMessage const& frame) {
    auto const id = static_cast<uint32_t>(frame.GetId().GetValue());
    if (id < MAX_TABLE_ID) {
        std::lock_guard<std::mutex> lock(m_TableMutex);
        if (id < m_LastMessages.size()) {
            m_LastMessages[id] = frame;
        }
    }
    AddMessageToDumpRing(frame, 0, true);

    try {
        // In CAN-bridge mode the PC client sees every frame first and decides
        // whether the protocol gets it too; in every other mode the bridge is
        // bypassed.
        if (m_BridgeReceiveCallback && StateSingleton::m_Instance.opMode.load(std::memory_order_acquire) ==
                                           static_cast<int>(operationMode::CAN_BRIDGE)) {
            if (m_BridgeReceiveCallback(frame) || !m_ReceiveCallback) {
                return;
            }
            m_ReceiveCallback(frame);
        } else if (m_ReceiveCallback) {
            m_ReceiveCallback(frame);
        }
    } catch (std::exception const& e) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Exception during CAN receive: %s", e.what());
    }
}

void CANInterface::TakeReadingPriority() {
    if (TakeCyclePriority()) {
        return;
    }
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true)) {
        Log::addWarn("CAN reading thread: Could not set real time priority; under load the replies can come late");
    }
}

} // namespace Tarvik::Hardware
