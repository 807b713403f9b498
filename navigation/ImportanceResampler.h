#pragma once
// Draws a new particle set from a weighted one: each new particle is a copy
// of an old one chosen with probability proportional to its weight
// (multinomial resampling). The owner feeds the weights in particle order
// (Reset, then AddWeight once per particle) and then calls Resample.
//
// The generator starts from the standard default seed on every construction,
// so the draws repeat from one start of the program to the next. No lock:
// the owner calls everything from one thread.

#include <cstdint>
#include <random>
#include <vector>

namespace Tarvik::Navigation::SLAM {

class ImportanceResampler {
public:
    void Reset();
    void AddWeight(float weight);
    // The index whose interval [previous total, own total) holds x; -1 for none.
    int32_t DrawIndex(double x) const;
    // Replaces the particles by as many draws as weights were added; a draw
    // that falls in no interval keeps the particle of that place. Throws
    // std::out_of_range, the particles unchanged, when more weights than
    // particles were added and a draw reaches past the end.
    template <typename Particle>
    void Resample(std::vector<Particle>& particles);

    // A uniform draw in [0, 1) from two consecutive outputs of the generator.
    double DrawUniform();

    float totalWeight{0.0f};
    std::vector<float> cumulativeWeights; // entry i: the sum of the first i + 1 weights
    std::mt19937 generator{5489u};
};

template <typename Particle>
void ImportanceResampler::Resample(std::vector<Particle>& particles) {
    std::vector<Particle> drawn;
    drawn.reserve(cumulativeWeights.size());
    for (std::size_t n = 0; n < cumulativeWeights.size(); ++n) {
        double const x = static_cast<double>(totalWeight) * DrawUniform();
        int32_t const i = DrawIndex(x);
        drawn.push_back(particles.at(i >= 0 ? static_cast<std::size_t>(i) : n));
    }
    particles = std::move(drawn);
}

} // namespace Tarvik::Navigation::SLAM
