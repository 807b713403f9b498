#pragma once
// The robot master's jog mode. Any other value may be stored; it jogs nothing.

namespace Tarvik {

using MotionType = int;

namespace MotionTypes {
constexpr MotionType Joint = 0;    // joints
constexpr MotionType CartBase = 1; // Cartesian in the active user frame
constexpr MotionType CartTool = 2; // Cartesian in the tool frame
constexpr MotionType Platform = 3; // the mobile platform
} // namespace MotionTypes

} // namespace Tarvik
