/*
 * Checks how the start options get their values from built-in defaults, from StartUp.xml and from
 * the command line, and how they are written back and reported. Most tests walk a table and give
 * each row a fresh StartupConfig, so no row depends on the one before. RunArgs feeds the
 * command-line reader, whose result says whether the program goes on; log lines are inspected
 * through LogCapture and printed text through the captured standard output. Tests that use "-w"
 * first switch into a temporary folder, because that option writes to a relative file name.
 */
#include "app/StartupConfig.h"

#include "foundation/Filesystem.h"
#include "foundation/Version.h"
#include "testsupport/KillDuringSave.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace Tarvik::Configuration {
namespace {

using Logging::LogLevel;
using Tarvik::Test::LogCapture;
using Tarvik::Test::ScopedCwd;
using Tarvik::Test::TempDir;

// Runs the command-line reader on "Tarvik" followed by `args`.
bool RunArgs(StartupConfig& config, std::vector<std::string> const& args) {
    // The first entry takes the place of the program name, so the options start at index 1. The
    // other pointers refer to the strings in args, which outlive the call.
    std::vector<char const*> argv{"Tarvik"};
    for (auto const& a : args) {
        argv.push_back(a.c_str());
    }
    return config.ReadFromCommandlineArgs(static_cast<int>(argv.size()), argv.data());
}

// A file that cannot be opened gives an empty string, so a missing file fails the caller's
// comparison and throws nothing.
std::string ReadText(std::filesystem::path const& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces what the file held. The temporary stream closes at the end of the statement, so the
// text can be read back straight away.
void WriteText(std::filesystem::path const& path, std::string const& text) { std::ofstream(path) << text; }

int CountOccurrences(std::string const& text, std::string const& part) {
    int count = 0;
    // The search resumes one character after the last match, so overlapping matches count too:
    // "aa" is found twice in "aaa".
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) {
        ++count;
    }
    return count;
}

// The options the command line and the file both set: the project, its
// velocity setting and the simulation and debug modes.
void ExpectProjectAndModes(StartupConfig const& config, std::string const& projectFile, int velocity, bool simulation,
                           bool stopWhenUnused, bool debug) {
    // Non-fatal checks, so one run lists all the options that are wrong, together with the trace
    // of the calling row.
    EXPECT_EQ(config.projectFile, projectFile);
    EXPECT_EQ(config.velocitySetting, velocity);
    EXPECT_EQ(config.simulation, simulation);
    EXPECT_EQ(config.stopWhenUnused, stopWhenUnused);
    EXPECT_EQ(config.debug, debug);
}

TEST(CStringToBoolean, OnlyTrueAndOneInAnyCaseAreTrue) {
    struct Case {
        char const* text;
        bool defaultValue;
        bool expected;
    };
    // The default counts for a null pointer alone. In the rows with text it is the opposite of the
    // expected result, so a reader that fell back to it would fail: "yes" with default true must
    // give false. Blanks are not trimmed and the whole text is compared, which makes " true" and
    // "10" false.
    Case const cases[] = {{nullptr, true, true}, {nullptr, false, false}, {"true", false, true},  {"TRUE", false, true},
                          {"TrUe", false, true}, {"1", false, true},      {"yes", true, false},   {"", true, false},
                          {"0", true, false},    {"false", true, false},  {" true", true, false}, {"10", true, false}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text == nullptr ? "(null)" : c.text);
        EXPECT_EQ(CStringToBoolean(c.text, c.defaultValue), c.expected);
    }
}

