/*
 * Stands in for real drives by keeping axis positions in memory. Init reads the robot ini file and
 * swaps a finished joint list into the protocol; after Connect, SetJoints turns each cycle's
 * set-points into axis positions and GetJoints copies positions back into the robot state. The
 * enabled flag of an axis's state and its placed flag together decide whether a position set-point
 * moves it, and the enable, reset, referencing and hand-move commands work by changing those
 * values. Commands block on the list mutex, while the two cycle calls only try it and skip the
 * cycle if it is taken.
 */
#include "hardware/simulation/HardwareProtocolSimulation.h"

#include "foundation/Log.h"
#include "foundation/XmlUtils.h"
#include "hardware/HardwareStateCANV2.h"
#include "hardware/ProtocolIni.h"

#include <algorithm>
#include <string>
#include <tinyxml2.h>

namespace Tarvik::Hardware {

namespace {

std::shared_ptr<Status::IHardwareState const> SimulatedState(uint32_t flags) {
    return std::make_shared<Status::HardwareStateSimulation>(flags);
}

// The identifier text of an axis for the log; "-1" for a module without one.
std::string IdText(AxisModule const& axis) {
    // Only a CanModule carries an identifier, so the cast decides between the axis's own one and a
    // default CanId.
    auto const* module = dynamic_cast<CanModule const*>(&axis);
    return module != nullptr ? module->canId.ToString() : CanId().ToString();
}

// A fresh copy of the module's state: bus dead while disconnected, module
// dead for a module without a state.
std::shared_ptr<Status::IHardwareState const> FreshState(HardwareModule const& module, bool connected) {
    auto const state = module.GetState();
    if (!connected) {
        // The bus check comes first, so while disconnected even a module with a state of its own
        // is reported as bus dead.
        return SimulatedState(HardwareProtocolSimulation::StateBusDead);
    }
    if (state == nullptr) {
        return SimulatedState(HardwareProtocolSimulation::StateModuleDead);
    }
    // The caller gets a clone, so its snapshot does not share an object with the module.
    return std::shared_ptr<Status::IHardwareState const>(state->Clone());
}

} // namespace

HardwareProtocolSimulation::HardwareProtocolSimulation(int digitalInputs, int digitalOutputs)
    : ModuleListProtocol(AxisGroups::All, RangeText::Plain), m_Interface(std::make_shared<CANInterfaceSimulation>()),
      m_DigitalInputs(std::max(digitalInputs, 0)), m_DigitalOutputs(std::max(digitalOutputs, 0)) {
    SetPositionAvailable(false);
}

// Does nothing when the interface is already disconnected, so an explicit Disconnect beforehand is
// harmless.
HardwareProtocolSimulation::~HardwareProtocolSimulation() { Disconnect(); }

void HardwareProtocolSimulation::SetDigitalInputCntDefault(int count) { m_DigitalInputs = std::max(count, 0); }

void HardwareProtocolSimulation::SetDigitalOutputCntDefault(int count) { m_DigitalOutputs = std::max(count, 0); }

void HardwareProtocolSimulation::Init(std::string const& robotName_, std::string const& robotType_,
                                      std::string const& iniFile) {
    // The names are stored before the file is read and therefore stay set even when reading fails.
    robotName = robotName_;
    robotType = robotType_;
    ReadConfigFile(iniFile);
}

void HardwareProtocolSimulation::Fail(std::string const& logLine, std::string const& reason) {
    // ProtocolIni::Fail takes the reason first and the log line second, the reverse of this
    // method's order.
    ProtocolIni::Fail(reason, logLine);
}

void HardwareProtocolSimulation::ReadConfigFile(std::string const& path) {
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (!ProtocolIni::Load(document, path, "Simulation", "61 Robot ini file not found",
                           "62 Robot ini file not valid")) {
        // Nothing has been touched yet, so the robot axes of an earlier Init stay in place.
        return;
    }
    ReadConfig(document);
}

void HardwareProtocolSimulation::ReadConfig(tinyxml2::XMLDocument const& document) {
    tinyxml2::XMLElement const* robot = document.FirstChildElement("Robot");
    if (robot == nullptr) {
        Fail("Simulation: line Robot not found in robot ini file!", "63 Robot ini file not complete");
        return;
    }
    tinyxml2::XMLElement const* bus = robot->FirstChildElement("BusConfiguration");
    if (bus == nullptr) {
        Fail("Simulation: line BusConfiguration not found in robot ini file!", "64 Robot ini file not complete");
        return;
    }
    tinyxml2::XMLElement const* joints = bus->FirstChildElement("Joints");
    if (joints == nullptr) {
        Fail("Simulation: line Joints not found in robot ini file!", "66 Robot ini file not complete");
        return;
    }
    // The default of -1 lets a missing attribute fall into the same range check as a negative
    // count. A count of 0 passes and installs an empty joint list.
    int const count = XmlUtils::QueryInt(*joints, "NrOfJoints", -1);
    if (count < 0 || count > ProtocolIni::MaxJoints) {
        Fail("Simulation: attribute NrOfJoints not found in line Joints of robot ini file!",
             "67 Robot ini file not complete");
        return;
    }

    // The joints are made and configured first; the list takes them at once,
    // also when the file ends early (the joints after the gap keep their
    // start state).
    AxisList axes;
    for (int i = 0; i < count; ++i) {
        // The loop index is a provisional CAN ID; the ID from the ini file replaces it below.
        auto axis = std::make_shared<AxisModuleSimulation>(CanId(static_cast<unsigned int>(i)));
        axis->referenced = true; // a simulated axis needs no referencing run
        axes.push_back(std::move(axis));
    }
    // After the swap, `axes` holds the previous joints, which this function releases on return,
    // when the mutex is already free. The lock ends with the lambda, so the logging that follows
    // does not hold up the cycle.
    auto install = [&] {
        std::lock_guard lock(listMutex);
        robotAxes.swap(axes);
    };
    Log::instance()->addInternal(Logging::LogLevel::INFO, "Protocol Simulation: %d joints:", count);
    for (int i = 0; i < count; ++i) {
        auto const& axis = axes[static_cast<std::size_t>(i)];
        // Set before the joint's line is looked up. With three joints and Joint1 missing, Joint0
        // has its ini ID, Joint1 is enabled but still has CAN ID 1, and Joint2 has neither an
        // assigned state nor an ini ID; all three are installed.
        axis->SetState(SimulatedState(StateEnabled));
        std::string const name = "Joint" + std::to_string(i);
        tinyxml2::XMLElement const* joint = bus->FirstChildElement(name.c_str());
        if (joint == nullptr) {
            install();
            Fail("Simulation: joint definition not found!", "68 Robot ini file not complete");
            return;
        }
        int const id = XmlUtils::QueryInt(*joint, "ID", -1);
        if (id < 0) {
            install();
            Fail("Simulation: joint ID not found!", "69 Robot ini file not complete");
            return;
        }
        axis->canId = CanId(static_cast<unsigned int>(id));
        Log::instance()->addInternal(Logging::LogLevel::INFO, "   Joint %d: CAN ID %s", i, axis->canId.ToString());
    }
    install();
}

void HardwareProtocolSimulation::Connect() {
    if (m_Interface->IsConnected()) {
        return;
    }
    Log::addInfo("Simulation: connected");
    m_Interface->Connect();
    m_ConnectTried = true;
}

void HardwareProtocolSimulation::Disconnect() {
    if (!m_Interface->IsConnected()) {
        return;
    }
    Log::addInfo("Simulation: disconnected");
    m_Interface->Disconnect();
}

Status::ModuleStates HardwareProtocolSimulation::GetModuleStates() const {
    std::lock_guard lock(listMutex);
    // Read once for the whole collection, so that one report cannot mix bus-dead entries with live
    // ones.
    bool const connected = m_Interface->IsConnected();
    return CollectStates([connected](HardwareModule const& module) { return FreshState(module, connected); });
}

void HardwareProtocolSimulation::ReadModuleStates(Status::ModuleStates& into) const {
    // The states FreshState gives, read without a new object: a module's own
    // state is copied into the entry while a local reference keeps it alive.
    static Status::HardwareStateSimulation const busDead(StateBusDead);
    // Both fallback states are static and const, so pointers to them stay valid after the call and
    // can be shared between threads.
    static Status::HardwareStateSimulation const moduleDead(StateModuleDead);
    std::lock_guard lock(listMutex);
    bool const connected = m_Interface->IsConnected();
    std::shared_ptr<Status::IHardwareState const> held;
    CollectStatesInto(into, [connected, &held](HardwareModule const& module) -> Status::IHardwareState const* {
        if (!connected) {
            return &busDead;
        }
        // `held` lives outside the lambda because the returned raw pointer must survive the
        // return, even if another thread gives the module a new state meanwhile. The next module's
        // call overwrites it, so the pointer is good only until then.
        held = module.GetState();
        return held != nullptr ? held.get() : &moduleDead;
    });
}

void HardwareProtocolSimulation::SetAllAxisStates(uint32_t flags) {
    std::lock_guard lock(listMutex);
    for (auto const* list : AxisLists()) {
        for (auto const& axis : *list) {
            axis->SetState(SimulatedState(flags));
        }
    }
}

void HardwareProtocolSimulation::ResetError() {
    Log::addInfo("Simulation: resetting errors");
    // A reset leaves the motors off, also on axes that were enabled before.
    SetAllAxisStates(StateMotorNotEnabled);
}

void HardwareProtocolSimulation::EnableMotors(bool enable) {
    Log::addInfo(enable ? "Simulation: enabling motors" : "Simulation: disabling motors");
    SetAllAxisStates(enable ? StateEnabled : StateMotorNotEnabled);
}

bool HardwareProtocolSimulation::IsMotorsEnabled() {
    std::lock_guard lock(listMutex);
    bool enabled = true;
    for (auto const* list : AxisLists()) {
        for (auto const& axis : *list) {
            auto const state = axis->GetState();
            // An axis without a state counts as not enabled, and one such axis makes the whole
            // answer false.
            enabled = enabled && state != nullptr && state->IsEnabled();
        }
    }
    return enabled;
}

void HardwareProtocolSimulation::ReferenceAxis(std::shared_ptr<AxisModule> const& axis, char const* logFormat) {
    if (axis == nullptr) {
        return;
    }
    Log::instance()->addInternal(Logging::LogLevel::INFO, logFormat, IdText(*axis));
    {
        // Under the list mutex, so that the cycle's exchange does not meet the
        // position half way (it skips while a command holds the mutex).
        std::lock_guard lock(listMutex);
        axis->actualPosition = 0.0;
        if (auto const simulated = std::dynamic_pointer_cast<AxisModuleSimulation>(axis)) {
            // Without this flag the next position set-point would count as the first placement and
            // move even a disabled axis away from 0.
            simulated->placed = true;
        }
        axis->referenced = true;
        axis->referencing = false;
    }
    // Called after the lock's scope has closed, because it may log.
    CheckReferencingStatus();
}

void HardwareProtocolSimulation::ReferenceSingleJoint(std::shared_ptr<AxisModule> axis) {
    ReferenceAxis(axis, "Simulation: referencing axis with ID %s");
}

void HardwareProtocolSimulation::SetToZeroPos(std::shared_ptr<AxisModule> axis) {
    ReferenceAxis(axis, "Simulation: setting axis with ID %s to 0");
}

void HardwareProtocolSimulation::SetPlatformJointsToZeroPos() {
    std::lock_guard lock(listMutex);
    for (auto const& axis : platformAxes) {
        axis->actualPosition = 0.0;
        axis->placed = true;
    }
}

void HardwareProtocolSimulation::CheckReferencingStatus() {
    // If two threads both find true while false is stored, the first exchange returns false and
    // goes on to log; the second returns true and leaves.
    bool const all = IsReferenced();
    // One change is logged once, also when two threads check at the same time.
    if (referenced.exchange(all) == all) {
        return;
    }
    Log::addInfo(all ? "Simulation: robot is referenced now" : "Simulation: robot is NOT referenced");
}

void HardwareProtocolSimulation::WriteAxis(std::shared_ptr<AxisModuleSimulation> const& axis, double position,
                                           double velocity, double override) {
    // Position mode ignores velocity and override, and velocity mode ignores the position.
    switch (axis->motionMode) {
    case AxisModule::MotionModePosition:
        WriteAxisPosition(axis, position);
        break;
    case AxisModule::MotionModeVelocity:
        WriteAxisVelocity(axis, velocity, override);
        break;
    default: // torque: nothing to simulate
        break;
    }
}

void HardwareProtocolSimulation::WriteAxisPosition(std::shared_ptr<AxisModuleSimulation> const& axis, double position) {
    axis->targetPosition = position;
    // The exchange marks the axis as placed and tells whether it was before. A disabled, unplaced
    // axis given 30 goes to 30; a following 45 changes only its target, and the position stays 30
    // until a set-point arrives with the axis enabled.
    bool const placed = axis->placed.exchange(true);
    if (!placed || axis->is_enabled()) {
        axis->actualPosition = position;
    }
}

bool HardwareProtocolSimulation::MoveByHand(unsigned int index, double position) {
    std::lock_guard lock(listMutex);
    // The index is checked before GetAxis, which throws past the end, so that the caller gets
    // false instead.
    if (index >= GetAllAxisCount()) {
        return false;
    }
    auto const axis = std::dynamic_pointer_cast<AxisModuleSimulation>(GetAxis(index));
    if (axis == nullptr || axis->is_enabled()) {
        return false;
    }
    axis->actualPosition = position;
    // Keeps the next set-point from treating the axis as unplaced and overwriting the hand
    // position. Both writes happen under the mutex, so SetJoints cannot run between them.
    axis->placed = true;
    return true;
}

void HardwareProtocolSimulation::WriteAxisVelocity(std::shared_ptr<AxisModuleSimulation> const& axis, double velocity,
                                                   double override) {
    double const limit = axis->maxVelocity;
    double const limited = std::min(std::max(velocity, -limit), limit);
    // The override scales the clamped value. With a limit of 20, a velocity of -50 and an override
    // of 50, the clamp gives -20 and the target is -10; clamping last would give -20.
    axis->targetVelocity = limited * override / 100.0;
}

void HardwareProtocolSimulation::SetJoints(DataTypes::RobotState const& state) {
    if (!GetConnectionStatus()) {
        return;
    }
    std::unique_lock lock(listMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        return; // a module list is being changed: skip this cycle
    }
    using DataTypes::RobotState;
    double const override = state.velocityOverride;
    // Bounded by the list and by the state's array, so joints beyond either one are left out.
    for (std::size_t i = 0; i < robotAxes.size() && i < RobotState::JointCount; ++i) {
        WriteAxis(robotAxes[i], state.posJointSetPoint[i], state.jointVelSetPoint[i], override);
    }
    // An external axis follows joint 6 + its slot (E1 joint 6), whichever other slots are configured.
    for (std::size_t i = 0; i < externalAxes.size(); ++i) {
        // The slot counts here, not the list position. With only slots 0 and 2 taken, the second
        // entry (i = 1) has slot 2 and follows joint 8, not joint 7.
        std::size_t const joint = 6 + static_cast<std::size_t>(ExternalSlotAt(i));
        if (joint < RobotState::JointCount) {
            WriteAxis(externalAxes[i], state.posJointSetPoint[joint], state.jointVelSetPoint[joint], override);
        }
    }
    for (std::size_t i = 0; i < toolAxes.size() && i < RobotState::ToolAxisCount; ++i) {
        // Tool and platform axes have only a position set-point here, so they bypass the motion
        // mode switch in WriteAxis.
        WriteAxisPosition(toolAxes[i], state.toolSetPoint[i]);
    }
    for (std::size_t i = 0; i < platformAxes.size() && i < RobotState::PlatformAxisCount; ++i) {
        WriteAxisPosition(platformAxes[i], state.platformJointSetPoint[i]);
    }
}

void HardwareProtocolSimulation::GetJoints(DataTypes::RobotState* state) {
    if (state == nullptr) {
        return;
    }
    // Like SetJoints, the cycle never waits for a configuration change: while
    // a list is being changed the state keeps the positions of the last cycle.
    std::unique_lock lock(listMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        return;
    }
    // There is no connection check as in SetJoints, so positions are still reported while
    // disconnected.
    WriteMeasuredPositions(*state);
}

} // namespace Tarvik::Hardware
