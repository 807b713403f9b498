/*
 * Keeps the state of one app UI element current and carries changes back into its XML. The
 * constructor picks a state kind from the XML tag, and that stored kind, not the kind of the
 * incoming change, later decides in ApplyUpdate which Update method runs. The Update methods
 * report whether anything really changed, and that answer alone decides whether the last update
 * and the state change time move. ApplyUpdateToXml is a separate step that writes the change it is
 * given, not the merged state. No lock is taken here, so calls on one element must not overlap.
 */
#include "apps/AppUIElement.h"

#include "foundation/Base64.h"
#include "foundation/Log.h"
#include "foundation/StringUtils.h"

#include <google/protobuf/util/message_differencer.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <sstream>

namespace Tarvik::Apps {

namespace {

using State = tarvikapp::AppUIElement_AppUIState;
using google::protobuf::util::MessageDifferencer;

// The kind becomes part of the format string itself, so it must not contain a percent sign; the
// callers pass plain literals. The element name comes from app data and is therefore passed as an
// argument.
void InvalidUpdate(char const* kind, std::string const& name) {
    Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                 std::string("Invalid update for app UI element of type \"") + kind +
                                     "\" in app \"%s\"",
                                 name);
}

} // namespace

// Presence of the state message is not enough: mutable_state() creates an empty one, which
// has_state() reports as present although no kind is chosen in it.
bool HasUIState(tarvikapp::AppUIElement const& element) {
    return element.has_state() && element.state().state_case() != State::STATE_NOT_SET;
}

bool ParseBool(char const* text, bool fallback) {
    if (text == nullptr) {
        return fallback;
    }
    std::string lower(text);
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII text. Spaces are not trimmed, so "TRUE" is read as true
    // but " true" gives the fallback.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "true") {
        return true;
    }
    if (lower == "false") {
        return false;
    }
    return fallback;
}

