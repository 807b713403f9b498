/*
 * Connects the control cycle with the threads around it. The cycle works on workingState, and
 * PublishState copies that into a slot no reader holds; readers hold the named slot while they
 * copy from it, so neither side waits for the other. In the other direction, jog values pass
 * through a buffer with its own mutex, while mode changes and resets are handed to the cycle as
 * requests. The constructor connects interpreters, tool frame and timer, and the destructor takes
 * them down in a fixed order with the protocol last.
 */
#include "motion/RobotMaster.h"

#include "state/StateSingleton.h"
#include "state/UserFramesSingleton.h"
#include "foundation/Log.h"
#include "hardware/HardwareProtocolSimulation.h"
#include "kinematics/RobotKinematicCartesian.h"

#include <algorithm>
#include <stdexcept>

namespace Tarvik {

namespace {

// Logs nothing for a value outside the four modes, which SetMotionMode stores all the same.
void LogMotionMode(MotionType mode) {
    switch (mode) {
    case MotionTypes::Joint:
        Log::addInfo("RobotMaster:  Changing motion mode to ROBOT-JOINT");
        break;
    case MotionTypes::CartBase:
        Log::addInfo("RobotMaster:  Changing motion mode to ROBOT-CART-BASE");
        break;
    case MotionTypes::CartTool:
        Log::addInfo("RobotMaster:  Changing motion mode to ROBOT-CART-TOOL");
        break;
    case MotionTypes::Platform:
        Log::addInfo("RobotMaster:  Changing motion mode to PLATFORM-CART");
        break;
    default:
        break;
    }
}

} // namespace

// Only 2 is kept, everything else becomes 0: -1 gives 0 and so does 7. The constructor logs the
// value it was given, so its warning shows the unknown setting and not the corrected one.
int ValidateVelocitySetting(int velocitySetting) { return velocitySetting == 2 ? 2 : 0; }

RobotMaster::RobotMaster(int velocitySetting_, bool simulation_)
    : simulation(simulation_), velocitySetting(ValidateVelocitySetting(velocitySetting_)),
      kinematic(std::make_shared<Kinematic::RobotKinematicCartesian1Axis>()),
      hardwareProtocol(std::make_shared<Hardware::HardwareProtocolSimulation>(7, 7)), ipoPltf(*this) {
    for (int i = 0; i < DigitalOutputCount; ++i) {
        dOutResetStates[i] = DOutTargetState::NoChange;
        dOutErrorStates[i] = DOutTargetState::NoChange;
    }
    m_PLCTriggers.reserve(MaxPLCTriggers);
    positionLog.DeferWrites(PositionLogRows);
    serialMessageLog.DeferWrites(0, SerialMessageLogBytes);

    if (velocitySetting_ == 2) {
        Log::instance()->addInternal(Logging::LogLevel::INFO, "            Configured for 48V (VelocitySetting %d)",
                                     velocitySetting_);
    } else if (velocitySetting_ == 0 || velocitySetting_ == -1) {
        Log::instance()->addInternal(Logging::LogLevel::INFO, "            Configured for 24V (VelocitySetting %d)",
                                     velocitySetting_);
    } else {
        Log::instance()->addInternal(Logging::LogLevel::WARN,
                                     "            Configured for 24V (unknown VelocitySetting %d)", velocitySetting_);
    }

    // Registered before anything can ask for the "#tool" frame.
    // The tool centre point the control cycle computed: the working state's
    // on the cycle, the last published one elsewhere.
    UserFramesSingleton::Instance().SetToolPoseSource(
        this, [this] { return OnCycle() ? workingState.posCartRobot : PublishedToolPose(); });

    // The three interpreters work on one shared programMemory. Their error callback gets this
    // object back through the user data pointer.
    for (Programs::IPO* interpreter : {&ipo, &ipoLogic, &ipoMoveTo}) {
        interpreter->velocitySetting = velocitySetting;
        interpreter->SetMemory(&programMemory);
        interpreter->errorCallback = IPOErrorFunc;
        interpreter->errorCallbackUserData = this;
    }
    ipoPltf.SetHost(missionHost.get());
    timer = Timer::Create([this] {
        // The cycle never waits for the log's file or console.
        Log::instance()->DeferWritesOfThisThread();
        tick();
    });
    // Without this first copy, PublishedModel would have no model to return until the next
    // PublishModel.
    PublishModel();
}

RobotMaster::~RobotMaster() {
    WaitForLoadThreads();
    // The source registered in the constructor captures this. Left in place, the singleton could
    // call into a robot master that no longer exists.
    UserFramesSingleton::Instance().ForgetToolPoseSource(this);
    hardwareBusy = true;
    if (timer != nullptr) {
        timer->Stop();
    }
    // Requests handed over after the last tick run here, and the hardware
    // commands they gave end before the protocol disconnects.
    requests.CycleStopped();
    m_HardwareWorker.Stop();
    // Releases threads still waiting for a new state; with the timer stopped, no further
    // publication would wake them.
    StopPublishing();
    if (hardwareProtocol != nullptr) {
        hardwareProtocol->Disconnect();
    }
}

void RobotMaster::PublishState() {
    if (!m_Publishing.load()) {
        return;
    }
    // A slot that no reader holds; while readers hold all others (which
    // four slots make next to impossible) the previous publication stays.
    int const current = m_PublishedSlot.load();
    for (int slot = 0; slot < StateSlotCount; ++slot) {
        if (slot != current && m_StateSlots[static_cast<std::size_t>(slot)].readers.load() == 0) {
            m_StateSlots[static_cast<std::size_t>(slot)].state = workingState;
            // The slot is named only once its copy is complete, so a reader that still finds it
            // named after taking hold gets a whole state. With slot 0 named and slot 1 held, the
            // cycle writes slot 2 and then names it.
            m_PublishedSlot.store(slot);
            break;
        }
    }
    // Counted even if no slot was free, so waiters may wake and read the earlier state again.
    m_Publications.fetch_add(1);
    m_PublishedMoving.store(IsMoving(), std::memory_order_relaxed);
    StampKinematicState(workingState.kinematicState);
    // A waiter counts itself before it takes the state lock to read the
    // publication number: one that read the old number is counted here.
    // Taking the lock (empty) orders the new number before the waiters'
    // check; the cycle only tries it, and a waiter that holds it now (about
    // to wait) is woken by a later publication.
    if (m_StateWaiters.load() > 0) {
        { std::unique_lock lock(m_StateMutex, std::try_to_lock); }
        m_NewState.notify_all();
    }
}

// Each slot returned must be given back with ReleaseSlot, otherwise the cycle could not write to
// it again.
int RobotMaster::HoldPublishedSlot() const {
    for (;;) {
        int const slot = m_PublishedSlot.load();
        StateSlot const& held = m_StateSlots[static_cast<std::size_t>(slot)];
        held.readers.fetch_add(1);
        // Still the named slot once held: the cycle writes only slots that
        // are neither named nor held.
        if (m_PublishedSlot.load() == slot) {
            return slot;
        }
        held.readers.fetch_sub(1);
    }
}

void RobotMaster::ReleaseSlot(int slot) const { m_StateSlots[static_cast<std::size_t>(slot)].readers.fetch_sub(1); }

void RobotMaster::StampKinematicState(int32_t state) {
    // Values below 0 or from OtherKinematicStates upwards share the last slot, so they are seen as
    // one "other" state.
    int const slot = state >= 0 && state < OtherKinematicStates ? state : OtherKinematicStates;
    // The cycle is the only writer of both.
    uint64_t const publication = m_KinematicStateCount.load(std::memory_order_relaxed) + 1;
    m_KinematicStateStamps[slot].store(publication, std::memory_order_relaxed);
    // The release store comes after the stamp, so a reader that acquires this count also sees the
    // stamps that belong to it.
    m_KinematicStateCount.store(publication, std::memory_order_release);
}

uint64_t RobotMaster::KinematicStatesMark() const { return m_KinematicStateCount.load(std::memory_order_acquire); }

// Tells a caller which states occurred since its mark, including those that came and went between
// two calls. With mark 10 and stamps 9, 11 and 12, the states stamped 11 and 12 are set and mark
// becomes 12.
RobotMaster::KinematicStates RobotMaster::KinematicStatesSince(uint64_t& mark) const {
    // Every publication up to `latest` has its stamp visible now; a later
    // one may show too, and shows again next time.
    uint64_t const latest = m_KinematicStateCount.load(std::memory_order_acquire);
    KinematicStates seen;
    if (latest == mark) {
        return seen;
    }
    for (int slot = 0; slot < KinematicStateSlots; ++slot) {
        if (m_KinematicStateStamps[slot].load(std::memory_order_relaxed) > mark) {
            seen.set(static_cast<std::size_t>(slot));
        }
    }
    mark = latest;
    return seen;
}

void RobotMaster::UpdateRobotState(DataTypes::RobotState& state) const {
    // Released however the copy ends (it may fail to allocate).
    struct Held {
        RobotMaster const& robot;
        int const slot;
        ~Held() { robot.ReleaseSlot(slot); }
    } const held{*this, HoldPublishedSlot()};
    state = m_StateSlots[static_cast<std::size_t>(held.slot)].state;
}

DataTypes::Matrix44 RobotMaster::PublishedToolPose() const {
    int const slot = HoldPublishedSlot();
    DataTypes::Matrix44 const pose = m_StateSlots[static_cast<std::size_t>(slot)].state.posCartRobot;
    ReleaseSlot(slot);
    return pose;
}

std::shared_ptr<Kinematic::RobotKinematic const> RobotMaster::PublishedModel() const {
    return std::atomic_load(&m_PublishedModel);
}

void RobotMaster::PublishModel() {
    if (kinematic == nullptr) {
        return;
    }
    // Readers get a clone, so kinematic itself can go on changing. A caller that still holds an
    // earlier copy keeps it alive through its shared_ptr.
    std::shared_ptr<Kinematic::RobotKinematic const> copy = kinematic->clone();
    std::atomic_store(&m_PublishedModel, std::move(copy));
}

namespace {

// Counts a waiter for the time it waits.
class CountedWaiter {
public:
    explicit CountedWaiter(std::atomic<int>& waiters) : m_Waiters(waiters) { m_Waiters.fetch_add(1); }
    ~CountedWaiter() { m_Waiters.fetch_sub(1); }
    CountedWaiter(CountedWaiter const&) = delete;
    CountedWaiter& operator=(CountedWaiter const&) = delete;

private:
    std::atomic<int>& m_Waiters;
};

} // namespace

void RobotMaster::WaitForNewRobotState() {
    CountedWaiter const counted(m_StateWaiters);
    std::shared_lock lock(m_StateMutex);
    // Read on entry, so the wait is for a publication after this call, even if the caller has not
    // yet looked at the current one.
    uint64_t const seen = m_Publications;
    m_NewState.wait(lock, [&] { return m_Publications != seen || !m_Publishing; });
}

RobotMaster::NewStateWait RobotMaster::WaitForNewRobotState(std::chrono::nanoseconds timeout) {
    CountedWaiter const counted(m_StateWaiters);
    std::shared_lock lock(m_StateMutex);
    uint64_t const seen = m_Publications;
    bool const woken = m_NewState.wait_for(lock, timeout, [&] { return m_Publications != seen || !m_Publishing; });
    // Tested first because woken is true for a publication and for the end alike; if both
    // happened, the answer is Ended.
    if (!m_Publishing) {
        return NewStateWait::Ended;
    }
    return woken ? NewStateWait::Published : NewStateWait::TimedOut;
}

void RobotMaster::StopPublishing() {
    {
        // Here the lock is really waited for, unlike in PublishState: a waiter either sees the
        // flag in its check or is already asleep when notified. No later publication would make up
        // for a missed wake-up.
        std::unique_lock lock(m_StateMutex);
        m_Publishing = false;
    }
    m_NewState.notify_all();
}

void RobotMaster::ResetPlatformOdometry() {
    // True means that the work was passed on and this call is finished. The job calls the same
    // method again on the cycle, where the body below runs.
    if (HandedToCycle("ResetPlatformOdometry", [&] { RobotMaster::ResetPlatformOdometry(); })) {
        return;
    }
    if (platformKinematic != nullptr) {
        platformKinematic->ResetOdometry();
    }
}

void RobotMaster::SetJogValues(float const (&values)[9]) {
    std::lock_guard lock(m_JogInputMutex);
    for (int i = 0; i < 9; ++i) {
        // An input of 150 is stored as 100 and -250 as -100. The lock keeps the nine values and
        // m_JogInputNew together, so that no mixture of two calls is picked up.
        m_JogInput[i] = std::clamp(values[i], -100.0f, 100.0f);
    }
    m_JogInputNew = true;
}

void RobotMaster::SetMotionMode(MotionType mode) {
    if (HandedToCycle("SetMotionMode", [&] { RobotMaster::SetMotionMode(mode); })) {
        return;
    }
    motionMode = mode;
    // Just the acceleration control of the mode being entered is reset; Platform and unknown
    // values reset neither.
    if (mode == MotionTypes::Joint) {
        jogAccelControlJoint.Reset();
    } else if (mode == MotionTypes::CartBase || mode == MotionTypes::CartTool) {
        jogAccelControlCart.Reset();
    }
    m_JogModeChanged = true;
    LogMotionMode(mode);
}

void RobotMaster::ToggleMotionMode() {
    if (HandedToCycle("ToggleMotionMode", [&] { RobotMaster::ToggleMotionMode(); })) {
        return;
    }
    // An unknown mode is left as it is. The modes 0 to 3 go round in a circle, so Platform is
    // followed by (3 + 1) % 4 = 0, Joint.
    if (motionMode < MotionTypes::Joint || motionMode > MotionTypes::Platform) {
        return;
    }
    motionMode = (motionMode + 1) % 4;
    m_JogModeChanged = true;
    LogMotionMode(motionMode);
}

std::string RobotMaster::GetMotionModeString() const {
    switch (motionMode) {
    case MotionTypes::Joint:
        return "Joint";
    case MotionTypes::CartBase:
        return "CartBase";
    case MotionTypes::CartTool:
        return "CartTool";
    case MotionTypes::Platform:
        return "Platform";
    default:
        return "na";
    }
}

void RobotMaster::SetServices(std::shared_ptr<RobotServices> bound) {
    // Null is replaced by NoRobotServices because callers such as ResetVelocities use services
    // without a check.
    services = bound != nullptr ? std::move(bound) : std::make_shared<NoRobotServices>();
}

bool RobotMaster::RunOnCycle(char const* what, CycleJob work) {
    if (requests.Run(std::move(work)) == CycleRequests::Outcome::Refused) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                     "RobotMaster: %s refused, the control cycle takes no more requests", what);
        return false;
    }
    return true;
}

