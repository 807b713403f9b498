// The connection of one Ovix client: its life cycle, the reader that cuts
// frames out of the byte stream and hands them to the command interpreter,
// the writer that frames and sends the queued replies, and the bounded
// outgoing queues.

#include "interface/OvixServer.h"

#include "foundation/StringUtils.h"
#include "interface/OvixFrameReader.h"
#include "interface/OvixSocket.h"
#include "state/StateSingleton.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <deque>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>

namespace Tarvik {
// --- life cycle ---

void OvixServer::StartServer() {
    LogOvixInfo("Starting");
    m_ConnectTime = clock();
    m_StopRequest = false;
    m_Connected = true;
    {
        std::lock_guard lock(m_WriterDoneMutex);
        m_WriterDone = false;
    }
    m_ReaderThread = std::thread([this] { ReadLoop(); });
    m_WriterThread = std::thread([this] { WriteLoop(); });
}

void OvixServer::StopServer() {
    m_StopRequest = true;
    for (std::thread* thread : {&m_ReaderThread, &m_WriterThread}) {
        if (!thread->joinable()) {
            continue;
        }
        if (thread->get_id() == std::this_thread::get_id()) {
            thread->detach(); // the last owner let go on this very thread, which ends right after
        } else {
            thread->join();
        }
    }
}

void OvixServer::CloseSocket() {
    int const fd = m_Socket.exchange(-1);
    if (fd < 0) {
        return;
    }
    if (OvixSocket::Close(fd) != 0) {
        LogOvixError("Error while closing socket: %s", OvixSocket::ErrorText(errno));
    }
}

void OvixServer::MarkFailed() {
    m_Connected = false;
    m_WatchdogCounter = -1;
}

// --- reader ---

void OvixServer::ReadLoop() {
    OvixFrameReader reader;
    {
        std::lock_guard lock(m_PendingMutex);
        m_Pending.clear();
    }
    char chunk[4096];
    // When the frame in progress began: the arrival of its first byte.
    std::chrono::steady_clock::time_point frameBegan{};
    std::size_t frameBytes = 0;
    try {
        while (m_Connected && !m_StopRequest) {
            if (reader.GetPhase() != OvixFrameReader::Phase::Idle && clock() - frameBegan > frameTimeout) {
                LogOvixWarn("Frame not complete within %d ms (%d bytes received), closing connection",
                            static_cast<int>(
                                std::chrono::duration_cast<std::chrono::milliseconds>(frameTimeout).count()),
                            static_cast<int>(std::min<std::size_t>(frameBytes, INT_MAX)));
                MarkFailed();
                break;
            }
            int const fd = m_Socket.load();
            if (reader.GetPhase() == OvixFrameReader::Phase::Idle) {
                pollfd waiting{fd, POLLIN, 0};
                if (::poll(&waiting, 1, 5) <= 0) {
                    continue;
                }
            }
            ssize_t const received = ::recv(fd, chunk, sizeof(chunk), 0);
            if (received <= 0) {
                int const error = received == 0 ? 0 : errno;
                if (received < 0 && error == EINTR) {
                    continue;
                }
                if (reader.GetPhase() == OvixFrameReader::Phase::Body ||
                    reader.GetPhase() == OvixFrameReader::Phase::Skip) {
                    if (received < 0 && (error == EAGAIN || error == EWOULDBLOCK) && m_Connected && !m_StopRequest) {
                        std::this_thread::yield();
                        continue;
                    }
                    throw std::runtime_error("41 (read failed at body of message), " + OvixSocket::ErrorText(error));
                }
                if (received == 0 && reader.GetPhase() == OvixFrameReader::Phase::Idle) {
                    // The client closed the connection between two messages: its normal end.
                    LogOvixInfo("Client closed the connection");
                    m_Connected = false;
                    m_WatchdogCounter = -1;
                    break;
                }
                throw std::runtime_error("40 (read failed at head of message), " + OvixSocket::ErrorText(error));
            }
            m_HeardSinceTick = true;
            ReaderBusy const busy(m_ReaderBusy);
            if (reader.GetPhase() == OvixFrameReader::Phase::Idle) {
                frameBegan = clock();
                frameBytes = 0;
            }
            for (ssize_t i = 0; i < received && m_Connected && !m_StopRequest; ++i) {
                ++frameBytes;
                switch (reader.Feed(chunk[i])) {
                case OvixFrameReader::Result::Frame:
                    ParseMessage(reader.Frame(), reader.FrameLength());
                    // The bytes behind it begin the next frame now.
                    frameBegan = clock();
                    frameBytes = 0;
                    break;
                case OvixFrameReader::Result::Oversize:
                    LogOvixWarn("Read buffer filled without OVIXEND token, skipping message");
                    break;
                case OvixFrameReader::Result::Skipped: {
                    int id = 0;
                    if (reader.SkippedId(id)) {
                        SendCmdError(id, "message too long");
                    }
                    frameBegan = clock();
                    frameBytes = 0;
                    break;
                }
                case OvixFrameReader::Result::None:
                    break;
                }
            }
        }
    } catch (std::exception const& e) {
        m_Connected = false;
        LogOvixError("Read error %s", std::string(e.what()));
        m_WatchdogCounter = -1;
    }
    CloseSequence();
}

void OvixServer::CloseSequence() {
    m_Connected = false;
    ResetJogValues();
    if (std::chrono::milliseconds const delay = closeDelay.load(); delay.count() > 0) {
        std::this_thread::sleep_for(delay);
    }
    // The writer may still be inside a send: let it end before the
    // descriptor is given back to the system.
    m_WriterMustEnd = true;
    {
        std::unique_lock lock(m_WriterDoneMutex);
        m_WriterDoneCondition.wait(lock, [this] { return m_WriterDone; });
    }
    CloseSocket();
    if (IsActive()) {
        if (StateSingleton::m_Instance.opMode.load(std::memory_order_acquire) == CAN_BRIDGE) {
            LogOvixWarn("CANBridge was still active, switching off");
            StateSingleton::m_Instance.opMode.store(NORMAL, std::memory_order_release);
        }
        SetActive(false, true);
    }
    LogOvixInfo("Connection closed");
    if (connectionClosedHook) {
        connectionClosedHook(this);
    }
}

// --- writer ---

void OvixServer::WriteLoop() {
    m_WriteFailed = false;
    auto lastTick = std::chrono::steady_clock::now();
    m_WatchdogCounter = WatchdogStart;
    m_SilentTicks = 0;
    try {
        PublishConfiguration();
        std::deque<Message> normal;
        std::deque<Message> lowPrio;
        while (!m_StopRequest && !m_WriterMustEnd && m_Socket.load() >= 0) {
            auto const now = std::chrono::steady_clock::now();
            if (now - lastTick > watchdogTickPeriod) {
                CheckWatchdog();
                lastTick = now;
            }
            if (normal.empty()) {
                std::lock_guard lock(m_QueueMutex);
                normal.swap(m_Queue);
                m_QueuedBytes = 0;
            }
            if (lowPrio.empty()) {
                std::lock_guard lock(m_LowPrioQueueMutex);
                lowPrio.swap(m_LowPrioQueue);
                m_LowPrioQueuedBytes = 0;
            }
            if (normal.empty() && lowPrio.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            for (Message const& message : normal) {
                if (m_StopRequest || m_WriterMustEnd) {
                    break;
                }
                InternalSendMessage(message);
            }
            normal.clear();
            if (!lowPrio.empty()) {
                if (m_StopRequest || m_WriterMustEnd) {
                    break;
                }
                InternalSendMessage(lowPrio.front());
                lowPrio.pop_front();
            }
        }
    } catch (std::exception const& e) {
        LogOvixError("Write error %s", std::string(e.what()));
    }
    m_Connected = false;
    {
        std::lock_guard lock(m_WriterDoneMutex);
        m_WriterDone = true;
    }
    m_WriterDoneCondition.notify_all();
}

void OvixServer::InternalSendMessage(Message const& message) {
    if (m_WriteFailed) {
        return; // the connection is closing; its failure was logged
    }
    std::string const& text = message.second;
    if (text.find(OvixFrameReader::StartToken) != std::string::npos ||
        text.find(OvixFrameReader::EndToken) != std::string::npos) {
        LogOvixError("Could not send message to Ovix client, it contains a reserved token: %s",
                     StringUtils::Excerpt(text));
        return;
    }
    int id = message.first;
    if (id < 0) {
        id = m_MessageCounter;
        m_MessageCounter = (m_MessageCounter + 1) % 1000;
    }
    std::string const frame = "OVIXSTART " + std::to_string(id) + " " + text + " OVIXEND\n";
    std::size_t sent = 0;
    auto progress = clock(); // the last time bytes went out
    while (sent < frame.size()) {
        ssize_t const result = ::send(m_Socket.load(), frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (result > 0) {
            sent += static_cast<std::size_t>(result);
            progress = clock();
            continue;
        }
        int const error = result == 0 ? 0 : errno;
        if (result < 0 && error == EINTR) {
            continue;
        }
        if (result < 0 && (error == EAGAIN || error == EWOULDBLOCK) && m_Connected && !m_StopRequest) {
            if (clock() - progress < sendStallTimeout) {
                std::this_thread::yield();
                continue;
            }
            MarkFailed();
            m_WriteFailed = true;
            LogOvixError("Client does not read what it is sent (nothing could be sent for %d ms), closing connection",
                         static_cast<int>(
                             std::chrono::duration_cast<std::chrono::milliseconds>(sendStallTimeout).count()));
            return;
        }
        MarkFailed();
        m_WriteFailed = true;
        LogOvixError("Could not write to stream, closing connection (%s)", OvixSocket::ErrorText(error));
        return;
    }
}

// --- outgoing queues ---

void OvixServer::Enqueue(std::deque<Message>& queue, std::size_t& queuedBytes, std::mutex& mutex, Message message) {
    bool bytesFull = false;
    {
        std::lock_guard lock(mutex);
        std::size_t const size = message.second.size();
        // One message longer than the byte bound still goes into an empty queue.
        bytesFull = !queue.empty() && queuedBytes + size > maxQueuedBytes;
        if (queue.size() < maxQueuedMessages && !bytesFull) {
            queuedBytes += size;
            queue.push_back(std::move(message));
            return;
        }
    }
    // The client does not read what it is sent: drop it rather than grow.
    if (m_Connected.exchange(false)) {
        m_WatchdogCounter = -1;
        if (bytesFull) {
            LogOvixError("Send queue full (%d bytes), client does not read, closing connection",
                         static_cast<int>(maxQueuedBytes.load()));
        } else {
            LogOvixError("Send queue full (%d messages), client does not read, closing connection",
                         static_cast<int>(maxQueuedMessages.load()));
        }
    }
}

void OvixServer::SendToClient(std::string text) {
    Enqueue(m_Queue, m_QueuedBytes, m_QueueMutex, {-1, std::move(text)});
}

void OvixServer::SendToClient(int id, std::string text) {
    Enqueue(m_Queue, m_QueuedBytes, m_QueueMutex, {id, std::move(text)});
}

void OvixServer::SendToClientLowPrio(int id, std::string text) {
    Enqueue(m_LowPrioQueue, m_LowPrioQueuedBytes, m_LowPrioQueueMutex, {id, std::move(text)});
}

void OvixServer::SendCmdAck(int id) { SendToClient("CMDACK " + std::to_string(id)); }

void OvixServer::SendCmdError(int id, std::string const& reason) {
    SendToClient("CMDERROR " + std::to_string(id) + " " + reason);
}

} // namespace Tarvik
