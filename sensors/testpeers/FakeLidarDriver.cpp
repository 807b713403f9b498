/*
 * Plays back scripted answers to code that drives a lidar and records the calls it makes. The
 * script, the counters and the connection state share one mutex, so a test can change or read them
 * while another thread is grabbing. One condition variable serves both directions: queued grabs
 * and disconnects wake a waiting grabScanDataHq, and each finished grab wakes WaitForGrabs. Queued
 * grabs are delivered only after a connect to a working path.
 */
#include "sensors/testpeers/FakeLidarDriver.h"

#include <algorithm>
#include <cmath>

namespace Tarvik::Sensors::Test {

using namespace std::chrono_literals;

FakeLidarDriver::FakeLidarDriver(std::set<std::string> workingPaths) : m_WorkingPaths(std::move(workingPaths)) {}

void FakeLidarDriver::SetWorkingPaths(std::set<std::string> paths) {
    std::lock_guard lock(m_Mutex);
    m_WorkingPaths = std::move(paths);
}

void FakeLidarDriver::SetMotorResult(uint32_t result) {
    std::lock_guard lock(m_Mutex);
    m_MotorResult = result;
}

void FakeLidarDriver::SetScanResults(uint32_t startScan, uint32_t setMotorPwm) {
    std::lock_guard lock(m_Mutex);
    m_StartScanResult = startScan;
    m_PwmResult = setMotorPwm;
}

void FakeLidarDriver::SetAscendResult(uint32_t result) {
    std::lock_guard lock(m_Mutex);
    m_AscendResult = result;
}

void FakeLidarDriver::QueueGrab(Grab grab) {
    std::lock_guard lock(m_Mutex);
    m_Grabs.push_back(std::move(grab));
    m_Changed.notify_all();
}

std::vector<std::string> FakeLidarDriver::ConnectAttempts() const {
    std::lock_guard lock(m_Mutex);
    return m_Attempts;
}

int FakeLidarDriver::GrabCount() const {
    std::lock_guard lock(m_Mutex);
    return m_GrabCount;
}

int FakeLidarDriver::StopMotorCount() const {
    std::lock_guard lock(m_Mutex);
    return m_StopMotorCount;
}

bool FakeLidarDriver::UsedTypicalScan() const {
    std::lock_guard lock(m_Mutex);
    return m_TypicalScan;
}

uint16_t FakeLidarDriver::MotorPwm() const {
    std::lock_guard lock(m_Mutex);
    return m_Pwm;
}

bool FakeLidarDriver::WaitForGrabs(int count, std::chrono::milliseconds deadline) const {
    std::unique_lock lock(m_Mutex);
    // Counts from construction and includes grabs that timed out or failed; to wait for new ones,
    // add to the current GrabCount.
    return m_Changed.wait_for(lock, deadline, [&] { return m_GrabCount >= count; });
}

uint32_t FakeLidarDriver::connect(std::string const& path, uint32_t, uint32_t) {
    std::lock_guard lock(m_Mutex);
    // Recorded before the path is checked, so refused attempts are listed too.
    m_Attempts.push_back(path);
    if (m_WorkingPaths.count(path) == 0) {
        return LidarResult::OperationTimeout;
    }
    m_Connected = true;
    return LidarResult::Ok;
}

bool FakeLidarDriver::isConnected() {
    std::lock_guard lock(m_Mutex);
    return m_Connected;
}

uint32_t FakeLidarDriver::startMotor() {
    std::lock_guard lock(m_Mutex);
    return m_MotorResult;
}

uint32_t FakeLidarDriver::startScan(bool, bool useTypicalScan, uint32_t, uint16_t* usedScanMode) {
    std::lock_guard lock(m_Mutex);
    m_TypicalScan = useTypicalScan;
    if (usedScanMode != nullptr) {
        *usedScanMode = useTypicalScan ? 2 : 0;
    }
    return m_StartScanResult;
}

uint32_t FakeLidarDriver::setMotorPWM(uint16_t pwm) {
    std::lock_guard lock(m_Mutex);
    m_Pwm = pwm;
    return m_PwmResult;
}

uint32_t FakeLidarDriver::grabScanDataHq(LidarNode* nodes, std::size_t& count, uint32_t timeoutMs) {
    std::unique_lock lock(m_Mutex);
    // A shorter wait than the real device's, so a stop is noticed quickly.
    auto const wait = std::min<std::chrono::milliseconds>(std::chrono::milliseconds(timeoutMs), 50ms);
    // The wait releases the mutex, which lets QueueGrab and disconnect run meanwhile. Without a
    // connection it returns at once.
    m_Changed.wait_for(lock, wait, [&] { return !m_Grabs.empty() || !m_Connected; });
    uint32_t result = LidarResult::OperationTimeout;
    // After a disconnect the queued grabs stay in place for a later connect.
    if (!m_Grabs.empty() && m_Connected) {
        Grab grab = std::move(m_Grabs.front());
        m_Grabs.pop_front();
        result = grab.result;
        // On entry count is the capacity of nodes, on return the number copied. With room for 500,
        // a revolution of 800 is cut to 500 and the rest is dropped. Nodes are copied even when
        // the scripted result is a failure.
        std::size_t const n = std::min(count, grab.nodes.size());
        std::copy_n(grab.nodes.begin(), n, nodes);
        count = n;
    } else {
        count = 0;
    }
    ++m_GrabCount;
    m_Changed.notify_all();
    return result;
}

uint32_t FakeLidarDriver::ascendScanData(LidarNode* nodes, std::size_t count) {
    std::lock_guard lock(m_Mutex);
    // Sorts whatever result is scripted, so a reported failure still leaves the nodes ordered.
    std::sort(nodes, nodes + count,
              [](LidarNode const& a, LidarNode const& b) { return a.angle_z_q14 < b.angle_z_q14; });
    return m_AscendResult;
}

void FakeLidarDriver::stopMotor() {
    std::lock_guard lock(m_Mutex);
    ++m_StopMotorCount;
}

void FakeLidarDriver::OnDisconnect(std::function<void()> hook) {
    std::lock_guard lock(m_Mutex);
    m_OnDisconnect = std::move(hook);
}

void FakeLidarDriver::disconnect() {
    std::function<void()> hook;
    {
        std::lock_guard lock(m_Mutex);
        // The hook is copied and run without the mutex, which is not recursive, so it may call
        // this driver itself. During the hook the driver still counts as connected.
        hook = m_OnDisconnect;
    }
    if (hook) {
        hook();
    }
    std::lock_guard lock(m_Mutex);
    m_Connected = false;
    m_Changed.notify_all();
}

std::vector<LidarNode> RingRevolution(std::size_t count, float distanceM) {
    std::vector<LidarNode> nodes(count);
    for (std::size_t i = 0; i < count; ++i) {
        // A full circle is 65536 units, so four nodes get 0, 16384, 32768 and 49152. Multiplying
        // before dividing keeps the spacing even, and the last angle stays below 65536 and fits 16
        // bits.
        nodes[i].angle_z_q14 = static_cast<uint16_t>((i * 65536) / count);
        // Distances are in quarter millimetres: 1.5 m becomes 6000.
        nodes[i].dist_mm_q2 = static_cast<uint32_t>(std::lround(distanceM * 4000.0f));
        nodes[i].quality = 47;
    }
    return nodes;
}

} // namespace Tarvik::Sensors::Test
