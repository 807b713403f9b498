/*
 * Plays the sensor on one background thread: Run accepts a client and stays in Serve until that
 * connection ends, so a further client has to wait. The test's calls reach that thread through
 * atomic flags and through the reply queue and standing reply, which m_Mutex guards together with
 * the counters. Both loops poll for at most 20 ms at a time, so they notice their stop flags
 * without any traffic.
 */
#include "sensors/testpeers/SensorPeer.h"

#include "testsupport/LoopbackListener.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace Tarvik::Sensors::Test {

SensorPeer::SensorPeer() {
    Tarvik::Test::LoopbackListenerOptions options;
    options.noSocket = "SensorPeer: no socket";
    options.cannotListen = "SensorPeer: cannot listen";
    Tarvik::Test::LoopbackListener const listener = Tarvik::Test::ListenOnLoopback(options);
    m_Listen = listener.socket;
    m_Port = listener.port;
    // Started last, since Run uses m_Listen at once.
    m_Thread = std::thread([this] { Run(); });
}

SensorPeer::~SensorPeer() {
    m_Running = false;
    // Run uses m_Listen, so the thread must have ended before the socket is closed.
    m_Thread.join();
    ::close(m_Listen);
}

void SensorPeer::QueueReply(Reply reply) {
    std::lock_guard lock(m_Mutex);
    m_Replies.push_back(std::move(reply));
}

void SensorPeer::SetStandingReply(Reply reply) {
    std::lock_guard lock(m_Mutex);
    m_Standing = std::move(reply);
}

void SensorPeer::CloseConnection() { m_CloseRequested = true; }

int SensorPeer::Requests() const {
    std::lock_guard lock(m_Mutex);
    return m_Requests;
}

int SensorPeer::Connections() const {
    std::lock_guard lock(m_Mutex);
    return m_Connections;
}

void SensorPeer::Run() {
    while (m_Running) {
        pollfd listen{m_Listen, POLLIN, 0};
        if (::poll(&listen, 1, 20) <= 0) {
            continue;
        }
        int const connection = ::accept(m_Listen, nullptr, nullptr);
        if (connection < 0) {
            continue;
        }
        {
            std::lock_guard lock(m_Mutex);
            ++m_Connections;
        }
        // A close request made while no client was served would otherwise end this new connection
        // at once.
        m_CloseRequested = false;
        Serve(connection);
        ::close(connection);
    }
}

void SensorPeer::Serve(int connection) {
    std::string pending;
    while (m_Running && !m_CloseRequested) {
        pollfd in{connection, POLLIN, 0};
        if (::poll(&in, 1, 20) <= 0) {
            continue;
        }
        char buffer[256];
        ssize_t const n = ::recv(connection, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        // Blocks of 7 bytes are taken from the front: "REQ" waits in pending until "UEST" arrives,
        // and 14 bytes holding two requests get two replies.
        while (pending.size() >= 7) {
            bool const request = pending.compare(0, 7, "REQUEST") == 0;
            pending.erase(0, 7);
            if (!request) {
                continue;
            }
            Reply reply;
            {
                std::lock_guard lock(m_Mutex);
                ++m_Requests;
                if (!m_Replies.empty()) {
                    reply = std::move(m_Replies.front());
                    m_Replies.pop_front();
                } else {
                    // Copied, not moved, since the standing reply must serve later requests as
                    // well. An empty one sends nothing, yet the request was counted.
                    reply = m_Standing;
                }
            }
            for (std::size_t i = 0; i < reply.size(); ++i) {
                if (i > 0) {
                    // A gap, so the client reads the pieces one by one.
                    std::this_thread::sleep_for(std::chrono::milliseconds(m_GapMs.load()));
                }
                ::send(connection, reply[i].data(), reply[i].size(), MSG_NOSIGNAL);
            }
        }
    }
}

} // namespace Tarvik::Sensors::Test
