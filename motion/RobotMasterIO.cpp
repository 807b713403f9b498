// Digital outputs and inputs, global signals, override, external-axis
// velocities, the gripper target, the position interface and the position log.

#include "motion/RobotMaster.h"

#include "foundation/Log.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace Tarvik {

// If HandedToCycle answers true, this call ends and the lambda carries the work. The lambda
// borrows the parameters by reference, so it is valid only until this method returns. The
// qualified name calls this very implementation, even for a virtual method. The setters below use
// the same pattern.
void RobotMaster::SetOverride(float percent) {
    if (HandedToCycle("SetOverride", [&] { RobotMaster::SetOverride(percent); })) {
        return;
    }
    // std::clamp would let a NaN through, since both of its comparisons with it are false.
    // Infinities are refused here too instead of ending up as 0 or 100.
    if (!std::isfinite(percent)) {
        return; // not a percentage: the override stays
    }
    // A running program motion follows the new value along the ramp of its
    // playback rate, not within one cycle.
    velocityOverride = std::clamp(percent, 0.0f, 100.0f);
}

void RobotMaster::SetManualDOut(int index, bool state) {
    if (HandedToCycle("SetManualDOut", [&] { RobotMaster::SetManualDOut(index, state); })) {
        return;
    }
    if (index >= 0 && index < DigitalOutputCount) {
        workingState.digitalOutputs[index] = state;
    }
}

// An index out of range reads as false, the same answer as for an output that is off. The range
// tests come first, so && keeps such an index away from the array.
bool RobotMaster::GetDOut(int index) const {
    return index >= 0 && index < DigitalOutputCount && workingState.digitalOutputs[index];
}

void RobotMaster::SetSimulatedDIn(int index, bool state) {
    if (HandedToCycle("SetSimulatedDIn", [&] { RobotMaster::SetSimulatedDIn(index, state); })) {
        return;
    }
    if (!simulation) {
        Log::addWarn("Tried to set digital input. This is only allowed in simulation mode.");
        return;
    }
    if (index >= 0 && index < DataTypes::RobotState::DigitalIOCount) {
        workingState.digitalInputs[index] = state;
    }
}

void RobotMaster::SetGlobalSignal(int index, bool state) {
    if (HandedToCycle("SetGlobalSignal", [&] { RobotMaster::SetGlobalSignal(index, state); })) {
        return;
    }
    if (index >= 0 && index < DataTypes::RobotState::GlobalSignalCount) {
        workingState.globalSignals[index] = state;
    }
}

bool RobotMaster::GetGlobalSignal(int index) const {
    return index >= 0 && index < DataTypes::RobotState::GlobalSignalCount && workingState.globalSignals[index];
}

namespace {

// The velocity of an external axis, bounded by its maximum joint velocity.
void SetExternalVelocity(RobotMaster& robot, int slot, float velocity) {
    // A refused request is dropped, not stored: the set point keeps its former value, and the
    // caller has to ask again once the motors are enabled and ipo no longer runs.
    if (!robot.hardwareProtocol->IsMotorsEnabled() || robot.ipo.running) {
        return;
    }
    // With a limit of 30 a request of -45 becomes -30. std::clamp needs its lower bound not above
    // its upper one, so the limit must not be negative.
    float const limit = static_cast<float>(robot.jointVelocityLimits[slot]);
    robot.workingState.jointVelSetPoint[slot] = std::clamp(velocity, -limit, limit);
}

} // namespace

void RobotMaster::SetVelocityE1(float velocity) {
    if (HandedToCycle("SetVelocityE1", [&] { RobotMaster::SetVelocityE1(velocity); })) {
        return;
    }
    // Slots 0 to 5 belong to the robot's own joints, so E1 to E3 use slots 6 to 8.
    SetExternalVelocity(*this, 6, velocity);
}
void RobotMaster::SetVelocityE2(float velocity) {
    if (HandedToCycle("SetVelocityE2", [&] { RobotMaster::SetVelocityE2(velocity); })) {
        return;
    }
    SetExternalVelocity(*this, 7, velocity);
}
void RobotMaster::SetVelocityE3(float velocity) {
    if (HandedToCycle("SetVelocityE3", [&] { RobotMaster::SetVelocityE3(velocity); })) {
        return;
    }
    SetExternalVelocity(*this, 8, velocity);
}

void RobotMaster::SetGripperPosition(float target) {
    if (HandedToCycle("SetGripperPosition", [&] { RobotMaster::SetGripperPosition(target); })) {
        return;
    }
    if (ipo.running || ipoMoveTo.running || ipoPltf.running) {
        return;
    }
    if (kinematic->tool != nullptr) {
        kinematic->tool->SetTargetState(target);
    }
}

