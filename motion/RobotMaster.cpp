#include "motion/RobotMaster.h"

#include "app/StateSingleton.h"
#include "app/UserFramesSingleton.h"
#include "fieldbus/ModbusServer.h"
#include "foundation/Log.h"
#include "hardware/HardwareProtocolSimulation.h"
#include "kinematics/RobotKinematicCartesian1Axis.h"

#include <algorithm>
#include <stdexcept>

namespace Tarvik {

namespace {

char const* TrueFalse(bool value) { return value ? "true" : "false"; }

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

// Shows a text on the operator display and to the PC clients.
void Show(std::string const& text) { StateSingleton::DisplayAndServerSetMessage(text); }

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
    UserFramesSingleton::Instance().SetRobotMaster(*this);

    for (Programs::IPO* interpreter : {&ipo, &ipoLogic, &ipoMoveTo}) {
        interpreter->velocitySetting = velocitySetting;
        interpreter->SetMemory(&programMemory);
    }
    timer = Timer::Create([this] { tick(); });
}

RobotMaster::~RobotMaster() {
    UserFramesSingleton::Instance().ForgetRobotMaster(*this);
    hardwareBusy = true;
    if (timer != nullptr) {
        timer->Stop();
    }
    StopPublishing();
    if (hardwareProtocol != nullptr) {
        hardwareProtocol->Disconnect();
    }
}

void RobotMaster::Init(std::string const& robotName_, std::string const& robotType_, std::string const& iniFile) {
    robotName = robotName_;
    robotType = robotType_;
    robotIniPath = (StateSingleton::m_Instance.rootPath / "Data" / "Robots" / iniFile).string();
    for (Programs::IPO* interpreter : {&ipo, &ipoLogic, &ipoMoveTo}) {
        interpreter->velocitySetting = velocitySetting;
    }
    // The "PathGeneration" settings keep their defaults while the file is not read.
    StateSingleton::m_Instance.pathGenOptimize = true;
    StateSingleton::m_Instance.pathGenSlicingMS = 50;
    Log::instance()->addInternal(Logging::LogLevel::INFO,
                                 "RobotMaster: robot ini file '%s' is not read yet, the robot stays simulated",
                                 robotIniPath);
}

void RobotMaster::FinishInit() {
    if (kinematic == nullptr) {
        Log::addFatal("RobotMaster: Kinematic not initialized!");
        return;
    }
    StateSingleton const& state = StateSingleton::m_Instance;
    operationModesActive = state.OperationModesActive;
    manualMaxVelMMPerSec = state.ManualMaxVelMMPerSec;
    dInEnableMotionInManualMode = state.DInEnableMotionInManualMode;
    dInOpModeAuto = state.DInOpModeAuto;
    if (operationModesActive) {
        Log::instance()->addInternal(
            Logging::LogLevel::INFO,
            "RobotMaster: OperationModes: Active=%d ManualModeMaxVel=%.2f [mm/s]   DInCh-Auto: %d  "
            "DInCh-EnableManualMotion: %d",
            1, manualMaxVelMMPerSec, dInOpModeAuto, dInEnableMotionInManualMode);
    }
    programMemory.Initialize(kinematic->clone(), &workingState);
    if (kinematicsChangedCallback) {
        kinematicsChangedCallback();
    }

    Timer::TimerPrecision precision = timerPrecision;
    if (precision == Timer::Default) {
        precision = simulation ? Timer::Simulation : preciseTiming ? Timer::BusyWaitTimeSlot : Timer::Normal;
    }
    timer->m_Precision = precision;
    timer->m_Period = static_cast<int64_t>(cycleTimeMs) * 1'000'000;
    timer->Start();
    hardwareBusy = false;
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

void RobotMaster::SetHomePos(double a1, double a2, double a3, double a4, double a5, double a6, double e1, double e2,
                             double e3) {
    double const values[9] = {a1, a2, a3, a4, a5, a6, e1, e2, e3};
    std::copy(std::begin(values), std::end(values), std::begin(homePosition));
    for (int i = 0; i < 9; ++i) {
        kinematic->joints[i] = static_cast<float>(homePosition[i]);
        workingState.posJointSetPoint[i] = static_cast<float>(homePosition[i]);
    }
    try {
        kinematic->SetJoints(workingState.posJointSetPoint, false);
    } catch (Kinematic::KinematicException const& e) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Error: Could not set joints during SetHomePos: %s",
                                     std::string(e.what()));
    }
    kinematic->GetPosition(workingState);
    workingState.UpdateABC();
    float z = workingState.posCartRobot(2, 3);
    kinematic->KinAdaptorToInternalFormat(workingState.posJointSetPoint, z);
}

