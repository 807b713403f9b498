#include "app/KeyboardInput.h"

#include "app/Shutdown.h"
#include "foundation/Log.h"
#include "peripherals/SoundSingleton.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <istream>
#include <ostream>
#include <thread>

namespace {

using Kind = ConsoleAction::Kind;

constexpr int AnyLayout = -1;
constexpr float JogStepPercent = 10.0f; // percent per key press
constexpr int OverrideStepPercent = 10;
constexpr int OverrideMinPercent = 10;
constexpr int OverrideMaxPercent = 100;
constexpr int OverrideCommand = 33;

struct Word {
    char const* line;
    int layout; // AnyLayout, or the one layout in which the word means this
    ConsoleAction action;
};

constexpr ConsoleAction Simple(Kind kind) { return {kind, 0, 0, 0.0f, ""}; }
constexpr ConsoleAction Command(int code) { return {Kind::Command, code, 0, 0.0f, ""}; }
constexpr ConsoleAction Jog(int axis, float step) { return {Kind::JogStep, 0, axis, step, ""}; }
constexpr ConsoleAction JogStop(int axis) { return {Kind::JogStop, 0, axis, 0.0f, ""}; }

// In the order of comparison; the first match acts.
constexpr Word Vocabulary[] = {
    {"help", AnyLayout, Simple(Kind::Help)},
    {"us", AnyLayout, Simple(Kind::LayoutUS)},
    {"de", AnyLayout, Simple(Kind::LayoutGerman)},
    {"exit", AnyLayout, Simple(Kind::Exit)},
    {"dump", AnyLayout, Command(100)},         // CAN dump
    {"poslog start", AnyLayout, Command(101)}, // start position logging
    {"poslog stop", AnyLayout, Command(102)},  // stop position logging
    {"fy", AnyLayout, {Kind::Sound, 0, 0, 0.0f, "ForYou"}},
    {"5", AnyLayout, Command(2)},   // program start
    {"6", AnyLayout, Command(3)},   // program pause
    {"7", AnyLayout, Command(4)},   // program stop
    {"1", AnyLayout, Command(10)},  // load joint values and reset
    {"2", AnyLayout, Command(11)},  // enable motors
    {"8", AnyLayout, Command(14)},  // toggle the motion mode
    {"9", AnyLayout, Command(16)},  // reference all axes
    {"0", AnyLayout, Command(13)},  // set joints to zero
    {"55", AnyLayout, Command(41)}, // start the mission
    {"66", AnyLayout, Command(42)},
    {"77", AnyLayout, Command(43)}, // stop the mission
    {"o", AnyLayout, Simple(Kind::OverrideUp)},
    {"l", AnyLayout, Simple(Kind::OverrideDown)},
    {"q", AnyLayout, Jog(0, JogStepPercent)},
    {"a", AnyLayout, JogStop(0)},
    {"y", KeyboardInput::LayoutGerman, Jog(0, -JogStepPercent)},
    {"z", KeyboardInput::LayoutUS, Jog(0, -JogStepPercent)},
    {"w", AnyLayout, Jog(1, JogStepPercent)},
    {"s", AnyLayout, JogStop(1)},
    {"x", AnyLayout, Jog(1, -JogStepPercent)},
    {"e", AnyLayout, Jog(2, JogStepPercent)},
    {"d", AnyLayout, JogStop(2)},
    {"c", AnyLayout, Jog(2, -JogStepPercent)},
    {"r", AnyLayout, Jog(3, JogStepPercent)},
    {"f", AnyLayout, JogStop(3)},
    {"v", AnyLayout, Jog(3, -JogStepPercent)},
    {"t", AnyLayout, Jog(4, JogStepPercent)},
    {"g", AnyLayout, JogStop(4)},
    {"b", AnyLayout, Jog(4, -JogStepPercent)},
    {"z", KeyboardInput::LayoutGerman, Jog(5, JogStepPercent)},
    {"y", KeyboardInput::LayoutUS, Jog(5, JogStepPercent)},
    {"h", AnyLayout, JogStop(5)},
    {"n", AnyLayout, Jog(5, -JogStepPercent)},
    {"u", AnyLayout, Jog(6, JogStepPercent)}, // E1
    {"j", AnyLayout, JogStop(6)},
    {"m", AnyLayout, Jog(6, -JogStepPercent)},
};

// Only the reader thread changes a jog value by a step, but ResetJogValues
// may clear it meanwhile; the exchange loop keeps either change whole.
void AddTo(std::atomic<float>& value, float step) {
    float current = value.load();
    while (!value.compare_exchange_weak(current, current + step)) {
    }
}

} // namespace

