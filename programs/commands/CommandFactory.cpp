/*
 * Maps the element names of a program file to the way the loader handles them and to a function
 * that constructs the command. The loader looks up a row by name and hands that row, with the
 * construction values of the program, to MakeCommand. Rows without a maker stand for headers and
 * block markers, which produce no command of their own. The table is constant, so a new element
 * needs a row here and, if it makes a command, a class that its maker can construct.
 */
#include "programs/commands/CommandFactory.h"

#include "programs/commands/CommandApp.h"
#include "programs/commands/CommandCamera.h"
#include "programs/commands/CommandCameraTrigger.h"
#include "programs/commands/CommandCircular.h"
#include "programs/commands/CommandComment.h"
#include "programs/commands/CommandCopyUserFrame.h"
#include "programs/commands/CommandDIO.h"
#include "programs/commands/CommandGripper.h"
#include "programs/commands/CommandIf.h"
#include "programs/commands/CommandJoint.h"
#include "programs/commands/CommandJointToCart.h"
#include "programs/commands/CommandLinear.h"
#include "programs/commands/CommandLoop.h"
#include "programs/commands/CommandMathFunction.h"
#include "programs/commands/CommandMatrix.h"
#include "programs/commands/CommandMatrixDefinition.h"
#include "programs/commands/CommandMatrixQuery.h"
#include "programs/paths/CommandPath.h"
#include "programs/commands/CommandPause.h"
#include "programs/commands/CommandPointSequence.h"
#include "programs/commands/CommandRelative.h"
#include "programs/commands/CommandSetVelocity.h"
#include "programs/commands/CommandSound.h"
#include "programs/commands/CommandSpeak.h"
#include "programs/commands/CommandStartAudioLoop.h"
#include "programs/commands/CommandStartNoise.h"
#include "programs/commands/CommandStop.h"
#include "programs/commands/CommandStopAudioLoop.h"
#include "programs/commands/CommandStopNoise.h"
#include "programs/commands/CommandStoreData.h"
#include "programs/commands/CommandSub.h"
#include "programs/commands/CommandSwitchCase.h"
#include "programs/commands/CommandWait.h"

#include <iterator>

