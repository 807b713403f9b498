// The Tarvik program on a copy of the sample project in simulation, with
// external axes configured by a PC client: E2 without E1 is listed, driven by
// a program and saved at its own slot, and comes back after a restart; an
// axis added while a program runs moves in that program's next motion.

#include "app/tests/OvixScriptClient.h"
#include "app/tests/ProgramProcess.h"
#include "interface/tests/OvixTestSupport.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Tarvik::Test::Program;
using Tarvik::Test::ProgramFile;
using Tarvik::Test::ShowOutputOnFailure;
using Tarvik::Test::Script::Clock;
using Tarvik::Test::Script::EnableUntilReady;
using Tarvik::Test::Script::ScriptClient;
using Tarvik::Test::Script::StartsWith;

constexpr auto StartDeadline = 120s;
constexpr auto ExitDeadline = 120s;

// E1 on CAN 112 and E2 on CAN 128: 100 counts per unit, -1000 to 1000,
// 100 units/s, acceleration 500, its increment 2000, no mounting angle.
constexpr char const* AxisTail = " 100 -1000 1000 100 500 2000 0 0 1 0";

std::string JointTo(int nr, double e1, double e2) {
    char text[400];
    std::snprintf(text, sizeof(text),
                  R"(<Joint Nr="%d" Source="numerical" a1="0" a2="10" a3="20" a4="0" a5="60" a6="0" e1="%g" e2="%g" e3="0" velPercent="80" acc="80" smooth="0" AbortCondition="false"/>)",
                  nr, e1, e2);
    return text;
}

// The nine joint set-points and the nine measured joints of a STATUS frame.
struct Joints {
    std::vector<double> setPoints;
    std::vector<double> measured;
};

std::optional<Joints> JointsOf(std::string const& status) {
    auto nine = [&](char const* key) -> std::optional<std::vector<double>> {
        std::size_t const at = status.find(key);
        if (at == std::string::npos) {
            return std::nullopt;
        }
        std::istringstream in(status.substr(at + std::strlen(key)));
        std::vector<double> values(9);
        for (double& value : values) {
            in >> value;
        }
        return in ? std::optional<std::vector<double>>(values) : std::nullopt;
    };
    auto setPoints = nine(" POSJOINTSETPOINT ");
    auto measured = nine(" POSJOINTCURRENT ");
    if (!StartsWith(status, "STATUS ") || !setPoints || !measured) {
        return std::nullopt;
    }
    return Joints{*setPoints, *measured};
}

// The first STATUS frame from `mark` on whose joints satisfy `match`.
std::optional<Joints> AwaitJoints(ScriptClient& client, std::size_t mark,
                                  std::function<bool(Joints const&)> const& match, Clock::duration limit = 10s) {
    std::optional<Joints> found;
    client.AwaitFrom(
        mark,
        [&](std::string const& text) {
            std::optional<Joints> const joints = JointsOf(text);
            if (!joints || !match(*joints)) {
                return false;
            }
            found = joints;
            return true;
        },
        limit);
    return found;
}

// The lines of one CONFIG GetExternalAxes2 report.
std::vector<std::string> ExternalAxesReport(ScriptClient& client) {
    std::size_t const mark = client.Frames().size();
    std::string const first = client.Query("CONFIG GetExternalAxes2", "CONFIG ExternalAxis ");
    std::vector<std::string> lines{first};
    // The lines of a report follow each other; a second report marks the end of the first.
    client.Post("CONFIG GetExternalAxes2");
    bool seenFirst = false;
    client.AwaitFrom(mark, [&](std::string const& text) {
        if (!StartsWith(text, "CONFIG ExternalAxis ")) {
            return false;
        }
        if (!seenFirst) {
            seenFirst = true;
            return false;
        }
        if (text == first) {
            return true;
        }
        lines.push_back(text);
        return false;
    });
    return lines;
}

