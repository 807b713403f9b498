// The robot master's control of the main, logic and move-to programs and of
// the mission: starting with its checks, pausing, stopping, loading and
// starting in the background, and the interpreters' error reports.

#include "motion/RobotMaster.h"

#include "state/StateSingleton.h"
#include "foundation/Log.h"

#include <array>
#include <thread>

namespace Tarvik {

namespace {

// Shows a text on the operator display and to the PC clients.
void Show(std::string const& text) { StateSingleton::DisplayAndServerSetMessage(text); }

} // namespace

void IPOErrorFunc(void* robotMaster, Programs::IPO* interpreter, bool stopped) {
    static_cast<RobotMaster*>(robotMaster)->IPOError(interpreter, stopped);
}

void RobotMaster::RunLoadThread(std::function<void()> work) {
    std::shared_ptr<LoadThreads> threads = m_LoadThreads;
    {
        std::lock_guard lock(threads->mutex);
        ++threads->running;
    }
    std::thread([threads, work = std::move(work)] {
        try {
            work();
        } catch (std::exception const& e) {
            Log::instance()->addInternal(Logging::LogLevel::ERROR, "RobotMaster: %s", std::string(e.what()));
        }
        std::lock_guard lock(threads->mutex);
        --threads->running;
        threads->ended.notify_all();
    }).detach();
}

void RobotMaster::WaitForLoadThreads() {
    std::unique_lock lock(m_LoadThreads->mutex);
    m_LoadThreads->ended.wait(lock, [this] { return m_LoadThreads->running == 0; });
}

std::string RobotMaster::StartProgram() {
    std::string refusal;
    if (HandedToCycle("StartProgram", [&] { refusal = RobotMaster::StartProgram(); })) {
        return refusal;
    }
    // Each refusal is logged, shown, and handed back to the caller.
    auto refuse = [](std::string const& reason, std::string const& logLine) {
        Log::addError(logLine);
        Show("Cannot start, " + reason + "!");
        return reason;
    };
    bool referencedOk = true;
    bool enabledOk = true;
    if (hardwareProtocol->GetConnectionStatus()) {
        referencedOk = hardwareProtocol->referencingMandatory ? hardwareProtocol->IsReferenced() : true;
        enabledOk = debugMode || workingState.hardwareStateText == "NoError" ||
                    workingState.hardwareStateText == "operation_enabled";
    }
    // A program that runs on is left as it is: a start is no resume.
    if (ipo.GetRunState() == Programs::IPO::RUNNING && !ipo.IsBraking()) {
        Log::addInfo("Program is already running, the start changes nothing");
        Show("Program is already running");
        return "program is already running";
    }
    // An acknowledged stop ends the program once the arm is at rest.
    if (ipo.IsBraking() && !ipo.IsBrakingToPause()) {
        return refuse("program is stopping", "Can not start program while it brakes to a stop");
    }
    UsePositionInterface(false);
    if (std::string const motion = GetMotionRefusal(); !motion.empty()) {
        return refuse(motion, "Can not start program, " + motion);
    }
    if (IsBrakeApplied()) {
        return refuse("brake not released", "Can not start program while brake is enabled");
    }
    if (referenceAllRunning || hardwareProtocol->IsReferencing()) {
        return refuse("referencing", "Can not start program while referencing");
    }
    if (!enabledOk) {
        Log::instance()->addInternal(
            Logging::LogLevel::ERROR,
            "Can not start program, not enabled and not in simulation/debug mode. Error state: %s",
            workingState.hardwareStateText);
        Show("Cannot start, not enabled!");
        return "not enabled";
    }
    if (!referencedOk) {
        return refuse("not referenced", "Can not start program, not referenced");
    }
    Show("Starting Program");
    Log::addInfo("Starting Program");
    // A resume while the arm still brakes for the pause gives them back too.
    bool const resume = ipo.GetRunState() == Programs::IPO::PAUSED || ipo.IsBrakingToPause();
    std::array<float, 3> velocities{};
    for (int i = 0; i < 3; ++i) {
        velocities[i] = workingState.jointVelSetPoint[6 + i];
    }
    if (resume) {
        for (int i = 0; i < 3; ++i) {
            workingState.jointVelSetPoint[6 + i] = m_SavedProgramVelocities[i];
        }
    }
    ipoMoveTo.Stop(Programs::IPO::USER, "");
    if (!ipo.Start()) {
        // Refused by the interpreter (nothing loaded, a load under way): the
        // saved velocities stay for a later resume.
        for (int i = 0; i < 3; ++i) {
            workingState.jointVelSetPoint[6 + i] = velocities[i];
        }
        return ipo.IsProgramLoaded() ? "program did not start" : "no program loaded";
    }
    if (resume) {
        for (float& velocity : m_SavedProgramVelocities) {
            velocity = 0.0f;
        }
    }
    return {};
}

std::string RobotMaster::GetMotionRefusal() const {
    if (simulation || debugMode || hardwareProtocol == nullptr) {
        return {};
    }
    return hardwareProtocol->GetMotionRefusal();
}

std::string RobotMaster::GetBusRefusal() const {
    if (simulation || debugMode || hardwareProtocol == nullptr) {
        return {};
    }
    return hardwareProtocol->BusRefusal();
}

bool RobotMaster::IsBusComingUp() const {
    return hardwareProtocol != nullptr && !hardwareProtocol->ConnectTried() && !hardwareProtocol->GetConnectionStatus();
}

void RobotMaster::PauseProgram(Programs::IPO::StopReason reason) {
    if (HandedToCycle("PauseProgram", [&] { RobotMaster::PauseProgram(reason); })) {
        return;
    }
    // A pause while the arm brakes keeps what the first one saved: the
    // velocities are 0 since then.
    if (ipo.GetRunState() == Programs::IPO::RUNNING && !ipo.IsBraking()) {
        for (int i = 0; i < 3; ++i) {
            m_SavedProgramVelocities[i] = workingState.jointVelSetPoint[6 + i];
        }
        lastRunState = Programs::IPO::PAUSED;
    }
    ipo.Pause(reason);
    ipoMoveTo.Stop(reason, "");
    ResetVelocities();
}

void RobotMaster::StopProgram(Programs::IPO::StopReason reason) {
    if (HandedToCycle("StopProgram", [&] { RobotMaster::StopProgram(reason); })) {
        return;
    }
    ipo.Stop(reason, "");
    ipoMoveTo.Stop(reason, "");
    ResetVelocities();
}

void RobotMaster::ErrorStateProgram(Programs::IPO::StopReason reason, bool stopped, std::string const& text) {
    if (HandedToCycle("ErrorStateProgram", [&] { RobotMaster::ErrorStateProgram(reason, stopped, text); })) {
        return;
    }
    ipo.ErrorState(reason, stopped, text);
    ResetVelocities();
}

void RobotMaster::DeleteProgram() { ipo.DeleteAll(); }

void RobotMaster::LoadProgramAndStartAsync(std::string const& file, Programs::IPO::StopReason reason) {
    StopProgram(reason);
    runInBackground([this, file] { LoadProgramAndStart(file); });
}

int RobotMaster::LoadProgramAndStart(std::string const& file) {
    std::string failure;
    int const code = ipo.LoadProgramSynchronous(file, false, &failure);
    if (code != 0) {
        Log::addError("RobotMaster: Failed to load and start program");
        return code;
    }
    // A load that failed left the program loaded before, which does not start.
    if (failure.empty() && ipo.IsProgramLoaded() && ipo.GetMainProgramFile() == file) {
        StartProgram();
    } else {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "RobotMaster: Could not load program '%s'", file);
    }
    return code;
}

