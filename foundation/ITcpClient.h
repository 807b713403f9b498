#pragma once
// A blocking byte-stream client as the camera and sensor loops use it to talk
// to network devices. The reading operations are built on the implementation's
// single raw `receive`.

#include <chrono>
#include <string>

namespace Tarvik {

class ITcpClient {
public:
    virtual bool IsConnected() const = 0;
    virtual bool Connect(std::string const& host, int port) = 0;
    // The flag is not used by the socket implementation.
    virtual void Disconnect(bool force = false) = 0;
    virtual bool Send(std::string const& text) = 0;
    // At most `maximum` bytes of one read, zero bytes included; empty when the
    // read delivers nothing. A negative maximum throws std::length_error.
    virtual std::string Receive(int maximum);
    // One line including its line feed; what was read so far when the
    // connection ends first.
    virtual std::string ReadLine();
    // One read of at most `size` bytes: the count read, 0 when the peer closed
    // the connection, negative on error.
    virtual int ReadBytes(char* buffer, int size);
    virtual bool DataAvailable(std::chrono::nanoseconds timeout) = 0;
    // One read of at most `length` bytes: the count read (> 0), 0 when the
    // peer closed, negative on error; after 0 or an error the connection is
    // closed.
    virtual int receive(char* buffer, unsigned length, int flags) = 0;

protected:
    ITcpClient() = default;
    ITcpClient(ITcpClient const&) = default;
    ITcpClient& operator=(ITcpClient const&) = default;
    // Clients are owned and destroyed as their concrete type.
    ~ITcpClient() = default;
};

} // namespace Tarvik
