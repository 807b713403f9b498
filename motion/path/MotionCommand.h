#pragma once
// The path generator plans the motion commands of robot programs; the command
// tree lives with the program interpreter.

#include "programs/Command.h"
