/*
 * Collects readings up to a fixed capacity and computes average, minimum and maximum by walking
 * them on each request. One shared mutex guards the values: queries take it shared and can run
 * side by side, while changes take it exclusively. Each call locks for itself, so two calls in a
 * row may see different contents.
 */
#include "foundation/VariableFilter.h"

#include <limits>
#include <mutex>

namespace Tarvik::Utils {

VariableFilter::VariableFilter(unsigned capacity) : m_Capacity(capacity) {}

VariableFilter::VariableFilter(VariableFilter const& other) : m_Capacity(other.m_Capacity) {
    // The values are copied in the body, not in the initialiser list, so that the source stays
    // locked during the copy.
    std::shared_lock<std::shared_mutex> lock(other.m_Mutex);
    m_Values = other.m_Values;
}

VariableFilter::VariableFilter(VariableFilter&& other) : m_Capacity(other.m_Capacity) {
    // Exclusive, because moving empties the source.
    std::unique_lock<std::shared_mutex> lock(other.m_Mutex);
    m_Values = std::move(other.m_Values);
    // A moved-from container has unspecified contents; clearing leaves the source definitely empty
    // and usable.
    other.m_Values.clear();
}

void VariableFilter::push(double value) {
    std::unique_lock<std::shared_mutex> lock(m_Mutex);
    // A full filter drops the new reading, not the oldest: with capacity 3, pushing 1, 2, 3, 4
    // keeps 1, 2, 3 and the average stays 2 until clear makes room.
    if (m_Values.size() < m_Capacity) {
        m_Values.push_back(value);
    }
}

void VariableFilter::clear() {
    std::unique_lock<std::shared_mutex> lock(m_Mutex);
    m_Values.clear();
}

std::size_t VariableFilter::size() const {
    std::shared_lock<std::shared_mutex> lock(m_Mutex);
    return m_Values.size();
}

bool VariableFilter::empty() const {
    std::shared_lock<std::shared_mutex> lock(m_Mutex);
    return m_Values.empty();
}

double VariableFilter::GetAverage() const {
    std::shared_lock<std::shared_mutex> lock(m_Mutex);
    if (m_Values.empty()) {
        return 0.0;
    }
    double sum = 0.0;
    for (double const value : m_Values) {
        sum += value;
    }
    return sum / static_cast<double>(m_Values.size());
}

double VariableFilter::GetMin() const {
    std::shared_lock<std::shared_mutex> lock(m_Mutex);
    // Any smaller reading replaces this start value; with no readings it is itself the result.
    double result = std::numeric_limits<double>::max();
    for (double const value : m_Values) {
        if (value < result) {
            result = value;
        }
    }
    return result;
}

double VariableFilter::GetMax() const {
    std::shared_lock<std::shared_mutex> lock(m_Mutex);
    if (m_Values.empty()) {
        return std::numeric_limits<double>::min();
    }
    // Starts from the first reading, not from a fixed floor, so that
    // negative readings (currents, temperatures below zero) give their maximum.
    double result = m_Values.front();
    for (double const value : m_Values) {
        if (value > result) {
            result = value;
        }
    }
    return result;
}

void VariableFilter::swap(VariableFilter& other) {
    // Locking the same mutex through both guards would be undefined behaviour.
    if (&other == this) {
        return;
    }
    // std::lock takes both without deadlock when two threads swap the same
    // pair in opposite order.
    std::unique_lock<std::shared_mutex> mine(m_Mutex, std::defer_lock);
    std::unique_lock<std::shared_mutex> theirs(other.m_Mutex, std::defer_lock);
    std::lock(mine, theirs);
    m_Values.swap(other.m_Values);
}

} // namespace Tarvik::Utils
