#pragma once
// The mapping filter: a particle filter in which every particle carries its
// own pose and its own line map, so the platform is localised and the map
// built at once. Each step moves every particle by a sample of the odometry
// motion model, weighs it by how well the scan's segments match its map,
// resamples the particles in proportion to their weights and, unless mapping
// is frozen, lets every particle merge the scan into its map. The weighing
// and the map updates run on worker threads over disjoint particle ranges;
// the motion noise is drawn beforehand in particle order, so the result does
// not depend on the number of workers.
//
// No lock of its own apart from the freeze flag: the owner calls everything
// under its SLAM lock.

#include "navigation/ImportanceResampler.h"
#include "navigation/LineSegment.h"
#include "navigation/Map.h"
#include "navigation/MotionModel.h"
#include "navigation/FilterParticles.h"
#include "navigation/WorkerPool.h"

#include "foundation/Pose.h"
#include "foundation/Vector3.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tarvik::Navigation::SLAM {

class FastSLAM {
public:
    // The four segmentation values are not used here.
    void Init(std::shared_ptr<MotionModel> motionModel, int32_t numParticles, int32_t minPointsPerFeature,
              float lineMaxNeighbourDist, float residualFactor, float lambda, float fitMaxAngleDiff,
              float fitMaxAverageLineDist, float weightRho, float weightTheta, float localMapSize,
              float minimumFeatureLength, float pruneMaxAngleDiff, float pruneMaxAverageLineDist);
    // New parameters; the particle set is rebuilt.
    void SetParameters(int32_t numParticles, float minimumFeatureLength, float fitMaxAngleDiff,
                       float fitMaxAverageLineDist, float localMapSize, float weightTheta, float weightRho,
                       float pruneMaxAngleDiff, float pruneMaxAverageLineDist);
    void GetParameters(int32_t& numParticles, float& minimumFeatureLength, float& fitMaxAngleDiff,
                       float& fitMaxAverageLineDist, float& localMapSize, float& weightTheta, float& weightRho,
                       float& pruneMaxAngleDiff, float& pruneMaxAverageLineDist) const;
    // The map's fit and prune tolerances and the particle count from two
    // accuracies, 0 loosest and 1 finest; the particle set is rebuilt.
    void SetAccuracy(float fitAccuracy, float pruneAccuracy);
    void GetAccuracy(float& fitAccuracy, float& pruneAccuracy) const;

    // One filter step on the worker threads; returns the weighted mean pose.
    // A scan without segments changes nothing.
    DataTypes::Pose Step_parallel(std::vector<LineSegment> const& features, ControlPosition const& control);
    // The step on the calling thread, without the map update.
    DataTypes::Pose Step(std::vector<LineSegment> const& features, ControlPosition const& control);
    // The bodies of the workers, for particles first to end - 1.
    void MatchSubset(std::size_t first, std::size_t end);
    void UpdateMapSubset(std::size_t first, std::size_t end);
    void ComputeParticleCOG();

    // The particle of highest weight, the first among equals. Throws
    // std::out_of_range without particles.
    MappingParticle GetBestParticle() const;
    // 0 after writing the best pose, 1 without a particle to take it from.
    int32_t GetBestParticlePose(DataTypes::Pose& out) const;
    // The best particle's map, valid until the particle set changes. Throws std::out_of_range without particles.
    Map const* GetMapPointer() const;
    // Appends every particle's pose; the best one (when any weight is positive) comes last.
    void GetParticlePoses(std::vector<DataTypes::Pose>& out) const;
    int32_t GetMarkerPositions(std::vector<DataTypes::Pose>& out) const;
    // Appends the step's segments (raw) or the map of particle `index`; that particle's weight, else 1.
    float GetMap(std::vector<std::vector<DataTypes::Vector3>>& out, int32_t index, bool raw) const;
    // The best particle saves its map with the markers. Throws std::out_of_range without particles.
    void SaveMap(std::string const& name) const;

    // Rebuilds the particles from the template map; with keepMap the
    // particles take the template's segments (and, when it has some, random
    // poses), otherwise they go to the reset pose.
    void Reset(bool keepMap, float refWeight);
    // New particles at `pose` on a copy of `map` (a map in which the pose was found).
    void Reset(DataTypes::Pose const& pose, std::shared_ptr<Map const> const& map);
    // New particles at `pose` on the template map; what they had mapped is dropped.
    void ResetParticlesToPose(DataTypes::Pose const& pose);
    void ResetToZero();
    // New particles near `pose`.
    void SetToInitPose(DataTypes::Pose const& pose);
    void ClearMap();
    void ClearBuffer();
    void FreezeMapping(bool freeze);
    void FreezeMap() { frozen = true; }
    bool IsFrozen() const { return frozen.load(); }
    void AlignMap();
    // Jumps every particle to the pose that a marker seen at `relative` gives:
    // from the stored marker nearest to `estimated` when it lies within 0.3 m
    // and 10 degrees, else (when addIfNew) from `known`, which is stored.
    bool LoopClosure(DataTypes::Pose const& estimated, DataTypes::Pose const& relative, DataTypes::Pose const& known,
                     bool addIfNew);
    void SetLoopClosurePoses(std::vector<DataTypes::Pose> const& poses) { markers = poses; }
    void AddLoopClosurePose(DataTypes::Pose const& pose) { markers.push_back(pose); }

    // The particles first to end - 1 of worker t of `threads` over `count`
    // particles: equal shares, the last worker also takes the rest.
    static void WorkerRange(std::size_t count, unsigned threads, unsigned t, std::size_t& first, std::size_t& end);
    // Worker threads per phase of a step (2 unless changed; at least 1).
    void SetThreadCount(unsigned count) { threadCount = count == 0 ? 1 : count; }
    std::vector<MappingParticle> const& Particles() const { return particles; }
    int32_t StepCount() const { return stepCount; }
    Map const& MapTemplate() const { return mapTemplate; }

    DataTypes::Pose resetPose; // the pose particles go to when they are not re-sampled
    bool resetPoseSet{false};

private:
    // `count` new particles on copies of the template.
    void CreateParticles(int32_t count);
    // Runs `work` over the worker ranges of the particles, range 0 on the
    // calling thread and the others on the pool's helpers, and waits for all.
    template <typename Work>
    void RunWorkers(Work work);
    std::size_t BestIndex(float floor) const;
    // Empties what the step's weighing recorded in the particles' maps, for a
    // step that does not merge it (frozen mapping, the sequential step).
    void DropStepObservations();

    ImportanceResampler resampler;
    std::vector<MappingParticle> particles;
    DataTypes::Pose particleCOG;
    unsigned threadCount{2};
    int32_t numParticles{0};
    float fitAccuracy{0.0f};
    float pruneAccuracy{0.0f};
    float localMapSize{0.0f};
    Map mapTemplate;
    std::shared_ptr<MotionModel> motionModel;
    std::vector<LineSegment> stepFeatures;
    ControlPosition control;
    std::vector<DataTypes::Pose> markers;
    std::atomic<bool> frozen{false};
    int32_t stepCount{0};
    // Declared last: its helpers are joined before the particles go.
    WorkerPool pool;
};

} // namespace Tarvik::Navigation::SLAM