namespace Tarvik::Programs {

namespace {

using H = ElementHandling;
using With = CommandConstruction;

// Maker for commands that need nothing from the program's construction values. T needs a default
// constructor and has to derive from Command; the unused parameter keeps the signature equal to
// CommandMaker, so that an instance can stand in the table directly.
template <typename T>
std::shared_ptr<Command> Plain(With const&) {
    return std::make_shared<T>();
}

// Returns a reference into the construction values, so it is valid only as long as they are.
ProgramOffsets const& Offsets(With const& w) { return w.offsets; }

// In the order in which element names are compared; the first match decides.
ProgramElement const kElements[] = {
    {"Header", H::Header, false, false, nullptr},
    {"Linear", H::Plain, true, true,
     [](With const& w) -> std::shared_ptr<Command> {
         // "#base" is the user frame the command holds until its element is read. Each call of
         // cloneKinematic gives the command a model of its own; the function has to be set,
         // because calling an empty std::function throws, but it may return null.
         return std::make_shared<CommandLinear>(Offsets(w), "#base", w.cloneKinematic());
     }},
    {"Circular", H::Plain, true, true,
     [](With const& w) -> std::shared_ptr<Command> {
         // This constructor takes the frame and the model but no offsets.
         return std::make_shared<CommandCircular>("#base", w.cloneKinematic());
     }},
    {"Relative", H::Plain, true, true,
     [](With const& w) -> std::shared_ptr<Command> {
         // Ownership of the cloned model passes to the command, as for the other Cartesian
         // motions.
         return std::make_shared<CommandRelative>(Offsets(w), "#base", w.cloneKinematic());
     }},
    {"Joint", H::Plain, true, false,
     [](With const& w) -> std::shared_ptr<Command> { return std::make_shared<CommandJoint>(Offsets(w)); }},
    {"JointToCart", H::Plain, true, false,
     [](With const& w) -> std::shared_ptr<Command> {
         // The row sets jointLimits but not velocityCap: the motion runs in joint space with a
         // speed in percent, although its target is Cartesian.
         return std::make_shared<CommandJointToCart>(Offsets(w), "#base", w.cloneKinematic());
     }},
    {"Comment", H::Plain, false, false, Plain<CommandComment>},
    {"Pause", H::Plain, false, false, Plain<CommandPause>},
    {"Path", H::Plain, true, true,
     [](With const& w) -> std::shared_ptr<Command> {
         // Gets plain limits of the model instead of a clone, so this maker works without calling
         // cloneKinematic.
         auto path = std::make_shared<CommandPath>(w.programDirectory, w.accLin, w.jointAccelerations, w.velOri);
         // The jerk is not a constructor argument and has to be set before the command is handed
         // out; otherwise the command would keep its own initial value.
         path->m_JerkLin = w.jerkLin;
         return path;
     }},
    {"PointSequence", H::Plain, true, true,
     [](With const& w) -> std::shared_ptr<Command> {
         return std::make_shared<CommandPointSequence>(w.programDirectory, w.accLin);
     }},
    {"Stop", H::Plain, false, false, Plain<CommandStop>},
    {"Wait", H::Plain, false, false, Plain<CommandWait>},
    {"Speak", H::Plain, false, false, Plain<CommandSpeak>},
    {"Sound", H::Plain, false, false, Plain<CommandSound>},
    {"StartAudioLoop", H::Plain, false, false, Plain<CommandStartAudioLoop>},
    {"StartNoise", H::Plain, false, false, Plain<CommandStartNoise>},
    {"StopAudioLoop", H::Plain, false, false, Plain<CommandStopAudioLoop>},
    {"StopNoise", H::Plain, false, false, Plain<CommandStopNoise>},
    {"Store", H::Plain, false, false, Plain<CommandStoreData>},
    {"MathOperator", H::Plain, false, false, Plain<CommandMathFunction>},
    {"CopyUserFrame", H::Plain, false, false, Plain<CommandCopyUserFrame>},
    {"Camera", H::Plain, false, false, Plain<CommandCamera>},
    {"CameraTrigger", H::Plain, false, false, Plain<CommandCameraTrigger>},
    {"App", H::Plain, false, false, Plain<CommandApp>},
    {"Output", H::Plain, false, false, Plain<CommandDIO>},
    {"Gripper", H::Plain, true, false, Plain<CommandGripper>},
    {"SetVel", H::Plain, true, false, Plain<CommandSetVelocity>},
    {"Sub", H::Sub, false, false, Plain<CommandSub>},
    {"MatrixDefinition", H::Plain, false, false, Plain<CommandMatrixDefinition>},
    {"MatrixQuery", H::Plain, false, false, Plain<CommandMatrixQuery>},
    {"Loop", H::Loop, false, false, Plain<CommandLoop>},
    {"EndLoop", H::EndLoop, false, false, nullptr},
    {"Matrix", H::Matrix, false, false, Plain<CommandMatrix>},
    {"MatrixEnd", H::MatrixEnd, false, false, nullptr},
    {"SwitchCase", H::SwitchCase, false, false, Plain<CommandSwitchCase>},
    {"Case", H::Case, false, false, nullptr},
    {"DefaultCase", H::DefaultCase, false, false, nullptr},
    {"EndSwitchCase", H::EndSwitchCase, false, false, nullptr},
    {"If", H::If, false, false, Plain<CommandIf>},
    {"Else", H::Else, false, false, nullptr},
    {"EndIf", H::EndIf, false, false, nullptr},
};

} // namespace

// The returned pointer refers to the static table, so callers may keep it and must not delete it.
ProgramElement const* FindProgramElement(std::string_view name) {
    for (ProgramElement const& element : kElements) {
        // Compares whole names and is case-sensitive: "Matrix" does not match the earlier row
        // "MatrixDefinition", and "linear" finds nothing.
        if (name == element.name) {
            return &element;
        }
    }
    return nullptr;
}

std::shared_ptr<Command> MakeCommand(ProgramElement const& element, CommandConstruction const& with) {
    // The test is needed because rows such as "Else" or "EndLoop" hold a null maker, and calling
    // through it would be undefined.
    return element.make != nullptr ? element.make(with) : nullptr;
}

} // namespace Tarvik::Programs
