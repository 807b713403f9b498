#pragma once
// Moving average over the last 1 to 250 samples. Fixed storage, so it can be
// fed from the control cycle.

namespace DataTypes {

class FilterAverage {
public:
    static constexpr int MaxSize = 250;

    // A filter of size 1 (each sample is its own average) until
    // SetFilterSize gives it its window; arrays of filters need this.
    FilterAverage() : FilterAverage(1) {}
    // `size` is limited to 1 to 250.
    explicit FilterAverage(int size);

    // Limits and sets the window and clears the filter.
    void SetFilterSize(int size);
    // Clears samples, position, count and average; the size stays.
    void ResetFilter();
    // Adds a sample and returns the mean of the last min(count, size) samples.
    float GetNewAverage(float sample);
    // The average returned by the last GetNewAverage (0 after clearing).
    float GetAverage() const { return m_Average; }

private:
    int m_Size{1};
    float m_Samples[MaxSize];
    int m_Position{0};
    float m_Average{0.0f};
    int m_Count{0};
};

} // namespace DataTypes
