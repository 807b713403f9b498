#include "trajectory/PathElementCircular.h"

#include "trajectory/PathElementTools.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Tarvik::Programs {

using DataTypes::RobotState;
using DataTypes::Vector3;

PathElementCircular::PathElementCircular(int cmdIndex_, int nextCmdIndex_,
                                         std::shared_ptr<CircleParameters> circleParameters_)
    : PathElementCartesianBase(cmdIndex_, nextCmdIndex_), circleParameters(std::move(circleParameters_)) {}

float PathElementCircular::GetDurationTranslation() {
    distances[0] = static_cast<float>(std::fabs(circleParameters->m_Angle) * circleParameters->m_Radius);
    return Detail::EstimateMs(distances[0], curves[0].vel);
}

float PathElementCircular::GetDurationOri() {
    float const ms = PathElementCartesianBase::GetDurationOri();
    rotationAngle = distances[1];
    return ms;
}

void PathElementCircular::PrepareGeometry(RobotState& start_, float distStart, float distEnd, RobotState& end) {
    PathElementCartesianBase::PrepareGeometry(start_, distStart, distEnd, end);
    rotationAngle = distances[1];
}

void PathElementCircular::CutTravel(float, float, double fractionStart, double fractionEnd, Vector3& cutStart,
                                    Vector3& cutEnd) {
    double const sweep = circleParameters->m_Angle;
    startAngle = sweep * fractionStart;
    endAngle = sweep * (1.0 - fractionEnd);
    cutStart = circleParameters->CalculatePosition(startAngle);
    cutEnd = circleParameters->CalculatePosition(endAngle);
    dirStart = circleParameters->CalculateDirection(startAngle);
    dirEnd = circleParameters->CalculateDirection(endAngle);
}

Vector3 PathElementCircular::TravelPosition(float f) const {
    // Never past the end of the arc, in either direction of travel.
    double angle = startAngle + (endAngle - startAngle) * f;
    angle = circleParameters->m_Angle >= 0.0 ? std::min(angle, endAngle) : std::max(angle, endAngle);
    circleParameters->m_ReachedAngle = angle;
    return circleParameters->CalculatePosition(angle);
}

void PathElementCircular::EndReached() const { circleParameters->m_ReachedAngle = endAngle; }

} // namespace Tarvik::Programs
