#pragma once
// The bin-picking vision PC: it answers each "REQUEST" with the next queued
// piece of bytes, so a test decides exactly which bytes each read brings.
// Without a queued piece a request stays unanswered.

#include "vision/testpeers/TcpPeer.h"

#include <deque>

namespace Tarvik::Camera::Test {

class BinPickingPeer : public TcpPeer {
public:
    ~BinPickingPeer() override { Shutdown(); }

    void Queue(std::vector<std::string> const& pieces);
    int Requests() const;
    std::size_t Pending() const;

    // A frame as the vision PC sends it.
    static std::string PassFrame(std::string const& fields);
    static std::string FailFrame();
    // A frame carrying a bitmap of the given file bytes.
    static std::string PictureFrame(std::string const& result, std::string const& bitmap);

protected:
    void OnBytes(std::string const& bytes) override;

private:
    mutable std::mutex m_QueueMutex;
    std::deque<std::string> m_Queue;
    std::string m_Pending;
    int m_Requests{0};
};

} // namespace Tarvik::Camera::Test
