/*
 * Hands each client from Run, which accepts it, to Serve, which reads until the client closes, a
 * drop is asked for or the peer is destroyed. Both run on one thread, and so does the answer
 * function. The received text and the connection count grow over all connections, so a test can
 * check what a client did across reconnects.
 */
#pragma once
// A network sensor for client tests on 127.0.0.1 and an ephemeral port. It
// serves one connection at a time, keeps what the client sent and answers
// each received chunk with the parts its answer function gives, each part in
// its own send with a short pause between, so replies arrive split.

#include "testsupport/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik::Sensors::Test {

class TcpSensorPeer {
public:
    using Answer = std::function<std::vector<std::string>(std::string const& chunk)>;

    // The answer function must be set, as Serve calls it without a check, and it runs on the
    // peer's thread. An empty vector from it leaves the chunk unanswered.
    explicit TcpSensorPeer(Answer answer, std::chrono::milliseconds partPause = std::chrono::milliseconds(20))
        : m_Answer(std::move(answer)), m_PartPause(partPause) {
        Tarvik::Test::LoopbackListenerOptions options;
        options.socketFlags = SOCK_CLOEXEC;
        options.noSocket = "test peer cannot listen";
        options.cannotListen = "test peer cannot listen";
        Tarvik::Test::LoopbackListener const listener = Tarvik::Test::ListenOnLoopback(options);
        m_Listener = listener.socket;
        m_Port = listener.port;
        // Started last, once the listener and the other members it uses are set.
        m_Thread = std::thread([this] { Run(); });
    }
    ~TcpSensorPeer() {
        m_Running = false;
        // Ends the thread before the listener it polls is closed. An answer under way is first
        // worked through to its last part.
        m_Thread.join();
        ::close(m_Listener);
    }
    TcpSensorPeer(TcpSensorPeer const&) = delete;
    TcpSensorPeer& operator=(TcpSensorPeer const&) = delete;

    int Port() const { return m_Port; }
    int Connections() const { return m_Connections.load(); }
    std::string Received() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Received;
    }
    // How often `text` occurs in what the client sent.
    int Count(std::string const& text) {
        std::string const received = Received();
        int count = 0;
        // Steps on by one character, so overlapping matches count: "aa" occurs twice in "aaa". A
        // text that arrived split over two chunks is found too, as the chunks are joined.
        for (std::size_t at = received.find(text); at != std::string::npos; at = received.find(text, at + 1)) {
            ++count;
        }
        return count;
    }
    // Closes the connection being served.
    void Drop() { m_Drop = true; }

private:
    void Run() {
        while (m_Running) {
            pollfd entry{m_Listener, POLLIN, 0};
            if (::poll(&entry, 1, 5) <= 0) {
                continue;
            }
            int const connection = ::accept4(m_Listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                continue;
            }
            ++m_Connections;
            m_Drop = false;
            Serve(connection);
            ::close(connection);
        }
    }
    void Serve(int connection) {
        char buffer[4096];
        while (m_Running && !m_Drop) {
            pollfd entry{connection, POLLIN, 0};
            if (::poll(&entry, 1, 5) <= 0) {
                continue;
            }
            ssize_t const count = ::recv(connection, buffer, sizeof(buffer), 0);
            if (count <= 0) {
                return;
            }
            // A chunk is whatever one recv returned, so it may hold part of a request or several.
            std::string const chunk(buffer, static_cast<std::size_t>(count));
            {
                // The lock ends before m_Answer is called, so the answer function may itself call
                // Received or Count.
                std::lock_guard<std::mutex> lock(m_Mutex);
                m_Received += chunk;
            }
            bool first = true;
            for (auto const& part : m_Answer(chunk)) {
                if (!first) {
                    std::this_thread::sleep_for(m_PartPause);
                }
                first = false;
                ::send(connection, part.data(), part.size(), MSG_NOSIGNAL);
            }
        }
    }

    Answer m_Answer;
    std::chrono::milliseconds m_PartPause;
    int m_Listener{-1};
    int m_Port{0};
    std::atomic<int> m_Connections{0};
    std::atomic<bool> m_Drop{false};
    std::atomic<bool> m_Running{true};
    std::mutex m_Mutex;
    std::string m_Received;
    std::thread m_Thread;
};

} // namespace Tarvik::Sensors::Test
