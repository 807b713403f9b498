// The Python clients that README.md shows, taken from it as they stand and run
// against the built Tarvik program on a copy of the sample data: the Ovix
// walkthrough (Hello, reset, enable, joint and Cartesian jog from the sample
// arm's start) and the position-stream client.

#include "app/tests/ProgramProcess.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Tarvik::Test::Program;
using Tarvik::Test::ReadText;

// The indented code block of the README whose first line is `firstLine`,
// without its indentation; empty when there is none.
std::string CodeBlock(std::string const& readme, std::string const& firstLine) {
    std::istringstream lines(readme);
    std::string code;
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        if (!inside) {
            inside = line == "    " + firstLine;
            if (inside) {
                code += line.substr(4) + "\n";
            }
            continue;
        }
        if (line.empty()) {
            code += "\n";
        } else if (line.rfind("    ", 0) == 0) {
            code += line.substr(4) + "\n";
        } else {
            break;
        }
    }
    return code;
}

// The numbers of the bracketed list behind `label` in a client's output,
// e.g. "joints [0.0, 1.5]".
std::vector<double> ListAfter(std::string const& out, std::string const& label) {
    std::smatch match;
    std::regex const pattern(label + " \\[([^\\]]*)\\]");
    std::vector<double> values;
    if (!std::regex_search(out, match, pattern)) {
        return values;
    }
    std::string text = match[1].str();
    for (char& c : text) {
        c = c == ',' ? ' ' : c;
    }
    std::istringstream numbers(text);
    for (double v; numbers >> v;) {
        values.push_back(v);
    }
    return values;
}

class ReadmeExamplesProcess : public ::testing::Test {
protected:
    void SetUp() override {
        fs::path const source = TARVIK_SOURCE_DIR;
        Tarvik::Test::CopySampleData(work);
        readme = ReadText(source / "README.md");
    }

    // Writes the README's client that begins with `firstLine` into the
    // clients' folder and runs it on the program's Ovix port; its exit
    // status, with its output in `out`.
    int RunClient(std::string const& file, std::string const& firstLine, int port, std::string& out) {
        std::string const code = CodeBlock(readme, firstLine);
        EXPECT_FALSE(code.empty()) << "README.md shows no " << file;
        std::ofstream(clients / file) << code;
        Program client(clients, {(clients / file).string(), std::to_string(port)}, "/usr/bin/python3");
        int const status = client.WaitForExit(90s);
        out = client.All();
        return status;
    }

    Tarvik::Test::TempDir workTemp;
    Tarvik::Test::TempDir clientTemp;
    fs::path const work{workTemp.Path()};
    fs::path const clients{clientTemp.Path()};
    std::string readme;
};

TEST_F(ReadmeExamplesProcess, TheWalkthroughJogsTheSampleArmAndTheStreamClientTurnsIt) {
    Program program(work, {"-s", "--port", "0"});
    ASSERT_TRUE(program.WaitForOutput("Connecting CAN bus...", 120s)) << program.All();
    int const port = Tarvik::Test::OvixPortOf(program);
    ASSERT_GT(port, 0) << program.All();

    // The walkthrough: A1 turns, then the tool goes down from the start pose.
    std::string out;
    ASSERT_EQ(RunClient("ovix_jog.py", "# ovix_jog.py [port]: says Hello, resets and enables the robot, jogs A1 for",
                        port, out),
              0)
        << out;
    std::vector<double> const joints = ListAfter(out, "joints");
    ASSERT_EQ(joints.size(), 6u) << out;
    EXPECT_GT(joints[0], 10.0) << out;
    std::vector<double> const others(joints.begin() + 1, joints.end());
    EXPECT_EQ(others, (std::vector<double>{0, 0, 0, 90, 0})) << out;
    std::vector<double> const tool = ListAfter(out, "tool");
    ASSERT_EQ(tool.size(), 3u) << out;
    EXPECT_LT(tool[2], 513.5 - 30.0) << out;
    EXPECT_EQ(ListAfter(out, "KINSTATE"), std::vector<double>{0}) << out;
    EXPECT_NE(program.All().find("Client 'ovix_jog.py' version 'T614-15-0'"), std::string::npos) << program.All();
    EXPECT_EQ(program.All().find("appears to be legacy"), std::string::npos) << program.All();
    EXPECT_EQ(program.All().find("too close to center axis"), std::string::npos) << program.All();
    // The client said QUIT: the active role is free for the next one.
    ASSERT_TRUE(program.WaitForOutput("OvixServerManager: Removing closed OvixServer")) << program.All();

    // The stream client: A1 turns 20 degrees further, the other joints stay.
    ASSERT_EQ(RunClient("stream.py", "# stream.py [port]: switches the position stream on, connects to it, makes it",
                        port, out),
              0)
        << out;
    std::vector<double> const start = ListAfter(out, "start");
    std::vector<double> const streamed = ListAfter(out, "joints");
    ASSERT_EQ(start.size(), 6u) << out;
    ASSERT_EQ(streamed.size(), 6u) << out;
    EXPECT_NEAR(start[0], joints[0], 0.01) << out; // where the walkthrough left it
    EXPECT_NEAR(streamed[0], start[0] + 20.0, 0.05) << out;
    for (std::size_t i = 1; i < 6; ++i) {
        EXPECT_NEAR(streamed[i], start[i], 0.01) << i << out;
    }
    std::string const log = program.All();
    EXPECT_NE(log.find("Position Interface: Client accepted"), std::string::npos) << log;
    EXPECT_NE(log.find("RobotMaster: Enabling position interface"), std::string::npos) << log;

    program.Type("exit");
    EXPECT_EQ(program.WaitForExit(), 0) << program.All();
    // The stream stays switched on for the next start.
    std::string const project = ReadText(work / "Data" / "Projects" / "Grendle.prj");
    EXPECT_NE(project.find("<PositionInterface Enabled=\"True\""), std::string::npos) << project;
}

} // namespace
