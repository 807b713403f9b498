#pragma once
// The one central object of the controller: it owns the kinematic model, the
// hardware protocol, the program interpreters with their variable store, the
// mission interpreter, the control-cycle timer and the robot states that the
// control cycle fills and publishes.
//
// This build has the robot's configuration and operations, but not the
// control cycle: the timer that FinishInit starts only publishes the working
// state once per cycle, and reading the robot ini file is not in place yet
// (the robot stays the simulated single-axis gantry).

#include "state/ShutdownRequest.h"
#include "foundation/CSVLogger.h"
#include "foundation/CanId.h"
#include "foundation/ExternalAxis.h"
#include "foundation/LastingFailure.h"
#include "foundation/PriorityInheritanceMutex.h"
#include "foundation/RobotState.h"
#include "foundation/Timer.h"
#include "hardware/CANInterface.h"
#include "hardware/HardwareProtocol.h"
#include "hardware/fairino/FRRobot.h"
#include "kinematics/JogAccelControl.h"
#include "kinematics/RobotKinematic.h"
#include "kinematics/dynamics/DynamicControl.h"
#include "motion/AxisType.h"
#include "motion/CycleRequests.h"
#include "motion/DOutTargetState.h"
#include "motion/HardwareWorker.h"
#include "motion/MotionType.h"
#include "motion/PLCInterfaceTrigger.h"
#include "motion/PositionStream.h"
#include "motion/ReferencingWithProgram.h"
#include "motion/RobotServices.h"
#include "peripherals/SoundSingleton.h"
#include "platform/IPOPltf.h"
#include "platform/PlatformKinematic.h"
#include "programs/IPO.h"
#include "programs/ProgramMemory.h"

#include <array>
#include <atomic>
#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik {

// 2 (48 V) stays 2; every other value becomes 0 (24 V).
int ValidateVelocitySetting(int velocitySetting);

// Any of the nine jog values has a magnitude above 0.001.
bool IsJogRequested(float const (&values)[9]);

// Every interpreter's error callback; `robotMaster` is the robot master.
void IPOErrorFunc(void* robotMaster, Programs::IPO* interpreter, bool stopped);

// The operations that operator commands and the main loop call are virtual,
// so that a test double can record them.
class RobotMaster {
public:
    static constexpr int DigitalOutputCount = 64;
    static constexpr std::size_t MaxPLCTriggers = 10;

    // One digital-IO module of the project; a negative count means the default applies.
    struct DIOModuleConfiguration {
        Hardware::CanId canId;
        int inputCount{-1};
        int outputCount{-1};
    };

    // Builds the robot unconnected, with a simulated protocol; the control
    // cycle does not run yet.
    RobotMaster(int velocitySetting_, bool simulation_);
    virtual ~RobotMaster();
    RobotMaster(RobotMaster const&) = delete;
    RobotMaster& operator=(RobotMaster const&) = delete;

    // Reads the robot ini file (relative to Data/Robots/) and builds the
    // kinematic model and the hardware protocol by their type names.
    void Init(std::string const& robotName_, std::string const& robotType_, std::string const& iniFile);
    // Completes the initialisation after the project was read and starts the
    // control-cycle timer.
    void FinishInit();

    // Copies the last published state, under the state lock taken for reading.
    virtual void UpdateRobotState(DataTypes::RobotState& state) const;
    // The pose of the tool centre point in the last published state.
    DataTypes::Matrix44 PublishedToolPose() const;
    // A copy of the kinematic model as the configuration last left it, never
    // the model the cycle computes with: other threads read and clone it.
    std::shared_ptr<Kinematic::RobotKinematic const> PublishedModel() const;
    // Publishes a new copy of the model; the cycle's work after a change of
    // the configuration.
    void PublishModel();
    // Blocks until the next state is published, or until publication ends
    // (StopPublishing, destruction). The cycle wakes waiters only while there
    // are any, so a publication nobody waits for costs it no wake-up.
    void WaitForNewRobotState();
    enum class NewStateWait { Published, TimedOut, Ended };
    // As WaitForNewRobotState, for at most `timeout`; Ended once publication
    // has ended.
    NewStateWait WaitForNewRobotState(std::chrono::nanoseconds timeout);
    // Wakes every waiter for good; later waits return at once.
    void StopPublishing();

    // The kinematic states that published states carried, for readers that
    // must see every one without waiting on each publication. States 0 to
    // 126 have a slot of their own; every other number, negative ones
    // included, counts as OtherKinematicStates.
    static constexpr int KinematicStateSlots = 128;
    static constexpr int OtherKinematicStates = KinematicStateSlots - 1;
    using KinematicStates = std::bitset<KinematicStateSlots>;
    // The mark of the latest publication; states published after it are
    // the ones a later KinematicStatesSince(mark) reports.
    uint64_t KinematicStatesMark() const;
    // The states published after `mark` (possibly a few of those published
    // since, again later); moves `mark` on. Takes no lock; any number of
    // readers, each with its own mark.
    KinematicStates KinematicStatesSince(uint64_t& mark) const;

    // The platform drive as other threads see it: the one the cycle last
    // took over and published (none before a platform was set up).
    std::shared_ptr<MobilePlatform::PlatformKinematic> GetPlatformKinematic() const;
    // The cycle takes `platform` over as its drive, with the wheels where
    // they are, and publishes it.
    void SetPlatformKinematic(std::shared_ptr<MobilePlatform::PlatformKinematic> platform);
    void ResetPlatformOdometry();