// Default stream precision is six significant digits: 3.0 becomes "3", 0.5 becomes "0.5" and
// 1234567.0 becomes "1.23457e+06". Text fields and the XML both get their numbers through here, so
// they agree on the form.
std::string FormatNumber(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

UIElement::UIElement(tinyxml2::XMLElement const& element) : m_type(element.Name()) {
    auto attribute = [&](char const* name) -> char const* { return element.Attribute(name); };
    if (char const* name = attribute("name")) {
        m_state.set_element_name(name);
    }
    // Visibility is set only when the attribute exists. Without it the field stays unset, and
    // ApplyUpdate then treats the first visibility it receives as a change, whatever its value.
    if (attribute("visible") != nullptr) {
        m_state.set_is_visible(ParseBool(attribute("visible"), true));
    }
    // This creates the state message before the kind is known; the last branch has to remove it
    // again for tags without a state.
    State& state = *m_state.mutable_state();
    if (m_type == "image") {
        auto& image = *state.mutable_image_state()->mutable_image_data();
        image.set_encoding(tarvikapp::ImageState_ImageData::JPEG);
        image.set_width(static_cast<uint32_t>(element.UnsignedAttribute("width", 0)));
        image.set_height(static_cast<uint32_t>(element.UnsignedAttribute("height", 0)));
        // Without a value attribute the image keeps its size and encoding but gets no data.
        if (char const* value = attribute("value")) {
            std::vector<uint8_t> const bytes = Base64::Decode(value);
            image.set_data(std::string(bytes.begin(), bytes.end()));
        }
    } else if (m_type == "textbox") {
        state.mutable_textfield_state()->set_current_text(attribute("value") ? attribute("value") : "");
    } else if (m_type == "text") {
        // The label stands in when there is no value attribute. An empty value attribute still
        // counts as present and hides the label.
        char const* value = attribute("value") ? attribute("value") : attribute("label");
        state.mutable_textfield_state()->set_current_text(value ? value : "");
    } else if (m_type == "numberbox") {
        // std::atof does not report errors: "2.5mm" gives 2.5 and "abc" gives 0.
        state.mutable_numberfield_state()->set_current_number(attribute("value") ? std::atof(attribute("value")) : 0.0);
    } else if (m_type == "button") {
        state.set_button_state(tarvikapp::NOT_CLICKED);
    } else if (m_type == "checkbox" || m_type == "toggle") {
        state.set_checkbox_state(ParseBool(attribute("value"), false) ? tarvikapp::CHECKED : tarvikapp::UNCHECKED);
    } else if (m_type == "combobox") {
        auto& dropdown = *state.mutable_dropdown_state();
        // The selection is taken as written and is not checked against the options read below.
        dropdown.set_selected_option(attribute("value") ? attribute("value") : "");
        for (auto const* item = element.FirstChildElement("item"); item != nullptr;
             item = item->NextSiblingElement("item")) {
            // GetText() returns null for an item without text, such as an empty tag; such items
            // add no option.
            if (item->GetText() != nullptr) {
                dropdown.add_options(item->GetText());
            }
        }
    } else {
        // Other tags keep their name and visibility but have no state, so ApplyUpdate skips the
        // state part for them and handles visibility alone.
        m_state.clear_state();
    }
}

// Unlike the other kinds there is no comparison with the stored state: a repeated click carries
// the same value and must still count as a new event, so a valid button change returns true.
bool UIElement::UpdateButton(tarvikapp::AppUIElement const& change) {
    if (!HasUIState(change)) {
        return false;
    }
    if (change.state().state_case() != State::kButtonState) {
        InvalidUpdate("button", m_state.element_name());
        return false;
    }
    m_state.mutable_state()->set_button_state(change.state().button_state());
    return true;
}

bool UIElement::UpdateCheckbox(tarvikapp::AppUIElement const& change) {
    if (!HasUIState(change)) {
        return false;
    }
    if (change.state().state_case() != State::kCheckboxState) {
        InvalidUpdate("checkbox", m_state.element_name());
        return false;
    }
    // An equal value returns false, so a repeated message does not move the state change time.
    if (m_state.state().checkbox_state() == change.state().checkbox_state()) {
        return false;
    }
    m_state.mutable_state()->set_checkbox_state(change.state().checkbox_state());
    return true;
}

// Takes either a full dropdown state or a plain text, which is treated as a choice among the known
// options. ApplyUpdate comes here only when the stored kind is already dropdown, so fetching the
// mutable dropdown state does not replace a state of another kind.
bool UIElement::UpdateDropdown(tarvikapp::AppUIElement const& change) {
    if (!HasUIState(change)) {
        return false;
    }
    auto& dropdown = *m_state.mutable_state()->mutable_dropdown_state();
    if (change.state().state_case() == State::kDropdownState) {
        if (MessageDifferencer::Equals(dropdown, change.state().dropdown_state())) {
            return false;
        }
        // The whole state is replaced, options included, so a change with an empty option list
        // leaves the element without options.
        dropdown = change.state().dropdown_state();
        return true;
    }
    // With options A and B and A selected, the text "B" selects B. The text "C" is unknown and
    // clears the selection, which counts as a change; sending "C" again finds the selection
    // already empty and returns false.
    if (change.state().state_case() == State::kTextfieldState) {
        std::string const& text = change.state().textfield_state().current_text();
        bool const known = std::find(dropdown.options().begin(), dropdown.options().end(), text) !=
                           dropdown.options().end();
        if (known) {
            if (dropdown.selected_option() == text) {
                return false;
            }
            dropdown.set_selected_option(text);
            return true;
        }
        if (dropdown.selected_option().empty()) {
            return false;
        }
        dropdown.clear_selected_option();
        return true;
    }
    InvalidUpdate("dropdown", m_state.element_name());
    return false;
}

// A number is accepted as well and turned into text first, so the comparison below is between
// texts: a stored "2.5" and an incoming 2.50 are equal and change nothing.
bool UIElement::UpdateTextfield(tarvikapp::AppUIElement const& change) {
    if (!HasUIState(change)) {
        return false;
    }
    std::string text;
    if (change.state().state_case() == State::kTextfieldState) {
        text = change.state().textfield_state().current_text();
    } else if (change.state().state_case() == State::kNumberfieldState) {
        text = FormatNumber(change.state().numberfield_state().current_number());
    } else {
        InvalidUpdate("textfield", m_state.element_name());
        return false;
    }
    auto& field = *m_state.mutable_state()->mutable_textfield_state();
    if (field.current_text() == text) {
        return false;
    }
    field.set_current_text(text);
    return true;
}

bool UIElement::UpdateNumberfield(tarvikapp::AppUIElement const& change) {
    if (!HasUIState(change)) {
        return false;
    }
    if (change.state().state_case() != State::kNumberfieldState) {
        InvalidUpdate("numberfield", m_state.element_name());
        return false;
    }
    auto& field = *m_state.mutable_state()->mutable_numberfield_state();
    // The whole message is compared and then copied, so any further field of the number state
    // takes part in both steps.
    if (MessageDifferencer::Equals(field, change.state().numberfield_state())) {
        return false;
    }
    field = change.state().numberfield_state();
    return true;
}

// Picture and click time are merged independently. A change that has only a click time leaves the
// stored picture alone, and one that has only a picture keeps the last click time.
bool UIElement::UpdateImage(tarvikapp::AppUIElement const& change) {
    if (!HasUIState(change)) {
        return false;
    }
    if (change.state().state_case() != State::kImageState) {
        InvalidUpdate("image", m_state.element_name());
        return false;
    }
    auto const& update = change.state().image_state();
    auto& image = *m_state.mutable_state()->mutable_image_state();
    bool changed = false;
    if (update.has_image_data() && !MessageDifferencer::Equals(image.image_data(), update.image_data())) {
        *image.mutable_image_data() = update.image_data();
        changed = true;
    }
    if (update.has_clicked_at() && !MessageDifferencer::Equals(image.clicked_at(), update.clicked_at())) {
        *image.mutable_clicked_at() = update.clicked_at();
        changed = true;
    }
    return changed;
}

void UIElement::ApplyUpdate(tarvikapp::AppUIElement const& change) {
    if (HasUIState(change) && HasUIState(m_state)) {
        bool changed = false;
        // The switch is on the stored kind. The chosen method then accepts or refuses the change's
        // kind, so an element keeps the kind the constructor gave it.
        switch (m_state.state().state_case()) {
        case State::kButtonState:
            changed = UpdateButton(change);
            break;
        case State::kCheckboxState:
            changed = UpdateCheckbox(change);
            break;
        case State::kDropdownState:
            changed = UpdateDropdown(change);
            break;
        case State::kTextfieldState:
            changed = UpdateTextfield(change);
            break;
        case State::kNumberfieldState:
            changed = UpdateNumberfield(change);
            break;
        case State::kImageState:
            changed = UpdateImage(change);
            break;
        default:
            break;
        }
        if (changed) {
            // The change is kept as it arrived, not merged: after an image click without picture
            // data, the last update has no picture while the state still does.
            m_lastUpdate = change;
            m_stateChangeTime = std::chrono::steady_clock::now();
        }
    }
    // Visibility is handled even when the state part was refused or missing. It has its own change
    // time and does not touch the last update.
    if (change.has_is_visible()) {
        if (m_state.has_is_visible() && m_state.is_visible() == change.is_visible()) {
            return;
        }
        m_state.set_is_visible(change.is_visible());
        m_visibilityChangeTime = std::chrono::steady_clock::now();
    }
}

void UIElement::ApplyUpdateToXml(tarvikapp::AppUIElement const& change, tinyxml2::XMLDocument& document,
                                 std::deque<tinyxml2::XMLElement*> const& elements) const {
    if (elements.empty()) {
        return;
    }
    try {
        std::string value;
        State const& state = change.state();
        // The change's own kind selects the text, so a number sent to a text box is written in the
        // same form that UpdateTextfield stores.
        switch (state.state_case()) {
        case State::kCheckboxState:
            value = state.checkbox_state() == tarvikapp::CHECKED ? "true" : "false";
            break;
        case State::kDropdownState:
            value = state.dropdown_state().selected_option();
            break;
        case State::kTextfieldState:
            value = state.textfield_state().current_text();
            break;
        case State::kNumberfieldState:
            value = FormatNumber(state.numberfield_state().current_number());
            break;
        case State::kImageState:
            if (state.image_state().has_image_data()) {
                std::string const& data = state.image_state().image_data().data();
                value = Base64::Encode(data.data(), static_cast<unsigned>(data.size()));
            }
            break;
        default:
            break;
        }
        // A copy is filtered because the caller's list is const. Elements that share the name but
        // have another tag are dropped only when the change carries a state; a change of
        // visibility alone reaches the whole list.
        std::deque<tinyxml2::XMLElement*> targets = elements;
        if (!m_type.empty() && HasUIState(change)) {
            targets.erase(std::remove_if(targets.begin(), targets.end(),
                                         [&](tinyxml2::XMLElement* e) { return m_type != e->Name(); }),
                          targets.end());
            bool const image = m_type == "image";
            for (tinyxml2::XMLElement* element : targets) {
                // Buttons have no value to store, and an image change with just a click time would
                // overwrite the picture with an empty value. Skipping here affects the value only;
                // visibility is still written below.
                if (m_type == "button" || (image && !state.image_state().has_image_data())) {
                    continue;
                }
                element->SetAttribute("value", value.c_str());
                if (m_type == "dropdown" && state.state_case() == State::kDropdownState) {
                    element->DeleteChildren();
                    for (std::string const& option : state.dropdown_state().options()) {
                        tinyxml2::XMLElement* item = document.NewElement("item");
                        item->SetText(option.c_str());
                        element->InsertEndChild(item);
                    }
                }
            }
        }
        if (change.has_is_visible()) {
            for (tinyxml2::XMLElement* element : targets) {
                element->SetAttribute("visible", change.is_visible() ? "true" : "false");
            }
        }
    } catch (std::exception const&) {
        Log::instance()->addInternal(
            Logging::LogLevel::DEBUG,
            "AppManager: update of UI element \"%s\" XML requested but element was not found in definition",
            StringUtils::Excerpt(m_state.element_name()));
    }
}

} // namespace Tarvik::Apps
