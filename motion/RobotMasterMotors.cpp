// Motors, brake, reset and the target states of the digital outputs.

#include "motion/RobotMaster.h"

#include "state/StateSingleton.h"
#include "foundation/Log.h"
#include "navigation/NavigationMaster.h"

#include <thread>

namespace Tarvik {

namespace {

void ApplyTargets(std::atomic<DOutTargetState> const (&targets)[RobotMaster::DigitalOutputCount], bool (&outputs)[64]) {
    for (int i = 0; i < RobotMaster::DigitalOutputCount; ++i) {
        if (targets[i] == DOutTargetState::True) {
            outputs[i] = true;
        } else if (targets[i] == DOutTargetState::False) {
            outputs[i] = false;
        }
    }
}

void Show(std::string const& text) { StateSingleton::DisplayAndServerSetMessage(text); }

} // namespace

bool RobotMaster::IsEnableAllowed() const {
    if (eStopDInChannel < 0 || simulation) {
        return true;
    }
    return eStopLastLevel && clock() - eStopChangeTime >= std::chrono::milliseconds(eStopDelayMs);
}

void RobotMaster::EnableMotors(bool enable) {
    if (HandedToCycle("EnableMotors", [&] { RobotMaster::EnableMotors(enable); })) {
        return;
    }
    if (enable && HoldUntilMeasured(m_HeldEnable, "enable motors")) {
        return;
    }
    if (!enable) {
        // The disable comes after an enable still held: the later request wins.
        m_HeldEnable = false;
        m_HeldResetEnable = false;
    }
    hardwareBusy = true;
    RestHardware(std::chrono::milliseconds(20));
    auto const enableModules = [enable](Hardware::HardwareProtocol& protocol) { protocol.EnableMotors(enable); };
    if (enable) {
        if (std::string const bus = GetBusRefusal(); !bus.empty()) {
            Log::addWarn("RobotMaster: Can not enable motors, " + bus);
            RestHardware(std::chrono::milliseconds(1));
        } else if (!GetMotionRefusal().empty()) {
            // The protocol cannot enable now (a cobot without its controller,
            // or one that reports an error) and says why itself.
            TalkToHardware(enableModules, std::chrono::milliseconds(1));
        } else if (!jointsMeasured) {
            Log::addWarn("RobotMaster: Can not enable motors, the joints are not measured yet");
            RestHardware(std::chrono::milliseconds(1));
        } else if (jointsLost) {
            Log::addWarn("RobotMaster: Can not enable motors after the joints were lost, reset first");
            RestHardware(std::chrono::milliseconds(1));
        } else if (IsEnableAllowed()) {
            Log::addInfo("RobotMaster: Enabling Motors");
            // The drives are enabled where they stand: whatever happened
            // while they were disabled, the first set-point is their position
            // (drives already enabled and following keep their set-points).
            if (!hardwareProtocol->IsMotorsEnabled()) {
                ResetVelocities();
                TakeMeasuredJointsAsSetPoints();
            }
            TalkToHardware(enableModules, std::chrono::milliseconds(1));
            SetBrake(true, false);
            enabledTime = clock();
        } else {
            Log::addWarn("RobotMaster: Can not enable motors, e-stop is detected!");
            RestHardware(std::chrono::milliseconds(1));
        }
    } else {
        Log::addInfo("RobotMaster: Disabling Motors");
        ResetVelocities();
        SetBrake(false, false);
        TalkToHardware(enableModules, std::chrono::milliseconds(1));
    }
    hardwareBusy = false;
}

void RobotMaster::SetBrake(bool release, bool immediately) {
    if (HandedToCycle("SetBrake", [&] { RobotMaster::SetBrake(release, immediately); })) {
        return;
    }
    if (brakeDOutChannel < 0 || brakeDOutChannel >= DigitalOutputCount) {
        return;
    }
    bool& output = workingState.digitalOutputs[brakeDOutChannel];
    if (release && immediately) {
        if (!output) {
            Log::addInfo("Releasing brake");
            output = true;
        } else {
            Log::addDebug("Brake is already released");
        }
    } else if (release) {
        if (!output) {
            Log::instance()->addInternal(Logging::LogLevel::INFO, "Releasing brake in %d ms", brakeDelayMs);
            brakeReleaseRequest = clock();
            brakeReleasePending = true;
        } else {
            Log::addDebug("Brake is already released (delayed release)");
        }
    } else {
        if (output) {
            Log::addInfo("Applying brake");
        } else {
            Log::addDebug("Applying brake (is already applied)");
        }
        output = false;
        brakeReleasePending = false;
    }
}

void RobotMaster::Reset() {
    if (HandedToCycle("Reset", [&] { RobotMaster::Reset(); })) {
        return;
    }
    if (HoldUntilMeasured(m_HeldReset, "reset")) {
        return;
    }
    Log::addInfo("RobotMaster: Resetting Joints");
    if (ipo.stopOnError) {
        ipo.ErrorState(Programs::IPO::USER, false, "");
    } else {
        // A pause that tells why (the error callback learns of no stop).
        ipo.Pause(Programs::IPO::USER, "Reset");
    }
    ResetVelocities();
    hardwareBusy = true;
    RestHardware(std::chrono::milliseconds(20));
    referenceAllRunning = false;

    TakeMeasuredJointsAsSetPoints();
    jointsLost = jointsLost && !jointsMeasured;
    if (platformKinematic != nullptr) {
        // The wheels' set-points start where the wheels are, and the first
        // reconstruction step after the reset is zero.
        platformKinematic->wheelPositionsValid = true;
        platformKinematic->ResetLastJoints(workingState.platformJointCurrent);
        for (int i = 0; i < DataTypes::RobotState::PlatformAxisCount; ++i) {
            workingState.platformJointSetPoint[i] = workingState.platformJointCurrent[i];
        }
    }
    if (kinematic->tool != nullptr) {
        kinematic->tool->SetHWPosition(workingState.toolCurrent[0]);
    }
    hardwareProtocol->GetJoints(&workingState);
    TalkToHardware([](Hardware::HardwareProtocol& protocol) { protocol.ResetError(); }, std::chrono::milliseconds(1));
    if (platformKinematic != nullptr && !Navigation::NavigationMaster::m_Instance.slamActive) {
        ResetPlatformOdometry();
    }
    ApplyTargets(dOutResetStates, workingState.digitalOutputs);
    SetBrake(false, false);
    Log::addInfo("RobotMaster: Resetting DOuts on reset");
    hardwareBusy = false;
}

void RobotMaster::TakeMeasuredJointsAsSetPoints() {
    // While nothing has been measured (the bus not yet connected) the
    // set-points and the model stay where they are, or the arm would be sent
    // to the protocol's zeros once the bus comes up. (Before the first cycle
    // the set-points may still be in the model's internal form, which only
    // the cycle turns back into joints.)
    bool const measured = jointsMeasured;
    if (measured) {
        for (int i = 0; i < 6; ++i) {
            workingState.posJointSetPoint[i] = workingState.posJointCurrent[i];
        }
    } else {
        Log::addInfo("RobotMaster: No joints measured yet, the set-points stay");
    }
    unsigned const externalCount = hardwareProtocol->GetExternalAxisCount();
    for (unsigned i = 0; i < 3; ++i) {
        std::shared_ptr<Hardware::AxisModule> const axis =
            i < externalCount ? hardwareProtocol->GetExternalAxis(i) : nullptr;
        bool const velocityMode = axis != nullptr && axis->motionMode == Hardware::AxisModule::MotionModeVelocity;
        if (velocityMode) {
            workingState.posJointSetPoint[6 + i] = 0.0f;
        } else if (measured) {
            workingState.posJointSetPoint[6 + i] = workingState.posJointCurrent[6 + i];
        }
    }
    jogAccelControlJoint.Reset();
    jogAccelControlCart.Reset();
    if (!measured) {
        return;
    }
    kinematic->ResetLastJoints(workingState.posJointSetPoint);
    try {
        kinematic->SetJoints(workingState.posJointSetPoint, false);
    } catch (std::exception const& e) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Error: Could not set joints during Reset: %s",
                                     std::string(e.what()));
    }
}