// A command line that ends the program says how in its exit status: 0 after
// help, version and write, 2 after an argument that matches no option or a
// port the listener cannot take (the port is then left as it was, not cut
// to 16 bits). Text that is no number still gives port 0.
TEST(StartupConfigCommandLine, ExitStatusAndPortRange) {
    TempDir dir;
    ScopedCwd cwd(dir.Path()); // "-w" writes StartUp.xml here
    struct Case {
        std::vector<std::string> args;
        bool goesOn;
        int exitStatus;
        int port;
        char const* error; // an ERROR line logged, or none
        // The initialiser lets the rows leave this out; the row with two stray words is the one
        // that sets it, to 2.
        int errors = 1;    // ERROR lines logged when `error` is given
    };
    // Cut to 16 bits, 65536 would become 0 and 70000 would become 4464; the rows expect the
    // earlier 3920 and 4000 instead. "40x" is refused as a whole, not read as 40, and "abc" leaves
    // the port alone. "-h" followed by "-x" shows that reading goes on after help, and that a
    // later bad argument turns the exit status from 0 into 2.
    Case const cases[] = {
        {{"-h"}, false, 0, 3920, nullptr},
        {{"--help"}, false, 0, 3920, nullptr},
        {{"-v"}, false, 0, 3920, nullptr},
        {{"-w"}, false, 0, 3920, nullptr},
        {{"-x"}, false, 2, 3920, "Invalid parameter '-x'"},
        // Both words are arguments of no option.
        {{"--prot", "4227"}, false, 2, 3920, "Invalid parameter '4227'", 2},
        {{"-h", "-x"}, false, 2, 3920, "Invalid parameter '-x'"},
        {{"-w", "--bogus"}, false, 2, 3920, "Invalid parameter '--bogus'"},
        {{"--port", "99999"},
         false,
         2,
         3920,
         "Invalid value '99999' for parameter port, it must lie between 0 and 65535"},
        {{"--port", "65536"},
         false,
         2,
         3920,
         "Invalid value '65536' for parameter port, it must lie between 0 and 65535"},
        {{"--port", "-5"}, false, 2, 3920, "Invalid value '-5' for parameter port, it must lie between 0 and 65535"},
        {{"--port", "4000", "--port", "70000"},
         false,
         2,
         4000,
         "Invalid value '70000' for parameter port, it must lie between 0 and 65535"},
        {{"--port", "65535"}, true, 0, 65535, nullptr},
        {{"--port", "0"}, true, 0, 0, nullptr},
        // A mistyped value or a missing one is a bad command line too.
        {{"--port", "abc"}, false, 2, 3920, "Invalid value 'abc' for parameter port, it must lie between 0 and 65535"},
        {{"--port", "40x"}, false, 2, 3920, "Invalid value '40x' for parameter port, it must lie between 0 and 65535"},
        {{"--port"}, false, 2, 3920, "Parameter '--port' needs a value"},
        {{"-s", "-p"}, false, 2, 3920, "Parameter '-p' needs a value"},
        {{"--velocity"}, false, 2, 3920, "Parameter '--velocity' needs a value"},
        {{"--velocity", "fast"},
         false,
         2,
         3920,
         "Invalid value 'fast' for parameter velocity, it must be a whole number"},
        {{"-tp", "fancy"},
         false,
         2,
         3920,
         "Invalid value 'fancy' for parameter timerprecision, it must be one of simulation, normal, busywait, "
         "timeslot"},
        {{"--timerprecision"}, false, 2, 3920, "Parameter '--timerprecision' needs a value"},
    };
    for (auto const& c : cases) {
        std::string trace;
        for (auto const& a : c.args) {
            trace += a + " ";
        }
        SCOPED_TRACE(trace);
        StartupConfig config;
        // Created anew for each row, so the count of ERROR lines below belongs to this row alone.
        LogCapture log;
        ::testing::internal::CaptureStdout();
        bool const goesOn = RunArgs(config, c.args);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(goesOn, c.goesOn);
        // The exit status is compared just for rows that end the program; for the others the
        // table's 0 is a filler.
        if (!goesOn) {
            EXPECT_EQ(config.exitStatus, c.exitStatus);
        }
        EXPECT_EQ(config.port, c.port);
        // The exact number is compared, so an additional ERROR line fails the row even when the
        // expected one is there.
        EXPECT_EQ(log.Count(LogLevel::ERROR), c.error != nullptr ? c.errors : 0);
        if (c.error != nullptr) {
            EXPECT_TRUE(log.Contains(LogLevel::ERROR, c.error));
        }
    }
}

