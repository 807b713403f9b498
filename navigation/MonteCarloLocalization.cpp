#include "navigation/MonteCarloLocalization.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace Tarvik::Navigation::SLAM {

namespace {

// The largest weight handed to the random poses of freshly loaded particles.
constexpr float LoadMaxWeight = 1000.0f;
// Medium steps after which a further medium step scatters the particles.
constexpr int32_t ScatterAfterFailures = 10;
// The scan length (m) a find without a seed needs.
constexpr float MinimumFindLength = 4.0f;
// A pose sees a scan segment when the line of sight to its middle, up to
// this share of its distance, crosses no wall of the map ...
constexpr float SightFraction = 0.9f;
// ... and a pose from which more than this share of the scan's length would
// be seen through walls is no find. Not all: a segment joined across a gap
// may have its middle behind what made the gap.
constexpr float HiddenFraction = 0.5f;
// A find must be fixed by its walls in every direction: the matched scan
// segments, each counted by how well it matches, must hold at least this
// length (m) across the direction they fix least, so that a short stray
// segment across one long wall does not fix it ...
constexpr float MinimumHoldLength = 0.5f;
// ... and at least this share of the scan's length: with the sample's
// weights a segment shifted by d across its wall keeps e^-0.7d of its match,
// so that a pose 15 cm beside the truth along that direction then loses more
// than the 1 % that the acceptance leaves.
constexpr float MinimumHoldShare = 0.1f;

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
    // Read into a copy: a map that cannot be read leaves the search map as it was.
    Map loaded = *searchMap;
    if (loaded.LoadMap(name) != 0) {
        return false;
    }
    *searchMap = std::move(loaded);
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
    float const candidate = length * candidateFraction;
    float const acceptance = length * acceptanceFraction;
    float best = 0.0f;
    std::size_t bestIndex = 0;
    for (std::size_t i = 0; i < particles.size(); ++i) {
        SearchParticle& p = particles[i];
        p.MatchScan(segments);
        // The matching compares the segments' lines only, a wall also from
        // its other side: it fits poses outside the mapped walls too, turned
        // half round, from which the walls would be seen through walls.
        // Such a pose is no find (rough poses gathered round are not looked
        // at: their walls lie a little off).
        if (p.weight >= acceptance && !SeenFrom(p.pose, segments, length)) {
            p.weight = 0.0f;
        }
        if (p.weight > best) {
            best = p.weight;
            bestIndex = i;
        }
    }
    // A few short segments fit many places of a map: without a seed near
    // the platform, such a scan is not enough to call the pose found. Nor,
    // seed or not, is a scan that fits as well shifted along some direction
    // (one wall, a corridor): a seed would be found wherever it was put.
    bool const found = best >= acceptance && Fixed(particles[bestIndex].pose, segments, length);
    bool const enough = seedSet || length >= MinimumFindLength;
    if (best >= candidate) {
        if (found && enough) {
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
        if (found) {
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

bool MonteCarloLocalization::SeenFrom(DataTypes::Pose const& pose, std::vector<LineSegment> const& segments,
                                      float length) const {
    std::vector<LineSegment> const& walls = searchMap->features;
    if (walls.empty()) {
        return true;
    }
    // Within the box of the map's walls ...
    float minX = walls.front().startPoint.x;
    float maxX = minX;
    float minY = walls.front().startPoint.y;
    float maxY = minY;
    for (LineSegment const& wall : walls) {
        for (DataTypes::Vector3 const& p : {wall.startPoint, wall.endPoint}) {
            minX = std::min(minX, p.x);
            maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y);
            maxY = std::max(maxY, p.y);
        }
    }
    if (!(pose.x >= minX && pose.x <= maxX && pose.y >= minY && pose.y <= maxY)) {
        return false;
    }
    // ... and not most of the scan seen through them.
    DataTypes::Vector3 const from(pose.x, pose.y, 0.0f);
    float hidden = 0.0f;
    for (LineSegment const& segment : segments) {
        LineSegment const placed = segment.RotateAndShift(pose);
        DataTypes::Vector3 const middle = (placed.startPoint + placed.endPoint) * 0.5f;
        // Short of the segment itself, which lies on the wall it fits.
        DataTypes::Vector3 const to = from + (middle - from) * SightFraction;
        for (LineSegment const& wall : walls) {
            if (wall.Intersection(from, to) >= 0.0f) {
                hidden += segment.GetLength();
                break;
            }
        }
    }
    return !(hidden > length * HiddenFraction);
}

float MonteCarloLocalization::Hold(DataTypes::Pose const& pose, std::vector<LineSegment> const& segments) const {
    if (!searchMap) {
        return 0.0f;
    }
    // The smallest eigenvalue of the sum of w n n^T over the segments (n a
    // segment's unit normal, w its match): with the segments' directions as
    // doubled angles, (sum of w - length of the sum of w (cos 2a, sin 2a)) / 2.
    // It is the same in the sensor's frame as in the map's.
    double total = 0.0;
    double c = 0.0;
    double s = 0.0;
    for (LineSegment const& segment : segments) {
        float const w = searchMap->MatchFeature(segment.RotateAndShift(pose), pose, true);
        if (!(w > 0.0f)) {
            continue;
        }
        DataTypes::Vector3 const v = segment.GetVector();
        double const angle = 2.0 * std::atan2(static_cast<double>(v.y), static_cast<double>(v.x));
        total += w;
        c += w * std::cos(angle);
        s += w * std::sin(angle);
    }
    return static_cast<float>(std::max(0.0, (total - std::hypot(c, s)) / 2.0));
}

bool MonteCarloLocalization::Fixed(DataTypes::Pose const& pose, std::vector<LineSegment> const& segments,
                                   float length) const {
    return Hold(pose, segments) >= std::max(MinimumHoldLength, MinimumHoldShare * length);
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
