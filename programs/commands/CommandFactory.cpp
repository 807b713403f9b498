#include "programs/CommandFactory.h"

#include "programs/CommandApp.h"
#include "programs/CommandCamera.h"
#include "programs/CommandCameraTrigger.h"
#include "programs/CommandCircular.h"
#include "programs/CommandComment.h"
#include "programs/CommandCopyUserFrame.h"
#include "programs/CommandDIO.h"
#include "programs/CommandGripper.h"
#include "programs/CommandIf.h"
#include "programs/CommandJoint.h"
#include "programs/CommandJointToCart.h"
#include "programs/CommandLinear.h"
#include "programs/CommandLoop.h"
#include "programs/CommandMathFunction.h"
#include "programs/CommandMatrix.h"
#include "programs/CommandMatrixDefinition.h"
#include "programs/CommandMatrixQuery.h"
#include "programs/CommandPath.h"
#include "programs/CommandPause.h"
#include "programs/CommandPointSequence.h"
#include "programs/CommandRelative.h"
#include "programs/CommandSetVelocity.h"
#include "programs/CommandSound.h"
#include "programs/CommandSpeak.h"
#include "programs/CommandStartAudioLoop.h"
#include "programs/CommandStartNoise.h"
#include "programs/CommandStop.h"
#include "programs/CommandStopAudioLoop.h"
#include "programs/CommandStopNoise.h"
#include "programs/CommandStoreData.h"
#include "programs/CommandSub.h"
#include "programs/CommandSwitchCase.h"
#include "programs/CommandWait.h"

#include <iterator>

namespace Tarvik::Programs {

namespace {

using H = ElementHandling;
using With = CommandConstruction;

template <typename T>
std::shared_ptr<Command> Plain(With const&) {
    return std::make_shared<T>();
}

ProgramOffsets const& Offsets(With const& w) { return w.offsets; }

// In the order in which element names are compared; the first match decides.
ProgramElement const kElements[] = {
    {"Header", H::Header, false, false, nullptr},
    {"Linear", H::Plain, true, true,
     [](With const& w) -> std::shared_ptr<Command> {
         return std::make_shared<CommandLinear>(Offsets(w), "#base", w.cloneKinematic());
     }},
    {"Circular", H::Plain, true, true,
     [](With const& w) -> std::shared_ptr<Command> {
         return std::make_shared<CommandCircular>("#base", w.cloneKinematic());
     }},
    {"Relative", H::Plain, true, true,
     [](With const& w) -> std::shared_ptr<Command> {
         return std::make_shared<CommandRelative>(Offsets(w), "#base", w.cloneKinematic());
     }},
    {"Joint", H::Plain, true, false,
     [](With const& w) -> std::shared_ptr<Command> { return std::make_shared<CommandJoint>(Offsets(w)); }},
    {"JointToCart", H::Plain, true, false,
     [](With const& w) -> std::shared_ptr<Command> {
         return std::make_shared<CommandJointToCart>(Offsets(w), "#base", w.cloneKinematic());
     }},
    {"Comment", H::Plain, false, false, Plain<CommandComment>},
    {"Pause", H::Plain, false, false, Plain<CommandPause>},
    {"Path", H::Plain, true, true,
     [](With const& w) -> std::shared_ptr<Command> {
         auto path = std::make_shared<CommandPath>(w.programDirectory, w.accLin, w.jointAccelerations, w.velOri);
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

ProgramElement const* FindProgramElement(std::string_view name) {
    for (ProgramElement const& element : kElements) {
        if (name == element.name) {
            return &element;
        }
    }
    return nullptr;
}

std::shared_ptr<Command> MakeCommand(ProgramElement const& element, CommandConstruction const& with) {
    return element.make != nullptr ? element.make(with) : nullptr;
}

} // namespace Tarvik::Programs
