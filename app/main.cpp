// Tarvik: the robot controller. The process-wide objects, the signal
// handlers and the run are the entry unit's (app/ProgramEntry.cpp).

#include "app/ProgramEntry.h"

int main(int argc, char* argv[]) { return Tarvik::RunProgram(argc, argv); }
