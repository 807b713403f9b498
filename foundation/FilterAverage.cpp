/*
 * Keeps the newest samples in a ring and sums the filled slots afresh on every call, so rounding
 * errors do not build up over time.
 */
#include "foundation/FilterAverage.h"

#include <algorithm>
#include <iterator>

namespace DataTypes {

FilterAverage::FilterAverage(int size) { SetFilterSize(size); }

void FilterAverage::SetFilterSize(int size) {
    m_Size = std::clamp(size, 1, MaxSize);
    ResetFilter();
}

void FilterAverage::ResetFilter() {
    std::fill(std::begin(m_Samples), std::end(m_Samples), 0.0f);
    m_Position = 0;
    m_Average = 0.0f;
    m_Count = 0;
}

float FilterAverage::GetNewAverage(float sample) {
    m_Samples[m_Position] = sample;
    m_Position = m_Position + 1 >= m_Size ? 0 : m_Position + 1;
    m_Count = std::min(m_Count + 1, m_Size);
    float sum = 0.0f;
    // Before the first wrap slots 0 to m_Count - 1 are filled, afterwards the whole window.
    for (int i = 0; i < m_Count; ++i) {
        sum += m_Samples[i];
    }
    m_Average = sum / static_cast<float>(m_Count);
    return m_Average;
}

} // namespace DataTypes
