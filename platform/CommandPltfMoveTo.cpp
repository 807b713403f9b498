#include "platform/CommandPltfMoveTo.h"

#include "foundation/Log.h"
#include "platform/IPOPltf.h"
#include "platform/MissionHost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Tarvik::ProgramsPltf {

namespace {

using DataTypes::Pose;
using DataTypes::Vector3;
using Logging::LogLevel;

constexpr double DegreesPerRadian = 57.29577951308232;
constexpr double RadiansPerDegree = 0.017453292519943295;
constexpr double ArrivalDistance = 0.1;  // m: no route is planned within it
constexpr double GoalDistance = 0.05;    // m: an intermediate goal is reached
constexpr double HeadingTolerance = 2.0; // degrees
constexpr double DriveBelow = 7.0;       // degrees: the platform drives only below it
// Replans without progress (no intermediate goal reached, the target come
// no nearer by ProgressDistance) end the mission once there have been more
// than MaxReplansWithoutProgress of them and they have gone on for
// MaxMsWithoutProgress: long enough for a person to step out of the way,
// short enough that a blocked corridor does not hold the mission for good.
constexpr double ProgressDistance = 0.1; // m
constexpr int MaxReplansWithoutProgress = 10;
constexpr double MaxMsWithoutProgress = 20000.0;
// While no progress is made, the planning line is logged at most this often.
constexpr double PlanningLineEveryMs = 5000.0;

bool Number(tinyxml2::XMLElement const* element, char const* name, float& value) {
    float read = 0.0f;
    if (element->QueryFloatAttribute(name, &read) != tinyxml2::XML_SUCCESS || !std::isfinite(read)) {
        return false;
    }
    value = read;
    return true;
}

} // namespace

CommandPltfMoveTo::CommandPltfMoveTo(Pose const& target_, float velocity) : CommandPltfMoveTo() {
    target = target_;
    velocityLinear = velocity;
    velocityAngular = velocity;
}

void CommandPltfMoveTo::SetControlParams(double kPOri_, double kIOri_, double kPPos_, double kIPos_) {
    kPOri = kPOri_;
    kIOri = kIOri_;
    kPPos = kPPos_;
    kIPos = kIPos_;
}

void CommandPltfMoveTo::ReadXMLSpecific(tinyxml2::XMLElement const* element, bool quiet) {
    try {
        float x = 0.0f;
        float y = 0.0f;
        float heading = 0.0f;
        // A target that is missing or not a number would drive to a pose
        // nobody gave.
        if (!Number(element, "X", x) || !Number(element, "Y", y) || !Number(element, "Heading", heading)) {
            valid = false;
            Log::addError("ERROR - IPO: Could not read MoveTo command");
            return;
        }
        target = Pose(x, y, static_cast<float>(heading * RadiansPerDegree));
        // Percentages of the maximum speeds: more would only cut the ramp short.
        velocityLinear = std::clamp(QueryFloat(element, "Velocity_lin", 0.0f), -100.0f, 100.0f);
        velocityAngular = std::clamp(QueryFloat(element, "Velocity_ang", 0.0f), -100.0f, 100.0f);
        valid = true;
        if (!quiet) {
            Log::instance()->addInternal(LogLevel::INFO, "   Nr. %d: %s", QueryInt(element, "Nr", 0), ToString());
        }
    } catch (std::exception const&) {
        valid = false;
        Log::addError("ERROR - IPO: Could not read MoveTo command");
    }
}

std::string CommandPltfMoveTo::ToString() {
    char text[200];
    std::snprintf(text, sizeof(text), "CommandPltfMoveTo Target-Position: (%0.2f, %0.2f) -Heading: %0.2f ",
                  static_cast<double>(target.x), static_cast<double>(target.y), target.heading * DegreesPerRadian);
    return text + LinksText();
}

float CommandPltfMoveTo::FoldDegrees(double degrees) {
    float folded = std::fmod(static_cast<float>(degrees), 360.0f);
    if (std::fabs(folded) > 180.0f) {
        folded -= 360.0f * (folded > 0.0f ? 1.0f : -1.0f);
    }
    return folded;
}

