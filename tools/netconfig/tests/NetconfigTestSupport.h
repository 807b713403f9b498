#pragma once
// Test helpers of the network tool: files, a temporary system tree below a
// root prefix, a fake runner for in-process tests, and a harness that runs
// the built programs with stub programs first on PATH.

#include "testsupport/TempDir.h"
#include "tools/netconfig/Files.h"
#include "tools/netconfig/System.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace Oskenet::Test {

namespace fs = std::filesystem;

inline std::string ReadFile(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(fs::path const& path, std::string const& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline void ReplaceAll(std::string& text, std::string const& from, std::string const& to) {
    if (from.empty()) {
        return;
    }
    for (std::string::size_type at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

inline mode_t ModeOf(fs::path const& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// The names of the writer's temporaries in `folder` (every name holding
// "_tmp"), sorted.
inline std::vector<std::string> Temporaries(fs::path const& folder) {
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(folder)) {
        std::string const name = entry.path().filename().string();
        if (name.find("_tmp") != std::string::npos) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Whether `relative` (to the file's folder) is a temporary of the writer for
// `file`: "<file>_tmp.<pid>.<n>".
inline bool IsTemporaryOf(fs::path const& relative, fs::path const& file) {
    std::string const name = relative.string();
    std::string const prefix = file.string() + "_tmp.";
    if (name.rfind(prefix, 0) != 0) {
        return false;
    }
    std::string const rest = name.substr(prefix.size());
    std::string::size_type const point = rest.find('.');
    return point != std::string::npos && point > 0 && point + 1 < rest.size() &&
           rest.find_first_not_of("0123456789") == point &&
           rest.find_first_not_of("0123456789", point + 1) == std::string::npos;
}

// Every file below `folder` with its content, by path relative to it; the
// tool's lock file (run/oskenet.lock, empty, made by the first run) is left
// out.
inline std::map<std::string, std::string> Snapshot(fs::path const& folder) {
    std::map<std::string, std::string> files;
    for (auto const& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().filename() == "oskenet.lock" &&
            entry.path().parent_path().filename() == "run") {
            continue;
        }
        if (entry.is_regular_file()) {
            files[fs::relative(entry.path(), folder).string()] = ReadFile(entry.path());
        }
    }
    return files;
}

// The folders of a system tree, created below a temporary root.
inline void MakeSystemFolders(fs::path const& root) {
    for (char const* folder :
         {"etc/wpa_supplicant", "etc/hostapd", "lib/systemd/system", "boot", "tmp", "var/log", "run"}) {
        fs::create_directories(root / folder);
    }
}

// A temporary system tree that the library's paths point into, for
// in-process tests (the library reads its root from OSKENET_ROOT).
class SystemTree {
public:
    SystemTree() {
        m_root = m_dir.Path() / "root";
        MakeSystemFolders(m_root);
        ::setenv("OSKENET_ROOT", m_root.c_str(), 1);
        Files::FileDefinitions::Instance().ResetDefaults();
    }
    ~SystemTree() { ::unsetenv("OSKENET_ROOT"); }
    SystemTree(SystemTree const&) = delete;
    SystemTree& operator=(SystemTree const&) = delete;

    fs::path const& Root() const { return m_root; }
    fs::path operator/(std::string const& relative) const { return m_root / relative; }
    void Write(std::string const& relative, std::string const& text) const { WriteFile(m_root / relative, text); }
    std::string Read(std::string const& relative) const { return ReadFile(m_root / relative); }

private:
    Tarvik::Test::TempDir m_dir;
    fs::path m_root;
};

// A runner for in-process tests. It records every call with its arguments
// and input. The editing programs (sed, grep, chmod, rm, the clean-up
// script) and the pure computation of wpa_passphrase run for real, but only
// when every path among their arguments lies below the tree's root; every
// other program (service, systemctl, rfkill, iwconfig, mount, df) never
// runs and answers with a canned output and exit status.
class FakeRunner : public System::Runner {
public:
    struct Call {
        std::vector<std::string> arguments;
        bool hasInput = false;
        std::string input;
    };
    struct Answer {
        std::string output;
        int status = 0;
    };

    explicit FakeRunner(fs::path root) : m_root(std::move(root)) { System::SetRunner(this); }
    ~FakeRunner() override { System::SetRunner(nullptr); }
    FakeRunner(FakeRunner const&) = delete;
    FakeRunner& operator=(FakeRunner const&) = delete;

    // The answer to the command line `key` (the arguments joined by blanks).
    void Can(std::string const& key, std::string output, int status = 0) {
        m_answers[key] = {std::move(output), status};
    }

    System::Outcome Run(std::string const& program, std::vector<std::string> const& arguments,
                        std::string const* input) override {
        Call call{arguments, input != nullptr, input != nullptr ? *input : std::string()};
        m_calls.push_back(call);
        std::string key;
        for (std::string const& argument : arguments) {
            key += (key.empty() ? "" : " ") + argument;
        }
        if (IsReal(program)) {
            for (std::string const& argument : arguments) {
                if (!argument.empty() && argument[0] == '/' && argument.rfind(m_root.string() + "/", 0) != 0) {
                    ADD_FAILURE() << "refusing to run " << key << ": a path outside the test tree";
                    return {"", 127, false};
                }
            }
            return System::ProcessRunner().Run(program, arguments, input);
        }
        auto const answer = m_answers.find(key);
        if (answer == m_answers.end()) {
            return {"", 0, false};
        }
        return {answer->second.output, answer->second.status, false};
    }

    std::vector<Call> const& Calls() const { return m_calls; }
    // The calls as command lines, paths below the root written as @ROOT@.
    std::vector<std::string> CommandLines() const {
        std::vector<std::string> lines;
        for (Call const& call : m_calls) {
            std::string line;
            for (std::string const& argument : call.arguments) {
                line += (line.empty() ? "" : " ") + argument;
            }
            ReplaceAll(line, m_root.string(), "@ROOT@");
            lines.push_back(line);
        }
        return lines;
    }

private:
    bool IsReal(std::string const& program) const {
        return program == "sed" || program == "grep" || program == "chmod" || program == "rm" ||
               program == "wpa_passphrase" || program.rfind(m_root.string() + "/", 0) == 0;
    }

    fs::path m_root;
    std::map<std::string, Answer> m_answers;
    std::vector<Call> m_calls;
};

// Captures what the code under test writes to std::cout and std::cerr.
class CapturedOutput {
public:
    CapturedOutput() : m_oldOut(std::cout.rdbuf(m_out.rdbuf())), m_oldErr(std::cerr.rdbuf(m_err.rdbuf())) {}
    ~CapturedOutput() {
        std::cout.rdbuf(m_oldOut);
        std::cerr.rdbuf(m_oldErr);
    }
    CapturedOutput(CapturedOutput const&) = delete;
    CapturedOutput& operator=(CapturedOutput const&) = delete;
    std::string Out() const { return m_out.str(); }
    std::string Err() const { return m_err.str(); }

private:
    std::ostringstream m_out;
    std::ostringstream m_err;
    std::streambuf* m_oldOut;
    std::streambuf* m_oldErr;
};

// ---- process tests of the built programs ----

enum class Tool { Shipped, TestRoot };

struct ToolResult {
    bool ran = false;
    std::string refusal; // why the harness did not run the command
    int status = -1;
    std::string out;
    std::string err;
};

// Whether a command line changes the system (anything but the version, the
// help and the status).
inline bool IsConfiguring(std::vector<std::string> const& arguments) {
    if (arguments.size() < 2) {
        return false;
    }
    std::string word = arguments[1];
    for (char& c : word) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return word != "status";
}

// A temporary root with a system tree, and a folder of stub programs first
// on PATH: service, systemctl, rfkill, iwconfig, mount and df log their
// arguments and print canned outputs; sed, grep, chmod, rm, truncate and
// wpa_passphrase log their arguments and run the real program.
class StubbedRoot {
public:
    StubbedRoot() : m_root(m_dir.Path() / "root"), m_bin(m_dir.Path() / "bin"), m_canned(m_dir.Path() / "canned") {
        MakeSystemFolders(m_root);
        fs::create_directories(m_bin);
        fs::create_directories(m_canned);
        m_log = m_dir.Path() / "commands.log";
        WriteFile(m_log, "");
        std::string const logLine = LogLine();
        for (char const* name : {"service", "systemctl", "rfkill", "iwconfig", "mount", "df"}) {
            Install(name, "#!/bin/sh\n" + logLine +
                              "if [ -f \"$OSKENET_STUB_DIR/$key\" ]; then cat \"$OSKENET_STUB_DIR/$key\"; fi\n"
                              "if [ -f \"$OSKENET_STUB_DIR/$key.status\" ]; then "
                              "exit \"$(cat \"$OSKENET_STUB_DIR/$key.status\")\"; fi\n"
                              "exit 0\n");
        }
        for (char const* name : {"sed", "grep", "chmod", "rm", "truncate", "wpa_passphrase"}) {
            Install(name, "#!/bin/sh\n" + logLine + "exec /usr/bin/" + name + " \"$@\"\n");
        }
    }

    fs::path const& Root() const { return m_root; }
    fs::path const& Bin() const { return m_bin; }
    fs::path const& CannedFolder() const { return m_canned; }

    // The canned answer of a stub to a command line, "/" written as "_".
    void Can(std::string const& key, std::string const& output, int status = 0) const {
        WriteFile(m_canned / key, output);
        if (status != 0) {
            WriteFile(m_canned / (key + ".status"), std::to_string(status) + "\n");
        }
    }

    // The logged command lines, the root written as @ROOT@.
    std::string Log() const { return Anonymous(ReadFile(m_log)); }
    std::string Anonymous(std::string text) const {
        ReplaceAll(text, m_root.string(), "@ROOT@");
        return text;
    }

    // Replaces a stub by a script of the test's own (its first lines log the
    // call as every stub does).
    void Stub(std::string const& name, std::string const& body) const {
        Install(name, "#!/bin/sh\n" + LogLine() + body);
    }

    // Runs a built program; refuses a configuring command of the shipped
    // program, and one of the test build without the root prefix. Runs at
    // the same time need their own `tag` (the name of their output files).
    ToolResult Attempt(Tool tool, std::vector<std::string> const& arguments, bool withRoot = true,
                       std::string const& tag = "") const {
        ToolResult result;
        pid_t const child = Start(tool, arguments, result, withRoot, tag);
        if (child < 0) {
            return result;
        }
        return Finish(child, tag);
    }

    // What a started run may have for its standard output: a file, or a
    // pipe whose reader is gone before the run starts.
    enum class Output { File, ClosedPipe };

    // Starts a built program in a process group of its own (see Attempt);
    // -1 with the refusal in `result` when it is not run.
    pid_t Start(Tool tool, std::vector<std::string> const& arguments, ToolResult& result, bool withRoot = true,
                std::string const& tag = "", Output output = Output::File) const {
        if (IsConfiguring(arguments) && tool == Tool::Shipped) {
            result.refusal = "the shipped program works on the real system files";
            return -1;
        }
        if (IsConfiguring(arguments) && (!withRoot || m_root.empty())) {
            result.refusal = "no root prefix for a configuring command";
            return -1;
        }
        std::string const program = tool == Tool::Shipped ? OSKENET_PROGRAM_PATH : OSKENET_TEST_ROOT_PROGRAM_PATH;
        fs::path const out = m_dir.Path() / ("stdout" + tag);
        fs::path const err = m_dir.Path() / ("stderr" + tag);
        std::vector<std::string> environment = {"PATH=" + m_bin.string() + ":/usr/bin:/bin", "LANG=C",
                                                "OSKENET_STUB_LOG=" + m_log.string(),
                                                "OSKENET_STUB_DIR=" + m_canned.string()};
        if (withRoot) {
            environment.push_back("OSKENET_ROOT=" + m_root.string());
        }
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> argvPointers;
        for (std::string& a : argv) {
            argvPointers.push_back(a.data());
        }
        argvPointers.push_back(nullptr);
        std::vector<char*> envPointers;
        for (std::string& e : environment) {
            envPointers.push_back(e.data());
        }
        envPointers.push_back(nullptr);

        int closed[2] = {-1, -1};
        if (output == Output::ClosedPipe && ::pipe(closed) != 0) {
            result.refusal = "no pipe";
            return -1;
        }
        pid_t const child = ::fork();
        if (child == 0) {
            ::setpgid(0, 0);
            ::signal(SIGPIPE, SIG_DFL);
            int const in = ::open("/dev/null", O_RDONLY);
            int const o =
                output == Output::ClosedPipe ? closed[1] : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int const e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in < 0 || o < 0 || e < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) {
                ::_exit(121);
            }
            if (output == Output::ClosedPipe) {
                // The reader has gone: the first write raises SIGPIPE.
                ::close(closed[0]);
            }
            ::execve(argvPointers[0], argvPointers.data(), envPointers.data());
            ::_exit(122);
        }
        if (output == Output::ClosedPipe) {
            ::close(closed[0]);
            ::close(closed[1]);
        }
        if (child < 0) {
            result.refusal = "no fork";
        } else {
            ::setpgid(child, child);
        }
        return child;
    }

    // Waits for a started run; `signal` gets the signal that ended it, if
    // one did.
    ToolResult Finish(pid_t child, std::string const& tag = "", int* signal = nullptr) const {
        ToolResult result;
        int status = 0;
        if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
            if (signal != nullptr && WIFSIGNALED(status)) {
                *signal = WTERMSIG(status);
            }
            result.refusal = "the program did not run to its end";
            return result;
        }
        result.ran = true;
        result.status = WEXITSTATUS(status);
        result.out = Anonymous(ReadFile(m_dir.Path() / ("stdout" + tag)));
        result.err = Anonymous(ReadFile(m_dir.Path() / ("stderr" + tag)));
        return result;
    }

    ToolResult Run(Tool tool, std::vector<std::string> const& arguments, bool withRoot = true) const {
        ToolResult result = Attempt(tool, arguments, withRoot);
        if (!result.ran) {
            ADD_FAILURE() << "not run: " << result.refusal;
        }
        return result;
    }

private:
    static std::string LogLine() {
        return "name=${0##*/}\nline=$name\nkey=$name\n"
               "for a in \"$@\"; do line=\"$line [$a]\"; "
               "key=\"$key $(printf '%s' \"$a\" | tr / _)\"; done\n"
               "printf '%s\\n' \"$line\" >> \"$OSKENET_STUB_LOG\"\n";
    }

    void Install(std::string const& name, std::string const& script) const {
        WriteFile(m_bin / name, script);
        ::chmod((m_bin / name).c_str(), 0755);
    }

    Tarvik::Test::TempDir m_dir;
    fs::path m_root;
    fs::path m_bin;
    fs::path m_canned;
    fs::path m_log;
};

} // namespace Oskenet::Test
