// Program variables over the app interface: reads go straight to the
// variable store, writes wait in the manager's queue until the control cycle
// applies them, so a running program sees a change between two cycles.

#include "apps/AppConversions.h"
#include "apps/AppManager.h"

#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "foundation/ValueCheck.h"

#include <stdexcept>
#include <thread>

namespace Tarvik::Apps {

namespace {

using PV = tarvikapp::ProgramVariable;
using PVPosition = tarvikapp::ProgramVariable_ProgramVariablePosition;

// The element of a position that a component other than a, b and c names, or null.
float* PositionElement(DataTypes::RobotState& state, std::string const& component) {
    // The translation is column 3 of the pose and the letter gives the row: "y" minus "x" is 1, so
    // y is element (1, 3).
    if (component == "x" || component == "y" || component == "z") {
        return &state.posCartRobot(component[0] - 'x', 3);
    }
    // The check for at least '1' keeps the index from going negative. "a6" gives slot 5 and "e1"
    // gives slot 6, while "a7" and "e4" are out of range and end in null. Letters must already be
    // lower case, which both callers see to.
    if (component.size() == 2 && component[1] >= '1') {
        int const n = component[1] - '1';
        if (component[0] == 'a' && n < 6) {
            return &state.posJointSetPoint[n];
        }
        if (component[0] == 'e' && n < 3) {
            return &state.posJointSetPoint[6 + n];
        }
    }
    return nullptr;
}

// Changes one component by reading the whole variable, altering a local copy and storing it back.
// Failures are logged here and not passed on, so one bad component does not keep
// UpdateProgramMemory from the other queued writes.
void WriteComponent(Programs::ProgramMemory& memory, std::string const& name, std::string const& variableName,
                    std::string const& componentName, double number) {
    try {
        Programs::MemoryPosition variable = memory.GetVariable(variableName);
        if (variable.type != Programs::Position) {
            Log::instance()->addInternal(
                Logging::LogLevel::ERROR,
                "App requested write to position variable component '%s' but '%s' is no position variable",
                StringUtils::Excerpt(componentName), StringUtils::Excerpt(variableName));
            return;
        }
        std::string const component = StringUtils::ToLower(componentName);
        DataTypes::RobotState& state = variable.position;
        float const value = static_cast<float>(number);
        if (component == "a" || component == "b" || component == "c") {
            // The three angles are set together, so the two that are not named are passed back
            // with their present values.
            state.SetABC(component == "a" ? value : state.a, component == "b" ? value : state.b,
                         component == "c" ? value : state.c);
        } else if (float* target = PositionElement(state, component)) {
            *target = value;
        } else {
            throw std::runtime_error("invalid position component '" + component + "'");
        }
        // The altered state is a reference into the local copy, so nothing reaches the program
        // memory before this call.
        memory.SetVariable(variable, Programs::StoreContentType::JointsAndCartesian, true);
    } catch (std::exception const& e) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                     "App failed to write to position variable component '%s': %s",
                                     StringUtils::Excerpt(name), StringUtils::Excerpt(e.what()));
    }
}

// Joints 1 to 9 from the first nine values (missing ones 0), then E1 to E3
// from the external joints given.
void JointsOf(google::protobuf::RepeatedField<double> const& joints,
              google::protobuf::RepeatedField<double> const& external, double (&out)[9]) {
    for (int i = 0; i < 9; ++i) {
        out[i] = i < joints.size() ? joints.Get(i) : 0.0;
    }
    // An external value replaces what the joint list put in the same slot. Eight joints and one
    // external value give slot 6 from the external list, slot 7 from the eighth joint and slot 8
    // as 0.
    for (int i = 0; i < 3 && i < external.size(); ++i) {
        out[6 + i] = external.Get(i);
    }
}

