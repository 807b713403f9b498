// Programs built by calls: the on-the-fly program "new.xml" that clients,
// the console and the operator display extend command by command, and the
// one-command "MoveTo" programs of the move-to interpreter.

#include "programs/IPO.h"

#include "programs/commands/CommandDIO.h"
#include "programs/commands/CommandGripper.h"
#include "programs/commands/CommandJoint.h"
#include "programs/commands/CommandLinear.h"
#include "programs/commands/CommandRelative.h"
#include "programs/commands/CommandWait.h"

#include "foundation/Log.h"

#include <algorithm>

namespace Tarvik::Programs {

namespace {

// Velocity, acceleration and smoothing of the on-the-fly motion commands.
struct MotionValues {
    float velocity;
    float acceleration;
    float smoothing;
};

// Velocity has only a lower limit here: 250 stays 250 and -5 becomes 0. Acceleration and smoothing
// are percentages, so 120 becomes 100.
MotionValues CartesianValues(float velocity, float acceleration, float smoothing) {
    return {std::max(velocity, 0.0f), Clamp(acceleration, 0.0f, 100.0f), Clamp(smoothing, 0.0f, 100.0f)};
}

// Velocity is a percentage here, so 250 becomes 100, where CartesianValues would keep it.
MotionValues JointValues(float velocity, float acceleration, float smoothing) {
    return {Clamp(velocity, 0.0f, 100.0f), Clamp(acceleration, 0.0f, 100.0f), Clamp(smoothing, 0.0f, 100.0f)};
}

// The flag must match the function that made the values, since it selects the field the velocity
// goes to. With the wrong one, a speed in mm/s would be stored as a percentage.
void SetMotionValues(Command& command, MotionValues const& values, bool cartesian) {
    if (cartesian) {
        command.m_Velocity = values.velocity;
    } else {
        command.m_VelocityPercent = values.velocity;
    }
    command.m_Acceleration = values.acceleration;
    command.m_Smooth = values.smoothing;
}

} // namespace

// Hands out a separate copy that the new command owns, so commands do not share one kinematic
// object. Without a published model the result is null and is passed on to the command as such.
std::unique_ptr<Kinematic::RobotKinematic> IPO::KinematicClone() const {
    auto const model = GetPublishedKinematic();
    return model != nullptr ? model->clone() : nullptr;
}

// Appends to the first program in the list, whatever its name; "new.xml" is created only when
// there is none. Takes m_CommandListMutex itself, so callers must not be holding it.
void IPO::AppendLinked(std::shared_ptr<Command> const& command) {
    std::lock_guard lock(m_CommandListMutex);
    if (programs.empty()) {
        programs.emplace_back("new.xml");
    }
    auto& commands = programs.front().commands;
    commands.push_back(command);
    std::size_t const n = commands.size();
    // Links are indexes into the command list. For a third command n is 3: command 1 gets
    // successor 2 and command 2 gets predecessor 1. A first command has no neighbour and keeps the
    // links it was built with.
    if (n >= 2) {
        commands[n - 2]->m_Successor[0] = static_cast<int>(n - 1);
        commands[n - 1]->m_Predecessor = static_cast<int>(n - 2);
    }
}

// Moves the commands that AppendCommand parked during a run into the program, in the order they
// were added.
void IPO::TakePendingCommands() {
    std::vector<std::shared_ptr<Command>> pending;
    {
        std::lock_guard lock(m_CommandListMutex);
        // List and flag change under one lock, so they agree for whoever takes it. The swap
        // empties m_Pending, and the lock ends before AppendLinked takes the same mutex.
        pending.swap(m_Pending);
        m_HasPending = false;
    }
    for (auto const& command : pending) {
        AppendLinked(command);
    }
}

// Common last step of the AddCommand methods. They already hold m_LoadMutex when they call it and
// it is locked again here, so that mutex has to be recursive. The order is m_LoadMutex first, then
// m_CommandListMutex; taking them the other way round elsewhere could deadlock.
void IPO::AppendCommand(std::shared_ptr<Command> command) {
    std::lock_guard load(m_LoadMutex);
    // Set before the command is queued or linked, so that it has its memory on both routes.
    command->m_Memory = memory;
    if (running) {
        // The control cycle walks the program: it appends the command itself
        // before its next step, so the list never changes under its feet.
        std::lock_guard lock(m_CommandListMutex);
        m_Pending.push_back(std::move(command));
        m_HasPending = true;
        return;
    }
    AppendLinked(command);
}

// The leading request number is not used. x, y, z give the position, a, b, c the orientation and
// e1 to e3 the external axes. The other motion methods follow the same steps: limit the values,
// lock, build, set the joint limits, apply the values, append, log.
void IPO::AddCommandLinear(int, float x, float y, float z, float a, float b, float c, float e1, float e2, float e3,
                           float velocity, std::string const& userFrame, float acceleration, float smoothing) {
    MotionValues const values = CartesianValues(velocity, acceleration, smoothing);
    // Held from building to appending, so that whatever else takes this mutex cannot come between
    // reading the kinematic and joint limits and adding the command.
    std::lock_guard load(m_LoadMutex);
    auto command =
        std::make_shared<CommandLinear>(SharedOffsets(), DataTypes::Vector3{x, y, z}, DataTypes::Vector3{a, b, c},
                                        std::array<float, 3>{e1, e2, e3}, userFrame, KinematicClone());
    command->InitJointMaxVelocities(jointMaxVelocities);
    SetMotionValues(*command, values, true);
    AppendCommand(command);
    // Logs the limited velocity, not the requested one: a request of -5 shows up as 0.0 mm/s.
    Log::instance()->addInternal(
        Logging::LogLevel::INFO,
        "IPO:     Added Command Linear: %.1lf %.1lf %.1lf --  %.1lf %.1lf %.1lf  with %.1lf mm/s", x, y, z, a, b, c,
        values.velocity);
}

// A pure shift along the axes of the given frame: rotation and external axis offsets are passed as
// zero.
void IPO::AddCommandRelativeLinear(int, float dx, float dy, float dz, float velocity, std::string const& userFrame,
                                   float acceleration, float smoothing) {
    MotionValues const values = CartesianValues(velocity, acceleration, smoothing);
    std::lock_guard load(m_LoadMutex);
    auto command = std::make_shared<CommandRelative>(SharedOffsets(), DataTypes::Vector3{dx, dy, dz},
                                                     DataTypes::Vector3{0, 0, 0}, std::array<float, 3>{},
                                                     CommandRelative::cartbase, userFrame, KinematicClone());
    command->InitJointMaxVelocities(jointMaxVelocities);
    SetMotionValues(*command, values, true);
    AppendCommand(command);
    Log::instance()->addInternal(Logging::LogLevel::INFO, "IPO:     Added relative linear motion %.1lf %.1lf %.1lf", dx,
                                 dy, dz);
}

// Like AddCommandRelativeLinear, but the shift is of type carttool and the caller has no choice of
// frame. The log text is the same for both, so the log alone does not tell them apart.
void IPO::AddCommandRelativeTool(int, float dx, float dy, float dz, float velocity, float acceleration,
                                 float smoothing) {
    MotionValues const values = CartesianValues(velocity, acceleration, smoothing);
    std::lock_guard load(m_LoadMutex);
    auto command =
        std::make_shared<CommandRelative>(SharedOffsets(), DataTypes::Vector3{dx, dy, dz}, DataTypes::Vector3{0, 0, 0},
                                          std::array<float, 3>{}, CommandRelative::carttool, "#base", KinematicClone());
    command->InitJointMaxVelocities(jointMaxVelocities);
    SetMotionValues(*command, values, true);
    AppendCommand(command);
    Log::instance()->addInternal(Logging::LogLevel::INFO, "IPO:     Added relative linear motion %.1lf %.1lf %.1lf", dx,
                                 dy, dz);
}

// Copies the C array and forwards to the std::array overload, which does the work.
void IPO::AddCommandJoint(int request, int valueCount, float const (&t)[9], float velocity, float acceleration,
                          float smoothing) {
    std::array<float, 9> targets;
    std::copy(std::begin(t), std::end(t), targets.begin());
    AddCommandJoint(request, valueCount, targets, velocity, acceleration, smoothing);
}

// The value count is ignored and all nine targets go into the command: 0 to 5 for the robot
// joints, 6 to 8 for the external ones. A caller with fewer axes must still fill the rest.
void IPO::AddCommandJoint(int, int, std::array<float, 9> const& t, float velocity, float acceleration,
                          float smoothing) {
    MotionValues const values = JointValues(velocity, acceleration, smoothing);
    std::lock_guard load(m_LoadMutex);
    auto command = std::make_shared<CommandJoint>(SharedOffsets(), t);
    command->InitJointMaxVelocities(jointMaxVelocities);
    SetMotionValues(*command, values, false);
    AppendCommand(command);
    Log::instance()->addInternal(
        Logging::LogLevel::INFO,
        "IPO:     Added joint motion %.1lf %.1lf %.1lf %.1lf %.1lf %.1lf ext %.1lf %.1lf %.1lf", t[0], t[1], t[2], t[3],
        t[4], t[5], t[6], t[7], t[8]);
}

// Uses the CommandRelative constructor that takes nine joint offsets instead of a translation and
// a rotation. Velocity is therefore a percentage, which is why the Cartesian flag is false.
void IPO::AddCommandRelativeJoint(int, int, std::array<float, 9> const& d, float velocity, float acceleration,
                                  float smoothing) {
    MotionValues const values = JointValues(velocity, acceleration, smoothing);
    std::lock_guard load(m_LoadMutex);
    auto command = std::make_shared<CommandRelative>(SharedOffsets(), d, KinematicClone());
    command->InitJointMaxVelocities(jointMaxVelocities);
    SetMotionValues(*command, values, false);
    AppendCommand(command);
    Log::instance()->addInternal(
        Logging::LogLevel::INFO,
        "IPO:     Added relative joint motion %.1lf %.1lf %.1lf %.1lf %.1lf %.1lf ext %.1lf %.1lf %.1lf", d[0], d[1],
        d[2], d[3], d[4], d[5], d[6], d[7], d[8]);
}

// The time has to fit in 32 bits, as the command is given an int32_t: at most 2147483647 ms, a
// little under 25 days.
void IPO::AddCommandWait(int, long milliseconds) {
    std::lock_guard load(m_LoadMutex);
    AppendCommand(std::make_shared<CommandWait>(static_cast<int32_t>(milliseconds)));
    Log::instance()->addInternal(Logging::LogLevel::INFO, "IPO:     Added CommandWait %ld ms", milliseconds);
}

// Needs no joint limits, motion values or kinematic, so the command is appended as constructed.
void IPO::AddCommandGripper(int, float v1, float v2, float v3) {
    std::lock_guard load(m_LoadMutex);
    AppendCommand(std::make_shared<CommandGripper>(v1, v2, v3));
    Log::instance()->addInternal(Logging::LogLevel::INFO, "IPO:     Added CommandGripper %.1lf %.1lf %.1lf", v1, v2,
                                 v3);
}

void IPO::AddCommandGripper(int request, std::array<float, 3> const& values) {
    AddCommandGripper(request, values[0], values[1], values[2]);
}

// Takes the same route as the motions, so during a run the switching also waits in m_Pending and
// keeps its place among the commands added before and after it.
void IPO::AddCommandDIO(int, int channel, bool state) {
    std::lock_guard load(m_LoadMutex);
    AppendCommand(std::make_shared<CommandDIO>(channel, state, false));
    Log::instance()->addInternal(Logging::LogLevel::INFO, "IPO:     Added CommandDIO ch: %d state: %d", channel,
                                 state ? 1 : 0);
}

// First half of each Move method, called with m_LoadMutex held. DeleteAll comes before the
// velocity check, so a refused request has cleared the programs as well. On false the caller must
// return without building a command.
bool IPO::BeginMoveTo(char const* operation, float velocity) {
    DeleteAll();
    // Compared as a float, so that a requested 0.001 counts as too low.
    if (velocity <= 0.001f) {
        Log::instance()->addInternal(Logging::LogLevel::WARN, "IPO: %s not possible, velocity too low (%f)",
                                     std::string(operation), static_cast<double>(velocity));
        return false;
    }
    return true;
}

// Second half of each Move method: completes the command and publishes it as a program of its own.
// The caller sets the velocity beforehand, because its field and limit depend on the kind of
// motion.
void IPO::FinishMoveTo(std::shared_ptr<Command> const& command, float acceleration) {
    command->m_NrRobotJoints = GetNrRobotJoints();
    command->m_NrExternalJoints = GetNrExternalJoints();
    command->InitJointMaxVelocities(jointMaxVelocities);
    command->m_Memory = memory;
    // Zero or a negative value means "not given" and leaves the command's own acceleration in
    // place; 150 is cut to 100. The AddCommand methods differ here, as they store a 0.
    if (acceleration > 0.0f) {
        command->m_Acceleration = std::min(acceleration, 100.0f);
    }
    // The program is complete before the lock is taken, so whoever reads the list under the mutex
    // never sees it half built. A single command needs no links, hence no AppendLinked.
    RobotProgram program("MoveTo");
    program.commands.push_back(command);
    std::lock_guard lock(m_CommandListMutex);
    programs.push_back(std::move(program));
}

// Velocity is a percentage: 150 becomes 100. The lower end needs no limit here, since BeginMoveTo
// has already turned away anything up to 0.001.
void IPO::MoveJoint(std::array<float, 9> const& targets, float velocity, float acceleration) {
    std::lock_guard load(m_LoadMutex);
    if (!BeginMoveTo("MoveJoint", velocity)) {
        return;
    }
    auto command = std::make_shared<CommandJoint>(SharedOffsets(), targets);
    command->m_VelocityPercent = std::min(velocity, 100.0f);
    FinishMoveTo(command, acceleration);
}

// Each delta is an offset for one of the nine joints. The kinematic copy is handed over here,
// unlike in MoveJoint, whose command is built from the targets alone.
void IPO::MoveRelativeJoint(std::array<float, 9> const& deltas, float velocity, float acceleration) {
    std::lock_guard load(m_LoadMutex);
    if (!BeginMoveTo("MoveRelativeJoint", velocity)) {
        return;
    }
    auto command = std::make_shared<CommandRelative>(SharedOffsets(), deltas, KinematicClone());
    command->m_VelocityPercent = velocity; // not capped
    FinishMoveTo(command, acceleration);
}

// Moves to an absolute position and orientation in the given frame.
void IPO::MoveLinear(DataTypes::Vector3 const& position, DataTypes::Vector3 const& abc,
                     std::array<float, 3> const& externalAxes, float velocity, std::string const& userFrame,
                     float acceleration) {
    std::lock_guard load(m_LoadMutex);
    if (!BeginMoveTo("MoveLinear", velocity)) {
        return;
    }
    auto command =
        std::make_shared<CommandLinear>(SharedOffsets(), position, abc, externalAxes, userFrame, KinematicClone());
    // The limit is maxCartVelocity, where AddCommandLinear sets no upper bound. The cast is needed
    // because std::min takes two arguments of the same type.
    command->m_Velocity = std::min(velocity, static_cast<float>(maxCartVelocity));
    FinishMoveTo(command, acceleration);
}

// Unlike AddCommandRelativeLinear, this also accepts a rotation and offsets for the external axes.
void IPO::MoveRelativeBase(DataTypes::Vector3 const& translation, DataTypes::Vector3 const& rotation,
                           std::array<float, 3> const& externalAxes, float velocity, std::string const& userFrame,
                           float acceleration) {
    std::lock_guard load(m_LoadMutex);
    if (!BeginMoveTo("MoveRelativeBase", velocity)) {
        return;
    }
    auto command = std::make_shared<CommandRelative>(SharedOffsets(), translation, rotation, externalAxes,
                                                     CommandRelative::cartbase, userFrame, KinematicClone());
    command->m_Velocity = std::min(velocity, static_cast<float>(maxCartVelocity));
    FinishMoveTo(command, acceleration);
}

// Same steps as MoveRelativeBase, but with type carttool and the fixed frame name "#tool" in place
// of a frame from the caller.
void IPO::MoveRelativeTool(DataTypes::Vector3 const& translation, DataTypes::Vector3 const& rotation,
                           std::array<float, 3> const& externalAxes, float velocity, float acceleration) {
    std::lock_guard load(m_LoadMutex);
    if (!BeginMoveTo("MoveRelativeTool", velocity)) {
        return;
    }
    auto command = std::make_shared<CommandRelative>(SharedOffsets(), translation, rotation, externalAxes,
                                                     CommandRelative::carttool, "#tool", KinematicClone());
    command->m_Velocity = std::min(velocity, static_cast<float>(maxCartVelocity));
    FinishMoveTo(command, acceleration);
}

} // namespace Tarvik::Programs
