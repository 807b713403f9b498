#pragma once
// The one interface through which the rest of the system drives hardware. A
// protocol presents its hardware as modules (axis modules in four groups and
// digital-IO modules); everything else is a virtual operation with a default,
// so a protocol implements only what its hardware has.

#include "foundation/CSVLogger.h"
#include "foundation/CanId.h"
#include "foundation/ModuleStates.h"
#include "foundation/RobotState.h"
#include "foundation/ExternalAxis.h"
#include "hardware/HardwareModule.h"
#include "hardware/IHardwareInterface.h"
#include "hardware/PlatformAxes.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tarvik::Hardware {

class HardwareProtocol {
public:
    static constexpr unsigned ModuleSlots = 16;

    virtual ~HardwareProtocol() = default;

    virtual void LogLastCmds(Logging::CSVLogger& logger);
    virtual void StartLogging() {}
    virtual void StopLogging() {}
    virtual bool IsLogActive() { return false; }

    virtual std::shared_ptr<IHardwareInterface> GetInterface() = 0;

    // Module access by group, index 0 to count - 1. Groups a protocol does not
    // support have count 0 and their getters throw std::out_of_range.
    virtual std::shared_ptr<AxisModule> GetRobotAxis(unsigned int index) = 0;
    virtual std::shared_ptr<AxisModule> GetExternalAxis(unsigned int index);
    virtual std::shared_ptr<AxisModule> GetToolAxis(unsigned int index);
    virtual std::shared_ptr<AxisModule> GetPlatformAxis(unsigned int index);
    virtual std::shared_ptr<DigitalIOModule> GetDigitalIOModule(unsigned int index) = 0;
    virtual unsigned int GetRobotAxisCount() const = 0;
    virtual unsigned int GetExternalAxisCount() const { return 0; }
    virtual unsigned int GetToolAxisCount() const { return 0; }
    virtual unsigned int GetPlatformAxisCount() const { return 0; }
    virtual unsigned int GetDigitalIOModuleCount() const { return 0; }
    virtual unsigned int GetDigitalInputCntDefault() const { return 10; }
    virtual unsigned int GetDigitalOutputCntDefault() const { return 10; }
    // The external axes by slot (E1 to E3 from 0), read at once: entry k is
    // the axis at slot k, none (nullptr) for a free slot; as many entries as
    // GetExternalAxisCount() gives. A change on another thread is seen whole.
    virtual std::vector<std::shared_ptr<AxisModule>> GetExternalAxes();

    // Stores the names and reads the protocol's sections of the robot ini file.
    virtual void Init(std::string const& robotName, std::string const& robotType, std::string const& iniFile);

    // Index -1, or one at or past the end, appends; a valid index replaces.
    virtual void AddExternalJoint(ExternalAxis const& axis, int index);
    virtual void AddTool(DeviceID const& id, float gearScale, float gearZero, int index);
    // Replaces all platform axes by the platform's wheels (none for an empty list).
    virtual void AddPlatform(PlatformAxes const& platform);
    virtual void AddDIOModule(DeviceID const& id, int inputs, int outputs, int index);
    virtual void RemoveExternalJoint(int index);
    virtual void RemoveTool(int index);
    virtual void RemoveDIOModule(int index);

    // (Re)connects to the bus or controller; failures are logged and leave the
    // protocol unconnected.
    virtual void Connect() {}
    virtual void Disconnect() {}
    // True while connected; cheap, called from status and command paths.
    virtual bool GetConnectionStatus() const = 0;
    // The heading the main loop logs before it calls Connect; empty when a
    // connection attempt would do nothing now (the link re-establishes itself).
    virtual std::string GetConnectHeading() const { return "Connecting CAN bus..."; }
    // Why the motors cannot be switched on and nothing can be moved now (a
    // controller this build cannot reach, a lost link, an error of the
    // hardware itself); empty when nothing stands in the way. Any thread.
    virtual std::string GetMotionRefusal() const { return {}; }
    // True once an attempt to open the bus has ended, whether it opened it
    // or not: from then on a bus that is not open is down, not coming up.
    bool ConnectTried() const { return m_ConnectTried.load(); }
    // "the bus is not connected" once an attempt has ended and the bus is not
    // open (never opened, or lost since); empty otherwise. Any thread.
    std::string BusRefusal() const {
        return ConnectTried() && !GetConnectionStatus() ? "the bus is not connected" : std::string();
    }

    // A fresh copy of every module's state.
    virtual Status::ModuleStates GetModuleStates() const = 0;
    // The same states written into `into`, whose objects are reused where
    // they take the states in place.
    virtual void ReadModuleStates(Status::ModuleStates& into) const { into = GetModuleStates(); }
    // Motor currents of the first 16 axes (global order), truncated toward zero.
    virtual void GetCurrents(int (&currents)[ModuleSlots]);
    // Board and motor temperatures of the first 16 axes, degrees Celsius.
    virtual void GetTemperatures(float (&board)[ModuleSlots], float (&motor)[ModuleSlots]);

