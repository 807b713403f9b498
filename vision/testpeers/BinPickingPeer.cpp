/*
 * Gathers incoming bytes until they hold a whole request word, then pairs each word with the
 * oldest queued piece. One mutex guards the queue, the unfinished bytes and the request count.
 */
#include "vision/testpeers/BinPickingPeer.h"

namespace Tarvik::Camera::Test {

void BinPickingPeer::Queue(std::vector<std::string> const& pieces) {
    std::lock_guard lock(m_QueueMutex);
    m_Queue.insert(m_Queue.end(), pieces.begin(), pieces.end());
}

int BinPickingPeer::Requests() const {
    std::lock_guard lock(m_QueueMutex);
    return m_Requests;
}

std::size_t BinPickingPeer::Pending() const {
    std::lock_guard lock(m_QueueMutex);
    return m_Queue.size();
}

std::string BinPickingPeer::PassFrame(std::string const& fields) { return "0000startPASS" + fields + "stop"; }

std::string BinPickingPeer::FailFrame() { return "0000startFAIL#0stop"; }

// The size precedes the raw bytes: PASS with a 3-byte bitmap gives 0000startPASS#BMP#3#, the three
// bytes, then stop.
std::string BinPickingPeer::PictureFrame(std::string const& result, std::string const& bitmap) {
    return "0000start" + result + "#BMP#" + std::to_string(bitmap.size()) + "#" + bitmap + "stop";
}

void BinPickingPeer::OnBytes(std::string const& bytes) {
    std::vector<std::string> answers;
    {
        std::lock_guard lock(m_QueueMutex);
        m_Pending += bytes;
        std::size_t at = 0;
        while ((at = m_Pending.find("REQUEST")) != std::string::npos) {
            // Drops the word's 7 letters and whatever came before them; a tail such as "REQ" waits
            // for later bytes.
            m_Pending.erase(0, at + 7);
            ++m_Requests;
            if (!m_Queue.empty()) {
                answers.push_back(m_Queue.front());
                m_Queue.pop_front();
            }
        }
    }
    // Sent after the lock is released, so a slow send does not hold up Queue or the counters.
    for (std::string const& answer : answers) {
        Send(answer);
    }
}

} // namespace Tarvik::Camera::Test
