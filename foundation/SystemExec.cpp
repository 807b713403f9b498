#include "foundation/SystemExec.h"

#include "foundation/Subprocess.h"

namespace System {

std::string ExecArgs(int maximumReturnCode, std::chrono::nanoseconds timeout, std::string const& program,
                     std::vector<std::string> const& arguments) {
    subprocess::CommandLine command;
    command.push_back(program);
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        command.push_back(arguments[i]);
    }
    subprocess::RunOptions options;
    options.cout = subprocess::PipeOption::pipe;
    options.timeout = std::chrono::duration<double>(timeout).count();
    subprocess::CompletedProcess result;
    try {
        result = subprocess::run(command, options);
    } catch (subprocess::TimeoutExpired const&) {
        throw std::runtime_error(program + " wait timed out");
    } catch (subprocess::CommandNotFoundError const&) {
        throw ReturnCodeException(program, 127);
    } catch (subprocess::SpawnError const&) {
        throw ReturnCodeException(program, 127);
    } catch (subprocess::OSError const& e) {
        throw std::runtime_error(program + " fork failed: " + e.what());
    }
    if (result.returncode < 0) {
        // Ended by a signal.
        throw ReturnCodeException(program, 0);
    }
    if (result.returncode > maximumReturnCode) {
        throw ReturnCodeException(program, result.returncode);
    }
    return result.cout;
}

} // namespace System
