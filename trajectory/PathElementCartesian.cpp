/*
 * Moves the tool along its travel while the orientation and three external axes keep in step with
 * it. Init fills one speed profile per channel, PrepareGeometry measures the channels, picks the
 * one expected to take longest and cuts both ends by common fractions, and PrepareAcceleration
 * then plans the profiles. GetPosition samples only the longest channel's profile and applies the
 * fraction covered to all channels, so they start and arrive together. The tool-speed methods
 * convert between the speed of the tool and that of the longest channel.
 */
#include "trajectory/PathElementCartesian.h"

#include "trajectory/PathElementTools.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace Tarvik::Programs {

using DataTypes::Matrix44;
using DataTypes::RobotState;
using DataTypes::Vector3;

namespace {

constexpr int ExtJoint = 6; // joint index of external axis E1

} // namespace

// Reads the limits stored by SetMotionParameter, so that call has to come first. accFactor scales
// acceleration and jerk but not the speeds.
void PathElementCartesianBase::Init(RobotState const& target_, float vel_, float velStart_, float velEnd_,
                                    float accFactor, float, float) {
    target = target_;
    for (int i = 0; i < 3; ++i) {
        extTarget[i] = target.posJointSetPoint[ExtJoint + i];
    }

    // The other channels start and end at the same share of their speeds
    // as the travel.
    auto share = [&](float speed) { return vel_ > 0.0f ? std::clamp(speed / vel_, 0.0f, 1.0f) : signumLocal(speed); };
    PathBasicCurve& travel = curves[0];
    travel.vel = vel_;
    travel.velStart = velStart_;
    travel.velEnd = velEnd_;
    travel.acc = accCart * accFactor;
    travel.accInc = accIncCart * accFactor;

    PathBasicCurve& orientation = curves[1];
    float const turning = std::min(velOri, orientationSpeedLimit);
    orientation.vel = turning;
    // With vel_ 200 and velStart_ 50 the share is 0.25, so a turning speed of 40 starts at 10. A
    // share of 1 gives exactly the cruise speed.
    orientation.velStart = share(velStart_) * turning;
    orientation.velEnd = share(velEnd_) * turning;
    orientation.acc = accOri * accFactor;
    orientation.accInc = accIncOri * accFactor;

    for (int i = 0; i < 3; ++i) {
        PathBasicCurve& axis = curves[2 + i];
        float const axisVel = jointVel[ExtJoint + i];
        axis.vel = axisVel;
        axis.velStart = share(velStart_) * axisVel;
        axis.velEnd = share(velEnd_) * axisVel;
        axis.acc = jointAcc[ExtJoint + i] * accFactor;
        axis.accInc = jointAccInc[ExtJoint + i] * accFactor;
    }
}

// Besides returning the estimate it stores rotationAxis and the uncut angle, from which
// PrepareGeometry cuts; start and target have to be set before.
float PathElementCartesianBase::GetDurationOri() {
    // R with R·S = T, so that the axis lies in the base frame.
    Matrix44 const rotation = start.posCartRobot.Inverse() * target.posCartRobot;
    float angle = 0.0f;
    rotation.GetAxisAngle(rotationAxis, angle);
    distances[1] = angle;
    return Detail::EstimateMs(distances[1], curves[1].vel);
}

float PathElementCartesianBase::GetDurationExt(int axis) {
    float const d = extTarget[axis] - extStart[axis];
    // A profile rejects a negative length, so the direction is kept apart in extSign and put back
    // when a position is computed.
    extSign[axis] = signumLocal(d);
    distances[2 + axis] = std::fabs(d);
    return Detail::EstimateMs(distances[2 + axis], curves[2 + axis].vel);
}

