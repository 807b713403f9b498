/*
 * Checks how app UI elements take their first state from XML tags, how updates change them and how
 * App passes the changes on to its streams. Small builders make the update messages, which go
 * either to a single UIElement or through App::SaveUIChange. Change times show whether an update
 * counted, with a default TimePoint meaning that nothing has changed yet. Each stream is
 * represented by its own LastSentMap, which decides whether a saved change is still to be sent to
 * it.
 */
#include "apps/App.h"
#include "apps/AppUIElement.h"

#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

namespace Tarvik::Apps {
namespace {

using Logging::LogLevel;
using State = tarvikapp::AppUIElement_AppUIState;

tarvikapp::AppUIElement Text(std::string const& name, std::string const& text) {
    tarvikapp::AppUIElement change;
    change.set_element_name(name);
    change.mutable_state()->mutable_textfield_state()->set_current_text(text);
    return change;
}

// Also sent to text boxes below, to check that a number is turned into text.
tarvikapp::AppUIElement Number(std::string const& name, double value) {
    tarvikapp::AppUIElement change;
    change.set_element_name(name);
    change.mutable_state()->mutable_numberfield_state()->set_current_number(value);
    return change;
}

tarvikapp::AppUIElement Check(std::string const& name, bool on) {
    tarvikapp::AppUIElement change;
    change.set_element_name(name);
    change.mutable_state()->set_checkbox_state(on ? tarvikapp::CHECKED : tarvikapp::UNCHECKED);
    return change;
}

tarvikapp::AppUIElement Button(std::string const& name) {
    tarvikapp::AppUIElement change;
    change.set_element_name(name);
    change.mutable_state()->set_button_state(tarvikapp::CLICKED);
    return change;
}

// Sets no state at all, so the message differs from one that carries a state and from one that is
// entirely empty.
tarvikapp::AppUIElement Visible(std::string const& name, bool visible) {
    tarvikapp::AppUIElement change;
    change.set_element_name(name);
    change.set_is_visible(visible);
    return change;
}

// The document is gone when this returns, so the element can be used only for what it copied from
// the tag.
UIElement FromXml(std::string const& xml) {
    tinyxml2::XMLDocument document;
    EXPECT_EQ(document.Parse(xml.c_str()), tinyxml2::XML_SUCCESS) << xml;
    return UIElement(*document.RootElement());
}

TEST(AppUIElementTest, InitialStatesAreReadFromTheTags) {
    struct Case {
        char const* xml;
        State::StateCase kind;
        std::string text; // the state's main value as text
        int visible;      // -1 unset
    };
    // The less obvious rows: "2.5x" is read up to the first character that does not fit, giving
    // 2.5. The toggle with "1" stays unchecked while "TRUE" checks a box, so the word counts and
    // its case does not. Empty items are dropped, which turns three item tags into "A,B". A width
    // of "abc" becomes 0, and visible="no" still means visible.
    Case const cases[] = {
        {"<textbox name=\"a\" value=\"v\"/>", State::kTextfieldState, "v", -1},
        {"<text name=\"a\" label=\"L\"/>", State::kTextfieldState, "L", -1},
        {"<numberbox name=\"a\" value=\"2.5x\"/>", State::kNumberfieldState, "2.5", -1},
        {"<checkbox name=\"a\" value=\"TRUE\"/>", State::kCheckboxState, "1", -1},
        {"<toggle name=\"a\" value=\"1\"/>", State::kCheckboxState, "0", -1},
        {"<button name=\"a\" visible=\"FALSE\"/>", State::kButtonState, "0", 0},
        {"<combobox name=\"a\" value=\"B\"><item>A</item><item/><item>B</item></combobox>", State::kDropdownState,
         "B/A,B", -1},
        {"<image name=\"a\" width=\"abc\" height=\"4\" visible=\"no\"/>", State::kImageState, "0x4", 1},
        {"<label name=\"a\"/>", State::STATE_NOT_SET, "", -1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.xml);
        UIElement const element = FromXml(c.xml);
        EXPECT_EQ(element.m_state.element_name(), "a");
        State const& state = element.m_state.state();
        EXPECT_EQ(state.state_case(), c.kind);
        std::string text;
        switch (c.kind) {
        case State::kTextfieldState:
            text = state.textfield_state().current_text();
            break;
        case State::kNumberfieldState:
            text = FormatNumber(state.numberfield_state().current_number());
            break;
        case State::kCheckboxState:
            // The enum's number is compared, so "1" in the table stands for a checked box and "0"
            // for an unchecked one.
            text = std::to_string(state.checkbox_state());
            break;
        case State::kButtonState:
            text = std::to_string(state.button_state());
            break;
        case State::kDropdownState:
            text = state.dropdown_state().selected_option() + "/";
            for (int i = 0; i < state.dropdown_state().options_size(); ++i) {
                text += (i ? "," : "") + state.dropdown_state().options(i);
            }
            break;
        case State::kImageState:
            text = std::to_string(state.image_state().image_data().width()) + "x" +
                   std::to_string(state.image_state().image_data().height());
            break;
        default:
            break;
        }
        EXPECT_EQ(text, c.text);
        // Presence is tested first, because an unset visibility would otherwise read as false and
        // look the same as a hidden element.
        EXPECT_EQ(element.m_state.has_is_visible() ? int(element.m_state.is_visible()) : -1, c.visible);
    }
}

TEST(AppUIElementTest, ChangesFollowTheRulesOfTheirKind) {
    Tarvik::Test::LogCapture log;
    UIElement button = FromXml("<button name=\"b\"/>");
    button.ApplyUpdate(Button("b"));
    auto const first = button.m_stateChangeTime;
    button.ApplyUpdate(Button("b"));
    EXPECT_GT(button.m_stateChangeTime, first); // a second press with the same state counts

    UIElement check = FromXml("<checkbox name=\"c\"/>");
    check.ApplyUpdate(Check("c", false));
    EXPECT_EQ(check.m_stateChangeTime, UIElement::TimePoint{}); // its present value: no change

    UIElement field = FromXml("<textbox name=\"t\"/>");
    // These update methods return whether the state changed. False therefore covers both an update
    // of the wrong kind, as with the checkbox below, and one that leaves everything as it was.
    EXPECT_TRUE(field.UpdateTextfield(Number("t", 1.5)));
    EXPECT_EQ(field.m_state.state().textfield_state().current_text(), "1.5");
    // Numbers become text with six significant digits, so 1234567 is rounded to 1.23457e+06 and
    // loses its last digit.
    EXPECT_TRUE(field.UpdateTextfield(Number("t", 1234567)));
    EXPECT_EQ(field.m_state.state().textfield_state().current_text(), "1.23457e+06");
    EXPECT_FALSE(field.UpdateTextfield(Check("t", true)));

    UIElement drop = FromXml("<combobox name=\"d\"><item>A</item><item>B</item></combobox>");
    EXPECT_TRUE(drop.UpdateDropdown(Text("d", "B")));
    EXPECT_EQ(drop.m_state.state().dropdown_state().selected_option(), "B");
    // "C" is not among the options, so the selection is cleared, and that is a change from "B".
    // The same update again finds the selection already empty and returns false.
    EXPECT_TRUE(drop.UpdateDropdown(Text("d", "C")));
    EXPECT_EQ(drop.m_state.state().dropdown_state().selected_option(), "");
    EXPECT_FALSE(drop.UpdateDropdown(Text("d", "C")));

    UIElement image = FromXml("<image name=\"i\" value=\"AAEC\"/>");
    tarvikapp::AppUIElement click;
    click.set_element_name("i");
    click.mutable_state()->mutable_image_state()->mutable_clicked_at()->set_x(3);
    EXPECT_TRUE(image.UpdateImage(click));
    // The click must not disturb the picture read from the tag. The explicit length is needed
    // because the expected data begins with a zero byte, which would otherwise end the string at
    // once.
    EXPECT_EQ(image.m_state.state().image_state().image_data().data(), std::string("\0\1\2", 3));
    EXPECT_FALSE(image.UpdateImage(click));

    // A visibility alone moves only the visibility time.
    UIElement shown = FromXml("<textbox name=\"v\"/>");
    shown.ApplyUpdate(Visible("v", false));
    EXPECT_EQ(shown.m_stateChangeTime, UIElement::TimePoint{});
    EXPECT_NE(shown.m_visibilityChangeTime, UIElement::TimePoint{});
    // The visibility is not kept in m_lastUpdate either, so that field cannot be used to find out
    // whether an element was shown or hidden.
    EXPECT_FALSE(shown.m_lastUpdate.has_is_visible());

    // A checkbox change sent to a text box: logged, unchanged, but written into the XML.
    tinyxml2::XMLDocument document;
    document.Parse("<ui><textbox name=\"t\"/><label name=\"t\"/></ui>");
    UIElement box(*document.RootElement()->FirstChildElement());
    log.Clear();
    auto const change = Check("t", true);
    box.ApplyUpdate(change);
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Invalid update for app UI element of type \"textfield\" in app \"t\""));
    EXPECT_EQ(box.m_state.state().textfield_state().current_text(), "");
    // The document lives on the stack, so the shared pointer gets a deleter that does nothing. The
    // query by name covers both tags called "t", yet only the text box may receive a value.
    box.ApplyUpdateToXml(change, document, QueryXmlUIElements(std::shared_ptr<tinyxml2::XMLDocument>(
                                                                  &document, [](tinyxml2::XMLDocument*) {}),
                                                              "t"));
    EXPECT_STREQ(document.RootElement()->FirstChildElement()->Attribute("value"), "true");
    EXPECT_EQ(document.RootElement()->LastChildElement()->Attribute("value"), nullptr);
}