    virtual void ResetError() {}
    virtual void AlignMotors() {}
    virtual void ReferenceSingleJoint(std::shared_ptr<AxisModule> axis);
    // References the joints of the referencing sequence, waits 20 ms, resets errors.
    virtual void ReferenceReset();
    virtual void EnableMotors(bool enable);
    virtual bool IsMotorsEnabled() { return false; }
    virtual void SendSync() {}
    // Sends the joint set-points of the state to the hardware.
    virtual void SetJoints(DataTypes::RobotState const& state);
    // Writes the measured joint positions into the state.
    virtual void GetJoints(DataTypes::RobotState* state);
    virtual void SetToZeroPos(std::shared_ptr<AxisModule> axis);
    virtual void SetPlatformJointsToZeroPos() {}
    virtual void RestartMotorController(std::shared_ptr<AxisModule> axis);
    // Asks the bus modules to restart.
    virtual void RestartModules() {}
    virtual void SendShutDownSerial() {}
    virtual float GetSupplyVoltage() { return static_cast<float>(supplyVoltage); } // mV
    virtual float GetFrequency() { return 0.0f; }
    virtual void SetDigitalOutputs(bool const (&outputs)[64]) = 0;
    virtual void GetDigitalInputs(bool (&inputs)[64]) const = 0;
    virtual bool GetZeroContact(int axis);
    virtual bool GetCalibFlag(int axis);
    // The referencing offsets of the nine joints, counts; false (the array
    // untouched) where the protocol cannot report them.
    virtual bool GetReferencingOffsets(int (&offsets)[9]);
    virtual bool SetReferencingOffset(std::shared_ptr<AxisModule> axis, int offset);

    // GetReferencingOffsets for callers that hold the offsets in a std::array.
    bool GetReferencingOffsets(std::array<int, 9>& offsets);

    // Axis by global index: robot, external, tool, then platform axes;
    // std::out_of_range "axis index out of range" past the last.
    std::shared_ptr<AxisModule> GetAxis(unsigned int index);
    // As GetAxis, continuing into the digital-IO modules.
    std::shared_ptr<HardwareModule> GetModule(unsigned int index);
    // Robot + external + tool + platform axes.
    unsigned int GetAllAxisCount() const;
    // Every robot and external axis referenced (true without such axes).
    virtual bool IsReferenced();
    // Some axis is being referenced.
    virtual bool IsReferencing();
    // Per-axis referenced flags of the robot and external axes (first 16) and
    // whether all of them are referenced; later entries keep their values.
    // Called by the cycle and by commands on other threads while the
    // protocol's exchange, receive path or referencing commands write the
    // flags: each flag is read once, atomically.
    virtual void GetReferenceStatus(bool (&referenced)[ModuleSlots], bool& all);
    // Per joint (0 to 5 the robot axes, 6 to 8 the external axes E1 to E3 by
    // their slots) whether its module runs a referencing of its own now;
    // false for a joint without a module. Each flag is read once, atomically.
    virtual void GetReferencingJoints(bool (&referencing)[DataTypes::RobotState::JointCount]);
    // A referencing run of some axis has ended: the protocol brings that
    // axis back into the mode the set-points are streamed in (and asks for
    // the set-points from the measured position before it streams again).
    // Called off the control cycle; nothing where the axes stay in their mode.
    virtual void ReferencingEnded() {}
    // An axis has ended its referencing and waits for ReferencingEnded to
    // bring it back into its mode, whether or not the cycle saw it run (a
    // homing that ends within the command that starts it).
    virtual bool IsReferencingEndPending() { return false; }
    // The module states flattened into 16 slots (axes in global order, then
    // the IO modules; empty pointers after the last).
    void GetModuleStates(std::shared_ptr<Status::IHardwareState const> (&states)[ModuleSlots]) const;
    // All module states merged into one (enabled and free of error without
    // modules); std::invalid_argument when the modules' states belong to
    // different families.
    std::shared_ptr<Status::IHardwareState const> GetCombinedState() const;

    void SetPositionAvailable(bool available) { positionAvailable = available; }
    bool IsPositionAvailable() const { return positionAvailable; }
    // The protocol asks the cycle to take the measured joints as its
    // set-points (before it starts to stream them); the cycle takes the
    // request once.
    void RequestSetPointsFromPosition() { setPointsFromPosition = true; }
    bool TakeSetPointsFromPosition() { return setPointsFromPosition.exchange(false); }
    // The measured joints are the drives' own positions: for a protocol that
    // reports their availability (reportsPositionAvailability) while it says
    // so, for the others while connected.
    bool AreJointsMeasured() const {
        return GetConnectionStatus() && (!reportsPositionAvailability || positionAvailable);
    }

    std::string robotName;
    std::string robotType;
    // Written by the protocol's exchange or receive path (the referencing
    // flags also by referencing commands), read by the cycle, status reports
    // and commands on other threads: each is an atomic.
    std::atomic<int32_t> supplyVoltage{0}; // mV
    std::atomic<int32_t> supplyCurrent{0}; // mA
    std::atomic<int32_t> eStopBits{0};     // 3: both E-stop circuits in order
    std::atomic<bool> aligned{false};
    std::atomic<bool> referenced{false};
    std::atomic<bool> axesReady{false};
    std::atomic<bool> positionAvailable{false};
    std::atomic<bool> setPointsFromPosition{false};
    // positionAvailable says whether the measured joints are current (set by
    // the bus protocols, which see their replies go stale or a drive restart).
    std::atomic<bool> reportsPositionAvailability{false};
    std::atomic<bool> referencingMandatory{true}; // motion requires referenced joints; a setting
    // Exchanges of the control cycle left out because another thread held
    // the protocol lock (protocols whose cycle only try-locks it); the cycle
    // counts them, any thread reads them.
    std::atomic<uint64_t> skippedExchanges{0};

protected:
    HardwareProtocol() = default;

    // Set by the protocols' Connect when their attempt has ended.
    std::atomic<bool> m_ConnectTried{false};
};

} // namespace Tarvik::Hardware
