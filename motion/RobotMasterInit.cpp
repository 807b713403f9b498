// Initialisation: the robot ini file becomes a kinematic model and a hardware
// protocol, chosen by their type names; then the control-cycle timer starts.

#include "motion/RobotMaster.h"

#include "state/ShutdownRequest.h"
#include "state/StateSingleton.h"
#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "foundation/ValueCheck.h"
#include "hardware/CANInterfaceSocketCAN.h"
#include "hardware/HardwareProtocolBvkCANV2.h"
#include "hardware/HardwareProtocolCANopen.h"
#include "hardware/HardwareProtocolSimulation.h"
#include "hardware/fairino/HardwareProtocolFairino.h"
#include "kinematics/RobotKinematic3AxisPlane.h"
#include "kinematics/RobotKinematicArticulatedArm4Axis.h"
#include "kinematics/RobotKinematicArticulatedArm5Axis.h"
#include "kinematics/RobotKinematicArticulatedArm6Axis.h"
#include "kinematics/RobotKinematicCartesian.h"
#include "kinematics/RobotKinematicDelta.h"
#include "kinematics/RobotKinematicFairino.h"
#include "kinematics/RobotKinematicFarrowKid.h"
#include "kinematics/RobotKinematicGenericModels.h"
#include "kinematics/RobotKinematicSCARA.h"
#include "kinematics/RobotKinematicSeparateJoints.h"
#include "kinematics/RobotKinematicSpecial001.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <thread>
#include <type_traits>

