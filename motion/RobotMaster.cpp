#include "motion/RobotMaster.h"

#include "app/state/StateSingleton.h"
#include "app/state/UserFramesSingleton.h"
#include "foundation/Log.h"
#include "hardware/HardwareProtocolSimulation.h"
#include "kinematics/RobotKinematicCartesian1Axis.h"

#include <algorithm>
#include <stdexcept>

namespace Tarvik {

namespace {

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

int ValidateVelocitySetting(int velocitySetting) { return velocitySetting == 2 ? 2 : 0; }

RobotMaster::RobotMaster(int velocitySetting_, bool simulation_)
    : simulation(simulation_), velocitySetting(ValidateVelocitySetting(velocitySetting_)),
      kinematic(std::make_shared<Kinematic::RobotKinematicCartesian1Axis>()),
      hardwareProtocol(std::make_shared<Hardware::HardwareProtocolSimulation>(7, 7)), ipoPltf(*this) {
    std::fill(std::begin(dOutResetStates), std::end(dOutResetStates), DOutTargetState::NoChange);
    std::fill(std::begin(dOutErrorStates), std::end(dOutErrorStates), DOutTargetState::NoChange);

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
    // The working state's TCP: the set-point the control cycle computes.
    UserFramesSingleton::Instance().SetToolPoseSource(this, [this] { return workingState.posCartRobot; });

    for (Programs::IPO* interpreter : {&ipo, &ipoLogic, &ipoMoveTo}) {
        interpreter->velocitySetting = velocitySetting;
        interpreter->SetMemory(&programMemory);
        interpreter->errorCallback = IPOErrorFunc;
        interpreter->errorCallbackUserData = this;
    }
    timer = Timer::Create([this] { tick(); });
}

RobotMaster::~RobotMaster() {
    WaitForLoadThreads();
    UserFramesSingleton::Instance().ForgetToolPoseSource(this);
    hardwareBusy = true;
    if (timer != nullptr) {
        timer->Stop();
    }
    StopPublishing();
    if (hardwareProtocol != nullptr) {
        hardwareProtocol->Disconnect();
    }
}

void RobotMaster::PublishState() {
    {
        std::unique_lock lock(m_StateMutex);
        if (!m_Publishing) {
            return;
        }
        m_PublishedState = workingState;
        ++m_Publications;
    }
    m_NewState.notify_all();
}

void RobotMaster::UpdateRobotState(DataTypes::RobotState& state) const {
    std::shared_lock lock(m_StateMutex);
    state = m_PublishedState;
}

void RobotMaster::WaitForNewRobotState() {
    std::shared_lock lock(m_StateMutex);
    uint64_t const seen = m_Publications;
    m_NewState.wait(lock, [&] { return m_Publications != seen || !m_Publishing; });
}

void RobotMaster::StopPublishing() {
    {
        std::unique_lock lock(m_StateMutex);
        m_Publishing = false;
    }
    m_NewState.notify_all();
}

void RobotMaster::ResetPlatformOdometry() {
    if (platformKinematic != nullptr) {
        platformKinematic->ResetOdometry();
    }
}

void RobotMaster::SetJogValues(float const (&values)[9]) {
    std::lock_guard lock(m_JogInputMutex);
    for (int i = 0; i < 9; ++i) {
        m_JogInput[i] = std::clamp(values[i], -100.0f, 100.0f);
    }
    m_JogInputNew = true;
}

void RobotMaster::SetMotionMode(MotionType mode) {
    motionMode = mode;
    if (mode == MotionTypes::Joint) {
        jogAccelControlJoint.Reset();
    } else if (mode == MotionTypes::CartBase || mode == MotionTypes::CartTool) {
        jogAccelControlCart.Reset();
    }
    LogMotionMode(mode);
}

void RobotMaster::ToggleMotionMode() {
    if (motionMode < MotionTypes::Joint || motionMode > MotionTypes::Platform) {
        return;
    }
    motionMode = (motionMode + 1) % 4;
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
    services = bound != nullptr ? std::move(bound) : std::make_shared<NoRobotServices>();
}

void RobotMaster::ResetVelocities() {
    std::fill(std::begin(workingState.jointVelSetPoint), std::end(workingState.jointVelSetPoint), 0.0f);
    if (platformKinematic != nullptr) {
        std::fill(std::begin(workingState.platformVelocity), std::end(workingState.platformVelocity), 0.0f);
    }
    services->ResetExternalJointVelocities();
}

bool RobotMaster::IsEStopDetected() const {
    if (eStopDInChannel < 0 || simulation) {
        return false;
    }
    if (!eStopLastLevel) {
        return true;
    }
    return clock() - eStopChangeTime < std::chrono::milliseconds(eStopDelayMs);
}

bool RobotMaster::IsBrakeApplied() const {
    return brakeDOutChannel >= 0 && brakeDOutChannel < DigitalOutputCount &&
           !workingState.digitalOutputs[brakeDOutChannel];
}

} // namespace Tarvik
