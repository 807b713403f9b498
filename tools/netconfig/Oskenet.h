#pragma once
// The command line of the network configuration tool.

namespace Oskenet {

extern char const* const VERSION;

void PrintVersion();
void PrintParameterHelp();

// Runs the one command of the command line; 0, 2 after an unknown or
// incomplete command (the help is printed, nothing runs), or -1 after a
// failure, which is written as "Error: " + text to standard error.
int Main(int argc, char const* const* argv);

} // namespace Oskenet
