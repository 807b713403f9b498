#pragma once
// The listening socket of a test peer: 127.0.0.1 on a port the system
// picks, with a backlog of four.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace Tarvik::Test {

struct LoopbackListener {
    int socket{-1};
    int port{0};
};

struct LoopbackListenerOptions {
    int socketFlags{0};        // added to SOCK_STREAM, e.g. SOCK_CLOEXEC
    bool reuseAddress{false};  // SO_REUSEADDR
    std::string noSocket;      // the error when no socket is made
    std::string cannotListen;  // the error when it cannot bind or listen
};

// Throws std::runtime_error with the options' texts; a socket made is closed then.
inline LoopbackListener ListenOnLoopback(LoopbackListenerOptions const& options) {
    LoopbackListener listener;
    listener.socket = ::socket(AF_INET, SOCK_STREAM | options.socketFlags, 0);
    if (listener.socket < 0) {
        throw std::runtime_error(options.noSocket);
    }
    if (options.reuseAddress) {
        int const yes = 1;
        ::setsockopt(listener.socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (::bind(listener.socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener.socket, 4) != 0 ||
        ::getsockname(listener.socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener.socket);
        throw std::runtime_error(options.cannotListen);
    }
    listener.port = ntohs(address.sin_port);
    return listener;
}

} // namespace Tarvik::Test
