#pragma once
// The particles of the mapping filter and of the global search: a pose, the
// shared motion model and a weight; a mapping particle also owns its own
// line map, so copying it copies the map, while search particles all share
// the one search map.

#include "navigation/LineSegment.h"
#include "navigation/Map.h"
#include "navigation/MotionModel.h"

#include "foundation/Pose.h"
#include "foundation/Vector3.h"

#include <memory>
#include <string>
#include <vector>

namespace Tarvik::Navigation::SLAM {

class ParticleBase {
public:
    virtual ~ParticleBase() = default;

    // A random pose in the map: anywhere when the weight is not positive,
    // otherwise near the current pose, the nearer the closer the weight is to maxWeight.
    virtual void SampleRandomPose(float maxWeight) = 0;
    // Weighs the scan's segments (sensor frame) against the map; returns the weight.
    virtual float MatchScan(std::vector<LineSegment> const& features) = 0;
    // One (start point, end point) list per map segment.
    virtual void GetMap(std::vector<std::vector<DataTypes::Vector3>>& lines) const = 0;
    virtual void SetMap(Map const& map) = 0;
    virtual void Reset() = 0;

    // Moves the pose by one sample of the motion model for this odometry change.
    void SampleNewPose(ControlPosition const& control);
    // Jitters x and y (and the heading when asked) by up to 0.1; the weight becomes 0.
    void DisturbPose(bool alsoHeading);

    DataTypes::Pose pose;
    std::shared_ptr<MotionModel> motionModel;
    float weight{0.0f}; // never negative

protected:
    ParticleBase() = default;
    ParticleBase(ParticleBase const&) = default;
    ParticleBase& operator=(ParticleBase const&) = default;
    // A value in [a, b], drawn from the motion model.
    float Uniform(double a, double b);
    // The random pose within the box of `map`.
    void SampleRandomPoseIn(Map const& map, float maxWeight);
};

// Draws `pose` at random within the box of `map` from `model`: anywhere with
// any heading when `weight` is not positive, otherwise near the pose, the
// nearer and the less turned the closer `weight` is to `maxWeight`.
void DrawRandomPose(Map const& map, MotionModel& model, float weight, float maxWeight, DataTypes::Pose& pose);

class MappingParticle : public ParticleBase {
public:
    // At the origin, weight 0, no model, a map with all parameters 0.
    MappingParticle();
    MappingParticle(std::shared_ptr<MotionModel> model, Map const& map);

    void SampleRandomPose(float maxWeight) override;
    // Weight = (matched segments / segments) · sum of the matches; the
    // observations are recorded in the map for the next UpdateMap.
    float MatchScan(std::vector<LineSegment> const& features) override;
    void GetMap(std::vector<std::vector<DataTypes::Vector3>>& lines) const override;
    void SetMap(Map const& map) override;
    void Reset() override;

    void UpdateMap(int32_t step);
    void SaveMap(std::string const& name, std::vector<DataTypes::Pose> markers, bool writeStoredSums) const;
    // Logs the map's segments.
    void PrintInfo() const;

    Map map;
};

// A particle of the global search. Every search particle shares one search
// map; weighing a scan only marks the matched map segments observed.
class SearchParticle : public ParticleBase {
public:
    // At the origin, weight 0, no model and no map.
    SearchParticle() = default;
    SearchParticle(std::shared_ptr<MotionModel> model, std::shared_ptr<Map> map);

    // As for every particle, and the weight becomes 0.
    void SampleRandomPose(float maxWeight) override;
    // Weight = the sum of the positive matches of the scan's segments.
    float MatchScan(std::vector<LineSegment> const& features) override;
    // The shared map is not the particle's to show, take or clear: these do nothing.
    void GetMap(std::vector<std::vector<DataTypes::Vector3>>& lines) const override;
    void SetMap(Map const& map) override;
    void Reset() override;

    std::shared_ptr<Map> searchMap;
};

} // namespace Tarvik::Navigation::SLAM
