/*
 * Carries out numbered operator commands through a table that tells for each code whether it
 * exists, whether the jog inputs are reset first and which function acts. Execute looks up the
 * entry, resets the jog if asked and calls the action with a Context of references to what it may
 * need. Actions work on the robot master directly and reach the application through the hooks, for
 * example to queue a project write. The table is built on first use and is constant from then on.
 */
#include "app/OperatorCommands.h"

#include "state/UserFramesSingleton.h"
#include "foundation/Log.h"
#include "hardware/HardwareProtocol.h"
#include "motion/RobotMaster.h"

#include <array>
#include <string>
#include <utility>

namespace Tarvik {

namespace {

using Logging::LogLevel;
using Programs::IPO;

// Built for a single call and made of references only, so an action must not keep it.
struct Context {
    RobotMaster& robotMaster;
    OperatorCommandHooks const& hooks;
    OperatorCommand const& command;
    DataTypes::RobotState const& state;
};

using Action = void (*)(Context const&);

struct Entry {
    // Tells a listed code with a null action, which still resets the jog, from a gap in the
    // numbering, which does nothing.
    bool present{false};
    bool resetJog{false};
    Action action{nullptr}; // null: the jog reset is all the command does
};

// Both end codes are included, hence the + 1.
constexpr int TableSize = OperatorCommands::LastCode - OperatorCommands::FirstCode + 1;

void Call(std::function<void()> const& hook) {
    // Hooks are optional; calling an empty std::function would throw.
    if (hook) {
        hook();
    }
}

void QueueProjectWrite(Context const& c) { Call(c.hooks.queueProjectWrite); }

// Replay mode of the main program, or of the mission on a mobile platform.
void SetReplayMode(Context const& c, IPO::ReplayMode mode) {
    RobotMaster& robot = c.robotMaster;
    // On a mobile platform the chosen mode goes to the mission, and the robot program is set to
    // SINGLE. This branch returns without queuing a project write.
    if (robot.GetPlatformKinematic()) {
        robot.ipoPltf.replayMode = mode;
        robot.referencingWithProgram.ChooseReplayMode(IPO::SINGLE);
        return;
    }
    // Set and compared in one step: the project write follows exactly the
    // commands that changed the mode. While a referencing program has the
    // interpreter, the mode is also the one it hands back.
    if (robot.referencingWithProgram.ChooseReplayMode(mode) != mode) {
        QueueProjectWrite(c);
    }
}

// The configured button text picks the action; any text other than the two named here, an empty
// one included, references all joints.
void ReferenceAll(Context const& c) {
    RobotMaster& robot = c.robotMaster;
    if (robot.FunctionButtonRefAll == "settozero") {
        robot.ResetAllJointsToZero();
    } else if (robot.FunctionButtonRefAll == "alignmotors") {
        robot.AlignMotors();
    } else {
        robot.ReferenceAllJoints(true);
    }
}

void Override(Context const& c) {
    // Values outside 0 to 100 are limited, not rejected: 130 becomes 100 and -5 becomes 0. The
    // project write is queued even if the override stays the same.
    float value = c.command.value;
    if (value > 100.0f) {
        value = 100.0f;
    } else if (value < 0.0f) {
        value = 0.0f;
    }
    c.robotMaster.SetOverride(value);
    QueueProjectWrite(c);
}

void TeachLinear(Context const& c) {
    // The pose is converted into this frame and the command below stores the frame's name. The two
    // must match, or the taught coordinates would be read in the wrong frame.
    DataTypes::UserFrame const frame = UserFramesSingleton::Instance().GetUserFrame(OperatorCommands::TeachFrameName);
    DataTypes::Vector3 position;
    DataTypes::Vector3 orientation; // degrees
    frame.GetInversePose(c.state.posCartRobot, position, orientation);
    float const* joints = c.state.posJointSetPoint;
    // The pose comes from the state passed to Execute, and the external axes from joints 6 to 8 of
    // the same copy, so both belong to one moment.
    c.robotMaster.ipo.AddCommandLinear(1, position.x, position.y, position.z, orientation.x, orientation.y,
                                       orientation.z, joints[6], joints[7], joints[8], 75.0f,
                                       OperatorCommands::TeachFrameName, 40.0f, 20.0f);
}

void TeachJoint(Context const& c) {
    float joints[DataTypes::RobotState::JointCount];
    for (int i = 0; i < DataTypes::RobotState::JointCount; ++i) {
        joints[i] = c.state.posJointSetPoint[i];
    }
    // Half of the current override: at 40 the joint command is taught with velocity 20.
    float const velocity = c.robotMaster.velocityOverride * 0.5f;
    c.robotMaster.ipo.AddCommandJoint(5, 6, joints, velocity, 40.0f, 20.0f);
}

void TeachGripper(Context const& c) {
    float const* tool = c.state.toolSetPoint;
    c.robotMaster.ipo.AddCommandGripper(8, tool[0], tool[1], tool[2]);
}

void OpenBrowsedEntry(Context const& c) {
    int const answer = c.robotMaster.ipo.LoadCurrentDirectoryOrProgram();
    // Only the answer 0 stops the program and queues a project write; after any other answer
    // nothing more happens here.
    if (answer == 0) {
        c.robotMaster.StopProgram(IPO::USER);
        QueueProjectWrite(c);
    }
}

void ShutdownKind(Context const& c) {
    // One command code covers three requests, told apart by the parameter; other parameters do
    // nothing beyond the jog reset that Execute has already made.
    switch (c.command.parameter) {
    case 99:
        Log::addInfo("Shutdown requested");
        Call(c.hooks.shutdownApplication);
        break;
    case 100:
        Log::addInfo("System shutdown requested");
        Call(c.hooks.shutdownSystem);
        break;
    case 101: {
        Log::addInfo("Module restart requested");
        c.robotMaster.Reset();
        auto const protocol = c.robotMaster.hardwareProtocol;
        // Without a protocol the request ends with the reset of the robot master.
        if (protocol) {
            protocol->RestartModules();
        }
        break;
    }
    default:
        break;
    }
}

void CanDump(Context const& c) {
    auto const protocol = c.robotMaster.hardwareProtocol;
    auto const bus = protocol ? protocol->GetInterface() : nullptr;
    if (!bus) {
        return;
    }
    // A size of 0 means that no messages are being kept yet. The first call therefore only sets
    // the size to 50, and a later call writes what has gathered since.
    if (bus->GetMessageDumpSize() == 0) {
        Log::addInfo("CAN dump requested: initializing. Please call again!");
        bus->SetMessageDumpSize(50);
    } else {
        Log::addInfo("CAN dump requested:");
        bus->WriteMessageDump();
    }
}

// The index is code minus FirstCode and is not checked, so a code outside FirstCode to LastCode
// would write past the table: LastCode has to grow with the highest code. Setting a code twice
// keeps the later entry.
void Set(std::array<Entry, TableSize>& table, int code, bool resetJog, Action action) {
    table[static_cast<std::size_t>(code - OperatorCommands::FirstCode)] = Entry{true, resetJog, action};
}

std::array<Entry, TableSize> BuildTable() {
    // Value initialisation leaves every entry absent until Set fills it.
    std::array<Entry, TableSize> t{};
    constexpr bool Jog = true;    // the command first resets every jog input
    constexpr bool NoJog = false; // running jog values stay
    using C = Context const&;

    // The lambdas capture nothing, which is what lets them convert to the plain function pointer
    // Action. Whatever they need has to come through the Context.
    Set(t, 2, Jog, [](C c) { c.robotMaster.StartProgram(); });
    Set(t, 3, Jog, [](C c) { c.robotMaster.PauseProgram(IPO::USER); });
    Set(t, 4, Jog, [](C c) { c.robotMaster.StopProgram(IPO::USER); });
    Set(t, 5, Jog, [](C c) {
        c.robotMaster.DeleteProgram();
        QueueProjectWrite(c);
    });
    Set(t, 7, Jog, [](C c) { SetReplayMode(c, IPO::SINGLE); });
    Set(t, 8, Jog, [](C c) { SetReplayMode(c, IPO::REPEAT); });
    Set(t, 9, Jog, [](C c) { SetReplayMode(c, IPO::STEP); });
    Set(t, 10, Jog, [](C c) { c.robotMaster.Reset(); });
    Set(t, 11, Jog, [](C c) { c.robotMaster.ResetEnableMotors(); });
    Set(t, 12, Jog, [](C c) { c.robotMaster.EnableMotors(false); });
    Set(t, 13, Jog, [](C c) {
        c.robotMaster.ResetAllJointsToZero();
        c.robotMaster.Reset();
    });
    Set(t, 14, Jog, [](C c) { c.robotMaster.ToggleMotionMode(); });
    Set(t, 15, Jog, [](C c) { c.robotMaster.ReferenceJoint(c.command.parameter); });
    Set(t, 16, Jog, ReferenceAll);
    Set(t, 17, Jog, [](C c) { c.robotMaster.AlignMotors(); });
    Set(t, 21, Jog, [](C c) { c.robotMaster.SetMotionMode(MotionType(0)); });
    Set(t, 22, Jog, [](C c) { c.robotMaster.SetMotionMode(MotionType(1)); });
    Set(t, 23, Jog, [](C c) { c.robotMaster.SetMotionMode(MotionType(2)); });
    Set(t, 24, Jog, [](C c) { c.robotMaster.SetMotionMode(MotionType(3)); });
    // Switching outputs and changing the override leave the jog alone, so both can be done while
    // an axis is being jogged.
    Set(t, 31, NoJog, [](C c) { c.robotMaster.SetManualDOut(c.command.parameter, true); });
    Set(t, 32, NoJog, [](C c) { c.robotMaster.SetManualDOut(c.command.parameter, false); });
    Set(t, 33, NoJog, Override);
    Set(t, 41, Jog, [](C c) { c.robotMaster.StartMission(); });
    Set(t, 42, Jog, nullptr);
    Set(t, 43, Jog, [](C c) { c.robotMaster.StopMission(ProgramsPltf::IPOPltf::USER); });
    Set(t, 50, Jog, TeachLinear);
    Set(t, 51, Jog, nullptr);
    Set(t, 52, Jog, TeachJoint);
    Set(t, 53, Jog, nullptr);
    Set(t, 54, Jog, [](C c) { c.robotMaster.ipo.AddCommandWait(7, 1000); });
    Set(t, 55, Jog, TeachGripper);
    Set(t, 56, Jog, [](C c) { c.robotMaster.ipo.AddCommandDIO(9, 0, c.state.digitalOutputs[0]); });
    Set(t, 57, Jog, nullptr);
    // The mode as every operator's choice is made (while a referencing
    // program has the interpreter, it is also the one handed back).
    Set(t, 61, Jog, [](C c) {
        // The mode is chosen before the start, so the program begins in it. Unlike commands 7 and
        // 8, this path queues no project write.
        c.robotMaster.referencingWithProgram.ChooseReplayMode(IPO::SINGLE);
        c.robotMaster.StartProgram();
    });
    Set(t, 62, Jog, [](C c) {
        c.robotMaster.referencingWithProgram.ChooseReplayMode(IPO::REPEAT);
        c.robotMaster.StartProgram();
    });
    Set(t, 80, Jog, [](C c) {
        // The counter moves first, so the name sent belongs to the new entry.
        c.robotMaster.ipo.ProgShowCntIncrease();
        c.robotMaster.ipo.SendCurrentProgShowName();
    });
    Set(t, 81, Jog, [](C c) {
        c.robotMaster.ipo.ProgShowCntDecrease();
        c.robotMaster.ipo.SendCurrentProgShowName();
    });
    Set(t, 82, Jog, OpenBrowsedEntry);
    Set(t, 83, Jog, nullptr);
    Set(t, 84, Jog, [](C c) { c.robotMaster.ipo.SendCurrentProgShowName(); });
    Set(t, 99, Jog, ShutdownKind);
    Set(t, 100, NoJog, CanDump);
    Set(t, 101, NoJog, [](C c) { c.robotMaster.StartPositionLogging(); });
    Set(t, 102, NoJog, [](C c) { c.robotMaster.StopPositionLogging(); });
    return t;
}

std::array<Entry, TableSize> const& Table() {
    // A function-local static is initialised once, even if several threads make the first call
    // together, and the reference stays valid for the life of the process.
    static std::array<Entry, TableSize> const table = BuildTable();
    return table;
}

Entry const* Find(int code) {
    // The range check comes before the index is formed, so a stray code, negative ones included,
    // gives null instead of a read outside the table.
    if (code < OperatorCommands::FirstCode || code > OperatorCommands::LastCode) {
        return nullptr;
    }
    Entry const& entry = Table()[static_cast<std::size_t>(code - OperatorCommands::FirstCode)];
    return entry.present ? &entry : nullptr;
}

} // namespace

// The hooks are moved into this object, but the robot master is only referenced and must outlive
// it.
OperatorCommands::OperatorCommands(RobotMaster& robotMaster, OperatorCommandHooks hooks)
    : m_RobotMaster(robotMaster), m_Hooks(std::move(hooks)) {}

void OperatorCommands::Execute(OperatorCommand const& command, DataTypes::RobotState const& state) {
    Entry const* entry = Find(command.code);
    // An unknown code returns quietly and leaves running jog values untouched.
    if (entry == nullptr) {
        return;
    }
    // The reset comes before the action, so motion commands start with the jog inputs already
    // cleared.
    if (entry->resetJog) {
        Call(m_Hooks.resetJogValues);
    }
    if (entry->action != nullptr) {
        // Exceptions from an action are not caught here; they reach the caller, and
        // MainLoop::ExecuteCommand logs them and reports the failure.
        entry->action(Context{m_RobotMaster, m_Hooks, command, state});
    }
}

} // namespace Tarvik
