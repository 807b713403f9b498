// The Tarvik program on a copy of the sample data whose robot ini file names
// a pseudo-terminal as the display port; the test is the panel on its other
// side and watches the effect through a real Ovix client.

#include "app/tests/ProgramProcess.h"
#include "interface/tests/OvixTestSupport.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Tarvik::Test::OvixTestClient;
using Tarvik::Test::Program;
using Tarvik::Test::ReadText;

// One 17-byte input frame of the panel in mode 0.
std::vector<unsigned char> PanelFrame(unsigned char command, unsigned char value, unsigned char jog1 = 128) {
    std::vector<unsigned char> frame(17, 0);
    frame[0] = 0xFF;
    frame[1] = 0x00;
    frame[3] = 0; // joint jog mode of the panel
    frame[4] = value;
    for (int i = 5; i <= 13; ++i) {
        frame[static_cast<std::size_t>(i)] = 128;
    }
    frame[5] = jog1;
    frame[14] = command;
    return frame;
}

// A value of the newest STATUS frame: the number after `word` (plus `index` more).
std::optional<double> LatestStatus(OvixTestClient const& client, std::string const& word, int index = 0) {
    auto const& frames = client.Received();
    for (std::size_t i = frames.size(); i > 0; --i) {
        std::string const& text = frames[i - 1].text;
        std::size_t const at = text.find(" " + word + " ");
        if (text.rfind("STATUS ", 0) != 0 || at == std::string::npos) {
            continue;
        }
        std::istringstream values(text.substr(at + word.size() + 2));
        double value = 0;
        for (int k = 0; k <= index; ++k) {
            values >> value;
        }
        if (values) {
            return value;
        }
    }
    return std::nullopt;
}

class OperatorPanelProcess : public ::testing::Test {
protected:
    void SetUp() override {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        std::string const slave = ::ptsname(master);

        Tarvik::Test::CopySampleData(folder);
        fs::path const ini = folder / "Data" / "Robots" / "Sim6Axis" / "Sim6Axis.xml";
        std::string text = ReadText(ini);
        std::string const port = "DisplayPort=\"/dev/ttyO1\"";
        std::size_t const at = text.find(port);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, port.size(), "DisplayPort=\"" + slave + "\"");
        std::ofstream(ini, std::ios::trunc) << text;
    }
    void TearDown() override {
        if (master >= 0) {
            ::close(master);
        }
    }
    void Send(std::vector<unsigned char> const& bytes) {
        ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Reads away what the display sent; true when a position frame was among it.
    bool Drain() {
        unsigned char buffer[4096];
        ssize_t n;
        bool position = false;
        while ((n = ::read(master, buffer, sizeof buffer)) > 0) {
            for (ssize_t i = 0; i + 2 < n; ++i) {
                position = position || (buffer[i] == 0xFF && buffer[i + 1] == 0x00 && buffer[i + 2] == 0x1C);
            }
        }
        return position;
    }
    static int ListeningPort(Program& program) { return Tarvik::Test::OvixListeningPort(program, 120s); }

    Tarvik::Test::TempDir temp;
    fs::path const folder{temp.Path()};
    int master{-1};
};

TEST_F(OperatorPanelProcess, OverrideKeyAndJogBytesReachTheSimulatedArm) {
    Send({0xFF, 0x00}); // the panel's frame start answers the connection check
    Program program(folder, {"-s", "--port", "0"});
    int const port = ListeningPort(program);
    ASSERT_GT(port, 0) << program.All().substr(0, 4000);
    ASSERT_TRUE(program.WaitForOutput("Display 4DS: Connection successful", 60s)) << program.All().substr(0, 4000);
    OvixTestClient client(port);
    ASSERT_TRUE(client.WaitFor([](std::string const& t) { return t == "CMD Active true"; })) << "not active";
    bool const positionFrames = Tarvik::Test::WaitUntil([&] { return Drain(); }, 10s);
    EXPECT_TRUE(positionFrames);

    // The override key carries its value.
    Send(PanelFrame('<', 37));
    EXPECT_TRUE(Tarvik::Test::WaitUntil(
        [&] {
            Drain();
            client.WaitFor([](std::string const&) { return false; }, 50ms); // reads what arrived
            auto const value = LatestStatus(client, "OVERRIDE");
            return value && *value == 37.0;
        },
        20s));

    // Reset and enable, then hold the first jog byte at full deflection.
    Send(PanelFrame('2', 0));
    client.WaitFor([](std::string const&) { return false; }, 200ms);
    auto const start = LatestStatus(client, "POSJOINTSETPOINT");
    ASSERT_TRUE(start.has_value());
    bool moved = false;
    for (auto const end = Clock::now() + 20s; Clock::now() < end && !moved;) {
        Send(PanelFrame(0, 0, 255));
        Drain();
        client.WaitFor([](std::string const&) { return false; }, 50ms);
        auto const now = LatestStatus(client, "POSJOINTSETPOINT");
        moved = now && std::abs(*now - *start) > 0.5;
    }
    EXPECT_TRUE(moved) << program.All().substr(0, 4000);
    Send(PanelFrame(0, 0));
}

} // namespace