void RobotMaster::SetRobotGripper(std::string const& name) { StateSingleton::m_Instance.robotGripper = name; }

void RobotMaster::SetTool(std::string const& toolName) {
    Log::addSeparatorInfo("TOOL");
    if (ipo.IsProgramLoaded()) {
        Log::addInfo("Removing program due to tool change");
        ipo.DeleteAll();
    }
    if (motionMode != MotionTypes::Joint && motionMode != MotionTypes::Platform) {
        Log::addInfo("Changing motion type to Joint due to tool change");
        motionMode = MotionTypes::Joint;
        LogMotionMode(motionMode);
    }
    std::shared_ptr<Kinematic::Tool::Tool> tool;
    try {
        tool = Kinematic::Tool::CreateTool(toolName);
    } catch (Kinematic::Tool::ToolConfigurationException const& e) {
        StateSingleton::SetSeriousFailReason(e.what());
        StateSingleton::m_Instance.opMode = SERIOUS_FAIL;
        tool.reset();
    }
    kinematic->SetTool(tool);
    SetRobotGripper(tool != nullptr ? toolName : std::string());
    if (hardwareProtocol != nullptr && hardwareProtocol->GetToolAxisCount() != 0) {
        hardwareProtocol->RemoveTool(-1);
    }
}

void RobotMaster::SetMobilePlatform(std::string type, std::string file, std::string map, std::string mission,
                                    bool repeat) {
    (void)map;
    Log::addSeparatorInfo("MOBILE PLATFORM");
    Log::instance()->addInternal(Logging::LogLevel::INFO, "\"%s\" kinematic, config file \"%s\", mission \"%s\"", type,
                                 file, mission);
    Log::instance()->addInternal(Logging::LogLevel::WARN,
                                 "RobotMaster: platform kinematic \"%s\" is not available yet, no platform is driven",
                                 type);
    ipoPltf.LoadProgramSynchronous(mission, false);
    ipoPltf.replayMode = repeat ? 1 : 0;
    Log::addInfo("");
}

void RobotMaster::SetExternalAxis(Hardware::ExternalAxis const& axis) {
    int const index = axis.number;
    if (index < 0 || index > 2) {
        Log::addError("RobotMaster: External axis number out of range");
        return;
    }
    if (m_ExternalAxisPresent[index]) {
        if (m_ExternalAxes[index] == axis) {
            return;
        }
        Log::instance()->addInternal(Logging::LogLevel::INFO, "Changing external axis: %s", axis.ToString());
    } else {
        Log::instance()->addInternal(Logging::LogLevel::INFO, "Adding external axis: %s", axis.ToString());
    }
    m_ExternalAxes[index] = axis;
    m_ExternalAxisPresent[index] = true;
    if (hardwareProtocol != nullptr) {
        hardwareProtocol->AddExternalJoint(axis, index);
    }
}

void RobotMaster::RemoveExternalAxis(int index) {
    if (index < 0 || index > 2) {
        throw std::out_of_range("external axis number out of range");
    }
    if (!m_ExternalAxisPresent[index]) {
        return;
    }
    Log::instance()->addInternal(Logging::LogLevel::INFO, "Removing external axis %d", index);
    m_ExternalAxisPresent[index] = false;
    if (hardwareProtocol != nullptr) {
        hardwareProtocol->RemoveExternalJoint(index);
    }
}