void PathElementCartesianBase::PrepareGeometry(RobotState& start_, float distStart, float distEnd, RobotState& end) {
    start = start_;
    for (int i = 0; i < 3; ++i) {
        extStart[i] = start.posJointSetPoint[ExtJoint + i];
    }

    durations[0] = GetDurationTranslation();
    durations[1] = GetDurationOri();
    for (int i = 0; i < 3; ++i) {
        durations[2 + i] = GetDurationExt(i);
    }

    // The longest channel is chosen once, from the uncut channels: the cuts
    // below shorten all channels by the same fractions.
    float longest = 0.0f;
    // The comparisons are strict, so a tie goes to the lower index. With no positive estimate
    // longestIndex keeps its earlier value.
    if (durations[0] > 0.0f) {
        longestIndex = 0;
        longest = durations[0];
    }
    for (int i = 1; i < ChannelCount; ++i) {
        if (longest < durations[i]) {
            longestIndex = i;
            longest = durations[i];
        }
    }
    if (debugFlag) {
        Detail::Debug("%s: longest is %d with %lf ms", ShortName(), longestIndex, static_cast<double>(longest));
    }

    // The blend takes at most a third of the travel at each end.
    float const length = distances[0];
    // At least a third of the travel is left between the cuts. For a length of 90, a distStart of
    // 40 becomes 30 and a distEnd of 18 stays, which keeps 42.
    float const third = length / 3.0f;
    if (distStart > third) {
        if (debugFlag) {
            Detail::Debug("Limiting SplineCut distStart from %f to %f", distStart, third);
        }
        distStart = third;
    }
    if (distEnd > third) {
        if (debugFlag) {
            Detail::Debug("Limiting SplineCut distEnd from %f to %f", distEnd, third);
        }
        distEnd = third;
    }
    double fractionStart = 0.0;
    double fractionEnd = 0.0;
    cutStart = 0.0f;
    cutEnd = 0.0f;
    if (static_cast<double>(length) > 0.001) {
        fractionStart = static_cast<double>(distStart) / length;
        fractionEnd = static_cast<double>(distEnd) / length;
        cutStart = distStart;
        cutEnd = distEnd;
    }
    double const fractionKept = 1.0 - fractionStart - fractionEnd;

    Vector3 p0;
    Vector3 p1;
    distances[0] = length - distStart - distEnd;
    CutTravel(distStart, distEnd, fractionStart, fractionEnd, p0, p1);

    Matrix44 r0 = start.posCartRobot;
    // Needs the full angle, so it runs before distances[1] is shortened. With fractions of 1/3 and
    // 0.2, an angle of 45 starts at 15 and keeps 21.
    r0.RotateAxisAngle(rotationAxis, static_cast<float>(fractionStart * distances[1]));
    distances[1] = static_cast<float>(fractionKept * distances[1]);
    Matrix44 r1 = r0;
    r1.RotateAxisAngle(rotationAxis, distances[1]);

    r0.SetTranslation(p0);
    r1.SetTranslation(p1);
    start_.posCartRobot = r0;
    end.posCartRobot = r1;
    start_.UpdateABC();
    end.UpdateABC();

    for (int i = 0; i < 3; ++i) {
        double const travel = distances[2 + i];
        // An axis going from 100 to 40 with fractions of 1/3 and 0.2 now starts at 80, ends at 52
        // and keeps 28.
        extStart[i] += static_cast<float>(extSign[i] * travel * fractionStart);
        extTarget[i] -= static_cast<float>(extSign[i] * travel * fractionEnd);
        distances[2 + i] = static_cast<float>(travel * fractionKept);
        start_.posJointSetPoint[ExtJoint + i] = extStart[i];
        end.posJointSetPoint[ExtJoint + i] = extTarget[i];
    }

    // From here on start and target are the cut points, so another call without a new Init would
    // cut the shortened element again.
    start = start_;
    target = end;
    for (int i = 0; i < ChannelCount; ++i) {
        curves[i].length = distances[i];
    }

    if (debugFlag) {
        Detail::Debug("%s Smoothing: before %lf A=%lf, after %lf A=%lf", LogName(), static_cast<double>(distStart),
                      static_cast<double>(start_.a), static_cast<double>(distEnd), static_cast<double>(end.a));
    }
}

void PathElementCartesianBase::PrepareAcceleration() {
    for (int i = 0; i < ChannelCount; ++i) {
        try {
            curves[i].PrepareAcceleration();
        } catch (std::exception const& e) {
            Detail::Error("%s: Exception while preparing acceleration element %d: %s", LogName(), i, e.what());
            throw;
        }
        durations[i] = curves[i].GetDurationInMs();
    }
    if (debugFlag) {
        Detail::DebugEmptyLine();
        Detail::Debug("%s from %s to %s", LogName(), start.posCartRobot.GetTranslation().ToString(),
                      target.posCartRobot.GetTranslation().ToString());
        Detail::Debug("%s", curves[0].ToString());
        Detail::DebugEmptyLine();
    }
}

