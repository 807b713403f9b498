#pragma once
// Seeded random cases for property tests. The seed is fixed unless
// TARVIK_TEST_SEED is set, and printed with every run so a failure can be
// replayed; TARVIK_TEST_COUNT raises the number of cases.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace Tarvik::Test {

class SeededRandom {
public:
    explicit SeededRandom(int defaultCount, uint32_t defaultSeed = 20240611u)
        : m_Seed(FromEnv("TARVIK_TEST_SEED", defaultSeed)),
          m_Count(static_cast<int>(FromEnv("TARVIK_TEST_COUNT", static_cast<uint32_t>(defaultCount)))),
          m_Engine(m_Seed) {
        std::string const note = "random cases: seed " + std::to_string(m_Seed) + ", count " + std::to_string(m_Count) +
                                 " (TARVIK_TEST_SEED / TARVIK_TEST_COUNT)";
        ::testing::Test::RecordProperty("random_seed", std::to_string(m_Seed));
        std::printf("[   SEED   ] %s\n", note.c_str());
    }

    uint32_t Seed() const { return m_Seed; }
    int Count() const { return m_Count; }
    double Uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(m_Engine); }

private:
    static uint32_t FromEnv(char const* name, uint32_t fallback) {
        char const* text = std::getenv(name);
        if (text == nullptr || *text == '\0') {
            return fallback;
        }
        return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
    }

    uint32_t m_Seed;
    int m_Count;
    std::mt19937 m_Engine;
};

} // namespace Tarvik::Test
