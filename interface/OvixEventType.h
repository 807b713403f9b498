#pragma once
// The result events that the program, move-to and mission interpreters report
// to the PC clients, and the plain function pointer through which they report
// them. Header only, so that the interpreters can name the type without
// linking the server.

#include <cstdint>
#include <string>

namespace Tarvik {

enum OvixEventType : int {
    ExecAck = 10,   // a program started or a command was taken up
    ExecPause = 11, // the program paused
    ExecEnd = 12,   // the program ended
    ExecError = 13, // the program stopped with an error
};

// (event, command number, program number, program name, text); the name is
// empty when the program number is outside the interpreter's program list.
using OvixResultCallback = void (*)(OvixEventType event, int32_t command, int32_t program,
                                    std::string const& programName, std::string const& text);

} // namespace Tarvik
