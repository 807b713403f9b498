#pragma once
// The path generator turns a run of consecutive motion commands into one timed
// path and hands it to the control cycle one set-point at a time. This base
// holds what does not depend on how the path is built: the queue of the run's
// commands, the generator's own kinematic copy, the planning thread and the
// flags through which the defining thread, the planning thread and the
// control cycle pass the path on to each other.
//
// Threads and hand-over:
//  - the interpreter defines a run (SetFirstCmd, SetNextCmd) on the control
//    cycle and starts planning with ComputePathStartThread;
//  - one planning thread per generator, started with its first plan and
//    kept until the generator goes, computes each requested path under
//    computeMutex and publishes it by setting pathAvailable last; a failure
//    sets pathError and errorText and calls errorCallback instead. Asking
//    for a plan only wakes that thread: the control cycle neither starts a
//    thread nor allocates to plan;
//  - the control cycle samples only while pathAvailable is set and takes no
//    lock but kinematicMutex, which nobody holds for long.
// The destructor cancels a running plan and joins the planning thread, so
// no planning thread outlives its generator.

#include "trajectory/MotionCommand.h"

#include "foundation/RobotState.h"
#include "foundation/Vector3.h"
#include "kinematics/RobotKinematic.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik::Programs {

enum PathGenType { PathGenType_01Joint = 0, PathGenType_02Linear = 1 };

// The planned path at one instant, with the limits it was planned with
// there: what the playback rate needs to follow an override change within
// them (trajectory/PathPlayback.h).
struct PathFrame {
    static constexpr int JointCount = 9;
    DataTypes::Vector3 tool;                  // mm
    float joints[JointCount]{};               // set-points
    float toolAcceleration{0.0f};             // mm/s²; 0: the tool was not planned (a joint run)
    float toolJerk{0.0f};                     // mm/s³
    float jointVelocity[JointCount]{};        // units/s; 0: not limited
    float jointAcceleration[JointCount]{};    // units/s²
    float jointJerk[JointCount]{};            // units/s³
};

// A plan refused because the arm could not follow it: what() is the text of
// the failure, `kinematicState` the state the control cycle would have met
// there (a joint limit, out of reach, ...).
class PlanningRefusal : public std::runtime_error {
public:
    PlanningRefusal(std::string const& text, int kinematicState_)
        : std::runtime_error(text), kinematicState(kinematicState_) {}
    int kinematicState;
};

class PathGenerator {
public:
    using ErrorCallback = std::function<void(std::string const&)>;

    explicit PathGenerator(int lookAhead_);
    // Cancels a running plan and joins the planning thread.
    virtual ~PathGenerator();
    PathGenerator(PathGenerator const&) = delete;
    PathGenerator& operator=(PathGenerator const&) = delete;

    // The joint set-point at path time tNext (µs); see the linear generator.
    virtual int GetJointPosition(long tPrev, long tNext, long cycleMs, DataTypes::RobotState const& current,
                                 double velMax, float* joints, int& cmdIndex, long& advanced) = 0;
    // The path at tMs (ms from its start; before the start it stands at the
    // start, after the end at the end), sampled on the control cycle like
    // GetJointPosition; `seed`: nine joints near the instant, from which its
    // pose is turned into joints. False when no path is available or the
    // instant cannot be turned into joints.
    virtual bool SampleFrame(double tMs, float const* seed, PathFrame& frame) const {
        (void)tMs;
        (void)seed;
        (void)frame;
        return false;
    }
    virtual void InitVelAcc(float* jointVel_, float* jointAcc_, float* jointAccInc_, double velCart_, double accCart_,
                            double accIncCart_, double velOri_, double accOri_, double accIncOri_) = 0;
    virtual void Init(bool optimize_, int slicing, bool quiet_) = 0;
    // Starts a new run with its first command and the robot state it starts from.
    virtual void SetFirstCmd(std::shared_ptr<PlannedMotion> cmd, DataTypes::RobotState* state, int cmdIndex,
                             int successor) = 0;
    // Queues a further command of the run, at most lookAhead in all.
    virtual void SetNextCmd(std::shared_ptr<PlannedMotion> cmd, int cmdIndex, int successor);
    // Plans the queued run; runs on the planning thread and sets pathAvailable
    // when a path is ready. Failures are thrown.
    virtual void ComputePath() = 0;

