/*
 * Runs a particle filter that estimates a platform's pose from line segments and, unless frozen,
 * extends the line map each particle carries. A step moves the particles with the control input,
 * weighs them against the scan, resamples them by weight and leaves their weighted mean pose in
 * particleCOG. Settings go into mapTemplate, which new particles copy, so a changed setting takes
 * effect once the particles are rebuilt or given the template again. Markers are kept once for the
 * whole filter, and a recognised one moves all particles to the pose it implies.
 */
#include "navigation/FastSLAM.h"

#include "foundation/Log.h"

#include <cfloat>
#include <cmath>
#include <stdexcept>

namespace Tarvik::Navigation::SLAM {

using DataTypes::Pose;

namespace {

constexpr double DegreesPerRadian = 57.29577951308232;

// The platform pose from a marker's pose in the map and its pose seen from the platform.
Pose PlatformPoseFromMarker(Pose const& marker, Pose const& relative) {
    float const c = std::cos(marker.heading);
    float const s = std::sin(marker.heading);
    Pose p;
    p.heading = marker.heading - relative.heading;
    p.x = marker.x - (c * relative.x - s * relative.y);
    p.y = marker.y - (s * relative.x + c * relative.y);
    p.z = marker.z - relative.z;
    return p;
}

double Degrees(float radians) { return radians * DegreesPerRadian; }

} // namespace

// Each particle is a copy of one prototype built from the current motion model and mapTemplate, so
// both must be set up before this call. The previous particles' poses, weights and maps are lost.
// A negative count gives no particles.
void FastSLAM::CreateParticles(int32_t count) {
    particles.clear();
    MappingParticle const prototype(motionModel, mapTemplate);
    particles.assign(static_cast<std::size_t>(std::max(count, 0)), prototype);
}

void FastSLAM::Init(std::shared_ptr<MotionModel> motionModel_, int32_t numParticles_, int32_t /*minPointsPerFeature*/,
                    float /*lineMaxNeighbourDist*/, float /*residualFactor*/, float /*lambda*/, float fitMaxAngleDiff,
                    float fitMaxAverageLineDist, float weightRho, float weightTheta, float localMapSize_,
                    float minimumFeatureLength, float pruneMaxAngleDiff, float pruneMaxAverageLineDist) {
    numParticles = numParticles_;
    localMapSize = localMapSize_;
    motionModel = std::move(motionModel_);
    // The template takes its tolerances in another order than this method's parameters: distance
    // before angle, for fitting and for pruning. All are floats, so a swapped pair would compile
    // unnoticed.
    mapTemplate.Init(localMapSize, minimumFeatureLength, fitMaxAverageLineDist, fitMaxAngleDiff,
                     pruneMaxAverageLineDist, pruneMaxAngleDiff, weightRho, weightTheta);
    MappingParticle const prototype(motionModel, mapTemplate);
    particles.resize(static_cast<std::size_t>(std::max(numParticles, 0)), prototype);
    for (MappingParticle& p : particles) {
        p.pose = Pose();
    }
}

void FastSLAM::SetParameters(int32_t numParticles_, float minimumFeatureLength, float fitMaxAngleDiff,
                             float fitMaxAverageLineDist, float localMapSize_, float weightTheta, float weightRho,
                             float pruneMaxAngleDiff, float pruneMaxAverageLineDist) {
    numParticles = numParticles_;
    localMapSize = localMapSize_;
    mapTemplate.Init(localMapSize, minimumFeatureLength, fitMaxAverageLineDist, fitMaxAngleDiff,
                     pruneMaxAverageLineDist, pruneMaxAngleDiff, weightRho, weightTheta);
    // Emptying the list first makes Reset see a wrong particle count and build new particles from
    // the template just set.
    particles.clear();
    Reset(true, 1000.0f);
}

void FastSLAM::GetParameters(int32_t& numParticles_, float& minimumFeatureLength, float& fitMaxAngleDiff,
                             float& fitMaxAverageLineDist, float& localMapSize_, float& weightTheta,
                             float& weightRho, float& pruneMaxAngleDiff, float& pruneMaxAverageLineDist) const {
    mapTemplate.GetParameters(fitMaxAngleDiff, fitMaxAverageLineDist, localMapSize_, weightTheta, weightRho,
                              pruneMaxAngleDiff, pruneMaxAverageLineDist, minimumFeatureLength);
    // The particle count is not part of the template, and the map size is answered from the
    // filter's own member, overriding what the template wrote.
    numParticles_ = numParticles;
    localMapSize_ = localMapSize;
}

// Maps two accuracies, meant to run from 0 to 1, onto the filter's settings. A fit accuracy of 0
// gives 3 particles, 45 degrees and a line distance of 0.3; 0.5 gives 9 particles, 23 degrees and
// 0.1525; 1 gives 15 particles, 1 degree and 0.005. The prune accuracy sets its own tolerances by
// the same formulas and raises the minimum feature length from 0.1 to 0.5. The particles are
// rebuilt, so what they had mapped is lost.
void FastSLAM::SetAccuracy(float fitAccuracy_, float pruneAccuracy_) {
    fitAccuracy = fitAccuracy_;
    pruneAccuracy = pruneAccuracy_;
    double const a = fitAccuracy;
    double const b = pruneAccuracy;
    numParticles = static_cast<int32_t>(3.0f + 12.0f * fitAccuracy);
    // The angle tolerances run from 45 down to 1 degree; the map holds radians.
    double const fitAngleDegrees = 45.0 - 44.0 * a;
    double const pruneAngleDegrees = 45.0 - 44.0 * b;
    double const fitLineDistance = 0.3 - 0.295 * a;
    mapTemplate.Init(localMapSize, static_cast<float>(0.1 + 0.4 * b), static_cast<float>(fitLineDistance),
                     static_cast<float>(fitAngleDegrees / DegreesPerRadian), static_cast<float>(0.3 - 0.295 * b),
                     static_cast<float>(pruneAngleDegrees / DegreesPerRadian), 0.5f, 0.5f);
    Log::instance()->addInternal(
        Log::LogLevel::INFO,
        "SLAMParams Changed: NumParticles: %i, maxAngleDifference: %0.2f, maxAverageLineDistance: %0.2f", numParticles,
        fitAngleDegrees, fitLineDistance);
    particles.clear();
    Reset(true, 1000.0f);
}

void FastSLAM::GetAccuracy(float& fitAccuracy_, float& pruneAccuracy_) const {
    fitAccuracy_ = fitAccuracy;
    pruneAccuracy_ = pruneAccuracy;
}

// Splits the indices into adjoining half-open ranges, the last worker taking the remainder: 10
// particles on 4 threads give 0-2, 2-4, 4-6 and 6-10. With fewer particles than threads the chunk
// is 0 and the last worker does everything. The thread count must be at least 1, as it is the
// divisor.
void FastSLAM::WorkerRange(std::size_t count, unsigned threads, unsigned t, std::size_t& first, std::size_t& end) {
    std::size_t const chunk = count / threads;
    std::size_t const rest = count % threads;
    first = t * chunk;
    end = (t + 1) * chunk + (t + 1 == threads ? rest : 0);
}

template <typename Work>
void FastSLAM::RunWorkers(Work work) {
    std::size_t const count = particles.size();
    unsigned const threads = threadCount;
    // The ranges do not overlap, so workers need no lock for the particles as long as the work
    // touches just those in its range. Count and thread number are captured by value, so all
    // workers split the same numbers.
    auto part = [this, work, count, threads](unsigned t) {
        std::size_t first = 0;
        std::size_t end = 0;
        WorkerRange(count, threads, t, first, end);
        (this->*work)(first, end);
    };
    pool.Run(threads, part);
}

// Runs on several workers at once: stepFeatures is shared between them and must not change until
// they are done. The result stays in each particle's weight, which Step_parallel collects
// afterwards.
void FastSLAM::MatchSubset(std::size_t first, std::size_t end) {
    for (std::size_t i = first; i < end; ++i) {
        particles[i].MatchScan(stepFeatures);
    }
}

void FastSLAM::UpdateMapSubset(std::size_t first, std::size_t end) {
    for (std::size_t i = first; i < end; ++i) {
        particles[i].UpdateMap(stepCount);
    }
}

void FastSLAM::DropStepObservations() {
    // Without a map update the matches and unmatched segments that weighing
    // recorded in each map would pile up from step to step.
    for (MappingParticle& p : particles) {
        p.map.ClearNewFeatures();
    }
}

// One full step with matching and map update spread over the workers. An empty scan returns the
// last mean pose at once: the control input is not applied and the step is not counted.
Pose FastSLAM::Step_parallel(std::vector<LineSegment> const& features, ControlPosition const& control_) {
    if (features.empty()) {
        return particleCOG;
    }
    // The copy is kept in the filter because the workers read it, and GetMap later hands it out as
    // the raw scan.
    stepFeatures = features;
    control = control_;
    resampler.Reset();
    // The motion noise is drawn here, in particle order, before the workers run.
    for (MappingParticle& p : particles) {
        p.SampleNewPose(control);
    }
    RunWorkers(&FastSLAM::MatchSubset);
    // The weights are added on the calling thread in particle order, so their order does not
    // depend on which worker ended first. The resampler needs them all before it resamples.
    for (MappingParticle const& p : particles) {
        resampler.AddWeight(p.weight);
    }
    resampler.Resample(particles);
    // Maps are updated after resampling, so the work goes into the particles that were kept and
    // not into those just discarded.
    if (!frozen.load()) {
        RunWorkers(&FastSLAM::UpdateMapSubset);
    } else {
        DropStepObservations();
    }
    ComputeParticleCOG();
    ++stepCount;
    return particleCOG;
}

// The same step on the calling thread, for localization: the maps are not extended, whatever the
// frozen flag says, and the recorded observations are dropped each time.
Pose FastSLAM::Step(std::vector<LineSegment> const& features, ControlPosition const& control_) {
    if (features.empty()) {
        return particleCOG;
    }
    stepFeatures = features;
    control = control_;
    resampler.Reset();
    for (MappingParticle& p : particles) {
        p.SampleNewPose(control);
        resampler.AddWeight(p.MatchScan(stepFeatures));
    }
    resampler.Resample(particles);
    DropStepObservations();
    ComputeParticleCOG();
    ++stepCount;
    return particleCOG;
}

// Weights need not add up to 1, since the sums are divided by their total: weights 1 and 3 at x =
// 0 and x = 4 give 12 / 4 = 3. If the total is not positive, the first particle's pose is taken;
// without particles the previous mean stays.
void FastSLAM::ComputeParticleCOG() {
    double sum = 0.0;
    double heading = 0.0, x = 0.0, y = 0.0, z = 0.0;
    for (MappingParticle const& p : particles) {
        sum += p.weight;
        heading += static_cast<double>(p.weight) * p.pose.heading;
        x += static_cast<double>(p.weight) * p.pose.x;
        y += static_cast<double>(p.weight) * p.pose.y;
        z += static_cast<double>(p.weight) * p.pose.z;
    }
    if (sum > 0.0) {
        particleCOG.heading = static_cast<float>(heading / sum);
        particleCOG.x = static_cast<float>(x / sum);
        particleCOG.y = static_cast<float>(y / sum);
        particleCOG.z = static_cast<float>(z / sum);
    } else if (!particles.empty()) {
        particleCOG = particles.front().pose;
    }
}

// Index of the highest weight above the floor; on a tie the lowest index wins. It also returns 0
// when no weight exceeds the floor or there are no particles, so callers index with at(), which
// throws on an empty list.
std::size_t FastSLAM::BestIndex(float floor) const {
    std::size_t best = 0;
    float highest = floor;
    bool found = false;
    for (std::size_t i = 0; i < particles.size(); ++i) {
        if (particles[i].weight > highest) {
            highest = particles[i].weight;
            best = i;
            found = true;
        }
    }
    return found ? best : 0;
}

MappingParticle FastSLAM::GetBestParticle() const { return particles.at(BestIndex(-1.0f)); }

// Returns 0 on success and 1 if no particle could be chosen, in which case `out` is left
// untouched. Unlike GetBestParticle it does not throw on an empty list.
int32_t FastSLAM::GetBestParticlePose(Pose& out) const {
    float highest = -FLT_MAX;
    int32_t best = -1;
    for (std::size_t i = 0; i < particles.size(); ++i) {
        if (particles[i].weight > highest) {
            highest = particles[i].weight;
            best = static_cast<int32_t>(i);
        }
    }
    if (best < 0) {
        return 1;
    }
    out = particles[static_cast<std::size_t>(best)].pose;
    return 0;
}

// The pointer leads into the particle list, so it is valid only until the particles are rebuilt,
// cleared or resampled. Throws if there are none.
Map const* FastSLAM::GetMapPointer() const { return &particles.at(BestIndex(-FLT_MAX)).map; }

// Appends the poses with the best particle's last, so a reader finds it at the end. With 2 entries
// already in `out` and weights 0.2, 0.5 and 0.3, the pose at index 3 moves to the end, giving
// particles 0, 2, 1. If no weight is above 0, particle order stays.
void FastSLAM::GetParticlePoses(std::vector<Pose>& out) const {
    std::size_t const start = out.size();
    int32_t best = -1;
    float highest = 0.0f;
    for (std::size_t i = 0; i < particles.size(); ++i) {
        out.push_back(particles[i].pose);
        if (particles[i].weight > highest) {
            highest = particles[i].weight;
            best = static_cast<int32_t>(i);
        }
    }
    if (best >= 0) {
        Pose const bestPose = out[start + static_cast<std::size_t>(best)];
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(start + static_cast<std::size_t>(best)));
        out.push_back(bestPose);
    }
}

