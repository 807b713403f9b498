// The control cycle: one call of tick() per timer period exchanges the
// set-points and measurements with the hardware, runs the supervision, takes
// exactly one motion source, services the IO and the statistics and
// publishes the working state.
//
// The cycle allocates nothing and logs nothing while all goes well; log lines
// and texts are built only on changes and errors.

#include "motion/RobotMaster.h"

#include "state/StateSingleton.h"
#include "foundation/Log.h"
#include "hardware/HardwareProtocolBvkCANV2.h"
#include "hardware/HardwareProtocolCANopen.h"
#include "hardware/HardwareStateCANopenLegacy.h"
#include "hardware/fairino/HardwareProtocolFairino.h"
#include "kinematics/KinematicException.h"
#include "kinematics/KinematicState.h"
#include "sensors/SensorMaster.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

namespace Tarvik {

namespace {

using Clock = std::chrono::steady_clock;

bool IsReadyText(std::string const& text) {
    return text == "NoError" || text == "operation_enabled" || text == "Homing";
}

// Status texts after which the outputs of an axis-module or CANopen robot are
// not reset: the hardware is ready or merely not enabled.
bool IsHarmlessText(std::string const& text) {
    return text == "NoError" || text == "_MNE" || text == "MNE" || text == "_MNE_NOTREADY" || text == "MNE_NOTREADY" ||
           text == "operation_enabled" || text == "Homing" || text == "switched_on";
}

// The status text of the merged module states. The drives of a CANopen robot
// that are all in one CiA 402 state with nothing else to report show that
// state's text, the one the ready and harmless texts above name: enabled in
// their motion profile "operation_enabled", enabled outside it (homing)
// "Homing", switched on "switched_on". Null for every other state, whose
// short text is its status text.
char const* CiA402StatusText(Hardware::Status::IHardwareState const& state) {
    using Legacy = Hardware::Status::HardwareStateCANopenLegacy;
    if (dynamic_cast<Legacy const*>(&state) != nullptr) {
        switch (state.GetStatusCode()) {
        case Legacy::OperationEnabled:
            return "operation_enabled";
        case Legacy::OperationEnabled | Legacy::NotEnabled:
            return "Homing";
        case Legacy::SwitchedOn:
        case Legacy::SwitchedOn | Legacy::NotEnabled:
            return "switched_on";
        default:
            break;
        }
    }
    return nullptr;
}

bool InputSet(DataTypes::RobotState const& state, int channel) {
    return channel >= 0 && channel < DataTypes::RobotState::DigitalIOCount && state.digitalInputs[channel];
}

bool InRange(int channel) { return channel >= 0 && channel < DataTypes::RobotState::DigitalIOCount; }

} // namespace

// The steady clock unless a test replaced it.
static Clock::time_point CycleNow(RobotMaster const& robot) { return robot.clock(); }

void RobotMaster::tick() {
    // The requests of other threads run first, at this one point of the tick;
    // their callers go on once the tick's state is published.
    m_TickThread = std::this_thread::get_id();
    // The interpreters know the cycle thread before any request stops one.
    for (Programs::IPO* interpreter : {&ipo, &ipoLogic, &ipoMoveTo}) {
        interpreter->MarkCycleThread();
    }
    requests.TickBegins();
    TickBody();
    m_HardwareRests = false;
    m_TickThread = std::thread::id();
    requests.TickEnds();
}

void RobotMaster::TalkToHardware(std::function<void(Hardware::HardwareProtocol&)> command,
                                 std::chrono::milliseconds restAfter) {
    if (!InTick() || !requests.TimerDriven()) {
        command(*hardwareProtocol);
        RestHardware(restAfter);
        return;
    }
    ++m_HardwareCommands;
    m_HardwareWorker.Run([this, protocol = hardwareProtocol, command = std::move(command), restAfter] {
        try {
            command(*protocol);
        } catch (std::exception const& e) {
            Log::instance()->addInternal(Logging::LogLevel::ERROR, "RobotMaster: A hardware command failed: %s",
                                         std::string(e.what()));
        }
        sleepFor(restAfter);
        --m_HardwareCommands;
    });
}

void RobotMaster::ChangeHardwareModules(std::function<void(Hardware::HardwareProtocol&)> change) {
    if (!InTick() || !requests.TimerDriven()) {
        change(*hardwareProtocol);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_ModuleChangesMutex);
        ++m_ModuleChangesPosted;
    }
    m_HardwareWorker.Run([this, protocol = hardwareProtocol, change = std::move(change)] {
        try {
            change(*protocol);
        } catch (std::exception const& e) {
            Log::instance()->addInternal(Logging::LogLevel::ERROR, "RobotMaster: A module change failed: %s",
                                         std::string(e.what()));
        }
        std::lock_guard<std::mutex> lock(m_ModuleChangesMutex);
        ++m_ModuleChangesRun;
        m_ModuleChangesDone.notify_all();
    });
}

void RobotMaster::WaitForHardwareModuleChanges() {
    std::unique_lock<std::mutex> lock(m_ModuleChangesMutex);
    uint64_t const posted = m_ModuleChangesPosted;
    m_ModuleChangesDone.wait(lock, [this, posted] { return m_ModuleChangesRun >= posted; });
}

void RobotMaster::RestHardware(std::chrono::milliseconds time) {
    if (InTick()) {
        // An operation of this tick's requests talked to the hardware: the
        // exchange waits for the next tick. Inside the cycle's own steps
        // nothing waits.
        m_HardwareRests = true;
        return;
    }
    // No cycle runs on this thread; the hardware gets its time.
    sleepFor(time);
}

void RobotMaster::TickBody() {
    // In serious-failure and CAN-bridge mode the robot is left alone.
    int const systemMode = StateSingleton::m_Instance.opMode.load();
    if (systemMode != NORMAL) {
        resetPending = true;
        if (systemMode == SERIOUS_FAIL && hardwareProtocol->GetConnectionStatus()) {
            hardwareProtocol->Disconnect();
        }
        return;
    }
    Clock::time_point const cycleStart = CycleNow(*this);

    if (!hardwareBusy && !m_HardwareRests && m_HardwareCommands.load() == 0) {
        try {
            CycleBody(cycleStart);
        } catch (std::exception const& e) {
            Log::instance()->addInternal(Logging::LogLevel::ERROR, "ROBOTMASTER LOOP EXCEPTION: %s",
                                         std::string(e.what()));
            std::cout << "Error in Main Loop: " << e.what() << "\n";
        }
        // The apps' variable writes reach the store between two cycles.
        services->UpdateProgramMemory(programMemory);
    }
    UpdateStatistics(cycleStart);
    PublishState();
}

