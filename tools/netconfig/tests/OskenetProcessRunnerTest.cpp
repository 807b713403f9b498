// The process runner of the network tool with real child processes.
#include "NetconfigTestSupport.h"

#include "tools/netconfig/System.h"

#include <cerrno>
#include <stdexcept>
#include <sys/wait.h>

namespace Oskenet::Test {
namespace {

// True when this process has no child left, ended or running.
bool NoChildLeft() {
    errno = 0;
    return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

std::string FailureOf(int maxStatus, std::string const& program, std::vector<std::string> const& arguments) {
    try {
        System::Exec(maxStatus, program, arguments);
    } catch (std::runtime_error const& e) {
        return e.what();
    }
    return "no failure";
}

TEST(OskenetProcessRunner, AMissingProgramFailsWithTheExecStatus) {
    EXPECT_EQ(FailureOf(0, "oskenet-no-such-program", {"oskenet-no-such-program", "x"}),
              "oskenet-no-such-program child process failed with status 154");
    EXPECT_TRUE(NoChildLeft());
}

TEST(OskenetProcessRunner, OutputBeyondThePipeCapacityIsReadInFull) {
    // seq 1 100000 writes 588895 bytes, far more than a pipe holds.
    std::string const output = System::Exec(0, "seq", {"seq", "1", "100000"});
    ASSERT_EQ(output.size(), 588895u);
    EXPECT_EQ(output.substr(0, 4), "1\n2\n");
    EXPECT_EQ(output.substr(output.size() - 7), "100000\n");
    EXPECT_TRUE(NoChildLeft());
}

TEST(OskenetProcessRunner, GrepWithoutAMatchPassesOnlyWithMaximumStatusOne) {
    Tarvik::Test::TempDir dir;
    WriteFile(dir / "config.txt", "gpu_mem=64\n");
    std::string const file = (dir / "config.txt").string();
    std::vector<std::string> const grep = {"grep", "^dtoverlay=disable-wifi", "-c", "-i", file};
    EXPECT_EQ(System::Exec(1, "grep", grep), "0\n");
    EXPECT_EQ(FailureOf(0, "grep", grep), "grep child process failed with status 1");
    // A missing file is status 2: a failure even with maximum status 1.
    std::vector<std::string> missing = grep;
    missing.back() = (dir / "none.txt").string();
    EXPECT_EQ(FailureOf(1, "grep", missing), "grep child process failed with status 2");
    EXPECT_TRUE(NoChildLeft());
}

TEST(OskenetProcessRunner, ArgumentsReachTheProgramWithoutAShell) {
    // Blanks, quotes and shell characters stay inside one argument.
    std::string const text = "My Net; rm -rf / $(id) `id` 'x\"";
    EXPECT_EQ(System::Exec(0, "printf", {"printf", "%s|", text, "b"}), text + "|b|");
}

TEST(OskenetProcessRunner, InputReachesTheChildsStandardInput) {
    EXPECT_EQ(System::ExecWithInput(0, "cat", {"cat"}, "secret words\n"), "secret words\n");
    // A large input to a child that reads none of it neither blocks nor
    // ends the tool.
    EXPECT_EQ(System::ExecWithInput(0, "true", {"true"}, std::string(1 << 20, 'x')), "");
    EXPECT_TRUE(NoChildLeft());
}

TEST(OskenetProcessRunner, StatusAboveTheMaximumOrASignalIsAFailure) {
    EXPECT_EQ(FailureOf(2, "sh", {"sh", "-c", "exit 3"}), "sh child process failed with status 3");
    EXPECT_EQ(System::Exec(3, "sh", {"sh", "-c", "echo partial; exit 3"}), "partial\n");
    EXPECT_EQ(FailureOf(255, "sh", {"sh", "-c", "kill -KILL $$"}), "sh child process failed with status 0");
    EXPECT_TRUE(NoChildLeft());
}

TEST(OskenetProcessRunner, SedGetsTheExpressionUnchanged) {
    Tarvik::Test::TempDir dir;
    WriteFile(dir / "unit", "[Service]\nExecStart=/sbin/wpa_supplicant -u -s -O /run/wpa_supplicant\nType=dbus\n");
    std::string const file = (dir / "unit").string();
    EXPECT_EQ(System::Sed(file, "^ExecStart[^\\n]*", "ExecStart=\\/bin\\/true", false),
              "[Service]\nExecStart=/bin/true\nType=dbus\n");
    EXPECT_EQ(ReadFile(dir / "unit").find("/bin/true"), std::string::npos);
    EXPECT_EQ(System::Sed(file, "^ExecStart[^\\n]*", "ExecStart=\\/bin\\/true", true), "");
    EXPECT_EQ(ReadFile(dir / "unit"), "[Service]\nExecStart=/bin/true\nType=dbus\n");
    EXPECT_EQ(FailureOf(0, "sed", {"sed", "-i", "s/a/b/g", (dir / "none").string()}),
              "sed child process failed with status 2");
}

} // namespace
} // namespace Oskenet::Test