void RobotMaster::DOutResetOnReset() {
    ApplyTargets(dOutResetStates, workingState.digitalOutputs);
    SetBrake(false, false);
}

void RobotMaster::DOutResetOnError(bool applyBrake) {
    ApplyTargets(dOutErrorStates, workingState.digitalOutputs);
    if (applyBrake) {
        SetBrake(false, false);
    }
}

void RobotMaster::ResetEnableMotors() {
    if (HandedToCycle("ResetEnableMotors", [&] { RobotMaster::ResetEnableMotors(); })) {
        return;
    }
    if (HoldUntilMeasured(m_HeldResetEnable, "enable motors")) {
        return;
    }
    if (IsHardwareInError() || jointsLost) {
        Reset();
    }
    EnableMotors(true);
}

std::string RobotMaster::GetJointsRefusal() const {
    if (std::string bus = GetBusRefusal(); !bus.empty()) {
        return bus;
    }
    // A protocol that cannot move at all (a cobot without its controller)
    // says why itself when asked.
    if (jointsEverMeasured || !GetMotionRefusal().empty()) {
        return {};
    }
    return "the joints are not measured yet";
}

std::string RobotMaster::WaitForMeasuredJoints() {
    if (!OnCycle()) {
        // Nothing comes of waiting once the bus is known to be down.
        auto const start = std::chrono::steady_clock::now();
        while (!jointsEverMeasured && GetBusRefusal().empty() && GetMotionRefusal().empty() &&
               std::chrono::steady_clock::now() - start < jointsWaitLimit.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return GetJointsRefusal();
}

bool RobotMaster::HoldUntilMeasured(bool& held, char const* what) {
    // Until the joints were first measured the protocol reports its zeros,
    // and the set-points and the model hold the home position (before the
    // first cycle in the model's internal form): a reset or an enable then
    // would start the arm from positions no drive reported.
    if (jointsEverMeasured || !GetMotionRefusal().empty()) {
        // A protocol that cannot move at all (a cobot without its
        // controller) says why itself when asked.
        return false;
    }
    if (std::string const bus = GetBusRefusal(); !bus.empty()) {
        Log::addWarn(std::string("RobotMaster: Can not ") + what + ", " + bus);
        return true;
    }
    if (!m_HeldReset && !m_HeldEnable && !m_HeldResetEnable) {
        m_HeldSince = clock();
    }
    if (!held) {
        held = true;
        Log::addInfo(std::string("RobotMaster: The joints are not measured yet, the ") +
                     (&held == &m_HeldReset ? "reset" : "enable") + " waits for them");
    }
    return true;
}

void RobotMaster::RunHeldRequests() {
    if (!m_HeldReset && !m_HeldEnable && !m_HeldResetEnable) {
        return;
    }
    bool const reset = m_HeldReset;
    bool const enable = m_HeldEnable;
    bool const resetEnable = m_HeldResetEnable;
    if (jointsMeasured) {
        m_HeldReset = false;
        m_HeldEnable = false;
        m_HeldResetEnable = false;
        Log::addInfo("RobotMaster: The joints are measured, the requests that waited for them are carried out");
        if (reset) {
            Reset();
        }
        if (resetEnable) {
            ResetEnableMotors();
        } else if (enable) {
            EnableMotors(true);
        }
        return;
    }
    std::string const bus = GetBusRefusal();
    if (bus.empty() && clock() - m_HeldSince < jointsWaitLimit.load()) {
        return;
    }
    m_HeldReset = false;
    m_HeldEnable = false;
    m_HeldResetEnable = false;
    std::string const reason = bus.empty() ? std::string("the joints are not measured yet") : bus;
    if (reset) {
        Log::addWarn("RobotMaster: Can not reset, " + reason);
    }
    if (enable || resetEnable) {
        Log::addWarn("RobotMaster: Can not enable motors, " + reason);
    }
}

bool RobotMaster::IsHardwareInError() const {
    try {
        auto const merged = workingState.moduleStates.Merge();
        return merged != nullptr && merged->IsError();
    } catch (std::exception const&) {
        // States of different families cannot be merged; then any error counts.
    }
    Hardware::Status::ModuleStates const& states = workingState.moduleStates;
    for (auto const* list :
         {&states.robotAxes, &states.externalAxes, &states.toolAxes, &states.platformAxes, &states.ioModules}) {
        for (auto const& state : *list) {
            if (state != nullptr && state->IsError()) {
                return true;
            }
        }
    }
    return false;
}

void RobotMaster::AlignMotors() {
    if (HandedToCycle("AlignMotors", [&] { RobotMaster::AlignMotors(); })) {
        return;
    }
    hardwareBusy = true;
    Show("Aligning Motors");
    RestHardware(std::chrono::milliseconds(50));
    TalkToHardware([](Hardware::HardwareProtocol& protocol) { protocol.AlignMotors(); }, std::chrono::milliseconds(50));
    hardwareBusy = false;
}

void RobotMaster::ResetAllJointsToZero() {
    if (HandedToCycle("ResetAllJointsToZero", [&] { RobotMaster::ResetAllJointsToZero(); })) {
        return;
    }
    Show("Set Joints to Zero..");
    hardwareBusy = true;
    RestHardware(std::chrono::milliseconds(20));

    // The set-points and the pose; the modules are told in one command below.
    std::fill(std::begin(workingState.posJointSetPoint), std::end(workingState.posJointSetPoint), 0.0f);
    std::fill(std::begin(workingState.platformJointSetPoint), std::end(workingState.platformJointSetPoint), 0.0f);
    workingState.posCartRobot(0, 3) = 0.0f;
    workingState.posCartRobot(1, 3) = 0.0f;
    workingState.a = 0.0f;
    TalkToHardware(
        [this](Hardware::HardwareProtocol& protocol) {
            protocol.EnableMotors(false);
            sleepFor(std::chrono::milliseconds(2));
            unsigned const robotAxes = protocol.GetRobotAxisCount();
            for (unsigned i = 0; i < robotAxes; ++i) {
                protocol.SetToZeroPos(protocol.GetRobotAxis(i));
            }
            // E1 to E3 have their own slots 6 to 8 whatever the number of robot axes.
            unsigned const externalAxes = protocol.GetExternalAxisCount();
            for (unsigned k = 0; k < externalAxes; ++k) {
                if (auto axis = protocol.GetExternalAxis(k)) {
                    protocol.SetToZeroPos(std::move(axis));
                }
            }
            protocol.SetPlatformJointsToZeroPos();
            protocol.ResetError();
        },
        std::chrono::milliseconds(1));
    hardwareBusy = false;
}

} // namespace Tarvik