void RobotMaster::CycleBody(Clock::time_point cycleStart) {
    DataTypes::RobotState& state = workingState;

    // The first normal cycle after a serious failure or the CAN bridge resets.
    if (resetPending) {
        resetPending = false;
        Reset();
    }

    m_JogJointRanBefore = m_JogJointRan;
    m_JogJointRan = false;

    // The set-points of the previous cycle go out, the measurements come in.
    state.kinematicState = 0;
    bool const connected = hardwareProtocol->GetConnectionStatus();
    hardwareProtocol->SetJoints(state);
    // Read before the measurements: a run that has ended by now shows its
    // end position in them.
    hardwareProtocol->GetReferencingJoints(referencingJoints);
    hardwareProtocol->GetJoints(&state);
    bool const measured = connected && hardwareProtocol->AreJointsMeasured();
    if (measured) {
        jointsEverMeasured = true; // before jointsMeasured: a reader that sees that sees this
    }
    jointsMeasured = measured;
    WatchMeasuredJoints();
    RunHeldRequests();
    jointReferencing = FollowReferencingJoints();

    // Dynamics: a collision stops the program and disables the motors.
    // The time since enabling is measured at the cycle's start (GetEnabledTime
    // at that instant), without another reading of the clock.
    if (!dynamicControl.Update(state, jogValues, std::chrono::duration_cast<Nanoseconds>(cycleStart - enabledTime))) {
        if (ipo.running) {
            Log::addInfo("DynamicControl: Dynamic stop has been triggered -> stopping program, disabling motors.");
            StopProgram(Programs::IPO::ERROR);
        } else {
            Log::addInfo("DynamicControl: Dynamic stop has been triggered -> Disabling motors.");
        }
        EnableMotors(false);
    }

    // Set-points from the hardware: the position a protocol asks for before
    // it streams the set-points again, the joints pushed by hand in
    // zero-torque mode, or a cobot dragged by hand (the first position is
    // taken by WatchMeasuredJoints).
    if (hardwareProtocol->TakeSetPointsFromPosition()) {
        CopyHardwarePosition();
        // The motion starts again from a standstill where the joints are.
        jogAccelControlJoint.Reset();
        jogAccelControlCart.Reset();
    } else if (zeroTorqueMode) {
        bool changed = false;
        for (int i = 0; i < 9; ++i) {
            if (!zeroTorqueAxes[static_cast<std::size_t>(i)]) {
                continue;
            }
            if (i >= 6 && IsExternalVelocityAxis(i - 6)) {
                continue;
            }
            state.posJointSetPoint[i] = state.posJointCurrent[i];
            changed = true;
        }
        if (changed) {
            try {
                kinematic->SetJoints(state.posJointSetPoint, false);
            } catch (std::exception const&) {
                // The arm follows the hand; a limit it reports changes nothing here.
            }
        }
    } else if (auto const* fairino = dynamic_cast<Hardware::HardwareProtocolFairino const*>(hardwareProtocol.get());
               fairino != nullptr && fairino->IsDragged()) {
        CopyHardwarePosition();
    }

    // Forward kinematics.
    kinematic->GetPosition(state);
    state.UpdateABC();

    // Logs.
    WritePositionLog(cycleStart);
    WriteSerialMessageLog();

    // Program information.
    UpdateProgramInformation();

    // The jog watchdog and the run-state change.
    CheckJogValues();
    CheckRunStateChanged();

    // The current position as "#position", then the bus synchronisation.
    programMemory.SetVariablePos("#position", state, true, Programs::StoreContentType::JointsAndCartesian, false);
    hardwareProtocol->SendSync();

    // Override and operation mode.
    state.velocityOverride = velocityOverride;
    operationResult = EvaluateOperationMode();

    // A reference-all that waits for the arm to rest, then the sequence,
    // which waits while the brake is applied.
    StartReferenceAllAtRest();
    if (referenceAllRunning && !IsBrakeActive()) {
        RunReferenceAllSequence();
    }
    if (referencingWithProgram.IsRunning()) {
        referencingWithProgram.Run();
    }

    // The delayed brake release.
    CheckDelayedBrakeRelease(cycleStart);

    // Module errors.
    CheckModuleErrors();

    // Readiness.
    bool cartesianAllowed = true;
    if (hardwareProtocol->GetConnectionStatus() && hardwareProtocol->referencingMandatory) {
        cartesianAllowed = hardwareProtocol->IsReferenced();
    }
    bool hardwareReady = true;
    if (!debugMode) {
        hardwareProtocol->ReadModuleStates(readinessModuleStates);
        readinessModuleStates.MergeInto(cycleCombinedState);
        // After the joints were lost nothing moves until a reset.
        if (cycleCombinedState == nullptr || !cycleCombinedState->IsEnabled() || jointsLost) {
            hardwareReady = false;
            // The fault as this cycle reads it (the status text is taken
            // later in the cycle).
            auto fault = [&] {
                if (jointsLost) {
                    return std::string("Joints not measured");
                }
                return "Hardware error " + (cycleCombinedState != nullptr ? cycleCombinedState->ToShortString()
                                                                           : state.hardwareStateText);
            };
            if (ipo.running) {
                ipo.ErrorState(Programs::IPO::ERROR, true, fault());
                ResetVelocities();
            }
            if (ipoMoveTo.running) {
                ipoMoveTo.Stop(Programs::IPO::ERROR, fault());
                ipoMoveTo.DeleteAll();
            }
            state.kinematicState = Kinematic::ErrMotionNotAllowed;
            ResetVelocities();
            // The set-points stand still: a jog ramp must not play on from
            // its last speed once the hardware is ready again.
            jogAccelControlJoint.Reset();
            jogAccelControlCart.Reset();
        }
    }

    // Exactly one source of motion.
    if (hardwareReady) {
        ChooseMotionSource(cartesianAllowed);
    }

    // The logic program switches outputs and global signals only.
    logicState = state;
    if (ipoLogic.running) {
        ipoLogic.GetNextPosition(cycleTimeMs, velocityOverride, &logicState);
        std::copy(std::begin(logicState.digitalOutputs), std::end(logicState.digitalOutputs),
                  std::begin(state.digitalOutputs));
        std::copy(std::begin(logicState.globalSignals), std::end(logicState.globalSignals),
                  std::begin(state.globalSignals));
    }

    // The tool.
    if (kinematic->tool != nullptr) {
        kinematic->tool->Update(state);
    }

    // Outputs and inputs.
    SetPLCOutputs();
    hardwareProtocol->SetDigitalOutputs(state.digitalOutputs);
    hardwareProtocol->GetDigitalInputs(state.digitalInputs);
    if (connectedCycles < 2 && hardwareProtocol->GetConnectionStatus()) {
        ++connectedCycles;
    }

    // E-stop monitoring.
    MonitorEStop(cycleStart);

    // PLC inputs.
    ServicePLCInputs();

    // Measurements after motion.
    kinematic->GetJoints(state.posJointSetPoint);
    kinematic->GetVelocities(state.jointVelSetPoint);
    MeasureSetPointVelocities(hardwareReady);
    // The module states are read once; the state text is their merge.
    hardwareProtocol->ReadModuleStates(state.moduleStates);
    state.moduleStates.MergeInto(cycleCombinedState);
    if (cycleCombinedState != nullptr) {
        if (char const* const text = CiA402StatusText(*cycleCombinedState)) {
            state.hardwareStateText.assign(text); // in the string's room: no allocation per cycle
        } else {
            state.hardwareStateText = cycleCombinedState->ToShortString();
        }
    }
    AddRMErrorCodes(state.hardwareStateText);
    state.supplyVoltage = hardwareProtocol->supplyVoltage;
    state.currentAll = hardwareProtocol->supplyCurrent;
    state.eStop = hardwareProtocol->eStopBits;
    hardwareProtocol->GetTemperatures(state.temperatureBoard, state.temperatureMotor);
    hardwareProtocol->GetCurrents(state.currentJoints);
    hardwareProtocol->GetReferenceStatus(state.auxFlags, state.isReferenced);

    // The mobile platform. Its sensors hand over their newest range scan and
    // collision factors; none of these calls waits for a device.
    bool const platformSensorsOn = platformSensors.load(std::memory_order_relaxed) || platformKinematic != nullptr;
    if (platformSensorsOn) {
        SensorMaster& sensors = SensorMaster::m_Instance;
        sensors.SetErrorState(state.hardwareStateText);
        sensors.SetMotionMode(GetMotionModeString());
        sensors.UpdateRangeScan();
        state.supplyVoltage = static_cast<int32_t>(sensors.GetVoltageMV());
    }
    if (platformKinematic != nullptr) {
        RunPlatformStep();
    }
    if (platformSensorsOn) {
        SensorMaster::m_Instance.UpdatePose(state.platformPoseOdometry);
    }
    if (platformKinematic != nullptr && SensorMaster::m_Instance.HasContourSource()) {
        UpdateNavigationPose();
    }

    // The Cartesian speed.
    UpdateCartesianSpeed();

    // The position stream's client gets this cycle's state.
    if (positionStream != nullptr) {
        positionStream->SetCurrentPosition(state);
    }
}

