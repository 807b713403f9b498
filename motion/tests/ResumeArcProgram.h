#pragma once
// A program for the six-axis arm of the tests' robot ini whose second line
// blends into an arc, and where its tool is: on that line, in the blend or on
// the arc. The tests of resumed programs interrupt it at each place.

#include "foundation/Vector3.h"

#include <cmath>
#include <string>

namespace Tarvik::Test {

// The second line runs in +y to the arc's start; the arc (centre
// ResumeArcCentre, radius 100 mm, in the plane z = 300) turns from there
// through (550, 0, 300) to its end.
inline DataTypes::Vector3 const ResumeLineStart{450, -200, 300};
inline DataTypes::Vector3 const ResumeCorner{450, -100, 300};
inline DataTypes::Vector3 const ResumeArcEnd{450, 100, 300};
inline DataTypes::Vector3 const ResumeArcCentre{450, 0, 300};
constexpr double ResumeArcRadius = 100.0;

inline std::string const ResumeArcProgram =
    R"(<Joint Nr="1" Source="numerical" a1="0" a2="10" a3="20" a4="0" a5="60" a6="0" e1="0" e2="0" e3="0" )"
    R"(velPercent="60" acc="50" smooth="0" AbortCondition="false"/>
<Linear Nr="2" Source="numerical" x="450" y="-200" z="300" a="180" b="0" c="180" e1="0" e2="0" e3="0" vel="150" )"
    R"(acc="50" smooth="0" AbortCondition="false"/>
<Linear Nr="3" Source="numerical" x="450" y="-100" z="300" a="180" b="0" c="180" e1="0" e2="0" e3="0" vel="150" )"
    R"(acc="50" smooth="40" AbortCondition="false"/>
<Circular Nr="4" Source="numerical" p1x="550" p1y="0" p1z="300" p2x="450" p2y="100" p2z="300" a="180" b="0" )"
    R"(c="180" e1="0" e2="0" e3="0" useAngle="false" angle="0" vel="150" acc="50" smooth="0" AbortCondition="false"/>
)";

enum class ResumeWhere { Line, Blend, Arc };

inline double OffResumeLine(DataTypes::Vector3 const& p) {
    return std::hypot(p.x - ResumeLineStart.x, p.z - ResumeLineStart.z);
}
inline double OffResumeArc(DataTypes::Vector3 const& p) {
    return std::hypot(std::hypot(p.x - ResumeArcCentre.x, p.y - ResumeArcCentre.y) - ResumeArcRadius,
                      static_cast<double>(p.z - ResumeArcCentre.z));
}

// Whether the tool at `p`, with the program at `command` (the second line
// 2, the arc 3), is where `where` asks for: on the line halfway, in the
// blend off both the line and the arc, or on the arc past its middle's
// first part.
inline bool IsAt(ResumeWhere where, DataTypes::Vector3 const& p, int command) {
    switch (where) {
    case ResumeWhere::Line:
        return command == 2 && OffResumeLine(p) < 0.01 && p.y > -170.0f && p.y < -150.0f;
    case ResumeWhere::Blend:
        return command >= 2 && (p - ResumeCorner).Length() < 35.0f && OffResumeLine(p) > 1.0 &&
               OffResumeArc(p) > 1.0;
    case ResumeWhere::Arc:
        return command == 3 && OffResumeArc(p) < 0.01 && p.x > 530.0f && p.y > -40.0f && p.y < 20.0f;
    }
    return false;
}

} // namespace Tarvik::Test
