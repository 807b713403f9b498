#pragma once
// The protocol of CiA 402 servo drives and CiA 401 digital IO nodes on one
// CANopen bus. The robot master creates one instance with the shared CAN
// interface and the robot's drive profile, calls Init once and then drives
// it through the hardware-protocol interface.
//
// Locking. `mutex` (the protocol lock, recursive) is held blocking by the
// connection, configuration changes, profile set-ups and referencing; the
// control cycle (SetJoints, SendSync) only try-locks it and skips its bus
// output while another thread holds it. The module lists change only under
// the protocol lock and, for the moment of the change, under `listMutex`
// (exclusive); readers on other threads take it shared. The receive path
// (the CAN reading thread) takes neither: it finds a node through the node
// map, an immutable table published through an atomic shared pointer, and
// writes the module fields, which are atomics.
//
// The class is declared here; its operations are defined in canopen/:
// configuration and node map (CanOpenConfig.cpp), connection and parameter
// file (CanOpenConnect.cpp), control cycle and receive path
// (CanOpenCycle.cpp), drive state machine (CanOpenDriveStates.cpp), modes,
// homing and referencing (CanOpenModes.cpp).

#include "foundation/CanId.h"
#include "foundation/CanMessage.h"
#include "hardware/CANInterface.h"
#include "hardware/CanOpenModules.h"
#include "hardware/ModuleListProtocol.h"
#include "hardware/ReceiveTarget.h"
#include "hardware/canopen/CanOpenPDO.h"
#include "hardware/canopen/CanOpenSDO.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace Tarvik::Hardware {

