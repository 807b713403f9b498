#pragma once
// The result events that the Ovix server sends to the PC clients as EXEC*
// lines for the program, move-to and mission interpreters, and the event each
// of a program interpreter's events becomes.

#include "programs/ProgramEvent.h"

namespace Tarvik {

enum OvixEventType : int {
    ExecAck = 10,   // EXECACK: a program started or a command was taken up
    ExecPause = 11, // EXECPAUSE: the program paused
    ExecEnd = 12,   // EXECEND: the program ended
    ExecError = 13, // EXECERROR: the program stopped with an error
};

// A number that is no program event stays unknown and sends no line.
inline OvixEventType OvixEventOf(Programs::ProgramEvent event) {
    switch (event) {
    case Programs::ExecAck:
        return ExecAck;
    case Programs::ExecPause:
        return ExecPause;
    case Programs::ExecEnd:
        return ExecEnd;
    case Programs::ExecError:
        return ExecError;
    }
    return static_cast<OvixEventType>(static_cast<int>(event));
}

} // namespace Tarvik
