#include "System.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace Oskenet::System {

namespace {

Runner* installedRunner = nullptr;

std::runtime_error SystemError(std::string const& program, char const* what) {
    return std::runtime_error(program + what + std::strerror(errno));
}

// Closes a descriptor once; the destructor closes what is still open.
class Descriptor {
public:
    Descriptor() = default;
    ~Descriptor() { Close(); }
    Descriptor(Descriptor const&) = delete;
    Descriptor& operator=(Descriptor const&) = delete;
    int& Fd() { return m_fd; }
    int Get() const { return m_fd; }
    int Close() {
        if (m_fd < 0) {
            return 0;
        }
        int const result = ::close(m_fd);
        m_fd = -1;
        return result;
    }

private:
    int m_fd = -1;
};

// Keeps SIGPIPE from ending the tool while it writes to a child that may
// already have ended; a failed write then shows as EPIPE.
class IgnoreSigpipe {
public:
    IgnoreSigpipe() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, &m_old);
    }
    ~IgnoreSigpipe() { ::sigaction(SIGPIPE, &m_old, nullptr); }
    IgnoreSigpipe(IgnoreSigpipe const&) = delete;
    IgnoreSigpipe& operator=(IgnoreSigpipe const&) = delete;

private:
    struct sigaction m_old {};
};

} // namespace

Outcome ProcessRunner::Run(std::string const& program, std::vector<std::string> const& arguments,
                           std::string const* input) {
    int outPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        throw SystemError(program, " failed to create pipe: ");
    }
    Descriptor outRead;
    Descriptor outWrite;
    outRead.Fd() = outPipe[0];
    outWrite.Fd() = outPipe[1];
    Descriptor inRead;
    Descriptor inWrite;
    if (input != nullptr) {
        int inPipe[2];
        if (::pipe2(inPipe, O_CLOEXEC) != 0) {
            throw SystemError(program, " failed to create pipe: ");
        }
        inRead.Fd() = inPipe[0];
        inWrite.Fd() = inPipe[1];
    }

    // The argument vector is built before the fork: the child only execs.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string const& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    IgnoreSigpipe const noSigpipe;
    pid_t const child = ::fork();
    if (child < 0) {
        throw SystemError(program, " fork failed: ");
    }
    if (child == 0) {
        if (::close(outPipe[0]) != 0) {
            ::_exit(-100);
        }
        if (::dup2(outPipe[1], STDOUT_FILENO) < 0) {
            ::_exit(-101);
        }
        if (input != nullptr && ::dup2(inRead.Get(), STDIN_FILENO) < 0) {
            ::_exit(-101);
        }
        ::signal(SIGPIPE, SIG_DFL);
        ::execvp(program.c_str(), argv.data());
        ::_exit(-102);
    }

    // From here on the child is always waited for, whatever fails.
    std::string error;
    Outcome outcome;
    if (outWrite.Close() != 0) {
        error = program + " close (2) failed: " + std::strerror(errno);
    }
    inRead.Close();
    std::size_t written = 0;
    if (input == nullptr || input->empty()) {
        inWrite.Close();
    }
    while (error.empty()) {
        pollfd fds[2] = {{outRead.Get(), POLLIN, 0}, {inWrite.Get(), POLLOUT, 0}};
        nfds_t const count = inWrite.Get() >= 0 ? 2 : 1;
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = program + " poll failed: " + std::strerror(errno);
            break;
        }
        if (count == 2 && fds[1].revents != 0) {
            ssize_t const n = ::write(inWrite.Get(), input->data() + written, input->size() - written);
            if (n < 0 && errno != EINTR && errno != EAGAIN) {
                inWrite.Close(); // the child ended or closed its input
            } else if (n > 0) {
                written += static_cast<std::size_t>(n);
                if (written == input->size()) {
                    inWrite.Close();
                }
            }
        }
        if (fds[0].revents != 0) {
            char chunk[256];
            ssize_t const n = ::read(outRead.Get(), chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            outcome.output.append(chunk, static_cast<std::size_t>(n));
        }
    }
    inWrite.Close();
    if (outRead.Close() != 0 && error.empty()) {
        error = program + " close (3) failed: " + std::strerror(errno);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            throw SystemError(program, " wait failed: ");
        }
    }
    if (!error.empty()) {
        throw std::runtime_error(error);
    }
    if (WIFEXITED(status)) {
        outcome.exitCode = WEXITSTATUS(status);
    } else {
        outcome.signaled = true;
        outcome.exitCode = 0;
    }
    return outcome;
}

Runner& CurrentRunner() {
    static ProcessRunner processRunner;
    return installedRunner != nullptr ? *installedRunner : processRunner;
}

void SetRunner(Runner* runner) { installedRunner = runner; }

namespace {

std::string Judge(int maxStatus, std::string const& program, Outcome const& outcome) {
    if (outcome.signaled || outcome.exitCode > maxStatus) {
        throw std::runtime_error(program + " child process failed with status " + std::to_string(outcome.exitCode));
    }
    return outcome.output;
}

} // namespace

std::string Exec(int maxStatus, std::string const& program, std::vector<std::string> const& arguments) {
    return Judge(maxStatus, program, CurrentRunner().Run(program, arguments, nullptr));
}

std::string ExecWithInput(int maxStatus, std::string const& program, std::vector<std::string> const& arguments,
                          std::string const& input) {
    return Judge(maxStatus, program, CurrentRunner().Run(program, arguments, &input));
}

std::string Sed(std::string const& file, std::string const& pattern, std::string const& replacement, bool inPlace) {
    std::string const expression = "s/" + pattern + "/" + replacement + "/g";
    if (inPlace) {
        return Exec(0, "sed", {"sed", "-i", expression, file});
    }
    return Exec(0, "sed", {"sed", expression, file});
}

} // namespace Oskenet::System