void RobotMaster::StopLogicProgram(Programs::IPO::StopReason reason) {
    if (HandedToCycle("StopLogicProgram", [&] { RobotMaster::StopLogicProgram(reason); })) {
        return;
    }
    ipoLogic.Stop(reason, "");
    ipoMoveTo.Stop(reason, "");
    ResetVelocities();
}

void RobotMaster::LoadLogicProgramAndStartAsync(std::string const& file, Programs::IPO::StopReason reason) {
    StopLogicProgram(reason);
    ipoLogic.OffsetReset();
    runInBackground([this, file] { LoadLogicProgramAndStart(file); });
}

int RobotMaster::LoadLogicProgramAndStart(std::string const& file) {
    std::string failure;
    int const code = ipoLogic.LoadProgramSynchronous(file, false, &failure);
    if (code != 0) {
        Log::addError("RobotMaster: Failed to load and start program");
        return code;
    }
    if (failure.empty() && ipoLogic.IsProgramLoaded() && ipoLogic.GetMainProgramFile() == file) {
        ipoLogic.replayMode = Programs::IPO::REPEAT;
        ipoLogic.Start();
    } else {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "RobotMaster: Could not load program '%s'", file);
    }
    return code;
}

void RobotMaster::DeleteLogicProgram() { ipoLogic.DeleteAll(); }

