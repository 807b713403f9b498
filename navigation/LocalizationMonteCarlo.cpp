/*
 * Estimates a pose on a grid with a set of weighted particles. Update runs one step: it moves and
 * jitters the working particles, has CalculateWeight score each against the scan, draws the next
 * set in proportion to the scores and copies it to the published set. The weighing also tracks the
 * best pose as a side effect. Update takes particleMutex only to replace and publish its set, and
 * GetParticles reads the published one. Until Init has sized the lists, Update returns at once.
 */
#include "navigation/LocalizationMonteCarlo.h"

#include "foundation/Log.h"
#include "navigation/OccupancyGrid.h"

#include <algorithm>
#include <cmath>

namespace Tarvik::Navigation {

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr double BeamSigma = 0.1;            // m
constexpr double PositionJitter = 0.1;       // m
constexpr double HeadingJitter = 0.1745329;  // rad, 10 degrees
constexpr double OutOfRangeBeam = 0.25;      // weight of a beam without a usable wall
constexpr double MinimumWeight = 1e-6;

} // namespace

LocalizationMonteCarlo::LocalizationMonteCarlo() = default;

void LocalizationMonteCarlo::Init(std::shared_ptr<OccupancyGrid> grid_, int particleCount_, int beamCount_,
                                  std::shared_ptr<MobilePlatform::PlatformKinematic> platform_) {
    grid = std::move(grid_);
    platform = std::move(platform_);
    particleCount = std::max(particleCount_, 0);
    particles.resize(static_cast<std::size_t>(particleCount));
    if (grid) {
        InitializeParticles();
    }
    {
        // The working set is the published one: a second Init never leaves
        // more working particles than weights.
        std::lock_guard lock(particleMutex);
        workingParticles = particles;
    }
    cumulativeWeights.assign(static_cast<std::size_t>(particleCount), 0.0);
    weights.assign(static_cast<std::size_t>(particleCount), 0.0);
    beamCount = std::max(beamCount_, 0);
    bestBeamWeights.assign(static_cast<std::size_t>(beamCount), 0.0);
}

void LocalizationMonteCarlo::Reset() {
    if (grid) {
        InitializeParticles();
    }
    std::lock_guard lock(particleMutex);
    workingParticles = particles;
}

void LocalizationMonteCarlo::InitializeParticles() {
    // Without a grid, or with an empty one, every particle gets a default pose. The random draws
    // run before the lock, so readers do not wait for them.
    bool const known = grid && !grid->Empty();
    std::vector<DataTypes::Pose> fresh(particles.size());
    if (known) {
        for (auto& pose : fresh) {
            pose = CreateRandomPose();
        }
    }
    std::lock_guard lock(particleMutex);
    particles = std::move(fresh);
}

DataTypes::Pose LocalizationMonteCarlo::CreateRandomPose() {
    DataTypes::Pose pose;
    if (!grid) {
        return pose;
    }
    double const width = grid->sizeX * grid->scale;
    double const height = grid->sizeY * grid->scale;
    // The grid is centred on the origin: 200 cells of 0.05 give a width of 10, and a sample of
    // 0.75 puts x at -5 + 7.5 = 2.5. Cell state -1 is the one accepted as free.
    for (int draw = 0; draw < MaxRandomPoseDraws; ++draw) {
        pose.heading = static_cast<float>(-Pi + 2.0 * Pi * rng.SampleRandomDouble());
        pose.x = static_cast<float>(-width / 2.0 + width * rng.SampleRandomDouble());
        pose.y = static_cast<float>(-height / 2.0 + height * rng.SampleRandomDouble());
        if (grid->GetCellState(pose.x, pose.y) == -1) {
            return pose;
        }
    }
    Log::instance()->addWarn("Grid localisation: no free cell found for a random particle pose");
    return pose;
}

