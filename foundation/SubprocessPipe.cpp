// Pipe handles and the worker threads that move data between a child's
// pipes and the controller's strings, streams and files.
#include "foundation/Subprocess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <system_error>
#include <unistd.h>

namespace subprocess {

namespace {

constexpr std::size_t kChunkSize = 2048;   // bytes moved per read or write
constexpr std::size_t kDiscardSize = 1024; // bytes per read of the discarding thread

// A child that has gone away makes writes to its pipe fail with EPIPE; the
// signal would end the whole controller, so worker threads block it.
void block_sigpipe() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

} // namespace

namespace details {

void throw_os_error(char const* function, int errcode) {
    if (errcode == 0) {
        return;
    }
    throw OSError(std::string(function) + " failed: " + std::to_string(errcode) + ": " +
                  std::system_category().message(errcode));
}

} // namespace details

PipePair& PipePair::operator=(PipePair&& other) noexcept {
    if (this != &other) {
        close();
        input = other.input;
        output = other.output;
        other.input = kBadPipeValue;
        other.output = kBadPipeValue;
    }
    return *this;
}

void PipePair::close() {
    close_input();
    close_output();
}

void PipePair::close_input() {
    if (input != kBadPipeValue) {
        pipe_close(input);
        input = kBadPipeValue;
    }
}

void PipePair::close_output() {
    if (output != kBadPipeValue) {
        pipe_close(output);
        output = kBadPipeValue;
    }
}

PipeHandle PipePair::disown_input() {
    PipeHandle const handle = input;
    input = kBadPipeValue;
    return handle;
}

PipeHandle PipePair::disown_output() {
    PipeHandle const handle = output;
    output = kBadPipeValue;
    return handle;
}

void PipePair::disown() {
    input = kBadPipeValue;
    output = kBadPipeValue;
}

PipePair pipe_create(bool inheritable) {
    int fds[2];
    // The flag is set in the same call: a child spawned by another thread in
    // between must not inherit either end.
    if (::pipe2(fds, inheritable ? 0 : O_CLOEXEC) != 0) {
        details::throw_os_error("pipe", errno);
    }
    return PipePair(fds[0], fds[1]);
}

bool pipe_close(PipeHandle handle) {
    if (handle == kBadPipeValue) {
        return false;
    }
    return ::close(handle) == 0;
}

ssize_t pipe_read(PipeHandle handle, void* buffer, std::size_t size) {
    ssize_t result;
    do {
        result = ::read(handle, buffer, size);
    } while (result < 0 && errno == EINTR);
    if (result >= 0) {
        return result;
    }
    return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
}

ssize_t pipe_write(PipeHandle handle, void const* buffer, std::size_t size) {
    ssize_t result;
    do {
        result = ::write(handle, buffer, size);
    } while (result < 0 && errno == EINTR);
    if (result >= 0) {
        return result;
    }
    return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
}

ssize_t pipe_write_fully(PipeHandle handle, void const* buffer, std::size_t size) {
    auto const* bytes = static_cast<char const*>(buffer);
    ssize_t total = 0;
    while (static_cast<std::size_t>(total) < size) {
        ssize_t const written = ::write(handle, bytes + total, size - static_cast<std::size_t>(total));
        if (written > 0) {
            total += written;
        } else if (written == 0) {
            break;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return total;
        } else {
            return -(total + 1);
        }
    }
    return total;
}

ssize_t pipe_read_some(PipeHandle handle, void* buffer, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    auto* bytes = static_cast<char*>(buffer);
    ssize_t const first = pipe_read(handle, bytes, 1);
    if (first <= 0) {
        return first;
    }
    ssize_t const waiting = pipe_peak_bytes(handle);
    if (waiting <= 0 || size == 1) {
        return first;
    }
    std::size_t const more = std::min(static_cast<std::size_t>(waiting), size - 1);
    ssize_t const rest = pipe_read(handle, bytes + 1, more);
    return rest > 0 ? first + rest : first;
}

std::string pipe_read_all(PipeHandle handle) {
    std::string result;
    if (handle == kBadPipeValue) {
        return result;
    }
    char buffer[kChunkSize];
    while (true) {
        ssize_t const count = pipe_read(handle, buffer, sizeof buffer);
        if (count <= 0) {
            break;
        }
        result.append(buffer, static_cast<std::size_t>(count));
    }
    return result;
}

int pipe_wait_for_read(PipeHandle handle, double seconds) {
    if (handle == kBadPipeValue) {
        return -1;
    }
    pollfd entry{handle, POLLIN, 0};
    int const timeoutMs = seconds < 0 ? -1 : static_cast<int>(seconds * 1000);
    int const result = ::poll(&entry, 1, timeoutMs);
    if (result < 0) {
        return -1;
    }
    if (result == 0) {
        return 0;
    }
    // Data still waiting behind a hang-up is readable.
    if (entry.revents & POLLIN) {
        return 1;
    }
    return -1;
}

bool pipe_set_blocking(PipeHandle handle, bool should_block) {
    int const flags = ::fcntl(handle, F_GETFL);
    if (flags < 0) {
        return false;
    }
    int const wanted = should_block ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return ::fcntl(handle, F_SETFL, wanted) == 0;
}

bool pipe_is_blocking(PipeHandle /*handle*/) { return false; }

ssize_t pipe_peak_bytes(PipeHandle handle) {
    int count = 0;
    if (::ioctl(handle, FIONREAD, &count) != 0) {
        std::perror("ioctl");
        return -1;
    }
    return count;
}

void pipe_set_inheritable(PipeHandle handle, bool inherits) {
    if (handle == kBadPipeValue) {
        throw std::invalid_argument("pipe_set_inheritable: handle is invalid");
    }
    int const flags = ::fcntl(handle, F_GETFD);
    if (flags < 0) {
        details::throw_os_error("fcntl", errno);
    }
    int const wanted = inherits ? (flags & ~FD_CLOEXEC) : (flags | FD_CLOEXEC);
    if (::fcntl(handle, F_SETFD, wanted) != 0) {
        details::throw_os_error("fcntl", errno);
    }
}

void pipe_ignore_and_close(PipeHandle handle) {
    if (handle == kBadPipeValue) {
        return;
    }
    std::thread([handle] {
        block_sigpipe();
        char buffer[kDiscardSize];
        while (true) {
            ssize_t const count = ::read(handle, buffer, sizeof buffer);
            if (count > 0) {
                continue;
            }
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // A non-blocking handle: wait for data instead of spinning.
                if (pipe_wait_for_read(handle, -1) < 0) {
                    break;
                }
                continue;
            }
            break;
        }
        pipe_close(handle);
    }).detach();
}

