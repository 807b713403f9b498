#pragma once
// The main element of a Cartesian motion command that is not a circle: the
// tool centre point moves on a straight line from the start pose to the target
// pose while the orientation turns about one fixed axis (base frame) and up to
// three external axes move along.
//
// Five channels, each with its own speed profile and limits: 0 the
// translation, 1 the rotation angle, 2 to 4 the external axes E1 to E3. The
// channel that needs the most time at its constant speed (the longest channel)
// sets the element's time; every channel follows its normalised progress, so
// all start and stop together and the tool stays on the line.
//
// Blending cuts at most a third of the line's length off each end. The
// orientation and the external axes are cut by the same fractions of their
// travel, and not at all on a line not longer than 0.001 mm.

#include "motion/path/PathBasicCurve.h"
#include "motion/path/PathElement.h"

#include "foundation/RobotState.h"
#include "foundation/Vector3.h"

#include <string>

namespace Tarvik::Programs {

class PathElementLine : public PathElementMainBase {
public:
    static constexpr int ChannelCount = 5;

    PathElementLine(int cmdIndex_, int nextCmdIndex_);

    std::string GetType() const override { return "Line"; }
    // The translation takes vel; orientation and external axes cruise at their
    // own largest speeds. velStart and velEnd (0 or vel) choose standstill or
    // cruise speed at the two ends of every channel alike. Acceleration and
    // jerk are scaled by accFactor.
    void Init(DataTypes::RobotState const& target_, float vel_, float velStart_, float velEnd_, float accFactor, float,
              float) override;
    void PrepareGeometry(DataTypes::RobotState& start_, float distStart, float distEnd,
                         DataTypes::RobotState& end) override;
    // Plans the five profiles. A failing profile is logged and its exception
    // passed on; a channel that has to move without a speed is refused so.
    void PrepareAcceleration() override;
    bool GetPosition(float tMs, DataTypes::RobotState& state) const override;
    // The translation speed, stretched to the element's time.
    float GetVel() const override;
    float GetDuration() const override { return curves[longestIndex].GetDurationInMs(); }
    bool IsTimeInRange(float tMs) const override { return tMs >= 0.0f && tMs < durations[longestIndex]; }
    std::string ToString() const override;
    // The profiles keep their own debug flags off.
    void SetDebugFlag(bool flag) override { debugFlag = flag; }

    // Each channel's time at its full speed, ms; they fill distances and the
    // directions as a side effect.
    float GetDurationTranslation();
    float GetDurationOri();
    float GetDurationExt(int axis);

    DataTypes::RobotState target; // after PrepareGeometry the shortened end point
    DataTypes::RobotState start;  // the shortened start point, set by PrepareGeometry
    PathBasicCurve curves[ChannelCount];
    // 0 the line's length (mm), 1 the rotation angle (degrees, 0 to 180), 2 to
    // 4 the absolute travel of each external axis.
    float distances[ChannelCount]{};
    // ms: constant-speed estimates after PrepareGeometry, profile durations
    // after PrepareAcceleration.
    float durations[ChannelCount]{};
    DataTypes::Vector3 direction;    // unit, start towards target; zero for a line up to 1e-4 mm
    DataTypes::Vector3 rotationAxis; // unit, base frame: carries the start orientation onto the target's
    float extTarget[3]{};
    float extStart[3]{};
    float extSign[3]{}; // 1, -1 or 0
    int longestIndex{0};
};

} // namespace Tarvik::Programs