    // Set-up.
    void SetHomePos(double a1, double a2, double a3, double a4, double a5, double a6, double e1, double e2, double e3);
    // Mounts the tool (none for an empty name); false, and nothing changes,
    // while the arm moves: a new tool point would make the motion jump.
    bool SetTool(std::string const& toolName);
    void SetMobilePlatform(std::string type, std::string file, std::string map, std::string mission, bool repeat);
    void SetExternalAxis(Hardware::ExternalAxis const& axis);
    void RemoveExternalAxis(int index);
    void ClearExternalAxes();
    // A copy of the axis as the cycle last configured it; any thread may ask.
    // std::out_of_range outside 0 to 2; std::invalid_argument for an axis that is not defined.
    Hardware::ExternalAxis GetExternalAxis(int index) const;
    // Axes configured without a gap from E1 on, as the cycle last configured them.
    int GetExternalAxisCount() const;
    // E1 to E3 by slot, all from one copy of what the cycle last configured;
    // an absent slot is empty. Listers take this instead of counting and then
    // asking for each axis, which a change in between would make throw.
    using ExternalAxes = std::array<std::optional<Hardware::ExternalAxis>, 3>;
    ExternalAxes GetExternalAxes() const;
    // The highest present slot plus one (E2 alone: 2).
    static int ExternalSlotCount(ExternalAxes const& axes);
    void SetDIOModules(std::vector<DIOModuleConfiguration> const& modules);
    void SetVirtualBox(bool active, DataTypes::Vector3 const& minimum, DataTypes::Vector3 const& maximum);
    void SetReferencingProgram(std::string const& file, bool runAfterRefAll);
    void AddPLCTrigger(PLCTrigger::PLCInterfaceTrigger const& trigger);
    std::vector<PLCTrigger::PLCInterfaceTrigger> GetPLCTriggers() const;
    void ClearPLCTriggers();
    void EnableDebugMode(bool enable);
    void SetReferencingMandatory(bool mandatory);
    void SetMinMaxValues(Kinematic::RobotKinematic::Limit const (&limits)[9]);
    void SetVariableJoints(double x0, double y0, double z);
    void SetIgnoreCollisionFlag(bool ignore);

    // Position interface.
    // The position stream server, handed in before the control cycle starts;
    // without one, starting it only logs.
    void SetPositionStream(std::shared_ptr<PositionStream> stream);
    std::shared_ptr<PositionStream> GetPositionStream() const { return positionStream; }
    void SetPositionInterfacePort(unsigned port);
    unsigned GetPositionInterfacePort() const { return positionInterfacePort; }
    void StartPositionInterface();
    bool IsPositionInterfaceStarted() const { return positionInterfaceStarted; }

    // IO, override, jog.
    virtual void SetOverride(float percent);
    virtual void SetManualDOut(int index, bool state);
    bool GetDOut(int index) const;
    virtual void SetJogValues(float const (&values)[9]);
    virtual void SetMotionMode(MotionType mode);
    virtual void ToggleMotionMode();
    MotionType GetMotionMode() const { return motionMode; }
    // "Joint", "CartBase", "CartTool", "Platform", else "na".
    std::string GetMotionModeString() const;
    void ResetVelocities();

    // Binds the services above the robot master (fieldbus values and the
    // like). Called at start-up, before FinishInit starts the control cycle;
    // nullptr unbinds them.
    void SetServices(std::shared_ptr<RobotServices> services);

    // Motors, reset, referencing. A Reset or an Enable (ResetEnableMotors
    // too) asked for before the joints were ever measured (the bus still
    // coming up) is carried out by the cycle once they are, if that is within
    // jointsWaitLimit; else it is refused and the refusal logged, and nothing
    // is changed. Where the bus is known to be down it is refused at once.
    virtual void EnableMotors(bool enable);
    bool IsEStopDetected() const;
    virtual void Reset();
    virtual void ResetEnableMotors();
    // Why a Reset or an Enable asked for now is not carried out now: "the bus
    // is not connected" (see GetBusRefusal), "the joints are not measured
    // yet" while they have never been measured, else empty. Any thread.
    std::string GetJointsRefusal() const;
    // Waits, at most jointsWaitLimit, while the joints have never been
    // measured and the bus may still come up, and then returns
    // GetJointsRefusal(). For the threads of clients that answer their
    // requests; on the cycle it returns at once.
    std::string WaitForMeasuredJoints();
    // How long a Reset or an Enable asked for before the joints are measured
    // waits for them.
    std::atomic<std::chrono::milliseconds> jointsWaitLimit{std::chrono::milliseconds(10000)}; // set by any thread
    virtual void ResetAllJointsToZero();
    virtual void AlignMotors();
    virtual void ReferenceJoint(int joint);
    void ReferenceJoint(std::shared_ptr<Hardware::AxisModule> axis, std::string const& name);
    // Type 0 robot, 1 external, 2 tool, 3 platform axis; named "A1", "E2", "T1", "P3".
    void ReferenceJoint(Kinematic::AxisType type, unsigned index);
    virtual void ReferenceAllJoints(bool withProgram);
    void ReferenceJointsReset();
    // Runs the referencing program, then references all joints.
    virtual void ReferenceAllWithProgram();

    // Programs and missions.
    // Checks brake, referencing, enable state and referenced state, then
    // starts or resumes the main program: empty when it started or resumed,
    // else why not (the reason is also logged and shown). A program that
    // runs is left as it is; one that brakes to a stop is not started.
    virtual std::string StartProgram();
    // Why the hardware can neither be enabled nor move now (the protocol's
    // reason, none in simulation or debug mode); empty when nothing stands in
    // the way. Any thread.
    std::string GetMotionRefusal() const;
    // "the bus is not connected" once an attempt to open the bus has ended
    // and it is not open (none in simulation or debug mode); empty otherwise.
    // Any thread.
    std::string GetBusRefusal() const;
    // True while the bus is not open and no attempt to open it has ended
    // yet: the start-up may still bring it up. Any thread.
    bool IsBusComingUp() const;
    // Pauses the main program (keeping its E1 to E3 velocities for the
    // resume) and stops the move-to interpreter.
    virtual void PauseProgram(Programs::IPO::StopReason reason);
    // Stops the main and the move-to interpreter.
    virtual void StopProgram(Programs::IPO::StopReason reason);
    void ErrorStateProgram(Programs::IPO::StopReason reason, bool stopped, std::string const& text);
    virtual void DeleteProgram();
    // Stops the program, then loads and starts the file on a detached thread.
    void LoadProgramAndStartAsync(std::string const& file, Programs::IPO::StopReason reason);
    // Loads the file on the caller's thread and starts it; the load answer.
    int LoadProgramAndStart(std::string const& file);
    // Stops the logic and the move-to interpreter.
    void StopLogicProgram(Programs::IPO::StopReason reason);
    void LoadLogicProgramAndStartAsync(std::string const& file, Programs::IPO::StopReason reason);
    // Loads the logic program and starts it in REPEAT mode; the load answer.
    int LoadLogicProgramAndStart(std::string const& file);
    void DeleteLogicProgram();
    virtual void StartMission();
    // Pauses the mission and the main program.
    void PauseMission(ProgramsPltf::IPOPltf::StopReasonPltf reason);
    // Stops the mission and the main program.
    virtual void StopMission(ProgramsPltf::IPOPltf::StopReasonPltf reason);
    void LoadMissionAndStartAsync(std::string const& file, ProgramsPltf::IPOPltf::StopReasonPltf reason);
    int LoadMissionAndStart(std::string const& file);
    void DeleteMission();
    // An interpreter's error report: a stop applies the outputs' on-error targets.
    void IPOError(Programs::IPO* interpreter, bool stopped);
    // Waits until no detached load-and-start thread works on the robot master.
    void WaitForLoadThreads();
    // Runs a job on a detached thread that the destructor waits for; a test
    // may run it in place.
    std::function<void(std::function<void()>)> runInBackground{
        [this](std::function<void()> job) { RunLoadThread(std::move(job)); }};

