#include "hardware/CANInterfaceMemory.h"

#include "foundation/Log.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace Tarvik::Hardware {

void CanBusMemory::Inject(CanMessage const& frame) { Deliver(nullptr, frame); }

void CanBusMemory::Inject(CanId id, unsigned int length, unsigned char b0, unsigned char b1, unsigned char b2,
                          unsigned char b3, unsigned char b4, unsigned char b5, unsigned char b6, unsigned char b7) {
    std::array<unsigned char, CanMessage::MAX_LENGTH> const data{b0, b1, b2, b3, b4, b5, b6, b7};
    Inject(CanMessage(id, length, data, CanMessage::Clock::now()));
}

std::vector<CanBusMemory::WrittenFrame> CanBusMemory::GetWrittenFrames() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_WrittenFrames;
}

void CanBusMemory::ClearWrittenFrames() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_WrittenFrames.clear();
}

bool CanBusMemory::WaitForWrittenFrames(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_Mutex);
    return m_Written.wait_for(lock, timeout, [&] { return m_WrittenFrames.size() >= count; });
}

void CanBusMemory::Attach(CANInterfaceMemory* endpoint) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Endpoints.push_back(endpoint);
}

void CanBusMemory::Detach(CANInterfaceMemory* endpoint) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Endpoints.erase(std::remove(m_Endpoints.begin(), m_Endpoints.end(), endpoint), m_Endpoints.end());
}

void CanBusMemory::Write(CANInterfaceMemory const* sender, CanMessage const& frame) {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_WrittenFrames.push_back({frame, sender});
    }
    m_Written.notify_all();
    Deliver(sender, frame);
}

void CanBusMemory::Deliver(CANInterfaceMemory const* sender, CanMessage const& frame) {
    // Held while enqueueing, so that an endpoint cannot detach and go away
    // meanwhile; the endpoints take only their queue lock below it.
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (CANInterfaceMemory* endpoint : m_Endpoints) {
        if (endpoint != sender) {
            endpoint->Enqueue(frame);
        }
    }
}

CANInterfaceMemory::CANInterfaceMemory(std::shared_ptr<CanBusMemory> bus, unsigned int bufferSize)
    : CANInterface(bufferSize), m_Bus(std::move(bus)) {
    m_Bus->Attach(this);
}

CANInterfaceMemory::~CANInterfaceMemory() {
    m_Bus->Detach(this);
    Disconnect();
}

bool CANInterfaceMemory::ConnectInternal() {
    if (m_Connected) {
        Log::addWarn("Tried to connect to CAN bus but already connected");
        return true;
    }
    if (m_ReadThread.joinable()) {
        m_ReadThread.join();
    }
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        m_Stop = false;
    }
    m_ReadThread = std::thread(&CANInterfaceMemory::ThreadReadLoop, this);
    m_Connected = true;
    return true;
}

void CANInterfaceMemory::Disconnect() {
    if (!m_Connected) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        m_Stop = true;
        // Frames still waiting never reach the interface; one being handed
        // on right now is counted by the reading thread.
        m_Enqueued -= m_Queue.size();
        m_Queue.clear();
    }
    m_QueueChanged.notify_all();
    if (m_ReadThread.joinable()) {
        m_ReadThread.join();
    }
    m_Connected = false;
}

void CANInterfaceMemory::WriteMessage(CanId id, unsigned int length, unsigned char const* data) {
    if (!m_Connected) {
        return;
    }
    if (length > CanMessage::MAX_LENGTH) {
        Log::instance()->addInternal(Logging::LogLevel::INFO, "CAN write failed on ID %s (first byte %d): %s",
                                     id.ToString(), data != nullptr ? data[0] : 0, std::strerror(EINVAL));
        return;
    }
    std::array<unsigned char, CanMessage::MAX_LENGTH> bytes{};
    if (data != nullptr) {
        std::copy_n(data, length, bytes.begin());
    }
    CanMessage const frame(id, length, bytes, Clock::now());
    AddMessageToDumpRing(frame, 0, false);
    m_Bus->Write(this, frame);
}

bool CANInterfaceMemory::WaitUntilIdle(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_QueueMutex);
    return m_QueueChanged.wait_for(lock, timeout, [&] { return m_Consumed == m_Enqueued; });
}

void CANInterfaceMemory::Enqueue(CanMessage const& frame) {
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        if (m_Stop) {
            return; // not listening: the frame passes this endpoint by
        }
        m_Queue.push_back(frame);
        ++m_Enqueued;
    }
    m_QueueChanged.notify_all();
}

void CANInterfaceMemory::ThreadReadLoop() {
    // As the SocketCAN reader: the endpoint of the controller reads at the
    // cycle's priority, and so does the endpoint of a simulated module,
    // which stands for a device that no other work on the controller delays.
    TakeReadingPriority();
    for (;;) {
        CanMessage frame;
        {
            std::unique_lock<std::mutex> lock(m_QueueMutex);
            m_QueueChanged.wait(lock, [&] { return m_Stop || !m_Queue.empty(); });
            if (m_Stop) {
                return;
            }
            frame = m_Queue.front();
            m_Queue.pop_front();
        }
        // As SocketCAN: a frame without data is dropped (unless the endpoint
        // keeps them), the others are stamped at the moment of reading.
        if (frame.GetLength() > 0 || m_KeepEmptyFrames) {
            ConsumeReceivedMessage(CanMessage(frame.GetId(), frame.GetLength(), frame.GetData(), Clock::now()));
        }
        {
            std::lock_guard<std::mutex> lock(m_QueueMutex);
            ++m_Consumed;
        }
        m_QueueChanged.notify_all();
    }
}

} // namespace Tarvik::Hardware
