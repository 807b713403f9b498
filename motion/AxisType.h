#pragma once
// The four kinds of axis a hardware protocol presents; the numeric values are
// fixed (operator commands and clients send them).

namespace Tarvik::Kinematic {

enum AxisType : int {
    AxisRobot = 0,
    AxisExternal = 1,
    AxisTool = 2,
    AxisPlatform = 3,
};

} // namespace Tarvik::Kinematic
