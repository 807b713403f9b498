/*
 * Matches observed wall segments against stored ones and folds them into the map. MatchFeature
 * files an observation under its winning segment or among the new features, and Update later
 * merges these, joins segments of one wall and rebuilds what is indexed by segment. The match
 * lists and referenceIndex both refer to positions in features, so code that removes or reorders
 * segments has to renew them afterwards. A second path casts rays from a position to predict which
 * segments are visible and removes those missed repeatedly.
 */
#include "navigation/Map.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace Tarvik::Navigation::SLAM {

using DataTypes::Pose;
using DataTypes::Vector3;

namespace {

constexpr float Pi = 3.14159265358979323846f;
constexpr double HalfPi = 3.14159265358979323846 / 2.0;

// The angle between two direction vectors, in [0, pi].
float AngleBetween(Vector3 const& a, Vector3 const& b) {
    // A zero-length vector makes the quotient 0/0, and the resulting not-a-number fails the angle
    // tests in MatchFeature, so such a segment matches nothing.
    float const norms = std::sqrt(a * a) * std::sqrt(b * b);
    // Rounding can put the cosine of parallel vectors just outside [-1, 1].
    float const cosine = std::clamp((a * b) / norms, -1.0f, 1.0f);
    float k = std::fmod(std::acos(cosine), 2.0f * Pi);
    if (k > Pi) {
        k -= 2.0f * Pi;
    }
    return std::fabs(k);
}

// Serialises the marks that searches on a shared map set.
std::mutex& SearchMarkMutex() {
    // One mutex serves all maps and is created on first use; as a member it would stop Map from
    // being copied and moved.
    static std::mutex mutex;
    return mutex;
}

} // namespace

void Map::Init(float localMapSize_, float minimumFeatureLength_, float fitMaxAverageLineDist_, float fitMaxAngleDiff_,
               float pruneMaxAverageLineDist_, float pruneMaxAngleDiff_, float weightRho_, float weightTheta_) {
    localMapSize = localMapSize_;
    minimumFeatureLength = minimumFeatureLength_;
    fitMaxAverageLineDist = fitMaxAverageLineDist_;
    fitMaxAngleDiff = fitMaxAngleDiff_;
    pruneMaxAverageLineDist = pruneMaxAverageLineDist_;
    pruneMaxAngleDiff = pruneMaxAngleDiff_;
    weightRho = weightRho_;
    weightTheta = weightTheta_;
    minX = minY = -localMapSize / 2.0f;
    maxX = maxY = localMapSize / 2.0f;
}

// The order of the arguments differs from Init, and as all are floats, a swapped pair compiles
// without complaint.
void Map::GetParameters(float& fitMaxAngleDiff_, float& fitMaxAverageLineDist_, float& /*localMapSize*/,
                        float& weightTheta_, float& weightRho_, float& pruneMaxAngleDiff_,
                        float& pruneMaxAverageLineDist_, float& minimumFeatureLength_) const {
    fitMaxAngleDiff_ = fitMaxAngleDiff;
    fitMaxAverageLineDist_ = fitMaxAverageLineDist;
    weightTheta_ = weightTheta;
    weightRho_ = weightRho;
    pruneMaxAngleDiff_ = pruneMaxAngleDiff;
    pruneMaxAverageLineDist_ = pruneMaxAverageLineDist;
    minimumFeatureLength_ = minimumFeatureLength;
}

void Map::GetMapLimits(float& minX_, float& minY_, float& maxX_, float& maxY_) const {
    minX_ = minX;
    minY_ = minY;
    maxX_ = maxX;
    maxY_ = maxY;
}

void Map::Reset() {
    features.clear();
    observations.clear();
    newFeatures.clear();
}

void Map::Clear() {
    Reset();
    markers.clear();
}

void Map::ClearNewFeatures() {
    newFeatures.clear();
    observations.assign(features.size(), {});
}

void Map::SetAllLandmarksUnobserved() {
    for (LineSegment& s : features) {
        s.observed = false;
    }
}

void Map::SetMap(Map other) {
    features = std::move(other.features);
    ClearNewFeatures();
    FindMostObservedLine();
}

