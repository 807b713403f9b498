#include "foundation/RNG.h"

#include <cmath>

namespace Tarvik::Utils {

namespace {
constexpr double Pi = 3.14159265358979323846;
}

RNG::RNG() : m_RandomDevice("default") {
    // The device is read once and its value is not used: the engine keeps
    // its standard seed so that runs can be reproduced.
    static_cast<void>(m_RandomDevice());
}

int RNG::GetRandomInt(int min, int max) {
    m_IntDistribution.param(std::uniform_int_distribution<int>::param_type(min, max));
    return m_IntDistribution(m_Engine);
}

double RNG::SampleRandomDouble() { return m_RealDistribution(m_Engine); }

double RNG::GetRandomGauss(double mean, double deviation) {
    double const u1 = m_RealDistribution(m_Engine);
    double const u2 = m_RealDistribution(m_Engine);
    // 1 - u lies in (0, 1], so the logarithm is finite.
    return mean + deviation * std::sqrt(-2.0 * std::log(1.0 - u1)) * std::sin(2.0 * Pi * (1.0 - u2));
}

double RNG::GetProbabilityGauss(double x, double scale, double mean, double sigma) {
    double const difference = x - mean;
    auto const exponent = static_cast<float>(-(difference * difference) / (2.0 * sigma * sigma));
    return scale * static_cast<double>(std::exp(exponent));
}

double RNG::Normalize(double value, double min, double max) {
    if (value >= max) {
        return 1.0;
    }
    if (value <= min) {
        return 0.0;
    }
    return (value - min) / (max - min);
}

} // namespace Tarvik::Utils
