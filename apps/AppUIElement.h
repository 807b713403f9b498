#pragma once
// One stored user-interface element of an app: the element as it is now,
// the last update that carried a state, and the times of the last changes.

#include "apps/tarvikapp.pb.h"

#include <cstdint>

namespace Tarvik::Apps {

struct UIElement {
    tarvikapp::AppUIElement current;    // the element as it is now
    tarvikapp::AppUIElement lastUpdate; // the last update that carried a state
    int64_t stateChangeTime{0};         // steady-clock ns
    int64_t visibilityChangeTime{0};    // steady-clock ns

    // An update with a state becomes the current state and the last update,
    // and sets the state change time; an update whose visibility is new or
    // differs sets it and the visibility change time.
    void ApplyUpdate(tarvikapp::AppUIElement const& update, int64_t now);
};

// The update carries a state of one element kind.
bool HasUIState(tarvikapp::AppUIElement const& element);

} // namespace Tarvik::Apps
