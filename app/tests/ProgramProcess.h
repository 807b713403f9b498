#pragma once
// The built Tarvik program (or a program built like it) as a child process
// of a test: started in a folder with standard input on a pipe and both
// output streams in files, with extra environment variables when asked.

#include "testsupport/AppServicePortSlot.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace Tarvik::Test {

inline constexpr std::chrono::seconds ProgramStartTimeout{30}; // sanitizer builds start slowly
inline constexpr std::chrono::seconds ProgramEndTimeout{30};

inline std::string ReadText(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Copies the shipped sample data and start-up file into `folder`, as a new
// user sets up a working folder.
inline void CopySampleData(std::filesystem::path const& folder) {
    std::filesystem::path const source = TARVIK_SOURCE_DIR;
    std::filesystem::copy(source / "Data", folder / "Data", std::filesystem::copy_options::recursive);
    std::filesystem::copy_file(source / "StartUp.xml", folder / "StartUp.xml");
}

// The files in `folder` whose names begin with `prefix`.
inline std::vector<std::filesystem::path> FilesStartingWith(std::filesystem::path const& folder,
                                                            std::string const& prefix) {
    std::vector<std::filesystem::path> found;
    for (auto const& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) {
            found.push_back(entry.path());
        }
    }
    return found;
}

// A program file of the sample project's robot (or of another robot type on
// the sample robot's name) with these command elements.
inline std::string ProgramFile(std::vector<std::string> const& commands, std::string const& robotType = "Sim6Axis") {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Program>\n"
                       "  <Header Software=\"T614-15-001\" RobotName=\"Grendle\" RobotType=\"" +
                       robotType + "\" GripperType=\"\" VelocitySetting=\"0\"/>\n";
    for (std::string const& command : commands) {
        text += "  " + command + "\n";
    }
    return text + "</Program>\n";
}

// Adds the app `name` with one Python script to the sample data copied into
// `folder`, and enables it in the sample project beside the sample app.
inline void AddEnabledApp(std::filesystem::path const& folder, std::string const& name, std::string const& script,
                          std::string const& text) {
    std::filesystem::path const app = folder / "Data" / "Apps" / name;
    std::filesystem::create_directories(app);
    std::ofstream(app / "tkapp.xml") << "<App name=\"" << name << "\" version=\"1\"><executable path=\"" << script
                                     << "\"/></App>";
    std::ofstream(app / script) << text;
    std::filesystem::path const project = folder / "Data" / "Projects" / "Grendle.prj";
    std::string content = ReadText(project);
    std::string const demo = R"(<App Name="Demo" Enabled="true" Splitscreen="false"/>)";
    std::size_t const at = content.find(demo);
    if (at == std::string::npos) {
        throw std::runtime_error("the sample project does not enable the sample app");
    }
    content.insert(at + demo.size(), "<App Name=\"" + name + "\" Enabled=\"true\" Splitscreen=\"false\"/>");
    std::ofstream(project, std::ios::trunc) << content;
}

class Program {
public:
    // An environment variable of the child: name and value.
    using Variable = std::pair<std::string, std::string>;