// Each row lists the complete set of options, so an option that also changes a neighbour is
// noticed, not just one that fails to set its own value.
TEST(StartupConfigCommandLine, OptionsTable) {
    struct Case {
        std::vector<std::string> args;
        bool goesOn;
        std::string projectFile;
        int velocity;
        int port;
        bool autodetect;
        bool simulation;
        bool stopWhenUnused;
        bool debug;
        bool ignoreReferencing;
        bool ignoreOvixTimeout;
        Timer::TimerPrecision precision;
    };
    // Short name for the precision that stays in effect when "-tp" is not given.
    auto const P = Timer::Default;
    // The ending depends on length: "demo1" has five characters and gets ".prj", while "demo" with
    // four stays as it is. The ending check minds case, so "demo.PRJ" gets a second one. In the
    // row with two "-tp" options the bad "fast" ends the program but leaves the earlier "timeslot"
    // in place.
    Case const cases[] = {
        {{}, true, "Grendle.prj", 0, 3920, false, false, false, false, false, false, P},
        // Project names: slashes, ".prj" only for names longer than four characters.
        {{"-p", "demo1"}, true, "demo1.prj", 0, 3920, false, false, false, false, false, false, P},
        {{"--project", "sub\\demo.prj"}, true, "sub/demo.prj", 0, 3920, false, false, false, false, false, false, P},
        {{"-p", "demo.PRJ"}, true, "demo.PRJ.prj", 0, 3920, false, false, false, false, false, false, P},
        {{"-p", "abc"}, true, "abc", 0, 3920, false, false, false, false, false, false, P},
        {{"-p", "demo"}, true, "demo", 0, 3920, false, false, false, false, false, false, P},
        // A value is taken whatever it looks like.
        {{"-p", "-d"}, true, "-d", 0, 3920, false, false, false, false, false, false, P},
        {{"--velocity", "2"}, true, "Grendle.prj", 2, 3920, false, false, false, false, false, false, P},
        {{"--port", "4000", "--autodetectport"},
         true,
         "Grendle.prj",
         0,
         4000,
         true,
         false,
         false,
         false,
         false,
         false,
         P},
        {{"-d", "-ir", "--stop-when-unused", "--ignoreovixtimeout"},
         true,
         "Grendle.prj",
         0,
         3920,
         false,
         false,
         true,
         true,
         true,
         true,
         P},
        {{"--debug", "--ignore-referencing", "--simulate"},
         true,
         "Grendle.prj",
         0,
         3920,
         false,
         true,
         false,
         true,
         true,
         false,
         P},
        {{"-tp", "simulation"},
         true,
         "Grendle.prj",
         0,
         3920,
         false,
         false,
         false,
         false,
         false,
         false,
         Timer::Simulation},
        {{"--timerprecision", "normal"},
         true,
         "Grendle.prj",
         0,
         3920,
         false,
         false,
         false,
         false,
         false,
         false,
         Timer::Normal},
        {{"-tp", "busywait"}, true, "Grendle.prj", 0, 3920, false, false, false, false, false, false, Timer::BusyWait},
        {{"-tp", "timeslot", "-tp", "fast"},
         false,
         "Grendle.prj",
         0,
         3920,
         false,
         false,
         false,
         false,
         false,
         false,
         Timer::BusyWaitTimeSlot},
        // Compared whole and case-sensitively: everything is still processed.
        {{"-S", "-d"}, false, "Grendle.prj", 0, 3920, false, false, false, true, false, false, P},
        {{"--version"}, false, "Grendle.prj", 0, 3920, false, false, false, false, false, false, P},
    };
    for (auto const& c : cases) {
        std::string trace;
        for (auto const& a : c.args) {
            trace += a + " ";
        }
        SCOPED_TRACE(trace);
        StartupConfig config;
        ::testing::internal::CaptureStdout();
        bool const goesOn = RunArgs(config, c.args);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(goesOn, c.goesOn);
        // Checked for rows that end the program as well, since valid options beside a bad one
        // still take effect: "-S -d" returns false with debug set.
        ExpectProjectAndModes(config, c.projectFile, c.velocity, c.simulation, c.stopWhenUnused, c.debug);
        EXPECT_EQ(config.port, c.port);
        EXPECT_EQ(config.autodetectPort, c.autodetect);
        EXPECT_EQ(config.ignoreReferencing, c.ignoreReferencing);
        EXPECT_EQ(config.ignoreOvixTimeout, c.ignoreOvixTimeout);
        EXPECT_EQ(config.timerPrecision, c.precision);
    }
}

