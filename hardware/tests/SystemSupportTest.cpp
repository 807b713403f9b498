/*
 * Checks board detection, the texts of the system types and the CPU temperature reading, mostly
 * against files the tests write themselves. The detection tests hand DetectBoardType a HostSources
 * whose issue path lies in a temporary folder and whose kernel query is a lambda, so the result
 * does not depend on the machine. The detected type is kept beyond the call and read back by
 * GetSystemType, which is why the fixture runs the detection again when it is destroyed. Two tests
 * use the real host instead and depend on where they run.
 */
#include "hardware/SystemSupport.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace Tarvik::Hardware::SystemSupport {
namespace {

using Level = Logging::LogLevel;

// Detection on files of a temporary folder and a kernel release given by the test.
class BoardDetection : public ::testing::Test {
protected:
    ~BoardDetection() override { DetectBoardType(); } // the host's own type again for later tests

    // A null issue writes no file but still sets the path; an empty string writes an empty file.
    // The kernel query captures the fixture, so the sources must not outlive it.
    HostSources Sources(char const* issue, std::string release, bool unameWorks = true) {
        HostSources sources;
        sources.issuePath = (dir / "issue").string();
        if (issue != nullptr) {
            std::ofstream(sources.issuePath, std::ios::binary) << issue;
        }
        sources.kernelRelease = [this, release, unameWorks](std::string& out, std::string& error) {
            ++kernelAsked;
            if (!unameWorks) {
                error = "Operation not permitted";
                return false;
            }
            out = release;
            return true;
        };
        return sources;
    }

    Tarvik::Test::TempDir dir;
    Tarvik::Test::LogCapture logs;
    int kernelAsked{0};
};

TEST_F(BoardDetection, IssueFileDecidesFirstThenTheKernelRelease) {
    struct Case {
        char const* issue; // nullptr: no file
        char const* release;
        SystemType expected;
        bool kernelAsked;
    };
    // The last row shows that a lower-case "microsoft" alone does not count as WSL; the rows
    // expecting WSL have "Microsoft" or "WSL2" in the release.
    Case const cases[] = {
        {"Raspbian GNU/Linux 11 \\n \\l\n", "6.1.0-WSL2", Raspberry, false},
        {"Phytec BSP on Raspbian\n", "", Raspberry, false}, // "Raspbian" is tested first
        {"Yocto Phytec BSP\n", "4.4.0-19041-Microsoft", Phytec, false},
        {"raspbian\n", "6.1.0", LinuxGeneric, true}, // the match is case-sensitive
        {"", "4.4.0-19041-Microsoft", WSL, true},    // empty file: nothing to search
        {nullptr, "5.15.90.1-microsoft-standard-WSL2", WSL, true},
        {nullptr, "6.1.0-rpi7-rpi-v8", LinuxGeneric, true},
        {"Debian GNU/Linux 12 \\n \\l\n", "6.1.0-microsoft", LinuxGeneric, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.issue != nullptr ? c.issue : "(no issue file)") + " / " + c.release);
        // A row without a file would otherwise be decided by the file of the row before.
        std::filesystem::remove(dir / "issue");
        kernelAsked = 0;
        EXPECT_EQ(DetectBoardType(Sources(c.issue, c.release)), c.expected);
        EXPECT_EQ(kernelAsked > 0, c.kernelAsked);
    }
}

TEST_F(BoardDetection, OnlyTheFirst1024BytesOfTheIssueFileAreSearched) {
    // The word starts at offset 1024 here, just past the searched part; below, 1016 blanks and its
    // 8 letters end exactly with byte 1024.
    std::string const late = std::string(1024, ' ') + "Raspbian";
    EXPECT_EQ(DetectBoardType(Sources(late.c_str(), "6.1.0")), LinuxGeneric);
    std::string const inside = std::string(1016, ' ') + "Raspbian";
    EXPECT_EQ(DetectBoardType(Sources(inside.c_str(), "6.1.0")), Raspberry);
}

TEST_F(BoardDetection, MissingIssueFileAndFailingUnameAreLoggedAndGiveLinuxGeneric) {
    HostSources const sources = Sources(nullptr, "", false);
    EXPECT_EQ(DetectBoardType(sources), LinuxGeneric);
    // A missing file does not end the detection: the kernel is asked next, so both errors are in
    // the log.
    EXPECT_TRUE(logs.Contains(Level::ERROR, "Could not read " + sources.issuePath));
    EXPECT_TRUE(logs.Contains(Level::ERROR, "Failed to get system info (uname), could not recognize host system: "
                                            "Operation not permitted"));
}

TEST_F(BoardDetection, ThisHostIsLinuxGenericThroughTheRealSources) {
    DetectBoardType();
    EXPECT_EQ(GetSystemType(), LinuxGeneric);
    EXPECT_EQ(SystemTypeToString(GetSystemType()), "LinuxGeneric");
    // Needs a host with a readable issue file and a working uname, as either failure is logged as
    // an error.
    EXPECT_EQ(logs.Count(Level::ERROR), 0);
}

TEST(BoardTypeTexts, EveryTypeAndValuesOutsideTheRange) {
    struct Case {
        int value;
        char const* text;
    };
    Case const cases[] = {{0, "LinuxGeneric"}, {1, "Phytec"},  {2, "Raspberry"}, {3, "Windows"},
                          {4, "WSL"},          {5, "unknown"}, {7, "unknown"},   {-1, "unknown"}};
    for (auto const& c : cases) {
        EXPECT_EQ(SystemTypeToString(static_cast<SystemType>(c.value)), c.text) << c.value;
    }
}

TEST(CpuTemperature, MillidegreesAreReadFromTheThermalFile) {
    Tarvik::Test::TempDir dir;
    std::string const path = (dir / "temp").string();
    EXPECT_DOUBLE_EQ(GetCPUTemperature(path), 0.0); // missing file

    struct Case {
        char const* content;
        double expected;
    };
    // In the long row the first 16 digits, 1234567890123456, divided by 1000 give
    // 1234567890123.456.
    Case const cases[] = {
        {"48312\n", 48.312}, {"", 0.0},
        {"-5000\n", -5.0},   {"12345678901234567890\n", 1234567890123.456}, // only 16 bytes are read
        {"garbage", 0.0},
    };
    for (auto const& c : cases) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
        EXPECT_DOUBLE_EQ(GetCPUTemperature(path), c.expected) << c.content;
    }
}

TEST(CpuTemperature, TheHostsThermalZoneOrZeroWithoutOne) {
    double const temperature = GetCPUTemperature();
    if (!std::filesystem::exists(DefaultTemperaturePath)) {
        EXPECT_DOUBLE_EQ(temperature, 0.0);
    } else {
        EXPECT_GT(temperature, -50.0);
        EXPECT_LT(temperature, 150.0);
    }
}

} // namespace
} // namespace Tarvik::Hardware::SystemSupport