// Stores a whole position in the form it was sent: joints, Cartesian pose or both. A position with
// none of the three writes nothing, even if it lists external joints.
void WritePosition(Programs::ProgramMemory& memory, std::string const& name, PVPosition const& position) {
    switch (position.value_case()) {
    case PVPosition::kRobotJoints: {
        double j[9];
        JointsOf(position.robot_joints().joints(), position.external_joints(), j);
        memory.SetVariablePosJoint(name, j[0], j[1], j[2], j[3], j[4], j[5], j[6], j[7], j[8], true);
        break;
    }
    case PVPosition::kCartesian: {
        DataTypes::RobotState state;
        Utils::convert_from_grpc_type(position.cartesian(), state.posCartRobot);
        // The angles must be updated after the matrix is filled and before they are read below,
        // because the pose is passed on as x, y, z and angles, not as a matrix.
        state.UpdateABC();
        double e[3]{};
        // External joints that were not sent stay 0, and values after the third are ignored.
        for (int i = 0; i < 3 && i < position.external_joints_size(); ++i) {
            e[i] = position.external_joints(i);
        }
        DataTypes::Matrix44 const& pose = state.posCartRobot;
        memory.SetVariablePosCart(name, pose(0, 3), pose(1, 3), pose(2, 3), state.a, state.b, state.c, e[0], e[1], e[2],
                                  true);
        break;
    }
    case PVPosition::kBoth: {
        DataTypes::RobotState state;
        Utils::convert_from_grpc_type(position.both().cartesian(), state.posCartRobot);
        state.UpdateABC();
        double j[9];
        JointsOf(position.both().robot_joints().joints(), position.external_joints(), j);
        for (int i = 0; i < 9; ++i) {
            // Joints are held in single precision. SetProgramVariables has already refused
            // position values beyond the float bound, so the narrowing does not overflow for
            // writes that come through it.
            state.posJointSetPoint[i] = static_cast<float>(j[i]);
        }
        memory.SetVariablePos(name, state, true, Programs::StoreContentType::JointsAndCartesian, false);
        break;
    }
    default:
        break;
    }
}

// The number a component names, or false when it names none.
bool ComponentValue(DataTypes::RobotState const& state, std::string const& component, double& value) {
    if (component == "a" || component == "b" || component == "c") {
        float a = 0.0f;
        float b = 0.0f;
        float c = 0.0f;
        // The angles are worked out from the pose matrix, not taken from the a, b and c fields of
        // the state.
        state.posCartRobot.GetABCDeg(&a, &b, &c);
        value = component == "a" ? a : (component == "b" ? b : c);
        return true;
    }
    // PositionElement hands out a writable pointer and so needs a non-const state; the copy keeps
    // the caller's state untouched.
    DataTypes::RobotState copy = state;
    if (float const* element = PositionElement(copy, component)) {
        value = *element;
        return true;
    }
    return false;
}

// An empty list passes. Any refusal from the range check, whatever its reason, fails the whole
// list.
bool FiniteValues(google::protobuf::RepeatedField<double> const& values) {
    for (double value : values) {
        if (ValueCheck::InRange(value, -ValueCheck::FloatBound, ValueCheck::FloatBound) != ValueCheck::Refusal::None) {
            return false;
        }
    }
    return true;
}

bool FinitePose(tarvikapp::Matrix44 const& pose) { return FiniteValues(pose.data()); }

// Every number of the variable is finite (and, in a position, within single
// precision).
bool FiniteVariable(PV const& variable) {
    if (variable.value_case() == PV::kNumber) {
        return ValueCheck::Finite(variable.number()) == ValueCheck::Refusal::None;
    }
    // A variable with neither a number nor a position passes; UpdateProgramMemory later drops it
    // without writing.
    if (variable.value_case() != PV::kPosition) {
        return true;
    }
    PVPosition const& position = variable.position();
    // External joints sit outside the choice of joints, pose or both, so they are checked first
    // for all of these forms.
    if (!FiniteValues(position.external_joints())) {
        return false;
    }
    switch (position.value_case()) {
    case PVPosition::kRobotJoints:
        return FiniteValues(position.robot_joints().joints());
    case PVPosition::kCartesian:
        return FinitePose(position.cartesian());
    case PVPosition::kBoth:
        return FiniteValues(position.both().robot_joints().joints()) && FinitePose(position.both().cartesian());
    default:
        return true;
    }
}

} // namespace