class HardwareProtocolCANopen
    : public ModuleListProtocol<AxisModuleCanOpen, DigitalIOModuleCanOpen, std::shared_mutex> {
public:
    using SteadyClock = std::chrono::steady_clock;
    static constexpr std::size_t NodeCount = 128;
    using NodeMap = std::array<std::shared_ptr<CanOpenModule>, NodeCount>;

    // Target states of the CiA 402 drive state machine.
    enum ControlWordStatus : int32_t {
        fault = 0,
        quick_stop_active = 1,
        switch_on_disabled = 2,
        ready_to_switch_on = 3,
        switched_on = 4,
        operation_enabled = 5,
    };

    // NMT command specifiers.
    enum NMTFunction : uint8_t {
        ENTER_OPERATIONAL = 0x01,
        ENTER_STOP = 0x02,
        ENTER_PREOPERATIONAL = 0x80,
        RESET_NODE = 0x81,
        RESET_COMMUNICATION = 0x82,
    };

    // Installs the receive callback on the interface (none without one).
    explicit HardwareProtocolCANopen(std::shared_ptr<CANInterface> canInterface = nullptr,
                                     AxisModuleCanOpen::CANopenProfile profile = AxisModuleCanOpen::IPO);
    // Takes the receive callback back, after any call in flight.
    ~HardwareProtocolCANopen() override;

    std::shared_ptr<IHardwareInterface> GetInterface() override { return m_Interface; }
    AxisModuleCanOpen::CANopenProfile GetProfile() const { return m_Profile; }

    // ===== configuration and node map =====
    void Init(std::string const& robotName, std::string const& robotType, std::string const& iniPath) override;
    void ReadConfigFile(std::string const& iniPath);
    void UpdateIdMap();
    // The published node map (entry n: the module with node id n).
    std::shared_ptr<NodeMap const> GetIdMap() const { return std::atomic_load(&m_IdMap); }
    void AddExternalJoint(ExternalAxis const& axis, int index) override;
    void RemoveExternalJoint(int index) override;
    void AddDIOModule(DeviceID const& id, int inputs, int outputs, int index) override;
    void RemoveDIOModule(int index) override;
    void ReconfigureDIONumbers();

    // ===== connection and parameter file =====
    void Connect() override;
    void Disconnect() override;
    bool GetConnectionStatus() const override;
    // The bus once an attempt to open it has failed or it was lost.
    std::string GetMotionRefusal() const override { return BusRefusal(); }
    void SendNMT(CanId node, NMTFunction command);
    static std::string NMTFunctionToString(int command);
    void InitCANopenParameterFile(std::string const& robotType);
    void InitDigitalIO(std::shared_ptr<DigitalIOModuleCanOpen> const& node);
    void InitProfile(std::shared_ptr<DigitalIOModuleCanOpen> const& node);
    void InitProfileIO();
    void InitTPDOs(std::shared_ptr<AxisModuleCanOpen> const& axis);
    // Folder of the drive parameter files (the working directory's Data/Robots
    // when empty).
    std::filesystem::path robotsFolder;

    // ===== control cycle and receive path =====
    void SetJoints(DataTypes::RobotState const& state) override;
    void GetJoints(DataTypes::RobotState* state) override;
    void SendSync() override;
    void SetDigitalOutputs(bool const (&outputs)[64]) override;
    void GetDigitalInputs(bool (&inputs)[64]) const override;
    Status::ModuleStates GetModuleStates() const override;
    void ReadModuleStates(Status::ModuleStates& into) const override;
    using HardwareProtocol::GetModuleStates;
    bool ReceiveCallback(CanMessage const& frame);
    void WaitCycleGap() const;
    void RequestStatusWord();
    void RequestStatusWord(std::shared_ptr<AxisModuleCanOpen> const& axis);
    void RequestControlWord();
    void RequestActualProfiles();
    void RequestPosition();
    void RequestPosition(std::shared_ptr<AxisModuleCanOpen> const& axis);
    void RequestTemperatures();
    void RequestCurrents();
    void RequestErrorsErrorCount();
    void RequestErrorsErrorRegister();
    void ReadVoltagePower();

    // ===== drive state machine =====
    static std::string ControlWordStatusToString(ControlWordStatus status);
    static ControlWordStatus ControlWordStringToStatus(std::string const& text);
    void SendControlWord(std::shared_ptr<AxisModuleCanOpen> const& axis, unsigned word);
    bool SetControlWordApplyState(std::shared_ptr<AxisModuleCanOpen> const& axis, ControlWordStatus current,
                                  ControlWordStatus requested);
    // Steps the drive from the state of its last statusword to `requested`,
    // one transition at a time, asking for the statusword after each and
    // waiting up to stateWaitMS for it to show the step.
    void SetControlWord(std::shared_ptr<AxisModuleCanOpen> const& axis, ControlWordStatus requested);
    void EnableMotors(bool enable) override;
    bool IsMotorsEnabled() override;
    void DisableIfEnabled(std::string const& reason);
    void ResetError() override;
    void HaltVelocityModeJoints();
    unsigned TranslateJointErrorCode(std::shared_ptr<AxisModuleCanOpen const> const& axis) const;
    int32_t stateWaitMS{200};

    // ===== modes, homing and referencing =====
    void InitJointForInterpolatedPositionMode(std::shared_ptr<AxisModuleCanOpen> const& axis);
    void InitJointForProfilePositionMode(std::shared_ptr<AxisModuleCanOpen> const& axis);
    void InitJointForCyclicSynchronousPosition(std::shared_ptr<AxisModuleCanOpen> const& axis);
    void InitJointForProfileVelocityMode(std::shared_ptr<AxisModuleCanOpen> const& axis);
    void InitJointForCyclicSynchronousVelocity(std::shared_ptr<AxisModuleCanOpen> const& axis);
    void InitJointForHoming(std::shared_ptr<AxisModuleCanOpen> const& axis);
    void InitJointForHomingSetToZero(std::shared_ptr<AxisModuleCanOpen> const& axis);
    // The profile the cycle drives the axis in: the robot's for position
    // joints, Velocity for velocity joints, none for torque joints.
    int32_t RunProfileOf(AxisModuleCanOpen const& axis) const;
    // Runs the mode set-up of the axis' run profile.
    void InitRunProfile(std::shared_ptr<AxisModuleCanOpen> const& axis);
    // The axis has finished its homing and is still in the homing mode.
    bool HomedInHomingMode(AxisModuleCanOpen const& axis) const;
    void InitProfile(std::shared_ptr<AxisModuleCanOpen> const& axis, bool enableAfter);
    void InitProfileMotors(bool enableAfter);
    void CheckHomingFinished();
    void ReferenceReset() override;
    void ReferenceSingleJoint(std::shared_ptr<AxisModule> axis) override;
    // Every axis whose homing has finished goes back into its run profile,
    // with its target at the position it reports, and is enabled again when
    // it was; the cycle takes the measured joints as its set-points before it
    // streams them again.
    void ReferencingEnded() override;
    // Some axis has finished its homing and is still in the homing mode.
    bool IsReferencingEndPending() override;
    void SetToZeroPos(std::shared_ptr<AxisModule> axis) override;
    // How long SetToZeroPos waits for the drive to confirm the new zero.
    int32_t zeroConfirmWaitMS{500};

    // Axes in global order (robot, external).
    std::vector<std::shared_ptr<AxisModuleCanOpen>> AllAxes() const;
    // Axes, then IO nodes.
    std::vector<std::shared_ptr<CanOpenModule>> AllModules() const;

    // Time source and pauses, replaceable by tests. Sleeps are sleeps of the
    // calling thread; the cycle's per-axis gap is a busy wait.
    std::function<SteadyClock::time_point()> steadyNow{[] { return SteadyClock::now(); }};
    std::function<void(std::chrono::milliseconds)> sleep;

    // The module lists (changed under `mutex` and `listMutex` exclusive).
    using ModuleListProtocol::digitalIOModules;
    using ModuleListProtocol::externalAxes;
    using ModuleListProtocol::listMutex;
    using ModuleListProtocol::robotAxes;
    mutable std::recursive_mutex mutex; // the protocol lock

    // Settings of the robot ini file.
    std::atomic<bool> usePDOs{true};
    int32_t cycleTimeMS{20};
    float gapMS{0.0f};
    float syncGapMS{0.0f};
    std::atomic<bool> allowAlienMessages{false};

    // Cycle and receive bookkeeping.
    std::atomic<SteadyClock::rep> lastAnswerTime{0}; // ticks of the steady clock
    std::atomic<int32_t> answerTimeoutCount{0};
    int32_t pollStep{0};
    uint32_t pollAxisIndex{0};

private:
    void Sleep(int milliseconds) const;
    SteadyClock::time_point Now() const { return steadyNow(); }
    SteadyClock::time_point LastAnswer() const {
        return SteadyClock::time_point(SteadyClock::duration(lastAnswerTime.load()));
    }
    template <typename F>
    void ChangeLists(F&& change) {
        std::unique_lock lock(listMutex);
        change();
    }
    // Calls f for every axis (robot, then external) under `listMutex`
    // (shared), without copying the lists. Not for a caller that holds
    // `listMutex` already.
    template <typename F>
    void ForEachAxis(F&& f) const {
        std::shared_lock lists(listMutex);
        for (auto const* list : {&robotAxes, &externalAxes}) {
            for (auto const& axis : *list) {
                f(axis);
            }
        }
    }
    // The walks of the cycle, which holds `listMutex` (shared) already.
    void CheckHomingFinishedLocked();
    void HaltVelocityModeJointsLocked();
    void SendPositionSetPoint(std::shared_ptr<AxisModuleCanOpen> const& axis, double counts);
    ControlWordStatus PresentState(AxisModuleCanOpen const& axis) const;
    bool WaitForState(std::shared_ptr<AxisModuleCanOpen> const& axis, uint16_t previous);
    void CommonModeSetUp(std::shared_ptr<AxisModuleCanOpen> const& axis, char const* format, int rpdoType,
                         uint32_t mapping, int pauseMS);
    void StartHoming(std::shared_ptr<AxisModuleCanOpen> const& axis);
    // Maps one PDO of the node by SDO: switches the PDO of the communication
    // object `communication` (COB-ID `cobId`) off and gives it its
    // transmission `type`, writes the `count` mapping `entries` to the
    // mapping object `mapping`, with a pause of `pauseMS` before and after
    // them, then sets their number and switches the PDO on again.
    void MapPdo(CanId id, int communication, int mapping, uint32_t cobId, uint32_t type, uint32_t const* entries,
                std::size_t count, int pauseMS);

    std::shared_ptr<CANInterface> m_Interface;
    AxisModuleCanOpen::CANopenProfile m_Profile;
    HardwareProtocolCANopenSDO m_SDO;
    HardwareProtocolCANopenPDO m_PDO;
    std::shared_ptr<NodeMap const> m_IdMap; // atomic_load / atomic_store only

    // Lets the receive callback reach this object only while it lives.
    std::shared_ptr<ReceiveTarget<HardwareProtocolCANopen>> m_ReceiveTarget{
        std::make_shared<ReceiveTarget<HardwareProtocolCANopen>>()};

public:
    HardwareProtocolCANopenSDO& SDO() { return m_SDO; }
    HardwareProtocolCANopenPDO& PDO() { return m_PDO; }
};

} // namespace Tarvik::Hardware
