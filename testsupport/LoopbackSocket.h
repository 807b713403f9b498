#pragma once
// Plain TCP peers of the servers under test, on 127.0.0.1: a connection,
// sending every byte of a message, and a connection that closes itself.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace Tarvik::Test {

// A TCP connection to 127.0.0.1:port; -1 when it failed. receiveBuffer > 0
// shrinks the receive buffer before connecting; noDelay sends small
// messages at once (no Nagle delay). The descriptor is closed on exec.
inline int ConnectLoopback(int port, int receiveBuffer = 0, bool noDelay = true) {
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (receiveBuffer > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    if (noDelay) {
        int const one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends every byte, in as many calls as it takes; false when the connection
// failed first (no signal is raised for a peer that went away).
inline bool SendAll(int fd, std::string const& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t const n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// A connection to a server on 127.0.0.1 that is closed when it goes; the
// base of the tests' protocol clients, which read from Fd().
class LoopbackConnection {
public:
    // receiveBuffer > 0 shrinks the receive buffer before connecting.
    explicit LoopbackConnection(int port, int receiveBuffer = 0) : m_Fd(ConnectLoopback(port, receiveBuffer)) {
        if (m_Fd < 0) {
            throw std::runtime_error("connect failed");
        }
    }
    ~LoopbackConnection() { Close(); }
    LoopbackConnection(LoopbackConnection const&) = delete;
    LoopbackConnection& operator=(LoopbackConnection const&) = delete;

    void Close() {
        if (m_Fd >= 0) {
            ::close(m_Fd);
            m_Fd = -1;
        }
    }
    // Sends the bytes as they are; throws where the connection failed.
    void SendRaw(std::string const& bytes) {
        if (!SendAll(m_Fd, bytes)) {
            throw std::runtime_error("send failed");
        }
    }
    int Fd() const { return m_Fd; }

protected:
    int m_Fd{-1};
};

} // namespace Tarvik::Test
