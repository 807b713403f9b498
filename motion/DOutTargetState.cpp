/*
 * Converts the target state to and from a number and a text, with NoChange as the fallback in both
 * directions, so each state survives a round trip.
 */
#include "motion/DOutTargetState.h"

#include <cctype>

namespace Tarvik {

// The enumerators' own values run True 0, False 1, so a plain cast would swap the two.
unsigned DOutTargetStateToUInt(DOutTargetState state) {
    switch (state) {
    case DOutTargetState::False:
        return 0;
    case DOutTargetState::True:
        return 1;
    default:
        return 2;
    }
}

DOutTargetState DOutTargetStateFromUInt(unsigned value) {
    // Higher bits are dropped, not rejected: 4 gives False, 5 gives True.
    switch (value & 3u) {
    case 0:
        return DOutTargetState::False;
    case 1:
        return DOutTargetState::True;
    default:
        return DOutTargetState::NoChange;
    }
}

std::string DOutTargetStateToString(DOutTargetState state) {
    switch (state) {
    case DOutTargetState::True:
        return "True";
    case DOutTargetState::False:
        return "False";
    default:
        return "NoChange";
    }
}

DOutTargetState DOutTargetStateFromString(std::string text) {
    for (char& c : text) {
        // A negative char passed to tolower directly would be undefined behaviour.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (text == "true") {
        return DOutTargetState::True;
    }
    if (text == "false") {
        return DOutTargetState::False;
    }
    return DOutTargetState::NoChange;
}

} // namespace Tarvik