namespace Tarvik {

namespace {

// The interpreters share one immutable copy of the kinematic, which their
// builders and loaders clone; each path generator gets its own working copy
// of it.
void GiveInterpretersKinematics(RobotMaster& robot, std::shared_ptr<Kinematic::RobotKinematic const> const& model) {
    // All three get the same shared pointer, so they plan on one model state. FinishInit and
    // UpdateKinematics pass the published model here, not the live one that ApplyHomePos writes
    // joints into.
    for (Programs::IPO* interpreter : {&robot.ipo, &robot.ipoLogic, &robot.ipoMoveTo}) {
        interpreter->SetKinematics(model);
    }
}

using Hardware::CANInterface;
using Hardware::HardwareProtocol;

// The CAN protocols take the CAN interface they run on where their
// constructor accepts one; an interface no protocol takes is dropped.
std::shared_ptr<HardwareProtocol> MakeBvk(std::shared_ptr<CANInterface> const& can, Hardware::BvkCANVersion version) {
    auto protocol = std::make_shared<Hardware::HardwareProtocolBvkCANV2>(can, version);
    // The base board's shutdown request powers the controller off; the
    // sequence itself runs on the main thread, not on the CAN reader.
    protocol->SetShutdownHook([] { Shutdown::RequestShutdown(Shutdown::Request::PowerOff); });
    return protocol;
}

// The four CANopen type names lead to this one class and differ in the profile alone.
std::shared_ptr<HardwareProtocol> MakeCANopen(std::shared_ptr<CANInterface> const& can,
                                              Hardware::AxisModuleCanOpen::CANopenProfile profile) {
    return std::make_shared<Hardware::HardwareProtocolCANopen>(can, profile);
}

// The protocol named by the robot ini file, or none for an unknown name.
std::shared_ptr<HardwareProtocol> MakeProtocol(std::string const& type, std::shared_ptr<CANInterface> const& can,
                                               RobotMaster::CobotControllerFactory const& cobotController) {
    using Profile = Hardware::AxisModuleCanOpen::CANopenProfile;
    // Names are compared exactly, upper and lower case included. A name that matches nothing falls
    // through to null, which Init turns into a serious failure.
    if (type == "Simulation") {
        // 7 digital inputs and 7 outputs, the same counts MakeSimulationFor falls back to.
        return std::make_shared<Hardware::HardwareProtocolSimulation>(7, 7);
    }
    if (type == "BvkCANV2") {
        return MakeBvk(can, Hardware::CANV2);
    }
    if (type == "BvkCANV3") {
        return MakeBvk(can, Hardware::CANV3);
    }
    if (type == "CANopen_CSP") {
        return MakeCANopen(can, Profile::CSP);
    }
    // Plain "CANopen" without a profile suffix runs with the IPO profile.
    if (type == "CANopen_IPO" || type == "CANopen") {
        return MakeCANopen(can, Profile::IPO);
    }
    if (type == "CANopen_Position") {
        return MakeCANopen(can, Profile::Position);
    }
    if (type == "Fairino") {
        // With a factory the protocol works on the controller the factory returns; without one the
        // protocol's own default constructor decides.
        return cobotController ? std::make_shared<Hardware::HardwareProtocolFairino>(cobotController())
                               : std::make_shared<Hardware::HardwareProtocolFairino>();
    }
    return nullptr;
}

// The simulated stand-in for the named protocol, with that protocol's
// default numbers of digital inputs and outputs.
std::shared_ptr<HardwareProtocol> MakeSimulationFor(std::string const& type, std::shared_ptr<CANInterface> const& can) {
    // These counts stay for "Simulation" itself and for any name not listed below. The result is
    // therefore never null: with simulation switched on, an unknown protocol name does not make
    // Init fail.
    int inputs = 7;
    int outputs = 7;
    // The probe is built just to be asked for its counts. It is not initialised here and is
    // released when the function returns.
    std::shared_ptr<HardwareProtocol> probe;
    if (type == "BvkCANV2" || type == "BvkCANV3") {
        probe = MakeBvk(can, type == "BvkCANV3" ? Hardware::CANV3 : Hardware::CANV2);
    } else if (type == "CANopen" || type == "CANopen_CSP" || type == "CANopen_IPO" || type == "CANopen_Position") {
        probe = MakeCANopen(nullptr, Hardware::AxisModuleCanOpen::Position); // counts only, off the bus
    } else if (type == "Fairino") {
        probe = std::make_shared<Hardware::HardwareProtocolFairino>();
    }
    if (probe != nullptr) {
        inputs = static_cast<int>(probe->GetDigitalInputCntDefault());
        outputs = static_cast<int>(probe->GetDigitalOutputCntDefault());
    }
    return std::make_shared<Hardware::HardwareProtocolSimulation>(inputs, outputs);
}

// The kinematic model named by the robot ini file. `keep` is set for the
// names that keep the current model; null (and `keep` false) for an unknown
// or unavailable name.
std::shared_ptr<Kinematic::RobotKinematic> MakeKinematic(std::string const& type, bool& keep) {
    // Cleared first, so that a value left over in the caller's variable can not turn an unknown
    // name into "keep the current model".
    keep = false;
    if (type == "Cartesian1Axis") {
        return std::make_shared<Kinematic::RobotKinematicCartesian1Axis>();
    }
    if (type == "Cartesian2AxisLine") {
        return std::make_shared<Kinematic::RobotKinematicCartesian2AxisLine>();
    }
    if (type == "Cartesian2AxisPlane") {
        return std::make_shared<Kinematic::RobotKinematicCartesian2AxisPlane>();
    }
    if (type == "Cartesian3Axis" || type == "Cartesian") {
        return std::make_shared<Kinematic::RobotKinematicCartesian3Axis>();
    }
    if (type == "Cartesian3AxisPlane" || type == "Bvk3AxisPlane") {
        return std::make_shared<Kinematic::RobotKinematic3AxisPlane>();
    }
    if (type == "ArticulatedArm6Axis" || type == "StandardSixAxisPlus") {
        return std::make_shared<Kinematic::RobotKinematicArticulatedArm6Axis>();
    }
    if (type == "ArticulatedArm4Axis" || type == "BvkKelda4") {
        return std::make_shared<Kinematic::RobotKinematicArticulatedArm4Axis>();
    }
    if (type == "ArticulatedArm5Axis" || type == "BvkKelda5") {
        return std::make_shared<Kinematic::RobotKinematicArticulatedArm5Axis>();
    }
    if (type == "FarrowKid") {
        return std::make_shared<Kinematic::RobotKinematicFarrowKid>();
    }
    if (type == "DeltaRotatory") {
        return std::make_shared<Kinematic::RobotKinematicDeltaRot>();
    }
    if (type == "DeltaLinear") {
        return std::make_shared<Kinematic::RobotKinematicDeltaLinear>();
    }
    if (type == "Delta2Linear") {
        return std::make_shared<Kinematic::RobotKinematicDelta2Linear>();
    }
    if (type == "SCARA-LRRR") {
        return std::make_shared<Kinematic::RobotKinematicSCARALRRR>();
    }
    if (type == "SCARA-RRLR") {
        return std::make_shared<Kinematic::RobotKinematicSCARARRLR>();
    }
    if (type == "SCARA-RRR") {
        return std::make_shared<Kinematic::RobotKinematicSCARARRR>();
    }
    // Null together with keep tells Init to go on with the model already held and to initialise it
    // again with this robot's ini file. A model must therefore be in place before this name is
    // used.
    if (type == "Parallel2Axis") {
        keep = true;
        return nullptr;
    }
    if (type == "SeparateJointsLinear" || type == "SeparateJoints") {
        return std::make_shared<Kinematic::RobotKinematicSeparateJointsLinear>();
    }
    if (type == "SeparateJointsRotational") {
        return std::make_shared<Kinematic::RobotKinematicSeparateJointsRotational>();
    }
    if (type == "Special001") {
        return std::make_shared<Kinematic::RobotKinematicSpecial001>();
    }
    // This name is logged as an error but handled like "Parallel2Axis": Init carries on with the
    // current model and does not enter the serious failure state.
    if (type == "RobotKinematicGenericSixAxis") {
        Log::addError("Robot type GenericSixAxis does not exits");
        keep = true;
        return nullptr;
    }
    if (type == "RobotKinematicGeneric_Quelvane_0103") {
        return std::make_shared<Kinematic::RobotKinematicGeneric_Quelvane_0103>();
    }
    // The Fairino cobots, or null for an unknown name.
    return Kinematic::MakeFairinoKinematic(type);
}

// The detailed line goes to the log, the short numbered reason to the state. The reason is stored
// before the mode changes to SERIOUS_FAIL. Nothing is thrown or stopped here, so a caller that
// must not continue has to return by itself.
void Fail(std::string const& line, std::string const& reason) {
    Log::addError(line);
    StateSingleton::SetSeriousFailReason(reason);
    StateSingleton::m_Instance.opMode = SERIOUS_FAIL;
}

} // namespace

// The steps build on each other: configuration, model, protocol, then limits, home position and
// dynamics. A failed read, an unknown robot type or an unknown protocol type ends the method early
// and leaves the later steps undone. The cycle timer does not start here; FinishInit does that.
void RobotMaster::Init(std::string const& robotName_, std::string const& robotType_, std::string const& iniFile) {
    robotName = robotName_;
    robotType = robotType_;
    std::string const path = (StateSingleton::m_Instance.rootPath / "Data" / "Robots" / iniFile).string();
    // Zero means success. The result is looked at further down, so the interpreters and the CAN
    // interface are set up after a failed read as well.
    int const result = ReadConfigFile(path);

    for (Programs::IPO* interpreter : {&ipo, &ipoLogic, &ipoMoveTo}) {
        interpreter->velocitySetting = velocitySetting;
    }
    for (Programs::IPO* interpreter : {&ipo, &ipoLogic, &ipoMoveTo}) {
        interpreter->InitPathGen(pathGenType02Linear ? 1 : 0, smoothDistCart, smoothDistJoint, lookAhead);
    }

    // Created ahead of the check of the read result because the fallback protocol needs an
    // interface too. A configured factory takes precedence over SocketCAN.
    std::shared_ptr<Hardware::CANInterface> can =
        canInterfaceFactory ? canInterfaceFactory() : std::make_shared<Hardware::CANInterfaceSocketCAN>(2048);

    if (result != 0) {
        // The robot cannot run; keep a complete object with models that are
        // never initialised, beside the serious failure of the read.
        kinematic = std::make_shared<Kinematic::RobotKinematicArticulatedArm4Axis>();
        SetRobotGripper(std::string());
        hardwareProtocol = MakeBvk(can, Hardware::CANV2);
        return;
    }
    Log::instance()->addInternal(Logging::LogLevel::INFO, "RobotMaster: %d ms cycle time", cycleTimeMs);

    // If jogAccelActive is off, both ramps are initialised a second time below, once the model's
    // acceleration limits are known.
    jogAccelControlJoint.Init(jogAccelActive, cycleTimeMs, jogAccelJoints, jogFastDecelJoints);
    jogAccelControlCart.Init(jogAccelActive, cycleTimeMs, jogAccelCart, jogFastDecelCart, jogAccelOri, jogFastDecelOri);

    bool keep = false;
    std::shared_ptr<Kinematic::RobotKinematic> newKinematic = MakeKinematic(kinematicType, keep);
    // Null alone is not an error: it counts as an unknown type when keep is false. With keep set,
    // the current model stays and is initialised again below.
    if (newKinematic == nullptr && !keep) {
        Fail("RobotMaster: could not recognize robot type " + kinematicType, "10 robot type unknown");
        return;
    }
    if (newKinematic != nullptr) {
        kinematic = newKinematic;
    }
    // Must run before the gripper is set, because the tool's file name is read from the
    // initialised model.
    kinematic->Init(robotName, robotType, path, cycleTimeMs);
    // A new model has no tool mounted: programs are checked against the
    // gripper of this robot, not the one mounted before it.
    SetRobotGripper(kinematic->tool != nullptr ? kinematic->tool->filename : std::string());
    // Published after the model's Init and the gripper, so that readers of the published model get
    // both. Later changes to the live model need another publish, as in UpdateKinematics.
    PublishModel();

    // Example: "CANopen_CSP" gives the CSP protocol on the CAN interface, but with simulation set
    // it gives a simulated protocol with the CANopen default input and output counts.
    std::shared_ptr<Hardware::HardwareProtocol> protocol =
        simulation ? MakeSimulationFor(protocolType, can) : MakeProtocol(protocolType, can, cobotControllerFactory);
    // Reached for an unknown name without simulation, since the simulated branch returns an object
    // for every name.
    if (protocol == nullptr) {
        Fail("RobotMaster: could not recognize protocol type " + protocolType, "11 protocol type unknown");
        return;
    }
    // Choosing the protocol by this name has the same effect as the simulation flag from here on;
    // StartMainLoop, for one, picks the timer precision by it.
    if (protocolType == "Simulation") {
        simulation = true;
    }
    hardwareProtocol = protocol;
    hardwareProtocol->Init(robotName, robotType, path);

    Log::addInfo(" ");
    Log::instance()->addInternal(Logging::LogLevel::INFO, "Tarvik DebugMode: %s", debugMode ? "On" : "Off");
    Log::addInfo("Set to true to run without or with partial hardware. Tag \"DebugMode\" in line \"Tarvik\", robot "
                 "ini file.");
    Log::addInfo(" ");
    sleepFor(std::chrono::milliseconds(20));

    // Nine axes: indices 0 to 5 are A1 to A6, 6 to 8 are E1 to E3. The zeros are a defined start
    // until ApplyHomePos writes the home position; the limits are needed right below as caps for
    // the joint jog ramp.
    for (int i = 0; i < 9; ++i) {
        kinematic->joints[i] = 0.0f;
        workingState.posJointSetPoint[i] = 0.0f;
        jointVelocityLimits[i] = kinematic->maxJointVelocities[i];
        jointAccelerationLimits[i] = kinematic->maxJointAccelerations[i];
    }
    jogAccelControlJoint.SetRateCaps(jointAccelerationLimits);
    if (!jogAccelActive) {
        // Without the configured jog ramps a jog still starts and stops
        // within the limits: each joint on its own acceleration (the ramp's
        // caps), a Cartesian jog on the Cartesian accelerations.
        auto const rate = [](double limit) { return limit > 0.0 ? limit : std::numeric_limits<double>::infinity(); };
        float unbounded[9];
        std::fill(std::begin(unbounded), std::end(unbounded), std::numeric_limits<float>::infinity());
        // Replaces the inactive setup made above. The ramp is now switched on, with infinite rates
        // in place of the configured ones.
        jogAccelControlJoint.Init(true, cycleTimeMs, unbounded, unbounded);
        // The same rate serves for speeding up and slowing down. Example: an accLin of 500 is
        // passed on as 500, while 0 or a negative value becomes infinity, that is, no ramp limit.
        jogAccelControlCart.Init(true, cycleTimeMs, rate(kinematic->accLin), rate(kinematic->accLin),
                                 rate(kinematic->accOri), rate(kinematic->accOri));
    }
    kinematic->cycleTimeForVelocities = static_cast<double>(cycleTimeMs);
    // This also runs UpdateKinematics, so kinematicsChangedCallback can fire during Init, before
    // FinishInit is called.
    ApplyHomePos();
    // Comes after the home position, because the working state passed in has to hold the home
    // joints and pose, and before the warning below, which reads the dynamics settings.
    dynamicControl.Initialize(path, workingState);
    WarnOfUnmeasuredDynamics();
    CheckJointLimits();
    sleepFor(std::chrono::milliseconds(1));
}

// Needs the protocol and dynamicControl to be set up. It looks at the protocol object and not at
// protocolType, so a robot of type "Fairino" that runs simulated gets no warning.
void RobotMaster::WarnOfUnmeasuredDynamics() {
    // The cobot's controller reports no motor currents: the monitor would
    // see zero force in every cycle.
    if (dynamic_cast<Hardware::HardwareProtocolFairino const*>(hardwareProtocol.get()) == nullptr) {
        return;
    }
    Dynamics::DynamicState const dynamics = dynamicControl.GetState();
    bool const stops = std::any_of(std::begin(dynamics.StopEnabled), std::end(dynamics.StopEnabled),
                                   [](bool enabled) { return enabled; });
    // One axis with its stop enabled, or force control being allowed, is enough for the warning.
    // With neither in use there is nothing to warn about.
    if (!stops && !dynamicControl.forceControlAllowed) {
        return;
    }
    std::string const text = "The collision monitor can not act on the Fairino protocol: the cobot reports no motor "
                             "currents, so its collision stop never fires and its force jog never moves";
    Log::addWarn("RobotMaster: " + text);
    StateSingleton::DisplayAndServerSetMessage(text);
}

// Checks the first robotJointCount joints, at most six, and stops at the first unusable one, so a
// single joint is reported even if several are wrong. Example: with four joints A1 to A4 are
// checked; index 2 is reported as A3. The external axes are not checked here.
void RobotMaster::CheckJointLimits() {
    // A limit that is no number, beyond any reach or the wrong way round
    // would switch the joint's software limit off: the robot does not run.
    Kinematic::RobotKinematic::Limit limits[Kinematic::RobotKinematic::JointCount];
    kinematic->GetMinMaxValues(limits);
    for (int i = 0; i < kinematic->robotJointCount && i < 6; ++i) {
        ValueCheck::Refusal const refusal = ValueCheck::Limits(static_cast<double>(limits[i].first),
                                                               static_cast<double>(limits[i].second),
                                                               ValueCheck::GeometryBound);
        if (refusal != ValueCheck::Refusal::None) {
            Fail(StringUtils::Format("RobotMaster: joint limits of A%d in line \"SoftwareMinMax\" of robot ini file not "
                                     "usable, %s (A%dMin=%g, A%dMax=%g)",
                                     i + 1, ValueCheck::ReasonText(refusal), i + 1,
                                     static_cast<double>(limits[i].first), i + 1,
                                     static_cast<double>(limits[i].second)),
                 "39 Robot Ini file value invalid");
            return;
        }
    }
}

// Second half of the start-up, to be called after Init: it hands limits and model to the
// interpreters, program memory and position stream, and starts the cycle last, so that the first
// cycle finds them supplied.
void RobotMaster::FinishInit() {
    sleepFor(std::chrono::milliseconds(1));
    // Returning here means the control cycle is not started.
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
    // Init gave the limits to the jog ramp alone; this call also passes them to the three
    // interpreters.
    SyncJointVelData();
    PublishModel();
    // Held in one variable so that all receivers below get the same model, even if a newer one is
    // published in the meantime.
    std::shared_ptr<Kinematic::RobotKinematic const> const published = PublishedModel();
    GiveInterpretersKinematics(*this, published);
    // Program memory and position stream each get a clone of their own, unlike the interpreters,
    // which share the published model.
    programMemory.Initialize(published->clone(), &workingState);
    // The stream is optional. It gets the model and the current position together, so that it
    // starts from where the robot stands.
    if (std::shared_ptr<PositionStream> const stream = GetPositionStream()) {
        stream->SetKinematics(published->clone());
        stream->SetCurrentPosition(workingState);
    }
    if (kinematicsChangedCallback) {
        kinematicsChangedCallback();
    }
    StartMainLoop();
}

void RobotMaster::StartMainLoop() {
    // A precision set explicitly wins, even in simulation. With Default, simulation comes first,
    // then preciseTiming selects the busy-waiting timer, and otherwise Normal is used.
    Timer::TimerPrecision precision = timerPrecision;
    if (precision == Timer::Default) {
        precision = simulation ? Timer::Simulation : preciseTiming ? Timer::BusyWaitTimeSlot : Timer::Normal;
    }
    timer->m_Precision = precision;
    // Milliseconds to nanoseconds: 10 ms become 10,000,000. The cast comes before the
    // multiplication because a 32-bit int would overflow from 2148 ms on.
    timer->m_Period = static_cast<int64_t>(cycleTimeMs) * 1'000'000;
    // From now on other threads hand their requests to the timer's cycle.
    requests.CycleStarts();
    timer->Start();
    hardwareBusy = false;
}

void RobotMaster::UpdateTimingMode() {
    // Zero means automatic. rfind with position 0 is a test for the beginning of the name:
    // "CANopen_CSP" gives mode 1, "BvkCANV2" gives mode 2. The choice is stored, so a later call
    // keeps it and does not look at the protocol again.
    if (timingMode == 0) {
        timingMode = protocolType.rfind("CANopen", 0) == 0 ? 1 : 2;
    }
    if (timingMode == 1) {
        Log::addInfo("RobotMaster: Timing mode: Mode 1");
    } else if (timingMode == 2) {
        Log::addInfo("RobotMaster: Timing mode: Mode 2");
    } else {
        // Reached for any value other than 0, 1 and 2.
        Fail("RobotMaster: Timing mode: unknown mode", "00 invalid timing");
    }
}

// Puts the model and the working state on homePosition, derives the Cartesian pose from the joints
// and passes the result on. It needs a model in place.
void RobotMaster::ApplyHomePos() {
    for (int i = 0; i < 9; ++i) {
        kinematic->joints[i] = static_cast<float>(homePosition[i]);
        workingState.posJointSetPoint[i] = static_cast<float>(homePosition[i]);
    }
    // A model that throws on these joints does not end the start-up: the error is logged, and the
    // pose is still read and the model still published.
    try {
        kinematic->SetJoints(workingState.posJointSetPoint, false);
    } catch (std::exception const& e) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Error: Could not set joints during SetHomePos: %s",
                                     std::string(e.what()));
    }
    // The order matters: GetPosition fills the Cartesian pose from the model's joints, then
    // UpdateABC brings the orientation angles in line with it.
    kinematic->GetPosition(workingState);
    workingState.UpdateABC();
    // Row 2, column 3, counted from zero, is the Z translation of the pose matrix. The adaptor
    // works on this local copy, so posCartRobot is not changed through it.
    float z = workingState.posCartRobot(2, 3);
    kinematic->KinAdaptorToInternalFormat(workingState.posJointSetPoint, z);
    UpdateKinematics();
}