void Map::CopyFromPointer(std::shared_ptr<Map const> const& other) {
    if (!other) {
        return;
    }
    fitMaxAngleDiff = other->fitMaxAngleDiff;
    pruneMaxAngleDiff = other->pruneMaxAngleDiff;
    fitMaxAverageLineDist = other->fitMaxAverageLineDist;
    pruneMaxAverageLineDist = other->pruneMaxAverageLineDist;
    weightTheta = other->weightTheta;
    weightRho = other->weightRho;
    minimumFeatureLength = other->minimumFeatureLength;
    features = other->features;
    markers.insert(markers.end(), other->markers.begin(), other->markers.end());
    ClearNewFeatures();
    FindMostObservedLine();
}

// Candidates have to pass gates for the distance of their line from the pose, the angle and the
// overlap; among those left the nearest in rho and theta wins. The result falls with that
// distance: an overlap of 2 at distance 0.3 gives about 1.48.
float Map::MatchFeature(LineSegment const& observed, Pose const& pose, bool search) {
    // A match that records keeps one list per segment; a search records nothing.
    if (!search && observations.size() < features.size()) {
        observations.resize(features.size());
    }
    Vector3 const position(pose.x, pose.y, 0.0f);
    Vector3 const observedVector = observed.GetVector();
    int32_t winner = -1;
    float winnerDistance = 0.0f;
    float winnerOverlap = 0.0f;
    for (std::size_t i = 0; i < features.size(); ++i) {
        LineSegment const& m = features[i];
        float const d = m.PerpendicularDistance(position);
        // Written as a negation so that a distance that is not a number is rejected too; the
        // overlap test below does the same.
        if (!(d <= localMapSize)) {
            continue;
        }
        float const k = AngleBetween(m.GetVector(), observedVector);
        bool candidate = false;
        if (k < fitMaxAngleDiff) {
            candidate = search || m.MatchableDistance(observed, 1.0f);
        } else if (search) {
            // A search also matches a wall seen from its other side: near-opposite directions.
            candidate = std::fabs(k - Pi) < fitMaxAngleDiff;
        }
        if (!candidate) {
            continue;
        }
        float const overlap = m.ComputeOverlap(observed);
        if (!(overlap > 0.0f)) {
            continue;
        }
        float const dRho = static_cast<float>(observed.GetRho()) - static_cast<float>(m.GetRho());
        float const dTheta = std::fabs(static_cast<float>(observed.GetTheta()) - static_cast<float>(m.GetTheta()));
        // weightRho scales both terms: with weights 0.2 and 0.8, dRho 0.5 and dTheta 0.5 the
        // distance is sqrt(0.2 · (0.25 + 0.2)) = 0.3.
        float const distance = static_cast<float>(
            std::sqrt(static_cast<double>(weightRho) *
                      (static_cast<double>(dRho) * dRho + static_cast<double>(weightTheta) * dTheta * dTheta)));
        if (std::isnan(distance)) {
            continue;
        }
        if (winner < 0 || distance < winnerDistance) {
            winner = static_cast<int32_t>(i);
            winnerDistance = distance;
            winnerOverlap = overlap;
        }
    }
    // Without a reference segment even a clear winner does not count: a recorded observation
    // becomes a new feature, and the next Update can then choose a reference.
    if (winner < 0 || referenceIndex < 0) {
        if (!search) {
            newFeatures.push_back(observed);
        }
        return 0.0f;
    }
    LineSegment& best = features[static_cast<std::size_t>(winner)];
    float const result = static_cast<float>(winnerOverlap * std::exp(-static_cast<double>(winnerDistance)));
    if (search) {
        // The search map is shared by the particles of the global search,
        // which may weigh on several threads: the mark is their only write.
        std::lock_guard lock(SearchMarkMutex());
        best.observed = true;
        return result;
    }
    ++best.observationCount;
    observations[static_cast<std::size_t>(winner)].push_back(observed);
    // The observation is already counted and filed at this point, so a segment that fails this
    // test still receives it in Update; it just adds no weight and is not marked observed. The
    // call to at() throws if referenceIndex is out of range.
    if (best.IsOrthogonal(features.at(static_cast<std::size_t>(referenceIndex)))) {
        best.observed = true;
        return result;
    }
    return 0.0f;
}