void LocalizationMonteCarlo::Update(ControlPosition u, std::vector<DataTypes::Vector3> const& scan) {
    std::size_t const count = std::min(workingParticles.size(), weights.size());
    if (count == 0) {
        return;
    }
    bestPose = workingParticles[0];
    totalWeight = 0.0;
    // CalculateWeight compares with bestWeight, so it has to start each step at 0; the weight
    // floor then makes the first particle take over as best.
    bestWeight = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        DataTypes::Pose& particle = workingParticles[i];
        // The noise argument is a tenth of the motion, 0.05 for a dx of 0.5, while the jitter
        // below has a fixed width and is added even when u is zero.
        particle.x -= static_cast<float>(rng.GetRandomGauss(u.dx, std::fabs(0.1 * u.dx)));
        particle.y -= static_cast<float>(rng.GetRandomGauss(u.dy, std::fabs(0.1 * u.dy)));
        particle.heading -= static_cast<float>(rng.GetRandomGauss(u.dtheta, std::fabs(0.1 * u.dtheta)));
        particle.x += static_cast<float>(-PositionJitter + 2.0 * PositionJitter * rng.SampleRandomDouble());
        particle.y += static_cast<float>(-PositionJitter + 2.0 * PositionJitter * rng.SampleRandomDouble());
        particle.heading += static_cast<float>(-HeadingJitter + 2.0 * HeadingJitter * rng.SampleRandomDouble());
        double const w = CalculateWeight(particle, scan);
        totalWeight += w;
        weights[i] = w;
        cumulativeWeights[i] = totalWeight;
    }
    cogPose = bestPose;
    meanWeightPercent = particleCount > 0 ? totalWeight * 100.0 / particleCount : 0.0;
    // Resampling has to finish before the lock below, because DrawParticles locks the same
    // non-recursive mutex.
    DrawParticles(particleCount, totalWeight);
    std::lock_guard lock(particleMutex);
    // The exchange clears the request as it reads it, and SetPosition writes under the same lock,
    // so a request is applied once and with its complete pose. It replaces the resampled set, so
    // the next step starts from it.
    if (positionPending.exchange(false)) {
        std::fill(workingParticles.begin(), workingParticles.end(), pendingPose);
    }
    particles = workingParticles;
    m_PublishedBestPose = bestPose;
}

// The weight is the mean of the cubed beam scores, so a few well-matching beams outweigh many poor
// ones. The mean runs over beamCount, not over the points used: with 8 beams and 4 points, all out
// of range, it is 4 · 0.25³ / 8 = 0.0078125. A call also updates the best-pose fields.
double LocalizationMonteCarlo::CalculateWeight(DataTypes::Pose pose, std::vector<DataTypes::Vector3> const& scan) {
    std::size_t const beams = static_cast<std::size_t>(beamCount);
    std::size_t const used = std::min(beams, scan.size());
    std::vector<double>& beamWeights = m_BeamWeights;
    beamWeights.assign(beams, 0.0);
    double sum = 0.0;
    for (std::size_t i = 0; i < used; ++i) {
        DataTypes::Vector3 const& p = scan[i];
        double const range = std::sqrt(static_cast<double>(p.x) * p.x + static_cast<double>(p.y) * p.y +
                                       static_cast<double>(p.z) * p.z);
        double const bearing = std::atan2(p.y, p.x);
        double distance = -1.0;
        if (grid) {
            DataTypes::Pose ray = pose;
            ray.heading = static_cast<float>(pose.heading + bearing + Pi);
            distance = grid->GetClosestWallDistance(ray);
        }
        // The negated test also catches a distance that is not a number, and the -1 left when
        // there is no grid lies below the default minimum of 0.
        if (!(distance <= maxWallDistance && distance >= minWallDistance)) {
            beamWeights[i] = OutOfRangeBeam;
            sum += OutOfRangeBeam * OutOfRangeBeam * OutOfRangeBeam;
        } else {
            double const g = Utils::RNG::GetProbabilityGauss(range, 1.0, distance, BeamSigma);
            beamWeights[i] = g;
            sum += g * g * g;
        }
    }
    double weight = beams > 0 ? sum / static_cast<double>(beams) : 0.0;
    // The floor keeps the total positive and gives even a particle that fits nowhere a bin in
    // which it can be drawn.
    if (!(weight >= MinimumWeight)) {
        weight = MinimumWeight;
    }
    if (weight > bestWeight) {
        bestWeight = weight;
        bestPose = pose;
        bestScore = weight * 100.0;
        bestBeamWeights = beamWeights;
    }
    return weight;
}

