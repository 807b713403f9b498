#include "navigation/MonteCarloLocalization.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace Tarvik::Navigation::SLAM {

namespace {

// The largest weight handed to the random poses of freshly loaded particles.
constexpr float LoadMaxWeight = 1000.0f;
// Medium steps after which a further medium step scatters the particles.
constexpr int32_t ScatterAfterFailures = 10;

} // namespace

void MonteCarloLocalization::Init(std::shared_ptr<MotionModel> motionModel_, int32_t particleCount_,
                                  float minimumFeatureLength, float fitMaxAngleDiff, float fitMaxAverageLineDist,
                                  float weightRho, float weightTheta, float localMapSize, float pruneMaxAngleDiff,
                                  float pruneMaxAverageLineDist, std::string const& mapName_) {
    Map map;
    map.Init(localMapSize, minimumFeatureLength, fitMaxAverageLineDist, fitMaxAngleDiff, pruneMaxAverageLineDist,
             pruneMaxAngleDiff, weightRho, weightTheta);
    searchMap = std::make_shared<Map>(map);
    particleCount = particleCount_;
    seedSet = false;
    motionModel = std::move(motionModel_);
    mapName = mapName_;
    LoadMap();
}

void MonteCarloLocalization::LoadMap() {
    if (mapName.empty()) {
        return;
    }
    searchMap->LoadMap(mapName);
    CreateParticles(LoadMaxWeight);
}

bool MonteCarloLocalization::LoadMap(std::string const& name) {
    particles.clear();
    if (!searchMap) {
        return false;
    }
    if (searchMap->LoadMap(name) != 0) {
        return false;
    }
    CreateParticles(LoadMaxWeight);
    return true;
}

void MonteCarloLocalization::UnloadMap() {
    mapName.clear();
    if (searchMap) {
        searchMap->Reset();
    }
}

void MonteCarloLocalization::Reset(float maxWeight) { CreateParticles(maxWeight); }

void MonteCarloLocalization::CreateParticles(float maxWeight) {
    particles.clear();
    if (!searchMap || !motionModel) {
        return;
    }
    particles.reserve(static_cast<std::size_t>(std::max(particleCount, 0)));
    for (int32_t i = 0; i < particleCount; ++i) {
        particles.emplace_back(motionModel, searchMap);
        particles.back().SampleRandomPose(maxWeight);
    }
}

bool MonteCarloLocalization::Step(std::vector<LineSegment> const& segments, ControlPosition /*control*/) {
    float const length = ComputeMaximumImportance(segments);
    // Without segment length both thresholds would be 0 and any particle a find.
    if (!(length > 0.0f)) {
        return false;
    }
    float best = 0.0f;
    for (SearchParticle& p : particles) {
        p.MatchScan(segments);
        if (p.weight > best) {
            best = p.weight;
        }
    }
    float const candidate = length * candidateFraction;
    float const acceptance = length * acceptanceFraction;
    if (best >= candidate) {
        if (best >= acceptance) {
            seedSet = false;
            return true;
        }
        ++failureCounter;
        if (seedSet) {
            SetAllToSearchSeed();
        } else if (failureCounter >= ScatterAfterFailures) {
            Reset(length);
        } else {
            SetAllToBest();
        }
        return false;
    }
    if (seedSet) {
        if (best >= acceptance) {
            seedSet = false;
            return true;
        }
        ++failureCounter;
        SetAllToSearchSeed();
        return false;
    }
    Reset(length);
    failureCounter = 0;
    return false;
}

int32_t MonteCarloLocalization::BestIndex() const {
    int32_t index = -1;
    float weight = -std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < particles.size(); ++i) {
        if (index < 0 || particles[i].weight > weight) {
            index = static_cast<int32_t>(i);
            weight = particles[i].weight;
        }
    }
    return index;
}

DataTypes::Pose MonteCarloLocalization::GetBestPose() const {
    int32_t const i = BestIndex();
    return i < 0 ? DataTypes::Pose() : particles[static_cast<std::size_t>(i)].pose;
}

void MonteCarloLocalization::PlaceAt(DataTypes::Pose pose) {
    std::size_t const count = std::min(particles.size(), static_cast<std::size_t>(std::max(particleCount, 0)));
    for (std::size_t i = 0; i < count; ++i) {
        particles[i].pose = pose;
        particles[i].DisturbPose(true);
    }
}

void MonteCarloLocalization::SetAllToBest() {
    int32_t const i = BestIndex();
    if (i >= 0) {
        PlaceAt(particles[static_cast<std::size_t>(i)].pose);
    }
}

void MonteCarloLocalization::SetSearchSeed(DataTypes::Pose const& seed) {
    seedSet = true;
    searchSeed = seed;
    PlaceAt(searchSeed);
}

void MonteCarloLocalization::SetAllToSearchSeed() {
    if (seedSet) {
        PlaceAt(searchSeed);
    }
}

void MonteCarloLocalization::SetParameters(int32_t particleCount_, float candidateFraction_, float acceptanceFraction_,
                                           float minimumFeatureLength, float fitMaxAngleDiff,
                                           float fitMaxAverageLineDist, float localMapSize, float weightTheta,
                                           float weightRho, float pruneMaxAngleDiff, float pruneMaxAverageLineDist) {
    particleCount = particleCount_;
    candidateFraction = candidateFraction_;
    acceptanceFraction = acceptanceFraction_;
    if (searchMap) {
        searchMap->Init(localMapSize, minimumFeatureLength, fitMaxAverageLineDist, fitMaxAngleDiff,
                        pruneMaxAverageLineDist, pruneMaxAngleDiff, weightRho, weightTheta);
    }
}

void MonteCarloLocalization::GetParameters(int32_t& particleCount_, float& candidateFraction_,
                                           float& acceptanceFraction_, float& minimumFeatureLength,
                                           float& fitMaxAngleDiff, float& fitMaxAverageLineDist, float& localMapSize,
                                           float& weightTheta, float& weightRho, float& pruneMaxAngleDiff,
                                           float& pruneMaxAverageLineDist) const {
    particleCount_ = particleCount;
    candidateFraction_ = candidateFraction;
    acceptanceFraction_ = acceptanceFraction;
    if (searchMap) {
        searchMap->GetParameters(fitMaxAngleDiff, fitMaxAverageLineDist, localMapSize, weightTheta, weightRho,
                                 pruneMaxAngleDiff, pruneMaxAverageLineDist, minimumFeatureLength);
        // The map leaves its local map size to its owner.
        localMapSize = searchMap->localMapSize;
    }
}

float MonteCarloLocalization::ComputeMaximumImportance(std::vector<LineSegment> const& segments) {
    float length = 0.0f;
    for (LineSegment const& s : segments) {
        length += s.GetLength();
    }
    return length;
}

void MonteCarloLocalization::GetParticlePoses(std::vector<DataTypes::Pose>& poses) const {
    poses.clear();
    for (SearchParticle const& p : particles) {
        poses.push_back(p.pose);
    }
}

void MonteCarloLocalization::GetMapLines(std::vector<std::vector<DataTypes::Vector3>>& lines) const {
    if (searchMap) {
        searchMap->GetFeaturePoints(lines);
    }
}

void MonteCarloLocalization::GetLoopClosurePoints(std::vector<DataTypes::Pose>& poses) const {
    if (searchMap) {
        searchMap->GetLoopClosurePoints(poses);
    } else {
        poses.clear();
    }
}

} // namespace Tarvik::Navigation::SLAM