    // Position log: the control cycle writes it while the flag is set.
    virtual void StartPositionLogging();
    virtual void StopPositionLogging();

    // Writes the robot ini file when a change is queued and due.
    virtual void UpdateConfiguration();

    // control cycle, jogging, published state
    using Nanoseconds = std::chrono::nanoseconds;

    // One control cycle; only the timer thread (or a test) calls it.
    void tick();
    // The cycle's platform step: the mission, the drive and the poses.
    void RunPlatformStep();
    // The cycle's localisation step while a contour sensor or lidar is
    // active: the navigation gets the reconstructed pose and its scan, and
    // the navigation pose becomes its corrected pose, or moves on by this
    // cycle's change of the reconstructed pose when none is new.
    void UpdateNavigationPose();
    // The platform jog of motion mode 3.
    void JogPlatform();

    // The hand-over of other threads' operations to the control cycle, the
    // only writer of the working state (motion/CycleRequests.h).
    CycleRequests requests;
    // True on the thread that may write the working state now.
    bool OnCycle() const { return requests.OnCycle(); }
    // Runs `work` as the cycle's work and returns once the tick it ran in is
    // published; false, with the error logged, when the cycle takes no more
    // requests. `what` names the operation in that log line.
    bool RunOnCycle(char const* what, CycleJob work);
    // As RunOnCycle, returning once the work is handed over.
    bool PostToCycle(char const* what, CycleJob work);
    // An operation called off the cycle calls itself again as cycle work:
    // true when it was handed over (or refused) and the caller returns. What
    // the operation throws reaches the caller.
    template <typename Operation>
    bool HandedToCycle(char const* what, Operation&& operation) {
        if (OnCycle()) {
            return false;
        }
        std::exception_ptr failure;
        RunOnCycle(what, CycleJob([&operation, &failure] {
                       try {
                           operation();
                       } catch (...) {
                           failure = std::current_exception();
                       }
                   }));
        if (failure) {
            std::rethrow_exception(failure);
        }
        return true;
    }
    // The longest cycle since the start.
    Nanoseconds GetLongestCycle() const { return Nanoseconds(longestCycleNs.load()); }
    // Logs the longest cycle and the cycle time, once: the shutdown calls it.
    void LogLongestCycle();
    // The set-points follow the measured positions (external axes in velocity
    // control keep theirs).
    void CopyHardwarePosition();
    // The set-points of the joints take the measured positions (external
    // axes in velocity control 0), and jogging and the kinematics start from
    // there; nothing while no joints are measured. Used by the reset and by
    // every enable, so that no motion starts away from where the drives stand.
    void TakeMeasuredJointsAsSetPoints();
    // The cycle's watch of the measured joints: the set-points take them when
    // they become available; when they are lost the motion stops at once and
    // the motors are disabled.
    void WatchMeasuredJoints();
    // A Reset or an Enable that comes before the joints were ever measured
    // is held (true) until the cycle's RunHeldRequests carries it out or
    // refuses it; one that comes while the bus is known to be down is refused
    // (true). False when it may be carried out now.
    bool HoldUntilMeasured(bool& held, char const* refusalPrefix);
    // The held Reset and Enable: carried out in the first cycle that has
    // measured the joints, refused once jointsWaitLimit has passed.
    void RunHeldRequests();
    // While a module runs its own referencing, its joint's set-point follows
    // the position it reports, up to and including the first reply after the
    // run; the hardware then takes the axis back into its streaming mode.
    // True while a joint references, when nothing else may move the arm.
    bool FollowReferencingJoints();
    // A program that paused itself is paused properly (stores the external velocities).
    void CheckRunStateChanged();
    Nanoseconds GetEnabledTime() const;
    // The main, move-to or mission interpreter runs.
    bool IsProgramRunning() const;
    // Jog watchdog: values not refreshed for 30 cycles run down to 0.
    void CheckJogValues();
    bool IsMoving() const;
    // IsMoving as of the last published state, for other threads.
    bool IsMovingPublished() const { return m_PublishedMoving.load(std::memory_order_relaxed); }
    void StoreProgramVelocities();
    void RestoreProgramVelocities();
    // The brake output (0 to 63) is 0 in the working state.
    bool IsBrakeActive() const;
    // Marks a detected E-stop in a status text ("ESTOP" or "_ESTOP").
    void AddRMErrorCodes(std::string& text) const;

    // What the operation mode allows in this cycle.
    enum class OperationResult { NotLimited, VelocityLimited, NoMotion };