void RobotMaster::ClearExternalAxes() {
    Log::addInfo("Clearing external axes");
    std::fill(std::begin(m_ExternalAxisPresent), std::end(m_ExternalAxisPresent), false);
    if (hardwareProtocol != nullptr) {
        for (int n = static_cast<int>(hardwareProtocol->GetExternalAxisCount()) - 1; n >= 0; --n) {
            hardwareProtocol->RemoveExternalJoint(n);
        }
    }
}

Hardware::ExternalAxis const& RobotMaster::GetExternalAxis(int index) const {
    if (index < 0 || index > 2) {
        throw std::out_of_range("external axis number out of range");
    }
    if (!m_ExternalAxisPresent[index]) {
        throw std::invalid_argument("external axis " + std::to_string(index) + " is not defined");
    }
    return m_ExternalAxes[index];
}

int RobotMaster::GetExternalAxisCount() const {
    int count = 0;
    while (count < 3 && m_ExternalAxisPresent[count]) {
        ++count;
    }
    return count;
}

void RobotMaster::SetDIOModules(std::vector<DIOModuleConfiguration> const& modules) {
    if (hardwareProtocol == nullptr) {
        return;
    }
    std::vector<DIOModuleConfiguration> wanted = modules;
    for (DIOModuleConfiguration& entry : wanted) {
        auto const defaults = dioDefaults.find(entry.canId);
        if (entry.inputCount < 0) {
            entry.inputCount = defaults != dioDefaults.end() && defaults->second.inputCount >= 0
                                   ? defaults->second.inputCount
                                   : static_cast<int>(hardwareProtocol->GetDigitalInputCntDefault());
        }
        if (entry.outputCount < 0) {
            entry.outputCount = defaults != dioDefaults.end() && defaults->second.outputCount >= 0
                                    ? defaults->second.outputCount
                                    : static_cast<int>(hardwareProtocol->GetDigitalOutputCntDefault());
        }
    }
    std::size_t const present = hardwareProtocol->GetDigitalIOModuleCount();
    std::size_t kept = 0;
    while (kept < present && kept < wanted.size()) {
        auto const module = hardwareProtocol->GetDigitalIOModule(static_cast<unsigned>(kept));
        auto const* canModule = dynamic_cast<Hardware::CanModule const*>(module.get());
        if (canModule == nullptr) {
            Log::addError("Could not change digital IO modules via SetDIOModules(): message IDs are not supported by "
                          "the hardware protocol");
            return;
        }
        if (canModule->canId != wanted[kept].canId) {
            break;
        }
        ++kept;
    }
    while (hardwareProtocol->GetDigitalIOModuleCount() > kept) {
        std::size_t const before = hardwareProtocol->GetDigitalIOModuleCount();
        hardwareProtocol->RemoveDIOModule(-1);
        if (hardwareProtocol->GetDigitalIOModuleCount() >= before) {
            break; // the protocol keeps its modules
        }
    }
    for (std::size_t i = kept; i < wanted.size(); ++i) {
        hardwareProtocol->AddDIOModule(wanted[i].canId, wanted[i].inputCount, wanted[i].outputCount, -1);
    }
}

void RobotMaster::SetVirtualBox(bool active, DataTypes::Vector3 const& minimum, DataTypes::Vector3 const& maximum) {
    kinematic->virtualBoxMin = minimum;
    kinematic->virtualBoxMax = maximum;
    kinematic->virtualBoxEnabled = active;
}

void RobotMaster::SetReferencingProgram(std::string const& file, bool runAfterRefAll) {
    Log::instance()->addInternal(Logging::LogLevel::INFO,
                                 "Setting referencing program to \"%s\", run after ref all: %s", file,
                                 TrueFalse(runAfterRefAll));
    referencingProgram = file;
    referencingProgramAfterRefAll = runAfterRefAll;
}

void RobotMaster::AddPLCTrigger(PLCTrigger::PLCInterfaceTrigger const& trigger) {
    if (m_PLCTriggers.size() >= MaxPLCTriggers) {
        Log::instance()->addInternal(Logging::LogLevel::INFO, "Can not add more than %d PLC triggers",
                                     static_cast<int>(MaxPLCTriggers));
        return;
    }
    m_PLCTriggers.push_back(trigger);
}

