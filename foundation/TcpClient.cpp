#include "foundation/TcpClient.h"

#include "foundation/Log.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace Tarvik {

namespace {

using Logging::LogLevel;

std::string ErrorText(int error) { return std::strerror(error); }

// The resolver's answer for a host that is not a dotted address: the first
// IPv4 address it lists. Empty result text on success, else its error text.
std::string ResolveHost(std::string const& host, in_addr& address) {
    if (inet_aton(host.c_str(), &address) != 0) {
        return {};
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int const rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (rc != 0) {
        return rc == EAI_SYSTEM ? ErrorText(errno) : gai_strerror(rc);
    }
    address.s_addr = 0;
    if (list != nullptr && list->ai_addr != nullptr) {
        address = reinterpret_cast<sockaddr_in const*>(list->ai_addr)->sin_addr;
    }
    freeaddrinfo(list);
    return {};
}

} // namespace

TcpClient::~TcpClient() { Disconnect(false); }

TcpClient::TcpClient(TcpClient&& other) noexcept : m_Socket(std::exchange(other.m_Socket, -1)) {}

TcpClient& TcpClient::operator=(TcpClient&& other) noexcept {
    if (this != &other) {
        Disconnect(false);
        m_Socket = std::exchange(other.m_Socket, -1);
    }
    return *this;
}

bool TcpClient::IsConnected() const { return m_Socket >= 0; }

bool TcpClient::Connect(std::string const& host, int port) {
    if (IsConnected()) {
        Log::addWarn("TCP client: Requested to connect but is already connected: disconnecting");
        Disconnect(false);
    }

    m_Socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_Socket < 0) {
        int const error = errno;
        m_Socket = -1;
        Log::instance()->addInternal(LogLevel::ERROR, "TCP client: Could not create socket: %s", ErrorText(error));
        return false;
    }

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    std::string const resolveError = ResolveHost(host, address.sin_addr);
    if (!resolveError.empty()) {
        Log::instance()->addInternal(LogLevel::ERROR, "TCP client: Failed to resolve hostname %s", resolveError);
        CloseSocket();
        return false;
    }

    if (connect(m_Socket, reinterpret_cast<sockaddr const*>(&address), sizeof(address)) != 0) {
        int const error = errno;
        Log::instance()->addInternal(LogLevel::ERROR, "TCP client: Connect failed: %s", ErrorText(error));
        CloseSocket();
        return false;
    }
    return true;
}

void TcpClient::Disconnect(bool /*force*/) {
    if (m_Socket < 0) {
        return;
    }
    Log::addInfo("TCP client: Disconnecting");
    CloseSocket();
}

void TcpClient::CloseSocket() {
    if (m_Socket >= 0) {
        close(m_Socket);
        m_Socket = -1;
    }
}

bool TcpClient::Send(std::string const& text) {
    if (!IsConnected()) {
        Log::addError("TCP client: Could not send data, not connected");
        return false;
    }
    // A blocking send may still hand over only part of the bytes (after a
    // signal); the rest follows until all are sent or the send fails.
    // MSG_NOSIGNAL: a peer that has gone away is an error here, not SIGPIPE.
    std::size_t sent = 0;
    while (sent < text.size()) {
        ssize_t const count = send(m_Socket, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (count >= 0) {
            sent += static_cast<std::size_t>(count);
            continue;
        }
        int const error = errno;
        if (error == EINTR) {
            continue;
        }
        if (error == EAGAIN) {
            Log::addDebug("TCP client: EAGAIN not implemented");
        }
        Log::instance()->addInternal(LogLevel::ERROR, "TCP client: Send failed: %s", ErrorText(error));
        Disconnect(false);
        return false;
    }
    return true;
}

int TcpClient::receive(char* buffer, unsigned length, int /*flags*/) {
    ssize_t count = 0;
    do {
        count = recv(m_Socket, buffer, length, 0);
    } while (count < 0 && errno == EINTR);

    if (count > 0 || length == 0) {
        return static_cast<int>(count);
    }
    if (count < 0) {
        int const error = errno;
        if (error == EAGAIN) {
            Log::addDebug("TCP client: EAGAIN not implemented");
        }
        Log::instance()->addInternal(LogLevel::ERROR, "TCP client: Receive failed: %s", ErrorText(error));
        Disconnect(false);
        return static_cast<int>(count);
    }
    Log::addError("TCP client: Connection closed");
    Disconnect(false);
    return 0;
}

bool TcpClient::DataAvailable(std::chrono::nanoseconds timeout) {
    if (!IsConnected()) {
        Log::addError("TCP client: Could not check for available data, socket is not connected");
        return false;
    }
    auto const micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    timespec wait{};
    wait.tv_sec = static_cast<time_t>(micros / 1'000'000);
    wait.tv_nsec = static_cast<long>((micros % 1'000'000) * 1000);
    // poll handles every descriptor value, unlike a fixed-size select set.
    pollfd entry{};
    entry.fd = m_Socket;
    entry.events = POLLIN;
    int const rc = ppoll(&entry, 1, &wait, nullptr);
    return rc > 0 && (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

} // namespace Tarvik
