#pragma once
// A CAN bus in memory, for running the CAN protocols and the CAN bridge
// without a CAN controller. Several endpoints attach to one bus; each is a
// CANInterface like the SocketCAN one. A frame an endpoint writes is recorded
// on the bus with its time stamp and reaches every other connected endpoint,
// never the sender itself (as a raw CAN socket does not see its own frames).
// Frames injected on the bus reach every connected endpoint. Each endpoint
// hands its frames to the CAN interface on a reading thread of its own,
// stamped at the moment of reading, as SocketCAN does, and at the control
// cycle's priority, as the SocketCAN reader reads.

#include "hardware/CANInterface.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Tarvik::Hardware {

class CANInterfaceMemory;

class CanBusMemory {
public:
    struct WrittenFrame {
        CanMessage frame;                 // stamped when it was written
        CANInterfaceMemory const* sender; // the endpoint that wrote it
    };

    CanBusMemory() = default;
    CanBusMemory(CanBusMemory const&) = delete;
    CanBusMemory& operator=(CanBusMemory const&) = delete;
    // Endpoints hold the bus by shared pointer, so none is attached any more.
    ~CanBusMemory() = default;

    // Puts a frame on the bus as another node would: every connected
    // endpoint receives it (its time stamp is replaced when it is read).
    void Inject(CanMessage const& frame);
    void Inject(CanId id, unsigned int length, unsigned char b0 = 0, unsigned char b1 = 0, unsigned char b2 = 0,
                unsigned char b3 = 0, unsigned char b4 = 0, unsigned char b5 = 0, unsigned char b6 = 0,
                unsigned char b7 = 0);

    // Every frame the endpoints wrote, oldest first.
    std::vector<WrittenFrame> GetWrittenFrames() const;
    void ClearWrittenFrames();
    // Waits until at least `count` frames were written since the last clear;
    // false when the time ran out first.
    bool WaitForWrittenFrames(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    friend class CANInterfaceMemory;

    void Attach(CANInterfaceMemory* endpoint);
    void Detach(CANInterfaceMemory* endpoint);
    // Records the frame and delivers it to every endpoint but the sender.
    void Write(CANInterfaceMemory const* sender, CanMessage const& frame);
    void Deliver(CANInterfaceMemory const* sender, CanMessage const& frame);

    mutable std::mutex m_Mutex; // guards the two lists
    mutable std::condition_variable m_Written;
    std::vector<CANInterfaceMemory*> m_Endpoints;
    std::vector<WrittenFrame> m_WrittenFrames;
};

class CANInterfaceMemory : public CANInterface {
public:
    // Attaches to `bus`; `bufferSize` entries in the last-frame table.
    explicit CANInterfaceMemory(std::shared_ptr<CanBusMemory> bus, unsigned int bufferSize = 2048);
    ~CANInterfaceMemory() override;

    // Stops the reading thread; frames still waiting are dropped.
    void Disconnect() override;
    bool IsConnected() const override { return m_Connected.load(); }

    // Nothing while disconnected; a length above 8 is refused like the
    // kernel refuses it: the frame is logged and lost.
    void WriteMessage(CanId id, unsigned int length, unsigned char const* data) override;
    using CANInterface::WriteMessage;

    // Frames without data (a CANopen SYNC) are dropped on reading, as the
    // SocketCAN reader drops them; an endpoint of a simulated node that acts
    // on them keeps them. Set before connecting.
    void SetKeepEmptyFrames(bool keep) { m_KeepEmptyFrames = keep; }

    // Waits until the reading thread has handed on every frame that reached
    // this endpoint so far; false when the time ran out first.
    bool WaitUntilIdle(std::chrono::milliseconds timeout) const;

protected:
    // Starts the reading thread; a second call while connected warns and
    // answers true.
    bool ConnectInternal() override;

private:
    friend class CanBusMemory;

    // From the bus, on the writer's thread.
    void Enqueue(CanMessage const& frame);
    void ThreadReadLoop();

    std::shared_ptr<CanBusMemory> const m_Bus;
    std::atomic<bool> m_Connected{false};
    std::atomic<bool> m_KeepEmptyFrames{false};

    mutable std::mutex m_QueueMutex; // guards the members below
    mutable std::condition_variable m_QueueChanged;
    std::deque<CanMessage> m_Queue;
    bool m_Stop{true};
    std::uint64_t m_Enqueued{0}; // frames that reached this endpoint while connected
    std::uint64_t m_Consumed{0}; // frames the reading thread has handed on (or dropped)
    std::thread m_ReadThread;
};

} // namespace Tarvik::Hardware
