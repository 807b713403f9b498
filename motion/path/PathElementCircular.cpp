/*
 * Plans and plays back a circular arc on which orientation and three external axes move in step
 * with the path. Channel 0 is the arc, channel 1 the rotation, and the channels from 2 on are the
 * external axes. Init sets target and limits, PrepareGeometry measures the channels and cuts both
 * ends for blending, PrepareAcceleration builds the speed profiles, and GetPosition then samples
 * them; the calls must come in this order. During playback only the channel with the longest
 * estimated duration is timed, and its progress drives all others.
 */
#include "motion/path/PathElementCircular.h"

#include "motion/path/PathElementTools.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

namespace Tarvik::Programs {

using DataTypes::Matrix44;
using DataTypes::RobotState;
using DataTypes::Vector3;

namespace {

constexpr int ExtJoint = 6; // joint index of external axis E1

} // namespace

PathElementCircular::PathElementCircular(int cmdIndex_, int nextCmdIndex_,
                                         std::shared_ptr<CircleParameters> circleParameters_)
    : PathElementMainBase(cmdIndex_, nextCmdIndex_), circleParameters(std::move(circleParameters_)) {}

// Velocities are taken as given; accFactor scales only the acceleration and its increase. The last
// two parameters are not used for an arc.
void PathElementCircular::Init(RobotState const& target_, float vel_, float velStart_, float velEnd_, float accFactor,
                               float, float) {
    target = target_;
    for (int i = 0; i < 3; ++i) {
        extTarget[i] = target.posJointSetPoint[ExtJoint + i];
    }

    PathBasicCurve& arc = curves[0];
    arc.vel = vel_;
    arc.velStart = velStart_;
    arc.velEnd = velEnd_;
    arc.acc = accCart * accFactor;
    arc.accInc = accIncCart * accFactor;

    PathBasicCurve& orientation = curves[1];
    orientation.vel = velOri;
    // The arc's start and end velocities cannot be used for an angle, so only their sign is taken
    // over and applied to the orientation's own velocity. The external axes do the same.
    orientation.velStart = signumLocal(velStart_) * velOri;
    orientation.velEnd = signumLocal(velEnd_) * velOri;
    orientation.acc = accOri * accFactor;
    orientation.accInc = accIncOri * accFactor;

    for (int i = 0; i < 3; ++i) {
        PathBasicCurve& axis = curves[2 + i];
        float const axisVel = jointVel[ExtJoint + i];
        axis.vel = axisVel;
        axis.velStart = signumLocal(velStart_) * axisVel;
        axis.velEnd = signumLocal(velEnd_) * axisVel;
        axis.acc = jointAcc[ExtJoint + i] * accFactor;
        axis.accInc = jointAccInc[ExtJoint + i] * accFactor;
    }
}

// The angle is signed by the direction of travel, the length is not: -1.5 rad on a radius of 100
// gives 150. Like the two methods below, it also stores its distance, which PrepareGeometry relies
// on.
float PathElementCircular::GetDurationTranslation() {
    distances[0] = static_cast<float>(std::fabs(circleParameters->m_Angle) * circleParameters->m_Radius);
    return Detail::EstimateMs(distances[0], curves[0].vel);
}

float PathElementCircular::GetDurationOri() {
    rotationAngle = 0.0f;
    // R with R·S = T, so that the axis lies in the base frame.
    Matrix44 const rotation = start.posCartRobot.Inverse() * target.posCartRobot;
    rotation.GetAxisAngle(rotationAxis, rotationAngle);
    distances[1] = rotationAngle;
    return Detail::EstimateMs(distances[1], curves[1].vel);
}

// Distance and direction are kept apart because the profiles work with positive lengths. A move
// from 50 to 20 gives distance 30 and a negative sign.
float PathElementCircular::GetDurationExt(int axis) {
    float const d = extTarget[axis] - extStart[axis];
    distances[2 + axis] = std::fabs(d);
    extSign[axis] = signumLocal(d);
    return Detail::EstimateMs(distances[2 + axis], curves[2 + axis].vel);
}

// start_ and end are also results: they receive the poses and external positions where the
// shortened arc begins and ends, so that neighbouring blends can join there.
void PathElementCircular::PrepareGeometry(RobotState& start_, float distStart, float distEnd, RobotState& end) {
    start = start_;
    for (int i = 0; i < 3; ++i) {
        extStart[i] = start.posJointSetPoint[ExtJoint + i];
    }

    durations[0] = GetDurationTranslation();
    durations[1] = GetDurationOri();
    for (int i = 0; i < 3; ++i) {
        durations[2 + i] = GetDurationExt(i);
    }

    // Chosen once, from the uncut channels: the cuts shorten all alike.
    float longest = 0.0f;
    if (durations[0] > 0.0f) {
        longestIndex = 0;
        longest = durations[0];
    }
    for (int i = 1; i < ChannelCount; ++i) {
        // A tie keeps the lower channel, so the arc wins against an equally long rotation.
        if (durations[i] > longest) {
            longestIndex = i;
            longest = durations[i];
        }
    }
    if (debugFlag) {
        Detail::Debug("Circle: longest is %d with %lf ms", longestIndex, static_cast<double>(longest));
    }

    // The blend takes at most a third of the arc at each end.
    float const length = distances[0];
    // For a length of 90 the limit is 30. A distStart of 40 becomes 30 and a distEnd of 10 stays,
    // which makes the fractions 1/3 and 1/9 and leaves 5/9 of the arc.
    float const third = length / 3.0f;
    if (third < distStart) {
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
    // For a rotation in place or a tiny arc the fractions stay 0, which avoids dividing by a
    // length near zero; orientation and external axes then keep their full travel.
    if (static_cast<double>(length) > 0.001) {
        fractionStart = static_cast<double>(distStart) / length;
        fractionEnd = static_cast<double>(distEnd) / length;
    }
    double const fractionKept = 1.0 - fractionStart - fractionEnd;

    double const sweep = circleParameters->m_Angle;
    // The sign of the sweep carries through. With the fractions 1/3 and 1/9, a sweep of -90
    // degrees runs from -30 to -80.
    startAngle = sweep * fractionStart;
    endAngle = sweep * (1.0 - fractionEnd);
    Vector3 const pA = circleParameters->CalculatePosition(startAngle);
    Vector3 const pB = circleParameters->CalculatePosition(endAngle);
    distances[0] = length - distStart - distEnd;
    dirStart = circleParameters->CalculateDirection(startAngle);
    dirEnd = circleParameters->CalculateDirection(endAngle);

    Matrix44 r0 = start.posCartRobot;
    // Must use the full rotation angle, so it comes before the angle is reduced to the kept part
    // in the next statement.
    r0.RotateAxisAngle(rotationAxis, static_cast<float>(fractionStart * rotationAngle));
    rotationAngle = static_cast<float>(fractionKept * rotationAngle);
    distances[1] = rotationAngle;
    Matrix44 r1 = r0;
    r1.RotateAxisAngle(rotationAxis, rotationAngle);

    r0.SetTranslation(pA);
    r1.SetTranslation(pB);
    start_.posCartRobot = r0;
    end.posCartRobot = r1;
    start_.UpdateABC();
    end.UpdateABC();

    for (int i = 0; i < 3; ++i) {
        double const travel = distances[2 + i];
        // With travel from 50 to 20 and the fractions 1/3 and 1/9, the start moves to 40 and the
        // target to about 23.3. The distance left is 30 times 5/9, about 16.7, which matches the
        // two new ends.
        extStart[i] += static_cast<float>(travel * fractionStart * extSign[i]);
        extTarget[i] -= static_cast<float>(travel * extSign[i] * fractionEnd);
        distances[2 + i] = static_cast<float>(travel * fractionKept);
        start_.posJointSetPoint[ExtJoint + i] = extStart[i];
        end.posJointSetPoint[ExtJoint + i] = extTarget[i];
    }

    // From here on the element knows only the shortened motion, and GetPosition interpolates from
    // this start.
    start = start_;
    target = end;
    for (int i = 0; i < ChannelCount; ++i) {
        curves[i].length = distances[i];
    }

    if (debugFlag) {
        Detail::Debug("PathElementCircular Smoothing: before %lf A=%lf, after %lf A=%lf",
                      static_cast<double>(distStart), static_cast<double>(start_.a), static_cast<double>(distEnd),
                      static_cast<double>(end.a));
    }
}

// Replaces the estimated durations by those of the finished profiles. A channel that fails is
// logged with its index and the exception goes on, so the caller must not use the element
// afterwards.
void PathElementCircular::PrepareAcceleration() {
    for (int i = 0; i < ChannelCount; ++i) {
        try {
            curves[i].PrepareAcceleration();
        } catch (std::exception const& e) {
            Detail::Error("PathElementCircular: Exception while preparing acceleration element %d: %s", i, e.what());
            throw;
        }
        durations[i] = curves[i].GetDurationInMs();
    }
    if (debugFlag) {
        Detail::DebugEmptyLine();
        Detail::Debug("PathElementCircular from %s to %s", start.posCartRobot.GetTranslation().ToString(),
                      target.posCartRobot.GetTranslation().ToString());
        Detail::Debug("%s", curves[0].ToString());
        Detail::DebugEmptyLine();
    }
}

// Returns true once the time is outside the element, false while it is under way. Only the pose
// and the external axes are written to out; the robot joints are left to the caller. Although
// const, it records the reached angle in the shared circle parameters.
bool PathElementCircular::GetPosition(float tMs, RobotState& out) const {
    if (!IsTimeInRange(tMs)) {
        // The end point exactly, where the next element begins.
        circleParameters->m_ReachedAngle = endAngle;
        out.posCartRobot = target.posCartRobot;
        out.UpdateABC();
        for (int i = 0; i < 3; ++i) {
            out.posJointSetPoint[ExtJoint + i] = extTarget[i];
        }
        return true;
    }
    // Progress along the longest channel, from 0 at the start to 1 at the end. Using one value for
    // all channels makes them finish together.
    float const f = curves[longestIndex].GetValue(tMs) / distances[longestIndex];

    // Never past the end of the arc, in either direction of travel.
    double angle = startAngle + (endAngle - startAngle) * f;
    // The larger angle is the end only for a positive sweep. Running from -30 to -80, a rounded
    // -80.01 has to be raised to -80, hence max.
    angle = circleParameters->m_Angle >= 0.0 ? std::min(angle, endAngle) : std::max(angle, endAngle);
    Vector3 const p = circleParameters->CalculatePosition(angle);
    circleParameters->m_ReachedAngle = angle;

    Matrix44 pose = start.posCartRobot;
    pose.RotateAxisAngle(rotationAxis, f * rotationAngle);
    pose.SetTranslation(p);
    out.posCartRobot = pose;
    out.UpdateABC();
    for (int i = 0; i < 3; ++i) {
        // The axis's own profile is not sampled here, only its length is used; sampling it would
        // let the axis arrive before the arc.
        out.posJointSetPoint[ExtJoint + i] = extStart[i] + extSign[i] * curves[2 + i].length * f;
    }
    return false;
}

// The arc is stretched to the longest channel's duration, so its speed drops in the same ratio:
// 100 reached in a 200 ms profile becomes 50 when the longest takes 400 ms. A duration near zero
// gives 0 instead of a division by it.
float PathElementCircular::GetVel() const {
    float const longest = curves[longestIndex].GetDurationInMs();
    if (longest <= 0.0001f) {
        return 0.0f;
    }
    return curves[0].velReached * (curves[0].GetDurationInMs() / longest);
}

std::string PathElementCircular::ToString() const {
    return "PathElementCircular from " + start.posCartRobot.GetTranslation().ToString() + " to " +
           target.posCartRobot.GetTranslation().ToString();
}

} // namespace Tarvik::Programs
