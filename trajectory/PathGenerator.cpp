/*
 * Runs the planning of queued motion commands on one worker thread and reports each outcome
 * through atomic flags. A request travels from ComputePathStartThread through planRequested to
 * PlanningLoop, which calls ThreadPathGeneration and there the derived class's ComputePath.
 * computeRunning spans the whole way, from the request to the release of computeMutex, so a second
 * request in between is refused. workerMutex covers just the hand-over, while computeMutex is held
 * for the length of a plan.
 */
#include "trajectory/PathGenerator.h"

#include "state/StateSingleton.h"
#include "foundation/Log.h"

#include <chrono>
#include <exception>
#include <stdexcept>
#include <thread>

namespace Tarvik::Programs {

namespace {
constexpr auto LockPollInterval = std::chrono::milliseconds(5);
}

// With a look-ahead of 3 the three vectors get 4 entries; SetNextCmd fills indices 0 to 2 at most.
PathGenerator::PathGenerator(int lookAhead_)
    : lookAhead(lookAhead_), setPoints(static_cast<size_t>(lookAhead_ + 1)),
      setPointCmdIndex(static_cast<size_t>(lookAhead_ + 1), 0),
      setPointNextCmdIndex(static_cast<size_t>(lookAhead_ + 1), 0) {}

PathGenerator::~PathGenerator() { StopPlanning(); }

void PathGenerator::StopPlanning() {
    // Set before the join: a worker polling for computeMutex leaves its loop on this flag alone,
    // and join would otherwise wait for as long as the mutex stays taken.
    cancelled.store(true);
    {
        // Changing workerStop under the mutex keeps the wake-up from falling between the worker's
        // test of the condition and its going to sleep.
        std::lock_guard<std::mutex> lock(workerMutex);
        workerStop = true;
    }
    workerWake.notify_all();
    if (worker.joinable()) {
        worker.join();
    }
}

void PathGenerator::PlanningLoop() {
    std::unique_lock<std::mutex> lock(workerMutex);
    for (;;) {
        workerWake.wait(lock, [this] { return planRequested || workerStop; });
        if (workerStop) {
            // A request not yet taken up is dropped with the generator.
            computeRunning.store(false);
            return;
        }
        // Cleared before the plan, not after it, so a request made meanwhile stays set and is
        // served on the next turn.
        planRequested = false;
        // Planning without workerMutex lets StopPlanning and ComputePathStartThread take it
        // without waiting for a plan to finish.
        lock.unlock();
        ThreadPathGeneration();
        lock.lock();
    }
}

void PathGenerator::SetLookAhead(int n) {
    lookAhead = n;
    setPoints.resize(static_cast<size_t>(n + 1));
    setPointCmdIndex.resize(static_cast<size_t>(n + 1), 0);
    setPointNextCmdIndex.resize(static_cast<size_t>(n + 1), 0);
}

void PathGenerator::SetPathUnavailable() {
    pathAvailable.store(false);
    pathError.store(false);
    std::lock_guard<std::mutex> lock(errorTextMutex);
    errorText.clear();
}

std::string PathGenerator::GetErrorText() const {
    std::lock_guard<std::mutex> lock(errorTextMutex);
    return errorText;
}

void PathGenerator::SetKinematics(std::unique_ptr<Kinematic::RobotKinematic>& k) {
    std::lock_guard<std::mutex> lock(kinematicMutex);
    if (kinematic && k) {
        try {
            float joints[Kinematic::RobotKinematic::JointCount]{};
            kinematic->GetJoints(joints);
            k->SetJoints(joints, false);
        } catch (std::exception const&) {
            // The new copy then starts in its own configuration.
        }
    }
    // The swap happens even when either pointer is null. The old copy leaves through k, so its
    // destruction falls to the caller, outside the lock.
    kinematic.swap(k);
}

int PathGenerator::GetNrRobotJoints() {
    std::lock_guard<std::mutex> lock(kinematicMutex);
    return kinematic->robotJointCount;
}

int PathGenerator::GetNrExternalJoints() {
    std::lock_guard<std::mutex> lock(kinematicMutex);
    return kinematic->externalAxisCount;
}

void PathGenerator::SetNextCmd(std::shared_ptr<PlannedMotion> cmd, int cmdIndex, int successor) {
    // With lookAhead 3 and three commands queued, a fourth is logged and dropped; the queue stays
    // as it was.
    if (nrOfSetPoints >= lookAhead) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                     "PathGen: Could not set Position, look-ahead is limited to %d", lookAhead);
        return;
    }
    AppendSetPoint(std::move(cmd), cmdIndex, successor);
}

