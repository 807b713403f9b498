#pragma once
// The protocol of the maker's own CAN axis, IO and base modules (frame
// versions 2 and 3). It talks to the modules through one shared CAN
// interface: set-points and commands go out on each module's base
// identifier, replies and events come back on the CAN interface's reading
// thread.
//
// Locking. `mutex` (the protocol lock, recursive) serialises everything that
// talks to the modules from several threads: the control cycle only
// try-locks it and skips its exchange while another thread holds it. The
// module lists are changed only under the protocol lock and, in addition,
// under `listMutex` (a shared mutex) held exclusively for the moment of the
// change. Code on the CAN reading thread (which never takes the protocol
// lock) and the accessors of ModuleListProtocol take `listMutex` shared, so
// they always see a whole list.
//
// The class is declared here in blocks, one per area; each block's
// operations are defined in the source files named in its heading.

#include "foundation/CanId.h"
#include "foundation/CanMessage.h"
#include "hardware/CANInterface.h"
#include "hardware/CanV2Modules.h"
#include "hardware/ModuleListProtocol.h"
#include "hardware/ReceiveTarget.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace tinyxml2 {
class XMLDocument;
} // namespace tinyxml2

namespace Tarvik::Hardware {

class HardwareProtocolBvkCANV2 : public ModuleListProtocol<AxisModuleCanV2, DigitalIOModuleCanV2, std::shared_mutex> {
public:
    using SteadyClock = std::chrono::steady_clock;

    // What happens to the IO modules' outputs on motor disable and on errors.
    enum DOutBehavior : int32_t {
        DOutAlways = 0,      // disabled with the motors, kept disabled on error
        DOutNoDisable = 1,   // kept on disable, kept disabled on error
        DOutReenableCom = 2, // kept on disable, re-enabled after a communication error
        DOutReenable = 3,    // kept on disable, re-enabled after any error
    };

    // =====================================================================
    // Object, connection and start-up (HardwareProtocolBvkCANV2.cpp)
    // =====================================================================

    // Keeps the interface and the default frame version; sends nothing.
    explicit HardwareProtocolBvkCANV2(std::shared_ptr<CANInterface> canInterface, BvkCANVersion version = CANV2);
    // Without a bus: never connected, every frame is dropped. For code that
    // only handles the modules.
    HardwareProtocolBvkCANV2();
    ~HardwareProtocolBvkCANV2() override;

    std::shared_ptr<IHardwareInterface> GetInterface() override { return m_CanInterface; }
    std::shared_ptr<CANInterface> GetCanInterface() const { return m_CanInterface; }

    // The interface's IsConnected (false without an interface).
    bool GetConnectionStatus() const override;
    // The bus once an attempt to open it has failed or it was lost.
    std::string GetMotionRefusal() const override { return BusRefusal(); }
    // Connects the interface if needed, pings every module and sets the base
    // LED; success shows in GetConnectionStatus.
    void Connect() override;
    void Disconnect() override;
    // Pings every module, the base module last (5 ms before each ping).
    void PingModules();
    // Error reset of all modules, then a restart request to every axis.
    void RestartModules() override;
    // Restart request to one axis of the global axis order (robot, external,
    // tool, platform); an index past the axes does nothing.
    virtual void RestartMotorController(unsigned int axisIndex);
    using HardwareProtocol::RestartMotorController;
    // The start-up message a module sends when it powers up (01 02 03 04 ...).
    void ParseStartUpMessage(CanMessage const& frame);
    // Name of a board type for the start-up log line; "unknown" when not known.
    static std::string BoardName(uint8_t hardwareId);

    unsigned int GetDigitalInputCntDefault() const override { return 7; }
    unsigned int GetDigitalOutputCntDefault() const override { return 7; }

    BvkCANVersion GetProtocolVersion() const { return defaultVersion; }

    // =====================================================================
    // Robot ini sections (bvk/BvkConfigReader.cpp)
    // =====================================================================

    // Stores the names, reads the robot ini and binds the receive callback.
    void Init(std::string const& robotName, std::string const& robotType, std::string const& iniFile) override;
    void ReadConfigFile(std::string const& path);
    void ReadConfig(tinyxml2::XMLDocument& document);

    // =====================================================================
    // Frames and commands (bvk/BvkCommands.cpp)
    // =====================================================================

