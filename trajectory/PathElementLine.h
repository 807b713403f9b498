#pragma once
// The main element of a Cartesian motion command that is not a circle: the
// tool centre point moves on a straight line from the start pose to the target
// pose while the orientation turns about one fixed axis (base frame) and up to
// three external axes move along.
//
// The channels, their timing and the blend cuts are those of
// PathElementCartesianBase: channel 0 is the translation, and as every channel
// follows the longest one's progress the tool stays on the line. No cut is
// made on a line not longer than 0.001 mm.

#include "trajectory/PathElementCartesian.h"

#include "foundation/Vector3.h"

#include <string>

namespace Tarvik::Programs {

class PathElementLine : public PathElementCartesianBase {
public:
    PathElementLine(int cmdIndex_, int nextCmdIndex_);

    std::string GetType() const override { return "Line"; }
    // Fills distances[0] and direction.
    float GetDurationTranslation() override;

    DataTypes::Vector3 direction; // unit, start towards target; zero for a line up to 1e-4 mm

protected:
    char const* LogName() const override { return "PathElementLine"; }
    char const* ShortName() const override { return "Line"; }
    void CutTravel(float distStart, float distEnd, double fractionStart, double fractionEnd,
                   DataTypes::Vector3& cutStart, DataTypes::Vector3& cutEnd) override;
    DataTypes::Vector3 TravelPosition(float f) const override;
};

} // namespace Tarvik::Programs
