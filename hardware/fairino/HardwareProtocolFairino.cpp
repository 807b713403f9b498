/*
 * Drives the cobot from a cyclic exchange and from commands that mostly just leave requests for
 * it. In each cycle SetJoints reads the controller's state and joints, lets ServoStep start, feed
 * or end the servo mode, exchanges the digital IO and then judges the link. m_MotionRequested is
 * what is wanted and m_ServoActive what the controller was last brought to; ServoStep brings the
 * two together. listMutex guards the module lists: commands wait for it, while the cycle only
 * tries it and skips its turn. Errors, drag mode, a push or a lost link withdraw the request, and
 * only EnableMotors sets it again.
 */
#include "hardware/fairino/HardwareProtocolFairino.h"

#include "state/StateSingleton.h"
#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "hardware/DeferredLog.h"
#include "hardware/HardwareStateFairino.h"
#include "hardware/ProtocolIni.h"
#include "hardware/fairino/FRRobotUnavailable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>

namespace Tarvik::Hardware {

namespace {

using Status::HardwareStateFairino;

// The state of a module while the controller is not connected.
// The controller's codes for a failed link.
bool IsCommunicationFailure(int code) {
    // Only these codes count as a broken link. Other negative codes, such as -1 or the file errors
    // from -14 to -5, are failures of a single call and leave the link state alone.
    return code == -16 || code == -15 || code == -4 || code == -3 || code == -2;
}

// All flags false and all codes zero, in the argument order that StampStates uses: connected,
// connecting, enabled, servo, then the numbers.
std::shared_ptr<Status::IHardwareState const> NotConnectedState() {
    return std::make_shared<HardwareStateFairino const>(false, false, false, false, 0, 0, 0, 0, 0, 0);
}

} // namespace

HardwareProtocolFairino::HardwareProtocolFairino() : HardwareProtocolFairino(Fairino::CreateFRRobot()) {}

HardwareProtocolFairino::HardwareProtocolFairino(std::unique_ptr<Fairino::FRRobot> robot)
    : ModuleListProtocol(AxisGroups::RobotAndExternal, RangeText::Plain),
      m_Connection(std::make_shared<HardwareInterfaceFairino>(std::move(robot))) {}

// The connection is shared, so another holder could keep it alive; the explicit call closes the
// link with the protocol in any case. It waits for a running attempt.
HardwareProtocolFairino::~HardwareProtocolFairino() { m_Connection->Disconnect(); }

void HardwareProtocolFairino::Init(std::string const& robotName_, std::string const& robotType_,
                                   std::string const& iniFile) {
    robotName = robotName_;
    robotType = robotType_;
    // Read before the lock is taken, because ReadConfig locks listMutex itself.
    ReadConfigFile(iniFile);
    std::lock_guard lock(listMutex);
    // The controller's own IO, then the tool flange's, at the system channels they map to.
    digitalIOModules.clear();
    digitalIOModules.push_back(
        std::make_shared<DigitalIOModuleFairino>(CanId(1), DigitalChannels, DigitalChannels, 0, 0));
    digitalIOModules.push_back(std::make_shared<DigitalIOModuleFairino>(CanId(2), ToolChannels, ToolChannels,
                                                                        ToolChannelOffset, ToolChannelOffset));
}

// --- configuration ---------------------------------------------------------

void HardwareProtocolFairino::FailConfig(std::string const& logLine, std::string const& reason) {
    ProtocolIni::Fail(reason, logLine);
}

void HardwareProtocolFairino::ReadConfigFile(std::string const& path) {
    tinyxml2::XMLDocument document;
    // A file that does not load leaves the configuration as it was.
    if (!ProtocolIni::Load(document, path, "Fairino", "61 Robot ini file not found", "62 Robot ini file not valid")) {
        return;
    }
    ReadConfig(document);
}

// Reads from the top down and returns at the first missing mandatory part. What was read before
// that point stays in effect: without CycleTimeMS, for example, the address and the communication
// type are already taken over, while the joint list is still the old one.
void HardwareProtocolFairino::ReadConfig(tinyxml2::XMLDocument const& document) {
    tinyxml2::XMLElement const* robot = document.FirstChildElement("Robot");
    if (robot == nullptr) {
        FailConfig("Fairino: line Robot not found in robot ini file!", "63 Robot ini file not complete");
        return;
    }
    tinyxml2::XMLElement const* bus = robot->FirstChildElement("BusConfiguration");
    if (bus == nullptr) {
        FailConfig("Fairino: line BusConfiguration not found in robot ini file!", "64 Robot ini file not complete");
        return;
    }
    // Optional: without the attribute the address set before stays, at first DefaultAddress.
    if (char const* address = bus->Attribute("Address"); address != nullptr) {
        m_Connection->SetAddress(address);
    }
    // Optional as well. The value goes unchanged into ServoMoveStart, ServoMoveEnd and ServoJ, so
    // the three calls agree on it.
    int comType = 0;
    if (bus->QueryIntAttribute("ComType", &comType) == tinyxml2::XML_SUCCESS) {
        m_ComType = comType;
    }
    Log::addInfo("Fairino: Communication type " + std::to_string(m_ComType));

    double cycleTime = 0.0;
    // Mandatory, since two things in ServoStep derive from it: the period handed to ServoJ and the
    // distance a joint may cover in one cycle.
    if (bus->QueryDoubleAttribute("CycleTimeMS", &cycleTime) != tinyxml2::XML_SUCCESS) {
        FailConfig("Fairino: attribute CycleTimeMS not found in line BusConfiguration of robot ini file!",
                   "36 Robot ini file not complete");
        return;
    }
    m_CycleTimeMs = cycleTime;
    Log::instance()->addInternal(Logging::LogLevel::INFO, "Fairino: cycle time: %f ms", m_CycleTimeMs);

    tinyxml2::XMLElement const* joints = bus->FirstChildElement("Joints");
    if (joints == nullptr) {
        FailConfig("Fairino: line Joints not found in robot ini file!", "66 Robot ini file not complete");
        return;
    }
    int jointCount = 0;
    // A negative or too large count is reported like a missing one. Zero is accepted and gives an
    // empty joint list, which IsDragged and ReadRobotState allow for.
    if (joints->QueryIntAttribute("NrOfJoints", &jointCount) != tinyxml2::XML_SUCCESS || jointCount < 0 ||
        jointCount > ProtocolIni::MaxJoints) {
        FailConfig("Fairino: attribute NrOfJoints not found in line Joints of robot ini file!",
                   "67 Robot ini file not complete");
        return;
    }
    {
        // Held over both the clearing and the refilling, so that the cycle never sees a partly
        // built list.
        std::lock_guard lock(listMutex);
        robotAxes.clear();
        for (int i = 1; i <= jointCount; ++i) {
            auto axis = std::make_shared<AxisModuleFairino>(CanId(static_cast<unsigned int>(i)));
            axis->referenced = true; // the controller references its joints itself
            robotAxes.push_back(std::move(axis));
        }
    }
    Log::instance()->addInternal(Logging::LogLevel::INFO, "Protocol Fairino: %d joints:", jointCount);

    if (char const* behavior = bus->Attribute("DOutBehavior"); behavior != nullptr) {
        // "Always" in any spelling of upper and lower case lets the system drive the outputs from
        // the start. Any other text makes SetDIO follow the controller's outputs until the motors
        // are enabled; without the attribute the flag stays as it is.
        m_OutputsActive = StringUtils::ToLower(behavior) == "always";
    }
    // The joints' velocity limits bound the step a servo target may ask for.
    std::fill(std::begin(m_VelocityLimits), std::end(m_VelocityLimits), 0.0);
    // The element is a child of Robot, not of BusConfiguration. Its attributes are A1, A2 and so
    // on; one that is missing, not finite or not positive leaves the limit at 0, which turns off
    // the reach check of that joint in ServoStep.
    if (tinyxml2::XMLElement const* velocities = robot->FirstChildElement("JointVelocities"); velocities != nullptr) {
        for (unsigned int i = 0; i < MaxRobotAxes; ++i) {
            double value = 0.0;
            std::string const name = "A" + std::to_string(i + 1);
            if (velocities->QueryDoubleAttribute(name.c_str(), &value) == tinyxml2::XML_SUCCESS &&
                std::isfinite(value) && value > 0.0) {
                m_VelocityLimits[i] = value;
            }
        }
    }
}

// --- connection and states -------------------------------------------------

void HardwareProtocolFairino::Connect() { m_Connection->Connect(); }

void HardwareProtocolFairino::Disconnect() { m_Connection->Disconnect(); }

bool HardwareProtocolFairino::GetConnectionStatus() const {
    // The interface stays connected through a dropped link until Disconnect, so the outcome of the
    // last checked call has to be asked as well.
    return m_Connection->IsConnected() && !m_CommunicationError;
}

std::string HardwareProtocolFairino::GetConnectHeading() const {
    return m_Connection->IsConnected() ? std::string() : "Connecting to the cobot controller...";
}

// Answers an empty text when motion is allowed, otherwise the first reason that applies. The order
// runs from the most basic obstacle to the most specific one, so an unconnected cobot is not
// reported as one in error.
std::string HardwareProtocolFairino::GetMotionRefusal() const {
    if (!m_Connection->GetRobot().IsAvailable()) {
        return Fairino::FRRobotUnavailable::Reason;
    }
    if (!m_Connection->IsConnected()) {
        return "the cobot controller is not connected";
    }
    if (m_LinkLost) {
        return "the link to the cobot controller is lost";
    }
    if (m_DraggedMark) {
        return "the cobot is guided by hand (drag mode)";
    }
    // m_CobotError follows what the cobot reports now, m_ErrorLatched remembers an error until
    // ResetError. An error that has gone by itself therefore still blocks motion until the reset.
    if (!m_CobotError && !m_ErrorLatched) {
        return {};
    }
    // Main code 5 with sub code 2 reads as "5.2".
    std::string const code = std::to_string(m_ErrorMainCode) + "." + std::to_string(m_ErrorSubCode);
    return m_CobotError ? "the cobot reports error " + code : "the cobot reported error " + code + ", reset first";
}

Status::ModuleStates HardwareProtocolFairino::GetModuleStates() const {
    // Asked once for the whole list, so that all modules answer from the same connection state.
    bool const connected = GetConnectionStatus();
    std::lock_guard lock(listMutex);
    return CollectStates(
        [connected](HardwareModule const& module) { return connected ? module.GetState() : NotConnectedState(); });
}

// Each checked call overwrites the flag, so a success clears what an earlier call in the same
// cycle found. That is why SetJoints also collects failures in a LinkFailure.
void HardwareProtocolFairino::CheckAPIReturnCode(int code) { m_CommunicationError = IsCommunicationFailure(code); }

bool HardwareProtocolFairino::IsDragged() const {
    std::shared_ptr<Status::IHardwareState const> state;
    {
        // The lock covers only the copy of the pointer. The state object is const and is kept
        // alive by the copy, so it can be read after the list has changed.
        std::lock_guard lock(listMutex);
        if (robotAxes.empty()) {
            return false;
        }
        // The first joint speaks for all, because StampStates gives every module the same robot
        // state.
        state = robotAxes.front()->GetState();
    }
    auto const fairino = std::dynamic_pointer_cast<HardwareStateFairino const>(state);
    return fairino != nullptr && fairino->IsConnected() && fairino->IsDragged();
}

// --- commands --------------------------------------------------------------

void HardwareProtocolFairino::EnableMotors(bool enable) {
    if (!enable) {
        Log::addInfo("Fairino: Disabling motors");
        // Only withdraws the request. The servo mode itself is ended by ServoStep in a later
        // cycle, so the controller's servo calls stay within the cycle.
        m_MotionRequested = false;
        return;
    }
    // Checked before anything is sent, so a refused enable changes neither the cobot nor the
    // request.
    if (std::string const refusal = GetMotionRefusal(); !refusal.empty()) {
        Log::addWarn("Fairino: Can not enable motors, " + refusal);
        return;
    }
    Log::addInfo("Fairino: Enabling motors: the servo mode starts at the cobot's own joints");
    // The flag comes from the last state package. It is not set here after the call; the next
    // package that reports the cobot as enabled does that.
    if (!m_RobotEnabled) {
        Log::addInfo("Fairino: Robot is not enabled, enabling...");
        int const result = m_Connection->GetRobot().RobotEnable(1);
        if (result != 0) {
            Log::instance()->addInternal(Logging::LogLevel::ERROR, "Fairino: Could not enable robot: %s",
                                         TranslateFRAPIReturnCodes(result));
        }
    }
    // The servo mode starts in the cycle, once ServoStartAtActualJoints finds the set-points at
    // the cobot's joints.
    m_MotionRequested = true;
    // From here on SetDIO writes the requested outputs instead of following the controller's.
    // Disabling the motors does not take this back.
    m_OutputsActive = true;
}

// Both are needed: the servo mode may be running while the cobot has dropped its enable, and an
// enabled cobot does not follow set-points without the servo mode.
bool HardwareProtocolFairino::IsMotorsEnabled() { return m_ServoActive && m_RobotEnabled; }

void HardwareProtocolFairino::ResetError() {
    Log::addInfo("Fairino: Resetting errors");
    // A reset does not bring the motion back: EnableMotors has to be called again. Nothing is sent
    // to the controller here, and m_CobotError stays until the cobot itself reports no error.
    m_MotionRequested = false;
    m_ErrorLatched = false; // a cobot still in error sets it again in the next cycle
}

void HardwareProtocolFairino::CheckReferencingStatus() {
    // Declared before the lock, and so destroyed after the lock has been released.
    // AddExternalJoint and RemoveExternalJoint keep the same order.
    DeferredLog log;
    std::lock_guard lock(listMutex);
    // Looks at the external axes only, as the robot's own joints count as referenced from the
    // start. Without external axes the result is true.
    bool const allReferenced =
        std::all_of(externalAxes.begin(), externalAxes.end(), [](auto const& axis) { return axis->referenced.load(); });
    // Logs changes only, so the method may be called as often as needed.
    if (allReferenced == m_ReferencedMark) {
        return;
    }
    log.Info(allReferenced ? "Fairino: robot is referenced now" : "Fairino: robot is NOT referenced");
    m_ReferencedMark = allReferenced;
}

void HardwareProtocolFairino::ReferenceSingleJoint(std::shared_ptr<AxisModule>) {
    Log::addInfo("Fairino: Referencing for main axes is not possible, check the robot's manual.");
    Log::addInfo("Fairino: Referencing external axes is not implemented yet, please do this via the Fairino "
                 "software. Contact us if you need this feature.");
    CheckReferencingStatus();
}

// --- external axes ---------------------------------------------------------

void HardwareProtocolFairino::AddExternalJoint(ExternalAxis const& axis, int index) {
    std::string modeText;
    // An unsupported mode is reported but the axis is added all the same. ServoStep feeds
    // set-points only to axes in position mode and keeps the others at their reported position.
    switch (axis.jointMode) {
    case ExternalAxis::Position:
        modeText = "position";
        break;
    case ExternalAxis::Velocity:
        modeText = "velocity";
        Log::addError("Fairino: Adding external axis in velocity mode is not supported");
        break;
    case ExternalAxis::Torque:
        modeText = "torque";
        Log::addError("Fairino: Adding external axis in torque mode is not supported");
        break;
    default:
        break;
    }
    // Built and filled before the lock is taken, so the cycle misses as little as possible.
    auto module = std::make_shared<AxisModuleFairino>(CanId(static_cast<unsigned int>(axis.canId)));
    module->motionMode = AxisModule::MotionModeOf(axis.jointMode);
    module->gearScale = axis.gearScale;
    module->maxVelocity = axis.maxVelocity;

    DeferredLog log;
    std::lock_guard lock(listMutex);
    // Each axis stays at its own slot (E1 to E3 from 0), whichever slots
    // below it are configured; a negative index takes the slot after the
    // highest one.
    ExternalPlacement const place = PlaceExternalAxis(index);
    // Three outcomes follow: a free slot gets the new module, the same CAN id at the slot is
    // updated, and another id is replaced.
    if (!place.present) {
        log.Add(Logging::LogLevel::INFO, "   External Joint %d: Type %s", place.slot, modeText);
        InsertExternalAxis(place.slot, std::move(module));
        return;
    }
    auto& existing = externalAxes[*place.present];
    // The module already there stays, and with it its position, its referenced flag and its state;
    // the new one is dropped.
    if (existing->canId == module->canId) {
        log.Add(Logging::LogLevel::INFO, "   Updating External Joint %d: Type %s", place.slot, modeText);
        existing->motionMode = module->motionMode.load();
        existing->gearScale = module->gearScale.load();
        return;
    }
    log.Add(Logging::LogLevel::INFO, "   Replacing External Joint %d: Type %s", place.slot, modeText);
    // The replacement goes straight into the list entry of the old module, so it has to be given
    // its slot here.
    module->externalSlot = place.slot;
    existing = std::move(module);
}

void HardwareProtocolFairino::RemoveExternalJoint(int index) {
    DeferredLog log;
    std::lock_guard lock(listMutex);
    // The axis at slot `index` (the highest one for a negative index); a
    // free slot removes nothing.
    std::optional<std::size_t> const position = ExternalRemovalPosition(index);
    if (!position) {
        return;
    }
    log.Add(Logging::LogLevel::INFO, "Fairino: Removing external axis with ID %s",
            externalAxes[*position]->canId.ToString());
    // The entries behind it move up in the list, but each module carries its own slot, so E3 stays
    // E3 when E1 is removed.
    externalAxes.erase(externalAxes.begin() + static_cast<std::ptrdiff_t>(*position));
}

// --- the control cycle -----------------------------------------------------

void HardwareProtocolFairino::SetJoints(DataTypes::RobotState const& state) {
    // Without a connection the handle is not touched at all, as the attempt thread may be using
    // it.
    if (!m_Connection->IsConnected()) {
        return;
    }
    std::unique_lock lock(listMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        return; // a command changes the module lists: no exchange this cycle
    }
    unsigned int const robotAxisCount = GetRobotAxisCount();
    unsigned int const externalAxisCount = GetExternalAxisCount();

    // Collects the first communication failure of this cycle for UpdateLink at its end.
    LinkFailure failure;
    bool const stateRead = ReadRobotState(robotAxisCount, externalAxisCount, failure);

    Fairino::JointPos actual{};
    int const result = m_Connection->GetRobot().GetActualJointPosDegree(0, &actual);
    CheckAPIReturnCode(result);
    // Without the actual joints there is nothing to compare a target with, so neither the servo
    // step nor the IO exchange runs. The link is still judged, so that a loss is noticed in this
    // cycle.
    if (result != 0) {
        NoteFailure("Could not get actual joint positions ", result, failure);
        UpdateLink(failure);
        return;
    }
    // Matters only when the state could not be read: then joints that are all zero are no proof of
    // a real position, while a single value such as 12.5 is.
    bool anyNonZero = false;
    for (unsigned int i = 0; i < std::min(robotAxisCount, MaxRobotAxes); ++i) {
        robotAxes[i]->actualPosition = actual.jointsDeg[i];
        anyNonZero = anyNonZero || actual.jointsDeg[i] != 0.0;
    }
    // A controller that answered its state and its joints has reported
    // where the cobot stands, all zeros (the arm stretched) included.
    if (anyNonZero || stateRead) {
        SetPositionAvailable(true);
    }

    // Taken after ReadRobotState, which withdraws the request before it stamps the states and so
    // has already shown an end of its own. What is left to catch is an end during ServoStep: a
    // push, a target out of reach or a failed ServoJ.
    bool const servoBefore = m_ServoActive && m_MotionRequested;
    bool const exchanged = ServoStep(state, actual, robotAxisCount, externalAxisCount);
    if (stateRead && servoBefore && !(m_ServoActive && m_MotionRequested)) {
        // The servo mode ended in this step: the cycle reads the motors off
        // now, so that nothing moves the set-points on from the cobot's joints.
        StampStates(robotAxisCount, externalAxisCount);
    }
    // ServoStep answers false only when ServoJ failed; the IO exchange then waits for the next
    // cycle.
    if (exchanged) {
        SetDIO();
    }
    // Comes last, because it also looks at m_CommunicationError as the servo step left it.
    UpdateLink(failure);
}

void HardwareProtocolFairino::NoteFailure(char const* text, int code, LinkFailure& failure) {
    // Failures that do not concern the link are logged at once, in each cycle in which they occur.
    // Link failures are only noted, so that a dead link does not fill the log.
    if (!IsCommunicationFailure(code)) {
        Log::addError(std::string("Fairino: ") + text + TranslateFRAPIReturnCodes(code));
        return;
    }
    // The first failure is kept, as later ones in the cycle tend to follow from it. The pointer is
    // stored, not the text, so callers pass string literals.
    if (failure.call == nullptr) {
        failure.call = text;
        failure.code = code;
    }
}

void HardwareProtocolFairino::UpdateLink(LinkFailure const& failure) {
    if (failure.call != nullptr) {
        // Logs and withdraws the request only on the change to lost; further failing cycles pass
        // silently.
        if (!m_LinkLost) {
            m_LinkLost = true;
            m_MotionRequested = false; // the servo mode ends once the link is back
            Log::addError(std::string("Fairino: Lost the link to the cobot controller (") + failure.call +
                          TranslateFRAPIReturnCodes(failure.code) +
                          "); the motion ends, the motors stay off until they are enabled again");
        }
        return;
    }
    // A cycle without a noted failure is not enough: the last checked call, for instance a
    // ServoMoveEnd in the servo step, must not have failed on the link either.
    if (m_LinkLost && !m_CommunicationError) {
        m_LinkLost = false;
        Log::addInfo("Fairino: The link to the cobot controller is back; the motors stay off until they are enabled");
    }
}

// Called from SetJoints with listMutex held. On failure the last package, the states and the
// reported external positions stay, and the caller learns it from the result.
bool HardwareProtocolFairino::ReadRobotState(unsigned int robotAxisCount, unsigned int externalAxisCount,
                                             LinkFailure& failure) {
    Fairino::ROBOT_STATE_PKG package{};
    int const result = m_Connection->GetRobot().GetRobotRealTimeState(&package);
    CheckAPIReturnCode(result);
    if (result != 0) {
        NoteFailure("Could not get robot state: ", result, failure);
        return false; // the modules keep their states
    }
    // Remembered before the new value is stored, so that a cobot dropping its enable by itself
    // shows up as a change.
    bool const wasEnabled = m_RobotEnabled;
    m_RobotEnabled = package.enableState != 0;
    // Runs before the next two checks on purpose: an error already withdraws the request, so the
    // same stop is not reported again as a disabled or dragged cobot.
    CheckCobotError(package.mainCode, package.subCode, package.servoErrorCode);
    if (wasEnabled && !m_RobotEnabled && m_MotionRequested && m_ServoActive) {
        EndMotion("Fairino: The cobot disabled itself; the servo mode ends, the motors stay off until they are "
                  "enabled again");
    }
    // Drag mode guides the cobot's own joints; a protocol without them is not dragged.
    bool const dragged = robotAxisCount > 0 && package.robotState == HardwareStateFairino::DragMode;
    // Reacts to the start of the drag mode only. While it lasts, m_DraggedMark makes
    // GetMotionRefusal turn down a new enable.
    if (dragged && !m_DraggedMark && m_MotionRequested) {
        EndMotion("Fairino: The cobot is guided by hand (drag mode); the servo mode ends, the motors stay off until "
                  "they are enabled again");
    }
    m_DraggedMark = dragged;
    // Kept because SetJoints may stamp the states once more after the servo step, from the same
    // package.
    m_LastPackage = package;
    StampStates(robotAxisCount, externalAxisCount);
    for (unsigned int i = 0; i < std::min(robotAxisCount, MaxRobotAxes); ++i) {
        AxisModuleFairino& axis = *robotAxes[i];
        axis.boardTemperature = package.driverTemperatures[i];
        axis.protocolValues[0] = package.jointValues[i];
        axis.referenced = true;
        axis.ready = true;
    }
    // Stored for every external axis, with or without a module, since ServoStep sends a position
    // for free slots too and must repeat the real one.
    for (unsigned int k = 0; k < MaxExternalAxes; ++k) {
        m_ReportedExternal[k] = package.externalAxes[k].position;
    }
    // The controller reports external axis k + 1 for the axis at slot k; a
    // free slot has no module to take it.
    for (unsigned int k = 0; k < std::min(externalAxisCount, MaxExternalAxes); ++k) {
        AxisModuleFairino* const module = ExternalAt(static_cast<int>(k));
        if (module == nullptr) {
            continue;
        }
        auto const& reported = package.externalAxes[k];
        AxisModuleFairino& axis = *module;
        axis.actualPosition = reported.position;
        axis.referenced = reported.referenced != 0;
        axis.ready = reported.ready != 0;
    }
    return true;
}

// Gives each module a new const state object instead of changing the old one, so a reader that
// holds an earlier state is not disturbed. Needs listMutex held.
void HardwareProtocolFairino::StampStates(unsigned int robotAxisCount, unsigned int externalAxisCount) {
    Fairino::ROBOT_STATE_PKG const& package = m_LastPackage;
    // The flags are read once before the loops, so all modules stamped together agree even if a
    // command changes a flag meanwhile.
    bool const connected = GetConnectionStatus();
    bool const connecting = m_Connection->IsConnecting();
    bool const enabled = m_RobotEnabled;
    // A servo mode that is to end counts as ended: nothing is streamed any more.
    bool const servo = m_ServoActive && m_MotionRequested;
    // Everything but the extension axis error is common to all modules; the robot's own joints
    // pass 0 for it.
    auto const makeState = [&](int32_t extensionAxisErrorCode) {
        return std::make_shared<HardwareStateFairino const>(connected, connecting, enabled, servo, package.robotState,
                                                            package.mainCode, package.subCode, package.controllerValue,
                                                            package.servoErrorCode, extensionAxisErrorCode);
    };
    for (unsigned int i = 0; i < std::min(robotAxisCount, MaxRobotAxes); ++i) {
        robotAxes[i]->SetState(makeState(0));
    }
    for (unsigned int k = 0; k < std::min(externalAxisCount, MaxExternalAxes); ++k) {
        if (AxisModuleFairino* const module = ExternalAt(static_cast<int>(k)); module != nullptr) {
            module->SetState(makeState(package.externalAxes[k].errorCode));
        }
    }
}

void HardwareProtocolFairino::CheckCobotError(int32_t mainCode, int32_t subCode, int32_t servoErrorCode) {
    // The sub code alone makes no error: main 0, sub 7, servo 0 counts as none, while main 0 with
    // servo error 3 does.
    bool const error = mainCode != 0 || servoErrorCode != 0;
    if (!error) {
        // Clears only the live mark. m_ErrorLatched stays, so motion remains refused until
        // ResetError.
        if (m_CobotError) {
            m_CobotError = false;
            Log::addInfo("Fairino: The cobot reports no error any more");
        }
        return;
    }
    // Refreshed in every cycle with an error, so GetMotionRefusal names the latest code, although
    // the log has only the first one.
    m_ErrorMainCode = mainCode;
    m_ErrorSubCode = subCode;
    m_ErrorLatched = true;
    if (m_MotionRequested) {
        m_MotionRequested = false; // ends the servo mode in this cycle's servo step
    }
    if (!m_CobotError) {
        m_CobotError = true;
        Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                     "Fairino: The cobot reports error %d.%d (servo error %d); the motion ends, the "
                                     "motors stay off until a reset and an enable",
                                     mainCode, subCode, servoErrorCode);
    }
}