bool RobotMaster::PostToCycle(char const* what, CycleJob work) {
    if (requests.Post(std::move(work)) == CycleRequests::Outcome::Refused) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                     "RobotMaster: %s refused, the control cycle takes no more requests", what);
        return false;
    }
    return true;
}

void RobotMaster::ResetVelocities() {
    if (HandedToCycle("ResetVelocities", [&] { RobotMaster::ResetVelocities(); })) {
        return;
    }
    std::fill(std::begin(workingState.jointVelSetPoint), std::end(workingState.jointVelSetPoint), 0.0f);
    if (platformKinematic != nullptr) {
        std::fill(std::begin(workingState.platformVelocity), std::end(workingState.platformVelocity), 0.0f);
    }
    services->ResetExternalJointVelocities();
}

bool RobotMaster::IsEStopDetected() const {
    // A negative channel means that no emergency stop input is watched. Otherwise a low level
    // counts at once, and after the level is high again the stop lasts until eStopDelayMs has
    // passed since eStopChangeTime: with a delay of 500, it is still reported after 200 ms but no
    // longer after 600.
    if (eStopDInChannel < 0 || simulation) {
        return false;
    }
    if (!eStopLastLevel) {
        return true;
    }
    return clock() - eStopChangeTime < std::chrono::milliseconds(eStopDelayMs);
}

bool RobotMaster::IsBrakeApplied() const {
    // The brake is applied while its output is off. The range test comes first to keep the array
    // index valid, and a channel outside the range reports no applied brake.
    return brakeDOutChannel >= 0 && brakeDOutChannel < DigitalOutputCount &&
           !workingState.digitalOutputs[brakeDOutChannel];
}

} // namespace Tarvik