void PathGenerator::AppendSetPoint(std::shared_ptr<PlannedMotion> cmd, int cmdIndex, int successor) {
    auto const i = static_cast<size_t>(nrOfSetPoints);
    setPoints[i] = std::move(cmd);
    setPointCmdIndex[i] = cmdIndex;
    setPointNextCmdIndex[i] = successor;
    ++nrOfSetPoints;
}

void PathGenerator::ComputePathStartThread() {
    // Trying instead of waiting keeps the caller from blocking. The mutex is recursive, so a
    // thread that already holds it gets through, and the worker then waits until that thread lets
    // go.
    std::unique_lock<std::recursive_mutex> lock(computeMutex, std::try_to_lock);
    if (!lock.owns_lock() || computeRunning.load() || cancelled.load()) {
        Log::addError("PathGen: Could not start compute thread, already running. This should never happen.");
        return;
    }
    computeRunning.store(true);
    optimize = StateSingleton::m_Instance.pathGenOptimize;
    {
        std::lock_guard<std::mutex> request(workerMutex);
        if (!worker.joinable()) {
            try {
                worker = std::thread([this] { PlanningLoop(); });
            } catch (...) {
                // Creating a thread can throw; left set, the flag would make every later request
                // be refused.
                computeRunning.store(false);
                throw;
            }
        }
        planRequested = true;
    }
    workerWake.notify_one();
    // Releasing the compute lock lets the planning thread take it.
}

void PathGenerator::ThreadPathGeneration() {
    computeRunning.store(true);
    std::unique_lock<std::recursive_mutex> lock(computeMutex, std::defer_lock);
    // Polling instead of a blocking lock lets a cancel be noticed between attempts, about every 5
    // ms. On cancel the previous path and error flags are left untouched.
    while (!lock.try_lock()) {
        if (cancelled.load()) {
            waitingForCompute.store(false);
            computeRunning.store(false);
            return;
        }
        waitingForCompute.store(true);
        std::this_thread::sleep_for(LockPollInterval);
    }
    pathAvailable.store(false);
    pathError.store(false);
    errorKinematicState.store(0);
    waitingForCompute.store(false);
    {
        std::lock_guard<std::mutex> text(errorTextMutex);
        errorText.clear();
    }

    std::string failure;
    bool failed = false;
    int kinematicState = 0;
    // std::invalid_argument derives from std::exception, so its handler has to come first. A
    // PlanningRefusal is a runtime_error and reaches the second one, which reads its kinematic
    // state; other failures report 0.
    try {
        ComputePath();
    } catch (std::invalid_argument const& e) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Invalid argument during path generation: %s", e.what());
        failure = e.what();
        failed = true;
    } catch (std::exception const& e) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Exception during path generation: %s", e.what());
        failure = e.what();
        failed = true;
        if (auto const* refusal = dynamic_cast<PlanningRefusal const*>(&e)) {
            kinematicState = refusal->kinematicState;
        }
    }
    if (failed) {
        // The text first: whoever sees the flag reads the text next.
        {
            std::lock_guard<std::mutex> text(errorTextMutex);
            errorText = failure;
        }
        errorKinematicState.store(kinematicState);
        // The report before the flag: once the interpreter sees the flag it
        // stops the program, and a report made after that could land in the
        // next program, named after one of its commands.
        if (errorCallback) {
            errorCallback("PathGen ERROR: " + failure);
        }
        // Withdraws the path even if ComputePath had already published it before throwing.
        pathAvailable.store(false);
        pathError.store(true);
    }
    // The lock goes first, so that whoever sees computeRunning clear can
    // define the next run at once.
    lock.unlock();
    computeRunning.store(false);
}

} // namespace Tarvik::Programs
