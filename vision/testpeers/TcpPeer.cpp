/*
 * One serving thread accepts connections, reads from the current one and hands the bytes to
 * OnBytes, while test threads send, close and query. m_Mutex guards the shared state and is held
 * briefly; m_SendMutex is held for a whole Send, so the socket is not closed or replaced in the
 * middle of it. Code that needs both takes m_SendMutex first, which rules out a deadlock between
 * them.
 */
#include "vision/testpeers/TcpPeer.h"

#include "testsupport/LoopbackListener.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace Tarvik::Camera::Test {

TcpPeer::TcpPeer() {
    Tarvik::Test::LoopbackListenerOptions options;
    options.reuseAddress = true;
    options.noSocket = "peer: no socket";
    options.cannotListen = "peer: cannot listen";
    Tarvik::Test::LoopbackListener const listener = Tarvik::Test::ListenOnLoopback(options);
    m_Listen = listener.socket;
    m_Port = listener.port;
    // Started last, because Serve polls m_Listen at once.
    m_Thread = std::thread([this] { Serve(); });
}

TcpPeer::~TcpPeer() {
    Shutdown();
    ::close(m_Listen);
}

// The flag is set in a scope of its own, since Serve needs m_Mutex to see it and joining under the
// lock would hang. A second call finds nothing to join or close, so a derived destructor and the
// base destructor can both call it.
void TcpPeer::Shutdown() {
    {
        std::lock_guard lock(m_Mutex);
        m_Stop = true;
    }
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
    std::lock_guard lock(m_Mutex);
    if (m_Client >= 0) {
        ::close(m_Client);
        m_Client = -1;
    }
}

std::string TcpPeer::Received() const {
    std::lock_guard lock(m_Mutex);
    return m_Received;
}

int TcpPeer::Accepted() const {
    std::lock_guard lock(m_Mutex);
    return m_Accepted;
}

bool TcpPeer::HasClient() const {
    std::lock_guard lock(m_Mutex);
    return m_Client >= 0;
}

void TcpPeer::Send(std::vector<std::string> const& pieces) {
    std::lock_guard sending(m_SendMutex);
    bool first = true;
    for (std::string const& piece : pieces) {
        if (!first) {
            // Lets the camera read the previous piece by itself.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        first = false;
        int client = -1;
        {
            std::lock_guard lock(m_Mutex);
            client = m_Client;
        }
        if (client < 0) {
            return;
        }
        std::size_t sent = 0;
        while (sent < piece.size()) {
            // send may take only part of a piece, hence the loop. MSG_NOSIGNAL turns a closed
            // connection into an error return instead of a SIGPIPE that would end the test
            // program.
            ssize_t const n = ::send(client, piece.data() + sent, piece.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            sent += static_cast<std::size_t>(n);
        }
    }
}

void TcpPeer::CloseClient() {
    // Waits for a running Send to finish, so a reply is not cut off halfway.
    std::lock_guard sending(m_SendMutex);
    std::lock_guard lock(m_Mutex);
    if (m_Client >= 0) {
        // The serving thread sees the end and closes the socket.
        ::shutdown(m_Client, SHUT_RDWR);
    }
}

bool TcpPeer::WaitUntil(std::function<bool()> const& condition, std::chrono::milliseconds limit) const {
    auto const end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the time, so one that already holds succeeds even with a
    // limit of zero.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void TcpPeer::Serve() {
    for (;;) {
        int client = -1;
        {
            std::lock_guard lock(m_Mutex);
            if (m_Stop) {
                return;
            }
            client = m_Client;
        }
        pollfd fds[2] = {{m_Listen, POLLIN, 0}, {client, POLLIN, 0}};
        int const count = client >= 0 ? 2 : 1;
        // The 20 ms limit bounds how long a stop request or a changed client goes unnoticed.
        if (::poll(fds, static_cast<nfds_t>(count), 20) <= 0) {
            continue;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            int const accepted = ::accept(m_Listen, nullptr, nullptr);
            if (accepted >= 0) {
                std::lock_guard sending(m_SendMutex);
                std::lock_guard lock(m_Mutex);
                if (m_Client >= 0) {
                    ::close(m_Client);
                }
                m_Client = accepted;
                ++m_Accepted;
                // The local descriptor may now be closed, so m_Client has to be read again before
                // any recv.
                continue;
            }
        }
        if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char bytes[65536];
            ssize_t const n = ::recv(client, bytes, sizeof(bytes), 0);
            if (n <= 0) {
                std::lock_guard sending(m_SendMutex);
                std::lock_guard lock(m_Mutex);
                if (m_Client == client) {
                    ::close(m_Client);
                    m_Client = -1;
                }
                continue;
            }
            std::string const piece(bytes, static_cast<std::size_t>(n));
            {
                std::lock_guard lock(m_Mutex);
                m_Received += piece;
            }
            // Called with neither mutex held, because OnBytes may call Send, which takes both.
            OnBytes(piece);
        }
    }
}

} // namespace Tarvik::Camera::Test