// The queue holds one entry per name, so a later write replaces an earlier one that is still
// waiting: x = 1 and then x = 2 between two cycles writes just 2. The variable is copied because
// the entry outlives the request it came from.
void AppManager::SetVariable(tarvikapp::ProgramVariable const& variable) {
    std::unique_lock lock(m_variableWritesMutex);
    m_variableWrites[variable.name()].CopyFrom(variable);
}

// The lock is held from the first write until the queue is cleared. A reader in
// WaitForQueuedWrites that no longer finds a name in the queue can therefore rely on that write
// having been processed already.
void AppManager::UpdateProgramMemory(Programs::ProgramMemory& memory) {
    std::unique_lock lock(m_variableWritesMutex);
    if (m_variableWrites.empty()) {
        return;
    }
    for (auto const& [name, variable] : m_variableWrites) {
        if (variable.value_case() == PV::kNumber) {
            // The number of parts decides the target: "speed" is a plain number variable, "p1.x"
            // is component x of p1, and "p1.x.y" is refused with a log entry.
            std::vector<std::string> const parts = StringUtils::SplitIgnoreEscaped(name, '.', false);
            if (parts.size() == 1) {
                memory.SetVariableSingle(name, variable.number(), true, false);
            } else if (parts.size() == 2) {
                WriteComponent(memory, name, parts[0], parts[1], variable.number());
            } else {
                Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                             "App requested write to invalid variable name '%s'",
                                             StringUtils::Excerpt(name));
            }
        } else if (variable.value_case() == PV::kPosition) {
            // A position is stored under its full name; the name is not split into parts here.
            WritePosition(memory, name, variable.position());
        }
    }
    // Refused writes are cleared along with the applied ones, so they are logged once and not
    // tried again in the next cycle.
    m_variableWrites.clear();
}

// Lets a client that writes and then reads get its own values back. The wait ends when none of the
// names is queued, on shutdown, when the client cancels or when the time is up. A null context
// means there is no client to cancel. The queue is checked before the clock, so an empty queue
// returns at once.
void AppManager::WaitForQueuedWrites(grpc::ServerContext* context, std::vector<std::string> const& names) {
    auto const end = std::chrono::steady_clock::now() + QueuedWriteWait;
    while (m_running && (context == nullptr || !context->IsCancelled())) {
        {
            // The lock lives only in this inner block. Holding it through the sleep below would
            // keep the control cycle from applying the very writes being waited for.
            std::shared_lock lock(m_variableWritesMutex);
            bool queued = false;
            for (std::string const& name : names) {
                if (m_variableWrites.count(name) != 0) {
                    queued = true;
                    break;
                }
            }
            if (!queued) {
                return;
            }
        }
        if (std::chrono::steady_clock::now() >= end) {
            Log::addWarn("AppManager: queued variable writes were not applied in time, reading the store as it is");
            return;
        }
        std::this_thread::sleep_for(QueuedWritePoll);
    }
}