bool PathElementCartesianBase::GetPosition(float tMs, RobotState& state) const {
    if (!IsTimeInRange(tMs)) {
        // The end point exactly, where the next element begins.
        EndReached();
        state.posCartRobot = target.posCartRobot;
        state.UpdateABC();
        for (int i = 0; i < 3; ++i) {
            state.posJointSetPoint[ExtJoint + i] = extTarget[i];
        }
        return true;
    }
    // Progress from 0 to 1 along the longest channel. The other profiles are not sampled; their
    // channels just cover the same share of their distances.
    float const f = curves[longestIndex].GetValue(tMs) / distances[longestIndex];

    Vector3 const p = TravelPosition(f);
    Matrix44 pose = start.posCartRobot;
    pose.RotateAxisAngle(rotationAxis, f * distances[1]);
    pose.SetTranslation(p);
    state.posCartRobot = pose;
    state.UpdateABC();
    for (int i = 0; i < 3; ++i) {
        state.posJointSetPoint[ExtJoint + i] = extStart[i] + extSign[i] * curves[2 + i].length * f;
    }
    return false;
}

float PathElementCartesianBase::GetVel() const {
    float const longest = curves[longestIndex].GetDurationInMs();
    if (longest <= 0.0001f) {
        return 0.0f;
    }
    // The travel is spread over the longest channel's duration: 200 reached in a 500 ms travel
    // profile, with a longest of 1000 ms, gives 100.
    return curves[0].velReached * (curves[0].GetDurationInMs() / longest);
}

// Tool speed while the longest channel runs at its cruise speed. Turning by 90 degrees at 45
// degrees/s during 100 mm of travel gives 50 mm/s.
float PathElementCartesianBase::ToolCruise() const {
    if (longestIndex == 0) {
        return curves[0].vel;
    }
    float const along = distances[longestIndex];
    return along > 1e-6f ? curves[longestIndex].vel * distances[0] / along : 0.0f;
}

// Maps a share of the commanded travel speed onto the tool's cruise speed: 50 of 200 with a
// ToolCruise of 80 gives 20.
float PathElementCartesianBase::AskedToolSpeed(float travelSpeed) const {
    float const vel_ = curves[0].vel;
    float const cruise = ToolCruise();
    if (!(vel_ > 0.0f)) {
        return 0.0f;
    }
    return travelSpeed >= vel_ ? cruise : cruise * std::clamp(travelSpeed / vel_, 0.0f, 1.0f);
}

float PathElementCartesianBase::ReachableToolSpeed(float from) const {
    float const cruise = ToolCruise();
    if (!(cruise > 0.0f)) {
        return 0.0f;
    }
    PathBasicCurve const& longest = curves[longestIndex];
    if (std::fabs(longest.length) < 0.01f) {
        // Not planned: the element takes no time, and the speed cannot change along it.
        return std::min(from, cruise);
    }
    float const share = std::clamp(from / cruise, 0.0f, 1.0f);
    // The ramp is calculated in the longest channel's units and converted back: with a cruise of
    // 50 and a channel speed of 40, reaching 30 means a tool speed of 37.5.
    float const reached = longest.ReachableSpeed(share * longest.vel, longest.length);
    return reached >= longest.vel ? cruise : cruise * reached / longest.vel;
}

// Replaces the end speeds set by Init with one common share for each channel. It has to run before
// PrepareAcceleration to shape the profiles.
void PathElementCartesianBase::SetEndToolSpeeds(float start_, float end_) {
    float const cruise = ToolCruise();
    auto share = [cruise](float speed) {
        if (!(cruise > 0.0f)) {
            return 0.0f;
        }
        return speed >= cruise ? 1.0f : std::clamp(speed / cruise, 0.0f, 1.0f);
    };
    float const atStart = share(start_);
    float const atEnd = share(end_);
    for (PathBasicCurve& curve : curves) {
        // Exactly the cruise speed at a share of 1, as the profile's cases compare.
        curve.velStart = atStart >= 1.0f ? curve.vel : atStart * curve.vel;
        curve.velEnd = atEnd >= 1.0f ? curve.vel : atEnd * curve.vel;
    }
}

// Call it after PrepareAcceleration; on a profile not planned it is based on the asked speeds.
float PathElementCartesianBase::TravelSpeedAtEnd(bool atEnd) const {
    PathBasicCurve const& longest = curves[longestIndex];
    // The speed the profile really has there, which a distance too short
    // for the asked one leaves different from it.
    float const end = atEnd ? longest.EndSpeed() : longest.StartSpeed();
    if (longestIndex == 0) {
        return end;
    }
    float const along = distances[longestIndex];
    return along > 1e-6f ? end * distances[0] / along : 0.0f;
}

std::string PathElementCartesianBase::ToString() const {
    return std::string(LogName()) + " from " + start.posCartRobot.GetTranslation().ToString() + " to " +
           target.posCartRobot.GetTranslation().ToString();
}

} // namespace Tarvik::Programs