bool RobotMaster::IsExternalVelocityAxis(int external) const {
    if (external < 0 || static_cast<unsigned>(external) >= hardwareProtocol->GetExternalAxisCount()) {
        return false;
    }
    auto const axis = hardwareProtocol->GetExternalAxis(static_cast<unsigned>(external));
    return axis != nullptr && axis->motionMode == 3;
}

void RobotMaster::UpdateProgramInformation() {
    DataTypes::RobotState& state = workingState;
    // The name is only copied when it changed, so an unchanged one costs no
    // allocation; loads change the program list on their own threads.
    int commandCount = 0;
    ipo.GetMainProgramInfo(state.auxText, commandCount);
    state.auxStatus[0] = ipo.currentCommandIdx;
    state.auxStatus[1] = commandCount;
    int programState = 0;
    if (ipo.running) {
        programState = 1;
    } else if (ipo.currentCommandIdx != -1) {
        programState = 2;
    }
    state.auxStatus[2] = programState;
    if (programState == 0) {
        programMemory.SetVariableSingle(Programs::SYSTEM_VARIABLE_PATH_INDEX, -1.0, true, false);
    }
}

void RobotMaster::ChooseMotionSource(bool cartesianAllowed) {
    DataTypes::RobotState& state = workingState;
    if (IsBrakeActive()) {
        if (ipo.GetRunState() == Programs::IPO::RUNNING) {
            ipo.ErrorState(Programs::IPO::ERROR, false, "Brake active");
            ResetVelocities();
        }
        if (ipoMoveTo.running) {
            ipoMoveTo.Stop(Programs::IPO::ERROR, "Brake active");
            ipoMoveTo.DeleteAll();
        }
        state.kinematicState = Kinematic::ErrBrakeActive;
        ResetVelocities();
        return;
    }
    if (operationResult == OperationResult::NoMotion) {
        return;
    }
    if (ipoMoveTo.IsBraking()) {
        // A move-to that was stopped or replaced comes to rest before
        // anything else moves the arm.
        RefuseJog("Cannot jog while moving to position");
        RunInterpreterMotion(ipoMoveTo);
        return;
    }
    if (ipo.currentCommandIdx != -1 && !ipo.running) {
        if (ipoMoveTo.IsProgramLoaded()) {
            ipoMoveTo.DeleteAll();
        }
        RefuseJog("Cannot jog while program is paused");
        return;
    }
    if (ipo.running) {
        if (ipoMoveTo.IsProgramLoaded()) {
            ipoMoveTo.DeleteAll();
        }
        RefuseJog("Cannot jog while program is running");
        RunInterpreterMotion(ipo);
        return;
    }
    if (ipoMoveTo.running) {
        if (hardwareProtocol->IsReferenced() || !hardwareProtocol->referencingMandatory || simulation) {
            RefuseJog("Cannot jog while moving to position");
            state.toolSetPoint[0] = -1.0f;
            RunInterpreterMotion(ipoMoveTo);
        } else {
            Log::addError("Stopping Move-To motion, not referenced!");
            ipoMoveTo.Stop(Programs::IPO::ERROR, "Not referenced");
        }
        return;
    }
    if (usePositionInterface) {
        PositionStream const* const stream = positionStream.get();
        if (stream != nullptr && stream->IsAvailable()) {
            RunPositionStream();
            return;
        }
        // Without a connected client the stream is no longer the motion
        // source; an arm still moving brakes to rest.
        usePositionInterface = false;
        m_StreamBraking = m_StreamBraking || m_StreamFollowing;
        m_StreamFollowing = false;
        BrakeStream();
        return;
    }
    if (m_StreamFollowing) {
        // The stream was switched off while it moved the arm.
        m_StreamBraking = true;
        m_StreamFollowing = false;
    }
    if (BrakeStream()) {
        return;
    }
    if (jointReferencing) {
        // The module moves the joint on its own; nothing else does. A joint
        // jog still under way brakes as a released jog does.
        RefuseJog("Cannot jog while a joint is referencing");
        if (motionMode == MotionTypes::Joint &&
            std::any_of(std::begin(m_JogJointVelocity), std::end(m_JogJointVelocity), [](double v) { return v != 0.0; })) {
            float requested[9];
            std::copy(std::begin(jogValues), std::end(jogValues), std::begin(requested));
            std::fill(std::begin(jogValues), std::end(jogValues), 0.0f);
            JogJoint(operationModesActive && operationResult == OperationResult::VelocityLimited);
            std::copy(std::begin(requested), std::end(requested), std::begin(jogValues));
        }
        return;
    }
    jogRefusedMessageShown = false;
    Jog(cartesianAllowed);
}

