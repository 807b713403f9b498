// Starting, waiting for and signalling child processes.
#include "foundation/Subprocess.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <exception>
#include <future>
#include <limits>
#include <mutex>
#include <pthread.h>
#include <set>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace subprocess {

namespace {

constexpr double kPollInterval = 0.00001; // s between looks at a child during a limited wait
constexpr double kTerminateGrace = 0.05;  // s a timed-out child gets between SIGTERM and SIGKILL

// Spawns are serialised process-wide.
std::mutex& spawn_mutex() {
    static std::mutex s_Mutex;
    return s_Mutex;
}

int decode_status(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return -WTERMSIG(status);
    }
    return 1;
}

// File actions and attributes of one spawn, released on every path.
class SpawnSetup {
public:
    SpawnSetup() {
        details::throw_os_error("posix_spawn_file_actions_init", posix_spawn_file_actions_init(&actions));
        int const rc = posix_spawnattr_init(&attributes);
        if (rc != 0) {
            posix_spawn_file_actions_destroy(&actions);
            details::throw_os_error("posix_spawnattr_init", rc);
        }
    }
    ~SpawnSetup() {
        if (m_Live) {
            posix_spawnattr_destroy(&attributes);
            posix_spawn_file_actions_destroy(&actions);
        }
    }
    SpawnSetup(SpawnSetup const&) = delete;
    SpawnSetup& operator=(SpawnSetup const&) = delete;

    void dup2(int from, int to) {
        details::throw_os_error("posix_spawn_file_actions_adddup2",
                                posix_spawn_file_actions_adddup2(&actions, from, to));
        steps.push_back({from, to});
    }
    void close(int handle) {
        details::throw_os_error("posix_spawn_file_actions_addclose",
                                posix_spawn_file_actions_addclose(&actions, handle));
        steps.push_back({handle, -1});
    }

    // The same file actions for a child started by fork: a dup2 from `from`
    // onto `to`, or a close of `from` when `to` is negative.
    struct Step {
        int from;
        int to;
    };
    std::vector<Step> steps;
    // Released explicitly after a successful spawn, so that a refusal is reported.
    void release() {
        m_Live = false;
        int const attrRc = posix_spawnattr_destroy(&attributes);
        int const actionsRc = posix_spawn_file_actions_destroy(&actions);
        details::throw_os_error("posix_spawnattr_destroy", attrRc);
        details::throw_os_error("posix_spawn_file_actions_destroy", actionsRc);
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;

private:
    bool m_Live = true;
};

// A thread that lives as long as the process and runs the jobs handed to
// it, one at a time. Children with a parent-death signal are forked here:
// the kernel sends that signal when the forking thread ends, and this one
// ends only with the process.
class LongLivedThread {
public:
    static LongLivedThread& instance() {
        // Never destroyed: a child may be started while the process exits.
        static LongLivedThread* const s_Thread = new LongLivedThread();
        return *s_Thread;
    }

    // Runs the job on the thread and waits for it; rethrows what it throws.
    // The thread hands a failure over here before the job counts as done, so
    // the last reference to the exception is the caller's: the thread never
    // destroys an exception the caller is still reading.
    void run(std::function<void()> const& job) {
        std::exception_ptr failure;
        std::packaged_task<void()> task([&job, &failure] {
            try {
                job();
            } catch (...) {
                failure = std::current_exception();
            }
        });
        std::future<void> done = task.get_future();
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Tasks.push_back(std::move(task));
        }
        m_Wake.notify_one();
        done.get();
        if (failure) {
            std::rethrow_exception(failure);
        }
    }

private:
    LongLivedThread() {
        std::thread([this] { loop(); }).detach();
    }

    void loop() {
        // Signals are for the other threads; a child gets the mask its caller asked for.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        for (;;) {
            std::packaged_task<void()> task;
            {
                std::unique_lock<std::mutex> lock(m_Mutex);
                m_Wake.wait(lock, [this] { return !m_Tasks.empty(); });
                task = std::move(m_Tasks.front());
                m_Tasks.pop_front();
            }
            task();
        }
    }

    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::deque<std::packaged_task<void()>> m_Tasks;
};

// Closes every descriptor from `low` up, except `keep`; in a forked child,
// so only system calls.
void close_from_except(int low, int keep, int limit) {
    auto const closeRange = [limit](int first, int last) {
        if (first > last) {
            return;
        }
        if (::close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0) {
            return;
        }
        // A kernel without close_range: one by one up to the descriptor limit.
        for (int fd = first; fd <= last && fd < limit; ++fd) {
            ::close(fd);
        }
    };
    closeRange(low, keep - 1);
    closeRange(keep + 1, std::numeric_limits<int>::max());
}