// (Number, ID) of every ExternalAxis element of the project file.
std::vector<std::pair<int, int>> ExternalAxesInFile(fs::path const& project) {
    tinyxml2::XMLDocument document;
    std::vector<std::pair<int, int>> axes;
    if (document.LoadFile(project.c_str()) != tinyxml2::XML_SUCCESS) {
        return axes;
    }
    tinyxml2::XMLElement const* root = document.FirstChildElement("ProjectFile");
    for (auto const* e = root != nullptr ? root->FirstChildElement("ExternalAxis") : nullptr; e != nullptr;
         e = e->NextSiblingElement("ExternalAxis")) {
        axes.emplace_back(e->IntAttribute("Number", -1), e->IntAttribute("ID", -1));
    }
    return axes;
}

class ExternalAxesProcess : public ::testing::Test {
protected:
    void SetUp() override {
        Tarvik::Test::CopySampleData(folder);
        fs::path const programs = folder / "Data" / "Programs";
        std::ofstream(programs / "E2To30.xml") << ProgramFile({JointTo(1, 0, 30)});
        std::ofstream(programs / "E2ToMinus20.xml") << ProgramFile({JointTo(1, 0, -20)});
        // E1 is added during the wait.
        std::ofstream(programs / "WaitThenE1.xml")
            << ProgramFile({R"(<Wait Nr="1" Type="Time" Seconds="2"/>)", JointTo(2, 25, 0)});
    }

    // A started program with its client, ready to move.
    struct Session {
        std::unique_ptr<Program> program;
        std::unique_ptr<ScriptClient> client;
    };
    void Start(Session& session) {
        session.program = std::make_unique<Program>(folder, std::vector<std::string>{"-s", "--port", "0"});
        int const port = Tarvik::Test::OvixListeningPort(*session.program, StartDeadline);
        ASSERT_GT(port, 0) << session.program->All().substr(0, 4000);
        session.client = std::make_unique<ScriptClient>(port, "PC");
        ScriptClient& client = *session.client;
        auto const role = client.AwaitRole();
        ASSERT_TRUE(role.has_value() && *role) << "no active snapshot";
        ASSERT_TRUE(EnableUntilReady(client)) << "the hardware did not become ready";
    }
    void Stop(Session& session) {
        EXPECT_FALSE(session.client->Closed()) << "the server closed the connection";
        session.client->Close();
        session.program->Type("exit");
        EXPECT_EQ(session.program->WaitForExit(ExitDeadline), 0);
        EXPECT_NE(session.program->Out().find("Shutdown complete"), std::string::npos);
    }

    // Loads and starts a program; the frame mark before its start, or none.
    static std::optional<std::size_t> StartProgram(ScriptClient& client, std::string const& name) {
        if (client.Command("CMD LoadProgram " + name) != "CMDACK") {
            return std::nullopt;
        }
        std::size_t const mark = client.Frames().size();
        if (client.Command("CMD StartProgram") != "CMDACK") {
            return std::nullopt;
        }
        return mark;
    }
    static bool AwaitEnd(ScriptClient& client, std::size_t mark, std::string const& name) {
        return client
            .AwaitFrom(mark,
                       [&](std::string const& t) { return StartsWith(t, "EXECEND ") && t.find(name) != std::string::npos; })
            .has_value();
    }

    Tarvik::Test::TempDir temp;
    fs::path const folder{temp.Path()};
    fs::path const project{folder / "Data" / "Projects" / "Grendle.prj"};
};