class AppUIStateTest : public ::testing::Test {
protected:
    // The tags are chosen for the tests: "A" starts with a text, "B" has no value and is never
    // changed, and the two "D" boxes share a name but differ in value.
    AppUIStateTest() : app("ui", "1", "/tmp") {
        App::UiXmlState state;
        state.document = std::make_shared<tinyxml2::XMLDocument>();
        state.document->Parse("<ui><textbox name=\"A\" value=\"x\"/><numberbox name=\"B\"/>"
                              "<group><checkbox name=\"D\"/><checkbox name=\"D\" value=\"true\"/></group></ui>");
        app.SetUiState(std::move(state));
    }
    App app;
    // Already capturing when the constructor's body runs, so messages from SetUiState would be
    // recorded too.
    Tarvik::Test::LogCapture log;
};

TEST_F(AppUIStateTest, ChangesAreSavedAndEachStreamGetsEachUpdateOnce) {
    app.SaveUIChange(Text("A", "y"));
    std::vector<std::string> saved;
    app.ForEachSavedUIElement([&](std::string const& name, UIElement const&) { saved.push_back(name); });
    EXPECT_EQ(saved, std::vector<std::string>{"A"});
    tarvikapp::AppAction request;
    request.add_request_ui_state("B");
    tarvikapp::Event event;
    App::LastSentMap first;
    App::LastSentMap second;
    app.AddRequestedUIElements(event, first, request);
    EXPECT_EQ(event.ui_updates_size(), 0); // B never changed
    // The event is not cleared between calls, so the updates add up. The first call adds "A", the
    // repeat adds nothing because the map has noted it, and the second stream's map is still
    // empty, so "A" is added again, making two.
    app.AddUpdatedUIElements(event, first);
    app.AddUpdatedUIElements(event, first);
    app.AddUpdatedUIElements(event, second);
    ASSERT_EQ(event.ui_updates_size(), 2);
    EXPECT_EQ(event.ui_updates(0).state().textfield_state().current_text(), "y");
    // A stream that has the change already (its own) is not sent it.
    app.SaveUIChange(Text("A", "z"));
    // Marking records the present change as sent for this stream alone, so the other one still
    // receives "z".
    app.MarkUIElementSent("A", first);
    tarvikapp::Event next;
    app.AddUpdatedUIElements(next, first);
    EXPECT_EQ(next.ui_updates_size(), 0);
    app.AddUpdatedUIElements(next, second);
    EXPECT_EQ(next.ui_updates_size(), 1);
    // The document follows the change.
    EXPECT_NE(app.GetXmlUIDefinition().find("value=\"z\""), std::string::npos);
}

