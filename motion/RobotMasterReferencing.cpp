// Referencing: single axes, the preparation of a reference-all, and the
// reference-all sequence that the control cycle steps joint after joint, in
// the project's order and with its delays, or driven by the joints' events.

#include "motion/RobotMaster.h"

#include "state/StateSingleton.h"
#include "foundation/Log.h"

#include <algorithm>

namespace Tarvik {

namespace {

void Show(std::string const& text) { StateSingleton::DisplayAndServerSetMessage(text); }

char const* TrueFalse(bool value) { return value ? "true" : "false"; }

// The display name of a joint of the working state: A1 to A6, E1 to E3.
std::string JointName(int joint) {
    return joint < 6 ? "A" + std::to_string(joint + 1) : "E" + std::to_string(joint - 5);
}

// The display name of the axis at a global index: robot axes, then external axes.
std::string AxisName(int index, int robotAxes) {
    return index < robotAxes ? "A" + std::to_string(index + 1) : "E" + std::to_string(index - robotAxes + 1);
}

// Stops the program and the move-to interpreter for referencing, then lets
// reference talk to the hardware while the control cycle leaves it alone.
template <typename Reference>
void ReferenceWhileHardwareBusy(RobotMaster& master, Reference reference) {
    if (master.ipo.running) {
        master.StopProgram(Programs::IPO::REFERENCING);
    }
    if (master.ipoMoveTo.running) {
        master.ipoMoveTo.Stop(Programs::IPO::REFERENCING, "");
    }
    master.hardwareBusy = true;
    master.RestHardware(std::chrono::milliseconds(10));
    master.TalkToHardware(reference, std::chrono::milliseconds(10));
    master.hardwareBusy = false;
}

} // namespace

void RobotMaster::SetReferencingProgram(std::string const& file, bool runAfterRefAll) {
    if (HandedToCycle("SetReferencingProgram", [&] { RobotMaster::SetReferencingProgram(file, runAfterRefAll); })) {
        return;
    }
    Log::instance()->addInternal(Logging::LogLevel::INFO,
                                 "Setting referencing program to \"%s\", run after ref all: %s", file,
                                 TrueFalse(runAfterRefAll));
    referencingProgram = file;
    referencingWithProgram.SetProgramFile(file);
    referencingProgramAfterRefAll = runAfterRefAll;
}

void RobotMaster::ReferenceJoint(std::shared_ptr<Hardware::AxisModule> axis, std::string const& name) {
    if (HandedToCycle("ReferenceJoint", [&] { RobotMaster::ReferenceJoint(axis, name); })) {
        return;
    }
    if (ipo.running || ipoMoveTo.running) {
        Log::addError("Referencing joint requested but program is running - not referencing");
        return;
    }
    Show("Ref Joint " + name);
    if (IsBrakeApplied()) {
        Show("Can not reference, brake active!");
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Can not reference joint %s, brake active", name);
        return;
    }
    ReferenceWhileHardwareBusy(*this,
                               [axis](Hardware::HardwareProtocol& protocol) { protocol.ReferenceSingleJoint(axis); });
}

void RobotMaster::ReferenceJoint(Kinematic::AxisType type, unsigned index) {
    if (HandedToCycle("ReferenceJoint", [&] { RobotMaster::ReferenceJoint(type, index); })) {
        return;
    }
    Hardware::HardwareProtocol& protocol = *hardwareProtocol;
    switch (type) {
    case Kinematic::AxisRobot:
        if (index < protocol.GetRobotAxisCount()) {
            ReferenceJoint(protocol.GetRobotAxis(index), "A" + std::to_string(index + 1));
        }
        break;
    case Kinematic::AxisExternal:
        // A free slot below a configured one has no axis to reference.
        if (index < protocol.GetExternalAxisCount()) {
            if (auto axis = protocol.GetExternalAxis(index)) {
                ReferenceJoint(std::move(axis), "E" + std::to_string(index + 1));
            }
        }
        break;
    case Kinematic::AxisTool:
        if (index < protocol.GetToolAxisCount()) {
            ReferenceJoint(protocol.GetToolAxis(index), "T" + std::to_string(index + 1));
        }
        break;
    case Kinematic::AxisPlatform:
        if (index < protocol.GetPlatformAxisCount()) {
            ReferenceJoint(protocol.GetPlatformAxis(index), "P" + std::to_string(index + 1));
        }
        break;
    default:
        break;
    }
}

void RobotMaster::ReferenceJoint(int joint) {
    if (HandedToCycle("ReferenceJoint", [&] { RobotMaster::ReferenceJoint(joint); })) {
        return;
    }
    if (joint < 0) {
        return;
    }
    if (joint > 8) {
        Log::instance()->addInternal(Logging::LogLevel::WARN, "Tried referencing but joint index %d is out of range",
                                     joint);
        return;
    }
    if (joint < 6) {
        ReferenceJoint(Kinematic::AxisRobot, static_cast<unsigned>(joint));
    } else {
        ReferenceJoint(Kinematic::AxisExternal, static_cast<unsigned>(joint - 6));
    }
}

void RobotMaster::ReferenceJointsReset() {
    if (HandedToCycle("ReferenceJointsReset", [&] { RobotMaster::ReferenceJointsReset(); })) {
        return;
    }
    ReferenceWhileHardwareBusy(*this, [](Hardware::HardwareProtocol& protocol) { protocol.ReferenceReset(); });
}

void RobotMaster::ReferenceAllJoints(bool withProgram) {
    if (HandedToCycle("ReferenceAllJoints", [&] { RobotMaster::ReferenceAllJoints(withProgram); })) {
        return;
    }
    if (!hardwareProtocol->IsMotorsEnabled()) {
        return;
    }
    if (ipo.IsBraking() || ipoMoveTo.IsBraking()) {
        // A pause or stop asked for just before: the referencing's motion
        // begins from rest, not from the braking arm.
        if (!refAllAtRest) {
            refAllAtRestSince = clock();
            Log::addInfo("Referencing all joints once the arm has come to rest");
        }
        refAllAtRest = true;
        refAllAtRestWithProgram = refAllAtRestWithProgram || withProgram;
        return;
    }
    refAllAtRest = false;
    if (ipo.running || ipoMoveTo.running) {
        Log::addError("Referencing all joints requested but program is running - not referencing");
        return;
    }
    referenceAllRunning = false;
    Show(withProgram ? "Ref All Joints with Program" : "Ref All Joints");
    ReferenceJointsReset();
    EnableMotors(true);
    std::lock_guard lock(refSequenceMutex);
    refSequenceStep = 0;
    refRetryCounter = 0;
    refNextEventTime = clock() + std::chrono::milliseconds(5 * cycleTimeMs);
    std::fill(std::begin(refPendingJoints), std::end(refPendingJoints), 1);
    referenceAllRunning = true;
    if (withProgram && referencingProgramAfterRefAll) {
        programAfterSequence = true;
    }
}

void RobotMaster::StartReferenceAllAtRest() {
    if (!refAllAtRest) {
        return;
    }
    if (ipo.IsBraking() || ipoMoveTo.IsBraking()) {
        if (clock() - refAllAtRestSince >= ReferenceAtRestWaitLimit) {
            refAllAtRest = false;
            refAllAtRestWithProgram = false;
            Log::addError("Referencing all joints requested but the arm did not come to rest - not referencing");
        }
        return;
    }
    bool const withProgram = refAllAtRestWithProgram;
    refAllAtRest = false;
    refAllAtRestWithProgram = false;
    ReferenceAllJoints(withProgram);
}

void RobotMaster::ReferenceAllWithProgram() {
    if (HandedToCycle("ReferenceAllWithProgram", [&] { RobotMaster::ReferenceAllWithProgram(); })) {
        return;
    }
    programAfterSequence = false;
    referencingWithProgram.Start();
}

bool RobotMaster::StartSequenceJoint(std::shared_ptr<Hardware::AxisModule> const& axis, int number,
                                     std::string const& name) {
    std::shared_ptr<Hardware::Status::IHardwareState const> const state =
        axis != nullptr ? axis->GetState() : std::shared_ptr<Hardware::Status::IHardwareState const>();
    if (refRetryCounter <= 9) {
        if (state == nullptr || !state->IsEnabled()) {
            // Not ready yet: tried again in the next cycle in which it is due.
            ++refRetryCounter;
            return false;
        }
        Log::instance()->addInternal(Logging::LogLevel::INFO, "Referencing joint %d", number);
    } else if (state != nullptr) {
        Log::instance()->addInternal(Logging::LogLevel::INFO, "Referencing joint %d despite error code 0x%x", number,
                                     static_cast<unsigned>(state->GetStatusCode()));
    } else {
        Log::instance()->addInternal(Logging::LogLevel::INFO, "Referencing joint %d despite error code", number);
    }
    ReferenceJoint(axis, name);
    refRetryCounter = 0;
    return true;
}

int RobotMaster::EventJointAxisIndex(int joint) const {
    // E1 to E3 follow the robot axes in the global axis order, however many
    // robot axes there are; joints 6 to 8 are never a tool or platform axis.
    int const robotAxes = static_cast<int>(std::min(hardwareProtocol->GetRobotAxisCount(), 6u));
    int const externalAxes = static_cast<int>(std::min(hardwareProtocol->GetExternalAxisCount(), 3u));
    if (joint >= 0 && joint < robotAxes) {
        return joint;
    }
    if (joint >= 6 && joint < 6 + externalAxes) {
        return robotAxes + joint - 6;
    }
    return -1;
}

void RobotMaster::RunReferenceAllSequence() {
    std::unique_lock lock(refSequenceMutex);
    if (!referenceAllRunning) {
        return;
    }
    StateSingleton const& project = StateSingleton::m_Instance;
    Hardware::HardwareProtocol& protocol = *hardwareProtocol;
    std::chrono::steady_clock::time_point const now = clock();

    if (!project.UseEvents) {
        int const step = std::clamp(refSequenceStep, 0, RefSequenceSteps - 1);
        if (now - refLastStepTime < std::chrono::seconds(project.RefDelay[step])) {
            return;
        }
        int const joint = project.JointToRef[step];
        int const axes = static_cast<int>(protocol.GetRobotAxisCount() + protocol.GetExternalAxisCount());
        if (joint < 0 || joint >= axes) {
            refSequenceStep = RefSequenceSteps;
            bool const handOver = referencingProgramAfterRefAll && programAfterSequence;
            if (handOver) {
                programAfterSequence = false;
            }
            referenceAllRunning = false;
            refSequenceStep = 0;
            // The state machine takes its own lock, and may reference all
            // joints again: it runs without the sequence's lock.
            lock.unlock();
            if (handOver) {
                referencingWithProgram.StartWhileReferencing();
            }
            return;
        }
        if (StartSequenceJoint(protocol.GetAxis(static_cast<unsigned>(joint)), joint,
                               AxisName(joint, static_cast<int>(protocol.GetRobotAxisCount())))) {
            refLastStepTime = now;
            refSequenceStep = step + 1;
            refRetryCounter = 0;
            if (refSequenceStep > 8) {
                referenceAllRunning = false;
                refSequenceStep = 0;
            }
        }
        return;
    }

    if (now < refNextEventTime) {
        return;
    }
    DataTypes::RobotState& state = workingState;
    protocol.GetReferenceStatus(state.auxFlags, state.isReferenced);
    bool const allReferenced = state.isReferenced;

    // 0 referenced (or not present), 1 not started, 2 started but not referenced yet.
    int classes[9]{};
    int axisIndex[9];
    for (int j = 0; j < 9; ++j) {
        axisIndex[j] = EventJointAxisIndex(j);
        if (axisIndex[j] < 0 || axisIndex[j] >= static_cast<int>(Hardware::HardwareProtocol::ModuleSlots)) {
            continue;
        }
        if (state.auxFlags[axisIndex[j]]) {
            classes[j] = 0;
        } else {
            classes[j] = refPendingJoints[j] == 2 ? 2 : 1;
        }
    }
    for (int j = 0; j < 9; ++j) {
        if (axisIndex[j] < 0) {
            continue;
        }
        int const condition = project.JointCondition[j];
        bool const due =
            (condition < 0 || condition > 8) ? classes[j] == 1 : classes[condition] == 0 && refPendingJoints[j] == 1;
        if (!due) {
            continue;
        }
        if (StartSequenceJoint(protocol.GetAxis(static_cast<unsigned>(axisIndex[j])), j, JointName(j))) {
            refPendingJoints[j] = 2;
            classes[j] = 2;
        }
    }
    if (allReferenced) {
        referenceAllRunning = false;
        refSequenceStep = 0;
        std::fill(std::begin(refPendingJoints), std::end(refPendingJoints), 1);
    }
}

} // namespace Tarvik
