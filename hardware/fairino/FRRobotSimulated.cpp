/*
 * Plays the controller in memory. Controller calls lock the one mutex and, except for RPC, pass
 * through Enter or EnterConnected, which count the call and may answer an error before any robot
 * state changes. Servo motion needs an order: RPC, enabling, ServoMoveStart, then ServoJ, which
 * moves joints and external axes at once. The other public methods let a test inject faults,
 * change the robot's state from outside and read copies of the records, also while another thread
 * is held in RPC.
 */
#include "hardware/fairino/FRRobotSimulated.h"

#include <cstring>

namespace Tarvik::Hardware::Fairino {

// m_Results and m_Counts are indexed by the enum value, so GetToolDI must stay last (17, giving 18
// slots); a kind added after it would index past both arrays.
static_assert(static_cast<int>(FRRobotSimulated::Call::GetToolDI) + 1 == FRRobotSimulated::CallKinds,
              "every call kind has a slot");

namespace {

constexpr int OutputChannels = 16;
constexpr int ToolChannels = 2;

} // namespace

// The caller must already hold m_Mutex. The count rises before any failure is decided, so failed
// calls count too, and a link that is down wins over an injected code.
int FRRobotSimulated::Enter(Call call) {
    auto const index = static_cast<std::size_t>(call);
    ++m_Counts[index];
    if (m_LinkDown) {
        return NotConnectedCode;
    }
    return m_Results[index];
}

// An injected code comes before the connection check: with 14 injected and no connection open, the
// answer is 14, not NotConnectedCode.
int FRRobotSimulated::EnterConnected(Call call) {
    int const result = Enter(call);
    if (result != 0) {
        return result;
    }
    return m_Connected ? 0 : NotConnectedCode;
}

void FRRobotSimulated::RecordWrite(OutputWrite const& write) {
    m_Writes.push_back(write);
    // Drops the oldest write, so the 257th pushes out the first and the latest 256 remain.
    if (m_Writes.size() > RecordLimit) {
        m_Writes.pop_front();
    }
}

int FRRobotSimulated::LoggerInit(int output, char const* path, int fileCount) {
    std::lock_guard lock(m_Mutex);
    int const result = Enter(Call::LoggerInit);
    // The arguments are stored whatever the result, so a test can check them even for a call that
    // was made to fail.
    m_Logger.output = output;
    m_Logger.path = path != nullptr ? path : "";
    m_Logger.fileCount = fileCount;
    return result;
}

int FRRobotSimulated::SetLoggerLevel(int level) {
    std::lock_guard lock(m_Mutex);
    int const result = Enter(Call::SetLoggerLevel);
    m_Logger.level = level;
    return result;
}

int FRRobotSimulated::RPC(char const* address) {
    std::unique_lock lock(m_Mutex);
    // Counted here instead of through Enter, because Enter would read the injected code before the
    // hold.
    ++m_Counts[static_cast<std::size_t>(Call::RPC)];
    m_Address = address != nullptr ? address : "";
    m_ConnectWaiting = true;
    m_ConnectGate.notify_all();
    // Waiting releases the mutex, so other threads can go on calling this object while the attempt
    // is held. Without a hold the wait returns at once.
    m_ConnectGate.wait(lock, [this] { return !m_HoldConnect; });
    m_ConnectWaiting = false;
    // The injected answer is read after the hold, so a test may decide it meanwhile.
    int const result = m_LinkDown ? NotConnectedCode : m_Results[static_cast<std::size_t>(Call::RPC)];
    if (result == 0) {
        m_Connected = true;
    }
    return result;
}

int FRRobotSimulated::CloseRPC() {
    std::lock_guard lock(m_Mutex);
    int const result = Enter(Call::CloseRPC);
    // A close that fails leaves the connection and servo mode as they were. Closing without an
    // open connection answers 0.
    if (result == 0) {
        m_Connected = false;
        m_ServoActive = false;
    }
    return result;
}

int FRRobotSimulated::SetReConnectParam(bool enable, int reconnectTimeMs, int periodMs) {
    std::lock_guard lock(m_Mutex);
    int const result = Enter(Call::SetReConnectParam);
    m_Reconnect = {enable, reconnectTimeMs, periodMs};
    return result;
}

int FRRobotSimulated::GetSDKVersion(char* version) {
    std::lock_guard lock(m_Mutex);
    int const result = Enter(Call::GetSDKVersion);
    if (result == 0) {
        // Copies at most 63 bytes and fills the rest of those with zeros; VersionText is shorter,
        // so the text ends in a zero.
        std::strncpy(version, VersionText, SDKVersionSize - 1);
    }
    return result;
}

int FRRobotSimulated::GetRobotRealTimeState(ROBOT_STATE_PKG* state) {
    std::lock_guard lock(m_Mutex);
    int const result = EnterConnected(Call::GetRobotRealTimeState);
    if (result == 0) {
        *state = m_State;
        // Overrides whatever UpdateState put there, so the reported enable state comes from
        // m_Enabled alone.
        state->enableState = m_Enabled ? 1 : 0;
    }
    return result;
}

int FRRobotSimulated::GetActualJointPosDegree(uint8_t, JointPos* joints) {
    std::lock_guard lock(m_Mutex);
    int const result = EnterConnected(Call::GetActualJointPosDegree);
    if (result == 0) {
        *joints = m_Joints;
    }
    return result;
}

int FRRobotSimulated::ServoMoveStart(int) {
    std::lock_guard lock(m_Mutex);
    int const result = EnterConnected(Call::ServoMoveStart);
    if (result != 0) {
        return result;
    }
    // Enabling has to come first; a refused start leaves servo mode off.
    if (!m_Enabled) {
        return RefusedCode;
    }
    m_ServoActive = true;
    return 0;
}

int FRRobotSimulated::ServoMoveEnd(int) {
    std::lock_guard lock(m_Mutex);
    int const result = EnterConnected(Call::ServoMoveEnd);
    if (result == 0) {
        m_ServoActive = false;
    }
    return result;
}

int FRRobotSimulated::ServoJ(JointPos const* target, ExaxisPos const* external, float acc, float vel, float cmdT,
                             float filterT, float gain, int id, int comType) {
    std::lock_guard lock(m_Mutex);
    // Recorded before any check, so LastServoCommand also shows refused targets. Both pointers are
    // read here and must be valid even when the call will fail.
    m_LastServo = {*target, *external, acc, vel, cmdT, filterT, gain, id, comType};
    int const result = EnterConnected(Call::ServoJ);
    if (result != 0) {
        return result;
    }
    if (!m_ServoActive || !m_Enabled) {
        return RefusedCode;
    }
    // The controller reaches every target within its command period.
    m_Joints = *target;
    // Once full, later targets still move the joints but are no longer recorded.
    if (m_ServoTargets.size() < ServoRecordLimit) {
        m_ServoTargets.push_back(*target);
    }
    for (int k = 0; k < ExternalAxisCount; ++k) {
        m_State.externalAxes[k].position = external->positions[k];
    }
    return 0;
}

int FRRobotSimulated::RobotEnable(uint8_t state) {
    std::lock_guard lock(m_Mutex);
    int const result = EnterConnected(Call::RobotEnable);
    if (result == 0) {
        m_Enabled = state != 0;
        if (!m_Enabled) {
            // Disabling ends servo mode, and enabling again does not bring it back: ServoMoveStart
            // is needed before the next ServoJ.
            m_ServoActive = false;
        }
    }
    return result;
}

int FRRobotSimulated::GetDO(uint8_t* high, uint8_t* low) {
    std::lock_guard lock(m_Mutex);
    int const result = EnterConnected(Call::GetDO);
    if (result == 0) {
        *high = static_cast<uint8_t>(m_Outputs >> 8);
        *low = static_cast<uint8_t>(m_Outputs & 0xFF);
    }
    return result;
}

int FRRobotSimulated::GetToolDO(uint8_t* outputs) {
    std::lock_guard lock(m_Mutex);
    int const result = EnterConnected(Call::GetToolDO);
    if (result == 0) {
        *outputs = m_ToolOutputs;
    }
    return result;
}

int FRRobotSimulated::SetDO(int channel, uint8_t status, uint8_t smooth, uint8_t block) {
    std::lock_guard lock(m_Mutex);
    // Recorded before the checks, so writes that fail or name a bad channel appear in OutputWrites
    // too.
    RecordWrite({false, channel, status, smooth, block});
    int const result = EnterConnected(Call::SetDO);
    if (result != 0) {
        return result;
    }
    if (channel < 0 || channel >= OutputChannels) {
        return BadChannelCode;
    }
    // Channel 9 gives bit 0x0200, which GetDO then reports as 0x02 in the high byte.
    auto const bit = static_cast<uint16_t>(1u << channel);
    m_Outputs = static_cast<uint16_t>(status != 0 ? (m_Outputs | bit) : (m_Outputs & ~bit));
    return 0;
}

int FRRobotSimulated::SetToolDO(int channel, uint8_t status, uint8_t smooth, uint8_t block) {
    std::lock_guard lock(m_Mutex);
    RecordWrite({true, channel, status, smooth, block});
    int const result = EnterConnected(Call::SetToolDO);
    if (result != 0) {
        return result;
    }
    // Two tool outputs exist, so channel 2 already answers BadChannelCode.
    if (channel < 0 || channel >= ToolChannels) {
        return BadChannelCode;
    }
    auto const bit = static_cast<uint8_t>(1u << channel);
    m_ToolOutputs = static_cast<uint8_t>(status != 0 ? (m_ToolOutputs | bit) : (m_ToolOutputs & ~bit));
    return 0;
}

int FRRobotSimulated::GetDI(int channel, uint8_t, uint8_t* value) {
    std::lock_guard lock(m_Mutex);
    int const result = EnterConnected(Call::GetDI);
    if (result != 0) {
        return result;
    }
    if (channel < 0 || channel >= OutputChannels) {
        return BadChannelCode;
    }
    // The channel's own fault is looked up after the range check, which keeps the index inside the
    // array. On failure the caller's value stays untouched.
    if (m_InputResults[static_cast<std::size_t>(channel)] != 0) {
        return m_InputResults[static_cast<std::size_t>(channel)];
    }
    *value = (m_Inputs >> channel) & 1u;
    return 0;
}

int FRRobotSimulated::GetToolDI(int channel, uint8_t, uint8_t* value) {
    std::lock_guard lock(m_Mutex);
    int const result = EnterConnected(Call::GetToolDI);
    if (result != 0) {
        return result;
    }
    if (channel < 0 || channel >= ToolChannels) {
        return BadChannelCode;
    }
    *value = (m_ToolInputs >> channel) & 1u;
    return 0;
}

void FRRobotSimulated::SetResult(Call call, int code) {
    std::lock_guard lock(m_Mutex);
    m_Results[static_cast<std::size_t>(call)] = code;
}

// Leaves m_Connected alone, so a connection open before the failure works again without a new RPC
// once the link is back.
void FRRobotSimulated::SetLinkDown(bool down) {
    std::lock_guard lock(m_Mutex);
    m_LinkDown = down;
}

void FRRobotSimulated::SetInputResult(int channel, int code) {
    std::lock_guard lock(m_Mutex);
    if (channel >= 0 && channel < OutputChannels) {
        m_InputResults[static_cast<std::size_t>(channel)] = code;
    }
}

void FRRobotSimulated::HoldConnect() {
    std::lock_guard lock(m_Mutex);
    m_HoldConnect = true;
}

void FRRobotSimulated::ReleaseConnect() {
    {
        std::lock_guard lock(m_Mutex);
        m_HoldConnect = false;
    }
    // Notifies everyone because RPC and WaitForConnectAttempt wait on the same condition variable
    // for different conditions; waking just one could pick the wrong waiter.
    m_ConnectGate.notify_all();
}

// Call HoldConnect first: without a hold, RPC sets and clears m_ConnectWaiting under one lock, so
// this wait cannot see the attempt.
bool FRRobotSimulated::WaitForConnectAttempt(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_Mutex);
    return m_ConnectGate.wait_for(lock, timeout, [this] { return m_ConnectWaiting; });
}