void RobotMaster::MeasureSetPointVelocities(bool moving) {
    DataTypes::RobotState const& state = workingState;
    double const dt = static_cast<double>(cycleTimeMs) / 1000.0;
    for (int i = 0; i < 9; ++i) {
        m_SetPointVelocity[i] =
            moving && m_HaveLastSetPoints && dt > 0.0 ? (state.posJointSetPoint[i] - m_LastSetPoints[i]) / dt : 0.0;
        m_LastSetPoints[i] = state.posJointSetPoint[i];
    }
    m_HaveLastSetPoints = true;
    if (!moving) {
        // A disable or a fault stop: nothing to brake from afterwards.
        ForgetStream();
    }
}

void RobotMaster::ForgetStream() {
    m_StreamFollowing = false;
    m_StreamBraking = false;
    for (double& v : m_StreamVelocity) {
        v = 0.0;
    }
}

bool RobotMaster::FollowStream(float const (&path)[9], double const (&pathVelocity)[9]) {
    DataTypes::RobotState& state = workingState;
    double const dt = static_cast<double>(cycleTimeMs) / 1000.0;
    float joints[9];
    double velocity[9];
    for (int i = 0; i < 9; ++i) {
        double const q = state.posJointSetPoint[i];
        double const vmax = jointVelocityLimits[i] > 0.0 ? jointVelocityLimits[i] : 0.0;
        double const a = jointAccelerationLimits[i];
        if (vmax <= 0.0 || a <= 0.0) {
            // An axis without limits takes the path as it comes.
            velocity[i] = dt > 0.0 ? (path[i] - q) / dt : 0.0;
            joints[i] = path[i];
            continue;
        }
        // On the path in this cycle where the acceleration allows; else
        // towards it at its own speed, closing the gap no faster than the
        // joint can brake; always within the acceleration and the velocity.
        // `path` is where the arm belongs at the end of this cycle; `ahead`
        // what remains of the gap when the arm moves at the path's speed. It
        // lands on the path when it can also take the path's speed next.
        double const gap = path[i] - q;
        double const previous = m_StreamVelocity[i];
        double const landing = gap / dt;
        double const ahead = gap - pathVelocity[i] * dt;
        double const wanted =
            std::fabs(landing - previous) <= a * dt && std::fabs(landing - pathVelocity[i]) <= a * dt
                ? landing
                : pathVelocity[i] +
                      std::copysign(Kinematic::BrakingSpeed(std::fabs(ahead), FollowerBraking * a, dt), ahead);
        double v = std::clamp(wanted, previous - a * dt, previous + a * dt);
        v = std::clamp(v, -vmax, vmax);
        velocity[i] = v;
        joints[i] = static_cast<float>(q + v * dt);
    }
    try {
        kinematic->SetJoints(joints, true);
    } catch (Kinematic::KinematicException const& e) {
        state.kinematicState = e.GetErrorCode();
        ResetVelocities();
        for (double& v : m_StreamVelocity) {
            v = 0.0;
        }
        return false;
    }
    std::copy(std::begin(velocity), std::end(velocity), std::begin(m_StreamVelocity));
    return true;
}

bool RobotMaster::BrakeStream() {
    if (!m_StreamBraking) {
        return false;
    }
    bool moving = false;
    for (double v : m_StreamVelocity) {
        moving = moving || v != 0.0;
    }
    if (!moving) {
        m_StreamBraking = false;
        return false;
    }
    // The path stands where the arm can stop: each joint brakes on its own
    // acceleration limit.
    double const dt = static_cast<double>(cycleTimeMs) / 1000.0;
    float path[9];
    for (int i = 0; i < 9; ++i) {
        double const v = m_StreamVelocity[i];
        double const a = jointAccelerationLimits[i];
        double const next = a > 0.0 && std::fabs(v) > a * dt ? v - std::copysign(a * dt, v) : 0.0;
        path[i] = static_cast<float>(workingState.posJointSetPoint[i] + next * dt);
        m_StreamVelocity[i] = next;
    }
    // The step is exactly the braked velocity: give it as the path at rest.
    DataTypes::RobotState& state = workingState;
    try {
        kinematic->SetJoints(path, true);
        state.kinematicState = 0;
    } catch (Kinematic::KinematicException const& e) {
        state.kinematicState = e.GetErrorCode();
        ForgetStream();
        ResetVelocities();
    }
    return true;
}

