#pragma once
// The Linux back end of the CAN interface: one raw SocketCAN socket on can0,
// one reading thread (at the control cycle's priority) that hands every
// received frame to the CAN interface, and a frame writer that logs failures
// without flooding the log.

#include "hardware/CANInterface.h"
#include "hardware/CanSocketApi.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <linux/can.h>

namespace Tarvik::Hardware {

class CANInterfaceSocketCAN : public CANInterface {
public:
    using TimeSource = std::function<Clock::time_point()>;

    static constexpr char const* INTERFACE_NAME = "can0";
    static constexpr int READ_WAIT_MS = 250;          // ms; bounds how long Disconnect waits
    static constexpr int DISCONNECTED_SLEEP_MS = 100; // ms
    static constexpr std::chrono::seconds DUMP_FAILURE_LOG_PERIOD{15};
    // A failed read is retried after a pause that starts here and doubles up
    // to READ_WAIT_MS, so a socket that keeps failing does not spin the thread.
    static constexpr int READ_RETRY_FIRST_PAUSE_MS = 10;
    // A run of failed reads logs its first failure at once and then at most
    // one line per period, with the number of failures since the last line.
    static constexpr std::chrono::seconds READ_FAILURE_LOG_PERIOD{10};

    // `bufferSize` entries in the last-frame table. `api` carries the system
    // calls; `now` is the clock of the dump-failure and read-failure log throttles.
    explicit CANInterfaceSocketCAN(unsigned int bufferSize,
                                   std::shared_ptr<ICanSocketApi> api = std::make_shared<SystemCanSocketApi>(),
                                   TimeSource now = Clock::now);
    // Disconnects first when connected.
    ~CANInterfaceSocketCAN() override;

    // Stops the reading thread and waits for it; the thread closes the socket.
    void Disconnect() override;
    bool IsConnected() const override { return m_Connected.load(); }

    // The operating system's text for the error number.
    std::string TranslateErrorCode(int code) const override;

    // One write call per frame; nothing at all while disconnected.
    void WriteMessage(CanId id, unsigned int length, unsigned char const* data) override;
    using CANInterface::WriteMessage;

    // Adds one frame to the message dump; a frame that makes no CanMessage is
    // logged at most once per DUMP_FAILURE_LOG_PERIOD.
    void AddMessageToDump(can_frame const& frame, Clock::time_point stamp, bool received, int errorNumber);

    // The CanMessage of a raw frame. Throws for an identifier word with the
    // top bit set (an extended frame) and for a length above 8.
    static CanMessage ToCanMessage(can_frame const& frame, Clock::time_point stamp);

protected:
    // Opens and binds the socket, starts reading and sends the greeting frame.
    bool ConnectInternal() override;

private:
    void ThreadReadLoop();
    // Logs a failed read within the throttle and pauses before the next try.
    void OnReadFailure(int error);
    // Closes a socket that did not become the connection.
    void CloseUnused(int fd);

    std::shared_ptr<ICanSocketApi> const m_Api;
    TimeSource const m_Now;

    std::atomic<int> m_Socket{-1};        // the raw CAN socket; -1 when none is open
    std::atomic<bool> m_Connected{false}; // from a successful connect until the reading thread ends
    std::atomic<bool> m_Stop{true};       // asks the reading thread to end
    std::thread m_ReadThread;

    // Write-failure throttling; writers on several threads touch them.
    std::atomic<int> m_LastWriteError{-1};   // errno of the last failed write; 0 after a success
    std::atomic<int> m_WriteErrorRepeats{0}; // failures so far with that errno
    // When the last dump-failure line was logged, as ticks of m_Now.
    std::atomic<Clock::rep> m_LastDumpFailureLog;

    // The run of failed reads; only the reading thread touches them.
    int m_ReadRetryPauseMs{0};         // pause before the next read; 0 after a successful read
    int m_UnloggedReadFailures{0};     // failures since the last line of the run
    Clock::time_point m_LastReadFailureLog{};
};

} // namespace Tarvik::Hardware
