#pragma once
// The main element of a circular motion command: the tool centre point runs
// on an arc of the command's circle, the orientation turns at a uniform rate
// about one fixed axis (base frame) from the start to the target orientation,
// and the external axes E1 to E3 move in a straight line to their targets.
//
// Five channels with a speed profile each: 0 the arc length, 1 the
// orientation angle, 2 to 4 the external axes. As on the line, the channel
// with the longest constant-speed time sets the element's time and the others
// follow its progress; blending cuts at most a third of the arc off each end.
//
// The circle is shared with the command (CircleParameters). Sampling stores
// the circle angle reached in it, so that an interrupted circle can be
// resumed; that is the only thing GetPosition writes besides its output.

#include "motion/path/CircleParameters.h"
#include "motion/path/PathBasicCurve.h"
#include "motion/path/PathElement.h"

#include "foundation/RobotState.h"
#include "foundation/Vector3.h"

#include <memory>
#include <string>

namespace Tarvik::Programs {

class PathElementCircular : public PathElementMainBase {
public:
    static constexpr int ChannelCount = 5;

    PathElementCircular(int cmdIndex_, int nextCmdIndex_, std::shared_ptr<CircleParameters> circleParameters_);

    std::string GetType() const override { return "Circular"; }
    // The arc takes vel; orientation and external axes cruise at their own
    // largest speeds. velStart and velEnd (0 or vel) choose standstill or
    // cruise speed at both ends of every channel alike.
    void Init(DataTypes::RobotState const& target_, float vel_, float velStart_, float velEnd_, float accFactor, float,
              float) override;
    // Throws std::runtime_error when the circle gives no tangent.
    void PrepareGeometry(DataTypes::RobotState& start_, float distStart, float distEnd,
                         DataTypes::RobotState& end) override;
    void PrepareAcceleration() override;
    bool GetPosition(float tMs, DataTypes::RobotState& out) const override;
    // The arc speed, stretched to the element's time.
    float GetVel() const override;
    float GetDuration() const override { return curves[longestIndex].GetDurationInMs(); }
    bool IsTimeInRange(float tMs) const override { return tMs >= 0.0f && tMs < durations[longestIndex]; }
    std::string ToString() const override;
    // The profiles keep their own debug flags off.
    void SetDebugFlag(bool flag) override { debugFlag = flag; }

    // Each channel's time at its full speed, ms; they fill distances and the
    // rotation as a side effect.
    float GetDurationTranslation();
    float GetDurationOri();
    float GetDurationExt(int axis);

    std::shared_ptr<CircleParameters> circleParameters;
    double startAngle{0.0}; // circle angle after the start cut, radians
    double endAngle{0.0};   // circle angle before the end cut, radians
    int longestIndex{0};
    PathBasicCurve curves[ChannelCount];
    // 0 the arc length (mm), 1 the orientation angle (degrees), 2 to 4 the
    // absolute travel of each external axis.
    float distances[ChannelCount]{};
    // ms: constant-speed estimates after PrepareGeometry, profile durations
    // after PrepareAcceleration.
    float durations[ChannelCount]{};
    float extTarget[3]{};
    float extStart[3]{};
    float extSign[3]{};              // 1, -1 or 0
    DataTypes::RobotState start;     // after the start cut
    DataTypes::RobotState target;    // the command's target, after PrepareGeometry the end cut
    DataTypes::Vector3 rotationAxis; // unit, base frame
    float rotationAngle{0.0f};       // degrees
};

} // namespace Tarvik::Programs