// Brings the servo mode in line with the request and then streams one target. The result tells
// SetJoints whether the IO exchange may follow: it is false only after a failed ServoJ, also true
// when nothing was streamed. Called with listMutex held.
bool HardwareProtocolFairino::ServoStep(DataTypes::RobotState const& state, Fairino::JointPos const& actual,
                                        unsigned int robotAxisCount, unsigned int externalAxisCount) {
    Fairino::FRRobot& robot = m_Connection->GetRobot();
    // Read once, so the start and the end below are decided on the same value even if a command
    // changes the request in between.
    bool const requested = m_MotionRequested;
    if (requested && !m_ServoActive) {
        if (!ServoStartAtActualJoints(state, actual, robotAxisCount, externalAxisCount)) {
            return true; // nothing streams in this cycle; the IO exchange goes on
        }
        int const result = robot.ServoMoveStart(m_ComType);
        if (result == 0) {
            m_ServoActive = true;
            Log::instance()->addInternal(Logging::LogLevel::INFO,
                                         "Fairino: Servo mode started at the cobot's joints %.2f %.2f %.2f %.2f %.2f %.2f",
                                         actual.jointsDeg[0], actual.jointsDeg[1], actual.jointsDeg[2],
                                         actual.jointsDeg[3], actual.jointsDeg[4], actual.jointsDeg[5]);
        } else {
            Log::instance()->addInternal(Logging::LogLevel::ERROR, "Fairino: Could not enable servo motion: %s",
                                         TranslateFRAPIReturnCodes(result));
            m_ServoActive = false;
            m_MotionRequested = false; // the motors must be switched on again
        }
    } else if (!requested && m_ServoActive) {
        // Cleared before the call, so the end is sent once, whatever the controller answers.
        m_ServoActive = false;
        int const result = robot.ServoMoveEnd(m_ComType);
        CheckAPIReturnCode(result);
        if (result != 0) {
            Log::instance()->addInternal(Logging::LogLevel::ERROR, "Fairino: Error while disabling servo motion: %s",
                                         TranslateFRAPIReturnCodes(result));
        }
    }
    if (!m_ServoActive) {
        // The next start must not be measured against targets of the last run.
        m_TargetsSent = 0;
        return true;
    }
    // The cobot stands where the last target sent it, within its tracking:
    // farther, something else moved it, and the set-points are not to pull
    // it back.
    if (m_TargetsSent > 0) {
        for (unsigned int i = 0; i < std::min(robotAxisCount, MaxRobotAxes); ++i) {
            // The allowance grows with the speed. If the last two targets were 10.0 and 10.4, the
            // step is 0.4 and the joint may be the follow tolerance plus 0.8 away from 10.4.
            double const step = std::fabs(m_LastTarget[i] - m_PreviousTarget[i]);
            double const apart = std::fabs(actual.jointsDeg[i] - m_LastTarget[i]);
            // Written as a negated comparison so that a value that is no number also ends the
            // motion.
            if (!(apart <= ServoFollowTolerance + 2.0 * step)) {
                char text[200];
                std::snprintf(text, sizeof text,
                              "Fairino: The cobot was moved away from its target (A%u %.2f away); the servo mode "
                              "ends, the motors stay off until they are enabled again",
                              i + 1, apart);
                EndMotion(text);
                // EndMotion only withdraws the request. The servo mode is ended right here, and
                // with the flag cleared the next cycle does not send a second end.
                m_ServoActive = false;
                m_TargetsSent = 0;
                int const result = robot.ServoMoveEnd(m_ComType);
                CheckAPIReturnCode(result);
                return true;
            }
        }
    }

    // Starts from the actual joints, so joints that have no axis module are told to stay where
    // they are.
    Fairino::JointPos target = actual;
    for (unsigned int i = 0; i < std::min(robotAxisCount, MaxRobotAxes); ++i) {
        target.jointsDeg[i] = static_cast<double>(state.posJointSetPoint[i]);
    }
    // Nor does the next target ask for more than a cycle's reach from where
    // the cobot stands (a push within the follow tolerance).
    for (unsigned int i = 0; i < std::min(robotAxisCount, MaxRobotAxes); ++i) {
        // The limit is per second and the cycle time in milliseconds: 180 per second at 8 ms gives
        // a reach of 1.44 per cycle.
        double const reach = m_VelocityLimits[i] * m_CycleTimeMs / 1000.0;
        double const apart = std::fabs(target.jointsDeg[i] - actual.jointsDeg[i]);
        // A joint without a configured limit has a reach of 0 and is not checked here.
        if (reach > 0.0 && !(apart <= ServoReachShare * reach)) {
            char text[240];
            std::snprintf(text, sizeof text,
                          "Fairino: The cobot stands A%u %.2f away from its next target, beyond one cycle's reach "
                          "(%.2f); the servo mode ends, the motors stay off until they are enabled again",
                          i + 1, apart, reach);
            EndMotion(text);
            m_ServoActive = false;
            m_TargetsSent = 0;
            int const result = robot.ServoMoveEnd(m_ComType);
            CheckAPIReturnCode(result);
            return true;
        }
    }
    // Written only after every joint has passed both checks, so the modules never show a target
    // that was turned down.
    for (unsigned int i = 0; i < std::min(robotAxisCount, MaxRobotAxes); ++i) {
        robotAxes[i]->targetPosition = target.jointsDeg[i];
    }
    Fairino::ExaxisPos external{};
    for (unsigned int k = 0; k < StreamedExternalAxes; ++k) {
        // Null for a free slot and for one beyond the configured axes; both fall into the branch
        // that repeats the reported position.
        AxisModuleFairino* const axis = k < externalAxisCount ? ExternalAt(static_cast<int>(k)) : nullptr;
        if (axis != nullptr && axis->motionMode == AxisModule::MotionModePosition) {
            // The external set-points follow the robot's own in the array: E1 is at MaxRobotAxes,
            // E2 one behind it.
            external.positions[k] = static_cast<double>(state.posJointSetPoint[MaxRobotAxes + k]);
            axis->targetPosition = external.positions[k];
        } else {
            external.positions[k] = m_ReportedExternal[k]; // holds its position
        }
    }
    // The position after the streamed ones has no set-point in the robot state, so it goes back as
    // the controller reported it.
    external.positions[StreamedExternalAxes] = m_ReportedExternal[StreamedExternalAxes];

    // ServoJ gets the period in seconds: a cycle of 8 ms becomes 0.008.
    float const periodS = static_cast<float>(m_CycleTimeMs / 1000.0);
    int const result = robot.ServoJ(&target, &external, 0.0f, 0.0f, periodS, 0.0f, 0.0f, 0, m_ComType);
    if (result != 0) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Fairino: Could not set target position: %s",
                                     TranslateFRAPIReturnCodes(result));
        CheckAPIReturnCode(result);
        Log::instance()->addInternal(
            Logging::LogLevel::DEBUG, "Fairino: Offsets: %.2f %.2f %.2f %.2f %.2f %.2f",
            target.jointsDeg[0] - actual.jointsDeg[0], target.jointsDeg[1] - actual.jointsDeg[1],
            target.jointsDeg[2] - actual.jointsDeg[2], target.jointsDeg[3] - actual.jointsDeg[3],
            target.jointsDeg[4] - actual.jointsDeg[4], target.jointsDeg[5] - actual.jointsDeg[5]);
        // m_ServoActive stays set on purpose: request off and servo on is what makes the next
        // servo step send ServoMoveEnd.
        m_MotionRequested = false; // the next cycle ends the servo mode
        return false;
    }
    CheckAPIReturnCode(result);
    for (unsigned int i = 0; i < std::min(robotAxisCount, MaxRobotAxes); ++i) {
        // For the first target of a run both values are the same, so its step is 0 and only the
        // plain follow tolerance applies in the next cycle.
        m_PreviousTarget[i] = m_TargetsSent > 0 ? m_LastTarget[i] : target.jointsDeg[i];
        m_LastTarget[i] = target.jointsDeg[i];
    }
    ++m_TargetsSent;
    return true;
}