void RobotMaster::StartMission() {
    if (HandedToCycle("StartMission", [&] { RobotMaster::StartMission(); })) {
        return;
    }
    Show("Starting Mission");
    Log::addInfo("Starting Mission");
    ipoPltf.Start();
}

void RobotMaster::PauseMission(ProgramsPltf::IPOPltf::StopReasonPltf reason) {
    if (HandedToCycle("PauseMission", [&] { RobotMaster::PauseMission(reason); })) {
        return;
    }
    ipoPltf.Pause(reason);
    PauseProgram(Programs::IPO::USER);
    ResetVelocities();
}

void RobotMaster::StopMission(ProgramsPltf::IPOPltf::StopReasonPltf reason) {
    if (HandedToCycle("StopMission", [&] { RobotMaster::StopMission(reason); })) {
        return;
    }
    ipoPltf.Stop(reason, "");
    StopProgram(Programs::IPO::PROGRAM);
    ResetVelocities();
}

void RobotMaster::LoadMissionAndStartAsync(std::string const& file, ProgramsPltf::IPOPltf::StopReasonPltf reason) {
    StopMission(reason);
    runInBackground([this, file] { LoadMissionAndStart(file); });
}

int RobotMaster::LoadMissionAndStart(std::string const& file) {
    int const code = ipoPltf.LoadProgramSynchronous(file, false);
    if (code != 0) {
        Log::addError("RobotMaster: Failed to load and start program");
        return code;
    }
    if (ipoPltf.IsProgramLoaded() && ipoPltf.getProgramFile() == file) {
        StartMission();
    } else {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "RobotMaster: Could not load program '%s'", file);
    }
    return code;
}

void RobotMaster::DeleteMission() { ipoPltf.DeleteAll(); }

void RobotMaster::IPOError(Programs::IPO* interpreter, bool stopped) {
    (void)interpreter;
    if (!stopped) {
        return;
    }
    if (!OnCycle()) {
        // Reported by the planning or a loader thread, which may hold the
        // interpreter's locks: the cycle applies the targets without the
        // reporter waiting for it.
        PostToCycle("IPOError", [this, interpreter] { IPOError(interpreter, true); });
        return;
    }
    Log::addInfo("RobotMaster: Resetting DOuts on error (IPOError)");
    for (int i = 0; i < DigitalOutputCount; ++i) {
        switch (dOutErrorStates[i]) {
        case DOutTargetState::True:
            workingState.digitalOutputs[i] = true;
            break;
        case DOutTargetState::False:
            workingState.digitalOutputs[i] = false;
            break;
        default:
            break;
        }
    }
}

} // namespace Tarvik