void FRRobotSimulated::UpdateState(std::function<void(ROBOT_STATE_PKG&)> const& change) {
    std::lock_guard lock(m_Mutex);
    // Runs with the mutex held, so the callback must not call this object's methods; they would
    // lock the same non-recursive mutex.
    change(m_State);
}

void FRRobotSimulated::SetJoints(JointPos const& joints) {
    std::lock_guard lock(m_Mutex);
    m_Joints = joints;
}

JointPos FRRobotSimulated::GetJoints() const {
    std::lock_guard lock(m_Mutex);
    return m_Joints;
}

void FRRobotSimulated::SetEnabled(bool enabled) {
    std::lock_guard lock(m_Mutex);
    m_Enabled = enabled;
    if (!enabled) {
        m_ServoActive = false;
    }
}

bool FRRobotSimulated::IsEnabled() const {
    std::lock_guard lock(m_Mutex);
    return m_Enabled;
}

bool FRRobotSimulated::IsConnected() const {
    std::lock_guard lock(m_Mutex);
    return m_Connected;
}

bool FRRobotSimulated::IsServoActive() const {
    std::lock_guard lock(m_Mutex);
    return m_ServoActive;
}

void FRRobotSimulated::SetInputs(uint16_t inputs) {
    std::lock_guard lock(m_Mutex);
    m_Inputs = inputs;
}