std::vector<PLCTrigger::PLCInterfaceTrigger> RobotMaster::GetPLCTriggers() const { return m_PLCTriggers; }

void RobotMaster::ClearPLCTriggers() { m_PLCTriggers.clear(); }

void RobotMaster::EnableDebugMode(bool enable) {
    Log::instance()->addInternal(Logging::LogLevel::INFO, "Enabling debug mode: %s", TrueFalse(enable));
    debugMode = enable;
}

void RobotMaster::SetReferencingMandatory(bool mandatory) {
    Log::instance()->addInternal(Logging::LogLevel::INFO, "Setting referencing mandatory: %s", TrueFalse(mandatory));
    if (hardwareProtocol != nullptr) {
        hardwareProtocol->referencingMandatory = mandatory;
    }
}

void RobotMaster::SetPositionInterfacePort(unsigned port) { positionInterfacePort = port; }

void RobotMaster::StartPositionInterface() {
    positionInterfaceStarted = true;
    Log::instance()->addInternal(Logging::LogLevel::INFO,
                                 "RobotMaster: position interface not available yet, port %u is not opened",
                                 positionInterfacePort);
}

void RobotMaster::SetOverride(float percent) { velocityOverride = std::clamp(percent, 0.0f, 100.0f); }

void RobotMaster::SetManualDOut(int index, bool state) {
    if (index >= 0 && index < DigitalOutputCount) {
        workingState.digitalOutputs[index] = state;
    }
}

bool RobotMaster::GetDOut(int index) const {
    return index >= 0 && index < DigitalOutputCount && workingState.digitalOutputs[index];
}

void RobotMaster::SetJogValues(float const (&values)[9]) {
    for (int i = 0; i < 9; ++i) {
        jogValues[i] = std::clamp(values[i], -100.0f, 100.0f);
    }
    jogWatchdog = 30;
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

void RobotMaster::ResetVelocities() {
    std::fill(std::begin(workingState.jointVelSetPoint), std::end(workingState.jointVelSetPoint), 0.0f);
    if (platformKinematic != nullptr) {
        std::fill(std::begin(workingState.platformVelocity), std::end(workingState.platformVelocity), 0.0f);
    }
    Modbus::ModbusServer::Instance()->ResetExternalJointVelocities();
}

bool RobotMaster::IsEStopDetected() const {
    if (eStopDInChannel < 0 || simulation) {
        return false;
    }
    if (!eStopLastLevel) {
        return true;
    }
    return std::chrono::steady_clock::now() - eStopChangeTime < std::chrono::milliseconds(eStopDelayMs);
}

void RobotMaster::EnableMotors(bool enable) {
    hardwareBusy = true;
    if (enable) {
        if (!IsEStopDetected()) {
            Log::addInfo("RobotMaster: Enabling Motors");
            hardwareProtocol->EnableMotors(true);
        } else {
            Log::addWarn("RobotMaster: Can not enable motors, e-stop is detected!");
        }
    } else {
        Log::addInfo("RobotMaster: Disabling Motors");
        ResetVelocities();
        hardwareProtocol->EnableMotors(false);
    }
    hardwareBusy = false;
}

void RobotMaster::Reset() {
    Log::addInfo("RobotMaster: Resetting Joints");
    if (ipo.stopOnError) {
        ipo.Stop(Programs::IPO::USER, "");
    } else {
        ipo.Pause(Programs::IPO::USER);
    }
    ResetVelocities();
    hardwareBusy = true;
    referenceAllRunning = false;
    for (int i = 0; i < 6; ++i) {
        workingState.posJointSetPoint[i] = workingState.posJointCurrent[i];
    }
    for (unsigned i = 0; i < 3; ++i) {
        bool const velocityMode =
            i < hardwareProtocol->GetExternalAxisCount() && hardwareProtocol->GetExternalAxis(i)->motionMode == 3;
        workingState.posJointSetPoint[6 + i] = velocityMode ? 0.0f : workingState.posJointCurrent[6 + i];
    }
    try {
        kinematic->SetJoints(workingState.posJointSetPoint, false);
    } catch (Kinematic::KinematicException const& e) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Error: Could not set joints during Reset: %s",
                                     std::string(e.what()));
    }
    kinematic->tool->SetHWPosition(workingState.toolCurrent[0]);
    hardwareProtocol->ResetError();
    hardwareProtocol->GetJoints(&workingState);
    for (int i = 0; i < DigitalOutputCount; ++i) {
        if (dOutResetStates[i] == DOutTargetState::True) {
            workingState.digitalOutputs[i] = true;
        } else if (dOutResetStates[i] == DOutTargetState::False) {
            workingState.digitalOutputs[i] = false;
        }
    }
    Log::addInfo("RobotMaster: Resetting DOuts on reset");
    hardwareBusy = false;
}

