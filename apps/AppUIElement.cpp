#include "apps/AppUIElement.h"

namespace Tarvik::Apps {

bool HasUIState(tarvikapp::AppUIElement const& element) {
    return element.has_state() && element.state().state_case() != tarvikapp::AppUIElement_AppUIState::STATE_NOT_SET;
}

void UIElement::ApplyUpdate(tarvikapp::AppUIElement const& update, int64_t now) {
    if (HasUIState(update)) {
        current.mutable_state()->CopyFrom(update.state());
        lastUpdate.CopyFrom(update);
        stateChangeTime = now;
    }
    if (update.has_is_visible() && (!current.has_is_visible() || current.is_visible() != update.is_visible())) {
        current.set_is_visible(update.is_visible());
        visibilityChangeTime = now;
    }
}

} // namespace Tarvik::Apps
