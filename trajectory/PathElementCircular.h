#pragma once
// The main element of a circular motion command: the tool centre point runs
// on an arc of the command's circle, the orientation turns at a uniform rate
// about one fixed axis (base frame) from the start to the target orientation,
// and the external axes E1 to E3 move in a straight line to their targets.
//
// The channels, their timing and the blend cuts are those of
// PathElementCartesianBase, with the arc length as channel 0.
//
// The circle is shared with the command (CircleParameters). Sampling stores
// the circle angle reached in it, so that an interrupted circle can be
// resumed; that is the only thing GetPosition writes besides its output.

#include "trajectory/CircleParameters.h"
#include "trajectory/PathElementCartesian.h"

#include "foundation/RobotState.h"
#include "foundation/Vector3.h"

#include <memory>
#include <string>

namespace Tarvik::Programs {

class PathElementCircular : public PathElementCartesianBase {
public:
    PathElementCircular(int cmdIndex_, int nextCmdIndex_, std::shared_ptr<CircleParameters> circleParameters_);

    std::string GetType() const override { return "Circular"; }
    // Throws std::runtime_error when the circle gives no tangent.
    void PrepareGeometry(DataTypes::RobotState& start_, float distStart, float distEnd,
                         DataTypes::RobotState& end) override;
    // The arc length from the circle.
    float GetDurationTranslation() override;
    // Also keeps rotationAngle.
    float GetDurationOri() override;

    std::shared_ptr<CircleParameters> circleParameters;
    double startAngle{0.0};    // circle angle after the start cut, radians
    double endAngle{0.0};      // circle angle before the end cut, radians
    float rotationAngle{0.0f}; // degrees, the same as distances[1]

protected:
    char const* LogName() const override { return "PathElementCircular"; }
    char const* ShortName() const override { return "Circle"; }
    void CutTravel(float distStart, float distEnd, double fractionStart, double fractionEnd,
                   DataTypes::Vector3& cutStart, DataTypes::Vector3& cutEnd) override;
    // Also stores the circle angle reached.
    DataTypes::Vector3 TravelPosition(float f) const override;
    void EndReached() const override;
};

} // namespace Tarvik::Programs
