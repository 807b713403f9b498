#pragma once
// One saved user-interface element of an app: its state as read from the
// app's ui.xml and changed since, the last change that altered the state,
// and when state and visibility last changed.

#include "apps/tarvikapp.pb.h"

#include <tinyxml2.h>

#include <chrono>
#include <deque>
#include <string>

namespace Tarvik::Apps {

class UIElement {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    UIElement() = default;
    // The element's initial state from its XML element; missing or unreadable attributes take defaults.
    explicit UIElement(tinyxml2::XMLElement const& element);

    // Each applies a change of its own kind and tells whether the state changed;
    // a change of another kind is logged and changes nothing.
    bool UpdateButton(tarvikapp::AppUIElement const& change);
    bool UpdateCheckbox(tarvikapp::AppUIElement const& change);
    bool UpdateDropdown(tarvikapp::AppUIElement const& change);
    bool UpdateTextfield(tarvikapp::AppUIElement const& change);
    bool UpdateNumberfield(tarvikapp::AppUIElement const& change);
    bool UpdateImage(tarvikapp::AppUIElement const& change);

    // Applies the change's state and visibility; an accepted state change
    // becomes the last update and moves the state change time.
    void ApplyUpdate(tarvikapp::AppUIElement const& change);
    // Writes the change into the XML elements of this element's name.
    void ApplyUpdateToXml(tarvikapp::AppUIElement const& change, tinyxml2::XMLDocument& document,
                          std::deque<tinyxml2::XMLElement*> const& elements) const;

    tarvikapp::AppUIElement m_state;
    tarvikapp::AppUIElement m_lastUpdate;
    TimePoint m_stateChangeTime{};
    TimePoint m_visibilityChangeTime{};
    std::string m_type;
};

// The update carries a state of one element kind.
bool HasUIState(tarvikapp::AppUIElement const& element);

// "true" or "false" in any case; a null text or any other text gives the default.
bool ParseBool(char const* text, bool fallback);

// A number as a default output stream writes it.
std::string FormatNumber(double value);

} // namespace Tarvik::Apps