TEST_F(AppUIStateTest, BadChangesAreLoggedOrIgnored) {
    app.SaveUIChange(Text("nothing", "y"));
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Could not update UI element \"nothing\" for app \"ui\""));
    tarvikapp::AppUIElement empty;
    empty.set_element_name("A");
    app.SaveUIChange(empty);
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Received empty ui change (element \"A\")!  app: \"ui\""));
    log.Clear();
    // An empty name is passed over without an error, unlike the unknown name above. The log is
    // cleared first so that the earlier errors do not count.
    app.SaveUIChange(Text("", "y"));
    EXPECT_EQ(log.Count(LogLevel::ERROR), 0);
    // Two elements of one name: the later sibling, after a warning.
    app.SaveUIChange(Visible("D", true));
    EXPECT_TRUE(log.Contains(LogLevel::WARN, "UI element name collision in app \"ui\", element name \"D\""));
    // Held to the end of the test, so both lookups below run under the UI lock.
    auto lock = app.LockUI();
    EXPECT_EQ(app.GetCurrentUIState("D").m_state.state().checkbox_state(), tarvikapp::CHECKED);
    // Reading with an empty name throws, although saving a change with one is silently ignored.
    EXPECT_THROW(app.GetCurrentUIState(""), std::runtime_error);
}

} // namespace
} // namespace Tarvik::Apps