    // Steps of the cycle.
    void TickBody();
    // The pause an operation gives the hardware after talking to it: on the
    // cycle the exchange of the tick is skipped, elsewhere the thread sleeps.
    void RestHardware(std::chrono::milliseconds time);
    // The thread inside tick(), none outside a tick; a request that runs on
    // its caller while another thread ticks by hand is not inside the tick.
    std::atomic<std::thread::id> m_TickThread{};
    bool InTick() const { return m_TickThread.load() == std::this_thread::get_id(); }
    bool m_HardwareRests{false}; // this tick's exchange is skipped
    // Runs `command` on the protocol and then gives the hardware `restAfter`:
    // on the timer's cycle on the hardware worker, while the cycle leaves the
    // hardware alone until it ended; elsewhere at once on the caller.
    void TalkToHardware(std::function<void(Hardware::HardwareProtocol&)> command, std::chrono::milliseconds restAfter);
    std::atomic<int> m_HardwareCommands{0}; // commands on the hardware worker, queued or running
    // Runs a change of the protocol's module lists. The protocol takes its
    // lock for it, which a command on another thread may hold for seconds:
    // on the timer's cycle the change goes to the hardware worker, and the
    // cycle goes on (its exchange skips itself while the lock is held);
    // elsewhere it runs at once on the caller.
    void ChangeHardwareModules(std::function<void(Hardware::HardwareProtocol&)> change);
    // After an operation handed to the cycle: waits on the calling thread
    // until the module changes the cycle passed to the worker have run.
    void WaitForHardwareModuleChanges();
    std::mutex m_ModuleChangesMutex;
    std::condition_variable m_ModuleChangesDone;
    uint64_t m_ModuleChangesPosted{0}; // under m_ModuleChangesMutex
    uint64_t m_ModuleChangesRun{0};    // under m_ModuleChangesMutex
    HardwareWorker m_HardwareWorker;
    void CycleBody(std::chrono::steady_clock::time_point cycleStart);
    bool IsExternalVelocityAxis(int external) const;
    void UpdateProgramInformation();
    void ChooseMotionSource(bool cartesianAllowed);
    void RefuseJog(char const* text);
    void RunInterpreterMotion(Programs::IPO& interpreter);
    void CheckModuleErrors();
    OperationResult EvaluateOperationMode();
    void MonitorEStop(std::chrono::steady_clock::time_point now);
    void CheckDelayedBrakeRelease(std::chrono::steady_clock::time_point cycleStart);
    void UpdateCartesianSpeed();
    void UpdateStatistics(std::chrono::steady_clock::time_point cycleStart);
    void WritePositionLog(std::chrono::steady_clock::time_point cycleStart);
    void WriteSerialMessageLog();
    // The tool read off the cycle, mounted on it; `failure` the text of a
    // tool file that could not be read. False while the arm moves.
    bool MountTool(std::string const& toolName, std::shared_ptr<Kinematic::Tool::Tool> const& tool,
                   std::string const& failure);
    void Jog(bool cartesianAllowed);
    void JogJoint(bool limited);
    void JogCartesian(bool limited);

    DataTypes::RobotState logicState; // the logic program runs on this copy

    // The set-points took the measured joints since they became available
    // (again); cleared when they are lost.
    bool initialPositionAdopted{false};
    // The joints of the last cycle were read from a connected bus that
    // reports them available; before that the measured joints are only the
    // protocol's zeros. Written by the cycle, read by commands.
    std::atomic<bool> jointsMeasured{false};
    // The joints were measured in some cycle since the start. Written by the
    // cycle, read by commands.
    std::atomic<bool> jointsEverMeasured{false};
    // The processor's temperature, degrees Celsius, read from its file by
    // the main loop once a second; the cycle copies it into its state.
    std::atomic<float> cpuTemperature{0.0f};
    // The joints were lost while they were measured (a bus loss or replies
    // gone stale): the motors are disabled and a Reset comes before the next
    // enable. Cycle only.
    bool jointsLost{false};
    int lastRunState{0};
    int connectedCycles{0};
    bool jogRefusedMessageShown{false};
    bool speedReductionMessage{true};
    bool resetPending{false};
    // The Reset, Enable and ResetEnableMotors held until the joints are
    // measured, and when the first of them came (cycle, or the caller before
    // the cycle runs).
    bool m_HeldReset{false};
    bool m_HeldEnable{false};
    bool m_HeldResetEnable{false};
    std::chrono::steady_clock::time_point m_HeldSince{};
    bool lastMergedError{false};
    bool wasReferencing{false};
    // The joints' referencing-in-progress flags of this cycle and the last,
    // read before the measurements (cycle only).
    bool referencingJoints[DataTypes::RobotState::JointCount]{};
    bool lastReferencingJoints[DataTypes::RobotState::JointCount]{};
    bool jointReferencing{false}; // some joint references in this cycle
    std::string lastStatusText;
    Hardware::Status::ModuleStates lastModuleStates;
    // The cycle's readiness check reads the module states into these, reusing
    // their objects from tick to tick.
    Hardware::Status::ModuleStates readinessModuleStates;
    std::unique_ptr<Hardware::Status::IHardwareState> cycleCombinedState;
    OperationResult operationResult{OperationResult::NotLimited}; // of the current cycle

    // Statistics.
    int64_t busyTimeNs{0};
    int cycleCounter{0};
    // The longest cycle so far (its own work, as busyTimeNs counts it);
    // written by the cycle only, read by the shutdown.
    std::atomic<int64_t> longestCycleNs{0};
    std::atomic<bool> longestCycleLogged{false};
    std::chrono::steady_clock::time_point lastEvaluation{};
    float lastCartPosition[3]{}; // mm
    bool cartSpeedMeasured{false};
    float lastCartSpeed{0.0f}; // mm/s
    float directionThreshold{0.1f};
    float directionLastSetPoint[9]{};
    float directionTurningPoint[9]{};
    bool directionFlag[9]{};
    // The operating times and direction changes not yet handed to the
    // system state (cycle only).
    struct CycleCounters {
        int32_t completeMs{0};
        int32_t enabledMs{0};
        int32_t motionMs{0};
        int32_t directionChanges[9]{};
    };
    CycleCounters m_PendingCounters;

