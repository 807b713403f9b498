#pragma once
// A standalone particle with its own line map, outside the class tree of the
// filters' particles and without virtual operations: a pose, the shared
// motion model and a weight, with the same pose sampling and scan weighing.
// A value without a lock.

#include "navigation/LineSegment.h"
#include "navigation/Map.h"
#include "navigation/MotionModel.h"

#include "foundation/Pose.h"

#include <memory>
#include <string>
#include <vector>

namespace Tarvik::Navigation::SLAM {

class Particle {
public:
    // At the origin, weight 0, a map with all parameters 0.
    Particle();
    explicit Particle(std::shared_ptr<MotionModel> model);
    // Loads the map file `name` into a map with all parameters 0, then draws a random pose in it.
    Particle(std::shared_ptr<MotionModel> model, std::string const& name);
    // A copy of `map`, then a random pose in it.
    Particle(std::shared_ptr<MotionModel> model, Map const& map);
    Particle(std::shared_ptr<MotionModel> model, DataTypes::Pose const& pose, Map const& map);

    // Moves the pose by one sample of the motion model for this odometry change.
    void SampleNewPose(ControlPosition const& control);
    // A random pose in its map, as the filters' particles draw it; the weight stays.
    void SampleRandomPose(float maxWeight);
    // x and y within 0.15 m of their value, the heading (when asked) within
    // half a turn; the weight stays.
    void DisturbPose(bool alsoHeading);
    // Weight = (matched segments / segments) · sum of the matches; the map's
    // observed flags are not cleared first. `searchOnly` as for the map's matching.
    void MatchScan(std::vector<LineSegment> const& features, bool searchOnly);
    // Empties the new features of its map; the weight stays.
    void ResetImportance();
    void SetMap(Map const& other);

    Map map;
    DataTypes::Pose pose;
    std::shared_ptr<MotionModel> motionModel;
    float weight{0.0f};

private:
    float Uniform(double a, double b);
};

} // namespace Tarvik::Navigation::SLAM
