#pragma once
// A blocking IPv4 TCP client over one socket. It belongs to the thread that
// owns it; none of its operations lock.

#include "foundation/ITcpClient.h"

#include <chrono>
#include <string>

namespace Tarvik {

class TcpClient : public ITcpClient {
public:
    TcpClient() = default;
    // Closes a held socket.
    ~TcpClient();
    TcpClient(TcpClient const&) = delete;
    TcpClient& operator=(TcpClient const&) = delete;
    TcpClient(TcpClient&& other) noexcept;
    TcpClient& operator=(TcpClient&& other) noexcept;

    // True while a socket is held; a peer that closed is noticed by the next
    // receive or Send, which then disconnects.
    bool IsConnected() const override;
    // Host by dotted IPv4 address or by name; blocks for the system's connect
    // time-out. A failed attempt leaves the client disconnected.
    bool Connect(std::string const& host, int port) override;
    void Disconnect(bool force = false) override;
    // Sends every byte of the text; a failure disconnects.
    bool Send(std::string const& text) override;
    // Whether data (or the peer's close) can be read within the time-out; a
    // zero time-out polls.
    bool DataAvailable(std::chrono::nanoseconds timeout) override;
    int receive(char* buffer, unsigned length, int flags) override;

private:
    void CloseSocket();

    int m_Socket{-1};
};

} // namespace Tarvik
