#pragma once
// Random numbers for the particle filter and the platform motion commands.

#include <random>

namespace Tarvik::Utils {

// Starts from the engine's standard seed, so every object draws the same
// sequence in every run (reproducible localisation runs). One object is
// used by one thread.
class RNG {
public:
    RNG();
    RNG(RNG const&) = delete;
    RNG& operator=(RNG const&) = delete;

    // Uniform over [min, max], both included; requires min <= max.
    int GetRandomInt(int min, int max);
    // Uniform over [0, 1).
    double SampleRandomDouble();
    // Normal distribution by the Box-Muller transform.
    double GetRandomGauss(double mean, double deviation);

    // Unnormalised Gaussian: scale * exp(-(x - mean)^2 / (2 sigma^2)),
    // evaluated in single precision.
    static double GetProbabilityGauss(double x, double scale, double mean, double sigma);
    // 1 at or above max, else 0 at or below min, else linear in between.
    static double Normalize(double value, double min, double max);

private:
    std::random_device m_RandomDevice;
    std::mt19937 m_Engine;
    std::uniform_int_distribution<int> m_IntDistribution{0, 2147483647};
    std::uniform_real_distribution<double> m_RealDistribution{0.0, 1.0};
};

} // namespace Tarvik::Utils

// Code outside the Tarvik namespace names these classes without the prefix.
namespace Utils = Tarvik::Utils;
