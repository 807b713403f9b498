#include "trajectory/PathElementLine.h"

#include "trajectory/PathElementTools.h"

#include <optional>

namespace Tarvik::Programs {

using DataTypes::Vector3;

PathElementLine::PathElementLine(int cmdIndex_, int nextCmdIndex_)
    : PathElementCartesianBase(cmdIndex_, nextCmdIndex_) {}

float PathElementLine::GetDurationTranslation() {
    Vector3 const delta = target.posCartRobot.GetTranslation() - start.posCartRobot.GetTranslation();
    distances[0] = static_cast<float>(delta.Length());
    direction = delta.Normalized().value_or(Vector3());
    return Detail::EstimateMs(distances[0], curves[0].vel);
}

void PathElementLine::CutTravel(float distStart, float distEnd, double, double, Vector3& cutStart, Vector3& cutEnd) {
    cutStart = start.posCartRobot.GetTranslation() + direction * distStart;
    cutEnd = target.posCartRobot.GetTranslation() - direction * distEnd;
    std::optional<Vector3> const cutDirection = (cutEnd - cutStart).Normalized();
    if (cutDirection) {
        dirStart = *cutDirection;
        dirEnd = *cutDirection;
    } else {
        dirStart = Vector3();
        dirEnd = Vector3();
        distances[0] = 0.0f;
    }
}

Vector3 PathElementLine::TravelPosition(float f) const {
    return start.posCartRobot.GetTranslation() + direction * (curves[0].length * f);
}

} // namespace Tarvik::Programs