// Returns false for an undefined variable, an unknown component or a component of a variable that
// is no position. The name is set before the lookup, so the result may be used only when this
// returns true. Other exceptions go on to the caller.
bool AppManager::ReadVariable(std::string const& name, tarvikapp::ProgramVariable& variable) const {
    variable.set_name(name);
    std::size_t const dot = name.find('.');
    try {
        if (dot == std::string::npos) {
            Programs::MemoryPosition const stored = m_getVariable(name);
            if (stored.type != Programs::Position) {
                variable.set_number(stored.value);
                return true;
            }
            DataTypes::RobotState const& state = stored.position;
            PVPosition& position = *variable.mutable_position();
            auto& both = *position.mutable_both();
            // The nine stored values are split into six robot joints and three external joints,
            // the layout that WritePosition puts back together, so a position that was read can be
            // sent back unchanged in form.
            for (int i = 0; i < 6; ++i) {
                both.mutable_robot_joints()->add_joints(state.posJointSetPoint[i]);
            }
            for (int i = 6; i < 9; ++i) {
                position.add_external_joints(state.posJointSetPoint[i]);
            }
            Utils::convert_to_grpc_type(state.posCartRobot, *both.mutable_cartesian());
            return true;
        }
        // The name is cut at the first dot: "p1.X" reads component x of p1, while "p1.x.y" asks
        // for a component "x.y", which does not exist.
        Programs::MemoryPosition const stored = m_getVariable(name.substr(0, dot));
        double value = 0.0;
        if (stored.type != Programs::Position ||
            !ComponentValue(stored.position, StringUtils::ToLower(name.substr(dot + 1)), value)) {
            return false;
        }
        variable.set_number(value);
        return true;
    } catch (Programs::ProgramMemory::VariableNotDefined const&) {
        return false;
    }
}

// All values are checked before the first is queued, so a bad value late in the list does not
// leave half a request behind. OK means queued, not yet applied.
grpc::Status AppManager::SetProgramVariables(grpc::ServerContext*, tarvikapp::SetProgramVariablesRequest const* request,
                                             tarvikapp::SetProgramVariablesResponse*) {
    if (IsAppRequestValid(request->app_name()) == nullptr) {
        return STATUS_CANCELLED_APP_NOT_ENABLED;
    }
    // A request with one value that is no finite number writes nothing.
    for (tarvikapp::ProgramVariable const& variable : request->variables()) {
        if (!FiniteVariable(variable)) {
            Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                         "App requested write to variable '%s' with a value that is not a finite "
                                         "number, no variable written",
                                         StringUtils::Excerpt(variable.name()));
            return CreateStatusCancelled("program variable values must be finite numbers", "");
        }
    }
    for (tarvikapp::ProgramVariable const& variable : request->variables()) {
        if (!m_running) {
            break;
        }
        // The queue is locked for one variable at a time, so a control cycle may apply the first
        // variables of a request before the last ones are queued.
        SetVariable(variable);
    }
    return grpc::Status::OK;
}

grpc::Status AppManager::GetProgramVariables(grpc::ServerContext* context,
                                             tarvikapp::ProgramVariablesRequest const* request,
                                             grpc::ServerWriter<tarvikapp::ProgramVariable>* writer) {
    // The slot is a local object that stays in place until the method returns, so the time spent
    // waiting for queued writes counts against the stream limit too.
    StreamSlot const slot(*this, context, "GetProgramVariables");
    if (!slot.Taken()) {
        return TooManyStreams("GetProgramVariables");
    }
    if (IsAppRequestValid(request->app_name()) == nullptr) {
        return STATUS_CANCELLED_APP_NOT_ENABLED;
    }
    std::vector<std::string> const names(request->variable_names().begin(), request->variable_names().end());
    WaitForQueuedWrites(context, names);
    try {
        for (std::string const& name : names) {
            if (!m_running) {
                break;
            }
            tarvikapp::ProgramVariable variable;
            // A name that cannot be read is left out of the stream without an error, so there may
            // be fewer answers than names; clients have to match them by the name in the answer.
            if (ReadVariable(name, variable)) {
                writer->Write(variable);
            }
        }
    } catch (std::exception const& e) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Exception in GetProgramVariables: %s",
                                     std::string(e.what()));
        return CreateStatusCancelled("exception in GetProgramVariables", e.what());
    }
    return grpc::Status::OK;
}

} // namespace Tarvik::Apps