void Map::MatchSegmentsInternal(Pose const& /*pose*/) {
    int32_t n = 0;
    while (n < static_cast<int32_t>(features.size()) - 1) {
        int32_t c = 0;
        // Earlier segments are tried too, since one that has grown may now reach them. Skipping c
        // == n keeps a segment from absorbing and erasing itself.
        while (c < static_cast<int32_t>(features.size())) {
            if (c == n) {
                ++c;
                continue;
            }
            LineSegment& a = features[static_cast<std::size_t>(n)];
            LineSegment const& b = features[static_cast<std::size_t>(c)];
            // Merge stands last because it may change a, so the other tests have to pass first.
            bool const merged = a.MatchableDistance(b, 1.0f) && a.ComputeOverlap(b) > 0.0f &&
                                pruneMaxAngleDiff > std::fabs(b.theta - a.theta) && a.Merge(b, pruneMaxAverageLineDist);
            if (!merged) {
                ++c;
                continue;
            }
            // The erase moves the next segment into place c, so c is not advanced. When n = 3
            // absorbs c = 1, the absorbing segment slides to 2 and n has to follow.
            features.erase(features.begin() + c);
            // Removing a segment before the absorbing one moves that one down a place.
            if (c < n) {
                --n;
            }
            if (features.empty()) {
                return;
            }
        }
        ++n;
    }
}

// Leaves the match lists and referenceIndex as they are, so a caller has to rebuild both, as
// Update does.
void Map::RemoveShortFeatures() {
    features.erase(std::remove_if(features.begin(), features.end(),
                                  [this](LineSegment const& s) { return s.GetLength() < minimumFeatureLength; }),
                   features.end());
}

void Map::FindMostObservedLine() {
    referenceIndex = -1;
    int32_t most = 0;
    for (std::size_t i = 0; i < features.size(); ++i) {
        if (referenceIndex < 0 || features[i].observationCount >= most) {
            referenceIndex = static_cast<int32_t>(i);
            most = features[i].observationCount;
        }
    }
}

void Map::AlignMap() {
    if (referenceIndex < 0 || referenceIndex >= static_cast<int32_t>(features.size())) {
        return;
    }
    std::vector<std::size_t> members{static_cast<std::size_t>(referenceIndex)};
    std::vector<bool> listed(features.size(), false);
    listed[members.front()] = true;
    // The list grows while it is walked, so a segment can join through a chain of neighbours
    // without lying near the reference itself; the listed flags stop it from joining twice.
    for (std::size_t k = 0; k < members.size(); ++k) {
        LineSegment const& n = features[members[k]];
        for (std::size_t c = 0; c < features.size(); ++c) {
            if (listed[c]) {
                continue;
            }
            float const difference = static_cast<float>(static_cast<double>(n.theta) - features[c].theta);
            // The remainder by a right angle lets parallel and perpendicular walls join: 1.65 rad
            // leaves about 0.079 and passes, 0.5 rad stays 0.5 and does not. The limit of 0.175
            // rad is about 10 degrees.
            if (n.DistanceToLine(features[c]) < 2.0f * fitMaxAverageLineDist &&
                std::fmod(std::fabs(difference), static_cast<float>(HalfPi)) <= 0.175f) {
                members.push_back(c);
                listed[c] = true;
            }
        }
    }
    LineSegment const reference = features[static_cast<std::size_t>(referenceIndex)];
    for (std::size_t k = 1; k < members.size(); ++k) {
        features[members[k]] = features[members[k]].Align(reference);
    }
}

void Map::Update(Pose const& pose, int32_t step) {
    // Each segment absorbs what was matched to it and follows the new features.
    for (std::size_t i = 0; i < features.size(); ++i) {
        LineSegment merged = features[i];
        if (i < observations.size()) {
            for (LineSegment const& seen : observations[i]) {
                merged.Merge(seen, fitMaxAverageLineDist);
            }
        }
        // Known segments are queued behind the new ones, so indices do not survive an Update. On
        // equal counts the reference choice thereby prefers a known segment.
        newFeatures.push_back(merged);
    }
    features.clear();
    for (LineSegment const& s : newFeatures) {
        // This fixed floor applies in every step, whereas minimumFeatureLength is enforced only
        // when step is a multiple of 10, which includes 0.
        if (!(static_cast<float>(s.GetVector().Length()) < 0.1f)) {
            features.push_back(s);
        }
    }
    newFeatures.clear();
    observations.clear();
    MatchSegmentsInternal(pose);
    if (step % 10 == 0) {
        RemoveShortFeatures();
    }
    // Only now is the number of segments final; lists or a reference set before merging and
    // pruning could point at the wrong places.
    observations.assign(features.size(), {});
    FindMostObservedLine();
}

