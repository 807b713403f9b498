#pragma once
// Reads back what the simulated axis modules received, as the drives saw it:
// one vector per control cycle, each joint's set-point while its drive was
// enabled and the drive's own position while it was disabled or ran its own
// referencing (a disabled drive goes where it is pushed, a referencing one
// where its run takes it, an enabled one where it is sent). Fed to
// the set-point judge, a step in it is a step a drive would have made.

#include "hardware/testpeers/BvkModulePeer.h"

#include <cstddef>
#include <vector>

namespace Tarvik::Test {

class BvkDriveSetPoints {
public:
    // `ids`: the axes' base identifiers in joint order; `countsPerUnit`: gear scale.
    BvkDriveSetPoints(Hardware::Test::BvkModulePeer const& peer, std::vector<int> ids, double countsPerUnit)
        : m_Peer(peer), m_Ids(std::move(ids)), m_Scale(countsPerUnit), m_Taken(m_Ids.size(), 0) {}

    // The frames every axis received since the last call, one vector per
    // cycle (the k-th new frame of each axis belongs to the k-th cycle); as
    // many cycles as the axis with the fewest new frames has.
    std::vector<std::vector<double>> TakeCycles() {
        std::vector<std::vector<Hardware::Test::BvkModulePeer::Received>> frames;
        std::size_t cycles = static_cast<std::size_t>(-1);
        for (std::size_t j = 0; j < m_Ids.size(); ++j) {
            auto const received = m_Peer.Get(m_Ids[j]).received;
            frames.emplace_back(received.begin() + static_cast<std::ptrdiff_t>(m_Taken[j]), received.end());
            cycles = std::min(cycles, frames.back().size());
        }
        std::vector<std::vector<double>> out(cycles, std::vector<double>(m_Ids.size(), 0.0));
        for (std::size_t j = 0; j < m_Ids.size(); ++j) {
            for (std::size_t c = 0; c < cycles; ++c) {
                auto const& frame = frames[j][c];
                out[c][j] = (frame.enabled && !frame.referencing ? frame.commanded : frame.position) / m_Scale;
            }
            m_Taken[j] += cycles;
        }
        return out;
    }

private:
    Hardware::Test::BvkModulePeer const& m_Peer;
    std::vector<int> m_Ids;
    double m_Scale;
    std::vector<std::size_t> m_Taken;
};

} // namespace Tarvik::Test
