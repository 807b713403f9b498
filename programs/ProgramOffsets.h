#pragma once
// The interpreter's offsets of motion targets: nine joint offsets (A1..A6,
// E1..E3) and six Cartesian offsets (x, y, z in mm, A, B, C in degrees).
//
// A client sets them while the path generator's planning thread reads them
// for the targets of commands already loaded. The interpreter keeps them in
// an OffsetStore, which its motion commands share: the values are written
// and read as one record, under a lock held only for the copy, so a planned
// target never mixes offsets of two settings.

#include <array>
#include <memory>
#include <mutex>

namespace Tarvik::Programs {

struct OffsetValues {
    std::array<float, 9> joint{};     // A1..A6, E1..E3
    std::array<float, 6> cartesian{}; // x, y, z, a, b, c
};

class OffsetStore {
public:
    OffsetValues Get() const {
        std::lock_guard lock(m_Mutex);
        return m_Values;
    }
    void Set(OffsetValues const& values) {
        std::lock_guard lock(m_Mutex);
        m_Values = values;
    }

private:
    mutable std::mutex m_Mutex;
    OffsetValues m_Values;
};

// What a motion command holds of the interpreter's offsets: the shared store,
// so that a change reaches commands already loaded.
class ProgramOffsets {
public:
    explicit ProgramOffsets(std::shared_ptr<OffsetStore const> store) : m_Store(std::move(store)) {}
    // The offsets in effect now; all 0 without a store.
    OffsetValues Current() const { return m_Store != nullptr ? m_Store->Get() : OffsetValues{}; }

private:
    std::shared_ptr<OffsetStore const> m_Store;
};

} // namespace Tarvik::Programs