TEST(StartupConfigCommandLine, BadValuesAndArgumentsAreLogged) {
    LogCapture log;
    StartupConfig config;
    ::testing::internal::CaptureStdout();
    // Two mistakes in one command line: both must be logged, so reading may not stop at the first.
    EXPECT_FALSE(RunArgs(config, {"-tp", "fast", "--nonsense"}));
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Invalid value 'fast' for parameter timerprecision, it must be one of "
                                              "simulation, normal, busywait, timeslot"));
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Invalid parameter '--nonsense'"));
}

TEST(StartupConfigCommandLine, HelpAndVersionPrintedByTheirRules) {
    struct Case {
        std::vector<std::string> args;
        int helps;
        int versions;
    };
    // The order of the words matters. Help asked for twice is printed once, and "-v" before "-h"
    // suppresses it, while "-h" before "-v" prints both. A bad word after "-h" brings the help up
    // a second time, yet "bad" followed by "-h" gives it once. The version is printed for each
    // "-v".
    Case const cases[] = {
        {{"-h", "--help"}, 1, 0}, {{"-v", "-h"}, 0, 1},  {{"-h", "-v"}, 1, 1},
        {{"bad", "-h"}, 1, 0},    {{"-h", "bad"}, 2, 0}, {{"-v", "-v"}, 0, 2},
    };
    // The number and the line break are part of the pattern, so the line of the help text that
    // ends in the plain word "Version" is not counted.
    std::string const versionLine = "Version " + Version::GetVersionSemVer() + "\n";
    for (auto const& c : cases) {
        // Reads two arguments without a check, so every row of this table needs at least two.
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        StartupConfig config;
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(RunArgs(config, c.args));
        std::string const out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(CountOccurrences(out, "Commandline parameters:\n"), c.helps);
        EXPECT_EQ(CountOccurrences(out, versionLine), c.versions);
    }
}

TEST(StartupConfigCommandLine, HelpText) {
    StartupConfig config;
    ::testing::internal::CaptureStdout();
    config.PrintCommandlineHelp();
    std::string const out = ::testing::internal::GetCapturedStdout();
    // Pins the number of lines, the heading included. A new option in the help text needs this
    // number raised.
    EXPECT_EQ(CountOccurrences(out, "\n"), 18);
    EXPECT_EQ(out.rfind("Commandline parameters:\n", 0), 0U);
    EXPECT_NE(out.find("\n  -v\t\t\t\tVersion\n"), std::string::npos);
    EXPECT_NE(out.find("\n  --port <int>\t\tListening port setting for Ovix-Server (default: 3920)\n"),
              std::string::npos);
    EXPECT_NE(out.find("\n      timeslot\t\t\t100% load on one CPU core, motion speed should be accurate, best CAN "
                       "timing.\n"),
              std::string::npos);
    std::string const last =
        "\n  -w --write\t\t\tCreate a new StartUp.xml configuration from the given commandline parameters\n";
    // Guards the subtraction below: both sizes are unsigned, so a shorter output would wrap round
    // to a huge position.
    ASSERT_GE(out.size(), last.size());
    EXPECT_EQ(out.substr(out.size() - last.size()), last);
}

TEST(StartupConfigCommandLine, WriteStoresTheOptionsInEffectAndEnds) {
    TempDir dir;
    ScopedCwd cwd(dir.Path());
    // Debug is set here and not on the command line, so its "true" in the written file can come
    // from this text alone.
    WriteText(dir / "StartUp.xml", R"(<StartUp><Debug Enabled="true"/></StartUp>)");

    StartupConfig config;
    // The file is read before the arguments, in the order that lets the command line override it.
    // The relative name works because of the change of folder above.
    config.ReadFromFile("StartUp.xml");
    // "-w" stands before "-p" and "--velocity", yet the file must hold their values, so writing
    // has to wait until all arguments are read.
    EXPECT_FALSE(RunArgs(config, {"-s", "-w", "-p", "demo1", "--velocity", "2"}));

    // Compared character by character, so indentation, the order of the attributes and the
    // spelling of the flags are all fixed here.
    EXPECT_EQ(ReadText(dir / "StartUp.xml"), "<StartUp>\n"
                                             "    <Project File=\"demo1.prj\" VelocitySetting=\"2\"/>\n"
                                             "    <Simulation Enabled=\"true\" StopWhenUnused=\"false\"/>\n"
                                             "    <Debug Enabled=\"true\" IgnoreReferencing=\"false\" "
                                             "IgnoreOvixTimeout=\"false\"/>\n"
                                             "</StartUp>\n");
}

