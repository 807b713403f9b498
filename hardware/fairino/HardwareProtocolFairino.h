#pragma once
// The hardware protocol of a Fairino cobot. Every control cycle it reads the
// controller's real-time state and the actual joints, keeps one hardware
// state per module, streams the cycle's set-point in the controller's servo
// mode while the motors are on, and exchanges the digital inputs and outputs.
// The cobot's joints, referencing and safety are the controller's business:
// motion is switched on and off only through the servo mode.

#include "hardware/HardwareModule.h"
#include "hardware/ModuleListProtocol.h"
#include "hardware/fairino/FRRobot.h"
#include "hardware/fairino/HardwareInterfaceFairino.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <tinyxml2.h>
#include <vector>

namespace Tarvik::Hardware {

// Robot and external axes and the two fixed IO modules; the list mutex guards
// the lists and the cycle's exchange only tries it. Commands hold it only for
// the list change and log after releasing it.
class HardwareProtocolFairino
    : public ModuleListProtocol<AxisModuleFairino, DigitalIOModuleFairino, std::recursive_mutex> {
public:
    static constexpr unsigned int MaxRobotAxes = 6;         // joints of a cobot and of the robot state
    static constexpr unsigned int MaxExternalAxes = 4;      // external axes the controller reports
    static constexpr unsigned int StreamedExternalAxes = 3; // E1 to E3 of the robot state
    static constexpr unsigned int DigitalChannels = 16;     // controller inputs and outputs
    static constexpr unsigned int ToolChannels = 2;         // tool flange inputs and outputs
    static constexpr unsigned int ToolChannelOffset = 20;   // system channel of tool channel 0
    // A servo start streams from the cobot's own joints: a set-point farther
    // than this from them is first replaced by them (degrees, mm).
    static constexpr double ServoStartTolerance = 0.01;
    // Cycles a servo start waits for the set-points to take the cobot's
    // joints before it is refused.
    static constexpr int ServoStartWaitCycles = 5;
    // While the servo mode runs the cobot stands at the last target within
    // this (degrees, mm) plus twice the last target's step: farther, it was
    // moved by other means (the pendant, a hand, a collision) and the servo
    // mode ends before the difference would be commanded.
    static constexpr double ServoFollowTolerance = 0.5;
    // No servo target asks the cobot for more than this share of one
    // cycle's reach (the joint's velocity limit times the cycle) from where
    // it stands: a cobot pushed off its path by less than the follow
    // tolerance would otherwise be pulled back in one cycle; the servo mode
    // ends instead.
    static constexpr double ServoReachShare = 1.2;

    // The controller handle of this build (Fairino::CreateFRRobot).
    HardwareProtocolFairino();
    // The given controller handle, e.g. a simulated controller.
    explicit HardwareProtocolFairino(std::unique_ptr<Fairino::FRRobot> robot);
    // Disconnects, then releases the modules and the connection.
    ~HardwareProtocolFairino() override;

    HardwareProtocolFairino(HardwareProtocolFairino const&) = delete;
    HardwareProtocolFairino& operator=(HardwareProtocolFairino const&) = delete;

    std::shared_ptr<IHardwareInterface> GetInterface() override { return m_Connection; }

    unsigned int GetDigitalInputCntDefault() const override { return DigitalChannels; }
    unsigned int GetDigitalOutputCntDefault() const override { return DigitalChannels; }

    // Stores the names, reads the robot ini file and creates the two IO
    // modules (also when the file could not be read).
    void Init(std::string const& robotName, std::string const& robotType, std::string const& iniFile) override;

    // Index < 0 or at or past the end appends; an index whose module has the
    // same identifier updates that module's motion mode and gear scale; any
    // other index replaces the module there.
    void AddExternalJoint(ExternalAxis const& axis, int index) override;
    // Index < 0 removes the last axis; an index past the end removes nothing.
    void RemoveExternalJoint(int index) override;
    // The IO modules are fixed.
    void AddDIOModule(DeviceID const&, int, int, int) override {}
    void RemoveDIOModule(int) override {}

    // Starts a connection attempt in the background (see HardwareInterfaceFairino).
    void Connect() override;
    void Disconnect() override;
    // Connected, and the last classified controller answer was no communication failure.
    bool GetConnectionStatus() const override;
    // "Connecting to the cobot controller..." while no connection is open;
    // empty while it is open, since the controller connection re-establishes
    // a dropped link itself.
    std::string GetConnectHeading() const override;
    // A build without the controller library, a controller not connected or
    // its link lost, an error the cobot reports, or one it reported since the
    // last reset.
    std::string GetMotionRefusal() const override;

    // One state per module; while not connected each reports not connected.
    Status::ModuleStates GetModuleStates() const override;
    using HardwareProtocol::GetModuleStates;

    // Switches motion off and forgets an error the cobot reported: the
    // motors must be switched on again.
    void ResetError() override;
    // The controller references its joints itself: this only reports.
    void ReferenceSingleJoint(std::shared_ptr<AxisModule> axis) override;
    // true enables the robot when the controller reports it disabled and
    // requests the servo mode (from the next cycle on, at the cobot's own
    // joints), unless GetMotionRefusal names a reason; false ends it.
    void EnableMotors(bool enable) override;
    // The servo mode runs and the controller reports the robot enabled.
    bool IsMotorsEnabled() override;

    // The per-cycle exchange with the controller; skipped while not connected
    // or while a command holds the module lists.
    void SetJoints(DataTypes::RobotState const& state) override;
    // Copies the positions read in the cycle into the robot state.
    void GetJoints(DataTypes::RobotState* state) override;

    // Channels 0 to 15 are the controller outputs, 20 and 21 the tool
    // outputs; they reach the controller in the next exchange.
    void SetDigitalOutputs(bool const (&outputs)[64]) override;
    // Channels 0 to 15 the controller inputs, 20 and 21 the tool inputs, the
    // others false.
    void GetDigitalInputs(bool (&inputs)[64]) const override;

    // Reads the robot ini file; failures put the system into serious failure.
    void ReadConfigFile(std::string const& path);
    void ReadConfig(tinyxml2::XMLDocument const& document);
    // The IO exchange of one cycle; called by SetJoints with the lists locked.
    void SetDIO();
    // Sets the communication-error mark for the controller's communication
    // codes and clears it for every other code, success included.
    void CheckAPIReturnCode(int code);
    // Logs when the external axes' referencing changed since the last report.
    void CheckReferencingStatus();
    // The cobot is being guided by hand.
    bool IsDragged() const;
    // The text of a controller return code; "unknown error <code>" for others.
    static std::string TranslateFRAPIReturnCodes(int code);

    // The connection, with its controller handle.
    std::shared_ptr<HardwareInterfaceFairino> GetConnection() const { return m_Connection; }
    double GetCycleTimeMs() const { return m_CycleTimeMs; }
    int GetComType() const { return m_ComType; }
    bool IsOutputsActive() const { return m_OutputsActive; }
    bool IsMotionRequested() const { return m_MotionRequested; }
    bool IsServoActive() const { return m_ServoActive; }
    bool IsCommunicationError() const { return m_CommunicationError; }
    // The link to the controller failed and has not answered since.
    bool IsLinkLost() const { return m_LinkLost; }
    // The cobot's last real-time state reported an error.
    bool IsCobotError() const { return m_CobotError; }

    // Guards the module lists; the cycle only tries it.
    std::recursive_mutex& GetMutex() const { return listMutex; }

private:
    // Fails the configuration: FATAL log, reason, serious-failure mode.
    static void FailConfig(std::string const& logLine, std::string const& reason);
    // The first call of a cycle that failed for want of the link.
    struct LinkFailure {
        char const* call{nullptr}; // none
        int code{0};
    };
    // The controller's real-time state into the modules: states, temperatures,
    // joint values, and the external axes' positions and flags; false when
    // the controller did not answer it.
    bool ReadRobotState(unsigned int robotAxisCount, unsigned int externalAxisCount, LinkFailure& failure);
    // Each module's state from the last real-time state read, with the
    // servo mode as it stands now.
    void StampStates(unsigned int robotAxisCount, unsigned int externalAxisCount);
    // An error in the cobot's state ends the servo mode, once per error.
    void CheckCobotError(int32_t mainCode, int32_t subCode, int32_t servoErrorCode);
    // Notes a failed call; a communication failure is logged only with the
    // loss of the link (UpdateLink), others at once as "Fairino: " `text`
    // and the code's text.
    void NoteFailure(char const* text, int code, LinkFailure& failure);
    // Logs the loss and the return of the link, once each; a loss ends the
    // servo mode and the motion.
    void UpdateLink(LinkFailure const& failure);
    // Starts or ends the servo mode as the motors are requested on or off,
    // and while it runs streams the cycle's set-point to the controller;
    // false when the controller refused the set-point and the cycle ends here.
    bool ServoStep(DataTypes::RobotState const& state, Fairino::JointPos const& actual, unsigned int robotAxisCount,
                   unsigned int externalAxisCount);
    // A servo start may stream the set-points only where they stand at the
    // cobot's joints; otherwise they are asked to take them first, and after
    // ServoStartWaitCycles the start is refused. True when it may start now.
    bool ServoStartAtActualJoints(DataTypes::RobotState const& state, Fairino::JointPos const& actual,
                                  unsigned int robotAxisCount, unsigned int externalAxisCount);

    std::shared_ptr<HardwareInterfaceFairino> m_Connection;
    double m_CycleTimeMs{0.0}; // ms; the servo command period
    int m_ComType{0};          // passed to the servo calls
    std::atomic<bool> m_CommunicationError{false};

    // Bit c is channel c; the tool images hold bits 0 and 1. Under m_IOLock.
    uint32_t m_OutputImage{0};
    uint32_t m_ToolOutputImage{0};
    uint32_t m_InputImage{0};
    uint32_t m_ToolInputImage{0};
    mutable std::shared_mutex m_IOLock;

    std::atomic<bool> m_OutputsActive{false};   // outputs are written to the controller
    std::atomic<bool> m_MotionRequested{false}; // the motors are to be on
    std::atomic<bool> m_ServoActive{false};     // the servo mode has been started and not ended
    std::atomic<bool> m_RobotEnabled{false};    // as the last real-time state reported
    bool m_ReferencedMark{false};               // the last referencing result logged; under listMutex

    std::atomic<bool> m_LinkLost{false};     // written by the cycle
    std::atomic<bool> m_CobotError{false};   // written by the cycle
    std::atomic<bool> m_ErrorLatched{false}; // set by the cycle, cleared by ResetError
    std::atomic<int32_t> m_ErrorMainCode{0}; // of the last error reported
    std::atomic<int32_t> m_ErrorSubCode{0};
    int m_StartWaits{0}; // cycles the pending servo start waited; cycle only
    // The last two robot-axis targets streamed in this servo mode (cycle only).
    double m_LastTarget[MaxRobotAxes]{};
    double m_PreviousTarget[MaxRobotAxes]{};
    int m_TargetsSent{0};
    std::atomic<bool> m_DraggedMark{false}; // the last drag-mode report; written by the cycle
    // The robot axes' velocity limits of the robot ini file (degrees/s); 0: none.
    double m_VelocityLimits[MaxRobotAxes]{};
    Fairino::ROBOT_STATE_PKG m_LastPackage{}; // the last real-time state read; cycle only
    // Ends the motion the servo mode carries because of `why` (logged at
    // ERROR and shown to the clients) and takes the cobot's joints as the
    // set-points.
    void EndMotion(std::string const& why);

    // External-axis positions of the last real-time state read; the servo
    // targets of axes the system does not command.
    double m_ReportedExternal[MaxExternalAxes]{};
};

} // namespace Tarvik::Hardware
