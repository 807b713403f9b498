#pragma once
// Collects readings (voltages, currents, temperatures) from several threads
// until a reader drains them and takes their average or maximum.

#include <cstddef>
#include <shared_mutex>
#include <vector>

namespace Tarvik::Utils {

class VariableFilter {
public:
    explicit VariableFilter(unsigned capacity);
    VariableFilter(VariableFilter const& other);
    // Takes the values; the source is left empty and keeps its capacity.
    VariableFilter(VariableFilter&& other);
    VariableFilter& operator=(VariableFilter const&) = delete;
    VariableFilter& operator=(VariableFilter&&) = delete;

    // Stores the value while fewer than `capacity` values are stored; drops it otherwise.
    void push(double value);
    void clear();
    std::size_t size() const;
    bool empty() const;

    // Mean of the stored values; 0 when empty.
    double GetAverage() const;
    // Smallest stored value; the largest double when empty.
    double GetMin() const;
    // Largest stored value; the smallest positive normal double when empty.
    double GetMax() const;

    // Exchanges the stored values; each filter keeps its capacity. Readers
    // drain a filter by swapping it with a fresh local one.
    void swap(VariableFilter& other);

private:
    unsigned const m_Capacity;
    std::vector<double> m_Values; // in the order they were pushed
    mutable std::shared_mutex m_Mutex;
};

} // namespace Tarvik::Utils

// Code outside the Tarvik namespace names these classes without the prefix.
namespace Utils = Tarvik::Utils;
