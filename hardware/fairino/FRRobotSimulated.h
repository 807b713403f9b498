#pragma once
// A simulated Fairino cobot controller behind the FRRobot interface. It keeps
// the controller's state (connection, enable, servo mode, joints, external
// axes, codes, digital IO), moves the joints to every servo target at once
// and keeps them where they are otherwise (a test may move them as a hand
// or the pendant would), records the calls, their arguments and the servo
// targets taken, and injects faults: any operation can be made to answer a
// given code, the whole link can fail, single input channels can fail, and
// a connect attempt can be held until the test lets it go. Thread-safe: the
// connection thread, the control cycle and a test may call it at once.

#include "hardware/fairino/FRRobot.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Tarvik::Hardware::Fairino {

class FRRobotSimulated : public FRRobot {
public:
    enum class Call : int {
        LoggerInit,
        SetLoggerLevel,
        RPC,
        CloseRPC,
        SetReConnectParam,
        GetSDKVersion,
        GetRobotRealTimeState,
        GetActualJointPosDegree,
        ServoMoveStart,
        ServoMoveEnd,
        ServoJ,
        RobotEnable,
        GetDO,
        GetToolDO,
        SetDO,
        SetToolDO,
        GetDI,
        GetToolDI,
    };
    static constexpr int CallKinds = 18;

    static constexpr int NotConnectedCode = -2; // "socket communication failed"
    static constexpr int RefusedCode = 14;      // "execution failed": servo call while not enabled or not started
    static constexpr int BadChannelCode = 4;    // "parameter value out of range"
    static constexpr char const* VersionText = "simulated controller 1.0";
    static constexpr std::size_t RecordLimit = 256;          // recorded output writes kept
    static constexpr std::size_t ServoRecordLimit = 100000;  // recorded servo targets kept

    struct ServoCommand {
        JointPos target;
        ExaxisPos external;
        float acc{0.0f};
        float vel{0.0f};
        float cmdT{0.0f}; // s
        float filterT{0.0f};
        float gain{0.0f};
        int id{0};
        int comType{0};
    };

    struct OutputWrite {
        bool tool{false};
        int channel{0};
        uint8_t status{0};
        uint8_t smooth{0};
        uint8_t block{0};
        bool operator==(OutputWrite const& other) const {
            return tool == other.tool && channel == other.channel && status == other.status && smooth == other.smooth &&
                   block == other.block;
        }
    };

    struct ReconnectParams {
        bool enable{false};
        int reconnectTimeMs{0};
        int periodMs{0};
    };

    struct LoggerParams {
        int output{-1};
        std::string path;
        int fileCount{-1};
        int level{-1};
    };

    FRRobotSimulated() = default;

    // --- FRRobot ---
    int LoggerInit(int output, char const* path, int fileCount) override;
    int SetLoggerLevel(int level) override;
    int RPC(char const* address) override;
    int CloseRPC() override;
    int SetReConnectParam(bool enable, int reconnectTimeMs, int periodMs) override;
    int GetSDKVersion(char* version) override;
    int GetRobotRealTimeState(ROBOT_STATE_PKG* state) override;
    int GetActualJointPosDegree(uint8_t flag, JointPos* joints) override;
    int ServoMoveStart(int comType) override;
    int ServoMoveEnd(int comType) override;
    int ServoJ(JointPos const* target, ExaxisPos const* external, float acc, float vel, float cmdT, float filterT,
               float gain, int id, int comType) override;
    int RobotEnable(uint8_t state) override;
    int GetDO(uint8_t* high, uint8_t* low) override;
    int GetToolDO(uint8_t* outputs) override;
    int SetDO(int channel, uint8_t status, uint8_t smooth, uint8_t block) override;
    int SetToolDO(int channel, uint8_t status, uint8_t smooth, uint8_t block) override;
    int GetDI(int channel, uint8_t block, uint8_t* value) override;
    int GetToolDI(int channel, uint8_t block, uint8_t* value) override;

    // --- fault injection ---
    // Every later call of that kind answers `code` (0 restores normal answers).
    // The call is still counted, and has no other effect while it fails.
    void SetResult(Call call, int code);
    // While down, every call answers NotConnectedCode and has no effect,
    // as when the network to the controller fails.
    void SetLinkDown(bool down);
    // GetDI of one channel answers `code` (0 restores it).
    void SetInputResult(int channel, int code);
    // From now on a connect attempt waits in RPC until ReleaseConnect.
    void HoldConnect();
    void ReleaseConnect();
    // Waits until a connect attempt has entered RPC; false after the timeout.
    bool WaitForConnectAttempt(std::chrono::milliseconds timeout);

    // --- the controller side ---
    // Changes the reported real-time state (its enable state follows RobotEnable).
    void UpdateState(std::function<void(ROBOT_STATE_PKG&)> const& change);
    void SetJoints(JointPos const& joints);
    JointPos GetJoints() const;
    void SetEnabled(bool enabled);
    bool IsEnabled() const;
    bool IsConnected() const;
    bool IsServoActive() const;
    void SetInputs(uint16_t inputs);
    void SetToolInputs(uint8_t inputs);
    // The controller's actual outputs, e.g. as set from its own program.
    void SetOutputs(uint16_t outputs);
    void SetToolOutputs(uint8_t outputs);
    uint16_t GetOutputs() const;
    uint8_t GetToolOutputs() const;

    // --- records ---
    int CallCount(Call call) const;
    std::string LastAddress() const;
    ReconnectParams LastReconnectParams() const;
    LoggerParams GetLoggerParams() const;
    ServoCommand LastServoCommand() const;
    // The joint targets of the ServoJ calls taken (the joints moved to them),
    // in order (the first ServoRecordLimit of them).
    std::vector<JointPos> ServoTargets() const;
    // SetDO and SetToolDO calls in order (the last RecordLimit of them).
    std::vector<OutputWrite> OutputWrites() const;
    // Forgets the call counts, the recorded output writes and servo targets.
    void ClearRecords();

private:
    // Counts the call and answers its injected code (0 when none).
    int Enter(Call call);
    // Enter, then NotConnectedCode while no connection is open.
    int EnterConnected(Call call);
    void RecordWrite(OutputWrite const& write);

    mutable std::mutex m_Mutex;
    std::condition_variable m_ConnectGate;
    std::array<int, CallKinds> m_Results{};
    std::array<int, CallKinds> m_Counts{};
    std::array<int, 16> m_InputResults{};
    bool m_HoldConnect{false};
    bool m_LinkDown{false};
    bool m_ConnectWaiting{false};

    ROBOT_STATE_PKG m_State;
    JointPos m_Joints;
    bool m_Connected{false};
    bool m_Enabled{false};
    bool m_ServoActive{false};
    uint16_t m_Inputs{0};
    uint8_t m_ToolInputs{0};
    uint16_t m_Outputs{0};
    uint8_t m_ToolOutputs{0};

    std::string m_Address;
    ReconnectParams m_Reconnect;
    LoggerParams m_Logger;
    ServoCommand m_LastServo;
    std::deque<OutputWrite> m_Writes;
    std::vector<JointPos> m_ServoTargets;
};

} // namespace Tarvik::Hardware::Fairino
