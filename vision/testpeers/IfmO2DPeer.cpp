/*
 * Turns the byte stream a camera client sends into recorded requests and answers them from a table
 * of prepared replies. Bytes reach OnBytes on the serving thread, wait in m_Pending until a whole
 * frame is there, and are then filed by ticket and payload. Tests set replies and read the records
 * from their own thread, so both sides share m_RequestMutex.
 */
#include "vision/testpeers/IfmO2DPeer.h"

#include <cstdio>
#include <cstdlib>

namespace Tarvik::Camera::Test {

void IfmO2DPeer::Reply(std::string const& payload, std::vector<std::string> const& pieces) {
    std::lock_guard lock(m_RequestMutex);
    m_Replies[payload] = pieces;
}

std::vector<IfmO2DPeer::Request> IfmO2DPeer::Requests() const {
    std::lock_guard lock(m_RequestMutex);
    return m_Requests;
}

int IfmO2DPeer::Count(std::string const& payload) const {
    std::lock_guard lock(m_RequestMutex);
    int count = 0;
    for (Request const& r : m_Requests) {
        count += r.payload == payload ? 1 : 0;
    }
    return count;
}

std::string IfmO2DPeer::Malformed() const {
    std::lock_guard lock(m_RequestMutex);
    return m_Malformed;
}

std::string IfmO2DPeer::Frame(int ticket, std::string const& body) {
    char header[32];
    std::string const inner = std::to_string(ticket) + body;
    // Ticket 1000 with body "t\r\n" has the 7-byte inner part "1000t\r\n", so the header is
    // "1000L000000007\r\n", 16 bytes long.
    std::snprintf(header, sizeof(header), "%04dL%09zu\r\n", ticket, inner.size());
    return header + inner;
}

std::string IfmO2DPeer::PictureReply(std::string const& picture) {
    char length[16];
    std::snprintf(length, sizeof(length), "%09zu", picture.size());
    return Frame(1002, length + picture);
}

void IfmO2DPeer::OnBytes(std::string const& bytes) {
    std::vector<std::string> answers;
    {
        std::lock_guard lock(m_RequestMutex);
        m_Pending += bytes;
        while (m_Pending.size() >= 16) {
            bool const header = m_Pending[4] == 'L' && m_Pending[14] == '\r' && m_Pending[15] == '\n';
            if (!header) {
                // Without a header there is no length to find the next frame by, so all that is
                // pending goes.
                m_Malformed += m_Pending;
                m_Pending.clear();
                break;
            }
            std::size_t const length = std::strtoul(m_Pending.substr(5, 9).c_str(), nullptr, 10);
            if (m_Pending.size() < 16 + length) {
                break;
            }
            std::string const inner = m_Pending.substr(16, length);
            // The length includes the repeated ticket and the CR LF, hence at least 6. Testing it
            // first keeps length - 2 from wrapping below zero.
            bool const wellMade = length >= 6 && inner.compare(0, 4, m_Pending, 0, 4) == 0 &&
                                  inner.compare(length - 2, 2, "\r\n") == 0;
            if (!wellMade) {
                m_Malformed += m_Pending.substr(0, 16 + length);
            } else {
                std::string const payload = inner.substr(4, length - 6);
                m_Requests.push_back({std::atoi(m_Pending.substr(0, 4).c_str()), payload});
                auto const reply = m_Replies.find(payload);
                if (reply != m_Replies.end()) {
                    answers.insert(answers.end(), reply->second.begin(), reply->second.end());
                }
            }
            m_Pending.erase(0, 16 + length);
        }
    }
    // Sent after the lock is released, because Send sleeps between pieces and tests must still
    // reach the records.
    if (!answers.empty()) {
        Send(answers);
    }
}

} // namespace Tarvik::Camera::Test
