#pragma once
// The hardware-free protocol: the robot master's protocol until a robot ini
// file names another one, and the protocol of a robot run on a desk. Every
// joint set-point becomes the axis's position at once while the axis is
// enabled; a disabled axis stands where it is, as a drive without power
// does, and only a hand (MoveByHand) moves it; enabling, error reset and
// referencing take effect immediately; digital inputs and outputs do
// nothing. Only the robot joints come from the robot ini file; external, tool
// and platform axes and IO modules are added by the robot master.

#include "hardware/CANInterfaceSimulation.h"
#include "hardware/HardwareModule.h"
#include "hardware/ModuleListProtocol.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tinyxml2 {
class XMLDocument;
} // namespace tinyxml2

namespace Tarvik::Hardware {

class DeferredLog;

// The list mutex is recursive and the protocol's only lock: it guards the
// module lists, and the cycle's exchange only tries it. The protocol holds it
// only while it changes or reads the lists and the modules' values, never
// while it logs, so the cycle's status reads (module states, reference
// status) wait for no more than that. The modules' values themselves are
// atomics, which status readers read without the lock.
class HardwareProtocolSimulation
    : public ModuleListProtocol<AxisModuleSimulation, DigitalIOModuleSimulation, std::recursive_mutex> {
public:
    // Flag words of the simulated hardware states.
    static constexpr uint32_t StateEnabled = 0x000;
    static constexpr uint32_t StateMotorNotEnabled = 0x004;
    static constexpr uint32_t StateBusDead = 0x100;
    static constexpr uint32_t StateModuleDead = 0x200;

    // Disconnected and without modules; negative counts are stored as 0.
    HardwareProtocolSimulation(int digitalInputs, int digitalOutputs);
    // Disconnects first.
    ~HardwareProtocolSimulation() override;
    HardwareProtocolSimulation(HardwareProtocolSimulation const&) = delete;
    HardwareProtocolSimulation& operator=(HardwareProtocolSimulation const&) = delete;

    std::shared_ptr<IHardwareInterface> GetInterface() override { return m_Interface; }

    // The module accessors are the lists' (ModuleListProtocol): every group,
    // std::out_of_range "tried to access invalid ... number" past the end.
    unsigned int GetDigitalInputCntDefault() const override { return static_cast<unsigned int>(m_DigitalInputs); }
    unsigned int GetDigitalOutputCntDefault() const override { return static_cast<unsigned int>(m_DigitalOutputs); }

    // A negative count is stored as 0.
    void SetDigitalInputCntDefault(int count);
    void SetDigitalOutputCntDefault(int count);

    // Stores the names and builds the robot axes from the robot ini file. A
    // file that cannot be read completely puts the system into its serious
    // failure mode with a numbered reason; nothing is thrown.
    void Init(std::string const& robotName_, std::string const& robotType_, std::string const& iniFile) override;

    // Module lists. An index that is negative or past the end appends; an
    // index inside the list updates the module there when it has the same
    // identifier and replaces it otherwise. Each operation makes its new
    // modules first and then holds the list mutex for the whole change, so
    // the control cycle skips instead of seeing a list half changed.
    // External axes keep their slots instead (E1 to E3 from 0): the index is
    // the slot, a negative one the slot after the highest; a free slot takes
    // the new axis, an occupied one is updated or replaced as above.
    void AddExternalJoint(ExternalAxis const& axis, int index) override;
    void AddTool(DeviceID const& id, float gearScale, float gearZero, int index) override;
    // Replaces all platform axes; std::out_of_range "Can not add more than 4
    // platform axes" (leaving none) for a larger platform.
    void AddPlatform(PlatformAxes const& platform) override;
    void AddDIOModule(DeviceID const& id, int inputs, int outputs, int index) override;
    // A negative index removes the last module; an index past the end removes
    // nothing and logs a warning; for the external axes the index is the
    // slot, and a free slot removes nothing.
    void RemoveExternalJoint(int index) override;
    void RemoveTool(int index) override;
    void RemoveDIOModule(int index) override;
    // Digital-IO module k gets the offsets 20 + 10 k.
    void ReconfigureDIONumbers();

    // Connecting always succeeds.
    void Connect() override;
    void Disconnect() override;
    bool GetConnectionStatus() const override { return m_Interface->IsConnected(); }

    // One fresh state per module; bus dead for all while disconnected.
    Status::ModuleStates GetModuleStates() const override;
    void ReadModuleStates(Status::ModuleStates& into) const override;
    using HardwareProtocol::GetModuleStates;

    // Every axis gets the motor-not-enabled state: enable again afterwards.
    void ResetError() override;
    // Every axis (not the IO modules) gets the enabled or not-enabled state.
    void EnableMotors(bool enable) override;
    // Every axis has a state that reports enabled (true without axes).
    bool IsMotorsEnabled() override;

    // Position 0, referenced, at once.
    void ReferenceSingleJoint(std::shared_ptr<AxisModule> axis) override;
    void SetToZeroPos(std::shared_ptr<AxisModule> axis) override;
    // Every platform axis to position 0; referenced flags stay.
    void SetPlatformJointsToZeroPos() override;

    // The cycle: the set-points become the positions of the enabled axes (and
    // of an axis not yet placed, see AxisModuleSimulation::placed); the
    // disabled axes keep theirs. While disconnected, or while a command
    // thread holds the list mutex, the cycle changes nothing.
    void SetJoints(DataTypes::RobotState const& state) override;
    // Every axis's position into the robot state; skipped like SetJoints while
    // a command thread holds the list mutex.
    void GetJoints(DataTypes::RobotState* state) override;

    void SetDigitalOutputs(bool const (&)[64]) override {}
    void GetDigitalInputs(bool (&)[64]) const override {}

    // The axis `index` (global order, as GetAxis) pushed by hand or moved by
    // a pendant to `position` while it is disabled; it stays there until it
    // is enabled and follows its set-points again. An enabled axis holds its
    // set-point and does not move: false then, and for an index past the end.
    bool MoveByHand(unsigned int index, double position);

    // Reads the robot joints from the robot ini file at `path`.
    void ReadConfigFile(std::string const& path);
    void ReadConfig(tinyxml2::XMLDocument const& document);

    // Applies one set-point by the axis's motion mode: position mode moves the
    // axis there at once (an enabled or not yet placed axis; a disabled one
    // only takes the target), velocity mode stores the clamped velocity scaled
    // by the override (percent) and leaves the position, torque mode does
    // nothing.
    static void WriteAxis(std::shared_ptr<AxisModuleSimulation> const& axis, double position, double velocity,
                          double override);
    static void WriteAxisPosition(std::shared_ptr<AxisModuleSimulation> const& axis, double position);
    static void WriteAxisVelocity(std::shared_ptr<AxisModuleSimulation> const& axis, double velocity, double override);

    // Logs when the robot's referenced answer (every robot and external axis
    // referenced) has changed since the last call, and stores it in `referenced`.
    void CheckReferencingStatus();

private:
    // Removes the module a remove at `index` takes (RemovalPosition), logging
    // `removedFormat` with its identifier where one is given; an index past
    // the end removes nothing and logs the warning `missingFormat` with the
    // index and the count. False when nothing was removed.
    template <typename List>
    static bool RemoveModule(List& list, int index, char const* missingFormat, char const* removedFormat,
                             DeferredLog& log);
    void SetAllAxisStates(uint32_t flags);
    void ReferenceAxis(std::shared_ptr<AxisModule> const& axis, char const* logFormat);
    // Logs the FATAL line, stores the reason and enters the serious failure mode.
    static void Fail(std::string const& logLine, std::string const& reason);

    std::shared_ptr<CANInterfaceSimulation> m_Interface;
    // Settings a command may change while the cycle or a report reads them.
    std::atomic<int> m_DigitalInputs;
    std::atomic<int> m_DigitalOutputs;
};

} // namespace Tarvik::Hardware