bool RobotMaster::IsHardwareInError() const {
    Hardware::Status::ModuleStates const states = hardwareProtocol->GetModuleStates();
    for (auto const* list :
         {&states.robotAxes, &states.externalAxes, &states.toolAxes, &states.platformAxes, &states.ioModules}) {
        for (auto const& state : *list) {
            if (state != nullptr && state->IsError()) {
                return true;
            }
        }
    }
    return false;
}

void RobotMaster::ResetEnableMotors() {
    if (IsHardwareInError()) {
        Reset();
    }
    EnableMotors(true);
}

void RobotMaster::ResetAllJointsToZero() {
    Show("Set Joints to Zero..");
    hardwareBusy = true;
    hardwareProtocol->EnableMotors(false);
    std::fill(std::begin(workingState.posJointSetPoint), std::end(workingState.posJointSetPoint), 0.0f);
    workingState.posCartRobot(0, 3) = 0.0f;
    workingState.posCartRobot(1, 3) = 0.0f;
    workingState.a = 0.0f;
    for (unsigned i = 0; i < hardwareProtocol->GetRobotAxisCount(); ++i) {
        hardwareProtocol->SetToZeroPos(hardwareProtocol->GetRobotAxis(i));
    }
    for (unsigned i = 0; i < hardwareProtocol->GetExternalAxisCount(); ++i) {
        hardwareProtocol->SetToZeroPos(hardwareProtocol->GetExternalAxis(i));
    }
    hardwareProtocol->SetPlatformJointsToZeroPos();
    std::fill(std::begin(workingState.platformJointSetPoint), std::end(workingState.platformJointSetPoint), 0.0f);
    hardwareProtocol->ResetError();
    hardwareBusy = false;
}

void RobotMaster::AlignMotors() {
    hardwareBusy = true;
    Show("Aligning Motors");
    hardwareProtocol->AlignMotors();
    hardwareBusy = false;
}

void RobotMaster::ReferenceJoint(std::shared_ptr<Hardware::AxisModule> axis, std::string const& name) {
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
    hardwareBusy = true;
    hardwareProtocol->ReferenceSingleJoint(std::move(axis));
    hardwareBusy = false;
}

void RobotMaster::ReferenceJoint(int joint) {
    if (joint < 0) {
        return;
    }
    if (joint > 8) {
        Log::instance()->addInternal(Logging::LogLevel::WARN, "Tried referencing but joint index %d is out of range",
                                     joint);
        return;
    }
    if (joint < 6) {
        if (static_cast<unsigned>(joint) < hardwareProtocol->GetRobotAxisCount()) {
            ReferenceJoint(hardwareProtocol->GetRobotAxis(static_cast<unsigned>(joint)),
                           "A" + std::to_string(joint + 1));
        }
        return;
    }
    unsigned const external = static_cast<unsigned>(joint - 6);
    if (external < hardwareProtocol->GetExternalAxisCount()) {
        ReferenceJoint(hardwareProtocol->GetExternalAxis(external), "E" + std::to_string(external + 1));
    }
}

void RobotMaster::ReferenceJointsReset() {
    if (ipo.running) {
        StopProgram(Programs::IPO::REFERENCING);
    }
    if (ipoMoveTo.running) {
        ipoMoveTo.Stop(Programs::IPO::REFERENCING, "");
    }
    hardwareBusy = true;
    hardwareProtocol->ReferenceReset();
    hardwareBusy = false;
}

