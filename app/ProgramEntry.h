#pragma once
// The whole Tarvik program behind main: the process-wide objects of the
// entry unit (they exist before main runs; the console reader already reads
// standard input then), the signal handlers and the controller's run.

#include <functional>

namespace Tarvik {

class RobotMaster;

// Runs the controller on the command line and answers main's exit status.
// `prepareRobotMaster`, when given, is called with the new robot master
// before the project is read (a test program binds its CAN interface there).
int RunProgram(int argc, char* argv[], std::function<void(RobotMaster&)> prepareRobotMaster = {});

} // namespace Tarvik
