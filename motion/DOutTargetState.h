#pragma once
// What a digital output does on a reset and on an error.

#include <string>

namespace Tarvik {

enum class DOutTargetState {
    True,
    False,
    NoChange,
};

// False 0, True 1, NoChange 2.
unsigned DOutTargetStateToUInt(DOutTargetState state);
// Only the two lowest bits count: 0 False, 1 True, 2 and 3 NoChange.
DOutTargetState DOutTargetStateFromUInt(unsigned value);
// "True", "False", "NoChange".
std::string DOutTargetStateToString(DOutTargetState state);
// "true" and "false" in any letter case; anything else gives NoChange.
DOutTargetState DOutTargetStateFromString(std::string text);

} // namespace Tarvik
