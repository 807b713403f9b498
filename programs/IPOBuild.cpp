// Programs built by calls: the on-the-fly program "new.xml" that clients,
// the console and the operator display extend command by command, and the
// one-command "MoveTo" programs of the move-to interpreter.

#include "programs/IPO.h"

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

MotionValues CartesianValues(float velocity, float acceleration, float smoothing) {
    return {std::max(velocity, 0.0f), Clamp(acceleration, 0.0f, 100.0f), Clamp(smoothing, 0.0f, 100.0f)};
}

MotionValues JointValues(float velocity, float acceleration, float smoothing) {
    return {Clamp(velocity, 0.0f, 100.0f), Clamp(acceleration, 0.0f, 100.0f), Clamp(smoothing, 0.0f, 100.0f)};
}

// Until the command classes are in place, the building calls only make sure
// that the on-the-fly program exists. An empty list is not walked by the cycle.
void CreateOnTheFlyProgram(std::vector<RobotProgram>& programs) {
    if (programs.empty()) {
        programs.emplace_back("new.xml");
    }
}

} // namespace

void IPO::AppendLinked(std::shared_ptr<Command> const& command) {
    std::lock_guard lock(m_CommandListMutex);
    if (programs.empty()) {
        programs.emplace_back("new.xml");
    }
    auto& commands = programs.front().commands;
    commands.push_back(command);
    std::size_t const n = commands.size();
    if (n >= 2) {
        commands[n - 2]->m_Successor[0] = static_cast<int>(n - 1);
        commands[n - 1]->m_Predecessor = static_cast<int>(n - 2);
    }
}

void IPO::TakePendingCommands() {
    std::vector<std::shared_ptr<Command>> pending;
    {
        std::lock_guard lock(m_CommandListMutex);
        pending.swap(m_Pending);
        m_HasPending = false;
    }
    for (auto const& command : pending) {
        AppendLinked(command);
    }
}

void IPO::AppendCommand(std::shared_ptr<Command> command) {
    std::lock_guard load(m_LoadMutex);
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

void IPO::AddCommandLinear(int, float x, float y, float z, float a, float b, float c, float, float, float,
                           float velocity, std::string const&, float acceleration, float smoothing) {
    MotionValues const values = CartesianValues(velocity, acceleration, smoothing);
    std::lock_guard load(m_LoadMutex);
    CreateOnTheFlyProgram(programs);
    Log::instance()->addInternal(
        Logging::LogLevel::INFO,
        "IPO:     Added Command Linear: %.1lf %.1lf %.1lf --  %.1lf %.1lf %.1lf  with %.1lf mm/s", x, y, z, a, b, c,
        values.velocity);
}

void IPO::AddCommandRelativeLinear(int, float dx, float dy, float dz, float velocity, std::string const&,
                                   float acceleration, float smoothing) {
    (void)CartesianValues(velocity, acceleration, smoothing);
    std::lock_guard load(m_LoadMutex);
    CreateOnTheFlyProgram(programs);
    Log::instance()->addInternal(Logging::LogLevel::INFO, "IPO:     Added relative linear motion %.1lf %.1lf %.1lf", dx,
                                 dy, dz);
}

void IPO::AddCommandRelativeTool(int, float dx, float dy, float dz, float velocity, float acceleration,
                                 float smoothing) {
    (void)CartesianValues(velocity, acceleration, smoothing);
    std::lock_guard load(m_LoadMutex);
    CreateOnTheFlyProgram(programs);
    Log::instance()->addInternal(Logging::LogLevel::INFO, "IPO:     Added relative linear motion %.1lf %.1lf %.1lf", dx,
                                 dy, dz);
}

void IPO::AddCommandJoint(int request, int valueCount, float const (&t)[9], float velocity, float acceleration,
                          float smoothing) {
    (void)request;
    (void)valueCount;
    (void)JointValues(velocity, acceleration, smoothing);
    std::lock_guard load(m_LoadMutex);
    CreateOnTheFlyProgram(programs);
    Log::instance()->addInternal(
        Logging::LogLevel::INFO,
        "IPO:     Added joint motion %.1lf %.1lf %.1lf %.1lf %.1lf %.1lf ext %.1lf %.1lf %.1lf", t[0], t[1], t[2], t[3],
        t[4], t[5], t[6], t[7], t[8]);
}

void IPO::AddCommandJoint(int request, int valueCount, std::array<float, 9> const& targets, float velocity,
                          float acceleration, float smoothing) {
    float t[9];
    std::copy(targets.begin(), targets.end(), std::begin(t));
    AddCommandJoint(request, valueCount, t, velocity, acceleration, smoothing);
}

void IPO::AddCommandRelativeJoint(int, int, std::array<float, 9> const& d, float velocity, float acceleration,
                                  float smoothing) {
    (void)JointValues(velocity, acceleration, smoothing);
    std::lock_guard load(m_LoadMutex);
    CreateOnTheFlyProgram(programs);
    Log::instance()->addInternal(
        Logging::LogLevel::INFO,
        "IPO:     Added relative joint motion %.1lf %.1lf %.1lf %.1lf %.1lf %.1lf ext %.1lf %.1lf %.1lf", d[0], d[1],
        d[2], d[3], d[4], d[5], d[6], d[7], d[8]);
}

void IPO::AddCommandWait(int, long milliseconds) {
    std::lock_guard load(m_LoadMutex);
    CreateOnTheFlyProgram(programs);
    Log::instance()->addInternal(Logging::LogLevel::INFO, "IPO:     Added CommandWait %ld ms", milliseconds);
}

void IPO::AddCommandGripper(int, float v1, float v2, float v3) {
    std::lock_guard load(m_LoadMutex);
    CreateOnTheFlyProgram(programs);
    Log::instance()->addInternal(Logging::LogLevel::INFO, "IPO:     Added CommandGripper %.1lf %.1lf %.1lf", v1, v2,
                                 v3);
}

void IPO::AddCommandGripper(int request, std::array<float, 3> const& values) {
    AddCommandGripper(request, values[0], values[1], values[2]);
}

void IPO::AddCommandDIO(int, int channel, bool state) {
    std::lock_guard load(m_LoadMutex);
    CreateOnTheFlyProgram(programs);
    Log::instance()->addInternal(Logging::LogLevel::INFO, "IPO:     Added CommandDIO ch: %d state: %d", channel,
                                 state ? 1 : 0);
}

} // namespace Tarvik::Programs
