#include "hardware/CANInterfaceSocketCAN.h"

#include "foundation/Log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>

#include <linux/can/raw.h>
#include <sys/ioctl.h>

namespace Tarvik::Hardware {

namespace {

using Logging::LogLevel;

// strerror is not safe on several threads; this picks whichever strerror_r
// the C library declares (GNU: returns the text; XSI: fills the buffer).
[[maybe_unused]] char const* PickErrorText(char const* text, char const*) { return text; }
[[maybe_unused]] char const* PickErrorText(int result, char const* buffer) {
    return result == 0 ? buffer : "Unknown error";
}

std::string ErrorText(int code) {
    char buffer[128] = {};
    return PickErrorText(strerror_r(code, buffer, sizeof buffer), buffer);
}

} // namespace

CANInterfaceSocketCAN::CANInterfaceSocketCAN(unsigned int bufferSize, std::shared_ptr<ICanSocketApi> api,
                                             TimeSource now)
    : CANInterface(bufferSize), m_Api(std::move(api)), m_Now(std::move(now)),
      m_LastDumpFailureLog((m_Now() - std::chrono::hours(1)).time_since_epoch().count()) {}

CANInterfaceSocketCAN::~CANInterfaceSocketCAN() {
    Disconnect();
    // A thread that ended by itself between a connect and here still needs joining.
    m_Stop = true;
    if (m_ReadThread.joinable()) {
        m_ReadThread.join();
    }
}

std::string CANInterfaceSocketCAN::TranslateErrorCode(int code) const { return ErrorText(code); }

CanMessage CANInterfaceSocketCAN::ToCanMessage(can_frame const& frame, Clock::time_point stamp) {
    return CanMessage(CanId(frame.can_id), frame.can_dlc, frame.data, stamp);
}

void CANInterfaceSocketCAN::CloseUnused(int fd) {
    if (fd >= 0) {
        m_Api->Close(fd);
    }
}

bool CANInterfaceSocketCAN::ConnectInternal() {
    if (m_Connected) {
        Log::addWarn("Tried to connect to CAN bus but already connected");
        return true;
    }
    Log::addInfo("....... SocketCAN connecting ......");
    int fd = -1;
    try {
        fd = m_Api->Socket(AF_CAN, SOCK_RAW, CAN_RAW);
        if (fd < 0) {
            throw std::runtime_error("Could not create socket: " + ErrorText(errno));
        }

        ifreq request;
        std::memset(&request, 0, sizeof request);
        std::strncpy(request.ifr_name, INTERFACE_NAME, IFNAMSIZ - 1);
        // Without the index the bind would take every CAN interface and the
        // connection would look good while no frame reaches can0.
        if (m_Api->Ioctl(fd, SIOCGIFINDEX, &request) < 0) {
            throw std::runtime_error(std::string("Could not find CAN interface ") + INTERFACE_NAME + ": " +
                                     ErrorText(errno));
        }

        sockaddr_can address;
        std::memset(&address, 0, sizeof address);
        address.can_family = AF_CAN;
        address.can_ifindex = request.ifr_ifindex;
        // No receive filter and no socket option: the socket sees every frame.
        if (m_Api->Bind(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) < 0) {
            throw std::runtime_error("Could not bind CAN socket: " + ErrorText(errno));
        }

        if (m_ReadThread.joinable()) {
            m_ReadThread.join(); // the thread of an earlier connection, already ended
        }
        m_Socket = fd;
        m_Stop = false;
        try {
            m_ReadThread = std::thread(&CANInterfaceSocketCAN::ThreadReadLoop, this);
        } catch (...) {
            m_Stop = true;
            m_Socket = -1;
            throw;
        }
        fd = -1; // the reading thread closes it from now on
        m_Connected = true;
        Log::addInfo("Connected to CAN module via SocketCAN...");

        // "BC" and six zero bytes: tells the modules that a controller is on the bus.
        WriteMessage(CanId(0x010), 8, 0x42, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00);
    } catch (std::exception const& e) {
        CloseUnused(fd);
        Log::instance()->addInternal(LogLevel::ERROR, "Could not connect to CAN module via SocketCAN! (1): %s",
                                     e.what());
    } catch (...) {
        CloseUnused(fd);
        Log::addError("Could NOT connect to CAN module via SocketCAN! (3)");
    }
    return m_Connected;
}

void CANInterfaceSocketCAN::Disconnect() {
    if (!m_Connected) {
        return;
    }
    m_Stop = true;
    if (m_ReadThread.joinable()) {
        m_ReadThread.join();
    }
}

void CANInterfaceSocketCAN::OnReadFailure(int error) {
    Clock::time_point const now = m_Now();
    if (m_ReadRetryPauseMs == 0) {
        // The first failure of a run.
        Log::instance()->addInternal(LogLevel::WARN, "SocketCAN ReadLoop: failed to read: %s", ErrorText(error));
        m_LastReadFailureLog = now;
        m_UnloggedReadFailures = 0;
        m_ReadRetryPauseMs = READ_RETRY_FIRST_PAUSE_MS;
    } else {
        ++m_UnloggedReadFailures;
        if (now - m_LastReadFailureLog >= READ_FAILURE_LOG_PERIOD) {
            Log::instance()->addInternal(LogLevel::WARN, "SocketCAN ReadLoop: failed to read: %s (%d more failures)",
                                         ErrorText(error), m_UnloggedReadFailures);
            m_LastReadFailureLog = now;
            m_UnloggedReadFailures = 0;
        }
        m_ReadRetryPauseMs = std::min(2 * m_ReadRetryPauseMs, READ_WAIT_MS);
    }
    // A wait on no descriptor: a pause that goes through the socket calls.
    m_Api->Poll(nullptr, 0, m_ReadRetryPauseMs);
}

void CANInterfaceSocketCAN::ThreadReadLoop() {
    Log::addInfo("Starting SocketCAN ReadLoop..");
    TakeReadingPriority();
    m_ReadRetryPauseMs = 0;
    m_UnloggedReadFailures = 0;
    do {
        if (!m_Connected) {
            // sleep_for goes on with the time left when a signal cuts it short.
            std::this_thread::sleep_for(std::chrono::milliseconds(DISCONNECTED_SLEEP_MS));
            continue;
        }
        int const fd = m_Socket.load();
        pollfd wait{fd, POLLIN, 0};
        if (m_Api->Poll(&wait, 1, READ_WAIT_MS) <= 0) {
            continue; // time-out or failed wait
        }

        can_frame frame;
        std::memset(&frame, 0, sizeof frame);
        errno = 0;
        ssize_t const count = m_Api->Read(fd, &frame, sizeof frame);
        if (count <= 0) {
            int const error = errno;
            AddMessageToDump(frame, Clock::now(), true, error);
            OnReadFailure(error);
            continue;
        }
        m_ReadRetryPauseMs = 0;
        if (frame.can_dlc == 0) {
            continue;
        }
        try {
            ConsumeReceivedMessage(ToCanMessage(frame, Clock::now()));
        } catch (std::exception const& e) {
            Log::instance()->addInternal(
                LogLevel::ERROR,
                "SocketCAN: Exception while parsing CAN message (ID=0x%02X DLC=0x%02X data=0x%02X 0x%02X 0x%02X "
                "0x%02X 0x%02X 0x%02X 0x%02X 0x%02X): %s",
                frame.can_id, frame.can_dlc, frame.data[0], frame.data[1], frame.data[2], frame.data[3], frame.data[4],
                frame.data[5], frame.data[6], frame.data[7], e.what());
        }
    } while (!m_Stop);

    // Marked disconnected and handle-less before the close, so that writers
    // on other threads stop using the descriptor before it can be reused.
    m_Connected = false;
    int const fd = m_Socket.exchange(-1);
    CloseUnused(fd);
    Log::addInfo("SocketCAN ReadLoop stopped");
}

void CANInterfaceSocketCAN::WriteMessage(CanId id, unsigned int length, unsigned char const* data) {
    int const fd = m_Socket.load();
    if (!m_Connected || fd < 0) {
        return;
    }
    can_frame frame;
    std::memset(&frame, 0, sizeof frame);
    frame.can_id = static_cast<canid_t>(id.GetValue());
    // A length the kernel must refuse stays one it refuses, never wraps to a valid one.
    frame.can_dlc = static_cast<__u8>(std::min(length, 255u));
    if (data != nullptr) {
        std::copy_n(data, std::min(length, static_cast<unsigned int>(CAN_MAX_DLEN)), frame.data);
    }

    ssize_t const written = m_Api->Write(fd, &frame, sizeof frame);
    if (written == static_cast<ssize_t>(sizeof frame)) {
        m_LastWriteError = 0;
        AddMessageToDump(frame, Clock::now(), false, 0);
        return;
    }
    int const error = written < 0 ? errno : EIO;
    int const firstByte = data != nullptr ? data[0] : 0;
    if (m_LastWriteError.exchange(error) != error) {
        m_WriteErrorRepeats = 0;
        Log::instance()->addInternal(LogLevel::INFO, "CAN write failed on ID %s (first byte %d): %s", id.ToString(),
                                     firstByte, ErrorText(error));
    } else {
        int const repeats = m_WriteErrorRepeats.load();
        if (repeats == 0) {
            Log::instance()->addInternal(LogLevel::INFO, "CAN write failed on ID %s (first byte %d): %s", id.ToString(),
                                         firstByte, ErrorText(error));
        } else if (repeats == 10 || repeats == 25 || repeats % 50 == 0) {
            Log::instance()->addInternal(LogLevel::INFO, "CAN write failed on ID %s (first byte %d): %s (%d)",
                                         id.ToString(), firstByte, ErrorText(error), repeats);
        }
    }
    ++m_WriteErrorRepeats;
    AddMessageToDump(frame, Clock::now(), false, error);
}

void CANInterfaceSocketCAN::AddMessageToDump(can_frame const& frame, Clock::time_point stamp, bool received,
                                             int errorNumber) {
    if (GetMessageDumpSize() == 0) {
        return;
    }
    try {
        AddMessageToDumpRing(ToCanMessage(frame, stamp), errorNumber, received);
    } catch (std::exception const& e) {
        Clock::time_point const now = m_Now();
        Clock::time_point const last{Clock::duration(m_LastDumpFailureLog.load())};
        if (now - last <= DUMP_FAILURE_LOG_PERIOD) {
            return;
        }
        m_LastDumpFailureLog = now.time_since_epoch().count();
        Log::instance()->addInternal(
            LogLevel::WARN,
            "SocketCAN: Could not add CAN message (ID=0x%02X DLC=0x%02X data=0x%02X 0x%02X 0x%02X 0x%02X 0x%02X "
            "0x%02X 0x%02X 0x%02X) to dump: %s",
            frame.can_id, frame.can_dlc, frame.data[0], frame.data[1], frame.data[2], frame.data[3], frame.data[4],
            frame.data[5], frame.data[6], frame.data[7], e.what());
    }
}

} // namespace Tarvik::Hardware
