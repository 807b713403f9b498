#pragma once
// Runs system programs for the tool and edits files with sed. Every program
// runs through one runner: fork, exec of the program with an argument vector,
// pipes for its output and, when given, its input. No shell is involved.

#include <string>
#include <vector>

namespace Oskenet::System {

// What a finished child left behind.
struct Outcome {
    std::string output; // everything it wrote to its standard output
    int exitCode = 0;   // 0 to 255
    bool signaled = false;
};

// Starts one program and waits for it. Errors of the system calls are
// standard runtime errors; the exit status is judged by Exec.
class Runner {
public:
    virtual ~Runner() = default;
    // `arguments` holds argument zero and the further arguments; `input`,
    // when not null, is written to the child's standard input, which is
    // then closed; otherwise the child inherits the tool's standard input.
    virtual Outcome Run(std::string const& program, std::vector<std::string> const& arguments,
                        std::string const* input) = 0;
};

// The runner of the real system: fork, execvp, pipes.
class ProcessRunner : public Runner {
public:
    Outcome Run(std::string const& program, std::vector<std::string> const& arguments,
                std::string const* input) override;
};

// The runner Exec uses; the process runner unless a test installed another.
Runner& CurrentRunner();
// Installs a runner (null: back to the process runner). Not owned.
void SetRunner(Runner* runner);

// Runs `program` with argument zero and the further arguments in
// `arguments` and returns its standard output. Fails when the child was
// ended by a signal or its exit code is greater than `maxStatus`.
std::string Exec(int maxStatus, std::string const& program, std::vector<std::string> const& arguments);
// The same with `input` on the child's standard input.
std::string ExecWithInput(int maxStatus, std::string const& program, std::vector<std::string> const& arguments,
                          std::string const& input);

// Runs sed with the expression "s/" + pattern + "/" + replacement + "/g" on
// `file`, in place or not; returns sed's output.
std::string Sed(std::string const& file, std::string const& pattern, std::string const& replacement, bool inPlace);

} // namespace Oskenet::System
