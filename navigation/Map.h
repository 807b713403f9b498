#pragma once
// The line-feature map: wall segments in the map frame, the known marker
// poses, and the parameters that decide when an observed segment matches a
// map segment and when two map segments are the same wall.
//
// Within one navigation step a particle's map is used in two phases: while
// the particle weighs a scan, MatchFeature is called once per observed
// segment (already in the map frame) and records the observation against
// its segment, or as new; Update then merges the observations into their
// segments, adds the new ones, merges segments of the same wall, prunes
// short segments every tenth step and picks the reference segment again.
//
// A value type without a lock: one thread at a time uses a map, except that
// searches (MatchFeature with `search` set) may run on several threads at
// once against one shared map: they only read it, apart from the observed
// marks, which they set under a lock of their own.

#include "navigation/LineSegment.h"

#include "foundation/Pose.h"
#include "foundation/Vector3.h"

#include <cfloat>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tarvik::Navigation::SLAM {

class Map {
public:
    // Stores the eight parameters and sets the map box to ±localMapSize/2;
    // segments and markers are not touched.
    void Init(float localMapSize, float minimumFeatureLength, float fitMaxAverageLineDist, float fitMaxAngleDiff,
              float pruneMaxAverageLineDist, float pruneMaxAngleDiff, float weightRho, float weightTheta);
    // Seven of the parameters; the local map size is left to the caller, who keeps its own copy.
    void GetParameters(float& fitMaxAngleDiff, float& fitMaxAverageLineDist, float& localMapSize, float& weightTheta,
                       float& weightRho, float& pruneMaxAngleDiff, float& pruneMaxAverageLineDist,
                       float& minimumFeatureLength) const;
    void GetMapLimits(float& minX, float& minY, float& maxX, float& maxY) const;

    // Empties the segments, their match lists and the new features; markers and parameters stay.
    void Reset();
    // As Reset, and the markers go too.
    void Clear();
    // Empties the new features and leaves one empty match list per segment.
    void ClearNewFeatures();
    void SetAllLandmarksUnobserved();
    // Takes over the segments of `other`; parameters, box and markers stay.
    void SetMap(Map other);
    // Takes over the matching parameters (not the local map size or the box)
    // and the segments of `other`, and adds its markers to these.
    void CopyFromPointer(std::shared_ptr<Map const> const& other);

    // Weighs one observed segment (map frame) seen from `pose`: the
    // contribution of its best map segment (overlap · e^-distance, never
    // negative), 0 without a match. Without `search` the observation is
    // recorded against its segment, or as a new feature.
    float MatchFeature(LineSegment const& observed, DataTypes::Pose const& pose, bool search);
    // Merges map segments that describe the same wall.
    void MatchSegmentsInternal(DataTypes::Pose const& pose);
    // Removes every segment shorter than the minimum feature length.
    void RemoveShortFeatures();
    // The most observed segment becomes the reference (the later among equals); -1 for none.
    void FindMostObservedLine();
    // Snaps the segments of the reference segment's wall system onto its orientation.
    void AlignMap();

    // Merges the step's observations and new features into the map; `pose`
    // is the owning particle's pose, `step` the step counter.
    void Update(DataTypes::Pose const& pose, int32_t step);
    // Writes the map file `name` (extension forced to ".xml") below the maps
    // folder with the markers; logs the outcome. Sums of the fits when
    // `writeStoredSums`, else of the two end points.
    void SaveMap(std::string const& name, std::vector<DataTypes::Pose> const& markers, bool writeStoredSums) const;
    // Reads the map file `name` below the maps folder, with the extension
    // ".xml" as SaveMap writes it (or, without such a file, of exactly the
    // name): 0 loaded, 2 file missing (or a name leaving the folder), 3 not
    // XML, 4 not a map.
    int32_t LoadMap(std::string const& name);

    void GetLineSegments(std::vector<LineSegment>& out) const;
    void GetLoopClosurePoints(std::vector<DataTypes::Pose>& out) const;
    // Appends the markers to out.
    void GetMarkerPoses(std::vector<DataTypes::Pose>& out) const;
    // Appends one (start point, end point) list per segment.
    void GetFeaturePoints(std::vector<std::vector<DataTypes::Vector3>>& out) const;
    // Smallest distance of p from the infinite line of any segment; FLT_MAX for an empty map.
    float FindClosestDistance(DataTypes::Vector3 const& p) const;

    // True when no segment crosses or ends inside the axis-parallel rectangle
    // with lower-left corner a and upper-right corner b.
    bool IsRectangleFree(DataTypes::Vector3 const& a, DataTypes::Vector3 const& b) const;
    // Marks, for 72 rays every 5 degrees from the position, the segment hit first as predicted visible.
    void PredictBinaryMeasurement(DataTypes::Vector3 const& position);
    // Removes segments predicted visible but not observed three times in a row.
    void DeleteUnobservedFeatures(DataTypes::Vector3 const& position);

    // The segments, map frame. `observations` holds one match list per
    // segment (same index); the operations that rebuild the lists keep that.
    std::vector<LineSegment> features;
    std::vector<LineSegment> newFeatures; // observed in this step, matching no segment
    std::vector<DataTypes::Pose> markers;
    std::vector<std::vector<LineSegment>> observations;
    float weightRho{0.2f};               // weight of the whole match distance
    float weightTheta{0.8f};             // weight of the angle term in the match distance
    float fitMaxAngleDiff{0.0f};         // rad, observed against map segment
    float pruneMaxAngleDiff{0.0f};       // rad, map segment against map segment
    float fitMaxAverageLineDist{0.0f};   // m, merging observations into segments
    float pruneMaxAverageLineDist{0.0f}; // m, merging map segments
    float localMapSize{0.0f};            // m, largest distance of a matched segment's line from the pose
    float minX{FLT_MAX};
    float minY{FLT_MAX};
    float maxX{-FLT_MAX};
    float maxY{-FLT_MAX};
    float minimumFeatureLength{0.0f}; // m
    int32_t referenceIndex{-1};       // the most observed segment, -1 for none
};

} // namespace Tarvik::Navigation::SLAM