// Starts the program by fork and exec, with the file actions of `setup`,
// on the long-lived thread; the child asks for `deathSignal` first. Exec
// failures come back through a close-on-exec pipe and throw SpawnError.
pid_t fork_with_parent_death_signal(std::string const& program, char* const* argv, char* const* envp,
                                    std::vector<SpawnSetup::Step> const& steps, std::string const& cwd, bool emptyMask,
                                    bool ownGroup, int deathSignal) {
    // The child keeps the caller's signal mask, as a spawn on the caller's thread would.
    sigset_t mask;
    if (emptyMask) {
        sigemptyset(&mask);
    } else {
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    }
    rlimit files{};
    int const limit = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY &&
                              files.rlim_cur < static_cast<rlim_t>(std::numeric_limits<int>::max())
                          ? static_cast<int>(files.rlim_cur)
                          : 65536;
    pid_t childPid = 0;
    LongLivedThread::instance().run([&] {
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) {
            details::throw_os_error("pipe2", errno);
        }
        pid_t const parent = ::getpid();
        pid_t pid = 0;
        {
            std::lock_guard<std::mutex> lock(spawn_mutex());
            pid = ::fork();
        }
        if (pid == 0) {
            // The child: only async-signal-safe calls until the exec.
            auto const fail = [&report](int error) {
                ssize_t const written = ::write(report[1], &error, sizeof error);
                (void)written;
                ::_exit(127);
            };
            if (::prctl(PR_SET_PDEATHSIG, deathSignal) != 0) {
                fail(errno);
            }
            if (::getppid() != parent) {
                ::_exit(127); // the controller ended before the signal was armed
            }
            if (ownGroup && ::setpgid(0, 0) != 0) {
                fail(errno);
            }
            for (SpawnSetup::Step const& step : steps) {
                if (step.to < 0) {
                    ::close(step.from);
                } else if (step.from == step.to) {
                    int const flags = ::fcntl(step.from, F_GETFD);
                    if (flags < 0 || ::fcntl(step.from, F_SETFD, flags & ~FD_CLOEXEC) != 0) {
                        fail(errno);
                    }
                } else if (::dup2(step.from, step.to) < 0) {
                    fail(errno);
                }
            }
            close_from_except(kStdErrValue + 1, report[1], limit);
            if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
                fail(errno);
            }
            ::sigprocmask(SIG_SETMASK, &mask, nullptr);
            ::execve(program.c_str(), argv, envp);
            fail(errno);
        }
        int const forkError = errno;
        ::close(report[1]);
        if (pid < 0) {
            ::close(report[0]);
            throw SpawnError("fork failed with error: " + std::system_category().message(forkError));
        }
        int childError = 0;
        ssize_t got = 0;
        do {
            got = ::read(report[0], &childError, sizeof childError);
        } while (got < 0 && errno == EINTR);
        ::close(report[0]);
        if (got > 0) {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            throw SpawnError("fork and exec failed with error: " + std::system_category().message(childError));
        }
        childPid = pid;
    });
    return childPid;
}

// Reads one piped output of a child to its end on its own thread.
class OutputReader {
public:
    OutputReader(PipeHandle& handle, std::string& target) {
        if (handle == kBadPipeValue) {
            return;
        }
        PipeHandle const owned = handle;
        m_Thread = std::thread([owned, &target] {
            target = pipe_read_all(owned);
            pipe_close(owned);
        });
        handle = kBadPipeValue;
    }
    ~OutputReader() { join(); }
    OutputReader(OutputReader const&) = delete;
    OutputReader& operator=(OutputReader const&) = delete;

    void join() {
        if (m_Thread.joinable()) {
            m_Thread.join();
        }
    }

private:
    std::thread m_Thread;
};

} // namespace

namespace details {

PipeOption get_pipe_option(PipeVar const& option) {
    switch (static_cast<PipeVarIndex>(option.index())) {
    case PipeVarIndex::option:
        return std::get<PipeOption>(option);
    case PipeVarIndex::handle:
        return PipeOption::specific;
    default:
        return PipeOption::pipe;
    }
}

} // namespace details

// ---- ProcessBuilder ---------------------------------------------------------