bool ConsoleAction::operator==(ConsoleAction const& other) const {
    return kind == other.kind && code == other.code && axis == other.axis && step == other.step &&
           std::strcmp(sound, other.sound) == 0;
}

ConsoleAction ParseConsoleLine(std::string const& line, int keyLayout) {
    for (Word const& word : Vocabulary) {
        if ((word.layout == AnyLayout || word.layout == keyLayout) && line == word.line) {
            return word.action;
        }
    }
    return {};
}

KeyboardInput::KeyboardInput() : KeyboardInput(NoReader{}) {
    std::thread([this] { KeyboardLoop(); }).detach();
}

KeyboardInput::KeyboardInput(NoReader) { ResetJogValues(); }

void KeyboardInput::KeyboardLoop() { KeyboardLoop(std::cin, std::cout, LinePause); }

void KeyboardInput::KeyboardLoop(std::istream& input, std::ostream& output, std::chrono::milliseconds pause) {
    while (!stopRequested) {
        std::string line;
        if (!std::getline(input, line)) {
            // Past the end of the input every read is empty: nothing more
            // can come.
            return;
        }
        if (!line.empty()) {
            output << "You entered: \"" << line << "\"" << std::endl;
            HandleLine(line, output);
        }
        std::this_thread::sleep_for(pause);
    }
}

void KeyboardInput::HandleLine(std::string const& line, std::ostream& output) {
    ConsoleAction const action = ParseConsoleLine(line, keyLayout);
    switch (action.kind) {
    case Kind::None:
        break;
    case Kind::Help:
        PrintHelp(output);
        break;
    case Kind::LayoutUS:
        keyLayout = LayoutUS;
        Tarvik::Log::addInfo("Keyboard layout changed to US");
        break;
    case Kind::LayoutGerman:
        keyLayout = LayoutGerman;
        Tarvik::Log::addInfo("Keyboard layout changed to GER");
        break;
    case Kind::Exit:
        // The sequence stops the robot and writes files; the main loop runs it.
        Tarvik::Shutdown::RequestShutdown(Tarvik::Shutdown::Request::Software);
        break;
    case Kind::Command:
        SetCommand(action.code);
        break;
    case Kind::OverrideUp:
    case Kind::OverrideDown: {
        int const step = action.kind == Kind::OverrideUp ? OverrideStepPercent : -OverrideStepPercent;
        int const percent = std::clamp(overridePercent + step, OverrideMinPercent, OverrideMaxPercent);
        overridePercent = percent;
        commandValue = percent;
        SetCommand(OverrideCommand);
        output << "Override " << percent << " %" << std::endl;
        break;
    }
    case Kind::JogStep:
        AddTo(jog[action.axis], action.step);
        break;
    case Kind::JogStop:
        jog[action.axis] = 0.0f;
        break;
    case Kind::Sound:
        Tarvik::PkgSound::SoundSingleton::Play(action.sound, 1.0f, 0.0f);
        break;
    }
}

void KeyboardInput::SetCommand(int code) {
    // The parameter first: the main loop reads it once it has taken the code.
    commandParam = 0;
    commandCode = code;
}

void KeyboardInput::PrintHelp() { PrintHelp(std::cout); }

void KeyboardInput::PrintHelp(std::ostream& output) {
    output << "\n\n"
           << "Keyboard Commands:\n"
           << "1: Load Joint Values and Reset\n"
           << "2: Enable Motors\n"
           << "567: Start/Pause/Stop\n"
           << "8: Toggle motion mode Joint/CartBase/CartTool/Platform\n"
           << "9: Reference All\n"
           << "0: Set Joints to Zero\n"
           << "55/77: Start/Stop the mission\n"
           << "Jogging: the first key of a joint starts it in the plus direction, the third in the minus\n"
           << "direction (each press adds 10 % of the jog speed); the jog runs until the middle key stops it\n"
           << "qay: Joint 0 (qaz in US layout), e.g. q starts joint 0 and a stops it\n"
           << "wsx: Joint 1\n"
           << "edc: Joint 2\n"
           << "rfv: Joint 3\n"
           << "tgb: Joint 4\n"
           << "zhn: Joint 5 (yhn in US layout)\n"
           << "ujm: Ext 1\n"
           << "ol:  Override +/-\n"
           << "\n"
           << "\"help\": print this help\n"
           << "\"us\": use US key layout\n"
           << "\"de\": use GER key layout (default)\n"
           << "\"dump\": write CAN dump (first call inits the dump)\n"
           << "\"poslog start/stop\": start/stop position logging\n"
           << "\"exit\": Shuts down the robot control software\n"
           << std::flush;
}

void KeyboardInput::ResetJogValues() {
    for (std::atomic<float>& value : jog) {
        value = 0.0f;
    }
}