// Ends the motion for a reason the user has to see. It leaves m_ServoActive alone: ServoStep ends
// the servo mode itself after the call, and after a call from ReadRobotState the following servo
// step does it.
void HardwareProtocolFairino::EndMotion(std::string const& why) {
    m_MotionRequested = false;
    Log::addError(why);
    // Drops the first word, so "Fairino: The cobot ..." is shown as "The cobot ...". A text
    // without a blank is shown whole, because npos + 1 wraps to 0.
    StateSingleton::DisplayAndServerSetMessage(why.substr(why.find(' ') + 1));
    // Takes the set-points to where the cobot stands now, so a later enable does not start from
    // the old target.
    RequestSetPointsFromPosition();
}

// Lets the servo mode start only when the set-points match the cobot, as the first target would
// otherwise ask for a jump. While they differ it requests the match and answers false, so that
// ServoStep tries again in the next cycle.
bool HardwareProtocolFairino::ServoStartAtActualJoints(DataTypes::RobotState const& state,
                                                       Fairino::JointPos const& actual, unsigned int robotAxisCount,
                                                       unsigned int externalAxisCount) {
    // Only the largest offset decides; the axis name is kept with it for the log.
    double largest = 0.0;
    std::string axisName;
    for (unsigned int i = 0; i < std::min(robotAxisCount, MaxRobotAxes); ++i) {
        double const offset = std::fabs(static_cast<double>(state.posJointSetPoint[i]) - actual.jointsDeg[i]);
        if (!(offset <= largest)) { // a set-point that is no number counts as far
            largest = offset;
            axisName = "A" + std::to_string(i + 1);
        }
    }
    // Compares just the axes that ServoStep will feed with set-points. The others are sent their
    // reported position and can not jump.
    for (unsigned int k = 0; k < StreamedExternalAxes && k < externalAxisCount; ++k) {
        AxisModuleFairino const* const axis = ExternalAt(static_cast<int>(k));
        if (axis == nullptr || axis->motionMode != AxisModule::MotionModePosition) {
            continue;
        }
        double const offset =
            std::fabs(static_cast<double>(state.posJointSetPoint[MaxRobotAxes + k]) - m_ReportedExternal[k]);
        if (!(offset <= largest)) {
            largest = offset;
            axisName = "E" + std::to_string(k + 1);
        }
    }
    if (largest <= ServoStartTolerance) {
        // Reset on success and on refusal, so the next start has its full number of waiting
        // cycles.
        m_StartWaits = 0;
        return true;
    }
    // Tested before the counter goes up: with a limit of 3, three cycles ask for the set-points
    // and the fourth one refuses.
    if (m_StartWaits >= ServoStartWaitCycles) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                     "Fairino: Servo start refused: the set-point of %s stays %.2f away from the "
                                     "cobot's joints",
                                     axisName, largest);
        m_StartWaits = 0;
        m_MotionRequested = false; // the motors must be switched on again
        return false;
    }
    // Logged in the first waiting cycle only.
    if (m_StartWaits == 0) {
        Log::instance()->addInternal(Logging::LogLevel::INFO,
                                     "Fairino: The set-point of %s is %.2f away from the cobot's joints: the "
                                     "set-points take the cobot's joints before the servo mode starts",
                                     axisName, largest);
    }
    ++m_StartWaits;
    // Repeated in every waiting cycle, until the set-points have arrived at the joints or the wait
    // is over.
    RequestSetPointsFromPosition();
    return false;
}

