#pragma once
// A simulated magnetic guide sensor: it echoes each query it receives and
// answers it with the values the test set.

#include "sensors/testpeers/PtyPeer.h"

#include <mutex>
#include <string>

namespace Tarvik::Sensors::Test {

class Mgs1600Peer {
public:
    Mgs1600Peer() : m_Pty([this](PtyPeer& pty, std::string const& chunk) { OnBytes(pty, chunk); }) {}

    std::string const& Name() const { return m_Pty.Name(); }
    PtyPeer& Pty() { return m_Pty; }

    // The answer texts without the echo and the carriage return, e.g. "MGT=5:-7:3".
    void SetAnswers(std::string markers, std::string track, std::string detect) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Markers = std::move(markers);
        m_Track = std::move(track);
        m_Detect = std::move(detect);
    }

private:
    void OnBytes(PtyPeer& pty, std::string const& chunk) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Pending += chunk;
        std::size_t end;
        while ((end = m_Pending.find('\r')) != std::string::npos) {
            std::string const query = m_Pending.substr(0, end + 1);
            m_Pending.erase(0, end + 1);
            if (!pty.IsRaw()) {
                continue; // answers only once the sensor set the port up
            }
            std::string answer;
            if (query == "?M\r") {
                answer = m_Markers;
            } else if (query == "?MGT\r") {
                answer = m_Track;
            } else if (query == "?MGD\r") {
                answer = m_Detect;
            }
            pty.Write(query + answer + "\r");
        }
    }

    std::mutex m_Mutex;
    std::string m_Pending;
    std::string m_Markers{"M=0:0"};
    std::string m_Track{"MGT=0:0:0"};
    std::string m_Detect{"MGD=0"};
    PtyPeer m_Pty; // last: its thread calls OnBytes
};

} // namespace Tarvik::Sensors::Test