TEST(StartupConfigFile, RoundTripOfTheFileBackedOptions) {
    TempDir dir;
    StartupConfig written;
    // Quotes, an ampersand and angle brackets have a meaning of their own in XML. The name
    // survives the round trip only if writing escapes them and reading turns them back.
    written.projectFile = "Lab/a \"quoted\" & <odd> name.prj";
    written.velocitySetting = 2;
    written.simulation = true;
    written.ignoreReferencing = true;
    written.ignoreOvixTimeout = true;
    // These three are moved away from their defaults, so a file that carried them would show up in
    // the last checks of the test.
    written.port = 4711;
    written.autodetectPort = true;
    written.timerPrecision = Timer::BusyWait;
    LogCapture log;
    std::string const path = (dir / "StartUp.xml").string();
    ASSERT_TRUE(written.WriteToFile(path));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Writing startup configuration"));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Startup configuration written to \"" + path + "\""));
    EXPECT_EQ(ReadText(path).rfind("<StartUp>", 0), 0U) << "no XML declaration";

    StartupConfig read;
    // Set to true beforehand, so the checks below pass only if reading puts the stored "false"
    // over them. A reader that just switched flags on would fail.
    read.stopWhenUnused = true;
    read.debug = true;
    ASSERT_TRUE(read.ReadFromFile(path));
    EXPECT_EQ(read.projectFile, written.projectFile);
    EXPECT_EQ(read.velocitySetting, 2);
    EXPECT_TRUE(read.simulation);
    EXPECT_FALSE(read.stopWhenUnused);
    EXPECT_FALSE(read.debug);
    EXPECT_TRUE(read.ignoreReferencing);
    EXPECT_TRUE(read.ignoreOvixTimeout);
    // Only on the command line: the file neither writes nor reads them.
    EXPECT_EQ(read.port, 3920);
    EXPECT_FALSE(read.autodetectPort);
    EXPECT_EQ(read.timerPrecision, Timer::Default);
}

// StartUp.xml is read by its exact name, so a "StartUp.xml.tarvik_tmp" left by a
// killed write is never read.
TEST(StartupConfigKill, KilledWriteLeavesTheOldOrTheNewFile) {
    TempDir dir;
    std::string const path = (dir / "StartUp.xml").string();
    StartupConfig old;
    // A complete old file has to exist before the kills begin; otherwise there would be no old
    // state to find afterwards.
    ASSERT_TRUE(old.WriteToFile(path));
    StartupConfig written;
    // The new contents differ from the old in several options, which makes the two states easy to
    // tell apart.
    written.projectFile = "Lab/Cell 4.prj";
    written.simulation = true;
    written.cloudBroker = "ssl://broker.example:8883";

    Tarvik::Test::KillDuringSaveSetup setup;
    setup.name = "StartUp.xml";
    setup.folder = dir.Path();
    // Takes written by reference, so that object must live until the check below is done. A false
    // result is turned into an exception, because the lambda's own return value carries no
    // failure.
    setup.save = [&written, path] {
        if (!written.WriteToFile(path)) {
            throw std::runtime_error("not written");
        }
    };
    // Leftovers are excused by name and just for StartUp.xml, so the test does not overlook other
    // stray files.
    setup.leftoverIgnored = [](std::filesystem::path const& relative) {
        return Tarvik::Test::IsTemporaryOf(relative, "StartUp.xml");
    };
    TARVIK_EXPECT_SAVE_SURVIVES_KILLS(setup);
}