    // Position log and serial-message log.
    std::string positionLogFileName{"positionLog.csv"};
    // clang-format off
    Logging::CSVLogger positionLog{{"%f", "%f", "%f", "%f", "%f", "%f", "%f", "%f", "%f", "%f", "%f", "%f", "%f", "%f", "%f", "%f", "%f", "%f", "%f", "%f", "%f", "%f", "%f", "%f", "%f", "%f", "%f", "%f", "%f", "%f", "%f", "%f", "%f", "%f", "%f", "%f", "%f", "%f", "%f", "%f", "%f"},
                                   {"time (s)", "X (mm)", "Y (mm)", "Z (mm)", "VX (mm/s)", "VY (mm/s)", "VZ (mm/s)", "Vonpath (mm/s)", "A (degrees)", "B (degrees)", "C (degrees)", "A1 target", "A1 actual", "A2 target", "A2 actual", "A3 target", "A3 actual", "A4 target", "A4 actual", "A5 target", "A5 actual", "A6 target", "A6 actual", "A1 Vel-Setpoint", "A2 Vel-Setpoint", "A3 Vel-Setpoint", "A4 Vel-Setpoint", "A5 Vel-Setpoint", "A6 Vel-Setpoint", "A1 Acc-Setpoint", "A2 Acc-Setpoint", "A3 Acc-Setpoint", "A4 Acc-Setpoint", "A5 Acc-Setpoint", "A6 Acc-Setpoint", "A1 Pos-Setpoint", "A2 Pos-Setpoint", "A3 Pos-Setpoint", "A4 Pos-Setpoint", "A5 Pos-Setpoint", "A6 Pos-Setpoint"},
                                   ';', true};
    // clang-format on
    Logging::CSVLogger serialMessageLog{{"%f", "%s"}, {"time(s)", "SerialMessage"}, ';', false};
    std::chrono::steady_clock::time_point positionLogStart{};
    float lastLoggedPosition[3]{}; // mm
    // The cycle hands both logs' rows to their writer threads and asks them
    // to open and close the files: rows kept for the position log (about
    // five seconds at 10 ms) and bytes of serial messages.
    static constexpr std::size_t PositionLogRows = 512;
    static constexpr std::size_t SerialMessageLogBytes = 64 * 1024;
    // Counts the restarts of the logs by StartPositionLogging; the cycle
    // begins a new file when it changes.
    std::atomic<unsigned> logRestarts{0};
    // The cycle's own view of the two logs: a file is asked for, and at
    // which restart.
    bool positionLogActive{false};
    unsigned positionLogRestart{0};
    bool serialMessageLogActive{false};
    unsigned serialMessageLogRestart{0};

    // Identity and configuration.
    std::string robotName;
    std::string robotType;
    std::string kinematicType{"Delta"};
    std::string protocolType{"BvkCAN"};
    std::string robotIniPath;
    bool simulation;
    int velocitySetting;
    Timer::TimerPrecision timerPrecision{Timer::Default}; // set by main from the start-up option
    std::function<void()> kinematicsChangedCallback;
    int cycleTimeMs{200};      // ms, "CycleTimeMS"
    bool preciseTiming{false}; // "PreciseTiming"
    bool debugMode{false};     // run without or with partial hardware, hardware errors ignored
    std::string displayPort{"/dev/ttyO1"};
    std::string FunctionButtonRefAll{"refall"}; // "refall", "settozero" or "alignmotors"

    // Owned components.
    std::shared_ptr<Kinematic::RobotKinematic> kinematic;
    std::shared_ptr<Hardware::HardwareProtocol> hardwareProtocol;
    Programs::ProgramMemory programMemory;
    Programs::IPO ipo{Programs::IPO::Main};
    Programs::IPO ipoLogic{Programs::IPO::Logic};
    Programs::IPO ipoMoveTo{Programs::IPO::MoveTo};
    // What the missions and the platform drive reach the robot through;
    // they outlive the mission interpreter's loads.
    std::unique_ptr<ProgramsPltf::MissionHost> missionHost{MakeMissionHost()};
    std::unique_ptr<MobilePlatform::CollisionOverrideSource> collisionSource{MakeCollisionSource()};
    ProgramsPltf::IPOPltf ipoPltf;
    // The drive the cycle steps (cycle only; other threads read GetPlatformKinematic).
    std::shared_ptr<MobilePlatform::PlatformKinematic> platformKinematic;
    // A project named a mobile platform: its sensors take part in every cycle.
    std::atomic<bool> platformSensors{false};
    // The reconstructed platform pose of the cycle before (cycle only).
    DataTypes::Pose previousReconstructedPose;
    std::shared_ptr<Timer> timer;

    // State the control cycle fills; setters write it without a lock.
    DataTypes::RobotState workingState;
    std::atomic<float> cycleWorkload{0.0f}; // share of the cycle time the cycle's own work takes

    // Settings of the project.
    // Settings that other threads read: atomics, written by the cycle.
    std::atomic<float> velocityOverride{100.0f}; // percent, 0 to 100
    std::atomic<bool> operationModesActive{false};
    std::atomic<int> operationMode{2}; // 0 no limit, 1 velocity limited, 2 no motion
    float manualMaxVelMMPerSec{250.0f};
    int dInOpModeAuto{-1};
    int dInEnableMotionInManualMode{-1};
    std::atomic<bool> resetBeforeRefAll{true};
    std::string referencingProgram;
    bool referencingProgramAfterRefAll{false};
    std::atomic<DOutTargetState> dOutResetStates[DigitalOutputCount];
    std::atomic<DOutTargetState> dOutErrorStates[DigitalOutputCount];
    std::map<Hardware::CanId, DIOModuleConfiguration> dioDefaults;

    // Jogging and motion.
    std::atomic<MotionType> motionMode{MotionTypes::Joint}; // written by the cycle, read by clients
    float jogValues[9]{};                                   // percent, -100 to 100; the control cycle's own
    int jogWatchdog{0};                                     // cycles before unrefreshed jog values decay
    // Jog values handed in by other threads; the cycle takes them over at
    // its next jog check. The locks the cycle shares with threads of
    // ordinary priority inherit its priority while it waits.
    PriorityInheritanceMutex m_JogInputMutex;
    float m_JogInput[9]{};
    bool m_JogInputNew{false};
    double homePosition[9]{}; // A1 to A6, E1 to E3

    // Brake and E-stop monitoring.
    std::atomic<int> brakeDOutChannel{-1}; // -1: no brake output
    std::atomic<int> brakeDelayMs{500};
    std::atomic<int> eStopDInChannel{-1}; // -1: no E-stop monitoring
    std::atomic<int> eStopDelayMs{0};
    bool eStopLastLevel{false};
    std::chrono::steady_clock::time_point eStopChangeTime{};