TEST_F(ExternalAxesProcess, E2WithoutE1IsListedMovesIsSavedAtItsSlotAndComesBackAfterARestart) {
    {
        Session session;
        ASSERT_NO_FATAL_FAILURE(Start(session));
        ScriptClient& client = *session.client;
        ShowOutputOnFailure const show{*session.program};

        // E2 alone: count 2, number 1.
        EXPECT_TRUE(StartsWith(client.Query(std::string("CONFIG SetExternalAxis 2 1 na Independent Position 128") +
                                                AxisTail,
                                            "CONFIG Axes"),
                               "CONFIG Axes"));
        std::vector<std::string> const report = ExternalAxesReport(client);
        ASSERT_EQ(report.size(), 1u);
        EXPECT_EQ(report[0], std::string("CONFIG ExternalAxis 2 1 na Independent Position 128") + AxisTail +
                                 " 0.3125 -25.6 1 0 Stepper");

        // A program moves E2, and only E2.
        std::optional<std::size_t> const mark = StartProgram(client, "E2To30.xml");
        ASSERT_TRUE(mark.has_value());
        ASSERT_TRUE(AwaitEnd(client, *mark, "E2To30.xml")) << "E2To30.xml did not end";
        std::optional<Joints> const moved = AwaitJoints(client, *mark, [](Joints const& j) {
            return std::abs(j.setPoints[7] - 30.0) < 0.01 && std::abs(j.measured[7] - 30.0) < 0.01;
        });
        ASSERT_TRUE(moved.has_value()) << "E2 did not reach 30";
        EXPECT_EQ(moved->setPoints[6], 0.0) << "E1 has no axis";
        EXPECT_EQ(moved->measured[6], 0.0);

        // The shutdown saves it.
        Stop(session);
    }
    ASSERT_EQ(ExternalAxesInFile(project), (std::vector<std::pair<int, int>>{{1, 128}}));

    // Started again, the program finds E2 at its slot and moves it.
    {
        Session session;
        ASSERT_NO_FATAL_FAILURE(Start(session));
        ScriptClient& client = *session.client;
        ShowOutputOnFailure const show{*session.program};
        std::vector<std::string> const report = ExternalAxesReport(client);
        ASSERT_EQ(report.size(), 1u);
        EXPECT_EQ(report[0].rfind("CONFIG ExternalAxis 2 1 na Independent Position 128 ", 0), 0u) << report[0];

        std::optional<std::size_t> const mark = StartProgram(client, "E2ToMinus20.xml");
        ASSERT_TRUE(mark.has_value());
        ASSERT_TRUE(AwaitEnd(client, *mark, "E2ToMinus20.xml")) << "E2ToMinus20.xml did not end";
        EXPECT_TRUE(AwaitJoints(client, *mark, [](Joints const& j) {
                        return std::abs(j.setPoints[7] + 20.0) < 0.01 && std::abs(j.measured[7] + 20.0) < 0.01;
                    }).has_value())
            << "E2 did not reach -20 after the restart";
        Stop(session);
    }
    EXPECT_EQ(ExternalAxesInFile(project), (std::vector<std::pair<int, int>>{{1, 128}}));
}

// An axis added while a program runs: the program's next motion drives it,
// without a restart of the program.
TEST_F(ExternalAxesProcess, AnAxisAddedWhileAProgramRunsMovesInItsNextMotion) {
    Session session;
    ASSERT_NO_FATAL_FAILURE(Start(session));
    ScriptClient& client = *session.client;
    ShowOutputOnFailure const show{*session.program};

    std::optional<std::size_t> const mark = StartProgram(client, "WaitThenE1.xml");
    ASSERT_TRUE(mark.has_value());
    // E1 alone: count 1, number 0, during the program's wait.
    EXPECT_TRUE(StartsWith(
        client.Query(std::string("CONFIG SetExternalAxis 1 0 na Independent Position 112") + AxisTail, "CONFIG Axes"),
        "CONFIG Axes"));
    ASSERT_TRUE(AwaitEnd(client, *mark, "WaitThenE1.xml")) << "WaitThenE1.xml did not end";
    std::optional<Joints> const moved = AwaitJoints(client, *mark, [](Joints const& j) {
        return std::abs(j.setPoints[6] - 25.0) < 0.01 && std::abs(j.measured[6] - 25.0) < 0.01;
    });
    EXPECT_TRUE(moved.has_value()) << "E1 added during the program did not reach 25";
    Stop(session);
    EXPECT_EQ(ExternalAxesInFile(project), (std::vector<std::pair<int, int>>{{0, 112}}));
}

} // namespace