void HardwareProtocolFairino::GetJoints(DataTypes::RobotState* state) {
    std::unique_lock lock(listMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        return; // a command changes the module lists; the state keeps the last positions
    }
    // Bounded by MaxRobotAxes, because the external positions begin right after that many entries.
    for (std::size_t i = 0; i < std::min<std::size_t>(robotAxes.size(), MaxRobotAxes); ++i) {
        state->posJointCurrent[i] = static_cast<float>(robotAxes[i]->actualPosition);
    }
    for (std::size_t i = 0; i < externalAxes.size(); ++i) {
        // The list index is not the slot: with E1 free and E2 configured, entry 0 has slot 1 and
        // belongs at MaxRobotAxes + 1. Slots from StreamedExternalAxes on have no place in the
        // state.
        auto const slot = static_cast<std::size_t>(ExternalSlotAt(i));
        if (slot < StreamedExternalAxes) {
            state->posJointCurrent[MaxRobotAxes + slot] = static_cast<float>(externalAxes[i]->actualPosition);
        }
    }
}

// --- digital IO --------------------------------------------------------------

void HardwareProtocolFairino::SetDigitalOutputs(bool const (&outputs)[64]) {
    // Only the images change here; SetDIO carries them to the controller in the cycle. As long as
    // the outputs are not active, SetDIO replaces the images with the controller's outputs, so a
    // request made then does not last.
    std::unique_lock lock(m_IOLock);
    for (unsigned int c = 0; c < DigitalChannels; ++c) {
        uint32_t const bit = 1u << c;
        m_OutputImage = outputs[c] ? (m_OutputImage | bit) : (m_OutputImage & ~bit);
    }
    for (unsigned int t = 0; t < ToolChannels; ++t) {
        // Tool channels have an image of their own that starts at bit 0: output ToolChannelOffset
        // + 1 becomes bit 1.
        uint32_t const bit = 1u << t;
        m_ToolOutputImage = outputs[ToolChannelOffset + t] ? (m_ToolOutputImage | bit) : (m_ToolOutputImage & ~bit);
    }
}

