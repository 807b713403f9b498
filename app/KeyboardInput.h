#pragma once
// The operator's console: short words typed on standard input, each ended
// by Enter, jog the robot and give the main operator commands. The reader
// only records what was asked: nine jog values and one pending command code,
// which the main loop takes in every pass, and a few immediate actions.

#include <array>
#include <atomic>
#include <chrono>
#include <iostream> // the standard streams exist before a static instance's reader starts
#include <string>

// What one console line asks for.
struct ConsoleAction {
    enum class Kind {
        None,         // the line is not a console word
        Help,         // print the help
        LayoutUS,     // use the US key layout
        LayoutGerman, // use the German key layout
        Exit,         // shut the software down
        Command,      // `code` becomes the pending command code
        OverrideUp,   // the console's override up by 10 percent, sent as command 33
        OverrideDown, // the console's override down by 10 percent, sent as command 33
        JogStep,      // jog value `axis` changes by `step`
        JogStop,      // jog value `axis` becomes 0
        Sound,        // play the sound `sound`
    };

    Kind kind{Kind::None};
    int code{0};           // Command
    int axis{0};           // JogStep, JogStop: 0 to 5 the joints, 6 the external axis E1
    float step{0.0f};      // JogStep, percent
    char const* sound{""}; // Sound

    bool operator==(ConsoleAction const& other) const;
};

// The action of a line in the key layout (KeyboardInput::LayoutGerman or
// LayoutUS). Lines are compared whole and case-sensitively.
ConsoleAction ParseConsoleLine(std::string const& line, int keyLayout);

class KeyboardInput {
public:
    static constexpr int LayoutGerman = 0;
    static constexpr int LayoutUS = 1;
    static constexpr int JogAxes = 9;
    // The pause after every line read.
    static constexpr std::chrono::milliseconds LinePause{100};

    // Marks the construction without a reader thread.
    struct NoReader {};

    // Starts the reader on standard input on a thread of its own, detached:
    // it runs for the life of the process. The program's one instance is the
    // entry unit's static `keys`; nothing else reads standard input.
    KeyboardInput();
    // Starts no thread; lines are given to HandleLine or to a KeyboardLoop
    // that the owner runs.
    explicit KeyboardInput(NoReader);
    virtual ~KeyboardInput() {}
    KeyboardInput(KeyboardInput const&) = delete;
    KeyboardInput& operator=(KeyboardInput const&) = delete;

    // Reads standard input until stopRequested is set or the input ends,
    // echoing to standard output.
    void KeyboardLoop();
    // The same on other streams, with the pause after every line given.
    void KeyboardLoop(std::istream& input, std::ostream& output, std::chrono::milliseconds pause = LinePause);

    // Acts on one line as the reader does after the echo.
    void HandleLine(std::string const& line, std::ostream& output);

    void PrintHelp();
    void PrintHelp(std::ostream& output);
    void ResetJogValues();

    // The pending command code, cleared in the same step; 0 for none.
    int TakeCommandCode() { return commandCode.exchange(0); }

    // Every field is read by the main loop while the reader writes it.
    std::array<std::atomic<float>, JogAxes> jog{}; // percent: joints 1 to 6, then E1 to E3
    std::atomic<int> commandCode{0};               // 0 for none
    std::atomic<int> commandParam{0};
    std::atomic<int> commandValue{0};     // set only with the override command
    std::atomic<int> overridePercent{40}; // percent, 10 to 100
    std::atomic<bool> stopRequested{false};
    std::atomic<int> keyLayout{LayoutGerman};

private:
    void SetCommand(int code);
};