    std::atomic<bool> hardwareBusy{true}; // the cycle leaves the hardware alone while set
    std::atomic<bool> referenceAllRunning{false};
    std::atomic<bool> positionLogging{false};

    // robot ini, initialisation, set-up, motors, IO
    using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
    using CANInterfaceFactory = std::function<std::shared_ptr<Hardware::CANInterface>()>;
    static constexpr int32_t MotionModeZeroTorque = 2; // axis control mode of a zero-torque axis

    // Reads the common sections of the robot ini file at `path`: 0, or the
    // number of the failure (2 to 9), which is also logged and puts the
    // system into its serious failure mode.
    int ReadConfigFile(std::string const& path);
    // Puts the system into its serious failure mode when a robot joint's
    // limits read from the robot ini file are not finite, beyond any reach or
    // the wrong way round.
    void CheckJointLimits();
    // Warns at start of a collision monitor whose protocol measures nothing.
    void WarnOfUnmeasuredDynamics();
    // Writes the robot's settings back into the robot ini file (atomically).
    // False when it could not be written: the write is then pending, tried
    // again by UpdateConfiguration and by WritePendingRobotFile, and the
    // failure is logged when it starts, at most once a minute while it lasts
    // and when it ends.
    bool UpdateConfigurationFile();
    // A client changed a setting of the robot ini file: written now. False
    // when the write failed (it stays pending): the change is not stored yet.
    bool QueueUpdateRobotFile();
    // Writes a pending robot ini file now (at shutdown); true when none is pending afterwards.
    bool WritePendingRobotFile();
    bool IsRobotFileWritePending() const { return robotFilePending.load(); }
    // The timer-start steps of FinishInit alone.
    void StartMainLoop();
    // Resolves the automatic timing mode from the protocol type and logs it.
    void UpdateTimingMode();
    // Moves the model and the set-points to the stored home position.
    void ApplyHomePos();
    // The robot master's and the interpreters' copies of the kinematic's limits.
    void SyncJointVelData();
    // Tells the components that compute with the kinematic about a change.
    void UpdateKinematics();

    bool IsZeroTorqueAllowed() const;
    // The zero-torque flags, without the axes whose modules cannot do it.
    void GetZeroTorqueableAxes(std::vector<bool>& axes) const;
    // Returns the zero-torque mode now in force.
    bool SetZeroTorqueMode(bool enable);

    // Holds the brake released (output 1) or applies it; a delayed release is
    // carried out by the control cycle.
    void SetBrake(bool release, bool immediately);
    void DOutResetOnError(bool applyBrake);
    void DOutResetOnReset();
    // The E-stop input allows enabling (see EnableMotors).
    bool IsEnableAllowed() const;

    void SetSimulatedDIn(int index, bool state);
    void SetGlobalSignal(int index, bool state);
    bool GetGlobalSignal(int index) const;
    void SetVelocityE1(float velocity);
    void SetVelocityE2(float velocity);
    void SetVelocityE3(float velocity);
    float GetVelocityE1() const { return workingState.jointVelSetPoint[6]; }
    float GetVelocityE2() const { return workingState.jointVelSetPoint[7]; }
    float GetVelocityE3() const { return workingState.jointVelSetPoint[8]; }
    void SetGripperPosition(float target);
    void StopPositionInterface();
    void UsePositionInterface(bool use);
    bool IsPositionInterfaceInUse() const { return usePositionInterface; }

    CANInterfaceFactory canInterfaceFactory; // a SocketCAN interface unless a test replaces it
    // The cobot controller handle of the Fairino protocol: this build's
    // (Fairino::CreateFRRobot) unless a test gives another.
    using CobotControllerFactory = std::function<std::unique_ptr<Hardware::Fairino::FRRobot>()>;
    CobotControllerFactory cobotControllerFactory;
    SteadyClock clock{[] { return std::chrono::steady_clock::now(); }}; // a test may replace it
    // The waits around hardware calls; a test may replace it.
    std::function<void(std::chrono::milliseconds)> sleepFor{
        [](std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }};
    int timingMode{0}; // 0 automatic, 1, 2
    bool ignoreConsistencyCheck{false};
    float jogVelocityJoint{1.0f};                     // percent of the joint maximum
    float jogVelocityCart[3]{100.0f, 100.0f, 100.0f}; // mm/s
    float jogVelocityOri[3]{30.0f, 30.0f, 30.0f};     // degrees/s
    bool jogAccelActive{false};
    float jogAccelJoint{90.0f};      // degrees/s2
    float jogFastDecelJoint{360.0f}; // degrees/s2
    float jogAccelCart{500.0f};      // mm/s2
    float jogFastDecelCart{1500.0f}; // mm/s2
    float jogAccelOri{45.0f};        // degrees/s2
    float jogFastDecelOri{180.0f};   // degrees/s2
    float jogAccelJoints[9]{90, 90, 90, 90, 90, 90, 90, 90, 90};
    float jogFastDecelJoints[9]{360, 360, 360, 360, 360, 360, 360, 360, 360};
    Kinematic::JogAccelControlJoint jogAccelControlJoint;
    Kinematic::JogAccelControlCart jogAccelControlCart;
    bool pathGenType02Linear{false};
    std::atomic<int> lookAhead{3};
    float smoothDistCart{100.0f};             // mm
    float smoothDistJoint{10.0f};             // degrees
    std::atomic<double> variableJointX0{0.0}; // mm
    std::atomic<double> variableJointY0{0.0}; // mm
    std::atomic<double> variableJointZ{0.0};  // mm
    std::bitset<16> zeroTorqueAxes;
    std::atomic<bool> zeroTorqueMode{false};
    // The collision monitor; its flags tell whether a dynamics axis jogs by
    // force and whether force control is on.
    Dynamics::DynamicControl dynamicControl;
    bool ignoreCollision{false};
    bool brakeReleasePending{false};
    std::chrono::steady_clock::time_point brakeReleaseRequest{};
    std::chrono::steady_clock::time_point enabledTime{};
    double jointVelocityLimits[9]{}; // copy of the kinematic's maximum joint velocities, per second
    double jointAccelerationLimits[9]{}; // copy of the kinematic's maximum joint accelerations, per second²
    bool usePositionInterface{true};
    int64_t configChangeFirst{0}; // s; 0: no change pending
    int64_t configChangeLast{0};  // s
    // Serialises the robot ini writes and guards the failure record.
    std::mutex robotFileMutex;
    std::atomic<bool> robotFilePending{false};
    LastingFailure robotFileFailure;