// Appends to `out`; the returned number counts the markers added, not the size of the list.
int32_t FastSLAM::GetMarkerPositions(std::vector<Pose>& out) const {
    out.insert(out.end(), markers.begin(), markers.end());
    return static_cast<int32_t>(markers.size());
}

// With `raw` the segments are those of the last step, each as a line of two points, and the index
// just selects the weight to return. An index out of range yields a weight of 1.
float FastSLAM::GetMap(std::vector<std::vector<DataTypes::Vector3>>& out, int32_t index, bool raw) const {
    if (raw) {
        for (LineSegment const& s : stepFeatures) {
            out.push_back({s.startPoint, s.endPoint});
        }
    } else if (index >= 0 && static_cast<std::size_t>(index) < particles.size()) {
        particles[static_cast<std::size_t>(index)].GetMap(out);
    }
    if (index >= 0 && static_cast<std::size_t>(index) < particles.size()) {
        return particles[static_cast<std::size_t>(index)].weight;
    }
    return 1.0f;
}

void FastSLAM::SaveMap(std::string const& name) const {
    particles.at(BestIndex(-1.0f)).SaveMap(name, markers, true);
}

void FastSLAM::Reset(bool keepMap, float refWeight) {
    bool const templateHasSegments = !mapTemplate.features.empty();
    // Also with a template that holds segments the particle count is the mapping count.
    int32_t const target = numParticles;
    // Particles are rebuilt only if their number is wrong; otherwise they keep the maps they have
    // built, unless keepMap replaces these below.
    if (static_cast<int64_t>(particles.size()) != target) {
        CreateParticles(target);
    }
    // Here keepMap means going back to the template's map: particles lose what they mapped since,
    // and markers added by LoopClosure are dropped. Without it, maps and markers stay and just the
    // poses change.
    if (keepMap) {
        markers = mapTemplate.markers;
        for (MappingParticle& p : particles) {
            p.SetMap(mapTemplate);
        }
    }
    for (MappingParticle& p : particles) {
        // A template with segments gives the particles something to be located in, so they start
        // at random poses; otherwise they all start at resetPose. refWeight matters only in the
        // random case.
        if (keepMap && templateHasSegments) {
            p.SampleRandomPose(refWeight);
        } else {
            p.pose = resetPose;
        }
    }
}

