#pragma once
// A particle filter that localises a mobile platform on an occupancy grid:
// each step moves the particles by the odometry difference with noise,
// weighs them by how well the grid's wall distances agree with the measured
// ranges, resamples them and publishes the new set.

#include "foundation/Pose.h"
#include "foundation/RNG.h"
#include "foundation/Vector3.h"
#include "navigation/MotionModelVelocity.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Tarvik::MobilePlatform {
class PlatformKinematic;
} // namespace Tarvik::MobilePlatform

namespace Tarvik::Navigation {

class OccupancyGrid;

class LocalizationMonteCarlo {
public:
    LocalizationMonteCarlo();
    LocalizationMonteCarlo(LocalizationMonteCarlo const&) = delete;
    LocalizationMonteCarlo& operator=(LocalizationMonteCarlo const&) = delete;

    // Attaches the grid and sizes the particle set (negative counts count as 0).
    void Init(std::shared_ptr<OccupancyGrid> grid, int particleCount, int beamCount,
              std::shared_ptr<MobilePlatform::PlatformKinematic> platform);
    void Reset();
    void InitializeParticles();
    // A random pose over the grid in a free cell; after a bounded number of
    // draws without a free cell, the last pose drawn.
    DataTypes::Pose CreateRandomPose();

    // One filter step on the odometry difference and a scan in the sensor frame.
    void Update(ControlPosition u, std::vector<DataTypes::Vector3> const& scan);
    double CalculateWeight(DataTypes::Pose pose, std::vector<DataTypes::Vector3> const& scan);
    void DrawParticles(int count, double total);
    // The particle whose weight bin holds x, or -1.
    int DrawParticle(double x) const;
    void LowVarianceResampling();

    // Appends the best pose and then every published particle.
    void GetParticles(std::vector<DataTypes::Pose>& out) const;
    // All particles are placed at the pose at the end of the next update.
    void SetPosition(DataTypes::Pose pose);
    void InitializeParticlesOnRobotPosition(DataTypes::Pose pose);
    DataTypes::Pose GenerateParticlesCOG();
    std::string ToString() const;

    // Draws a free cell is looked for before CreateRandomPose gives up.
    static constexpr int MaxRandomPoseDraws = 10000;

    std::shared_ptr<OccupancyGrid> grid;
    MotionModelVelocity velocity;
    int32_t particleCount{300};
    std::vector<DataTypes::Pose> particles;
    std::vector<DataTypes::Pose> workingParticles;
    std::vector<double> cumulativeWeights;
    std::vector<double> weights;
    double totalWeight{0.0};
    double bestWeight{0.0};
    DataTypes::Pose bestPose;
    double bestScore{0.0};
    std::vector<double> bestBeamWeights;
    DataTypes::Pose cogPose;
    int32_t beamCount{8};
    double minWallDistance{0.0};   // m
    double maxWallDistance{100.0}; // m
    std::atomic<bool> positionPending{false};
    DataTypes::Pose pendingPose;
    mutable std::mutex particleMutex;
    Utils::RNG rng;
    std::shared_ptr<MobilePlatform::PlatformKinematic> platform;
    double meanWeightPercent{0.0};

private:
    int FindBin(double x) const;

    // The best pose as published with the particles, for readers on other threads.
    DataTypes::Pose m_PublishedBestPose;
    // The beam weights of the particle being weighed, kept to save allocations.
    std::vector<double> m_BeamWeights;
};

} // namespace Tarvik::Navigation