Popen ProcessBuilder::run_command(CommandLine const& commandLine) {
    if (commandLine.empty()) {
        throw std::invalid_argument("command should not be empty");
    }
    std::string program = find_program(commandLine[0]);
    if (program.empty()) {
        throw CommandNotFoundError("command not found " + commandLine[0]);
    }
    // The child enters `cwd` before it loads the program; a relative program
    // path must still mean what it means here.
    if (!cwd.empty() && program.front() != '/') {
        program = abspath(program);
    }

    SpawnSetup setup;
    // Every pipe end is close-on-exec from its creation: a child spawned on
    // another thread meanwhile inherits none of them. The child's ends reach
    // it only through dup2 onto 0, 1 and 2.
    PipePair cinPipe;
    PipePair coutPipe;
    PipePair cerrPipe;
    std::set<PipeHandle> givenHandles; // caller's handles, closed in the child after all dups

    switch (cin_option) {
    case PipeOption::close:
        setup.close(kStdInValue);
        break;
    case PipeOption::specific:
        if (cin_pipe == kBadPipeValue) {
            throw std::invalid_argument("ProcessBuilder: bad pipe value for cin");
        }
        setup.dup2(cin_pipe, kStdInValue);
        givenHandles.insert(cin_pipe);
        break;
    case PipeOption::pipe:
        cinPipe = pipe_create(false);
        setup.dup2(cinPipe.input, kStdInValue);
        break;
    default:
        break;
    }

    switch (cout_option) {
    case PipeOption::close:
        setup.close(kStdOutValue);
        break;
    case PipeOption::specific:
        if (cout_pipe == kBadPipeValue) {
            throw std::invalid_argument("ProcessBuilder: bad pipe value for cout");
        }
        setup.dup2(cout_pipe, kStdOutValue);
        givenHandles.insert(cout_pipe);
        break;
    case PipeOption::pipe:
        coutPipe = pipe_create(false);
        setup.dup2(coutPipe.output, kStdOutValue);
        break;
    default:
        break;
    }

    switch (cerr_option) {
    case PipeOption::close:
        setup.close(kStdErrValue);
        break;
    case PipeOption::specific:
        if (cerr_pipe == kBadPipeValue) {
            throw std::invalid_argument("ProcessBuilder: bad pipe value for cerr");
        }
        setup.dup2(cerr_pipe, kStdErrValue);
        givenHandles.insert(cerr_pipe);
        break;
    case PipeOption::pipe:
        cerrPipe = pipe_create(false);
        setup.dup2(cerrPipe.output, kStdErrValue);
        break;
    case PipeOption::cout:
        setup.dup2(kStdOutValue, kStdErrValue);
        break;
    default:
        break;
    }

    if (cout_option == PipeOption::cerr) {
        setup.dup2(kStdErrValue, kStdOutValue);
    }
    // One handle may serve several streams, so the child's extra copies are
    // closed only once every dup has been made.
    for (PipeHandle const handle : givenHandles) {
        if (handle > kStdErrValue) {
            setup.close(handle);
        }
    }
    // The child keeps only its three standard streams: descriptors the
    // controller opened without close-on-exec (or inherited) stay with it.
    details::throw_os_error("posix_spawn_file_actions_addclosefrom_np",
                            posix_spawn_file_actions_addclosefrom_np(&setup.actions, kStdErrValue + 1));

    if (!cwd.empty()) {
        details::throw_os_error("posix_spawn_file_actions_addchdir_np",
                                posix_spawn_file_actions_addchdir_np(&setup.actions, cwd.c_str()));
    }

    short flags = POSIX_SPAWN_USEVFORK;
    if (own_process_group) {
        details::throw_os_error("posix_spawnattr_setpgroup", posix_spawnattr_setpgroup(&setup.attributes, 0));
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    if (new_process_group) {
        sigset_t empty;
        sigemptyset(&empty);
        details::throw_os_error("posix_spawnattr_setsigmask", posix_spawnattr_setsigmask(&setup.attributes, &empty));
        flags |= POSIX_SPAWN_SETSIGMASK;
    }
    details::throw_os_error("posix_spawnattr_setflags", posix_spawnattr_setflags(&setup.attributes, flags));

    // The child sees the resolved path as its argument 0.
    std::vector<std::string> argStorage;
    argStorage.reserve(commandLine.size());
    argStorage.push_back(program);
    argStorage.insert(argStorage.end(), commandLine.begin() + 1, commandLine.end());
    std::vector<char*> argv;
    argv.reserve(argStorage.size() + 1);
    for (std::string& arg : argStorage) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    std::vector<std::string> envStorage;
    std::vector<char*> envp;
    if (!env.empty()) {
        envStorage.reserve(env.size());
        for (auto const& [name, value] : env) {
            envStorage.push_back(name + "=" + value);
        }
        for (std::string& entry : envStorage) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
    }

    pid_t childPid = 0;
    int spawnResult = 0;
    if (parent_death_signal != 0) {
        childPid = fork_with_parent_death_signal(program, argv.data(), env.empty() ? environ : envp.data(), setup.steps,
                                                 cwd, new_process_group, own_process_group, parent_death_signal);
    } else {
        std::lock_guard<std::mutex> lock(spawn_mutex());
        spawnResult = posix_spawn(&childPid, program.c_str(), &setup.actions, &setup.attributes, argv.data(),
                                  env.empty() ? environ : envp.data());
    }
    if (spawnResult != 0) {
        // The pipes close with their PipePairs; a child that failed to start
        // has already been reaped by the spawn call.
        throw SpawnError("posix_spawn failed with error: " + std::system_category().message(spawnResult));
    }

    Popen process;
    process.pid = childPid;
    process.args = commandLine;
    cinPipe.close_input();
    coutPipe.close_output();
    cerrPipe.close_output();
    process.cin = cinPipe.disown_output();
    process.cout = coutPipe.disown_input();
    process.cerr = cerrPipe.disown_input();
    // Should releasing fail, `process` reaps the child on its way out.
    setup.release();
    return process;
}

// ---- Popen ------------------------------------------------------------------

Popen::Popen(CommandLine command, RunOptions const& options) {
    RunOptions copy = options;
    start(command, copy);
}

Popen::Popen(CommandLine command, RunOptions&& options) {
    RunOptions moved = std::move(options);
    start(command, moved);
}

void Popen::start(CommandLine& command, RunOptions& options) {
    ProcessBuilder builder;
    builder.cin_option = details::get_pipe_option(options.cin);
    builder.cout_option = details::get_pipe_option(options.cout);
    builder.cerr_option = details::get_pipe_option(options.cerr);

    if (builder.cin_option == PipeOption::specific) {
        builder.cin_pipe = std::get<PipeHandle>(options.cin);
        if (builder.cin_pipe == kBadPipeValue) {
            throw std::invalid_argument("bad pipe value for cin");
        }
    }
    if (builder.cout_option == PipeOption::specific) {
        builder.cout_pipe = std::get<PipeHandle>(options.cout);
        if (builder.cout_pipe == kBadPipeValue) {
            throw std::invalid_argument("Popen constructor: bad pipe value for cout");
        }
    }
    if (builder.cerr_option == PipeOption::specific) {
        builder.cerr_pipe = std::get<PipeHandle>(options.cerr);
    }
    auto const isSource = [](PipeVar const& var) {
        auto const index = static_cast<PipeVarIndex>(var.index());
        return index == PipeVarIndex::string || index == PipeVarIndex::istream;
    };
    if (isSource(options.cout) || isSource(options.cerr)) {
        throw std::domain_error("expected something to output to");
    }
    if (static_cast<PipeVarIndex>(options.cin.index()) == PipeVarIndex::ostream) {
        throw std::domain_error("reading from std::ostream doesn't make sense");
    }

    builder.new_process_group = options.new_process_group;
    builder.own_process_group = options.own_process_group;
    builder.parent_death_signal = options.parent_death_signal;
    builder.env = options.env;
    builder.cwd = options.cwd;
    builder.command = command;
    *this = builder.run_command(command);

    auto const servedByThread = [](PipeVar const& var) {
        auto const index = static_cast<PipeVarIndex>(var.index());
        return index != PipeVarIndex::option && index != PipeVarIndex::handle;
    };
    try {
        // The worker thread owns the pipe from here on and closes it.
        if (servedByThread(options.cin)) {
            cin_thread = setup_redirect_stream(options.cin, cin);
            cin = kBadPipeValue;
        }
        if (servedByThread(options.cout)) {
            cout_thread = setup_redirect_stream(cout, options.cout);
            cout = kBadPipeValue;
        }
        if (servedByThread(options.cerr)) {
            cerr_thread = setup_redirect_stream(cerr, options.cerr);
            cerr = kBadPipeValue;
        }
    } catch (...) {
        close();
        throw;
    }
}

Popen::~Popen() { close(); }

Popen::Popen(Popen&& other) noexcept
    : cin(other.cin), cout(other.cout), cerr(other.cerr), pid(other.pid), returncode(other.returncode),
      args(std::move(other.args)), cin_thread(std::move(other.cin_thread)), cout_thread(std::move(other.cout_thread)),
      cerr_thread(std::move(other.cerr_thread)) {
    other.cin = other.cout = other.cerr = kBadPipeValue;
    other.pid = 0;
    other.returncode = kBadReturnCode;
    other.args.clear();
}

Popen& Popen::operator=(Popen&& other) {
    if (this == &other) {
        return *this;
    }
    close();
    cin = other.cin;
    cout = other.cout;
    cerr = other.cerr;
    pid = other.pid;
    returncode = other.returncode;
    args = std::move(other.args);
    cin_thread = std::move(other.cin_thread);
    cout_thread = std::move(other.cout_thread);
    cerr_thread = std::move(other.cerr_thread);
    other.cin = other.cout = other.cerr = kBadPipeValue;
    other.pid = 0;
    other.returncode = kBadReturnCode;
    other.args.clear();
    return *this;
}

bool Popen::poll() {
    if (returncode != kBadReturnCode) {
        return true;
    }
    // pid 0 would ask about every child of the process group.
    if (pid == 0) {
        return false;
    }
    int status = 0;
    pid_t const result = ::waitpid(pid, &status, WNOHANG);
    if (result != pid) {
        return false;
    }
    returncode = decode_status(status);
    return true;
}

int Popen::wait(double timeout) {
    if (returncode != kBadReturnCode) {
        return returncode;
    }
    if (pid == 0) {
        return kBadReturnCode;
    }
    if (timeout < 0) {
        int status = 0;
        pid_t result;
        do {
            result = ::waitpid(pid, &status, 0);
        } while (result < 0 && errno == EINTR);
        // When the child can no longer be waited for (someone else reaped
        // it), its status is lost; it is recorded as a failure.
        returncode = result == pid ? decode_status(status) : 1;
        return returncode;
    }
    double const start = monotonic_seconds();
    while (true) {
        if (timeout <= monotonic_seconds() - start) {
            throw TimeoutExpired("no time");
        }
        if (returncode != kBadReturnCode) {
            return returncode;
        }
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            returncode = decode_status(status);
            return returncode;
        }
        sleep_seconds(kPollInterval);
    }
}