void RobotMaster::RunPositionStream() {
    DataTypes::RobotState& state = workingState;
    double const dt = static_cast<double>(cycleTimeMs) / 1000.0;
    if (!m_StreamFollowing) {
        // The stream's path starts at the arm; the follower takes over the
        // arm's speed.
        std::copy(std::begin(state.posJointSetPoint), std::end(state.posJointSetPoint), std::begin(m_StreamPath));
        if (!m_StreamBraking) {
            std::copy(std::begin(m_SetPointVelocity), std::end(m_SetPointVelocity), std::begin(m_StreamVelocity));
        }
        m_StreamFollowing = true;
        m_StreamBraking = false;
    }
    // The interpolator plays the stream from its own path, so the follower's
    // lag never counts as a jump; a step of the path beyond one cycle's reach
    // is refused, and the path goes on with the stream, so that a late cycle
    // does not freeze it.
    float setPoints[9];
    std::copy(std::begin(state.posJointSetPoint), std::end(state.posJointSetPoint), std::begin(setPoints));
    DataTypes::Matrix44 const pose = state.posCartRobot;
    float const abc[3]{state.a, state.b, state.c};
    auto restore = [&] {
        std::copy(std::begin(setPoints), std::end(setPoints), std::begin(state.posJointSetPoint));
        state.posCartRobot = pose;
        state.a = abc[0];
        state.b = abc[1];
        state.c = abc[2];
    };
    std::copy(std::begin(m_StreamPath), std::end(m_StreamPath), std::begin(state.posJointSetPoint));
    std::array<float, 9> next{};
    int refusal = 0;
    try {
        if (Kinematic::RobotKinematic* const model = SpareModel()) {
            // Cartesian targets blend from the path's pose.
            model->ResetLastJoints(m_StreamPath);
            model->SetJoints(m_StreamPath, false);
            model->GetPosition(state);
        }
        next = positionStream->Interpolate(state);
        restore();
        try {
            kinematic->CheckJointsVelocity(m_StreamPath, next, kinematic->cycleTimeForVelocities);
        } catch (Kinematic::KinematicException const& e) {
            refusal = e.GetErrorCode();
            LogStreamRefusal(e.what());
        }
        double pathVelocity[9]{};
        for (int i = 0; i < 9; ++i) {
            float const p = next[static_cast<std::size_t>(i)];
            pathVelocity[i] = dt > 0.0 ? (p - m_StreamPath[i]) / dt : 0.0;
            m_StreamPath[i] = p;
        }
        if (refusal == 0 && m_StreamRefused) {
            // After a refusal the arm follows again once the path is within
            // the distance each joint covers at full speed in the catch-up time.
            for (int i = 0; i < 9; ++i) {
                double const gap = std::fabs(static_cast<double>(m_StreamPath[i]) - setPoints[i]);
                if (jointVelocityLimits[i] > 0.0 && gap > jointVelocityLimits[i] * StreamCatchUpSeconds) {
                    refusal = Kinematic::ErrVelocityLimitExceeded;
                }
            }
        }
        if (refusal == 0) {
            m_StreamRefused = false;
            if (FollowStream(m_StreamPath, pathVelocity)) {
                state.kinematicState = 0;
            }
            return;
        }
    } catch (Kinematic::KinematicException const& e) {
        restore();
        refusal = e.GetErrorCode();
        LogStreamRefusal(e.what());
    } catch (std::exception const& e) {
        restore();
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Error during position interface motion: %s",
                                     std::string(e.what()));
        refusal = -1;
    }
    // Refused: the arm brakes to rest where it is, within the joints' limits.
    m_StreamRefused = true;
    double const still[9]{};
    FollowStream(setPoints, still);
    state.kinematicState = refusal;
}

void RobotMaster::LogStreamRefusal(char const* what) {
    if (m_StreamRefused) {
        return;
    }
    Log::instance()->addInternal(Logging::LogLevel::ERROR, "Position interface: target refused, the arm stops: %s",
                                 std::string(what));
}

void RobotMaster::RefuseJog(char const* text) {
    if (IsJogRequested(jogValues) && !jogRefusedMessageShown) {
        jogRefusedMessageShown = true;
        StateSingleton::DisplayAndServerSetMessage(text);
    }
}

void RobotMaster::RunInterpreterMotion(Programs::IPO& interpreter) {
    DataTypes::RobotState& state = workingState;
    usePositionInterface = false;
    ForgetStream();
    int const result = interpreter.GetNextPosition(cycleTimeMs, velocityOverride, &state);
    // A motion refused at planning shows as the error the cycle would have
    // met had it moved (the PLC latches it the same way).
    int const refused = interpreter.TakeRefusedKinematicState();
    try {
        if (result == 1) {
            kinematic->SetJoints(state.posJointSetPoint, true);
        }
        if (state.toolSetPoint[0] >= 0.0f && kinematic->tool != nullptr) {
            kinematic->tool->SetTargetState(state.toolSetPoint[0]);
        }
        state.kinematicState = refused;
    } catch (Kinematic::KinematicException const& e) {
        state.kinematicState = e.GetErrorCode();
        ResetVelocities();
        interpreter.Stop(Programs::IPO::ERROR, std::string("Kinematic error: ") + e.what());
    } catch (std::exception const& e) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Error during IPO motion: %s", std::string(e.what()));
        state.kinematicState = -1;
        ResetVelocities();
        interpreter.Stop(Programs::IPO::ERROR, std::string("Kinematic error: ") + e.what());
    }
}