// The stream gets its model and port before it is stored, so whoever fetches it later finds it set
// up. It receives a clone, separate from the published model. A null stream is accepted and clears
// the stored one.
void RobotMaster::SetPositionStream(std::shared_ptr<PositionStream> stream) {
    if (stream != nullptr) {
        if (std::shared_ptr<Kinematic::RobotKinematic const> const model = PublishedModel()) {
            stream->SetKinematics(model->clone());
        }
        if (positionInterfacePort != 0) {
            stream->SetPort(positionInterfacePort);
        }
    }
    positionStream = std::move(stream);
}

void RobotMaster::SetPositionInterfacePort(unsigned port) {
    // Kept even without a stream, because SetPositionStream hands it to one that arrives later; 0
    // counts there as no port chosen.
    positionInterfacePort = port;
    if (std::shared_ptr<PositionStream> const stream = GetPositionStream()) {
        stream->SetPort(port);
    }
}

namespace {

// Starting and stopping wait for the server's threads; on the control cycle
// that work goes to a short helper thread of its own.
void RunOffCycle(RobotMaster const& robot, std::shared_ptr<PositionStream> const& stream, bool start) {
    if (robot.OnCycle()) {
        // The lambda holds its own copy of the shared pointer, so the stream stays alive until the
        // helper is done, even if another one replaces it meanwhile. The thread is detached, so
        // the cycle gets no result.
        std::thread([stream, start] { start ? stream->Start() : stream->Stop(); }).detach();
    } else if (start) {
        stream->Start();
    } else {
        stream->Stop();
    }
}

} // namespace

void RobotMaster::StartPositionInterface() {
    // Set even when no stream exists. Starting does not set usePositionInterface; that takes a
    // separate call of UsePositionInterface.
    positionInterfaceStarted = true;
    std::shared_ptr<PositionStream> const stream = GetPositionStream();
    if (stream == nullptr) {
        Log::instance()->addInternal(Logging::LogLevel::INFO,
                                     "RobotMaster: position interface not available, port %u is not opened",
                                     static_cast<unsigned>(positionInterfacePort));
        return;
    }
    RunOffCycle(*this, stream, true);
}

void RobotMaster::StopPositionInterface() {
    positionInterfaceStarted = false;
    if (std::shared_ptr<PositionStream> const stream = GetPositionStream()) {
        RunOffCycle(*this, stream, false);
    }
    auto leaveStreaming = [this] {
        if (usePositionInterface) {
            Log::addInfo("RobotMaster: Disabling position interface");
            usePositionInterface = false;
        }
    };
    // usePositionInterface is changed on the cycle: directly if this call already runs there,
    // otherwise through a job.
    if (OnCycle()) {
        leaveStreaming();
    } else {
        RunOnCycle("StopPositionInterface", CycleJob(leaveStreaming));
    }
}

void RobotMaster::UsePositionInterface(bool use) {
    if (HandedToCycle("UsePositionInterface", [&] { RobotMaster::UsePositionInterface(use); })) {
        return;
    }
    if (use == usePositionInterface) {
        return;
    }
    if (use) {
        Log::addInfo("RobotMaster: Enabling position interface");
        // ipo and ipoMoveTo are stopped before the flag is set, so their motion and the stream do
        // not overlap.
        if (ipo.running) {
            ipo.Stop(Programs::IPO::USER, "");
        }
        if (ipoMoveTo.running) {
            ipoMoveTo.Stop(Programs::IPO::USER, "");
        }
        usePositionInterface = true;
    } else {
        Log::addInfo("RobotMaster: Disabling position interface");
        usePositionInterface = false;
    }
}

void RobotMaster::StartPositionLogging() {
    // Both logs start a new file: the control cycle asks their writers to
    // open them again in its next cycle.
    if (InTick()) {
        positionLog.CloseLater();
        serialMessageLog.CloseLater();
    } else {
        positionLog.Close();
        serialMessageLog.Close();
    }
    ++logRestarts;
    positionLogging = true;
}

void RobotMaster::StopPositionLogging() {
    // Logging is switched off before the file is closed. serialMessageLog, which the start also
    // closes, is left alone here.
    positionLogging = false;
    // The rows kept so far are written and the file is closed; on the
    // cycle by the log's writer.
    if (InTick()) {
        positionLog.CloseLater();
    } else {
        positionLog.Close();
    }
}

} // namespace Tarvik
