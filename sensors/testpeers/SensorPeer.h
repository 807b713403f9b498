#pragma once
// A network sensor played on 127.0.0.1 at an ephemeral port, for the contour
// and point-cloud clients: it accepts one connection at a time, counts each
// 7-byte "REQUEST" and answers it with the next scripted reply, sent in the
// given pieces with a short gap between them. With no reply left it answers
// with the standing reply, or stays silent when there is none.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik::Sensors::Test {

class SensorPeer {
public:
    using Reply = std::vector<std::string>; // the pieces of one reply

    SensorPeer();
    ~SensorPeer();
    SensorPeer(SensorPeer const&) = delete;
    SensorPeer& operator=(SensorPeer const&) = delete;

    int Port() const { return m_Port; }
    void QueueReply(Reply reply);
    // Answers every request without a queued reply; empty: stay silent.
    void SetStandingReply(Reply reply);
    // The gap between the pieces of a reply (30 ms unless set).
    void SetPieceGap(std::chrono::milliseconds gap) { m_GapMs = static_cast<int>(gap.count()); }
    // Closes the current connection (the next one is accepted as usual).
    void CloseConnection();

    int Requests() const;
    int Connections() const;

private:
    void Run();
    void Serve(int connection);

    int m_Listen{-1};
    int m_Port{0};
    std::atomic<bool> m_Running{true};
    std::atomic<bool> m_CloseRequested{false};
    std::atomic<int> m_GapMs{30};
    mutable std::mutex m_Mutex;
    std::deque<Reply> m_Replies;
    Reply m_Standing;
    int m_Requests{0};
    int m_Connections{0};
    std::thread m_Thread;
};

} // namespace Tarvik::Sensors::Test