void RobotMaster::CheckModuleErrors() {
    DataTypes::RobotState const& state = workingState;
    bool const referencing = referenceAllRunning || hardwareProtocol->IsReferencing();
    bool const mergedError = [&] {
        state.moduleStates.MergeInto(cycleCombinedState);
        return cycleCombinedState != nullptr && cycleCombinedState->IsError();
    }();
    bool const referencingEnded = wasReferencing && !referencing;
    bool reset = false;
    Hardware::HardwareProtocol const* protocol = hardwareProtocol.get();
    if (dynamic_cast<Hardware::HardwareProtocolBvkCANV2 const*>(protocol) != nullptr ||
        dynamic_cast<Hardware::HardwareProtocolCANopen const*>(protocol) != nullptr) {
        if (state.hardwareStateText != lastStatusText || referencingEnded) {
            bool const lagWhileReferencing = referencing && state.hardwareStateText == "_MNE_LAG";
            reset = !lagWhileReferencing && !IsHarmlessText(state.hardwareStateText);
        }
    } else {
        reset = mergedError && !referencing && (!lastMergedError || referencingEnded);
    }
    if (reset) {
        DOutResetOnError(true);
        referenceAllRunning = false;
        Log::instance()->addInternal(Logging::LogLevel::INFO,
                                     "RobotMaster: Resetting DOuts on error (main loop), error state: %s",
                                     state.hardwareStateText);
    }
    wasReferencing = referencing;
    lastModuleStates = state.moduleStates;
    if (lastStatusText != state.hardwareStateText) {
        lastStatusText = state.hardwareStateText;
    }
    lastMergedError = mergedError;
}

void RobotMaster::CopyHardwarePosition() {
    DataTypes::RobotState& state = workingState;
    for (int i = 0; i < 9; ++i) {
        if (i >= 6 && IsExternalVelocityAxis(i - 6)) {
            continue;
        }
        state.posJointSetPoint[i] = state.posJointCurrent[i];
    }
    std::copy(std::begin(state.platformJointCurrent), std::end(state.platformJointCurrent),
              std::begin(state.platformJointSetPoint));
    try {
        kinematic->SetJoints(state.posJointSetPoint, false);
    } catch (std::exception const&) {
        // The measured position stands even where the model objects to it.
    }
    // A step to where the drives stand is no motion of the set-points.
    m_HaveLastSetPoints = false;
}

bool RobotMaster::FollowReferencingJoints() {
    DataTypes::RobotState& state = workingState;
    bool referencing = false;
    bool follow = false;
    bool ended = false;
    bool followed[DataTypes::RobotState::JointCount]{};
    for (int i = 0; i < DataTypes::RobotState::JointCount; ++i) {
        bool const now = referencingJoints[i];
        bool const before = lastReferencingJoints[i];
        lastReferencingJoints[i] = now;
        referencing = referencing || now;
        if (before && !now) {
            ended = true;
            Log::instance()->addInternal(Logging::LogLevel::INFO,
                                         "RobotMaster: %c%d ended its referencing at %.2f, the set-point takes it",
                                         i < 6 ? 'A' : 'E', i < 6 ? i + 1 : i - 5,
                                         static_cast<double>(state.posJointCurrent[i]));
        }
        if ((now || before) && jointsMeasured && !(i >= 6 && IsExternalVelocityAxis(i - 6))) {
            state.posJointSetPoint[i] = state.posJointCurrent[i];
            follow = true;
            followed[i] = true;
        }
    }
    if (follow) {
        try {
            kinematic->SetJoints(state.posJointSetPoint, false);
        } catch (std::exception const&) {
            // The module's position stands even where the model objects to it.
        }
        kinematic->ResetLastJoints(state.posJointSetPoint);
        // A joint jog of the other joints brakes on from its speed (the
        // cycle refuses the jog meanwhile); the referencing joints stand
        // still for the ramps.
        for (int i = 0; i < DataTypes::RobotState::JointCount; ++i) {
            if (followed[i]) {
                jogAccelControlJoint.currentVelocity[i] = 0.0;
                m_JogJointVelocity[i] = 0.0;
            }
        }
        jogAccelControlCart.Reset();
        // The module's travel is no motion of the set-points.
        m_HaveLastSetPoints = false;
    }
    if (ended || (!referencing && hardwareProtocol->IsReferencingEndPending())) {
        TalkToHardware([](Hardware::HardwareProtocol& protocol) { protocol.ReferencingEnded(); },
                       std::chrono::milliseconds(0));
    }
    return referencing;
}

void RobotMaster::WatchMeasuredJoints() {
    bool const measured = jointsMeasured;
    if (!measured && initialPositionAdopted) {
        // The bus is gone or its replies went stale: nothing is known of the
        // drives any more. The motion stops at once; the drives are enabled
        // again only after a reset and an enable.
        initialPositionAdopted = false;
        jointsLost = true;
        // The protocol logs the cause (a dead module, a lost cobot link) at
        // ERROR; this line says what follows from it.
        Log::addWarn("RobotMaster: The joints are no longer measured, the motion stops and the motors are disabled");
        if (ipo.running) {
            ipo.ErrorState(Programs::IPO::ERROR, true, "Joints not measured");
        }
        if (ipoMoveTo.running) {
            ipoMoveTo.Stop(Programs::IPO::ERROR, "Joints not measured");
            ipoMoveTo.DeleteAll();
        }
        // The set-points hold at the drives' last reported positions, so that
        // a drive that still listens is not sent where it never went.
        CopyHardwarePosition();
        ResetVelocities();
        EnableMotors(false);
        return;
    }
    if (measured && !initialPositionAdopted && hardwareProtocol->IsPositionAvailable()) {
        // The set-points are the drives' positions from their first reply on.
        initialPositionAdopted = true;
        CopyHardwarePosition();
        jogAccelControlJoint.Reset();
        jogAccelControlCart.Reset();
        kinematic->ResetLastJoints(workingState.posJointSetPoint);
        Log::addInfo("RobotMaster: The set-points take the measured joints");
        if (jointsLost) {
            // A drive that missed the disable while the bus was gone gets it now.
            EnableMotors(false);
        }
    } else if (measured && jointsLost) {
        // Until the reset the set-points follow the drives.
        CopyHardwarePosition();
    }
}

void RobotMaster::CheckRunStateChanged() {
    if (ipo.IsBraking()) {
        // A pause asked for is carried out and reported by the interpreter
        // once the arm is at rest.
        return;
    }
    int const runState = ipo.GetRunState();
    if (runState != lastRunState && runState == Programs::IPO::PAUSED && lastRunState == Programs::IPO::RUNNING) {
        PauseProgram(Programs::IPO::PROGRAM);
    }
    lastRunState = runState;
}

