// Bytes as an app's tkapp.xml and ui.xml, then as user-interface changes and
// state requests: loading and applying must never crash, whatever the files say.

#include "apps/App.h"
#include "apps/AppManager.h"

#include "foundation/Log.h"
#include "testsupport/FuzzFolder.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// The folder is made once, on the first call; later calls return the same path, so each input
// overwrites the two files of the one before.
std::filesystem::path Folder() {
    static std::filesystem::path const folder = [] {
        auto const path =
            Tarvik::Test::FuzzFolder() / "app";
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
    std::string const input(reinterpret_cast<char const*>(data), size);
    // Three parts split at the first two zero bytes: tkapp.xml, ui.xml, changes.
    std::size_t const first = input.find('\0');
    // For the bytes A 0 B 0 C, first is 1 and second is 3, which gives "A", "B" and "C".
    std::size_t const second = first == std::string::npos ? std::string::npos : input.find('\0', first + 1);
    std::string const tkapp = input.substr(0, first);
    // Without a second zero byte the count is still huge after the subtraction, and substr cuts it
    // to the end of the input.
    std::string const ui = first == std::string::npos ? "" : input.substr(first + 1, second - first - 1);
    std::string const changes = second == std::string::npos ? "" : input.substr(second + 1);
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // LoadApp reads it; trunc drops the rest of a longer earlier input.
    std::ofstream(Folder() / "tkapp.xml", std::ios::binary | std::ios::trunc) << tkapp;
    std::ofstream(Folder() / "ui.xml", std::ios::binary | std::ios::trunc) << ui;

    static Tarvik::Apps::AppManager manager;
    std::shared_ptr<Tarvik::Apps::App> app;
    try {
        app = manager.LoadApp(Folder(), true);
    } catch (std::exception const&) {
        return 0; // an error of the description reaches the caller
    }
    if (app == nullptr) {
        return 0;
    }
    // Each line of the rest is one change (name, kind letter, value) or a request.
    std::size_t position = 0;
    tarvikapp::AppAction request;
    while (position < changes.size()) {
        std::size_t end = changes.find('\n', position);
        std::string const line = changes.substr(position, end == std::string::npos ? std::string::npos : end - position);
        // Moves on before the line is handled, so that every continue below still makes progress
        // and the loop ends.
        position = end == std::string::npos ? changes.size() : end + 1;
        if (line.size() < 2) {
            continue;
        }
        std::size_t const blank = line.find(' ');
        std::string const name = line.substr(0, blank);
        std::string const value = blank == std::string::npos ? "" : line.substr(blank + 1);
        tarvikapp::AppUIElement change;
        change.set_element_name(name);
        auto& state = *change.mutable_state();
        // "speed tfast" sets the text of "speed" to "fast"; "speed" alone has no value and becomes
        // a state request through 'r'.
        switch (value.empty() ? 'r' : value[0]) {
        case 't':
            state.mutable_textfield_state()->set_current_text(value.substr(1));
            break;
        case 'n':
            // A bare "n" leaves an empty text, which atof turns into 0; "nnan" and "ninf" bring in
            // numbers that are not finite.
            state.mutable_numberfield_state()->set_current_number(std::atof(value.c_str() + 1));
            break;
        case 'c':
            state.set_checkbox_state(value.size() > 1 && value[1] == '1' ? tarvikapp::CHECKED : tarvikapp::UNCHECKED);
            break;
        case 'b':
            state.set_button_state(tarvikapp::CLICKED);
            break;
        case 'd':
            // The option is added as well as selected, so the selection is always one of the
            // options sent.
            state.mutable_dropdown_state()->add_options(value.substr(1));
            state.mutable_dropdown_state()->set_selected_option(value.substr(1));
            break;
        case 'i':
            state.mutable_image_state()->mutable_image_data()->set_data(value.substr(1));
            break;
        case 'v':
            // The state was created before the switch; it is cleared so that this change carries
            // the visibility alone.
            change.clear_state();
            change.set_is_visible(value.size() > 1 && value[1] == '1');
            break;
        default:
            request.add_request_ui_state(name);
            // Skips SaveUIChange: a request changes nothing and is answered after the loop, when
            // all changes are saved.
            continue;
        }
        app->SaveUIChange(change);
    }
    tarvikapp::Event event;
    Tarvik::Apps::App::LastSentMap lastSent;
    app->AddUpdatedUIElements(event, lastSent);
    app->AddRequestedUIElements(event, lastSent, request);
    (void)app->GetXmlUIDefinition();
    return 0;
}
