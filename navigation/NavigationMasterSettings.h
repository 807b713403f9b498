#pragma once
// The values of a platform file's SLAM section as the navigation master
// uses them (angles in radians), and the reader that takes them from the
// file. Shared by the navigation master and the reader's fuzz target.

#include <cstdint>
#include <string>

namespace tinyxml2 {
class XMLElement;
} // namespace tinyxml2

namespace Tarvik::Navigation {

// Radians per degree and degrees per radian, as the platform file converts its angles.
constexpr double RadiansPerDegree = 0.017453292519943295;
constexpr double DegreesPerRadian = 57.29577951308232;

// Particle counts a platform file or a client may ask for.
constexpr int32_t MaxParticleCount = 10000;
inline bool ParticleCountAllowed(int32_t count) { return count >= 1 && count <= MaxParticleCount; }

// Leaves the two match weights when both are finite, not negative and
// their sum is positive and finite; otherwise logs an ERROR and makes both 0.5.
// True when they were kept.
bool CheckWeights(float& weightRho, float& weightTheta);

struct SlamSettings {
    int32_t active{0};
    int32_t nrOfSLAMParticles{100};
    int32_t nrOfSearchParticles{100};
    bool hasMapFilename{false}; // a present MapFilename, even an empty one
    std::string mapFilename;

    int32_t minPointsPerFeature{15};
    float lineMaxNeighbourDist{1.05f};
    float residualFactor{0.03f};
    float lambda{0.03f};
    float angularResolution{static_cast<float>(0.36 * RadiansPerDegree)};

    float fitMaxAverageLineDist{0.07f};
    float fitMaxAngleDiff{static_cast<float>(10.0 * RadiansPerDegree)};
    float localMapSize{10.0f};
    float weightRho{0.5f};
    float weightTheta{0.5f};
    float minimumFeatureLength{0.05f};

    float pruneMaxAverageLineDist{0.07f};
    float pruneMaxAngleDiff{static_cast<float>(10.0 * RadiansPerDegree)};

    double standardDeviation{0.1};
    double xBias{0.001};
    double yBias{0.001};
    double thetaBias{0.0025};
};

// What reading the SLAM section found.
enum class SlamSectionResult {
    Read,       // a section was read into the settings
    NoSection,  // no SLAM element: the settings are the defaults
    Incomplete, // a required child is missing (logged, serious failure reported)
};

// Reads the SLAM element below the platform element into `settings`, which
// start at their defaults; logs what the section lacks. A missing
// FeatureExtraction or Mapfitting element puts the system into its
// serious-failure mode.
SlamSectionResult ReadSlamSection(tinyxml2::XMLElement const& platform, SlamSettings& settings);

} // namespace Tarvik::Navigation