// Binary search over half-open bins: weights 1, 2, 1 give edges 1, 3, 4, so x = 2.5 falls in bin
// 1, x = 3 in bin 2, and x = 4 or a negative x in none. Signed indices let an empty list start
// with high at -1 and skip the loop.
int LocalizationMonteCarlo::FindBin(double x) const {
    int64_t low = 0;
    int64_t high = static_cast<int64_t>(std::min(cumulativeWeights.size(), workingParticles.size())) - 1;
    while (low <= high) {
        int64_t const middle = (low + high) / 2;
        double const lower = middle == 0 ? 0.0 : cumulativeWeights[static_cast<std::size_t>(middle - 1)];
        if (x < lower) {
            high = middle - 1;
        } else if (x >= cumulativeWeights[static_cast<std::size_t>(middle)]) {
            low = middle + 1;
        } else {
            return static_cast<int>(middle);
        }
    }
    return -1;
}

int LocalizationMonteCarlo::DrawParticle(double x) const { return FindBin(x); }

// Draws with replacement, so heavy particles can appear several times and light ones vanish.
// Entries past count stay default poses; Update passes particleCount and so fills them all.
void LocalizationMonteCarlo::DrawParticles(int count, double total) {
    std::vector<DataTypes::Pose> drawn(static_cast<std::size_t>(std::max(particleCount, 0)));
    std::size_t const draws = std::min(drawn.size(), static_cast<std::size_t>(std::max(count, 0)));
    for (std::size_t i = 0; i < draws; ++i) {
        int const k = FindBin(total * rng.SampleRandomDouble());
        // A draw that finds no bin (weights that are not numbers) takes the best pose.
        drawn[i] = k >= 0 ? workingParticles[static_cast<std::size_t>(k)] : bestPose;
    }
    std::lock_guard lock(particleMutex);
    workingParticles = std::move(drawn);
}

void LocalizationMonteCarlo::LowVarianceResampling() {
    std::size_t const n = std::min({static_cast<std::size_t>(std::max(particleCount, 0)), weights.size(),
                                    workingParticles.size()});
    if (n == 0) {
        return;
    }
    // The comb runs over the weights' own sum, which need not be 1, and the
    // index never passes the last particle.
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        sum += weights[i];
    }
    // One random offset places n evenly spaced teeth. With weights 1, 6, 1 and a sample of 0.3 the
    // teeth lie at 0.8, 3.47 and 6.13 of the sum 8, which picks particles 0, 1 and 1.
    double const r = rng.SampleRandomDouble() / static_cast<double>(n);
    double c = weights[0];
    std::size_t k = 0;
    std::vector<DataTypes::Pose> drawn;
    drawn.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        double const t = (r + static_cast<double>(i) / static_cast<double>(n)) * sum;
        while (t > c && k + 1 < n) {
            ++k;
            c += weights[k];
        }
        drawn.push_back(workingParticles[k]);
    }
    std::lock_guard lock(particleMutex);
    workingParticles = std::move(drawn);
}

void LocalizationMonteCarlo::GetParticles(std::vector<DataTypes::Pose>& out) const {
    std::lock_guard lock(particleMutex);
    out.push_back(m_PublishedBestPose);
    out.insert(out.end(), particles.begin(), particles.end());
}

void LocalizationMonteCarlo::SetPosition(DataTypes::Pose pose) {
    std::lock_guard lock(particleMutex);
    pendingPose = pose;
    positionPending = true;
}

void LocalizationMonteCarlo::InitializeParticlesOnRobotPosition(DataTypes::Pose pose) {
    std::lock_guard lock(particleMutex);
    std::fill(particles.begin(), particles.end(), pose);
}

// No averaging takes place: the result is the best pose of the last weighing.
DataTypes::Pose LocalizationMonteCarlo::GenerateParticlesCOG() {
    cogPose = bestPose;
    return cogPose;
}

std::string LocalizationMonteCarlo::ToString() const { return "---------------- AMCS status:"; }

} // namespace Tarvik::Navigation