void FRRobotSimulated::SetToolInputs(uint8_t inputs) {
    std::lock_guard lock(m_Mutex);
    // Keeps the two existing tool channels: 7 is stored as 3.
    m_ToolInputs = static_cast<uint8_t>(inputs & 0x3);
}

void FRRobotSimulated::SetOutputs(uint16_t outputs) {
    std::lock_guard lock(m_Mutex);
    m_Outputs = outputs;
}

void FRRobotSimulated::SetToolOutputs(uint8_t outputs) {
    std::lock_guard lock(m_Mutex);
    m_ToolOutputs = static_cast<uint8_t>(outputs & 0x3);
}

uint16_t FRRobotSimulated::GetOutputs() const {
    std::lock_guard lock(m_Mutex);
    return m_Outputs;
}

uint8_t FRRobotSimulated::GetToolOutputs() const {
    std::lock_guard lock(m_Mutex);
    return m_ToolOutputs;
}

int FRRobotSimulated::CallCount(Call call) const {
    std::lock_guard lock(m_Mutex);
    return m_Counts[static_cast<std::size_t>(call)];
}

std::string FRRobotSimulated::LastAddress() const {
    std::lock_guard lock(m_Mutex);
    return m_Address;
}

FRRobotSimulated::ReconnectParams FRRobotSimulated::LastReconnectParams() const {
    std::lock_guard lock(m_Mutex);
    return m_Reconnect;
}

FRRobotSimulated::LoggerParams FRRobotSimulated::GetLoggerParams() const {
    std::lock_guard lock(m_Mutex);
    return m_Logger;
}

FRRobotSimulated::ServoCommand FRRobotSimulated::LastServoCommand() const {
    std::lock_guard lock(m_Mutex);
    return m_LastServo;
}

std::vector<JointPos> FRRobotSimulated::ServoTargets() const {
    std::lock_guard lock(m_Mutex);
    return m_ServoTargets;
}

std::vector<FRRobotSimulated::OutputWrite> FRRobotSimulated::OutputWrites() const {
    std::lock_guard lock(m_Mutex);
    return {m_Writes.begin(), m_Writes.end()};
}

// Injected faults and the last recorded address, logger, reconnect and servo arguments remain.
void FRRobotSimulated::ClearRecords() {
    std::lock_guard lock(m_Mutex);
    m_Counts.fill(0);
    m_Writes.clear();
    m_ServoTargets.clear();
}

} // namespace Tarvik::Hardware::Fairino