bool Popen::send_signal(int signal) {
    if (returncode != kBadReturnCode || pid == 0) {
        return false;
    }
    return ::kill(pid, signal) == 0;
}

bool Popen::terminate() { return send_signal(SIGTERM); }

bool Popen::kill() { return send_signal(SIGKILL); }

void Popen::close() {
    for (std::thread* worker : {&cin_thread, &cout_thread, &cerr_thread}) {
        if (worker->joinable()) {
            worker->join();
        }
    }
    // An unread output pipe is closed before the wait, so that a child
    // blocked on writing gets an error instead of blocking the wait.
    for (PipeHandle* handle : {&cin, &cout, &cerr}) {
        pipe_close(*handle);
        *handle = kBadPipeValue;
    }
    if (pid != 0) {
        wait(-1);
    }
    pid = 0;
    returncode = kBadReturnCode;
    args.clear();
}

// ---- run --------------------------------------------------------------------

CompletedProcess run(CommandLine command, RunOptions options) {
    double const timeout = options.timeout;
    bool const check = options.check;
    Popen popen(command, std::move(options));
    CompletedProcess completed;

    OutputReader coutReader(popen.cout, completed.cout);
    OutputReader cerrReader(popen.cerr, completed.cerr);
    // The limit runs while the outputs are read: a child that keeps its
    // output open is still ended when its time is up.
    try {
        popen.wait(timeout);
    } catch (TimeoutExpired const&) {
        if (popen.returncode == kBadReturnCode) {
            popen.terminate();
        }
        try {
            popen.wait(kTerminateGrace);
        } catch (TimeoutExpired const&) {
            if (popen.returncode == kBadReturnCode) {
                popen.kill();
            }
        }
        popen.wait(-1);
        coutReader.join();
        cerrReader.join();
        throw TimeoutExpired("subprocess::run timeout reached", command, timeout, completed.cout, completed.cerr);
    }
    coutReader.join();
    cerrReader.join();

    completed.returncode = popen.returncode;
    completed.args = command;
    if (check && completed.returncode != 0) {
        throw CalledProcessError("failed to execute " + command[0], completed.returncode, command, completed.cout,
                                 completed.cerr);
    }
    return completed;
}

CompletedProcess run(Popen& popen, bool check) {
    CompletedProcess completed;
    {
        OutputReader coutReader(popen.cout, completed.cout);
        OutputReader cerrReader(popen.cerr, completed.cerr);
    }
    popen.wait(-1);
    completed.returncode = popen.returncode;
    if (!popen.args.empty()) {
        completed.args.assign(popen.args.begin() + 1, popen.args.end());
    }
    if (check && completed.returncode != 0) {
        throw CalledProcessError("failed to execute " + (popen.args.empty() ? std::string() : popen.args[0]),
                                 completed.returncode, popen.args, completed.cout, completed.cerr);
    }
    return completed;
}

} // namespace subprocess