TEST(StartupConfigFile, TheAppServiceOpensAllInterfacesOnlyWhenTheFileSaysSo) {
    TempDir dir;
    std::string const path = (dir / "StartUp.xml").string();
    StartupConfig plain;
    ASSERT_TRUE(plain.WriteToFile(path));
    EXPECT_EQ(ReadText(path).find("AppService"), std::string::npos); // absent by default
    StartupConfig read;
    ASSERT_TRUE(read.ReadFromFile(path));
    EXPECT_FALSE(read.appServiceAllInterfaces);

    StartupConfig open;
    open.appServiceAllInterfaces = true;
    ASSERT_TRUE(open.WriteToFile(path));
    // Reads into the object that held false, so the flag has to switch on here and off again at
    // the last read.
    ASSERT_TRUE(read.ReadFromFile(path));
    EXPECT_TRUE(read.appServiceAllInterfaces);
    // Written by hand because WriteToFile leaves the element out when the flag is false, and this
    // case needs an explicit "false".
    WriteText(dir / "StartUp.xml", R"(<StartUp><AppService AllInterfaces="false"/></StartUp>)");
    ASSERT_TRUE(read.ReadFromFile(path));
    EXPECT_FALSE(read.appServiceAllInterfaces);
}

TEST(StartupConfigFile, TheCloudBrokerIsKeptOnlyWhenTheFileNamesOne) {
    TempDir dir;
    std::string const path = (dir / "StartUp.xml").string();
    StartupConfig plain;
    ASSERT_TRUE(plain.WriteToFile(path));
    // A configuration that names no broker must leave no trace of the element in the file.
    EXPECT_EQ(ReadText(path).find("Cloud"), std::string::npos); // absent by default
    StartupConfig named;
    named.cloudBroker = "ssl://broker.example:8883";
    ASSERT_TRUE(named.WriteToFile(path));
    StartupConfig read;
    ASSERT_TRUE(read.ReadFromFile(path));
    EXPECT_EQ(read.cloudBroker, "ssl://broker.example:8883");
}

TEST(StartupConfigFile, ReadingRules) {
    struct Case {
        char const* name;
        char const* text;
        bool result;
        std::string projectFile;
        int velocity;
        bool simulation;
        bool stopWhenUnused;
        bool debug;
    };
    // Every case starts from: project "Old.prj", velocity 2, simulation,
    // stop when unused and debug set.
    Case const cases[] = {
        {"upper-case TRUE only", R"(<StartUp><Simulation Enabled="TRUE"/></StartUp>)", true, "Old.prj", 2, true, false,
         true},
        {"yes is false", R"(<StartUp><Simulation Enabled="yes" StopWhenUnused="1"/></StartUp>)", true, "Old.prj", 2,
         false, true, true},
        {"project without File", R"(<StartUp><Project VelocitySetting="0"/></StartUp>)", true, "", 0, true, true, true},
        {"velocity not a number", R"(<StartUp><Project File="x" VelocitySetting="abc"/></StartUp>)", true, "x", 2, true,
         true, true},
        {"no change of the name", R"(<StartUp><Project File="sub\x"/></StartUp>)", true, "sub\\x", 2, true, true, true},
        {"empty Debug", R"(<StartUp><Debug/></StartUp>)", true, "Old.prj", 2, true, true, false},
        {"no StartUp element", R"(<Other><Debug Enabled="false"/></Other>)", false, "Old.prj", 2, true, true, true},
        {"not well-formed", R"(<StartUp><Debug Enabled="false"></StartUp>)", false, "Old.prj", 2, true, true, true},
    };
    TempDir dir;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        WriteText(dir / "StartUp.xml", c.text);
        StartupConfig config;
        // The flags start at true so that a kept value and a reset to false lead to different
        // results.
        config.projectFile = "Old.prj";
        config.velocitySetting = 2;
        config.simulation = true;
        config.stopWhenUnused = true;
        config.debug = true;
        EXPECT_EQ(config.ReadFromFile((dir / "StartUp.xml").string()), c.result);
        ExpectProjectAndModes(config, c.projectFile, c.velocity, c.simulation, c.stopWhenUnused, c.debug);
    }
}

