#pragma once
// The global search: finds the platform's pose on a stored line map when
// that pose is not known. Search particles share one copy of the map; every
// step weighs each of them by how much of the scan's segment length it
// explains, then takes the best one as the pose when it explains nearly all
// of it and the walls it matches fix it in every direction, gathers the
// particles round the best one (or round an operator's seed pose) when it
// explains a fair share, or scatters them anew over the map otherwise. Ten
// gatherings without a find since the last scatter make every further medium
// step scatter as well.
//
// No lock: the owner calls everything under its SLAM lock. The random draws
// come from the shared motion model.

#include "navigation/LineSegment.h"
#include "navigation/Map.h"
#include "navigation/MotionModel.h"
#include "navigation/FilterParticles.h"

#include "foundation/Pose.h"
#include "foundation/Vector3.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tarvik::Navigation::SLAM {

class MonteCarloLocalization {
public:
    MonteCarloLocalization() = default;
    MonteCarloLocalization(MonteCarloLocalization const&) = delete;
    MonteCarloLocalization& operator=(MonteCarloLocalization const&) = delete;

    // A new search map with these parameters, then the map `mapName` (when
    // not empty) is loaded and particles scattered over it.
    void Init(std::shared_ptr<MotionModel> motionModel, int32_t particleCount, float minimumFeatureLength,
              float fitMaxAngleDiff, float fitMaxAverageLineDist, float weightRho, float weightTheta,
              float localMapSize, float pruneMaxAngleDiff, float pruneMaxAverageLineDist, std::string const& mapName);
    // Loads the stored map name, if any, and scatters new particles; the
    // outcome of the load is not looked at.
    void LoadMap();
    // Loads the map file `name` (below the maps folder) and scatters new
    // particles over it; false, and no particles, when it cannot be loaded
    // (the search map stays as it was). The stored map name stays.
    bool LoadMap(std::string const& name);
    // Forgets the stored map name and empties the search map; the particles stay.
    void UnloadMap();
    // As many new particles as the particle count says, at random poses.
    void Reset(float maxWeight);

    // One filter step on the scan's segments (sensor frame); true when the
    // pose is found. A scan without segment length is never a find and
    // changes nothing. The odometry increment is not used.
    bool Step(std::vector<LineSegment> const& segments, ControlPosition control);
    // The pose of the particle of highest weight (the first among equals); the zero pose without particles.
    DataTypes::Pose GetBestPose() const;
    // Every particle to the best particle's pose, each disturbed.
    void SetAllToBest();
    // Stores the seed and moves every particle to it, each disturbed; failed
    // steps return them there until a step finds the pose.
    void SetSearchSeed(DataTypes::Pose const& seed);
    void SetAllToSearchSeed();

    // The particle count and the two fractions are stored and the search map
    // takes the map parameters; the particles change only at the next Reset.
    void SetParameters(int32_t particleCount, float candidateFraction, float acceptanceFraction,
                       float minimumFeatureLength, float fitMaxAngleDiff, float fitMaxAverageLineDist,
                       float localMapSize, float weightTheta, float weightRho, float pruneMaxAngleDiff,
                       float pruneMaxAverageLineDist);
    // The same values back; without a search map the map values are left as they are.
    void GetParameters(int32_t& particleCount, float& candidateFraction, float& acceptanceFraction,
                       float& minimumFeatureLength, float& fitMaxAngleDiff, float& fitMaxAverageLineDist,
                       float& localMapSize, float& weightTheta, float& weightRho, float& pruneMaxAngleDiff,
                       float& pruneMaxAverageLineDist) const;

    // How firmly the scan's segments (sensor frame) fix `pose` in the search
    // map: the length (m) of matched wall across the direction they fix
    // least, each segment counted by its match. 0 for segments along one
    // line; for two walls at right angles, the shorter's matched length.
    float Hold(DataTypes::Pose const& pose, std::vector<LineSegment> const& segments) const;
    // The sum of the segments' lengths: the weight that a perfect match reaches.
    static float ComputeMaximumImportance(std::vector<LineSegment> const& segments);
    // Empties `poses`, then one pose per particle in particle order.
    void GetParticlePoses(std::vector<DataTypes::Pose>& poses) const;
    // Appends the search map's segments as (start point, end point) lists.
    void GetMapLines(std::vector<std::vector<DataTypes::Vector3>>& lines) const;
    void GetLoopClosurePoints(std::vector<DataTypes::Pose>& poses) const;

    // The map the particles search in; shared with the mapping filter once the pose is found.
    std::shared_ptr<Map> const& SearchMap() const { return searchMap; }
    std::vector<SearchParticle> const& Particles() const { return particles; }
    int32_t FailureCounter() const { return failureCounter; }
    bool HasSearchSeed() const { return seedSet; }

private:
    // Replaces the particles by `particleCount` new ones at random poses.
    void CreateParticles(float maxWeight);
    // Every particle (no more than the count) to `pose`, each disturbed.
    void PlaceAt(DataTypes::Pose pose);
    // Index of the best particle, -1 without particles.
    int32_t BestIndex() const;
    // Whether the scan's segments (sensor frame, total length `length`)
    // could be seen from `pose` in the search map: the pose lies within the
    // box of the map's walls, and not most of the scan is seen through them.
    bool SeenFrom(DataTypes::Pose const& pose, std::vector<LineSegment> const& segments, float length) const;
    // Whether the scan's segments (total length `length`) hold `pose` firmly enough for a find.
    bool Fixed(DataTypes::Pose const& pose, std::vector<LineSegment> const& segments, float length) const;

    int32_t particleCount{0};
    std::vector<SearchParticle> particles;
    std::shared_ptr<Map> searchMap;
    std::shared_ptr<MotionModel> motionModel;
    float candidateFraction{0.5f};   // share of the scan's length that makes a candidate worth gathering round
    float acceptanceFraction{0.99f}; // share of the scan's length that makes a find
    int32_t failureCounter{0};
    bool seedSet{false};
    DataTypes::Pose searchSeed;
    std::string mapName;
};

} // namespace Tarvik::Navigation::SLAM
