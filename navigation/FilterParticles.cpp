/*
 * Moves, scatters and weighs particles, using the shared motion model both for odometry moves and
 * as the source of random numbers. A scan is weighed by carrying its segments into the map frame
 * with the particle's pose and adding up the match scores. That weight steers the next random
 * draw: a heavy particle is redrawn close to where it stands, one without weight anywhere in the
 * map's box. The motion model must be set before a pose is sampled.
 */
#include "navigation/FilterParticles.h"

#include "foundation/Log.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Tarvik::Navigation::SLAM {

namespace {

constexpr double Pi = 3.14159265358979323846;

} // namespace

void ParticleBase::SampleNewPose(ControlPosition const& control) { motionModel->SampleMotionModel(control, pose); }

float ParticleBase::Uniform(double a, double b) {
    return static_cast<float>(a + (b - a) * motionModel->SampleRandomDouble());
}

void ParticleBase::DisturbPose(bool alsoHeading) {
    pose.x = Uniform(static_cast<double>(pose.x) - 0.1, static_cast<double>(pose.x) + 0.1);
    pose.y = Uniform(static_cast<double>(pose.y) - 0.1, static_cast<double>(pose.y) + 0.1);
    if (alsoHeading) {
        pose.heading = Uniform(static_cast<double>(pose.heading) - 0.1, static_cast<double>(pose.heading) + 0.1);
    }
    // The old score belongs to the old pose. With 0, a SampleRandomPose before the next MatchScan
    // draws from the whole box.
    weight = 0.0f;
}

void DrawRandomPose(Map const& map, MotionModel& model, float weight, float maxWeight, DataTypes::Pose& pose) {
    auto uniform = [&model](double a, double b) {
        return static_cast<float>(a + (b - a) * model.SampleRandomDouble());
    };
    float minX, minY, maxX, maxY;
    map.GetMapLimits(minX, minY, maxX, maxY);
    double loX = minX;
    double hiX = maxX;
    double loY = minY;
    double hiY = maxY;
    // The negated test also sends a weight that is not a number to the whole-box draw.
    if (!(weight > 0.0f)) {
        pose.heading = static_cast<float>(2.0 * Pi * model.SampleRandomDouble() - Pi);
    } else {
        // Needs maxWeight to be at least weight, which keeps r between 0 and 1. With weight 1 and
        // maxWeight 4, r is 0.75, so x and y move by at most 0.05 + 0.45 · 0.75 = 0.3875.
        float const r = (maxWeight - weight) / maxWeight;
        double const halfWidth = 0.05 + 0.45 * r;
        double const halfAngle = 0.017453292519943295 + 0.15707963267948966 * r;
        pose.heading = uniform(pose.heading - halfAngle, pose.heading + halfAngle);
        // The square around the particle, clipped to the map's box; outside
        // the box the square alone.
        double const sqLoX = pose.x - halfWidth;
        double const sqHiX = pose.x + halfWidth;
        double const sqLoY = pose.y - halfWidth;
        double const sqHiY = pose.y + halfWidth;
        loX = std::max(loX, sqLoX);
        hiX = std::min(hiX, sqHiX);
        loY = std::max(loY, sqLoY);
        hiY = std::min(hiY, sqHiY);
        // Each axis falls back by itself. With a box ending at x = 10, a particle at x = 12 and
        // halfWidth 0.5, the clipped range 11.5 to 10 is reversed, so 11.5 to 12.5 is restored.
        if (!(loX <= hiX)) {
            loX = sqLoX;
            hiX = sqHiX;
        }
        if (!(loY <= hiY)) {
            loY = sqLoY;
            hiY = sqHiY;
        }
    }
    pose.x = uniform(loX, hiX);
    pose.y = uniform(loY, hiY);
}

void ParticleBase::SampleRandomPoseIn(Map const& map, float maxWeight) {
    DrawRandomPose(map, *motionModel, weight, maxWeight, pose);
}

MappingParticle::MappingParticle() { map.Init(0, 0, 0, 0, 0, 0, 0, 0); }

MappingParticle::MappingParticle(std::shared_ptr<MotionModel> model, Map const& map_) : map(map_) {
    motionModel = std::move(model);
}

void MappingParticle::SampleRandomPose(float maxWeight) { SampleRandomPoseIn(map, maxWeight); }

float MappingParticle::MatchScan(std::vector<LineSegment> const& features) {
    // Marks left by the previous scan would otherwise still stand at the next UpdateMap.
    map.SetAllLandmarksUnobserved();
    int matched = 0;
    float sum = 0.0f;
    for (LineSegment const& f : features) {
        float const s = map.MatchFeature(f.RotateAndShift(pose), pose, false);
        if (s > 0.0f) {
            ++matched;
            sum += s;
        }
    }
    // Scaling by the matched share favours poses that explain the whole scan: 3 of 4 segments
    // matched with a sum of 2.0 give 0.75 · 2.0 = 1.5. An empty scan would divide 0 by 0.
    weight = features.empty() ? 0.0f : static_cast<float>(matched) / static_cast<float>(features.size()) * sum;
    return weight;
}

void MappingParticle::GetMap(std::vector<std::vector<DataTypes::Vector3>>& lines) const { map.GetFeaturePoints(lines); }

void MappingParticle::SetMap(Map const& other) { map.SetMap(other); }

void MappingParticle::Reset() { map.Reset(); }

void MappingParticle::UpdateMap(int32_t step) { map.Update(pose, step); }

void MappingParticle::SaveMap(std::string const& name, std::vector<DataTypes::Pose> markers,
                              bool writeStoredSums) const {
    map.SaveMap(name, markers, writeStoredSums);
}

void MappingParticle::PrintInfo() const {
    Log::addInfo("Lines in Map:");
    for (LineSegment const& s : map.features) {
        Log::instance()->addInternal(Log::LogLevel::INFO, "\t(%0.2f, %0.2f) <-> (%0.2f, %0.2f)", s.startPoint.x,
                                     s.startPoint.y, s.endPoint.x, s.endPoint.y);
    }
}

SearchParticle::SearchParticle(std::shared_ptr<MotionModel> model, std::shared_ptr<Map> map)
    : searchMap(std::move(map)) {
    motionModel = std::move(model);
}

void SearchParticle::SampleRandomPose(float maxWeight) {
    SampleRandomPoseIn(*searchMap, maxWeight);
    // Cleared only after the draw, which reads the old weight to choose its range.
    weight = 0.0f;
}

// The observed marks in the shared map are not cleared here, so they add up over the particles
// weighed.
float SearchParticle::MatchScan(std::vector<LineSegment> const& features) {
    float sum = 0.0f;
    for (LineSegment const& f : features) {
        float const s = searchMap->MatchFeature(f.RotateAndShift(pose), pose, true);
        if (s > 0.0f) {
            sum += s;
        }
    }
    weight = sum;
    return weight;
}

void SearchParticle::GetMap(std::vector<std::vector<DataTypes::Vector3>>& /*lines*/) const {}

void SearchParticle::SetMap(Map const& /*map*/) {}

void SearchParticle::Reset() {}

} // namespace Tarvik::Navigation::SLAM