TEST(StartupConfigFile, FailuresAreLogged) {
    TempDir dir;
    // One capture serves all the cases below. They stay apart because the expected messages
    // contain the path of their own file.
    LogCapture log;
    StartupConfig config;
    std::string const missing = (dir / "missing.xml").string();
    // A missing file is a warning and not an error, since the program can start without one.
    EXPECT_FALSE(config.ReadFromFile(missing));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Reading startup configuration from '" + missing + "'..."));
    EXPECT_TRUE(log.Contains(LogLevel::WARN, "Could not read startup configuration file '" + missing +
                                                 "' (file not found): the defaults and the command line are used"));

    // A damaged file gives its reason, and the defaults are said to be used.
    std::string const cut = (dir / "cut.xml").string();
    WriteText(dir / "cut.xml", "<StartUp>\n<Project File=\"Grendle.prj\"");
    EXPECT_FALSE(config.ReadFromFile(cut));
    EXPECT_TRUE(log.Contains(LogLevel::WARN, "Could not read startup configuration file '" + cut +
                                                 "' (xml parsing error in line 2): the defaults and the command "
                                                 "line are used"));

    std::string const other = (dir / "other.xml").string();
    // Well-formed XML with the wrong root element. Unlike the missing and the damaged file, this
    // is logged as an error.
    WriteText(dir / "other.xml", "<Other/>");
    EXPECT_FALSE(config.ReadFromFile(other));
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Could not read startup configuration file '" + other +
                                                  "' (StartUp node does not exist): the defaults and the command "
                                                  "line are used"));

    // The parent folder does not exist, and writing must report that, not create the folder.
    std::string const unwritable = (dir / "no-such-folder" / "StartUp.xml").string();
    EXPECT_FALSE(config.WriteToFile(unwritable));
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Could not open startup file \"" + unwritable + "\" for writing"));
}

TEST(StartupConfigFile, FailedWriteKeepsTheOldFile) {
    TempDir dir;
    ScopedCwd cwd(dir.Path());
    // A folder in the temporary file's place makes the write fail.
    std::filesystem::create_directory(Filesystem::AtomicTemporaryOf(dir / "StartUp.xml"));
    // Valid old contents that differ from anything "-w" would write, so an overwrite cannot go
    // unnoticed.
    WriteText(dir / "StartUp.xml", "<StartUp/>");
    StartupConfig config;
    // False is the result after a successful "-w" too, so this line alone proves nothing about the
    // failure; the unchanged text below does.
    EXPECT_FALSE(RunArgs(config, {"-w"}));
    EXPECT_EQ(ReadText(dir / "StartUp.xml"), "<StartUp/>");
}

TEST(StartupConfigReport, OneLineOfTheEffectiveOptions) {
    struct Case {
        int velocity;
        bool allFlags;
        std::string expected;
    };
    // Velocity settings 0 and 2 are shown with a voltage, 24V and 48V, while 1 appears as the bare
    // number. The last row switches on all the flags at once and so fixes their wording and their
    // order in the line.
    Case const cases[] = {
        {0, false, "Startup configuration: project file \"Grendle.prj\", velocity setting 0 (24V), Ovix-port 3920"},
        {1, false, "Startup configuration: project file \"Grendle.prj\", velocity setting 1, Ovix-port 3920"},
        {2, true,
         "Startup configuration: project file \"Grendle.prj\", velocity setting 2 (48V), Ovix-port 3920, simulation "
         "mode, stop when Ovix unused, debug mode, ignore referencing, autodetect Ovix port, ignore Ovix timeout"},
    };
    for (auto const& c : cases) {
        StartupConfig config;
        config.velocitySetting = c.velocity;
        // The assignments run from right to left, so all six flags take the value of allFlags.
        config.simulation = config.stopWhenUnused = config.debug = config.ignoreReferencing = config.autodetectPort =
            config.ignoreOvixTimeout = c.allFlags;
        // Moved away from the default to show that the expected line stays the same whatever
        // precision is set.
        config.timerPrecision = Timer::BusyWait; // not shown
        LogCapture log;
        config.PrintConfiguration();
        EXPECT_TRUE(log.Contains(LogLevel::INFO, c.expected)) << c.expected;
    }
}

} // namespace
} // namespace Tarvik::Configuration
