#pragma once
// A scripted lidar driver: which device paths connect, what the motor and
// scan calls answer, and the revolutions (or failures) that grabScanDataHq
// delivers one after another. A grab with nothing queued waits for a
// revolution, a disconnect or a short time-out and then reports a time-out.

#include "sensors/LidarDriver.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Tarvik::Sensors::Test {

class FakeLidarDriver final : public ILidarDriver {
public:
    struct Grab {
        uint32_t result{LidarResult::Ok};
        std::vector<LidarNode> nodes;
    };

    explicit FakeLidarDriver(std::set<std::string> workingPaths = {});

    // --- script ---
    void SetWorkingPaths(std::set<std::string> paths);
    void SetMotorResult(uint32_t result);
    void SetScanResults(uint32_t startScan, uint32_t setMotorPwm);
    void SetAscendResult(uint32_t result);
    void QueueGrab(Grab grab);
    void QueueRevolution(std::vector<LidarNode> nodes) { QueueGrab({LidarResult::Ok, std::move(nodes)}); }
    // Runs on the disconnecting thread at the start of every disconnect.
    void OnDisconnect(std::function<void()> hook);

    // --- what happened ---
    std::vector<std::string> ConnectAttempts() const;
    int GrabCount() const;
    int StopMotorCount() const;
    bool UsedTypicalScan() const;
    uint16_t MotorPwm() const;
    // True once `count` grabs have returned, within the deadline.
    bool WaitForGrabs(int count, std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;

    uint32_t connect(std::string const& path, uint32_t baudrate, uint32_t flag) override;
    bool isConnected() override;
    uint32_t startMotor() override;
    uint32_t startScan(bool force, bool useTypicalScan, uint32_t options, uint16_t* usedScanMode) override;
    uint32_t setMotorPWM(uint16_t pwm) override;
    uint32_t grabScanDataHq(LidarNode* nodes, std::size_t& count, uint32_t timeoutMs) override;
    uint32_t ascendScanData(LidarNode* nodes, std::size_t count) override;
    void stopMotor() override;
    void disconnect() override;

private:
    mutable std::mutex m_Mutex;
    mutable std::condition_variable m_Changed;
    std::set<std::string> m_WorkingPaths;
    std::vector<std::string> m_Attempts;
    bool m_Connected{false};
    uint32_t m_MotorResult{LidarResult::Ok};
    uint32_t m_StartScanResult{LidarResult::Ok};
    uint32_t m_PwmResult{LidarResult::Ok};
    uint32_t m_AscendResult{LidarResult::Ok};
    std::deque<Grab> m_Grabs;
    std::function<void()> m_OnDisconnect;
    int m_GrabCount{0};
    int m_StopMotorCount{0};
    bool m_TypicalScan{false};
    uint16_t m_Pwm{0};
};

// A revolution of `count` nodes, evenly spread over the circle, each at
// the distance `distanceM` (metres).
std::vector<LidarNode> RingRevolution(std::size_t count, float distanceM);

} // namespace Tarvik::Sensors::Test