    void SetLookAhead(int n);
    // Forgets the published path and the last failure.
    void SetPathUnavailable();
    // Takes k as the new kinematic copy, started in the joints of the old one;
    // k receives the old copy (or null).
    void SetKinematics(std::unique_ptr<Kinematic::RobotKinematic>& k);
    int GetNrRobotJoints();
    int GetNrExternalJoints();
    void SetErrorCallback(ErrorCallback callback) { errorCallback = std::move(callback); }

    // Hands the queued run to the planning thread (started on the first
    // call); refused (and logged) while a plan is running.
    void ComputePathStartThread();
    // One plan, as the planning thread runs it.
    void ThreadPathGeneration();

    bool IsComputeRunning() const { return computeRunning.load(); }
    bool IsPathAvailable() const { return pathAvailable.load(); }
    bool HasPathError() const { return pathError.load(); }
    void ClearPathError() { pathError.store(false); }
    // The text of the last failure; empty after SetPathUnavailable.
    std::string GetErrorText() const;
    // The kinematic state of the last failure when it was a PlanningRefusal,
    // else 0. Set before pathError.
    int GetErrorKinematicState() const { return errorKinematicState.load(); }

    int lookAhead;                                         // most commands planned together as one path
    ErrorCallback errorCallback;                           // "PathGen ERROR: " + failure text; empty until installed
    std::unique_ptr<Kinematic::RobotKinematic> kinematic;  // own copy, guarded by kinematicMutex
    int nrOfSetPoints{0};                                  // queued commands, 0 to lookAhead
    std::vector<std::shared_ptr<PlannedMotion>> setPoints; // lookAhead + 1 entries
    std::vector<int> setPointCmdIndex;                     // program command index per set point
    std::vector<int> setPointNextCmdIndex;                 // where the program continues after it
    bool quiet{false};                                     // no parameter log lines
    bool optimize{false};                                  // stored and reported only
    std::recursive_mutex computeMutex;                     // held while a path is defined, planned or cleared
    std::atomic<bool> waitingForCompute{false};            // a planning thread waits for computeMutex
    std::atomic<bool> computeRunning{false};               // a plan is requested or running
    std::atomic<bool> pathAvailable{false};                // the planned path may be sampled
    mutable std::mutex kinematicMutex;                     // guards kinematic
    std::atomic<bool> pathError{false};                    // the last plan failed
    std::atomic<int> errorKinematicState{0};               // its kinematic state, 0 for none
    std::string errorText;                                 // text of that failure, guarded by errorTextMutex
    // The planning thread writes errorText while other threads (a program
    // stopped or paused) may clear it.
    mutable std::mutex errorTextMutex;

protected:
    // Cancels a running plan and joins the planning thread. Every derived
    // destructor calls it first, before its own members go away; later calls
    // return at once.
    void StopPlanning();
    // Set by StopPlanning: a waiting planning thread gives up and a running
    // plan stops at its next command.
    bool IsCancelled() const { return cancelled.load(); }
    // Queues a command behind the others; the caller has made sure that
    // nrOfSetPoints < lookAhead.
    void AppendSetPoint(std::shared_ptr<PlannedMotion> cmd, int cmdIndex, int successor);

private:
    // The planning thread: waits for a request, plans, waits again.
    void PlanningLoop();

    std::atomic<bool> cancelled{false};
    std::mutex workerMutex;            // guards the three below, held only to hand a request over
    std::condition_variable workerWake;
    bool planRequested{false};
    bool workerStop{false};
    std::thread worker;                // joinable from the first plan on
};

} // namespace Tarvik::Programs