RobotMaster::Nanoseconds RobotMaster::GetEnabledTime() const {
    return std::chrono::duration_cast<Nanoseconds>(CycleNow(*this) - enabledTime);
}

bool RobotMaster::IsProgramRunning() const { return ipo.running || ipoMoveTo.running || ipoPltf.running; }

// Operation modes, E-stop, brake.

RobotMaster::OperationResult RobotMaster::EvaluateOperationMode() {
    if (!operationModesActive) {
        return OperationResult::NotLimited;
    }
    DataTypes::RobotState const& state = workingState;
    int wanted = 2;
    if (InputSet(state, dInOpModeAuto)) {
        wanted = 0;
    } else if ((dInOpModeAuto < 0 && dInEnableMotionInManualMode < 0) || InputSet(state, dInEnableMotionInManualMode)) {
        wanted = 1;
    }
    if (wanted != operationMode) {
        operationMode = wanted;
        switch (wanted) {
        case 0:
            Log::addInfo("Operation mode changed to not limited");
            ipo.VelocityLimitDisable();
            ipoMoveTo.VelocityLimitDisable();
            break;
        case 1:
            Log::instance()->addInternal(Logging::LogLevel::INFO,
                                         "Operation mode changed to velocity limited (%.1f mm/s)",
                                         static_cast<double>(manualMaxVelMMPerSec));
            ipo.SetVelocityLimit(manualMaxVelMMPerSec);
            ipoMoveTo.SetVelocityLimit(manualMaxVelMMPerSec);
            break;
        default:
            Log::addInfo("Operation mode changed to no motion");
            break;
        }
        if (referenceAllRunning || hardwareProtocol->IsReferencing()) {
            Log::addInfo("Resetting since operation mode changed while referencing is in progress");
            Reset();
        }
    }
    switch (operationMode) {
    case 0:
        return OperationResult::NotLimited;
    case 1:
        return OperationResult::VelocityLimited;
    default:
        return OperationResult::NoMotion;
    }
}

void RobotMaster::MonitorEStop(Clock::time_point now) {
    if (!InRange(eStopDInChannel)) {
        return;
    }
    bool const value = workingState.digitalInputs[eStopDInChannel];
    if (value == eStopLastLevel) {
        return;
    }
    eStopLastLevel = value;
    eStopChangeTime = now;
    if (value) {
        if (eStopDelayMs != 0) {
            Log::instance()->addInternal(Logging::LogLevel::INFO,
                                         "RobotMaster: ***** ESTOP RELEASED! ***** Further delay %d ms", eStopDelayMs);
        } else {
            Log::addInfo("RobotMaster: ***** ESTOP RELEASED! *****");
        }
    } else {
        Log::addInfo("RobotMaster: ***** ESTOP DETECTED! ***** Resetting outputs and applying brake!");
        DOutResetOnError(true);
    }
}

void RobotMaster::AddRMErrorCodes(std::string& text) const {
    if (!IsEStopDetected()) {
        return;
    }
    if (text.find("ESTOP") != std::string::npos) {
        return;
    }
    if (text == "NoError") {
        text = "ESTOP";
    } else {
        text += "_ESTOP";
    }
}

bool RobotMaster::IsBrakeActive() const {
    return InRange(brakeDOutChannel) && !workingState.digitalOutputs[brakeDOutChannel];
}

void RobotMaster::CheckDelayedBrakeRelease(Clock::time_point cycleStart) {
    if (!brakeReleasePending || cycleStart - brakeReleaseRequest <= std::chrono::milliseconds(brakeDelayMs)) {
        return;
    }
    if (IsReadyText(workingState.hardwareStateText)) {
        SetBrake(true, true);
        brakeReleasePending = false;
    }
}

// Published state, statistics, logs.

void RobotMaster::UpdateCartesianSpeed() {
    DataTypes::RobotState& state = workingState;
    float const position[3] = {state.posCartRobot(0, 3), state.posCartRobot(1, 3), state.posCartRobot(2, 3)};
    // The first measurement has no previous position: it counts as standing
    // still instead of a jump from the origin.
    float speed = 0.0f;
    if (cartSpeedMeasured && cycleTimeMs > 0) {
        float const dx = position[0] - lastCartPosition[0];
        float const dy = position[1] - lastCartPosition[1];
        float const dz = position[2] - lastCartPosition[2];
        speed = std::sqrt(dx * dx + dy * dy + dz * dz) * 1000.0f / static_cast<float>(cycleTimeMs);
    }
    cartSpeedMeasured = true;
    lastCartSpeed = speed;
    state.cartSpeed = speed;
    std::copy(std::begin(position), std::end(position), std::begin(lastCartPosition));
}

