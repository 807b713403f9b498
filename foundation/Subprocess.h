#pragma once
// Child processes: start a program with its standard streams connected as
// asked, wait for it with or without a limit, signal it and collect its exit
// status and output. Commands are argument vectors and are never passed
// through a shell, so every argument reaches the child exactly as given.

#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <istream>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace subprocess {

// An open file descriptor, or kBadPipeValue.
using PipeHandle = int;
using CommandLine = std::vector<std::string>;
using EnvMap = std::map<std::string, std::string>;

constexpr PipeHandle kBadPipeValue = -1;
// `Popen::returncode` while no exit status has been collected.
constexpr int kBadReturnCode = -1000;
constexpr int kStdInValue = 0;
constexpr int kStdOutValue = 1;
constexpr int kStdErrValue = 2;
constexpr char kPathDelimiter = ':';
constexpr bool kIsWin32 = false;

// What becomes of one standard stream of the child.
enum class PipeOption : int {
    inherit = 0,  // the controller's own stream
    cout = 1,     // joined to the child's standard output (for standard error)
    cerr = 2,     // joined to the child's standard error (for standard output)
    specific = 3, // a handle given by the caller
    pipe = 4,     // a new pipe; the controller keeps the other end
    close = 5,    // closed in the child
};

// A stream given as a string, stream or FILE* is fed or drained by a worker
// thread through a pipe; a handle means PipeOption::specific.
using PipeVar = std::variant<PipeOption, std::string, PipeHandle, std::istream*, std::ostream*, FILE*>;

enum class PipeVarIndex : std::size_t {
    option = 0,
    string = 1,
    handle = 2,
    istream = 3,
    ostream = 4,
    file = 5,
};

// Signal numbers for `Popen::send_signal` (the Linux values).
enum SigNum {
    PSIGHUP = 1,
    PSIGINT = 2,
    PSIGQUIT = 3,
    PSIGILL = 4,
    PSIGTRAP = 5,
    PSIGABRT = 6,
    PSIGIOT = 6,
    PSIGBUS = 7,
    PSIGFPE = 8,
    PSIGKILL = 9,
    PSIGUSR1 = 10,
    PSIGSEGV = 11,
    PSIGUSR2 = 12,
    PSIGPIPE = 13,
    PSIGALRM = 14,
    PSIGTERM = 15,
    PSIGSTKFLT = 16,
    PSIGCHLD = 17,
    PSIGCONT = 18,
    PSIGSTOP = 19,
    PSIGTSTP = 20,
    PSIGTTIN = 21,
    PSIGTTOU = 22,
    PSIGURG = 23,
    PSIGXCPU = 24,
    PSIGXFSZ = 25,
    PSIGVTALRM = 26,
    PSIGPROF = 27,
    PSIGWINCH = 28,
    PSIGIO = 29,
};

// ---- Errors ---------------------------------------------------------------

class SubprocessError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    virtual ~SubprocessError() = default;
};

// A system call refused.
class OSError : public SubprocessError {
public:
    using SubprocessError::SubprocessError;
    virtual ~OSError() = default;
};

// The spawn itself failed (bad program file, working directory that cannot be entered, ...).
class SpawnError : public OSError {
public:
    using OSError::OSError;
    virtual ~SpawnError() = default;
};

class CommandNotFoundError : public SubprocessError {
public:
    using SubprocessError::SubprocessError;
    virtual ~CommandNotFoundError() = default;
};

class CalledProcessError : public SubprocessError {
public:
    CalledProcessError(std::string const& what, int returncode, CommandLine cmd, std::string cout, std::string cerr)
        : SubprocessError(what), returncode(returncode), cmd(std::move(cmd)), cout(std::move(cout)),
          cerr(std::move(cerr)) {}
    virtual ~CalledProcessError() = default;

    int returncode;
    CommandLine cmd;
    std::string cout;
    std::string cerr;
};

class TimeoutExpired : public SubprocessError {
public:
    explicit TimeoutExpired(std::string const& what, CommandLine cmd = {}, double timeout = 0, std::string cout = {},
                            std::string cerr = {})
        : SubprocessError(what), cmd(std::move(cmd)), timeout(timeout), cout(std::move(cout)), cerr(std::move(cerr)) {}
    virtual ~TimeoutExpired() = default;

    CommandLine cmd;
    double timeout; // s
    std::string cout;
    std::string cerr;
};

namespace details {
// Throws OSError "<function> failed: <code>: <system text>"; nothing for code 0.
void throw_os_error(char const* function, int errcode);
// What a PipeVar asks of the child's stream: options unchanged, a handle is
// `specific`, a string, stream or FILE* a `pipe` served by a worker thread.
PipeOption get_pipe_option(PipeVar const& option);
} // namespace details