    // Busy-waits GapMS (nothing for 0 or less).
    void WaitCycleGap() const;
    // Reset command, then a 2 ms pause.
    void ResetModule(std::shared_ptr<CanV2Module> const& module);
    // Enable (true) or disable (false) command; false when it was not written.
    bool EnableModule(std::shared_ptr<CanV2Module> const& module, bool enable);
    // LED colour of the base module; nothing without one.
    void SetLED(uint8_t red, uint8_t green, uint8_t blue);
    // LED colour for a merged hardware-state flag word.
    void SetLED(int state);
    bool UnlockEEPROM(CanId id);
    bool RequestParameterV2(std::shared_ptr<AxisModuleCanV2> const& axis, uint8_t p1, uint8_t p2);
    // Marks (p1, p2) as the axis's pending parameter, then sends the write.
    bool SetParameterV2(std::shared_ptr<AxisModuleCanV2> const& axis, uint8_t p1, uint8_t p2, int32_t value);
    // While blocked the control cycle sends no cyclic frames.
    void BlockCyclicMessages(bool block);
    bool IsCyclicMessagesBlocked() const { return cyclicMessagesBlocked.load(); }
    // Writes one frame; false without a connected interface.
    bool SendFrame(CanId id, unsigned int length, unsigned char const* data);

    // =====================================================================
    // Module management (bvk/BvkModuleManagement.cpp)
    // =====================================================================

    // The module accessors are the lists' (ModuleListProtocol): every group;
    // past the end std::out_of_range "tried to access invalid ... number: "
    // followed by the standard library's range text.

    // The first axis (robot, external, tool, platform) with exactly this
    // identifier; empty when none.
    std::shared_ptr<AxisModuleCanV2> GetAxisByCANID(CanId id) const;
    // The axis whose block holds the identifier of a received frame.
    std::shared_ptr<AxisModuleCanV2> GetAxisByMessageID(CanId id) const;
    // The robot, external, tool and platform axes, in this order.
    std::vector<std::shared_ptr<AxisModuleCanV2>> GetAllAxes() const;
    // Every module that answers pings: the axes, then the IO modules (not
    // the base module).
    std::vector<std::shared_ptr<CanV2Module>> GetAllModules() const;
    // First numbers 20, 30, 40, ... in list order; returns the module count.
    unsigned int ReconfigureDIONumbers();
    void InitBase(CanId id);
    // The base board; empty when none is configured.
    std::shared_ptr<BaseModuleCanV2> GetBaseModule() const;
    void DisableIfEnabled(std::string const& text);

    void AddTool(DeviceID const& id, float gearScale, float gearZero, int index) override;
    void AddDIOModule(DeviceID const& id, int inputs, int outputs, int index) override;
    void AddExternalJoint(ExternalAxis const& axis, int index) override;
    void AddPlatform(PlatformAxes const& platform) override;
    void RemoveTool(int index) override;
    void RemoveDIOModule(int index) override;
    void RemoveExternalJoint(int index) override;

    // =====================================================================
    // Advanced error and absolute-encoder messages (bvk/BvkAxisInfo.cpp)
    // =====================================================================

    // Logs the error bits that appeared since the axis's previous message.
    void ParseAdvancedErrorInfo(CanMessage const& frame);
    // Keeps the axis's absolute position; the first axis's message also
    // writes a line of the absolute-encoder log.
    void ParseAbsEncInfo(CanMessage const& frame);

    // =====================================================================
    // Cyclic exchange, error states, enabling, referencing, receive path,
    // base module (further files in bvk/)
    // =====================================================================

    // Every frame the CAN interface receives; runs on its reading thread.
    bool ReceiveCallback(CanMessage const& frame);

    Status::ModuleStates GetModuleStates() const override;
    void ReadModuleStates(Status::ModuleStates& into) const override;
    using HardwareProtocol::GetModuleStates;
    void SetDigitalOutputs(bool const (&outputs)[64]) override;
    void GetDigitalInputs(bool (&inputs)[64]) const override;

    // =====================================================================
    // Cyclic exchange (bvk/BvkCyclic.cpp)
    // =====================================================================

    // The whole exchange of one control cycle: set-points and outputs out,
    // the replies of the previous exchanges in, then the periodic reads and
    // the error state. Skipped while another thread holds the protocol lock.
    void SetJoints(DataTypes::RobotState const& state) override;
    void GetJoints(DataTypes::RobotState* state) override;
    // Sends the frame of the axis's control mode.
    void WriteAxis(std::shared_ptr<AxisModuleCanV2> const& axis, double position, double velocity, double override);
    void WriteAxisPosition(std::shared_ptr<AxisModuleCanV2> const& axis, double position);
    void WriteAxisCounts(std::shared_ptr<AxisModuleCanV2> const& axis, int32_t counts);
    // Velocity clamped to the axis's maximum, scaled by the override (percent).
    void WriteAxisVelocity(std::shared_ptr<AxisModuleCanV2> const& axis, double velocity, double override);
    // Holds the axis at zero torque; the torque value is not sent.
    void WriteAxisTorque(std::shared_ptr<AxisModuleCanV2> const& axis, double torque);
    void WriteDigitalOutputs(std::shared_ptr<DigitalIOModuleCanV2> const& module);
    // The set-point with the gear-play offset (only while no error is shown).
    double CompensateGearPlay(std::shared_ptr<AxisModuleCanV2> const& axis, double position);

