#include "apps/AppUIElement.h"

#include "foundation/Base64.h"
#include "foundation/StringUtils.h"

#include <sstream>

namespace Tarvik::Apps {

void UIElement::ApplyUpdate(AppUIElement const& update, int64_t now) {
    if (update.HasState()) {
        current.state = update.state;
        lastUpdate = update;
        stateChangeTime = now;
    }
    if (update.is_visible.has_value() && current.is_visible != update.is_visible) {
        current.is_visible = update.is_visible;
        visibilityChangeTime = now;
    }
}

} // namespace Tarvik::Apps

namespace Tarvik::Utils {

std::string grpc_to_ovix_msg(Apps::AppUIElement const& element) {
    using namespace Apps;
    auto quoted = [](std::string const& text) { return "\"" + StringUtils::EscapeBackslash(text) + "\""; };
    std::ostringstream out;
    out << element.element_name;
    if (auto const* checkbox = std::get_if<CheckboxState>(&element.state)) {
        out << " boolean " << (*checkbox == CheckboxState::CHECKED ? "true" : "false");
    } else if (auto const* dropdown = std::get_if<DropdownState>(&element.state)) {
        out << " combo " << quoted(dropdown->selected_option);
        for (std::string const& option : dropdown->options) {
            out << ' ' << quoted(option);
        }
    } else if (auto const* text = std::get_if<TextfieldState>(&element.state)) {
        out << " text " << quoted(text->current_text);
    } else if (auto const* number = std::get_if<NumberfieldState>(&element.state)) {
        out.precision(10);
        out << " number " << number->current_number;
    } else if (auto const* image = std::get_if<ImageState>(&element.state)) {
        out << " image ";
        if (image->image_data.has_value()) {
            std::string const& data = image->image_data->data;
            out << Base64::Encode(data.data(), static_cast<unsigned>(data.size()));
        }
    } else {
        return {};
    }
    return out.str();
}

} // namespace Tarvik::Utils