    // reference-all sequence, PLC interface and PLC triggers
    static constexpr int RefSequenceSteps = 9;
    static constexpr int PLCInputCount = 8;
    // The PLC-interface inputs in the order the cycle services them.
    enum PLCInput : int {
        PLCEnable,
        PLCPlay,
        PLCPause,
        PLCRequestReference,
        PLCShutdown,
        PLCAltStart,
        PLCAltStop,
        PLCStartMission
    };

    // One cycle of the reference-all sequence (sequence or event mode).
    void RunReferenceAllSequence();
    // Starts referencing joint `number` through its module once the module is
    // enabled, or after ten more tries despite its state; false while it waits.
    bool StartSequenceJoint(std::shared_ptr<Hardware::AxisModule> const& axis, int number, std::string const& name);
    // Global axis index of an event-mode joint (0 to 5 robot, 6 to 8 E1 to E3),
    // or -1 when the robot has no such joint.
    int EventJointAxisIndex(int joint) const;
    // The PLC-interface outputs in the working state (before they are sent).
    void SetPLCOutputs();
    // Rising edges of the PLC-interface inputs, the conveyor end switches and the triggers.
    void ServicePLCInputs();
    void HandlePLCInput(PLCInput input);
    void HandlePLCAltStart();
    void HandlePLCAltStop();
    void HandlePLCMissionEdge();
    void HandlePLCMissionPending();
    // False while the shared lock-out of the one-button start and stop holds.
    bool PassPLCLockout();
    void EvaluatePLCTriggers();

    int refSequenceStep{0};
    int refRetryCounter{0}; // one counter for the whole sequence
    std::chrono::steady_clock::time_point refLastStepTime{};
    std::chrono::steady_clock::time_point refNextEventTime{};
    int refPendingJoints[9]{1, 1, 1, 1, 1, 1, 1, 1, 1}; // 1 still to be started, 2 started
    std::atomic<bool> programAfterSequence{false};
    // A reference-all asked for while the arm brakes to a pause or stop starts
    // once it is at rest (control cycle only); dropped after the wait limit.
    void StartReferenceAllAtRest();
    static constexpr std::chrono::milliseconds ReferenceAtRestWaitLimit{10000};
    bool refAllAtRest{false};
    bool refAllAtRestWithProgram{false};
    std::chrono::steady_clock::time_point refAllAtRestSince{};
    std::mutex refSequenceMutex; // the sequence members between ReferenceAllJoints and the cycle
    ReferencingWithProgram referencingWithProgram{*this};

    bool plcEdges[PLCInputCount]{true, true, true, true, true, true, true, true}; // level of the previous cycle
    bool plcMissionStartPending{false};
    std::chrono::nanoseconds plcAltLockout{std::chrono::milliseconds(500)};
    std::chrono::steady_clock::time_point plcAltLockoutStamp{};
    // Never empty; see SetServices.
    std::shared_ptr<RobotServices> services{std::make_shared<NoRobotServices>()};
    // A shutdown asked for by the PLC input is handed to the main thread.
    std::function<void(Shutdown::Request)> requestShutdown{[](Shutdown::Request r) { Shutdown::RequestShutdown(r); }};

    // The engine noise: four loops cross-faded by level, then a stop sound.
    // Nothing switches it on yet.
    PkgSound::EngineSound engineSound{"idle", 56.6f, "low", 71.42f, "medium", 90.0f, "high", 146.66f, "stopengine"};
    // What the robot says when it is enabled and when it is reset.
    PkgSound::SpeechText speechEnable{"Enable", 1330, 10.0f, 0.5f, 2};
    PkgSound::SpeechText speechReset{"Reset", 1330, 10.0f, 0.5f, 2};

private:
    std::unique_ptr<ProgramsPltf::MissionHost> MakeMissionHost();
    std::unique_ptr<MobilePlatform::CollisionOverrideSource> MakeCollisionSource();
    // Copies the working state into the published one and wakes the waiters.
    void PublishState();
    bool IsBrakeApplied() const;
    bool IsHardwareInError() const;
    void SetRobotGripper(std::string const& name);

