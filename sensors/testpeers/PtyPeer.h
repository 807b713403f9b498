#pragma once
// A simulated serial device on a pseudo-terminal: the sensor under test opens
// the slave side by its name, the peer plays the device on the master side.
// A thread collects what the sensor writes and hands each chunk to the
// device's reply function.

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace Tarvik::Sensors::Test {

class PtyPeer {
public:
    // Called on the peer's thread with each chunk the sensor wrote.
    using Reply = std::function<void(PtyPeer&, std::string const&)>;

    explicit PtyPeer(Reply reply = {}) : m_Reply(std::move(reply)) {
        char name[256] = {};
        if (::openpty(&m_Master, &m_Slave, name, nullptr, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
        m_Name = name;
        m_Thread = std::thread([this] { Run(); });
    }
    ~PtyPeer() {
        m_Running = false;
        m_Thread.join();
        CloseMaster();
        if (m_Slave >= 0) {
            ::close(m_Slave);
        }
    }
    PtyPeer(PtyPeer const&) = delete;
    PtyPeer& operator=(PtyPeer const&) = delete;

    // The device name the sensor opens.
    std::string const& Name() const { return m_Name; }

    // True once the slave side is no longer canonical (the sensor set it raw).
    bool IsRaw() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        termios settings{};
        return m_Master >= 0 && ::tcgetattr(m_Master, &settings) == 0 && (settings.c_lflag & ICANON) == 0 &&
               (settings.c_lflag & ECHO) == 0;
    }
    // Writes to the sensor; false once the master side is closed.
    bool Write(std::string const& text) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Master >= 0 && ::write(m_Master, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    // Everything the sensor wrote so far.
    std::string Received() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Received;
    }
    // The device goes away: the sensor's writes and reads fail from now on.
    void CloseMaster() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Master >= 0) {
            ::close(m_Master);
            m_Master = -1;
        }
        if (m_Slave >= 0) {
            ::close(m_Slave);
            m_Slave = -1;
        }
    }

private:
    void Run() {
        while (m_Running) {
            int master = -1;
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                master = m_Master;
            }
            if (master < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            pollfd entry{master, POLLIN, 0};
            if (::poll(&entry, 1, 5) <= 0 || (entry.revents & POLLIN) == 0) {
                if (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                continue;
            }
            char buffer[512];
            std::string chunk;
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                if (m_Master < 0) {
                    continue;
                }
                ssize_t const count = ::read(m_Master, buffer, sizeof(buffer));
                if (count <= 0) {
                    continue;
                }
                chunk.assign(buffer, static_cast<std::size_t>(count));
                m_Received += chunk;
            }
            if (m_Reply) {
                m_Reply(*this, chunk);
            }
        }
    }

    Reply m_Reply;
    int m_Master{-1};
    int m_Slave{-1};
    std::string m_Name;
    std::mutex m_Mutex;
    std::string m_Received;
    std::atomic<bool> m_Running{true};
    std::thread m_Thread;
};

} // namespace Tarvik::Sensors::Test