double CommandPltfMoveTo::OrientationError(Pose const& mapPose, bool towardsGoal) const {
    double direction = target.heading * DegreesPerRadian;
    if (towardsGoal) {
        double const dx = goals.front().x - mapPose.x;
        double const dy = goals.front().y - mapPose.y;
        double const length = std::hypot(dx, dy);
        direction = length > 0.0 ? std::atan2(dy / length, dx / length) * DegreesPerRadian : 0.0;
    }
    float const heading = FoldDegrees(static_cast<float>(mapPose.heading * DegreesPerRadian));
    return FoldDegrees(direction - heading);
}

double CommandPltfMoveTo::PositionError(Pose const& mapPose) const {
    Pose const& goal = goals.empty() ? target : goals.front();
    double const dx = goal.x - mapPose.x;
    double const dy = goal.y - mapPose.y;
    double const dz = goal.z - mapPose.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

void CommandPltfMoveTo::TurnController(double error, int cycleTimeMs, float override, float* velocity) {
    double const u = kPOri * error + (cycleTimeMs / 2.0) * kIOri * (error + previousOrientationError);
    previousOrientationError = error;
    double const n = std::min(std::fabs(u), 1.0);
    double const sign = error > 0.0 ? 1.0 : (error < 0.0 ? -1.0 : 0.0);
    velocity[2] = static_cast<float>(sign * n * override / 100.0 * velocityAngular / 100.0);
}

void CommandPltfMoveTo::DriveController(double error, int cycleTimeMs, float override, float* velocity) {
    double const u = kPPos * error + (cycleTimeMs / 2.0) * kIPos * (error + previousPositionError);
    previousPositionError = error;
    double const n = std::clamp(u / 0.15, 0.0, 1.0);
    velocity[0] = static_cast<float>(override * n / 100.0 * velocityLinear / 100.0);
}

bool CommandPltfMoveTo::CheckStraightPath(Vector3 const& goal, float radius, std::vector<Vector3> const& contour) {
    double const length = std::hypot(goal.x, goal.y);
    if (length <= 1e-4) {
        return true; // a goal at the platform's own position is in reach
    }
    // The corridor: one side along the path, the other across it.
    Vector3 const normal(static_cast<float>(-goal.y / length) * radius, static_cast<float>(goal.x / length) * radius,
                         0.0f);
    Vector3 const corner = Vector3(0.0f, 0.0f, 0.0f) - normal;
    Vector3 const along = goal;
    Vector3 const across = normal * 2.0f;
    float const alongSquared = Vector3::Dot(along, along);
    float const acrossSquared = Vector3::Dot(across, across);
    for (Vector3 const& point : contour) {
        Vector3 const offset = point - corner;
        float const a = Vector3::Dot(offset, along);
        float const b = Vector3::Dot(offset, across);
        if (a > 0.0f && a < alongSquared && b > 0.0f && b < acrossSquared) {
            return false;
        }
    }
    return true;
}

void CommandPltfMoveTo::ReportGoals(int passedCount) {
    if (interpreter == nullptr) {
        return;
    }
    if (IntermediateGoalsCallback const callback = interpreter->intermediateGoalsCallback.load()) {
        std::vector<Pose> all;
        if (passedCount >= 0) {
            all = passed;
            all.insert(all.end(), goals.begin(), goals.end());
        }
        callback(std::move(all), passedCount);
    }
}

float CommandPltfMoveTo::Clearance() const {
    float const body = host->PlatformRadius();
    float const safety = host->InnerSafetyRadius();
    return std::isfinite(body) ? std::max(safety, body) : safety;
}

void CommandPltfMoveTo::ReevaluateIntermediateGoals(Pose const& mapPose) {
    m_LegChecked = false;
    host->LatestContour(m_Contour);
    float const radius = Clearance();
    double const c = std::cos(-mapPose.heading);
    double const s = std::sin(-mapPose.heading);
    std::deque<Pose> behind;
    while (!goals.empty()) {
        Pose const goal = goals.back();
        goals.pop_back();
        double const dx = goal.x - mapPose.x;
        double const dy = goal.y - mapPose.y;
        Vector3 const local(static_cast<float>(c * dx - s * dy), static_cast<float>(s * dx + c * dy),
                            goal.z - mapPose.z);
        if (CheckStraightPath(local, radius, m_Contour)) {
            goals.assign(1, goal);
            goals.insert(goals.end(), behind.begin(), behind.end());
            ReportGoals(static_cast<int>(passed.size()));
            m_Blocked = false;
            return;
        }
        behind.push_front(goal);
    }
    m_Blocked = true;
    replan = true;
}

void CommandPltfMoveTo::Init() {
    CommandPltf::Init();
    m_Planning = false;
    replan = false;
    goals.clear();
    passed.clear();
}

void CommandPltfMoveTo::ResetProgress() {
    m_Blocked = false;
    m_ReplansWithoutProgress = 0;
    m_MsWithoutProgress = 0.0;
    m_ClosestDistance = -1.0; // none measured yet
    m_MsSincePlanningLine = 0.0;
    m_ProgressSincePlanningLine = true;
}

void CommandPltfMoveTo::TrackProgress(Pose const& mapPose, int cycleTimeMs) {
    double const dx = target.x - mapPose.x;
    double const dy = target.y - mapPose.y;
    double const distance = std::hypot(dx, dy);
    if (m_ClosestDistance < 0.0 || distance < m_ClosestDistance - ProgressDistance) {
        m_ClosestDistance = distance;
        m_ReplansWithoutProgress = 0;
        m_MsWithoutProgress = 0.0;
        m_ProgressSincePlanningLine = true;
        return;
    }
    m_MsWithoutProgress += std::max(cycleTimeMs, 0);
    m_MsSincePlanningLine += std::max(cycleTimeMs, 0);
}

std::string CommandPltfMoveTo::ReplanLimitReached() const {
    if (m_ReplansWithoutProgress <= MaxReplansWithoutProgress || m_MsWithoutProgress < MaxMsWithoutProgress) {
        return {};
    }
    char text[300];
    std::snprintf(text, sizeof(text),
                  "CommandPltfMoveTo: No progress towards (%0.2f, %0.2f) in %d replans over %.0f s: %s! Aborting "
                  "mission!",
                  static_cast<double>(target.x), static_cast<double>(target.y), m_ReplansWithoutProgress,
                  m_MsWithoutProgress / 1000.0,
                  m_Blocked ? "no route goal in straight reach inside the safety corridor"
                            : "the platform does not move");
    return text;
}

int CommandPltfMoveTo::StopMission(std::string const& warning) {
    Log::addWarn(warning);
    m_Planning = false;
    firstCycle = true;
    if (interpreter != nullptr) {
        interpreter->Stop(IPOPltf::MOVETO, "");
    }
    return EndOfMission;
}

int CommandPltfMoveTo::Interpolate(int cycleTimeMs, float override, DataTypes::RobotState* state) {
    if (host == nullptr) {
        return Continue;
    }
    float* const velocity = state->platformVelocity;
    Pose const mapPose = state->platformPoseNavigation;
    if (firstCycle) {
        ResetProgress();
    }
    TrackProgress(mapPose, cycleTimeMs);
    if ((firstCycle || replan) && !m_Planning) {
        if (!host->IsSlamActive()) {
            return StopMission("CommandPLtfMoveTo: MoveTo Command is only available if mapping is active!");
        }
        // A pose the navigation has not found in its map is nowhere to steer from.
        if (!host->IsPoseInMapKnown()) {
            return StopMission("CommandPLtfMoveTo: The platform's pose in the map is not known! Aborting mission!");
        }
        if (!firstCycle) {
            ++m_ReplansWithoutProgress;
            std::string const reason = ReplanLimitReached();
            if (!reason.empty()) {
                goals.clear();
                ReportGoals(-1);
                passed.clear();
                return StopMission(reason);
            }
        }
        stallCounter = 0;
        goals.clear();
        if (replan) {
            if (!passed.empty() &&
                (passed.back().x != mapPose.x || passed.back().y != mapPose.y || passed.back().z != mapPose.z)) {
                passed.push_back(mapPose);
            }
        } else {
            passed.clear();
        }
        if (PositionError(mapPose) > ArrivalDistance) {
            // Replans that make no progress repeat the line only now and then.
            if (m_ProgressSincePlanningLine || m_MsSincePlanningLine >= PlanningLineEveryMs) {
                Log::instance()->addInternal(LogLevel::INFO,
                                             "CommandPLtfMoveTo:  Planning sequence of intermediate positions to "
                                             "reach (%0.2f, %0.2f)@%0.2f from (%0.2f, %0.2f)@%0.2f",
                                             target.x, target.y, target.heading * DegreesPerRadian, mapPose.x,
                                             mapPose.y, mapPose.heading * DegreesPerRadian);
                m_ProgressSincePlanningLine = false;
                m_MsSincePlanningLine = 0.0;
            }
            // The route is planned off the cycle; the platform waits for it.
            // The planner thickens the walls by half the width on each side:
            // twice the clearance keeps the platform's centre that far from
            // every mapped wall, and so its body clear of them however it
            // is turned.
            host->RequestRoute(mapPose, target, 2.0f * Clearance());
            m_Planning = true;
        }
        firstCycle = false;
        replan = false;
    }
    if (m_Planning) {
        std::deque<Pose> route;
        if (!host->TakeRoute(route)) {
            velocity[0] = 0.0f;
            velocity[2] = 0.0f;
            return Continue;
        }
        m_Planning = false;
        if (route.empty()) {
            goals.clear();
            ReportGoals(-1);
            passed.clear();
            return StopMission("CommandPltfMoveTo: No path to target location found! Aborting mission!");
        }
        goals = std::move(route);
        ReevaluateIntermediateGoals(mapPose);
    }

    if (goals.empty() && !replan) {
        double const error = OrientationError(mapPose, false);
        if (std::fabs(error) <= HeadingTolerance) {
            Log::addInfo("CommandPLtfMoveTo: Target pose reached!");
            velocity[0] = 0.0f;
            velocity[2] = 0.0f;
            firstCycle = true;
            return successors[0];
        }
        velocity[0] = 0.0f;
        TurnController(error, cycleTimeMs, override, velocity);
    } else if (!goals.empty()) {
        double const error = OrientationError(mapPose, true);
        if (std::fabs(error) > HeadingTolerance) {
            velocity[0] = 0.0f;
            TurnController(error, cycleTimeMs, override, velocity);
        } else {
            velocity[2] = 0.0f; // on course: no turn left over from before
        }
        if (std::fabs(error) < DriveBelow && !m_LegChecked) {
            // Turned onto its leg, the platform sees along it: a wall the
            // plan did not know of yet (the map grows as the platform goes)
            // shows in the contour before the platform reaches it.
            Pose const front = goals.front();
            ReevaluateIntermediateGoals(mapPose);
            m_LegChecked = true;
            if (goals.empty() || goals.front().x != front.x || goals.front().y != front.y) {
                // Planned again from here in the next cycle, or a goal
                // farther on to turn to.
                velocity[0] = 0.0f;
                velocity[2] = 0.0f;
                return Continue;
            }
        }
        if (std::fabs(error) < DriveBelow) {
            double const distance = PositionError(mapPose);
            if (distance > GoalDistance) {
                DriveController(distance, cycleTimeMs, override, velocity);
            } else {
                Log::addInfo("CommandPLtfMoveTo: Intermediate goal reached!");
                m_ReplansWithoutProgress = 0;
                m_MsWithoutProgress = 0.0;
                m_ProgressSincePlanningLine = true;
                passed.push_back(goals.front());
                goals.pop_front();
                // The leg to the next goal, the last one included, is looked
                // at again once the platform has turned onto it.
                m_LegChecked = false;
                if (goals.size() > 1) {
                    ReevaluateIntermediateGoals(mapPose);
                }
                velocity[0] = 0.0f;
                velocity[2] = 0.0f;
                if (goals.empty()) {
                    Log::addInfo("CommandPLtfMoveTo: Target position reached!");
                }
            }
        }
    } else {
        // No goal in straight reach: at rest until the next plan.
        velocity[0] = 0.0f;
        velocity[2] = 0.0f;
    }

    Pose const& odometry = state->platformPoseOdometry;
    if (odometry.heading == lastOdometry.heading && odometry.x == lastOdometry.x && odometry.y == lastOdometry.y &&
        odometry.z == 0.0f) {
        if (++stallCounter > 4) {
            replan = true;
        }
    } else {
        stallCounter = 0;
    }
    lastOdometry.heading =
        static_cast<float>(static_cast<float>(odometry.heading * DegreesPerRadian) * RadiansPerDegree);
    lastOdometry.x = odometry.x;
    lastOdometry.y = odometry.y;
    return Continue;
}

} // namespace Tarvik::ProgramsPltf