void HardwareProtocolFairino::GetDigitalInputs(bool (&inputs)[64]) const {
    // Readers share the lock and wait only for a writer, which is SetDigitalOutputs or SetDIO.
    std::shared_lock lock(m_IOLock);
    // Channels that belong to neither the controller nor the tool read as false.
    std::fill(std::begin(inputs), std::end(inputs), false);
    for (unsigned int c = 0; c < DigitalChannels; ++c) {
        inputs[c] = (m_InputImage >> c) & 1u;
    }
    for (unsigned int t = 0; t < ToolChannels; ++t) {
        inputs[ToolChannelOffset + t] = (m_ToolInputImage >> t) & 1u;
    }
}

void HardwareProtocolFairino::SetDIO() {
    Fairino::FRRobot& robot = m_Connection->GetRobot();
    // Held over all controller calls of the exchange, so a request or a read of the inputs waits
    // until the images are consistent again.
    std::unique_lock lock(m_IOLock);

    uint8_t high = 0;
    uint8_t low = 0;
    uint32_t actualOutputs = 0;
    if (int const result = robot.GetDO(&high, &low); result == 0) {
        // The two bytes form one word with channel 0 in the lowest bit: high 1 and low 3 give 259,
        // which is channels 0, 1 and 8.
        actualOutputs = static_cast<uint32_t>(high) * 256u + low;
    } else {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Fairino: Could not get digital outputs: %s",
                                     TranslateFRAPIReturnCodes(result));
    }
    uint8_t tool = 0;
    uint32_t actualToolOutputs = 0;
    if (int const result = robot.GetToolDO(&tool); result == 0) {
        // Keeps the two lowest bits; the rest of the byte must not reach the tool image.
        actualToolOutputs = tool & 0x3u;
    } else {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Fairino: Could not get tool digital outputs: %s",
                                     TranslateFRAPIReturnCodes(result));
    }

    // Following keeps the images at the outputs that were read, so the switch to active in
    // EnableMotors changes no output until a request differs.
    if (!m_OutputsActive) {
        // The controller's outputs stay; the system's requests follow them.
        m_OutputImage = actualOutputs;
        m_ToolOutputImage = actualToolOutputs;
    } else {
        for (unsigned int c = 0; c < DigitalChannels; ++c) {
            // Only channels that differ cost a call: wanted 0101 against actual 0100 sets channel
            // 0 alone. A write that failed still differs in the next cycle and is sent again.
            uint32_t const wanted = (m_OutputImage >> c) & 1u;
            if (wanted == ((actualOutputs >> c) & 1u)) {
                continue;
            }
            if (int const result = robot.SetDO(static_cast<int>(c), static_cast<uint8_t>(wanted), 0, 1); result != 0) {
                Log::instance()->addInternal(Logging::LogLevel::ERROR, "Fairino: Could not set digital outputs: %s",
                                             TranslateFRAPIReturnCodes(result));
            }
        }
        // The same comparison for the tool outputs, against their own image.
        for (unsigned int t = 0; t < ToolChannels; ++t) {
            uint32_t const wanted = (m_ToolOutputImage >> t) & 1u;
            if (wanted == ((actualToolOutputs >> t) & 1u)) {
                continue;
            }
            if (int const result = robot.SetToolDO(static_cast<int>(t), static_cast<uint8_t>(wanted), 0, 1);
                result != 0) {
                Log::instance()->addInternal(Logging::LogLevel::ERROR, "Fairino: Could not set digital outputs: %s",
                                             TranslateFRAPIReturnCodes(result));
            }
        }
    }

    // One call per channel. A failed read leaves the bit of that channel at its last value while
    // the other channels are still updated.
    for (unsigned int c = 0; c < DigitalChannels; ++c) {
        uint8_t value = 0;
        if (int const result = robot.GetDI(static_cast<int>(c), 1, &value); result == 0) {
            uint32_t const bit = 1u << c;
            m_InputImage = value != 0 ? (m_InputImage | bit) : (m_InputImage & ~bit);
        } else {
            Log::instance()->addInternal(Logging::LogLevel::ERROR, "Fairino: Could not get digital inputs: %s",
                                         TranslateFRAPIReturnCodes(result));
        }
    }
    // Tool inputs go into a separate image; GetDigitalInputs moves them to their system channels.
    for (unsigned int t = 0; t < ToolChannels; ++t) {
        uint8_t value = 0;
        if (int const result = robot.GetToolDI(static_cast<int>(t), 1, &value); result == 0) {
            uint32_t const bit = 1u << t;
            m_ToolInputImage = value != 0 ? (m_ToolInputImage | bit) : (m_ToolInputImage & ~bit);
        } else {
            Log::instance()->addInternal(Logging::LogLevel::ERROR, "Fairino: Could not get tool digital inputs: %s",
                                         TranslateFRAPIReturnCodes(result));
        }
    }
}