// ---- Pipes ----------------------------------------------------------------

// Both ends of one pipe; closes what it still owns when destroyed.
class PipePair {
public:
    PipePair() = default;
    PipePair(PipeHandle input, PipeHandle output) : input(input), output(output) {}
    ~PipePair() { close(); }
    PipePair(PipePair const&) = delete;
    PipePair& operator=(PipePair const&) = delete;
    PipePair(PipePair&& other) noexcept { *this = std::move(other); }
    PipePair& operator=(PipePair&& other) noexcept;

    void close();
    void close_input();
    void close_output();
    // Give an end up without closing it; returns it.
    PipeHandle disown_input();
    PipeHandle disown_output();
    void disown();

    PipeHandle input = kBadPipeValue;  // read end
    PipeHandle output = kBadPipeValue; // write end
};

// A new pipe; unless `inheritable`, both ends are close-on-exec.
PipePair pipe_create(bool inheritable);
bool pipe_close(PipeHandle handle);
// One read or write; EAGAIN counts as 0 bytes, other errors give -1.
ssize_t pipe_read(PipeHandle handle, void* buffer, std::size_t size);
ssize_t pipe_write(PipeHandle handle, void const* buffer, std::size_t size);
// Writes until everything is written or a write returns 0. On an error: the
// count so far for EAGAIN, else -(count so far + 1).
ssize_t pipe_write_fully(PipeHandle handle, void const* buffer, std::size_t size);
// Blocks for one byte, then takes what is already waiting (at most size - 1 more).
ssize_t pipe_read_some(PipeHandle handle, void* buffer, std::size_t size);
// Everything up to the end of data or an error; empty for kBadPipeValue.
std::string pipe_read_all(PipeHandle handle);
// 1 readable, 0 time passed, -1 error, hang-up without data or invalid handle.
// A negative time waits without limit.
int pipe_wait_for_read(PipeHandle handle, double seconds);
bool pipe_set_blocking(PipeHandle handle, bool should_block);
bool pipe_is_blocking(PipeHandle handle);
// Bytes waiting to be read, or -1.
ssize_t pipe_peak_bytes(PipeHandle handle);
void pipe_set_inheritable(PipeHandle handle, bool inherits);
// Drains and then closes the handle on a detached thread.
void pipe_ignore_and_close(PipeHandle handle);
// Opens a file in an fopen-like mode ("r", "w", "r+", "w+"); -1 on failure.
PipeHandle pipe_file(char const* filename, char const* mode);

// Worker threads that move data between a pipe and a stream. Each closes its
// pipe handle at the end and blocks SIGPIPE for itself.
std::thread pipe_thread(PipeHandle input, std::ostream* output);
std::thread pipe_thread(PipeHandle input, FILE* output);
std::thread pipe_thread(FILE* input, PipeHandle output);
std::thread pipe_thread(std::string input, PipeHandle output);
std::thread pipe_thread(std::istream* input, PipeHandle output);
// Starts the thread that drains `input` into the target named by `output`.
std::thread setup_redirect_stream(PipeHandle input, PipeVar& output);
// Starts the thread that feeds the source named by `input` into `output`.
std::thread setup_redirect_stream(PipeVar& input, PipeHandle output);

// ---- Program lookup, environment, paths ----------------------------------

// The path to start for a program name; empty when there is none.
std::string find_program(std::string const& name);
// `find_program` without the fallback from "python3" to a Python 3 "python".
std::string find_program_in_path(std::string const& name);
void find_program_clear_cache();
// The path when it names a regular file (links followed), else empty.
std::string try_exe(std::string const& path);
std::string getenv(std::string const& name);
std::string getcwd();
void setcwd(std::string const& dir);
// `path` made absolute against `relativeTo` (default: the working directory);
// ".." segments are not resolved.
std::string abspath(std::string path, std::string relativeTo = "");
// The argument quoted for a single command line.
std::string escape_shell_arg(std::string const& arg);

// ---- Time -------------------------------------------------------------------

// Seconds since the first use of either timing function; never decreases.
double monotonic_seconds();
// Sleeps (an interrupted sleep resumes); returns the seconds actually slept.
double sleep_seconds(double seconds);

// ---- Running ---------------------------------------------------------------

