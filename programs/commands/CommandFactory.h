#pragma once
// The elements of a program file and the command each one makes. The loader
// compares an element name with the table in its order; the first match
// decides how the element is handled and which command is constructed, with
// which constructor arguments.

#include "programs/commands/Command.h"
#include "programs/ProgramOffsets.h"

#include "kinematics/RobotKinematic.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace Tarvik::Programs {

// What the loader does with an element.
enum class ElementHandling {
    Header, // the header check; adds no command
    Plain,  // one command, linked to the next
    Sub,    // a sub-program call; loads the named program
    Loop,   // block openings and their markers
    EndLoop,
    Matrix,
    MatrixEnd,
    SwitchCase,
    Case,
    DefaultCase,
    EndSwitchCase,
    If,
    Else,
    EndIf,
};

// What the commands of one program are constructed with.
struct CommandConstruction {
    ProgramOffsets offsets; // the interpreter's, shared with the motion commands
    // A copy of the interpreter's kinematic model; null when it has none.
    std::function<std::unique_ptr<Kinematic::RobotKinematic>()> cloneKinematic;
    std::string programDirectory;  // absolute folder of the program file
    double accLin{1000.0};         // mm/s², of the kinematic model
    float jointAccelerations[9]{}; // of the kinematic model
    double velOri{180.0};          // degrees/s, of the kinematic model
    double jerkLin{2944.0};        // mm/s³, of the kinematic model
};

using CommandMaker = std::shared_ptr<Command> (*)(CommandConstruction const& with);

struct ProgramElement {
    char const* name;
    ElementHandling handling;
    bool jointLimits;  // gets the interpreter's joint maximum velocities
    bool velocityCap;  // Cartesian velocity lowered to the interpreter's maximum
    CommandMaker make; // null for markers and for classes this build does not have
};

// The element called `name`, or null when the table has none.
ProgramElement const* FindProgramElement(std::string_view name);

// A new command for the element, or null when the element makes none (the
// loader then refuses it as an unknown command).
std::shared_ptr<Command> MakeCommand(ProgramElement const& element, CommandConstruction const& with);

} // namespace Tarvik::Programs
