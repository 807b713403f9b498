#pragma once
// Runs an external program with a fixed argument list and a time limit and
// returns what it wrote to its standard output.

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace System {

// The child ended with an exit status above the accepted maximum, or by a
// signal (status 0); a program that cannot be started ends with 127.
class ReturnCodeException : public std::runtime_error {
public:
    ReturnCodeException(std::string const& program, int code)
        : std::runtime_error(program + " child process failed with status " + std::to_string(code)),
          returnCode(code) {}
    ~ReturnCodeException() override = default;

    int returnCode;
};

// `arguments[0]` is the name the program sees as its own. The program is found
// through PATH unless it holds a slash. Output is read while the child runs;
// after the time-out the child gets SIGTERM (SIGKILL after a short grace), is
// reaped and a runtime error "<program> wait timed out" is thrown.
std::string ExecArgs(int maximumReturnCode, std::chrono::nanoseconds timeout, std::string const& program,
                     std::vector<std::string> const& arguments);

template <class... Arguments>
std::string Exec(int maximumReturnCode, std::chrono::nanoseconds timeout, std::string const& program,
                 std::string const& first, Arguments const&... rest) {
    return ExecArgs(maximumReturnCode, timeout, program, {first, std::string(rest)...});
}

} // namespace System
