#pragma once
// A TCP server on 127.0.0.1 with an ephemeral port that plays a network
// device for the camera tests. It serves one connection at a time (a new one
// replaces the old), records every byte it receives and lets the device
// model answer. Pieces handed to Send go out one at a time, so a reply can be
// split at chosen offsets.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik::Camera::Test {

class TcpPeer {
public:
    TcpPeer();
    virtual ~TcpPeer();
    TcpPeer(TcpPeer const&) = delete;
    TcpPeer& operator=(TcpPeer const&) = delete;

    int Port() const { return m_Port; }
    // Everything received on every connection, in order.
    std::string Received() const;
    int Accepted() const;
    bool HasClient() const;
    // Sends each piece by itself, waiting a little between them.
    void Send(std::vector<std::string> const& pieces);
    void Send(std::string const& bytes) { Send(std::vector<std::string>{bytes}); }
    // Closes the current connection; the listener stays.
    void CloseClient();
    // Waits until the condition holds or the time is up; true when it holds.
    bool WaitUntil(std::function<bool()> const& condition,
                   std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) const;

protected:
    // Called on the peer's thread with each piece of newly received bytes.
    virtual void OnBytes(std::string const&) {}
    // Stops the thread; derived peers call it first in their destructor.
    void Shutdown();

private:
    void Serve();

    int m_Listen{-1};
    int m_Port{0};
    int m_Client{-1};
    int m_Accepted{0};
    bool m_Stop{false};
    std::string m_Received;
    mutable std::mutex m_Mutex;
    std::mutex m_SendMutex;
    std::thread m_Thread;
};

} // namespace Tarvik::Camera::Test
