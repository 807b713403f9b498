// Exec against small shell scripts: output, exit status, time-out, missing
// program and output larger than a pipe holds.

#include "foundation/SystemExec.h"

#include "foundation/tests/ProcessTestSupport.h"
#include "testsupport/TempDir.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>

namespace {

using namespace std::chrono_literals;
using Tarvik::Test::TempDir;
using Tarvik::Test::WriteScript;

// The count includes ".", ".." and the descriptor that opendir itself holds. This surplus is the
// same on each call, so only the difference between two counts means something. If the directory
// cannot be opened, the result is 0.
int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) {
            ++count;
        }
        closedir(dir);
    }
    return count;
}

// No child of this process is left, ended or not.
bool NoChildLeft() {
    // With WNOHANG, waitpid returns 0 while a child still runs and its process id if it ended
    // without being waited for. Only -1 with ECHILD says that there is none.
    errno = 0;
    int status = 0;
    return waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

struct ExecCase {
    char const* name;
    char const* body;
    // Highest exit status that still counts as success: exit 3 with maximum 3 returns the output,
    // exit 1 with maximum 0 throws.
    int maximum;
    char const* output;   // expected output when no error is expected
    int returnCode;       // expected ReturnCodeException status, -1 for none
};

TEST(ProcessExec, TableOfOutcomes) {
    ExecCase const cases[] = {
        {"one line", "echo hello", 0, "hello\n", -1},
        {"exit 1 over maximum 0", "echo partial; exit 1", 0, "", 1},
        {"exit 3 within maximum 3", "printf x; exit 3", 3, "x", -1},
        {"ended by a signal", "kill -9 $$", 0, "", 0},
        {"256 bytes", "head -c 256 /dev/zero | tr '\\0' a", 0, nullptr, -1},
        {"257 bytes", "head -c 257 /dev/zero | tr '\\0' b", 0, nullptr, -1},
        {"100 KiB", "head -c 102400 /dev/zero | tr '\\0' c", 0, nullptr, -1},
    };
    // Runs parallel to the rows of cases, so a row added or moved there needs the same change
    // here. The zeros belong to rows whose size is not looked up.
    std::size_t const sizes[] = {0, 0, 0, 0, 256, 257, 102400};
    TempDir dir;
    int const before = OpenDescriptors();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        ExecCase const& c = cases[i];
        SCOPED_TRACE(c.name);
        std::string const script = (dir / ("s" + std::to_string(i))).string();
        WriteScript(script, c.body);
        // Zero expects an exception too: the child ended by a signal is reported with returnCode
        // 0.
        if (c.returnCode >= 0) {
            try {
                System::Exec(c.maximum, 5s, script, script);
                ADD_FAILURE() << "no exception";
            } catch (System::ReturnCodeException const& e) {
                EXPECT_EQ(e.returnCode, c.returnCode);
                EXPECT_EQ(std::string(e.what()),
                          script + " child process failed with status " + std::to_string(c.returnCode));
            }
        } else {
            std::string const output = System::Exec(c.maximum, 5s, script, script);
            if (c.output != nullptr) {
                EXPECT_EQ(output, c.output);
            } else {
                EXPECT_EQ(output.size(), sizes[i]);
                // Each of these scripts writes one letter throughout, so a foreign byte at the
                // joint between two reads would show up.
                EXPECT_EQ(output.find_first_not_of(output[0]), std::string::npos);
            }
        }
    }
    EXPECT_TRUE(NoChildLeft());
    // Compared after the last row, so a pipe left open by a run that threw is noticed as well.
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(ProcessExec, ArgumentsArePassedInOrder) {
    TempDir dir;
    std::string const script = (dir / "args").string();
    WriteScript(script, "echo \"$1|$2\"");
    // The second `script` is the child's argument 0, so "-v" arrives as $1, and "two words" stays
    // one argument in $2.
    EXPECT_EQ(System::Exec(0, 5s, script, script, "-v", "two words"), "-v|two words\n");
}

TEST(ProcessExec, MissingProgramIsStatus127AndLaterCallsWork) {
    try {
        System::Exec(0, 5s, "tarvik-no-such-program", "tarvik-no-such-program");
        FAIL() << "no exception";
    } catch (System::ReturnCodeException const& e) {
        // The status a shell gives for an unknown command; it arrives as an ordinary exit status
        // above the maximum.
        EXPECT_EQ(e.returnCode, 127);
    }
    // Found through PATH without a slash.
    EXPECT_EQ(System::Exec(0, 5s, "echo", "echo", "ok"), "ok\n");
}

TEST(ProcessExec, TimeOutEndsAndReapsTheChild) {
    TempDir dir;
    std::string const script = (dir / "slow").string();
    // Ignores SIGTERM, so only the SIGKILL after the grace ends it.
    WriteScript(script, "trap '' TERM\necho started\nexec sleep 30");
    int const before = OpenDescriptors();
    try {
        System::Exec(0, 300ms, script, script);
        FAIL() << "no exception";
    } catch (System::ReturnCodeException const&) {
        // Stands ahead of the std::runtime_error handler, so an exit status cannot pass for the
        // time-out.
        FAIL() << "time-out reported as exit status";
    } catch (std::runtime_error const& e) {
        EXPECT_EQ(std::string(e.what()), script + " wait timed out");
    }
    EXPECT_TRUE(NoChildLeft());
    EXPECT_EQ(OpenDescriptors(), before);
}

} // namespace