void Map::GetLineSegments(std::vector<LineSegment>& out) const { out = features; }

void Map::GetLoopClosurePoints(std::vector<Pose>& out) const { out = markers; }

void Map::GetMarkerPoses(std::vector<Pose>& out) const { out.insert(out.end(), markers.begin(), markers.end()); }

void Map::GetFeaturePoints(std::vector<std::vector<Vector3>>& out) const {
    for (LineSegment const& s : features) {
        out.push_back({s.startPoint, s.endPoint});
    }
}

// The lines have no ends here: for a wall from (0, 0) to (1, 0) the point (5, 0.2) is 0.2 away,
// not about 4.
float Map::FindClosestDistance(Vector3 const& p) const {
    float closest = FLT_MAX;
    for (LineSegment const& s : features) {
        float const d = s.PerpendicularDistance(p);
        if (d < closest) {
            closest = d;
        }
    }
    return closest;
}

bool Map::IsRectangleFree(Vector3 const& a, Vector3 const& b) const {
    Vector3 const lowerRight(b.x, a.y, 0.0f);
    Vector3 const upperLeft(a.x, b.y, 0.0f);
    // Needed for a segment lying wholly within, which crosses no edge, such as (0.5, 0.5) to (1.5,
    // 1.5) in a square from (0, 0) to (2, 2). The comparisons are strict, so an end on the border
    // does not count.
    auto inside = [&](Vector3 const& p) { return a.x < p.x && p.x < b.x && a.y < p.y && p.y < b.y; };
    for (LineSegment const& s : features) {
        if (s.Intersection(a, lowerRight) > 0.0f || s.Intersection(upperLeft, b) > 0.0f ||
            s.Intersection(b, lowerRight) > 0.0f || s.Intersection(upperLeft, a) > 0.0f) {
            return false;
        }
        if (inside(s.startPoint) || inside(s.endPoint)) {
            return false;
        }
    }
    return true;
}

void Map::PredictBinaryMeasurement(Vector3 const& position) {
    if (features.empty()) {
        return;
    }
    for (int i = 0; i < 72; ++i) {
        float const alpha = static_cast<float>(i) * 5.0f * Pi / 180.0f;
        Vector3 const end = position + Vector3(std::cos(alpha), std::sin(alpha), 0.0f) * 1000.0f;
        int32_t first = -1;
        float nearest = 0.0f;
        for (std::size_t k = 0; k < features.size(); ++k) {
            float const d = features[k].Intersection(position, end);
            // The value -1 means no hit and is compared exactly; without this test it would pass
            // as the nearest distance.
            if (d != -1.0f && (first < 0 || d < nearest)) {
                first = static_cast<int32_t>(k);
                nearest = d;
            }
        }
        if (first >= 0) {
            features[static_cast<std::size_t>(first)].predictedVisible = true;
        }
    }
}

void Map::DeleteUnobservedFeatures(Vector3 const& position) {
    PredictBinaryMeasurement(position);
    std::vector<LineSegment> kept;
    kept.reserve(features.size());
    for (LineSegment& s : features) {
        if (s.predictedVisible) {
            if (s.observed) {
                s.missedCount = 0;
            } else {
                // The third miss removes: two misses raise the count from 0 to 2, and the next one
                // finds it there. A segment not predicted visible keeps its count, so being out of
                // sight neither adds to it nor resets it.
                bool const remove = s.missedCount >= 2;
                ++s.missedCount;
                if (remove) {
                    continue;
                }
            }
        }
        kept.push_back(s);
    }
    features = std::move(kept);
    observations.resize(features.size());
    // Removals shift the positions, so the reference has to be picked again.
    FindMostObservedLine();
}

} // namespace Tarvik::Navigation::SLAM