struct RunOptions {
    PipeVar cin = PipeOption::inherit;
    PipeVar cout = PipeOption::inherit;
    PipeVar cerr = PipeOption::inherit;
    // The child starts with an empty signal mask instead of the starting
    // thread's mask.
    bool new_process_group = false;
    // The child leads a process group of its own: the signals a terminal
    // sends to the controller's group (Ctrl-C) do not reach it, and the
    // controller alone decides when it ends.
    bool own_process_group = false;
    // Empty: the controller's working directory.
    std::string cwd;
    double timeout = -1; // s; negative: no limit
    // `run` throws CalledProcessError for a non-zero exit code.
    bool check = false;
    // Empty: the controller's environment; else exactly these variables.
    EnvMap env;
    // Non-zero: the signal the child gets as soon as the controller ends,
    // however it ends (SIGKILL and crashes included), so that it never
    // outlives it. The kernel sends it when the thread that started the child
    // ends, so such children are started by fork and exec on one thread of
    // the runner's own that lives as long as the process.
    int parent_death_signal = 0;
};

struct CompletedProcess {
    CommandLine args;
    int returncode = -1;
    std::string cout; // captured when standard output was piped
    std::string cerr; // captured when standard error was piped
};

// A running (or ended) child. Destroying, closing or move-assigning over it
// waits for the child without limit, so no zombie is left behind.
class Popen {
public:
    Popen() = default;
    Popen(CommandLine command, RunOptions const& options);
    Popen(CommandLine command, RunOptions&& options);
    ~Popen();
    Popen(Popen const&) = delete;
    Popen& operator=(Popen const&) = delete;
    Popen(Popen&& other) noexcept;
    Popen& operator=(Popen&& other);

    // True once the child has ended (then `returncode` holds its status). Never blocks.
    bool poll();
    // The exit status; a negative timeout waits without limit, else TimeoutExpired
    // "no time" when the limit passes first (the child keeps running).
    int wait(double timeout = -1);
    // False when the exit is already known, no child is attached or sending failed.
    bool send_signal(int signal);
    bool terminate();
    bool kill();
    void close();

    PipeHandle cin = kBadPipeValue;
    PipeHandle cout = kBadPipeValue;
    PipeHandle cerr = kBadPipeValue;
    pid_t pid = 0;
    // Exit code 0..255, minus the signal number, or 1 for any other status.
    int returncode = kBadReturnCode;
    CommandLine args; // as passed; args[0] is the name the caller wrote

private:
    void start(CommandLine& command, RunOptions& options);

    std::thread cin_thread;
    std::thread cout_thread;
    std::thread cerr_thread;
};

// Spawns for Popen; not meant for other callers.
struct ProcessBuilder {
    PipeHandle cin_pipe = kBadPipeValue;
    PipeHandle cout_pipe = kBadPipeValue;
    PipeHandle cerr_pipe = kBadPipeValue;
    PipeOption cin_option = PipeOption::inherit;
    PipeOption cout_option = PipeOption::inherit;
    PipeOption cerr_option = PipeOption::inherit;
    bool new_process_group = false;
    bool own_process_group = false; // see RunOptions
    int parent_death_signal = 0;    // see RunOptions
    EnvMap env;
    std::string cwd;
    CommandLine command;

    Popen run_command(CommandLine const& command);
};

// Starts the command, collects piped output, waits within `options.timeout`
// and applies `options.check`. A passed limit ends the child (SIGTERM, then
// SIGKILL after 0.05 s), reaps it and throws TimeoutExpired with the output so far.
CompletedProcess run(CommandLine command, RunOptions options = {});
// Reads the started child's piped output to its end and waits without limit.
CompletedProcess run(Popen& popen, bool check = false);

// Chainable construction of a command with its options.
class RunBuilder {
public:
    explicit RunBuilder(CommandLine command) : command(std::move(command)) {}
    RunBuilder(std::initializer_list<std::string> command) : command(command) {}

    RunBuilder& check(bool value) {
        options.check = value;
        return *this;
    }
    RunBuilder& cin(PipeVar value) {
        options.cin = std::move(value);
        return *this;
    }
    RunBuilder& cout(PipeVar value) {
        options.cout = std::move(value);
        return *this;
    }
    RunBuilder& cerr(PipeVar value) {
        options.cerr = std::move(value);
        return *this;
    }
    RunBuilder& cwd(std::string value) {
        options.cwd = std::move(value);
        return *this;
    }
    RunBuilder& env(EnvMap value) {
        options.env = std::move(value);
        return *this;
    }
    RunBuilder& timeout(double seconds) {
        options.timeout = seconds;
        return *this;
    }
    RunBuilder& new_process_group(bool value) {
        options.new_process_group = value;
        return *this;
    }

    operator RunOptions() const { return options; }

    CompletedProcess run() { return subprocess::run(command, options); }
    Popen popen() { return Popen(command, options); }

    RunOptions options;
    CommandLine command;
};

} // namespace subprocess
