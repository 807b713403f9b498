#pragma once
// Drives the platform to a pose on the map: a route of intermediate goals
// is planned on the current map (off the control cycle), shortened
// whenever a later goal lies on a straight path free of the range
// contour, driven goal by goal with a turning and a driving controller,
// planned again when the platform stops moving or no goal is in straight
// reach, and ended by turning on the spot to the target heading. Replans
// that bring the platform no nearer to the target end the mission after a
// while, with the reason.

#include "foundation/Pose.h"
#include "foundation/Vector3.h"
#include "platform/CommandPltf.h"

#include <deque>
#include <string>
#include <vector>

namespace Tarvik::ProgramsPltf {

class CommandPltfMoveTo : public CommandPltf {
public:
    CommandPltfMoveTo() : CommandPltf(0) { name = "CommandPltfMoveTo"; }
    CommandPltfMoveTo(DataTypes::Pose const& target, float velocity);

    void SetControlParams(double kPOri, double kIOri, double kPPos, double kIPos);
    // A new run: a route still awaited for a run that was stopped is
    // forgotten, so that the first cycle plans from where the platform stands.
    void Init() override;
    int Interpolate(int cycleTimeMs, float override, DataTypes::RobotState* state) override;
    std::string ToString() override;
    void ReadXMLSpecific(tinyxml2::XMLElement const* element, bool quiet) override;

    // The straight path from the platform origin to `goal` (platform
    // coordinates) with a corridor of twice `radius` holds no contour point.
    static bool CheckStraightPath(DataTypes::Vector3 const& goal, float radius,
                                  std::vector<DataTypes::Vector3> const& contour);
    // A heading in radians as degrees in [-180, 180].
    static float FoldDegrees(double degrees);

    DataTypes::Pose target;
    float velocityLinear{0.0f};  // percent
    float velocityAngular{0.0f}; // percent
    double kPOri{1.0};
    double kIOri{0.2};
    double kPPos{1.0};
    double kIPos{0.2};
    double previousOrientationError{0.0};
    double previousPositionError{0.0};
    std::deque<DataTypes::Pose> goals;
    std::vector<DataTypes::Pose> passed;
    bool replan{false};
    int stallCounter{0};
    DataTypes::Pose lastOdometry;

private:
    // How far the platform's centre keeps from every wall (m): the inner
    // safety radius, or the circle round its body where that is larger, so
    // that no corner of the body reaches a wall at a turn.
    float Clearance() const;
    // Drops the goals before the farthest one in straight reach.
    void ReevaluateIntermediateGoals(DataTypes::Pose const& mapPose);
    void ReportGoals(int passedCount);
    double OrientationError(DataTypes::Pose const& mapPose, bool towardsGoal) const;
    double PositionError(DataTypes::Pose const& mapPose) const;
    void TurnController(double error, int cycleTimeMs, float override, float* velocity);
    void DriveController(double error, int cycleTimeMs, float override, float* velocity);
    int StopMission(std::string const& warning);
    // Begins a run: nothing replanned yet, no progress measured.
    void ResetProgress();
    // Follows the progress towards the target in each cycle: an intermediate
    // goal reached, or the target come nearer than ever in this run.
    void TrackProgress(DataTypes::Pose const& mapPose, int cycleTimeMs);
    // The reason to give up at a replan, empty while the replans may go on.
    std::string ReplanLimitReached() const;

    // A route was asked for and has not come yet.
    bool m_Planning{false};
    std::vector<DataTypes::Vector3> m_Contour;
    // The last shortcut evaluation found no goal in straight reach.
    bool m_Blocked{false};
    // The leg to the front goal was looked at in the contour once the
    // platform had turned onto it; cleared whenever the goals change.
    bool m_LegChecked{false};
    // Since the last progress: the replans and the time (ms) they took.
    int m_ReplansWithoutProgress{0};
    double m_MsWithoutProgress{0.0};
    double m_ClosestDistance{0.0}; // m, to the target in this run
    // The planning line is repeated at most every few seconds while no
    // progress is made.
    double m_MsSincePlanningLine{0.0};
    bool m_ProgressSincePlanningLine{true};
};

} // namespace Tarvik::ProgramsPltf