void FastSLAM::Reset(Pose const& pose, std::shared_ptr<Map const> const& map) {
    particles.clear();
    // The template must hold the new map before CreateParticles, which copies it into each
    // particle.
    mapTemplate.CopyFromPointer(map);
    markers.insert(markers.end(), mapTemplate.markers.begin(), mapTemplate.markers.end());
    CreateParticles(numParticles);
    for (MappingParticle& p : particles) {
        p.pose = pose;
    }
}

// Rebuilds the particles, so their maps fall back to the template; ResetToZero, in contrast,
// changes poses alone.
void FastSLAM::ResetParticlesToPose(Pose const& pose) {
    CreateParticles(numParticles);
    for (MappingParticle& p : particles) {
        p.pose = pose;
    }
    if (!particles.empty()) {
        Pose const& first = particles.front().pose;
        Log::instance()->addInternal(Log::LogLevel::INFO, "FastSLAM: Reset particles to (%.2fm, %.2fm)@%.2f°",
                                     first.x, first.y, Degrees(first.heading));
    }
}

void FastSLAM::ResetToZero() {
    for (MappingParticle& p : particles) {
        p.pose = Pose();
    }
}

void FastSLAM::SetToInitPose(Pose const& pose) {
    CreateParticles(numParticles);
    for (MappingParticle& p : particles) {
        p.pose = pose;
        p.DisturbPose(false);
    }
}

