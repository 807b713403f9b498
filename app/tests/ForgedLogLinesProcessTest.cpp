// Outside text cannot forge a log line: the whole Tarvik program on a copy of
// the sample data, with an app whose output carries forged lines and a
// program whose variable name does, and a PC client that sends names and
// command words with a line feed and a forged log line after it. Each entry
// writes its line, and no line of the log file, the console or a LOGMSG
// frame starts with the forged time stamp.

#include "app/tests/OvixScriptClient.h"
#include "app/tests/ProgramProcess.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Tarvik::Test::Program;
using Tarvik::Test::ReadText;
using Tarvik::Test::Script::ScriptClient;
using Tarvik::Test::Script::StartsWith;

// A time stamp the log never writes, so that a line starting with it can only be forged.
constexpr char const* ForgedStamp = "77:77:77.777";

// The lines of a text, broken at every character a reader may take for a
// line end: line feed, carriage return, vertical tab and form feed.
std::vector<std::string> Lines(std::string const& text) {
    std::vector<std::string> lines(1);
    for (char const c : text) {
        if (c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            lines.emplace_back();
        } else {
            lines.back() += c;
        }
    }
    return lines;
}

// The lines of the text that start with the forged time stamp.
std::vector<std::string> ForgedLines(std::string const& text) {
    std::vector<std::string> forged;
    for (std::string const& line : Lines(text)) {
        if (StartsWith(line, ForgedStamp)) {
            forged.push_back(line);
        }
    }
    return forged;
}

std::string Joined(std::vector<std::string> const& lines) {
    std::string text;
    for (std::string const& line : lines) {
        text += line + "\n";
    }
    return text;
}

class ForgedLogLinesProcess : public ::testing::Test {
protected:
    // The sample data with the app "Forger" beside the sample app and the
    // program "Forged.xml", whose joint move takes its target from a
    // variable whose name holds a forged line.
    void PrepareFolder() {
        Tarvik::Test::CopySampleData(folder);
        Tarvik::Test::AddEnabledApp(
            folder, "Forger", "forger.py",
            "import sys, time\n"
            "print('app line\\r77:77:77.777\\tINFO:\\tForged by the app after a carriage return', flush=True)\n"
            "print('app line\\x1b[2K\\v77:77:77.777\\tFATAL:\\tForged by the app after a vertical tab', flush=True)\n"
            "print('app error\\r77:77:77.777\\tERROR:\\tForged by the app on stderr', file=sys.stderr, flush=True)\n"
            "print('Forger done', flush=True)\n"
            "time.sleep(600)\n");
        std::ofstream(folder / "Data" / "Programs" / "Forged.xml")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<Program>\n"
               "  <Header Software=\"T614-15-001\" RobotName=\"Grendle\" RobotType=\"Sim6Axis\" GripperType=\"\" "
               "VelocitySetting=\"0\"/>\n"
               "  <Joint Nr=\"1\" Source=\"variable\" VariableName=\"nothere&#10;77:77:77.777&#9;FATAL:&#9;E-Stop "
               "triggered by the program\" velPercent=\"60\" acc=\"50\" smooth=\"0\" AbortCondition=\"false\"/>\n"
               "</Program>\n";
    }

    Tarvik::Test::TempDir temp;
    fs::path const folder{temp.Path()};
};

