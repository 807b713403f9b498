/*
 * Holds one pose hypothesis with its own map and weight, and forwards the work to the map and to a
 * motion model held by shared pointer. SampleNewPose and DisturbPose move the pose, after which
 * MatchScan sets the weight from how well the features fit there. The methods that draw random
 * values dereference motionModel, so they need one to be set.
 */
#include "navigation/Particle.h"

#include "navigation/FilterParticles.h"

#include <utility>

namespace Tarvik::Navigation::SLAM {

namespace {

constexpr double Pi = 3.14159265358979323846;

} // namespace

Particle::Particle() { map.Init(0, 0, 0, 0, 0, 0, 0, 0); }

Particle::Particle(std::shared_ptr<MotionModel> model) : motionModel(std::move(model)) {
    map.Init(0, 0, 0, 0, 0, 0, 0, 0);
}

Particle::Particle(std::shared_ptr<MotionModel> model, std::string const& name) : motionModel(std::move(model)) {
    map.Init(0, 0, 0, 0, 0, 0, 0, 0);
    map.LoadMap(name);
    // Comes after LoadMap because the draw is given the map.
    SampleRandomPose(1000.0f);
}

Particle::Particle(std::shared_ptr<MotionModel> model, Map const& map_) : map(map_), motionModel(std::move(model)) {
    SampleRandomPose(1000.0f);
}

Particle::Particle(std::shared_ptr<MotionModel> model, DataTypes::Pose const& pose_, Map const& map_)
    : map(map_), pose(pose_), motionModel(std::move(model)) {}

// Maps a draw of 0 to a and 1 to b.
float Particle::Uniform(double a, double b) {
    return static_cast<float>(a + (b - a) * motionModel->SampleRandomDouble());
}

void Particle::SampleNewPose(ControlPosition const& control) { motionModel->SampleMotionModel(control, pose); }

void Particle::SampleRandomPose(float maxWeight) { DrawRandomPose(map, *motionModel, weight, maxWeight, pose); }

void Particle::DisturbPose(bool alsoHeading) {
    pose.x = Uniform(static_cast<double>(pose.x) - 0.15, static_cast<double>(pose.x) + 0.15);
    pose.y = Uniform(static_cast<double>(pose.y) - 0.15, static_cast<double>(pose.y) + 0.15);
    if (alsoHeading) {
        pose.heading = Uniform(static_cast<double>(pose.heading) - Pi, static_cast<double>(pose.heading) + Pi);
    }
}

void Particle::MatchScan(std::vector<LineSegment> const& features, bool searchOnly) {
    int matched = 0;
    float sum = 0.0f;
    for (LineSegment const& f : features) {
        float const s = map.MatchFeature(f.RotateAndShift(pose), pose, searchOnly);
        if (s > 0.0f) {
            ++matched;
            sum += s;
        }
    }
    // The matched share scales the summed scores: scores 0.5, 0, 0.25 and 0.25 give 3/4 * 1.0 =
    // 0.75. No features give 0 instead of a division by zero.
    weight = features.empty() ? 0.0f : static_cast<float>(matched) / static_cast<float>(features.size()) * sum;
}

void Particle::ResetImportance() { map.ClearNewFeatures(); }

void Particle::SetMap(Map const& other) { map.SetMap(other); }

} // namespace Tarvik::Navigation::SLAM
