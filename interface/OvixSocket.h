#pragma once
// The few POSIX socket operations of the Ovix server: the listening socket,
// the options of an accepted connection and a complete send that survives
// signals and never raises SIGPIPE.

#include <cstddef>
#include <string>

namespace Tarvik::OvixSocket {

// An IPv4 stream socket with SO_REUSEADDR, bound to all local addresses on
// `port` (0: the system chooses) and listening. Throws std::runtime_error
// with "failed to open socket: ", "failed to bind socket: " or "failed to set
// socket to listen mode: " followed by the system's text.
int OpenListener(int port, int backlog);

// The port a bound socket listens on, -1 when it cannot be read.
int BoundPort(int fd);

// The system's text for an error number.
std::string ErrorText(int error);

// Closes the descriptor, retrying nothing (a close interrupted by a signal
// has still released the descriptor on Linux); the result of close.
int Close(int fd);

} // namespace Tarvik::OvixSocket