    // The cycle's external axes, and their copy for other threads, renewed
    // by the cycle after each change (PublishExternalAxes).
    Hardware::ExternalAxis m_ExternalAxes[3];
    bool m_ExternalAxisPresent[3]{};
    mutable std::mutex m_PublishedExternalAxesMutex;
    Hardware::ExternalAxis m_PublishedExternalAxes[3]; // guarded by m_PublishedExternalAxesMutex
    bool m_PublishedExternalAxisPresent[3]{};          // guarded by m_PublishedExternalAxesMutex
    void PublishExternalAxes();
    // Whether the cycle's external axis at that slot is present and in that mode.
    bool IsWorkingExternalAxis(int index, Hardware::ExternalAxis::JointMode mode) const;
    // Guarded by m_PLCTriggersMutex; room for MaxPLCTriggers from the start,
    // so that adding one allocates nothing under the lock.
    std::vector<PLCTrigger::PLCInterfaceTrigger> m_PLCTriggers;
    mutable PriorityInheritanceMutex m_PLCTriggersMutex;
    std::atomic<unsigned> positionInterfacePort{0};
    std::atomic<bool> positionInterfaceStarted{false};
    std::shared_ptr<PositionStream> positionStream; // set before the cycle starts
    // The streaming branch of the cycle: the stream's next set-point.
    void RunPositionStream();
    // One cycle of the stream's follower: each joint moves towards `path`
    // within its velocity and acceleration limits; `pathVelocity` is the
    // path's own speed per joint. Returns false when the model refused it.
    bool FollowStream(float const (&path)[9], double const (&pathVelocity)[9]);
    // The arm brakes to rest within the joints' limits after the stream
    // stopped being the motion source; true while it still moves.
    bool BrakeStream();
    void ForgetStream();
    // One log line per refusal episode of the stream.
    void LogStreamRefusal(char const* what);
    // The set-points' speeds of this cycle; `moving`: no disable or fault stop.
    void MeasureSetPointVelocities(bool moving);
    // After a refusal the stream is followed again once its path is within
    // the distance each joint covers at full speed in this time.
    static constexpr double StreamCatchUpSeconds = 0.1;
    // The share of a joint's acceleration the follower plans to close a gap
    // with; the rest absorbs the path's own changes of speed.
    static constexpr double FollowerBraking = 0.5;
    // Joint jog: the ramped velocities capped so that each joint can still
    // stop at its limit; `pushing` marks joints at their limit that the jog
    // pushes further out (their step is tried, and refused).
    void BrakeAheadOfLimits(float const (&start)[9], double (&ramped)[9], bool (&pushing)[9]);
    // Cartesian jog: the share of the ramped step (0 to 1) that keeps every
    // joint within its limits; creeping, each joint also within one cycle's
    // braking.
    double JointLimitedShare(float const (&from)[9], float const (&to)[9], bool creeping) const;
    // Cartesian jog: false when the pose at the jog's stopping distance
    // cannot be reached (the workspace's edge, a singularity, a limit).
    bool StoppingPoseReachable(DataTypes::Matrix44 const& pose, float const (&joints)[9], double stopSeconds);
    double BrakingDeceleration(int joint) const;
    // A copy of the published model for the cycle's own look-ahead and
    // forward solutions; renewed when that model changes. Empty without one.
    Kinematic::RobotKinematic* SpareModel();
    // Cartesian jog braking: the joints go on along their last step, slowed to
    // `ratio` of it or as far as their accelerations allow; false when they
    // stand.
    bool BrakeInJointSpace(float const (&joints)[9], double ratio, double const (&trans)[3], double const (&rot)[3]);
    // Cartesian jog: true when the joints, moving on at `scale` times their
    // last speeds for this cycle and one late cycle and then braked as
    // BrakeInJointSpace brakes them (from the Cartesian speeds `trans` and
    // `rot`), come to rest at a pose the inverse reaches.
    bool JointBrakeEndsInside(float const (&joints)[9], double scale, double trans, double rot);

    // The motion mode changed: the next jog takes over the arm's motion as it
    // is (the joint ramp from the joints' speeds; a Cartesian jog brakes the
    // joints to rest first).
    bool m_JogModeChanged{false};
    // The Cartesian jog found the workspace's edge (or a limit) ahead in the
    // direction asked for; it creeps on until that direction changes.
    bool m_CartEdgeAhead{false};
    // A Cartesian jog the kinematics refused has said why; once per press.
    bool m_CartJogRefusalShown{false};
    double m_CartEdgeRequest[6]{};
    // The set-points of the last cycle and their speed per joint, per second.
    float m_LastSetPoints[9]{};
    double m_SetPointVelocity[9]{};
    bool m_HaveLastSetPoints{false};
    // The joint jog's step velocities of its last cycle, and whether it ran
    // in this cycle and the one before (cycle only): its next step changes
    // speed from these by at most the joints' accelerations.
    double m_JogJointVelocity[9]{};
    bool m_JogJointRan{false};
    bool m_JogJointRanBefore{false};
    // A joint jog's refusal at a limit was shown to the clients; again only
    // after a step was taken or the jog released (cycle only).
    bool m_JogLimitShown{false};
    // The position stream's path (the interpolator's own playback), its
    // speed, the follower's velocity and the refusal episode.
    float m_StreamPath[9]{};
    double m_StreamVelocity[9]{};
    bool m_StreamFollowing{false};
    bool m_StreamBraking{false};
    bool m_StreamRefused{false};
    // The model on which the Cartesian jog looks ahead, a copy of the
    // published one made when that changes.
    std::unique_ptr<Kinematic::RobotKinematic> m_JogLookahead;
    Kinematic::RobotKinematic const* m_JogLookaheadSource{nullptr};
    std::shared_ptr<Kinematic::RobotKinematic const> m_JogLookaheadKeep;
    float m_SavedProgramVelocities[3]{};
    // The detached load-and-start threads still running.
    struct LoadThreads {
        std::mutex mutex;
        std::condition_variable ended;
        int running{0};
    };
    std::shared_ptr<LoadThreads> m_LoadThreads{std::make_shared<LoadThreads>()};
    void RunLoadThread(std::function<void()> work);

    // The published state. The cycle copies its state into a slot that no
    // reader holds and then names that slot; a reader holds the named slot
    // while it copies it. The cycle never waits for a reader: one that is
    // slow (preempted, or waiting for memory in its copy) only keeps its own
    // slot.
    struct StateSlot {
        DataTypes::RobotState state;
        mutable std::atomic<int> readers{0};
    };
    static constexpr int StateSlotCount = 4;
    std::array<StateSlot, StateSlotCount> m_StateSlots;
    std::atomic<int> m_PublishedSlot{0};
    // The slot named now, held for reading until ReleaseSlot.
    int HoldPublishedSlot() const;
    void ReleaseSlot(int slot) const;
    std::shared_ptr<Kinematic::RobotKinematic const> m_PublishedModel; // atomic_load/atomic_store only
    // The cycle's drive as published for other threads; set on the cycle.
    mutable std::mutex m_PlatformMutex;
    std::shared_ptr<MobilePlatform::PlatformKinematic> m_PublishedPlatform; // guarded by m_PlatformMutex
    // The waiters for a new publication wait on m_NewState under this lock.
    mutable std::shared_mutex m_StateMutex;
    std::condition_variable_any m_NewState;
    std::atomic<uint64_t> m_Publications{0};
    std::atomic<bool> m_Publishing{true};
    std::atomic<int> m_StateWaiters{0};
    std::atomic<bool> m_PublishedMoving{false};
    // Per kinematic state, the number of the last publication that carried
    // it; written by the cycle before the count, which it releases.
    std::atomic<uint64_t> m_KinematicStateStamps[KinematicStateSlots]{};
    std::atomic<uint64_t> m_KinematicStateCount{0};
    void StampKinematicState(int32_t state);
};

} // namespace Tarvik
