// The PLC interface in the control cycle: status outputs for a PLC or lamps,
// push-button inputs that act on their rising edges, the conveyor end
// switches, and the triggers that start a program or a mission when a
// digital input or a global signal rises.

#include "motion/RobotMaster.h"

#include "state/StateSingleton.h"
#include "foundation/Filesystem.h"
#include "foundation/Log.h"

#include <array>

namespace Tarvik {

namespace {

using PLCTrigger::PLCInterfaceTrigger;

// The channel numbers come from the project settings and index the signal arrays directly, so
// callers test them here first. A negative number, such as the -1 of InputChannel, marks a
// function without a usable channel.
bool InRange(int channel) { return channel >= 0 && channel < DataTypes::RobotState::DigitalIOCount; }

// Compares whole texts, case included; any other status text makes SetPLCOutputs report a fault
// without asking for the E-stop.
bool IsReadyText(std::string const& text) {
    // "Homing" counts as ready, so a reference run does not by itself raise the fault output.
    return text == "NoError" || text == "operation_enabled" || text == "Homing";
}

// A handler's line in the log and its short text to the PC clients.
void Report(char const* logLine, char const* clientText) {
    Log::addInfo(logLine);
    StateSingleton::ServerSetMessage(clientText);
}

// Looks the channel up in the project on each call, so a changed assignment is used from the next
// cycle on. A new PLCInput needs a case here and one in HandlePLCInput.
int InputChannel(StateSingleton const& project, RobotMaster::PLCInput input) {
    switch (input) {
    case RobotMaster::PLCEnable:
        return project.EnableNumber;
    case RobotMaster::PLCPlay:
        return project.PlayNumber;
    case RobotMaster::PLCPause:
        return project.PauseNumber;
    case RobotMaster::PLCRequestReference:
        return project.RequestReferenceNumber;
    case RobotMaster::PLCShutdown:
        return project.ShutdownNumber;
    case RobotMaster::PLCAltStart:
        return project.AltStartNumber;
    case RobotMaster::PLCAltStop:
        return project.AltStopNumber;
    case RobotMaster::PLCStartMission:
        return project.StartMissionNumber;
    }
    // Reached only by a value without a case; InRange refuses -1, so ServicePLCInputs passes the
    // input over.
    return -1;
}

} // namespace

void RobotMaster::AddPLCTrigger(PLCInterfaceTrigger const& trigger) {
    // Copied, and the refusal logged, without the lock the cycle takes; the
    // list has its room already.
    PLCInterfaceTrigger added = trigger;
    {
        std::lock_guard lock(m_PLCTriggersMutex);
        // The same limit sizes the start array in EvaluatePLCTriggers, so even a full list whose
        // triggers all fire at once fits there.
        if (m_PLCTriggers.size() < MaxPLCTriggers) {
            m_PLCTriggers.push_back(std::move(added));
            return;
        }
    }
    Log::instance()->addInternal(Logging::LogLevel::INFO, "Can not add more than %d PLC triggers",
                                 static_cast<int>(MaxPLCTriggers));
}

// Hands out a copy made under the lock; changes to it do not reach the triggers the cycle
// evaluates.
std::vector<PLCInterfaceTrigger> RobotMaster::GetPLCTriggers() const {
    std::lock_guard lock(m_PLCTriggersMutex);
    return m_PLCTriggers;
}

void RobotMaster::ClearPLCTriggers() {
    // The triggers are freed after the unlock; the list keeps its room.
    std::vector<PLCInterfaceTrigger> removed;
    // Allocated before the lock is taken. After the swap this buffer is the member list, so later
    // push_back calls up to the limit need no allocation under the lock.
    removed.reserve(MaxPLCTriggers);
    // Must stay declared after `removed`: locals are destroyed in reverse order, so the mutex is
    // released before the old triggers are freed.
    std::lock_guard lock(m_PLCTriggersMutex);
    m_PLCTriggers.swap(removed);
}

// Writes the lamp states into the working state's digital outputs. With the PLC interface off it
// leaves those outputs as they are instead of clearing them.
void RobotMaster::SetPLCOutputs() {
    StateSingleton const& project = StateSingleton::m_Instance;
    if (!project.PLCActive) {
        return;
    }
    DataTypes::RobotState& state = workingState;
    // The status text is the previous cycle's.
    bool const fault = IsReadyText(state.hardwareStateText) ? IsEStopDetected() : true;
    // Read once, so that the two program outputs below cannot contradict each other within a
    // cycle.
    bool const running = ipo.running;
    auto write = [&](int channel, bool value) {
        if (InRange(channel)) {
            state.digitalOutputs[channel] = value;
        }
    };
    // If two functions share a channel, the later write decides its level.
    write(project.NoFaultNumber, !fault);
    write(project.FaultNumber, fault);
    write(project.ProgramRunningNumber, running);
    // Not the plain inverse of the running output: with a fault and no program running, both are
    // low, and only the fault output is high.
    write(project.ProgramNotRunningNumber, !fault && !running);
    // RobotIsReferenced is used as a channel number here, like the settings above; the level
    // itself comes from the hardware protocol.
    write(project.RobotIsReferenced, hardwareProtocol->IsReferenced());
}

void RobotMaster::ServicePLCInputs() {
    StateSingleton const& project = StateSingleton::m_Instance;
    DataTypes::RobotState& state = workingState;
    // Until this holds, neither the inputs nor plcEdges are touched, so the first pass compares
    // against whatever levels were stored before.
    if (project.PLCActive && connectedCycles >= 2) {
        for (int i = 0; i < PLCInputCount; ++i) {
            auto const input = static_cast<PLCInput>(i);
            int const channel = InputChannel(project, input);
            if (!InRange(channel)) {
                continue;
            }
            bool const level = state.digitalInputs[channel];
            // Levels of 0, 1, 1, 0, 1 in successive cycles give a rising edge in the second and
            // the fifth; holding a button does not repeat its action.
            bool const rising = level && !plcEdges[i];
            if (rising) {
                HandlePLCInput(input);
            } else if (input == PLCStartMission && plcMissionStartPending) {
                // Runs in cycles without a new edge, whether the button is held or released. A
                // press therefore sets the request in one cycle and is followed up from the next
                // one on.
                HandlePLCMissionPending();
            }
            // Stored after the handling, since the comparison above needs the previous cycle's
            // level.
            plcEdges[i] = level;
        }
        // An end switch and the output it stops share one channel number: a high input 5 clears
        // output 5. This goes by level, not edge, so the output is cleared again in each cycle the
        // switch stays high.
        for (int const channel : {project.ConveyorEndSwitchBack.load(), project.ConveyorEndSwitchFront.load()}) {
            if (InRange(channel) && state.digitalInputs[channel]) {
                state.digitalOutputs[channel] = false;
            }
        }
    }
    // Outside the condition above, so the triggers are evaluated even when the button inputs are
    // not.
    EvaluatePLCTriggers();
}

// Carries out one press. The E-stop state is sampled once for the cases handled here; the
// AltStart, AltStop and mission handlers test it themselves, and a shutdown request goes through
// regardless of it.
void RobotMaster::HandlePLCInput(PLCInput input) {
    bool const eStop = IsEStopDetected();
    switch (input) {
    case PLCEnable:
        if (eStop) {
            Log::addInfo("PLCInterface: Enable requested but E-Stop detected");
            return;
        }
        ipo.ErrorState(Programs::IPO::PLC, false, "");
        ResetVelocities();
        // One button serves both states: enabled motors get a reset, disabled ones a reset
        // followed by enabling.
        if (hardwareProtocol->IsMotorsEnabled()) {
            Report("PLCInterface: Reset", "PLC: Reset");
            Reset();
        } else {
            Report("PLCInterface: Enable", "PLC: Enable");
            ResetEnableMotors();
        }
        return;
    case PLCPlay:
        if (eStop) {
            Log::addInfo("PLCInterface: Play requested but E-Stop detected");
            return;
        }
        // The button toggles: a press stops a running program and otherwise starts one.
        if (ipo.running) {
            Report("PLCInterface: Stop", "PLC: Stop");
            StopProgram(Programs::IPO::PLC);
        } else {
            Report("PLCInterface: Play", "PLC: Play");
            StartProgram();
        }
        return;
    case PLCPause:
        if (eStop) {
            Log::addInfo("PLCInterface: Pause requested but E-Stop detected");
            return;
        }
        // A press while the program is stopped falls to the default and does nothing, so this
        // button only pauses and continues.
        switch (ipo.GetRunState()) {
        case Programs::IPO::PAUSED:
            Report("PLCInterface: Continue", "PLC: Continue");
            StartProgram();
            break;
        case Programs::IPO::RUNNING:
            Report("PLCInterface: Pause", "PLC: Pause");
            PauseProgram(Programs::IPO::PLC);
            break;
        default:
            break;
        }
        return;
    case PLCRequestReference:
        if (eStop) {
            Log::addInfo("PLCInterface: Reference all requested but E-Stop detected");
            return;
        }
        Report("PLCInterface: Starting Reference All Joints", "PLC: RefAll");
        // The program is stopped first, so that it and the reference run do not both command the
        // joints.
        if (ipo.running) {
            StopProgram(Programs::IPO::PLC);
        }
        ReferenceAllJoints(true);
        return;
    case PLCShutdown:
        Report("PLCInterface: Shutting down the system", "PLC: Shutdown");
        if (ipo.running) {
            StopProgram(Programs::IPO::PLC);
        }
        // The shutdown sequence waits for the cycle: the main thread carries it out.
        requestShutdown(Shutdown::Request::PowerOff);
        return;
    case PLCAltStart:
        HandlePLCAltStart();
        return;
    case PLCAltStop:
        HandlePLCAltStop();
        return;
    case PLCStartMission:
        HandlePLCMissionEdge();
        return;
    }
}

// AltStart and AltStop share this stamp, so a press of one also locks out the other. If the
// lockout were 500 ms, a press at 0 ms would pass, those at 300 and 500 ms would be refused, and
// one at 501 ms would pass.
bool RobotMaster::PassPLCLockout() {
    std::chrono::steady_clock::time_point const now = clock();
    if (now - plcAltLockoutStamp <= plcAltLockout) {
        return false;
    }
    // Only an accepted press renews the stamp; refused ones do not prolong the lockout.
    plcAltLockoutStamp = now;
    return true;
}

// Takes one step per press, the first that is still due: clear an error, enable the motors,
// reference, start the program. The order of the branches is the order of these steps. An E-stop
// is tested before the lockout, so a press it refuses does not use the lockout up.
void RobotMaster::HandlePLCAltStart() {
    if (IsEStopDetected()) {
        Log::addInfo("PLCInterface: AltStart requested but E-Stop detected");
        return;
    }
    if (!PassPLCLockout()) {
        return;
    }
    auto const combined = hardwareProtocol->GetCombinedState();
    // Counts as referenced when referencing is not mandatory, which skips the reference step.
    bool const referenced = !hardwareProtocol->referencingMandatory || hardwareProtocol->IsReferenced();
    bool const running = ipo.running;
    if (combined != nullptr && combined->IsError()) {
        Report("PLCInterface: AltStart - Reset/Enable", "PLC: Reset/Enable");
        ResetEnableMotors();
    } else if (combined == nullptr || !combined->IsEnabled()) {
        // Without a combined state the motors are taken as not enabled, so the press tries to
        // enable them.
        Report("PLCInterface: AltStart - Enable", "PLC: Enable");
        EnableMotors(true);
    } else if (!referenced && referenceAllRunning) {
        // Only reported: another press must not start the reference run over.
        Report("PLCInterface: RefAll already running", "RefAll already running");
    } else if (!referenced) {
        Report("PLCInterface: AltStart - RefAll", "PLC: RefAll");
        if (running) {
            StopProgram(Programs::IPO::PLC);
        }
        ReferenceAllJoints(true);
    } else if (!running) {
        // With a program already running no branch applies, and the press has no effect beyond
        // starting the lockout.
        Report("PLCInterface: AltStart - StartProgram", "PLC: Start");
        StartProgram();
    }
}

// Steps down one state per press: a running program is paused, a paused one stopped, and with the
// program stopped the press resets.
void RobotMaster::HandlePLCAltStop() {
    if (IsEStopDetected()) {
        Log::addInfo("PLCInterface: AltStop requested but E-Stop detected");
        return;
    }
    if (!PassPLCLockout()) {
        return;
    }
    switch (ipo.GetRunState()) {
    case Programs::IPO::RUNNING:
        Report("PLCInterface: AltStop - Pause", "PLC: Pause");
        PauseProgram(Programs::IPO::PLC);
        break;
    case Programs::IPO::STOPPED:
        Report("PLCInterface: AltStop - Reset", "PLC: Reset");
        Reset();
        break;
    case Programs::IPO::PAUSED:
        Report("PLCInterface: AltStop - StopProgram", "PLC: Stop");
        StopProgram(Programs::IPO::PLC);
        break;
    }
}

// Records the wish to start a mission, or stops the running one. The start itself is left to
// HandlePLCMissionPending, because enabling and referencing can take many cycles.
void RobotMaster::HandlePLCMissionEdge() {
    if (IsEStopDetected()) {
        Log::addInfo("PLCInterface: StartPlatformMission requested but E-Stop detected");
        return;
    }
    bool const enabled = hardwareProtocol->IsMotorsEnabled();
    // Set ahead of the branches: with the motors enabled and no mission running, this flag is all
    // the press leaves behind.
    plcMissionStartPending = true;
    if (ipoPltf.running) {
        Report("PLCInterface: StartPlatformMission - StopMission", "PLC: Stop");
        StopMission(ProgramsPltf::IPOPltf::PLC);
        // This press meant stop; a request left set would start the mission again in a following
        // cycle.
        plcMissionStartPending = false;
    } else if (!enabled) {
        Report("PLCInterface: StartPlatformMission - Reset/Enable", "PLC: Reset/Enable");
        ResetEnableMotors();
    }
}

// Polled while a request is pending. Each call checks how far the robot has come and returns
// without waiting, leaving the request set until the mission can start.
void RobotMaster::HandlePLCMissionPending() {
    bool const enabled = hardwareProtocol->IsMotorsEnabled();
    if (hardwareProtocol->referencingMandatory && !hardwareProtocol->IsReferenced()) {
        if (!enabled) {
            // The reference run needs enabled motors; the request stays pending and is looked at
            // again in the next cycle.
            return;
        }
        if (referenceAllRunning) {
            Report("PLCInterface: RefAll already running", "RefAll already running");
            return;
        }
        Report("PLCInterface: StartPlatformMission - RefAll", "PLC: RefAll");
        if (ipoPltf.running) {
            StopMission(ProgramsPltf::IPOPltf::PLC);
        }
        ReferenceAllJoints(true);
        return;
    }
    if (enabled && !ipoPltf.running) {
        Report("PLCInterface: StartPlatformMission - StartMission", "PLC: Start");
        StartMission();
        // Cleared with the start, so that a mission that ends later is not started again without a
        // new press.
        plcMissionStartPending = false;
    }
}

// Ties the channel limits of the triggers to the sizes of the signal arrays indexed below.
// Shrinking an array under its limit stops the build instead of letting a trigger read past the
// end.
static_assert(PLCInterfaceTrigger::HighestChannel(PLCInterfaceTrigger::DIn) < DataTypes::RobotState::DigitalIOCount &&
              PLCInterfaceTrigger::HighestChannel(PLCInterfaceTrigger::GSig) < DataTypes::RobotState::GlobalSignalCount);

void RobotMaster::EvaluatePLCTriggers() {
    // Holds copies, because the list may be changed or cleared by another thread once the lock is
    // released. The index serves the log only.
    struct Start {
        int index;
        PLCInterfaceTrigger::TargetType target;
        std::string fileName;
    };
    std::array<Start, MaxPLCTriggers> starts;
    std::size_t startCount = 0;
    DataTypes::RobotState const& state = workingState;
    {
        // Client threads add and clear triggers; the list is walked under its
        // lock, and what fires is started after the lock is released.
        std::lock_guard lock(m_PLCTriggersMutex);
        for (std::size_t i = 0; i < m_PLCTriggers.size(); ++i) {
            PLCInterfaceTrigger& trigger = m_PLCTriggers[i];
            // A trigger's channel is checked where it enters (the client's
            // command, the project reader): one outside the signals stays
            // inactive and is passed over without a word.
            if (!trigger.HasValidChannel()) {
                continue;
            }
            bool const level = trigger.signalType == PLCInterfaceTrigger::DIn
                                   ? state.digitalInputs[static_cast<std::size_t>(trigger.channel)]
                                   : state.globalSignals[static_cast<std::size_t>(trigger.channel)];
            // A trigger fires on the change from low to high only. If the signal is already high
            // when the trigger becomes active, it has to fall and rise again first.
            if (trigger.active && level && !trigger.lastLevel && startCount < starts.size()) {
                starts[startCount++] = {static_cast<int>(i), trigger.targetType, trigger.fileName};
            }
            // Updated for inactive triggers too, so that activating one does not mistake an old
            // level for a new edge.
            trigger.lastLevel = level;
        }
    }
    // Triggers that rose in the same cycle are handled in list order; a refused one does not keep
    // the later ones from starting.
    for (std::size_t k = 0; k < startCount; ++k) {
        Start const& start = starts[k];
        Log::instance()->addInternal(Logging::LogLevel::INFO, "RobotMaster: PLC-Interface - Trigger %d detected!",
                                     start.index);
        if (start.target == PLCInterfaceTrigger::Program) {
            // The file name comes from the trigger, so it is held to the program folder before
            // anything is loaded.
            if (!Filesystem::IsBelow(ipo.GetProgramsDirectoryAbsolute(), start.fileName)) {
                Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                             "RobotMaster: PLC-Interface - Trigger %d: program \"%s\" lies outside "
                                             "the program folder, not started",
                                             start.index, start.fileName);
                continue;
            }
            // Loading is handed off asynchronously, as this runs within the control cycle.
            LoadProgramAndStartAsync(start.fileName, Programs::IPO::PLC);
        } else if (start.target == PLCInterfaceTrigger::Mission) {
            // Missions have a folder of their own, so the check uses that one instead of the
            // program folder.
            if (!Filesystem::IsBelow(StateSingleton::m_Instance.rootPath / "Data" / "Missions", start.fileName)) {
                Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                             "RobotMaster: PLC-Interface - Trigger %d: mission \"%s\" lies outside "
                                             "the mission folder, not started",
                                             start.index, start.fileName);
                continue;
            }
            LoadMissionAndStartAsync(start.fileName, ProgramsPltf::IPOPltf::PLC);
        }
    }
}

} // namespace Tarvik
