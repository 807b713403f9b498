#pragma once
// What the line and the circle share: five channels with a speed profile
// each, 0 the travel of the tool centre point, 1 the rotation angle of the
// orientation about one fixed axis (base frame), 2 to 4 the external axes E1
// to E3. The channel that needs the most time at its constant speed (the
// longest channel) sets the element's time; every channel follows its
// normalised progress, so all start and stop together.
//
// Blending cuts at most a third of the travel off each end. The orientation
// and the external axes are cut by the same fractions of their travel, and
// not at all when the travel is not longer than 0.001 mm.
//
// The derived element supplies the shape of the travel: its length, where
// the cuts fall and the position at a given progress.

#include "trajectory/PathBasicCurve.h"
#include "trajectory/PathElement.h"

#include "foundation/RobotState.h"
#include "foundation/Vector3.h"

#include <limits>
#include <string>

namespace Tarvik::Programs {

class PathElementCartesianBase : public PathElementMainBase {
public:
    static constexpr int ChannelCount = 5;

    using PathElementMainBase::PathElementMainBase;

    // Channel 0 takes vel; orientation and external axes cruise at their own
    // largest speeds (the orientation at most at the speed LimitOrientationSpeed
    // set). velStart and velEnd (0 to vel) set the speeds at both ends, every
    // channel at the same share of its cruise speed. Acceleration and jerk
    // are scaled by accFactor.
    void Init(DataTypes::RobotState const& target_, float vel_, float velStart_, float velEnd_, float accFactor, float,
              float) override;
    // Before Init: the orientation turns no faster than `degreesPerSecond`
    // (below its own largest speed), where a joint would.
    void LimitOrientationSpeed(float degreesPerSecond) { orientationSpeedLimit = degreesPerSecond; }
    void PrepareGeometry(DataTypes::RobotState& start_, float distStart, float distEnd,
                         DataTypes::RobotState& end) override;
    // Plans the five profiles. A failing profile is logged and its exception
    // passed on; a channel that has to move without a speed is refused so.
    void PrepareAcceleration() override;
    bool GetPosition(float tMs, DataTypes::RobotState& state) const override;
    // The speed of channel 0, stretched to the element's time.
    float GetVel() const override;
    // After PrepareAcceleration: the tool's speed where the element starts
    // and where it ends, which its blends meet.
    float GetStartVel() const { return TravelSpeedAtEnd(false); }
    float GetEndVel() const { return TravelSpeedAtEnd(true); }
    // After PrepareGeometry, before PrepareAcceleration: the tool's speed
    // while the element cruises (below vel where another channel sets its
    // time); the highest tool speed it can reach at one end from `from` at
    // the other within its own distance and accelerations (speeding up and
    // slowing down alike); and the tool speeds it is to start and end at,
    // every channel at the same share of its cruise speed.
    float ToolCruise() const;
    float ReachableToolSpeed(float from) const;
    void SetEndToolSpeeds(float start, float end);
    // The tool speeds Init asked for at the start and the end, at most the
    // tool's cruise speed.
    float AskedStartToolSpeed() const { return AskedToolSpeed(curves[0].velStart); }
    float AskedEndToolSpeed() const { return AskedToolSpeed(curves[0].velEnd); }
    float GetDuration() const override { return curves[longestIndex].GetDurationInMs(); }
    bool IsTimeInRange(float tMs) const override { return tMs >= 0.0f && tMs < durations[longestIndex]; }
    std::string ToString() const override;
    // The profiles keep their own debug flags off.
    void SetDebugFlag(bool flag) override { debugFlag = flag; }

    // Each channel's time at its full speed, ms; they fill distances, the
    // rotation and the shape's own members as a side effect.
    virtual float GetDurationTranslation() = 0;
    virtual float GetDurationOri();
    float GetDurationExt(int axis);

    DataTypes::RobotState target; // after PrepareGeometry the end cut
    DataTypes::RobotState start;  // after the start cut, set by PrepareGeometry
    PathBasicCurve curves[ChannelCount];
    // 0 the length of the travel (mm), 1 the rotation angle (degrees, 0 to
    // 180), 2 to 4 the absolute travel of each external axis.
    float distances[ChannelCount]{};
    // ms: constant-speed estimates after PrepareGeometry, profile durations
    // after PrepareAcceleration.
    float durations[ChannelCount]{};
    DataTypes::Vector3 rotationAxis; // unit, base frame: carries the start orientation onto the target's
    float extTarget[3]{};
    float extStart[3]{};
    float extSign[3]{}; // 1, -1 or 0
    // After PrepareGeometry: the travel (mm) cut off at the start and at the
    // end for the blends, along which those blends replace the element.
    float cutStart{0.0f};
    float cutEnd{0.0f};
    int longestIndex{0};
    float orientationSpeedLimit{std::numeric_limits<float>::infinity()}; // degrees/s

protected:
    float TravelSpeedAtEnd(bool atEnd) const;
    float AskedToolSpeed(float travelSpeed) const;
    // The element's name in log lines and ToString, e.g. "PathElementLine".
    virtual char const* LogName() const = 0;
    // The shorter name of the longest-channel debug line, e.g. "Line".
    virtual char const* ShortName() const = 0;
    // The cut points of the travel: distStart after the start and distEnd
    // before the end of the uncut length (fractionStart and fractionEnd of
    // it). distances[0] already holds the length between them; the shape
    // sets dirStart and dirEnd (and may zero distances[0] when the cut
    // travel has no direction).
    virtual void CutTravel(float distStart, float distEnd, double fractionStart, double fractionEnd,
                           DataTypes::Vector3& cutStart, DataTypes::Vector3& cutEnd) = 0;
    // The tool position at progress f (0 at the start cut, 1 at the end cut).
    virtual DataTypes::Vector3 TravelPosition(float f) const = 0;
    // Called when sampling outside the element's time, before the end is written.
    virtual void EndReached() const {}
};

} // namespace Tarvik::Programs