    // =====================================================================
    // Error state and module states (bvk/BvkErrors.cpp)
    // =====================================================================

    // Long ("temp - ...") and short ("TEMP_...") texts of a flag word.
    static void DecodeErrorCode(int flags, std::string& longText, std::string& shortText);
    // Folds the module states into the status text, the LED and noError.
    void UpdateErrorState();
    bool IsMotorsEnabled() override;

    // =====================================================================
    // Enabling, alignment and reset (bvk/BvkEnable.cpp)
    // =====================================================================

    void EnableMotors(bool enable) override;
    void EnableDIOModules(bool enable);
    // One step of the axis-by-axis enabling; run by every exchange.
    void SequencedEnable();
    void AlignMotors() override;
    void AlignMotor(std::shared_ptr<AxisModuleCanV2> const& axis);
    void ResetError() override;

    // =====================================================================
    // Referencing (bvk/BvkReferencing.cpp)
    // =====================================================================

    void ReferenceSingleJoint(std::shared_ptr<AxisModule> axis) override;
    // References the sequence's joints, waits, resets errors; the axes it
    // started stay referencing until their modules report the end of the run.
    void ReferenceReset() override;
    // The longest a run kept through the reset is followed without its end.
    static constexpr std::chrono::seconds KeptReferencingLimit{30};
    void SetToZeroPos(std::shared_ptr<AxisModule> axis) override;
    void SetPlatformJointsToZeroPos() override;
    // Writes the offset, reads it back; true when the axis holds it.
    bool SetReferencingOffset(std::shared_ptr<AxisModule> axis, int offset) override;
    // Offsets of the robot axes (0 to 5) and external axes (6 to 8); true
    // when every axis answered.
    bool GetReferencingOffsets(int (&offsets)[9]) override;
    using HardwareProtocol::GetReferencingOffsets;
    void RequestReferencingOffset(std::shared_ptr<AxisModuleCanV2> const& axis);
    void WriteReferencingOffset(std::shared_ptr<AxisModuleCanV2> const& axis, int32_t offset);
    // Recomputes the axes-ready, aligned and referenced flags.
    void CheckReferencingStatus();

    // =====================================================================
    // Cyclic replies and IO-module re-enabling (bvk/BvkReplies.cpp)
    // =====================================================================

    // True when the axis answered one of the last few exchanges (a frame
    // on its reply identifier that came after the previous exchange's, and
    // younger than 2 s); after more exchanges without an answer, and 250 ms
    // without a reply, the module is dead and its position no longer
    // available. Only a cyclic reply is
    // evaluated: a start-up message or a parameter answer found there leaves
    // the axis's position and state as they were.
    bool ReadAxisResponse(std::shared_ptr<AxisModuleCanV2> const& axis);
    // The counts of the axis's newest cyclic reply (younger than 2 s), read
    // without evaluating it; false when there is none.
    bool NewestReportedCounts(AxisModuleCanV2 const& axis, int32_t& counts) const;
    bool ReadDigitalIOResponse(std::shared_ptr<DigitalIOModuleCanV2> const& module);

    // =====================================================================
    // Base module, temperatures, main DIO, shutdown request (bvk/BvkBaseModule.cpp)
    // =====================================================================

    bool ReadBaseResponse();
    void ReadTemp();
    bool ReadMainDIO();
    // The latest shutdown frame of the last-frame table (control cycle).
    void ReadShutdownMessage();
    // One received shutdown frame (CAN reading thread).
    void HandleShutdownMessage(CanMessage const& frame);
    // Called once, on whichever thread first sees a valid second stage; the
    // robot master installs the system's power-off request.
    void SetShutdownHook(std::function<void()> hook);
    bool IsShutdownRequested() const { return m_ShutdownRequested.load(); }

    // Clocks, replaceable by tests: frame ages, time-outs and rate limits
    // read them; the offset operations poll with pollSleep.
    std::function<SteadyClock::time_point()> steadyNow{[] { return SteadyClock::now(); }};
    std::function<int64_t()> wallSeconds; // s; the system clock when empty
    std::function<void(std::chrono::milliseconds)> pollSleep;