void RobotMaster::ReferenceAllJoints(bool withProgram) {
    if (!hardwareProtocol->IsMotorsEnabled()) {
        return;
    }
    if (ipo.running || ipoMoveTo.running) {
        Log::addError("Referencing all joints requested but program is running - not referencing");
        return;
    }
    referenceAllRunning = false;
    Show(withProgram ? "Ref All Joints with Program" : "Ref All Joints");
    ReferenceJointsReset();
    EnableMotors(true);
    // The reference-all sequence itself runs in the control cycle, which is
    // not in place yet; the sequence is prepared but not stepped.
    referenceAllRunning = true;
}

bool RobotMaster::IsBrakeApplied() const {
    return brakeDOutChannel >= 0 && brakeDOutChannel < DigitalOutputCount &&
           !workingState.digitalOutputs[brakeDOutChannel];
}

void RobotMaster::StartProgram() {
    bool referencedOk = true;
    bool enabledOk = true;
    if (hardwareProtocol->GetConnectionStatus()) {
        referencedOk = hardwareProtocol->referencingMandatory ? hardwareProtocol->IsReferenced() : true;
        enabledOk = debugMode || workingState.hardwareStateText == "NoError" ||
                    workingState.hardwareStateText == "operation_enabled";
    }
    if (IsBrakeApplied()) {
        Log::addError("Can not start program while brake is enabled");
        Show("Cannot start, brake not released!");
        return;
    }
    if (referenceAllRunning || hardwareProtocol->IsReferencing()) {
        Log::addError("Can not start program while referencing");
        Show("Cannot start, referencing!");
        return;
    }
    if (!enabledOk) {
        Log::instance()->addInternal(
            Logging::LogLevel::ERROR,
            "Can not start program, not enabled and not in simulation/debug mode. Error state: %s",
            workingState.hardwareStateText);
        Show("Cannot start, not enabled!");
        return;
    }
    if (!referencedOk) {
        Log::addError("Can not start program, not referenced");
        Show("Cannot start, not referenced!");
        return;
    }
    Show("Starting Program");
    Log::addInfo("Starting Program");
    if (ipo.GetRunState() == Programs::IPO::PAUSED) {
        for (int i = 0; i < 3; ++i) {
            workingState.jointVelSetPoint[6 + i] = m_SavedProgramVelocities[i];
            m_SavedProgramVelocities[i] = 0.0f;
        }
    }
    ipoMoveTo.Stop(Programs::IPO::USER, "");
    ipo.Start();
}

void RobotMaster::PauseProgram(Programs::IPO::StopReason reason) {
    if (ipo.GetRunState() == Programs::IPO::RUNNING) {
        for (int i = 0; i < 3; ++i) {
            m_SavedProgramVelocities[i] = workingState.jointVelSetPoint[6 + i];
        }
    }
    ipo.Pause(reason);
    ipoMoveTo.Stop(reason, "");
    ResetVelocities();
}

void RobotMaster::StopProgram(Programs::IPO::StopReason reason) {
    ipo.Stop(reason, "");
    ipoMoveTo.Stop(reason, "");
    ResetVelocities();
}

void RobotMaster::DeleteProgram() { ipo.DeleteAll(); }

void RobotMaster::StartMission() {
    Show("Starting Mission");
    Log::addInfo("Starting Mission");
    ipoPltf.Start();
}

void RobotMaster::StopMission(ProgramsPltf::IPOPltf::StopReasonPltf reason) {
    ipoPltf.Stop(reason, "");
    StopProgram(Programs::IPO::PROGRAM);
}

void RobotMaster::StartPositionLogging() {
    // The control cycle opens the position log again in its next cycle.
    positionLogging = true;
}

void RobotMaster::StopPositionLogging() { positionLogging = false; }

void RobotMaster::UpdateConfiguration() {
    // Nothing changes the robot ini file in this build, so no write is ever queued.
}

} // namespace Tarvik
