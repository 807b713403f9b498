#pragma once
// The Tarvik program on a copy of the shipped sample data with the project
// Platform.prj (the simulated differential platform in the simulated
// workshop), and one PC client on loopback that loads and runs missions and
// reads the platform's pose and wheel set-points from STATUS, as an
// integrator of the platform does. Without SLAM the pose in STATUS is the
// odometry, which in the simulation is the true pose; with SLAM on, the
// odometry comes with every NAV Particles frame (its last pose).
//
// With TARVIK_WHOLE_PROGRAM_OUTPUT=<folder> in the environment, the run's
// standard output and error are kept there.

#include "app/tests/OvixScriptClient.h"
#include "app/tests/ProgramProcess.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace Tarvik::Test::PlatformProcess {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Script::Clock;
using Script::ScriptClient;
using Script::StartsWith;

#if defined(__SANITIZE_THREAD__)
constexpr bool ThreadSanitizerBuild = true;
#else
constexpr bool ThreadSanitizerBuild = false;
#endif

constexpr auto StartDeadline = 120s;
// A mission of the tests drives a few metres at most.
constexpr auto MissionDeadline = 180s;

// x, y in metres, heading in radians.
using PoseValues = std::array<double, 3>;

// The numbers after `word` in `text`, up to the first word that is none.
inline std::vector<double> NumbersAfter(std::string const& text, std::string const& word) {
    std::vector<double> values;
    std::size_t const at = text.find(word);
    if (at == std::string::npos) {
        return values;
    }
    std::istringstream in(text.substr(at + word.size()));
    for (std::string token; in >> token;) {
        char* end = nullptr;
        double const value = std::strtod(token.c_str(), &end);
        if (end == token.c_str() || *end != '\0') {
            break;
        }
        values.push_back(value);
    }
    return values;
}

// The numbers after `word` in the newest frame from `mark` on that starts
// with `prefix` and holds at least `count` of them.
inline std::optional<std::vector<double>> Latest(ScriptClient const& client, std::string const& prefix,
                                                 std::string const& word, std::size_t count, std::size_t mark = 0) {
    auto const& frames = client.Frames();
    for (std::size_t i = frames.size(); i > mark; --i) {
        std::string const& text = frames[i - 1].text;
        if (!StartsWith(text, prefix)) {
            continue;
        }
        std::vector<double> values = NumbersAfter(text, word);
        if (values.size() >= count) {
            return values;
        }
    }
    return std::nullopt;
}

// The program's last log lines without the periodic status lines.
inline std::string LastLogLines(std::string const& out, std::size_t count = 80) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.find("\tPos: ") == std::string::npos && line.find("\tPltf: ") == std::string::npos) {
            lines.push_back(line);
        }
    }
    std::string text;
    for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
        text += lines[i] + "\n";
    }
    return text;
}

inline double Degrees(double radians) { return radians * 180.0 / M_PI; }

class PlatformProgram : public ::testing::Test {
protected:
    void SetUp() override { CopySampleData(folder); }

    // Ends the run unless the test has (keeping its output where
    // TARVIK_WHOLE_PROGRAM_OUTPUT asks, also when the run failed).
    void TearDown() override {
        Exit();
        char const* const keep = std::getenv("TARVIK_WHOLE_PROGRAM_OUTPUT");
        if (program != nullptr && keep != nullptr && *keep != '\0') {
            fs::create_directories(keep);
            std::string const name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
            std::ofstream(fs::path(keep) / (name + ".stdout")) << program->Out();
            std::ofstream(fs::path(keep) / (name + ".stderr")) << program->Err();
        }
    }

    // Closes the client and ends the program as a user does, with "exit": it
    // ends with status 0 and, built with ThreadSanitizer (which reports every
    // race and goes on), without a race report. Once for each start.
    void Exit() {
        if (client != nullptr) {
            client->Close();
        }
        if (program == nullptr || exited) {
            return;
        }
        exited = true;
        program->Type("exit");
        EXPECT_EQ(program->WaitForExit(StartDeadline), 0) << LastLogLines(program->All());
        if (ThreadSanitizerBuild) {
            EXPECT_EQ(program->Err().find("WARNING: ThreadSanitizer"), std::string::npos) << program->Err();
        }
    }