PipeHandle pipe_file(char const* filename, char const* mode) {
    bool const write = std::strchr(mode, 'w') != nullptr;
    bool const plus = std::strchr(mode, '+') != nullptr;
    int flags = O_CLOEXEC;
    if (write) {
        flags |= O_CREAT | O_TRUNC | (plus ? O_RDWR : O_WRONLY);
    } else {
        flags |= plus ? O_RDWR : O_RDONLY;
    }
    int handle;
    do {
        handle = ::open(filename, flags, 0666);
    } while (handle < 0 && errno == EINTR);
    return handle;
}

std::thread pipe_thread(PipeHandle input, std::ostream* output) {
    return std::thread([input, output] {
        block_sigpipe();
        char buffer[kChunkSize];
        while (true) {
            ssize_t const count = pipe_read(input, buffer, sizeof buffer);
            if (count <= 0) {
                break;
            }
            output->write(buffer, count);
        }
        pipe_close(input);
    });
}

std::thread pipe_thread(PipeHandle input, FILE* output) {
    return std::thread([input, output] {
        block_sigpipe();
        char buffer[kChunkSize];
        while (true) {
            ssize_t const count = pipe_read(input, buffer, sizeof buffer);
            if (count <= 0) {
                break;
            }
            if (std::fwrite(buffer, 1, static_cast<std::size_t>(count), output) == 0) {
                break;
            }
        }
        std::fflush(output);
        pipe_close(input);
    });
}

std::thread pipe_thread(FILE* input, PipeHandle output) {
    return std::thread([input, output] {
        block_sigpipe();
        char buffer[kChunkSize];
        while (true) {
            std::size_t const count = std::fread(buffer, 1, sizeof buffer, input);
            if (count == 0) {
                break;
            }
            if (pipe_write_fully(output, buffer, count) != static_cast<ssize_t>(count)) {
                break;
            }
        }
        pipe_close(output);
    });
}

std::thread pipe_thread(std::string input, PipeHandle output) {
    return std::thread([input = std::move(input), output] {
        block_sigpipe();
        pipe_write_fully(output, input.data(), input.size());
        // Closing tells the child that its input has ended.
        pipe_close(output);
    });
}

std::thread pipe_thread(std::istream* input, PipeHandle output) {
    return std::thread([input, output] {
        block_sigpipe();
        char buffer[kChunkSize];
        while (*input) {
            input->read(buffer, sizeof buffer);
            auto const count = static_cast<std::size_t>(input->gcount());
            if (count == 0) {
                break;
            }
            if (pipe_write_fully(output, buffer, count) != static_cast<ssize_t>(count)) {
                break;
            }
        }
        pipe_close(output);
    });
}

std::thread setup_redirect_stream(PipeHandle input, PipeVar& output) {
    switch (static_cast<PipeVarIndex>(output.index())) {
    case PipeVarIndex::ostream:
        return pipe_thread(input, std::get<std::ostream*>(output));
    case PipeVarIndex::file:
        return pipe_thread(input, std::get<FILE*>(output));
    default:
        return {};
    }
}

std::thread setup_redirect_stream(PipeVar& input, PipeHandle output) {
    switch (static_cast<PipeVarIndex>(input.index())) {
    case PipeVarIndex::string:
        return pipe_thread(std::move(std::get<std::string>(input)), output);
    case PipeVarIndex::istream:
        return pipe_thread(std::get<std::istream*>(input), output);
    case PipeVarIndex::file:
        return pipe_thread(std::get<FILE*>(input), output);
    default:
        return {};
    }
}

} // namespace subprocess
