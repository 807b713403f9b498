#pragma once
// The settings that must be known before the robot master, the servers and
// the project exist. They are filled in three layers, each overriding the
// previous one: built-in defaults, StartUp.xml in the working directory, and
// the command line.

#include "foundation/Timer.h"

#include <string>

namespace Tarvik::Configuration {

// A null text gives the default; otherwise true exactly for "true" or "1" in
// any case. Every other text, the empty one included, gives false.
bool CStringToBoolean(char const* text, bool defaultValue);

class StartupConfig {
public:
    StartupConfig() = default;
    virtual ~StartupConfig() = default;

    // Overrides the options from an XML file; true when the file was read and
    // has a StartUp element. On a load or parse error nothing is changed.
    bool ReadFromFile(std::string const& path);

    // Applies the command line of `main`. True when the program goes on,
    // false when it must end now (help, version, write or a bad argument);
    // `exitStatus` then holds the status it ends with.
    bool ReadFromCommandlineArgs(int argc, char const* const* argv);

    // The exit status after an argument that matches no option or a value
    // out of its range (a port outside 0 to 65535), the usual one for a bad
    // command line; help, version and write end with 0.
    static constexpr int BadCommandLineStatus = 2;
    static constexpr int MaxPort = 65535;

    // Writes the file-backed options as XML; true on success.
    bool WriteToFile(std::string const& path) const;

    void PrintCommandlineHelp() const;
    void PrintVersion() const;
    // Logs the effective options in one INFO line.
    void PrintConfiguration() const;

    std::string projectFile{"Grendle.prj"}; // relative to Data/Projects/
    int velocitySetting{0};                 // voltage class of the axis modules: 0 for 24 V, 2 for 48 V
    int port{3920};                         // TCP port of the Ovix listener
    bool autodetectPort{false};             // take the next free port, starting at `port`
    bool simulation{false};                 // no hardware communication
    bool stopWhenUnused{false};             // end the program when no Ovix client uses it
    bool debug{false};                      // hardware errors are ignored
    bool ignoreReferencing{false};          // motion is allowed without referencing
    bool ignoreOvixTimeout{false};          // Ovix connections never time out for silence
    // The app service listens on all interfaces instead of the loopback one;
    // it has no authentication. Only the start-up file's AppService element sets it.
    bool appServiceAllInterfaces{false};
    // The cloud broker, "ssl://<host>:<port>"; empty: the built-in broker.
    std::string cloudBroker;
    Timer::TimerPrecision timerPrecision{Timer::Default};
    // main's exit status when ReadFromCommandlineArgs answered false.
    int exitStatus{0};
};

} // namespace Tarvik::Configuration