    // Starts `executable` in `folder`; `environment` replaces or adds those
    // variables of the test's own environment.
    Program(std::filesystem::path const& folder, std::vector<std::string> const& arguments,
            std::string const& executable = TARVIK_PROGRAM_PATH, std::vector<Variable> const& environment = {})
        : m_Out(folder / "stdout.txt"), m_Err(folder / "stderr.txt") {
        HoldAppServicePortSlot();
        int input[2];
        if (pipe(input) != 0) {
            throw std::runtime_error("pipe failed");
        }
        // Everything the child needs is prepared here: after the fork only
        // async-signal-safe calls are made, since other threads may hold locks.
        std::vector<std::string> argv{executable};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> pointers;
        for (auto& a : argv) {
            pointers.push_back(a.data());
        }
        pointers.push_back(nullptr);
        std::vector<std::string> variables;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string const entry = *e;
            bool replaced = false;
            for (Variable const& v : environment) {
                replaced = replaced || entry.rfind(v.first + "=", 0) == 0;
            }
            if (!replaced) {
                variables.push_back(entry);
            }
        }
        for (Variable const& v : environment) {
            variables.push_back(v.first + "=" + v.second);
        }
        std::vector<char*> envp;
        for (auto& v : variables) {
            envp.push_back(v.data());
        }
        envp.push_back(nullptr);
        std::string const out = m_Out.string();
        std::string const err = m_Err.string();
        std::string const dir = folder.string();
        // A previous run's output must not be taken for this run's: empty the
        // files before the child exists, not only in the child.
        std::ofstream(m_Out, std::ios::trunc).close();
        std::ofstream(m_Err, std::ios::trunc).close();

        pid_t const parent = getpid();
        m_Pid = fork();
        if (m_Pid == 0) {
            // The program ends with the test binary, however that ends (a
            // timeout's SIGKILL included), so that it never goes on holding
            // its ports. The kernel sends the signal when the forking thread
            // ends: a Program is built on the test's own thread, which
            // outlives it.
            if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
                _exit(122);
            }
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
            execve(pointers[0], pointers.data(), envp.data());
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
    pid_t Pid() const { return m_Pid; }

    // True once the text appears on standard output or standard error within the time limit.
    bool WaitForOutput(std::string const& text, std::chrono::steady_clock::duration limit = ProgramStartTimeout) {
        auto const end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (All().find(text) != std::string::npos) {
                return true;
            }
            if (HasEnded()) {
                return All().find(text) != std::string::npos;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // The exit status, or -1000 when the program did not end in time (it is then killed).
    int WaitForExit(std::chrono::steady_clock::duration limit = ProgramEndTimeout) {
        auto const end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (HasEnded()) {
                return m_ExitCode;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1000;
    }

    // False once the program has ended.
    bool Running() { return !HasEnded(); }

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

    std::filesystem::path m_Out;
    std::filesystem::path m_Err;
    pid_t m_Pid{-1};
    int m_Input{-1};
    bool m_Ended{false};
    int m_ExitCode{-1};
};

// The port the program's Ovix listener took, from its line
// "OvixServerManager: port N, max M clients"; -1 while the output has none.
// Other lines name ports and limits too (the Modbus server's "port P, max M
// clients", the project's "max connections"): only the whole line counts.
inline int OvixPortOf(Program const& program) {
    std::string const out = program.Out();
    std::string const head = "OvixServerManager: port ";
    static std::regex const rest("([0-9]+), max [0-9]+ clients");
    for (std::size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
        std::size_t const from = at + head.size();
        std::size_t const end = out.find('\n', from);
        std::string const line = out.substr(from, end == std::string::npos ? std::string::npos : end - from);
        std::smatch match;
        if (std::regex_match(line, match, rest)) {
            return std::stoi(match[1].str());
        }
    }
    return -1;
}

// The port of the program's Ovix listener once its line is out; -1 when it
// does not come within the limit or the program ends without it.
inline int OvixListeningPort(Program& program, std::chrono::steady_clock::duration limit) {
    auto const end = std::chrono::steady_clock::now() + limit;
    while (true) {
        bool const ended = !program.Running();
        int const port = OvixPortOf(program);
        if (port >= 0 || ended || std::chrono::steady_clock::now() >= end) {
            return port;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Prints the end of the program's output when the test has failed.
struct ShowOutputOnFailure {
    Program const& program;
    ~ShowOutputOnFailure() {
        if (::testing::Test::HasFailure()) {
            std::string const out = program.Out();
            std::printf("The program's output (at most its last 20000 characters):\n%s\n",
                        out.substr(out.size() > 20000 ? out.size() - 20000 : 0).c_str());
        }
    }
};

} // namespace Tarvik::Test
