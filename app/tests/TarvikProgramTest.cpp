// Runs the built Tarvik program: the options that end it at once, and whole
// runs on a copy of the sample data in simulation, ended by the console's
// "exit" or by SIGTERM.

#include "foundation/Version.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr auto StartTimeout = seconds(30); // sanitizer builds start slowly
constexpr auto EndTimeout = seconds(30);

std::string ReadText(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The program, started in a folder with standard input on a pipe and both
// output streams in files.
class Program {
public:
    Program(fs::path const& folder, std::vector<std::string> const& arguments)
        : m_Out(folder / "stdout.txt"), m_Err(folder / "stderr.txt") {
        int input[2];
        if (pipe(input) != 0) {
            throw std::runtime_error("pipe failed");
        }
        // Everything the child needs is prepared here: after the fork only
        // async-signal-safe calls are made, since other threads may hold locks.
        std::vector<std::string> argv{TARVIK_PROGRAM_PATH};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> pointers;
        for (auto& a : argv) {
            pointers.push_back(a.data());
        }
        pointers.push_back(nullptr);
        std::string const out = m_Out.string();
        std::string const err = m_Err.string();
        std::string const dir = folder.string();
        // A previous run's output must not be taken for this run's: empty the
        // files before the child exists, not only in the child.
        std::ofstream(m_Out, std::ios::trunc).close();
        std::ofstream(m_Err, std::ios::trunc).close();

        m_Pid = fork();
        if (m_Pid == 0) {
            dup2(input[0], STDIN_FILENO);
            close(input[0]);
            close(input[1]);
            int const outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int const errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (outFd < 0 || errFd < 0 || chdir(dir.c_str()) != 0) {
                _exit(120);
            }
            dup2(outFd, STDOUT_FILENO);
            dup2(errFd, STDERR_FILENO);
            execv(pointers[0], pointers.data());
            _exit(121);
        }
        close(input[0]);
        m_Input = input[1];
    }

    ~Program() {
        if (m_Input >= 0) {
            close(m_Input);
        }
        if (m_Pid > 0 && !m_Ended) {
            kill(m_Pid, SIGKILL);
            int status = 0;
            waitpid(m_Pid, &status, 0);
        }
    }

    Program(Program const&) = delete;
    Program& operator=(Program const&) = delete;

    void Type(std::string const& line) {
        std::signal(SIGPIPE, SIG_IGN); // a program that has died must not end the test binary
        std::string const text = line + "\n";
        ASSERT_EQ(write(m_Input, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    void Signal(int signal) { kill(m_Pid, signal); }

    // True once the text appears on standard output or standard error within the time limit.
    bool WaitForOutput(std::string const& text, std::chrono::steady_clock::duration limit = StartTimeout) {
        auto const end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (All().find(text) != std::string::npos) {
                return true;
            }
            if (HasEnded()) {
                return All().find(text) != std::string::npos;
            }
            std::this_thread::sleep_for(milliseconds(20));
        }
        return false;
    }

    // The exit status, or -1000 when the program did not end in time (it is then killed).
    int WaitForExit(std::chrono::steady_clock::duration limit = EndTimeout) {
        auto const end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (HasEnded()) {
                return m_ExitCode;
            }
            std::this_thread::sleep_for(milliseconds(20));
        }
        return -1000;
    }

    std::string Out() const { return ReadText(m_Out); }
    std::string Err() const { return ReadText(m_Err); }
    std::string All() const { return Out() + Err(); }

private:
    bool HasEnded() {
        if (m_Ended) {
            return true;
        }
        int status = 0;
        if (waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
            m_Ended = true;
            m_ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return m_Ended;
    }

    fs::path m_Out;
    fs::path m_Err;
    pid_t m_Pid{-1};
    int m_Input{-1};
    bool m_Ended{false};
    int m_ExitCode{-1};
};

class TarvikProgramTest : public ::testing::Test {
protected:
    // A working folder with the repository's sample data and start-up file.
    void CopySampleData() {
        fs::path const source = TARVIK_SOURCE_DIR;
        fs::copy(source / "Data", folder / "Data", fs::copy_options::recursive);
        fs::copy_file(source / "StartUp.xml", folder / "StartUp.xml");
    }

    fs::path ProjectFile() const { return folder / "Data" / "Projects" / "Grendle.prj"; }

    Tarvik::Test::TempDir temp;
    fs::path const folder{temp.Path()};
};

std::string const Banner = "Brisendal - Tarvik";
std::string const VersionLine = std::string("Version ") + Tarvik::Version::GetVersionSemVer();

TEST_F(TarvikProgramTest, HelpPrintsTheOptionsAndEndsBeforeTheRobotIsBuilt) {
    Program program(folder, {"--help"});
    EXPECT_EQ(program.WaitForExit(), 0);
    std::string const out = program.Out();
    EXPECT_NE(out.find(Banner), std::string::npos) << out;
    EXPECT_NE(out.find(VersionLine), std::string::npos);
    EXPECT_NE(out.find("Commandline parameters:"), std::string::npos);
    EXPECT_NE(
        out.find("  -w --write\t\t\tCreate a new StartUp.xml configuration from the given commandline parameters"),
        std::string::npos);
    EXPECT_EQ(out.find("Configured for 24V"), std::string::npos); // no robot master
    EXPECT_EQ(out.find("Binary path"), std::string::npos);
}

TEST_F(TarvikProgramTest, VersionPrintsTheVersionAndEnds) {
    Program program(folder, {"-v"});
    EXPECT_EQ(program.WaitForExit(), 0);
    std::string const out = program.Out();
    EXPECT_NE(out.find(VersionLine + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Commandline parameters:"), std::string::npos);
}

TEST_F(TarvikProgramTest, WriteCreatesTheStartupFileFromTheOptionsAndEnds) {
    Program program(folder, {"-s", "-p", "sample", "-w"});
    EXPECT_EQ(program.WaitForExit(), 0);
    std::string const file = ReadText(folder / "StartUp.xml");
    EXPECT_NE(file.find("File=\"sample.prj\""), std::string::npos) << file;
    EXPECT_NE(file.find("<Simulation Enabled=\"true\""), std::string::npos) << file;
    EXPECT_FALSE(fs::exists(folder / "variableStorage.xml"));
}

TEST_F(TarvikProgramTest, ABadOptionIsReportedWithTheHelpAndEnds) {
    Program program(folder, {"--bogus"});
    EXPECT_EQ(program.WaitForExit(), 0);
    std::string const all = program.All();
    EXPECT_NE(all.find("Invalid parameter '--bogus'"), std::string::npos) << all;
    EXPECT_NE(all.find("Commandline parameters:"), std::string::npos);
}

TEST_F(TarvikProgramTest, RunsTheSampleProjectAndShutsDownOnExit) {
    CopySampleData();
    std::string const project = ReadText(ProjectFile());

    // Port 0: the listener takes a free port, so parallel runs never collide.
    Program program(folder, {"-s", "--port", "0"});
    ASSERT_TRUE(program.WaitForOutput("Connecting CAN bus...")) << program.Out();
    std::string const out = program.Out();
    EXPECT_NE(out.find(Banner), std::string::npos);
    EXPECT_NE(out.find(VersionLine), std::string::npos);
    EXPECT_NE(out.find("Robot name: Grendle"), std::string::npos) << out; // the project was read
    EXPECT_NE(out.find("PERSISTENT VARIABLES"), std::string::npos) << out;
    EXPECT_EQ(program.All().find("FATAL"), std::string::npos) << program.All();

    program.Type("exit");
    EXPECT_EQ(program.WaitForExit(), 0) << program.All();
    EXPECT_NE(program.Out().find("Shutdown complete"), std::string::npos);
    EXPECT_TRUE(fs::exists(folder / "variableStorage.xml"));
    EXPECT_EQ(ReadText(ProjectFile()), project);
}

TEST_F(TarvikProgramTest, SigintAndSigtermRunTheShutdownAndExitWithZero) {
    CopySampleData();
    std::string const project = ReadText(ProjectFile());

    struct {
        int signal;
        char const* line;
    } const cases[] = {{SIGTERM, "SIGTERM received."}, {SIGINT, "SIGINT received."}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.line);
        fs::remove(folder / "variableStorage.xml");
        Program program(folder, {"-s", "--port", "0"});
        ASSERT_TRUE(program.WaitForOutput("Connecting CAN bus...")) << program.All();
        program.Signal(c.signal);
        EXPECT_EQ(program.WaitForExit(), 0) << program.All();
        std::string const out = program.Out();
        std::size_t const signalLine = out.find(c.line);
        std::size_t const exitLine = out.find("Tarvik: Exiting...");
        ASSERT_NE(signalLine, std::string::npos) << out;
        ASSERT_NE(exitLine, std::string::npos);
        EXPECT_LT(signalLine, exitLine);
        EXPECT_NE(out.find("Shutdown complete"), std::string::npos);
        EXPECT_TRUE(fs::exists(folder / "variableStorage.xml"));
        EXPECT_EQ(ReadText(ProjectFile()), project);
    }
}

TEST_F(TarvikProgramTest, AMissingProjectKeepsTheProgramUpInSeriousFailure) {
    CopySampleData();
    Program program(folder, {"-s", "-p", "Missing", "--port", "0"});
    // The main loop repeats the reason every 2 s.
    ASSERT_TRUE(program.WaitForOutput("FATAL:\t4 project file not found")) << program.All();
    std::string const out = program.All();
    EXPECT_EQ(out.find("PERSISTENT VARIABLES"), std::string::npos); // nothing after the failed read
    EXPECT_EQ(out.find("APPS"), std::string::npos);

    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitForExit(), 0) << program.All();
    EXPECT_NE(program.Out().find("SIGTERM received."), std::string::npos);
}

} // namespace