TEST_F(ForgedLogLinesProcess, NoEntryOfOutsideTextStartsALineOfItsOwn) {
    PrepareFolder();
    char const* const path = std::getenv("PATH");
    Program program(folder, {"-s", "--port", "0"}, TARVIK_PROGRAM_PATH,
                    {{"PATH", std::string("/usr/bin:") + (path != nullptr ? path : "")}});
    ASSERT_TRUE(program.WaitForOutput("Connecting CAN bus...")) << program.All();
    ASSERT_TRUE(program.WaitForOutput("Forger done")) << program.All();
    int const port = Tarvik::Test::OvixPortOf(program);
    ASSERT_GT(port, 0) << program.All();

    std::string const shutdown = "77:77:77.777\tINFO:\tOvix-Server: Received software shutdown request";
    std::string const estop = "77:77:77.777\tFATAL:\tE-Stop triggered by operator";
    {
        ScriptClient client(port, "client");
        std::optional<bool> const role = client.AwaitRole();
        ASSERT_TRUE(role.has_value() && *role) << "the client is not active";
        struct Case {
            char const* entry;
            std::string body;
            std::string reply;
        };
        Case const cases[] = {
            {"download name", "CMD DownloadFile 0 nothere\n" + shutdown,
             "CMDERROR Invalid file name: file name holds a control character"},
            {"command word", "CMD Foo\n" + estop, "CMDERROR could not parse command"},
            {"command word after a carriage return", "CMD Bar\r" + estop, "CMDERROR could not parse command"},
            {"variable query", "VAR GetNrVariable x\x1b" + estop, ""},
            {"program with a forged variable name", "CMD LoadProgram Forged.xml", "CMDACK"},
        };
        for (Case const& c : cases) {
            SCOPED_TRACE(c.entry);
            if (c.reply.empty()) {
                std::string const reply = client.Query(c.body, "VARINFO ");
                EXPECT_TRUE(StartsWith(reply, "VARERROR ValueNrVariable x\\x1b77:77:77.777\\tfatal:\\te-stop variable_not_known"))
                    << reply;
            } else {
                EXPECT_EQ(client.Command(c.body), c.reply);
            }
        }
        // Run, the move finds no such variable and the program stops with an error.
        ASSERT_TRUE(program.WaitForOutput("JointbyVar nothere\\n77:77:77.777")) << program.All();
        EXPECT_EQ(client.Command("CMD StartProgram"), "CMDACK");
        EXPECT_TRUE(program.WaitForOutput("Command: Could not find variable \"nothere\\n77:77:77.777")) << program.All();
        client.Idle(1s); // the last lines reach the client as LOGMSG frames
        std::size_t logFrames = 0;
        for (auto const& frame : client.Frames()) {
            if (StartsWith(frame.text, "LOGMSG ")) {
                ++logFrames;
                EXPECT_TRUE(ForgedLines(frame.text).empty()) << frame.text;
            }
        }
        EXPECT_GT(logFrames, 0u);
        client.Close();
    }
    program.Type("exit");
    ASSERT_EQ(program.WaitForExit(), 0) << program.All();

    std::string const log = ReadText(folder / "log01.txt");
    // Every entry wrote its line, with the forged part escaped.
    for (std::string const& line :
         {std::string("OvixServer: Download refused, file name holds a control character: nothere\\n77:77:77.777\\t"
                      "INFO:\\tOvix-Server: Received software shutdown request"),
          std::string("Ovix-Server: Could not parse robot command 'Foo\\n77:77:77.777\\tFATAL:\\tE-Stop'!"),
          std::string("Ovix-Server: Could not parse robot command 'Bar\\r77:77:77.777\\tFATAL:\\tE-Stop'!"),
          std::string("JointbyVar nothere\\n77:77:77.777\\tfatal:\\te-stop triggered by the program with vel"),
          std::string("Command: Could not find variable \"nothere\\n77:77:77.777\\tfatal:\\te-stop triggered by the "
                      "program\"!"),
          std::string("APP_INFO:\t[app: \"Forger\" exec: \"forger.py\"]: app line\\r77:77:77.777\\tINFO:\\tForged by "
                      "the app after a carriage return"),
          std::string("APP_INFO:\t[app: \"Forger\" exec: \"forger.py\"]: app line\\x1b[2K\\x0b77:77:77.777\\tFATAL:"
                      "\\tForged by the app after a vertical tab"),
          std::string("APP_ERROR:\t[app: \"Forger\" exec: \"forger.py\"]: app error\\r77:77:77.777\\tERROR:\\tForged by "
                      "the app on stderr")}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(Joined(ForgedLines(log)), "") << "forged lines in the log file";
    EXPECT_EQ(Joined(ForgedLines(program.All())), "") << "forged lines on the console";
}

} // namespace