void RobotMaster::SetHomePos(double a1, double a2, double a3, double a4, double a5, double a6, double e1, double e2,
                             double e3) {
    // True means the request has gone to the control cycle, which runs this same method there;
    // nothing may be changed on the calling thread then.
    if (HandedToCycle("SetHomePos", [&] { RobotMaster::SetHomePos(a1, a2, a3, a4, a5, a6, e1, e2, e3); })) {
        return;
    }
    double const values[9] = {a1, a2, a3, a4, a5, a6, e1, e2, e3};
    // The values are stored as well as applied, so a later ApplyHomePos returns to the same
    // position.
    std::copy(std::begin(values), std::end(values), std::begin(homePosition));
    ApplyHomePos();
}

// To be called when the model's velocity or acceleration limits have changed, since the jog ramp
// and the interpreters are given these values here and do not look them up in this class.
void RobotMaster::SyncJointVelData() {
    for (int i = 0; i < 9; ++i) {
        jointVelocityLimits[i] = kinematic->maxJointVelocities[i];
        jointAccelerationLimits[i] = kinematic->maxJointAccelerations[i];
    }
    // No jog ramp accelerates or brakes a joint beyond its own limit.
    jogAccelControlJoint.SetRateCaps(jointAccelerationLimits);
    for (Programs::IPO* interpreter : {&ipo, &ipoLogic, &ipoMoveTo}) {
        interpreter->InitJointMaxValues(kinematic->maxJointVelocities, kinematic->maxJointAccelerations,
                                        kinematic->jointAccelerationIncs, static_cast<float>(kinematic->velTrans),
                                        static_cast<float>(kinematic->accLin), static_cast<float>(kinematic->accLinInc),
                                        kinematic->velOri, kinematic->accOri, kinematic->accOriInc);
    }
}

// To be called after a change to the live model, as ApplyHomePos does. Publishing has to come
// first, otherwise the receivers below would be given the previous model. Unlike FinishInit it
// replaces the model in program memory without initialising that memory.
void RobotMaster::UpdateKinematics() {
    PublishModel();
    std::shared_ptr<Kinematic::RobotKinematic const> const published = PublishedModel();
    programMemory.SetKinematics(published->clone());
    if (std::shared_ptr<PositionStream> const stream = GetPositionStream()) {
        stream->SetKinematics(published->clone());
        stream->SetCurrentPosition(workingState);
    }
    GiveInterpretersKinematics(*this, published);
    if (kinematicsChangedCallback) {
        kinematicsChangedCallback();
    }
}

} // namespace Tarvik