    int32_t minSupplyVoltage{0}; // mV; 0 and 1 switch the supply check off

    // =====================================================================
    // State shared by all areas
    // =====================================================================

    // The module lists: changed under `mutex` and `listMutex` (exclusive).
    using ModuleListProtocol::digitalIOModules;
    using ModuleListProtocol::externalAxes;
    using ModuleListProtocol::platformAxes;
    using ModuleListProtocol::robotAxes;
    using ModuleListProtocol::toolAxes;
    std::shared_ptr<BaseModuleCanV2> baseModule;
    mutable std::recursive_mutex mutex; // the protocol lock
    // Guards the lists (and the base module) against the reading thread.
    using ModuleListProtocol::listMutex;

    BvkCANVersion defaultVersion{CANV2}; // for axes without a version of their own
    float gapMS{3.0f};                   // ms, busy wait after every cyclic frame
    std::atomic<bool> cyclicMessagesBlocked{false};
    std::atomic<bool> noError{false}; // the last error-state update found no error
    std::string statusText;
    int32_t ignoreErrors{5}; // error-tolerance threshold
    int32_t errorToleranceCounter{2147483647};
    int32_t messageCounter{0};                 // 0 to 254
    int32_t dOutBehavior{DOutReenableCom};     // a DOutBehavior
    bool sequencedEnable{false};               // motors enabled one after the other by ready flag
    int32_t sequenceIndex{-1};                 // -1 idle
    SteadyClock::time_point lastShutdownStage; // 60 s before construction at first
    int32_t noReplyCounter{0};                 // consecutive exchanges without any reply
    // Start of the previous and of this exchange (the frames' clock): a reply
    // stamped after the previous one's start answers a recent set-point.
    CanMessage::Clock::time_point previousExchange{};
    CanMessage::Clock::time_point thisExchange{};
    int32_t cycleCounter{0};
    int64_t lastLowSupplyLogTime{0};
    // The E-stop circuits of the main DIO were last reported open (cycle only).
    bool eStopReported{false};
    // Logs and shows a change of the E-stop circuits (3: both closed).
    void ReportEStop(int32_t circuits);
    bool logAbsEnc{false}; // absolute-encoder log on
    std::string absEncLogPath{"absoluteEncoder.csv"};
    std::atomic<int64_t> connectionTime{
        0}; // ns, system clock; set by Connect while logging, read by the reading thread

protected:
    std::shared_ptr<CANInterface> m_CanInterface;

    // Lets the receive callback reach this object only while it lives.
    std::shared_ptr<ReceiveTarget<HardwareProtocolBvkCANV2>> m_ReceiveTarget{
        std::make_shared<ReceiveTarget<HardwareProtocolBvkCANV2>>()};

private:
    // Takes listMutex exclusively around one list change.
    template <typename F>
    void ChangeLists(F&& change) {
        std::unique_lock lock(listMutex);
        change();
    }

    // --- cyclic exchange, states, enabling, referencing, receive path and base module ---
    // Receive path helpers (bvk/BvkReceive.cpp); reading thread only.
    struct LastUnknownErrorData {
        uint8_t code{0};
        uint16_t word1{0};
        uint16_t word2{0};
        int64_t firstTime{0}; // ns, steady clock
        uint32_t count{1};
    };
    void CheckForeignMaster(CanMessage const& frame);
    void HandleErrorEvent(CanMessage const& frame);
    void LogUnknownEvent(CanMessage const& frame, int axisNumber);
    SteadyClock::time_point Now() const { return steadyNow(); }
    int64_t NowSeconds() const;
    void PollSleep(std::chrono::milliseconds time) const;
    void RequestSystemShutdown();

    std::map<int, SteadyClock::time_point> m_NoCurrentLogTime; // by frame identifier
    std::map<int, LastUnknownErrorData> m_UnknownErrors;       // by frame identifier
    // Time stamp of the last evaluated shutdown frame, ns of the steady clock;
    // written by the control cycle and the reading thread.
    std::atomic<int64_t> m_ShutdownStamp{std::chrono::duration_cast<std::chrono::nanoseconds>(
                                             (SteadyClock::now() - std::chrono::seconds(60)).time_since_epoch())
                                             .count()};
    std::atomic<bool> m_ShutdownRequested{false};
    std::mutex m_ShutdownHookMutex;
    std::function<void()> m_ShutdownHook;
};

} // namespace Tarvik::Hardware
