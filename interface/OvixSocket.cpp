/*
 * Opens the listening socket in the order socket, bind, listen, and turns a failure of any of
 * these into an exception with the system's text. On success the caller owns the descriptor and
 * has to close it; on failure nothing stays open. When port 0 let the system choose, the real port
 * is learned by asking the bound socket afterwards.
 */
#include "interface/OvixSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace Tarvik::OvixSocket {

std::string ErrorText(int error) {
    char buffer[256];
    // The GNU variant returns the text, which need not be in the buffer.
    char const* text = strerror_r(error, buffer, sizeof(buffer));
    return text != nullptr ? std::string(text) : std::string("unknown error");
}

int OpenListener(int port, int backlog) {
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("failed to open socket: " + ErrorText(errno));
    }
    int const one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr const*>(&address), sizeof(address)) != 0) {
        // Closing may overwrite errno, so the cause is saved first; otherwise the exception could
        // report the wrong error.
        int const error = errno;
        Close(fd);
        throw std::runtime_error("failed to bind socket: " + ErrorText(error));
    }
    if (::listen(fd, backlog) != 0) {
        int const error = errno;
        Close(fd);
        throw std::runtime_error("failed to set socket to listen mode: " + ErrorText(error));
    }
    return fd;
}

int BoundPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return -1;
    }
    return ntohs(address.sin_port);
}

int Close(int fd) { return ::close(fd); }

} // namespace Tarvik::OvixSocket
