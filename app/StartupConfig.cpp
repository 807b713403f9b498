/*
 * Fills the start-up options from an XML file and from the command line, and writes them back as
 * XML. Both readers store straight into the same public fields, so the one called last wins: the
 * file has to be read before the arguments if the command line is to override it.
 * ReadFromCommandlineArgs walks through the arguments once, notes the outcome in local flags and
 * decides only after the loop whether the program goes on, with which status it ends and whether
 * WriteToFile runs. Help and version go to the standard output, the effective options to the log.
 */
#include "app/StartupConfig.h"

#include "foundation/Filesystem.h"
#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "foundation/ValueCheck.h"
#include "foundation/Version.h"
#include "foundation/XmlUtils.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <tinyxml2.h>

namespace Tarvik::Configuration {

namespace {

using Logging::LogLevel;

// The size test has to come first: with a text shorter than the suffix the unsigned subtraction
// would wrap and compare would throw std::out_of_range. The comparison is case-sensitive.
bool EndsWith(std::string const& text, std::string const& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Backslashes become slashes; a name longer than four characters gets ".prj"
// unless it already ends in it. Shorter names are taken as they are.
std::string NormaliseProjectName(std::string name) {
    // Runs over the whole name before the suffix is looked at, so a path typed with backslashes
    // ends up in one form: "cell\demo" becomes "cell/demo" and then "cell/demo.prj".
    for (char& c : name) {
        if (c == '\\') {
            c = '/';
        }
    }
    // "demo" has four characters and stays "demo", while "demo1" becomes "demo1.prj". As EndsWith
    // minds the case, "demo1.PRJ" becomes "demo1.PRJ.prj".
    if (name.size() > 4 && !EndsWith(name, ".prj")) {
        name += ".prj";
    }
    return name;
}

} // namespace

// tinyxml2 returns a null pointer for an attribute that is absent, so the default stands for a
// missing attribute and not for an unreadable one: "yes" gives false even with a default of true.
bool CStringToBoolean(char const* text, bool defaultValue) {
    if (text == nullptr) {
        return defaultValue;
    }
    std::string const lower = StringUtils::ToLower(text);
    return lower == "true" || lower == "1";
}

// An element that is absent leaves its fields as they were. One that is present sets its switches
// again, and a switch whose attribute is missing becomes false whatever it held before.
bool StartupConfig::ReadFromFile(std::string const& path) {
    Log::instance()->addInternal(LogLevel::INFO, "Reading startup configuration from '%s'...", path);

    // The first argument turns on entity processing, so that an escaped character such as &amp; in
    // a file name is read as the character itself.
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (tinyxml2::XMLError const error = document.LoadFile(path.c_str()); error != tinyxml2::XML_SUCCESS) {
        std::string reason = XmlUtils::ErrorToString(error);
        // A file that could not be found or opened was never parsed, so there is no line to report
        // for these two errors.
        if (error != tinyxml2::XML_ERROR_FILE_NOT_FOUND && error != tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED) {
            reason += " in line " + std::to_string(document.ErrorLineNum());
        }
        Log::instance()->addInternal(LogLevel::WARN,
                                     "Could not read startup configuration file '%s' (%s): the defaults and the "
                                     "command line are used",
                                     path, reason);
        return false;
    }
    tinyxml2::XMLElement const* root = document.FirstChildElement("StartUp");
    if (root == nullptr) {
        Log::instance()->addInternal(LogLevel::ERROR,
                                     "Could not read startup configuration file '%s' (StartUp node does not exist): "
                                     "the defaults and the command line are used",
                                     path);
        return false;
    }

    if (tinyxml2::XMLElement const* project = root->FirstChildElement("Project")) {
        char const* file = project->Attribute("File");
        // The name is taken as written, without NormaliseProjectName. A Project element without a
        // File attribute clears the name.
        projectFile = file != nullptr ? file : "";
        int value = 0;
        // Unlike the file name, the velocity setting survives a missing attribute or one that is
        // no number, as the field is assigned only on XML_SUCCESS.
        if (project->QueryIntAttribute("VelocitySetting", &value) == tinyxml2::XML_SUCCESS) {
            velocitySetting = value;
        }
    }
    if (tinyxml2::XMLElement const* sim = root->FirstChildElement("Simulation")) {
        simulation = CStringToBoolean(sim->Attribute("Enabled"), false);
        stopWhenUnused = CStringToBoolean(sim->Attribute("StopWhenUnused"), false);
    }
    if (tinyxml2::XMLElement const* dbg = root->FirstChildElement("Debug")) {
        debug = CStringToBoolean(dbg->Attribute("Enabled"), false);
        ignoreReferencing = CStringToBoolean(dbg->Attribute("IgnoreReferencing"), false);
        ignoreOvixTimeout = CStringToBoolean(dbg->Attribute("IgnoreOvixTimeout"), false);
    }
    if (tinyxml2::XMLElement const* apps = root->FirstChildElement("AppService")) {
        appServiceAllInterfaces = CStringToBoolean(apps->Attribute("AllInterfaces"), false);
    }
    if (tinyxml2::XMLElement const* cloud = root->FirstChildElement("Cloud")) {
        char const* broker = cloud->Attribute("Broker");
        cloudBroker = broker != nullptr ? broker : "";
    }
    return true;
}

// A bad argument does not stop the loop, so one run reports every mistake on the line. Options
// take effect as they are met: a repeated one overrides the earlier value, and those already
// applied stay set even when the result is false.
bool StartupConfig::ReadFromCommandlineArgs(int argc, char const* const* argv) {
    if (argc < 2) {
        return true;
    }

    bool helpOrVersionPrinted = false;
    bool endProgram = false;
    bool writeFile = false;
    bool badArgument = false;

    // An option that takes a value and finds none at the end of the line, or
    // a value it cannot take, is a bad command line: the program ends with
    // the bad-command-line status instead of starting with a guess.
    auto missing = [&](std::string const& option) {
        Log::instance()->addInternal(LogLevel::ERROR, "Parameter '%s' needs a value", option);
        badArgument = true;
        endProgram = true;
    };

    // Index 0 is the program name. A branch that uses a value advances i itself, so the value is
    // not examined as an option in the next round.
    for (int i = 1; i < argc; ++i) {
        std::string const arg = argv[i];
        // Options with a value take the next argument, whatever it looks like.
        bool const hasValue = i + 1 < argc;

        if (arg == "--stop-when-unused") {
            stopWhenUnused = true;
        } else if (arg == "-p" || arg == "--project") {
            if (hasValue) {
                // With "-p -s" the project name becomes "-s" and simulation stays off, as the
                // second argument is used up here.
                projectFile = NormaliseProjectName(argv[++i]);
            } else {
                missing(arg);
            }
        } else if (arg == "-d" || arg == "--debug") {
            debug = true;
        } else if (arg == "-ir" || arg == "--ignore-referencing") {
            ignoreReferencing = true;
        } else if (arg == "-h" || arg == "--help") {
            // The flag is shared with the version output and the unknown-parameter branch, so a
            // repeated -h does not print the long text again. The program ends in either case.
            if (!helpOrVersionPrinted) {
                PrintCommandlineHelp();
                helpOrVersionPrinted = true;
            }
            endProgram = true;
        } else if (arg == "-s" || arg == "--simulate") {
            simulation = true;
        } else if (arg == "--velocity") {
            if (!hasValue) {
                missing(arg);
                continue;
            }
            char const* const text = argv[++i];
            long long value = 0;
            // The limits are those of int, which makes the narrowing cast below lossless.
            if (ValueCheck::ParseInteger(text, INT_MIN, INT_MAX, value) != ValueCheck::Refusal::None) {
                Log::instance()->addInternal(
                    LogLevel::ERROR, "Invalid value '%s' for parameter velocity, it must be a whole number", text);
                badArgument = true;
                endProgram = true;
            } else {
                velocitySetting = static_cast<int>(value);
            }
        } else if (arg == "--port") {
            if (!hasValue) {
                missing(arg);
                continue;
            }
            // A port the listener cannot take is refused, not cut to 16 bits.
            char const* const text = argv[++i];
            long long value = 0;
            // Both ends of the range are accepted. 70000 is refused here; cut to 16 bits it would
            // have become port 4464.
            if (ValueCheck::ParseInteger(text, 0, MaxPort, value) != ValueCheck::Refusal::None) {
                Log::instance()->addInternal(LogLevel::ERROR,
                                             "Invalid value '%s' for parameter port, it must lie between 0 and %d",
                                             text, MaxPort);
                badArgument = true;
                endProgram = true;
            } else {
                port = static_cast<int>(value);
            }
        } else if (arg == "--autodetectport") {
            autodetectPort = true;
        } else if (arg == "--ignoreovixtimeout") {
            ignoreOvixTimeout = true;
        } else if (arg == "-tp" || arg == "--timerprecision") {
            if (!hasValue) {
                missing(arg);
                continue;
            }
            std::string const mode = argv[++i];
            // The mode names are matched exactly, so "Normal" is refused. On a refusal
            // timerPrecision keeps its earlier value.
            if (mode == "simulation") {
                timerPrecision = Timer::Simulation;
            } else if (mode == "normal") {
                timerPrecision = Timer::Normal;
            } else if (mode == "busywait") {
                timerPrecision = Timer::BusyWait;
            } else if (mode == "timeslot") {
                timerPrecision = Timer::BusyWaitTimeSlot;
            } else {
                Log::instance()->addInternal(LogLevel::ERROR,
                                             "Invalid value '%s' for parameter timerprecision, it must be one of "
                                             "simulation, normal, busywait, timeslot",
                                             mode);
                badArgument = true;
                endProgram = true;
            }
        } else if (arg == "-v") {
            PrintVersion();
            helpOrVersionPrinted = true;
            endProgram = true;
        } else if (arg == "-w" || arg == "--write") {
            writeFile = true;
        } else {
            Log::instance()->addInternal(LogLevel::ERROR, "Invalid parameter '%s'", arg);
            PrintCommandlineHelp();
            helpOrVersionPrinted = true;
            badArgument = true;
            endProgram = true;
        }
    }

    // Set before the write branch, so both ways out below leave a status for main. Help, version
    // and write alone end with 0.
    exitStatus = badArgument ? BadCommandLineStatus : 0;
    // Handled after the loop so that options behind -w count too: "-w -s" writes a file with
    // simulation enabled. This branch returns false without looking at endProgram, since a write
    // run never goes on to start the controller.
    if (writeFile) {
        // Writing the start-up file is a run of its own: its lines reach the log files.
        Log::ReleaseFileLines();
        WriteToFile("StartUp.xml");
        return false;
    }
    return !endProgram;
}

// Element and attribute names must stay the same as in ReadFromFile, or a written option is not
// found on the next start. Port, port detection and timer precision are not stored; they come from
// the command line alone.
bool StartupConfig::WriteToFile(std::string const& path) const {
    Log::addInfo("Writing startup configuration");

    // Without a FILE pointer the printer collects the text in memory, from where it goes to the
    // file in one piece. The second argument selects the indented form instead of the compact one.
    tinyxml2::XMLPrinter printer(nullptr, false);
    printer.OpenElement("StartUp");
    printer.OpenElement("Project");
    // Attributes must be pushed before the element gets content or is closed, and each OpenElement
    // needs its CloseElement.
    printer.PushAttribute("File", projectFile.c_str());
    printer.PushAttribute("VelocitySetting", velocitySetting);
    printer.CloseElement();
    printer.OpenElement("Simulation");
    // A bool is written as "true" or "false", which CStringToBoolean reads back.
    printer.PushAttribute("Enabled", simulation);
    printer.PushAttribute("StopWhenUnused", stopWhenUnused);
    printer.CloseElement();
    printer.OpenElement("Debug");
    printer.PushAttribute("Enabled", debug);
    printer.PushAttribute("IgnoreReferencing", ignoreReferencing);
    printer.PushAttribute("IgnoreOvixTimeout", ignoreOvixTimeout);
    printer.CloseElement();
    // Written only when switched on. On reading, a missing element leaves the default of false, so
    // the file needs no entry for the usual case.
    if (appServiceAllInterfaces) {
        printer.OpenElement("AppService");
        printer.PushAttribute("AllInterfaces", true);
        printer.CloseElement();
    }
    // An empty name stands for the built-in broker, and leaving the element out gives the same
    // result on the next start.
    if (!cloudBroker.empty()) {
        printer.OpenElement("Cloud");
        printer.PushAttribute("Broker", cloudBroker.c_str());
        printer.CloseElement();
    }
    printer.CloseElement();

    // The write reports failure by an exception. It is turned into a log line and a false result
    // here, so no std::exception leaves this method.
    try {
        // Through a temporary file, so a failed write keeps the old options.
        Filesystem::WriteFileAtomic(path, std::string(printer.CStr()));
    } catch (std::exception const&) {
        Log::instance()->addInternal(LogLevel::ERROR, "Could not open startup file \"%s\" for writing", path);
        return false;
    }
    Log::instance()->addInternal(LogLevel::INFO, "Startup configuration written to \"%s\"", path);
    return true;
}

// In the table, neighbouring literals without a comma between them join into one line, as in the
// entry for --ignoreovixtimeout. A comma dropped by mistake therefore merges two options silently.
void StartupConfig::PrintCommandlineHelp() const {
    static char const* const lines[] = {
        "Commandline parameters:",
        "  --stop-when-unused\t\tStops the robot control when no Ovix client is connected after a couple of seconds",
        "  -d --debug\t\t\tEnable debug mode, ignores hardware errors (dangerous, for debug only!)",
        "  -h --help\t\t\tShow this help",
        "  -ir --ignore-referencing\tIgnore referencing state (dangerous, for debug only!)",
        "  -p --project <file>\t\tProject configuration file to load (relative to Data/Projects/)",
        "  -s --simulate\t\t\tEnable simulation mode, no hardware communication",
        "  --velocity <int>\t\tVelocity setting: 0 for 24V, 2 for 48V",
        "  --port <int>\t\tListening port setting for Ovix-Server (default: 3920)",
        "  --autodetectport\tUse the next available port, start at the port given by --port",
        "  --ignoreovixtimeout\tIf set Ovix connections will not time out if no communication is received (for "
        "development purposes)",
        "  -tp --timerprecision <mode>\tSets the main loop timer precision mode",
        "      simulation\t\tLower CPU load but worse timings. Motion speeds may not be accurate, very bad CAN timing",
        "      normal\t\t\tHigher CPU load, motion speed should be more accurate, better but not perfect CAN timing. "
        "This mode may be equal to busywait.",
        "      busywait\t\t\t100% load on one CPU core, motion speed should be accurate, very good CAN timing but "
        "jitter may occur.",
        "      timeslot\t\t\t100% load on one CPU core, motion speed should be accurate, best CAN timing.",
        "  -v\t\t\t\tVersion",
        "  -w --write\t\t\tCreate a new StartUp.xml configuration from the given commandline parameters",
    };
    for (char const* line : lines) {
        std::cout << line << '\n';
    }
    std::cout.flush();
}

void StartupConfig::PrintVersion() const { std::cout << "Version " << Version::GetVersionSemVer() << '\n'; }

// Builds a single line so that the options stay together in the log. Switches that are off are not
// mentioned.
void StartupConfig::PrintConfiguration() const {
    std::string line = "Startup configuration: project file \"";
    line += projectFile;
    line += "\", velocity setting ";
    line += std::to_string(velocitySetting);
    // Only the two known classes get a voltage; another number is shown bare.
    if (velocitySetting == 0) {
        line += " (24V)";
    } else if (velocitySetting == 2) {
        line += " (48V)";
    }
    line += ", Ovix-port ";
    line += std::to_string(port);
    if (simulation) {
        line += ", simulation mode";
    }
    if (stopWhenUnused) {
        line += ", stop when Ovix unused";
    }
    if (debug) {
        line += ", debug mode";
    }
    if (ignoreReferencing) {
        line += ", ignore referencing";
    }
    if (autodetectPort) {
        line += ", autodetect Ovix port";
    }
    if (ignoreOvixTimeout) {
        line += ", ignore Ovix timeout";
    }
    Log::addInfo(line);
}

} // namespace Tarvik::Configuration