    // Starts the program and connects the client; false (with the failure
    // reported) when either does not come up.
    bool Start() {
        char const* const own = std::getenv("TSAN_OPTIONS");
        std::string options = own != nullptr ? own : "";
        options += std::string(options.empty() ? "" : ":") + "halt_on_error=0:exitcode=0:history_size=7";
        exited = false;
        program = std::make_unique<Program>(folder,
                                            std::vector<std::string>{"-s", "-p", "Platform.prj", "--port", "0"},
                                            TARVIK_PROGRAM_PATH, std::vector<Program::Variable>{{"TSAN_OPTIONS", options}});
        int const port = OvixListeningPort(*program, StartDeadline);
        EXPECT_GT(port, 0) << LastLogLines(program->All());
        if (port <= 0) {
            return false;
        }
        client = std::make_unique<ScriptClient>(port, "A");
        auto const role = client->AwaitRole();
        EXPECT_EQ(role, std::optional<bool>(true)) << LastLogLines(program->All());
        return role == std::optional<bool>(true) && Script::AwaitReady(*client);
    }

    void WriteMission(std::string const& name, std::string const& body) const {
        std::ofstream(folder / "Data" / "Missions" / name)
            << "<?xml version=\"1.0\"?>\n<Program>\n    <Header Name=\"Test\" Author=\"Test\"/>\n" << body
            << "</Program>\n";
    }

    // "CMDACK" or "CMDERROR <reason>".
    std::string LoadMission(std::string const& name) { return client->Command("CMD LoadMission " + name); }

    // Starts the loaded mission and waits for its end (PLTFEXECEND with -1):
    // its frame, or none.
    std::optional<std::string> RunMission(Clock::duration limit = MissionDeadline) {
        std::size_t const mark = client->Frames().size();
        if (client->Command("NAVIGATION StartMission") != "CMDACK") {
            ADD_FAILURE() << "the mission did not start\n" << LastLogLines(program->Out());
            return std::nullopt;
        }
        auto const end = client->AwaitFrom(
            mark, [](std::string const& t) { return StartsWith(t, "PLTFEXECEND -1 "); }, limit);
        if (!end) {
            ADD_FAILURE() << "the mission did not end\n" << LastLogLines(program->Out());
            return std::nullopt;
        }
        return end->text;
    }

    // The pose of the newest STATUS frame received after the platform has
    // stood for a while (its ramp down ends within a third of a second).
    std::optional<PoseValues> StandingPose() {
        client->Idle(1500ms);
        return StatusPose();
    }
    std::optional<PoseValues> StatusPose(std::size_t mark = 0) const {
        auto const values = Latest(*client, "STATUS ", "POSCARTPLATTFORM ", 3, mark);
        if (!values) {
            return std::nullopt;
        }
        return PoseValues{(*values)[0], (*values)[1], (*values)[2]};
    }
    // With SLAM on: the odometry, the true pose in the simulation.
    std::optional<PoseValues> TruePose(std::size_t mark = 0) const {
        auto const values = Latest(*client, "NAV Particles ", "NAV Particles ", 3, mark);
        if (!values) {
            return std::nullopt;
        }
        std::size_t const first = values->size() / 3 * 3 - 3;
        return PoseValues{(*values)[first], (*values)[first + 1], (*values)[first + 2]};
    }
    // The two wheel set-points of every STATUS frame from `mark` on.
    std::vector<std::array<double, 2>> WheelSetPoints(std::size_t mark) const {
        std::vector<std::array<double, 2>> wheels;
        auto const& frames = client->Frames();
        for (std::size_t i = mark; i < frames.size(); ++i) {
            if (!StartsWith(frames[i].text, "STATUS ")) {
                continue;
            }
            std::vector<double> const values = NumbersAfter(frames[i].text, "POSJOINTSETPOINT ");
            if (values.size() >= 16) {
                wheels.push_back({values[12], values[13]});
            }
        }
        return wheels;
    }

    TempDir temp;
    fs::path const folder{temp.Path()};
    std::unique_ptr<Program> program;
    std::unique_ptr<ScriptClient> client;
    bool exited{false};
};

} // namespace Tarvik::Test::PlatformProcess