void RobotMaster::UpdateStatistics(Clock::time_point cycleStart) {
    Clock::time_point const now = CycleNow(*this);
    int64_t const cycleNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now - cycleStart).count();
    busyTimeNs += cycleNs;
    if (cycleNs > longestCycleNs.load(std::memory_order_relaxed)) {
        longestCycleNs.store(cycleNs, std::memory_order_relaxed);
    }
    ++cycleCounter;
    if (cycleCounter < 50) {
        return;
    }
    auto const sinceLast = now - lastEvaluation;
    lastEvaluation = now;
    cycleCounter = 0;
    if (sinceLast >= std::chrono::seconds(50)) {
        // First evaluation, or after a long interruption: only the timing is armed.
        return;
    }
    int64_t const busyMs = busyTimeNs / 1'000'000;
    cycleWorkload = static_cast<float>(busyMs) / static_cast<float>(cycleTimeMs * 50);
    busyTimeNs = 0;
    // Read from its file by the main loop: the cycle does no I/O.
    workingState.temperatureCpu = cpuTemperature.load(std::memory_order_relaxed);

    auto const m = static_cast<int32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(sinceLast).count());
    // The counters are handed over without waiting: while another thread
    // holds them (one that saves them), they wait for the next evaluation.
    CycleCounters& pending = m_PendingCounters;
    auto const handOver = [&pending] {
        if (StateSingleton::m_Instance.TryAddCycleCounters(pending.completeMs, pending.enabledMs, pending.motionMs,
                                                           pending.directionChanges)) {
            pending = CycleCounters{};
        }
    };
    pending.completeMs += m;
    if (!IsReadyText(workingState.hardwareStateText)) {
        handOver();
        return;
    }
    pending.enabledMs += m;
    float moved = 0.0f;
    for (int i = 0; i < 9; ++i) {
        float const s = workingState.posJointSetPoint[i];
        moved += std::fabs(s - directionLastSetPoint[i]);
        directionLastSetPoint[i] = s;
        float const d = s - directionTurningPoint[i];
        bool changed = false;
        if (d > 0.0f) {
            if (directionFlag[i]) {
                directionTurningPoint[i] = s;
            } else if (d > directionThreshold) {
                changed = true;
                directionFlag[i] = true;
            }
        } else if (d < 0.0f) {
            if (!directionFlag[i]) {
                directionTurningPoint[i] = s;
            } else if (d < -directionThreshold) {
                changed = true;
                directionFlag[i] = false;
            }
        } else {
            directionTurningPoint[i] = s;
        }
        if (changed) {
            ++pending.directionChanges[i];
            directionTurningPoint[i] = s;
        }
    }
    if (moved > 0.1f) {
        pending.motionMs += m;
    }
    handOver();
}

void RobotMaster::LogLongestCycle() {
    if (longestCycleLogged.exchange(true)) {
        return;
    }
    // The timer counts the cycles that overran and those that started more
    // than a period late, and keeps the longest time between two starts.
    Timer::CycleStatistics const statistics = timer != nullptr ? timer->GetCycleStatistics() : Timer::CycleStatistics{};
    unsigned long long const overruns = statistics.overruns;
    Log::instance()->addInternal(Logging::LogLevel::INFO,
                                 "RobotMaster: longest cycle %.3f ms of %d ms, %llu overruns, longest interval "
                                 "between two cycle starts %.3f ms",
                                 static_cast<double>(longestCycleNs.load()) / 1e6, cycleTimeMs, overruns,
                                 static_cast<double>(statistics.longestStartInterval) / 1e6);
}

void RobotMaster::WritePositionLog(Clock::time_point cycleStart) {
    // The cycle hands each row over as numbers; the log's writer thread opens
    // and closes the file and formats and writes the rows.
    DataTypes::RobotState const& state = workingState;
    if (!positionLogging) {
        if (positionLogActive) {
            positionLog.CloseLater();
            positionLogActive = false;
        }
        return;
    }
    float const position[3] = {state.posCartRobot(0, 3), state.posCartRobot(1, 3), state.posCartRobot(2, 3)};
    unsigned const restart = logRestarts.load(std::memory_order_acquire);
    // A new file: switched on, started again, or the last opening failed
    // (tried again every cycle while the switch is on).
    if (!positionLogActive || positionLogRestart != restart ||
        (positionLog.OpenFailed() && !positionLog.RequestPending())) {
        positionLog.OpenLater(positionLogFileName);
        positionLogActive = true;
        positionLogRestart = restart;
        positionLogStart = cycleStart;
        std::copy(std::begin(position), std::end(position), std::begin(lastLoggedPosition));
    }
    double const t = static_cast<double>(
                         std::chrono::duration_cast<std::chrono::microseconds>(cycleStart - positionLogStart).count()) *
                     0.000001;
    double const perSecond = 1000.0 / static_cast<double>(cycleTimeMs > 0 ? cycleTimeMs : 1);
    double v[3];
    double distance = 0.0;
    for (int i = 0; i < 3; ++i) {
        v[i] = static_cast<double>(position[i] - lastLoggedPosition[i]) * perSecond;
        double const d = static_cast<double>(position[i] - lastLoggedPosition[i]);
        distance += d * d;
    }
    double const pathVelocity = std::sqrt(distance) * perSecond;
    std::copy(std::begin(position), std::end(position), std::begin(lastLoggedPosition));

    double values[41];
    int n = 0;
    values[n++] = t;
    for (float p : position) {
        values[n++] = static_cast<double>(p);
    }
    for (double vi : v) {
        values[n++] = vi;
    }
    values[n++] = pathVelocity;
    values[n++] = static_cast<double>(state.a);
    values[n++] = static_cast<double>(state.b);
    values[n++] = static_cast<double>(state.c);
    for (int j = 0; j < 6; ++j) {
        values[n++] = static_cast<double>(state.posJointSetPoint[j]);
        values[n++] = static_cast<double>(state.posJointCurrent[j]);
    }
    for (int j = 0; j < 6; ++j) {
        values[n++] = static_cast<double>(state.jointVelSetPoint[j]);
    }
    for (int j = 0; j < 6; ++j) {
        values[n++] = static_cast<double>(state.jointAccSetPoint[j]);
    }
    for (int j = 0; j < 6; ++j) {
        values[n++] = static_cast<double>(state.jointPosSetPoint[j]);
    }
    // Every column "%f" with ';' between and the decimal comma, as the
    // writer formats it. A row that finds the ring full is lost and counted.
    positionLog.AddRecord(values, static_cast<std::size_t>(n));
}

namespace {

std::string const SerialMessageLogFile = "../SerialMessages.csv";

} // namespace

void RobotMaster::WriteSerialMessageLog() {
    // The protocol's messages go to the log's ring of lines; its writer
    // thread opens, writes and closes the file.
    if (hardwareProtocol->IsLogActive()) {
        unsigned const restart = logRestarts.load(std::memory_order_acquire);
        if (!serialMessageLogActive || serialMessageLogRestart != restart ||
            (serialMessageLog.OpenFailed() && !serialMessageLog.RequestPending())) {
            serialMessageLog.OpenLater(SerialMessageLogFile);
            serialMessageLogActive = true;
            serialMessageLogRestart = restart;
        }
        hardwareProtocol->LogLastCmds(serialMessageLog);
    } else if (serialMessageLogActive) {
        serialMessageLog.CloseLater();
        serialMessageLogActive = false;
    }
}

} // namespace Tarvik