// --- return codes ------------------------------------------------------------

std::string HardwareProtocolFairino::TranslateFRAPIReturnCodes(int code) {
    // Static, so the table is built once at the first call and shared by all later ones.
    static std::map<int, char const*> const texts = {
        {-16, "socket receive failed"},
        {-15, "socket send failed"},
        {-14, "could not open file"},
        {-13, "file too large"},
        {-12, "file upload failed"},
        {-11, "invalid file name"},
        {-10, "write failed during file download"},
        {-9, "check failed during file download"},
        {-8, "file download failed"},
        {-7, "file upload failed"},
        {-6, "could not save file, path not found"},
        {-5, "Lua file not found"},
        {-4, "XMLRPC interface execution failed, please contact after-sales engineer"},
        {-3, "XMLRPC communication failed, please check the network connection"},
        {-2, "socket communication failed"},
        {-1, "other error"},
        {0, "success"},
        {3, "incorrect parameter number"},
        {4, "parameter value out of range"},
        {8, "failed to open TPD file"},
        {14, "execution failed"},
        {18, "program is running"},
        {25, "calculation failed"},
        {28, "inverse kinematics computation failed"},
        {29, "joint value exceeded"},
        {30, "non-resettable fault, please power-cycle the control box"},
        {33, "external axis configuration failure"},
        {34, "incorrect workpiece number"},
        {36, "filename too long"},
        {38, "singularity"},
        {41, "external axis homing failed"},
        {45, "external axis does not activate"},
        {46, "external axis calibration needed"},
        {47, "failed to configure external axis"},
        {48, "timeout during configuration of external axis"},
        {52, "synchronization function cannot be performed in a single step"},
        {64, "could not queue commands"},
        {66, "middle point 1 of circle is incorrect"},
        {67, "middle point 2 of circle is incorrect"},
        {68, "middle point 3 of circle is incorrect"},
        {69, "middle point of the arc is incorrect"},
        {70, "target point of the arc is incorrect"},
        {73, "invalid gripper motion"},
        {74, "incorrect linear motion target point"},
        {75, "channel error"},
        {76, "wait timed out"},
        {82, "incorrect TPD command point"},
        {83, "incorrect TPD tool number"},
        {94, "incorrect command point"},
        {99, "safety stop"},
        {108, "incorrect spiral start point"},
        {112, "target pose can not be reached"},
        {130, "point table does not exist"},
    };
    auto const found = texts.find(code);
    // A code that is not in the table keeps its number: 5 gives "unknown error 5".
    return found != texts.end() ? found->second : "unknown error " + std::to_string(code);
}

} // namespace Tarvik::Hardware