// The particles' own maps are not touched; they keep their segments until the particles are
// rebuilt or reset with keepMap.
void FastSLAM::ClearMap() {
    mapTemplate.Clear();
    markers.clear();
}

// Until particles are created again, GetBestParticle, GetMapPointer and SaveMap throw. The
// template, the markers and the last mean pose remain.
void FastSLAM::ClearBuffer() {
    particles.clear();
    stepFeatures.clear();
}

void FastSLAM::FreezeMapping(bool freeze) {
    Log::instance()->addInternal(Log::LogLevel::INFO, "NavigationMaster: User requested to %s the map. %s",
                                 freeze ? "freeze" : "unfreeze", freeze ? "Localization only!" : "Full SLAM!");
    frozen = freeze;
}

void FastSLAM::AlignMap() {
    for (MappingParticle& p : particles) {
        p.map.AlignMap();
    }
}

// Finds the known marker nearest to the estimated one and, if it fits, derives the platform pose
// from its stored pose. Otherwise `known` becomes a new marker if addIfNew allows it; if not, the
// call returns false with nothing changed.
bool FastSLAM::LoopClosure(Pose const& estimated, Pose const& relative, Pose const& known, bool addIfNew) {
    int32_t nearest = -1;
    double nearestDistance = 0.0;
    for (std::size_t i = 0; i < markers.size(); ++i) {
        DataTypes::Vector3 const d(markers[i].x - estimated.x, markers[i].y - estimated.y, markers[i].z - estimated.z);
        double const distance = d.Length();
        if (nearest < 0 || distance < nearestDistance) {
            nearest = static_cast<int32_t>(i);
            nearestDistance = distance;
        }
    }
    Pose platform;
    bool matched = false;
    // Only the nearest marker is tried: if its heading does not fit, the sighting counts as new
    // even if another marker lies within 0.3.
    if (nearest >= 0 && nearestDistance <= 0.3) {
        Pose const& marker = markers[static_cast<std::size_t>(nearest)];
        float difference = std::fabs(static_cast<float>(Degrees(marker.heading)) -
                                     static_cast<float>(Degrees(estimated.heading)));
        // Takes the short way round the circle: headings of 359 and 2 degrees differ by 357, which
        // becomes 3 and matches.
        if (difference > 180.0f) {
            difference = std::fabs(difference - 360.0f);
        }
        if (difference < 10.0f) {
            platform = PlatformPoseFromMarker(marker, relative);
            Log::instance()->addInternal(
                Log::LogLevel::INFO,
                "FastSLAM: matched marker pose with marker on map. Setting robot pose to: (%.1f, %.1f) %.1f ",
                platform.x, platform.y, Degrees(platform.heading));
            matched = true;
        }
    }
    if (!matched) {
        if (!addIfNew) {
            return false;
        }
        markers.push_back(known);
        Log::instance()->addInternal(Log::LogLevel::INFO, "FastSLAM: New Marker pose added to map: (%.1f, %.1f), %.1f",
                                     known.x, known.y, Degrees(known.heading));
        platform = PlatformPoseFromMarker(known, relative);
    }
    // Must be set before the resets below, which place every particle at resetPose. It also
    // remains the start pose for later resets that do not draw random poses.
    resetPose = platform;
    Log::instance()->addInternal(Log::LogLevel::INFO,
                                 "FastSLAM: Aligned with known marker. Setting mapping particles pose to: %.1f, %.1f, %.1f",
                                 platform.x, platform.y, Degrees(platform.heading));
    if (frozen.load()) {
        Reset(false, 1000.0f);
    } else {
        frozen = true;
        Reset(false, 1000.0f);
        frozen = false;
    }
    return true;
}

} // namespace Tarvik::Navigation::SLAM
