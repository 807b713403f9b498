#pragma once
// The CAN bus connection that the CAN protocols talk through: the last frame
// received on every identifier, the receive routing to the protocol or the
// CAN bridge of the robot-interface server, the frame writers and the time
// of the latest connect. Back ends supply the socket work (SocketCAN, the
// in-memory bus of the tests).

#include "foundation/CanId.h"
#include "foundation/CanMessage.h"
#include "hardware/THardwareInterface.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Tarvik::Hardware {

class CANInterface : public THardwareInterface<CanMessage> {
public:
    // A receive callback slot. The installers assign a function to it
    // directly (`iface->m_ReceiveCallback = ...`); an assignment replaces the
    // previous one and is safe while the reading thread calls the slot.
    class ReceiveHook {
    public:
        using Function = std::function<bool(CanMessage const&)>;

        ReceiveHook() = default;
        ReceiveHook(ReceiveHook const&) = delete;
        ReceiveHook& operator=(ReceiveHook const&) = delete;

        // An empty function clears the slot.
        ReceiveHook& operator=(Function function);
        explicit operator bool() const;
        // The callback's answer; false while the slot is empty.
        bool operator()(CanMessage const& frame) const;

    private:
        std::shared_ptr<Function const> Get() const;

        mutable std::mutex m_Mutex;
        std::shared_ptr<Function const> m_Function;
    };

    // Identifiers below this are kept in the last-frame table at most
    // (every 11-bit identifier).
    static constexpr unsigned int MAX_TABLE_ID = 2048;

    // `bufferSize` entries in the last-frame table; dump off; disconnected.
    explicit CANInterface(unsigned int bufferSize);
    ~CANInterface() override = default;
    CANInterface(CANInterface const&) = delete;
    CANInterface& operator=(CANInterface const&) = delete;

    // Frames received before this call no longer count as received; the
    // time is moved even when the connection then fails.
    bool Connect() override;
    // The number in decimal.
    std::string TranslateErrorCode(int code) const override;

    // Sends one frame of `length` bytes (at most 8 are taken from `data`).
    // Throws nothing and reports nothing; a failure shows in the log and the
    // dump of the back end.
    virtual void WriteMessage(CanId id, unsigned int length, unsigned char const* data) = 0;

    void WriteMessage(CanMessage const& frame);
    // The form the protocols use: the length is passed on unchanged.
    void WriteMessage(CanId id, unsigned int length, unsigned char b0, unsigned char b1, unsigned char b2,
                      unsigned char b3, unsigned char b4, unsigned char b5, unsigned char b6, unsigned char b7);

    // The last frame received on `id` since the latest Connect. An identifier
    // outside the table throws std::invalid_argument "invalid message id!";
    // false (frame untouched) while disconnected or when none arrived.
    bool GetLastMessage(CanId id, CanMessage& frame) const;

    // Resizes the last-frame table and fills every entry with a filler that
    // is older than any later connection.
    void SetMessageBufferSize(unsigned int size);

    // Called by the back end's reading thread for every frame read from the
    // bus: stores it as the last frame of its identifier, adds it to the dump
    // and routes it to the bridge or the protocol callback.
    void ConsumeReceivedMessage(CanMessage const& frame);

    ReceiveHook m_ReceiveCallback;       // the protocol's; its answer is not used
    ReceiveHook m_BridgeReceiveCallback; // the CAN bridge's; true when it consumed the frame

protected:
    // The back end's own connection work; only called through Connect.
    virtual bool ConnectInternal() = 0;

    // Called by the back end's reading thread before it reads: the thread
    // takes the control cycle's priority, so that the replies of the modules
    // are read and stamped when they arrive, however busy the machine is with
    // other work. Where the system refuses it, a warning says so once per
    // process and the thread reads with the ordinary policy.
    static void TakeReadingPriority();

private:
    mutable std::mutex m_TableMutex; // guards m_LastMessages: entries are handed out whole
    std::vector<CanMessage> m_LastMessages;
    // Steady-clock time of the latest Connect, as ticks since the clock's epoch.
    std::atomic<Clock::rep> m_ConnectionTime;
};

} // namespace Tarvik::Hardware
