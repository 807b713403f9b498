#pragma once
// The user-interface elements of an app as the app interface describes them:
// an element's name, its state (one kind per element type) and its
// visibility, and the stored element with the times of its last changes.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace Tarvik::Apps {

enum class ButtonState : int { NOT_CLICKED = 0, CLICKED = 1 };
enum class CheckboxState : int { UNCHECKED = 0, CHECKED = 1 };

struct DropdownState {
    std::vector<std::string> options;
    std::string selected_option;
};
struct TextfieldState {
    std::string current_text;
};
struct NumberfieldState {
    double current_number{0.0};
};
struct ImageData {
    std::string encoding;
    std::string data;
    int width{0};
    int height{0};
};
struct ImageClick {
    ButtonState is_clicked{ButtonState::NOT_CLICKED};
    double x{0.0};
    double y{0.0};
};
struct ImageState {
    std::optional<ImageData> image_data;
    std::optional<ImageClick> clicked_at;
};

// No state, or the state of one element kind.
using AppUIState = std::variant<std::monostate, ButtonState, CheckboxState, DropdownState, TextfieldState,
                                NumberfieldState, ImageState>;

struct AppUIElement {
    std::string element_name;
    AppUIState state;
    std::optional<bool> is_visible;

    bool HasState() const { return !std::holds_alternative<std::monostate>(state); }
};

// One stored element of an app.
struct UIElement {
    AppUIElement current;            // the element as it is now
    AppUIElement lastUpdate;         // the last update that carried a state
    int64_t stateChangeTime{0};      // steady-clock ns
    int64_t visibilityChangeTime{0}; // steady-clock ns

    // An update with a state becomes the current state and the last update,
    // and sets the state change time; an update whose visibility is new or
    // differs sets it and the visibility change time.
    void ApplyUpdate(AppUIElement const& update, int64_t now);
};

} // namespace Tarvik::Apps

namespace Tarvik::Utils {

// The element's description in a client's UIUpdate line: the name, then
// " boolean true|false", " combo \"selected\" \"option\"...", " text \"...\"",
// " number <value>" (10 significant digits) or " image <Base64>". A button
// or no state gives an empty text.
std::string grpc_to_ovix_msg(Apps::AppUIElement const& element);

} // namespace Tarvik::Utils
