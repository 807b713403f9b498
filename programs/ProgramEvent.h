#pragma once
// What a program interpreter reports to its clients about the program it runs,
// and the plain function pointer through which it reports it. Whoever
// installs the pointer turns the events into its own messages.

#include <cstdint>
#include <string>

namespace Tarvik::Programs {

enum ProgramEvent : int {
    ExecAck = 10,   // a program started or a command was taken up
    ExecPause = 11, // the program paused
    ExecEnd = 12,   // the program ended
    ExecError = 13, // the program stopped with an error
};

// (event, command number, program number, program name, text); the name is
// empty when the program number is outside the interpreter's program list.
using ProgramEventCallback = void (*)(ProgramEvent event, int32_t command, int32_t program,
                                      std::string const& programName, std::string const& text);

} // namespace Tarvik::Programs
