/*
 * Runs a serial laser scanner on its own thread and hands finished scans to a reader that must not
 * wait. Init stores the settings, Start launches MainLoop, and MainLoop connects, spins up the
 * motor and feeds each grabbed revolution to ComputePoints, which publishes points and speed
 * factors for GetLatestScan. lifecycleMutex serialises Start, Stop and SetDriver, while dataMutex
 * covers the settings and the published scan and is held just for short copies or swaps. Init
 * belongs before SetSafetyDistance and Start, because both work from the stored settings.
 */
#include "sensors/SensorLidar.h"

#include "foundation/Log.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace Tarvik::Sensors {

namespace {

using Logging::LogLevel;

constexpr uint32_t Baudrate = 256000;
// Longest wait in ms passed to each grab. While a grab is waiting the loop does not look at
// running, so this also bounds how quickly it can react to a stop if the driver uses the full
// time.
constexpr uint32_t GrabTimeoutMs = 2000;

// The top bit marks a failure: 0 stays 0 and passes, while 0x80000001 turns negative when read as
// signed.
bool Failed(uint32_t code) { return static_cast<int32_t>(code) < 0; }

// Gives an empty string for a success code, since TranslateErrorCode leaves its text argument
// untouched then.
std::string ResultText(uint32_t code) {
    std::string text;
    SensorLidar::TranslateErrorCode(code, text);
    return text;
}

} // namespace

SensorLidar::SensorLidar(std::unique_ptr<ILidarDriver> driver_)
    : driver(std::move(driver_)), nodes(std::make_unique<LidarNode[]>(MaxNodes)) {
    // Both lists need the full capacity because ComputePoints swaps their buffers after each
    // revolution. With at most MaxNodes nodes per revolution, push_back then has no need to
    // allocate on the scan thread.
    points.reserve(MaxNodes);
    computePoints.reserve(MaxNodes);
}

// Joining through Stop is required here: destroying a std::thread that is still joinable
// terminates the process.
SensorLidar::~SensorLidar() { Stop(); }

// The join only waits and does not ask a running loop to end, so call Stop first. The new driver
// must not be null, as Stop, and through it the destructor, calls it unchecked.
void SensorLidar::SetDriver(std::unique_ptr<ILidarDriver> newDriver) {
    std::lock_guard lifecycle(lifecycleMutex);
    if (mainThread.joinable()) {
        mainThread.join();
    }
    driver = std::move(newDriver);
}

bool SensorLidar::Init(LidarConfiguration configuration) {
    std::lock_guard lock(dataMutex);
    // An empty name keeps the present one, which is "LidarSensor" until a name has been given.
    if (!configuration.name.empty()) {
        name = configuration.name;
    }
    comPort = configuration.comPort;
    rangeLow = configuration.rangeLow;
    rangeHigh = configuration.rangeHigh;
    mountAngle = configuration.mountAngle;
    xShift = configuration.xShift;
    yShift = configuration.yShift;
    zShift = configuration.zShift;
    scanMode = configuration.scanMode;
    blindness = configuration.blindness;
    motorPwm = configuration.motorPwm;
    // Replaces the initial 20 ms, so the scan loop is paced by the grab alone and sleeps no extra
    // time between revolutions.
    loopPauseMs = 0;
    return true;
}

void SensorLidar::Start() {
    std::lock_guard lifecycle(lifecycleMutex);
    if (threadActive) {
        return;
    }
    // A thread that ended by itself, for instance after a failed connect, is still joinable.
    // Assigning a new thread over it would terminate the process.
    if (mainThread.joinable()) {
        mainThread.join();
    }
    // Set here, not by the thread, so a Stop that comes while the thread still
    // connects is not undone by it.
    running = true;
    threadActive = true;
    mainThread = std::thread(&SensorLidar::ThreadMainLoop, this);
}

// Joining while lifecycleMutex is held cannot deadlock, because the scan thread takes dataMutex
// but not this one.
int SensorLidar::Stop() {
    std::lock_guard lifecycle(lifecycleMutex);
    if (running) {
        Log::instance()->addInternal(LogLevel::INFO, "SensorLidar %s stopping!", GetName());
    }
    // Cleared before the driver is shut down, so that a grab failing on the closed connection ends
    // the loop instead of being repeated.
    running = false;
    driver->stopMotor();
    if (driver->isConnected()) {
        driver->disconnect();
    }
    if (mainThread.joinable()) {
        mainThread.join();
    }
    return 0;
}

void SensorLidar::SetSafetyDistance(std::array<float, 2> const& distances) {
    float outer = distances[0];
    float inner = distances[1];
    std::lock_guard lock(dataMutex);
    // Keeps the stop radius beyond the lidar's offset plus its shortest range. With xShift -0.15
    // and rangeLow 0.2, m is 0.35, so a requested inner of 0.3 becomes 0.45. Init has to come
    // first, or both terms are still 0.
    float const m = std::fabs(xShift) + rangeLow;
    if (m > inner) {
        inner = m + 0.1f;
    }
    if (inner < outer) {
        outer = inner + 0.2f;
    }
    innerDistance = inner;
    outerDistance = outer;
}

float SensorLidar::GetInnerSafetyRadius() const {
    std::lock_guard lock(dataMutex);
    return static_cast<float>(innerDistance);
}

double SensorLidar::GetOuterSafetyRadius() const {
    std::lock_guard lock(dataMutex);
    return outerDistance;
}

SensorLidar::Factors SensorLidar::GetLatestScan(PointList& out, bool& isNew) {
    std::lock_guard lock(dataMutex);
    // Taking a scan clears the flag, so this serves one consumer: a second reader would get isNew
    // false for the same revolution.
    if (newScan) {
        out.assign(points.begin(), points.end()); // keeps the capacity of `out`
        isNew = true;
        newScan = false;
    } else {
        isNew = false;
    }
    // Before the first revolution these are the initial 0.0, which means stop in every direction,
    // not free travel.
    return {overridePosX, overridePosY, overrideNegX, overrideNegY};
}

void SensorLidar::GetComPort(std::string& out) const {
    std::lock_guard lock(dataMutex);
    out = comPort;
}

std::array<float, 2> SensorLidar::GetSensorRange() const {
    std::lock_guard lock(dataMutex);
    return {rangeLow, rangeHigh};
}

LidarConfiguration SensorLidar::GetConfiguration() const {
    std::lock_guard lock(dataMutex);
    LidarConfiguration c;
    c.name = name;
    c.comPort = comPort;
    c.scanMode = scanMode;
    c.mountAngle = mountAngle;
    c.xShift = xShift;
    c.yShift = yShift;
    c.zShift = zShift;
    c.rangeLow = rangeLow;
    c.rangeHigh = rangeHigh;
    c.motorPwm = motorPwm;
    c.blindness = blindness;
    return c;
}

std::string SensorLidar::GetName() const {
    std::lock_guard lock(dataMutex);
    return name;
}

bool SensorLidar::TranslateErrorCode(uint32_t code, std::string& text) {
    if (!Failed(code)) {
        return true;
    }
    switch (code) {
    case LidarResult::InvalidData:
        text = "Invalid Data";
        break;
    case LidarResult::OperationFail:
        text = "Operation failed";
        break;
    case LidarResult::OperationTimeout:
        text = "Operation timed out";
        break;
    case LidarResult::OperationStop:
        text = "Operation stopped";
        break;
    case LidarResult::FormatNotSupport:
        text = "Invalid format";
        break;
    case LidarResult::InsufficientMemory:
        text = "Insufficient memory";
        break;
    case LidarResult::OperationAborted:
        text = "Operation aborted";
        break;
    case LidarResult::NotFound:
        text = "Not Found";
        break;
    case LidarResult::Reconnecting:
        text = "Reconnecting";
        break;
    default:
        text = "Uknown Error";
        break;
    }
    return false;
}

// The name and port are copied out first and the driver is called without dataMutex, so a slow
// connect attempt does not hold up GetLatestScan.
int SensorLidar::Connect() {
    Log* const log = Log::instance();
    std::string const sensorName = GetName();
    std::string port;
    GetComPort(port);
    uint32_t result = driver->connect(port, Baudrate, 0);
    if (!Failed(result)) {
        log->addInternal(LogLevel::INFO, "Connected to %s on %s.", sensorName, port);
        return 0;
    }
    log->addInternal(LogLevel::ERROR,
                     "Could not Connect to %s on port %s as specified in configuration file: %s Trying other ports...",
                     sensorName, port, ResultText(result));
    for (int n = 0; n < 5; ++n) {
        std::string const candidate = "/dev/ttyUSB" + std::to_string(n);
        result = driver->connect(candidate, Baudrate, 0);
        if (!Failed(result)) {
            {
                std::lock_guard lock(dataMutex);
                // Remembered so that the next Connect tries this port first and GetConfiguration
                // reports the port in use.
                comPort = candidate;
            }
            log->addInternal(LogLevel::INFO, "Connected to %s on %s.", sensorName, candidate);
            return 0;
        }
        log->addInternal(LogLevel::ERROR, "Could not Connect to %s on port %s: Reason: %s", sensorName, candidate,
                         ResultText(result));
    }
    log->addInternal(LogLevel::ERROR, "Connection unsuccessful!");
    return 1;
}

void SensorLidar::MainLoop() {
    Log* const log = Log::instance();
    log->addInternal(LogLevel::INFO, "SensorLidar: Starting Sensor Thread...");
    // The thread counts as running until its last step: a caller that sees
    // it ended meets a closed driver, and a Start after that begins a new
    // thread (threadActive is cleared first, so that Start never takes the
    // ending thread for a running one; its join waits for the rest).
    auto end = [this] {
        threadActive = false;
        running = false;
    };
    if (!driver->isConnected()) {
        log->addInternal(LogLevel::INFO, "SensorLidar: Sensor not connected. Try reconnect...");
        if (Connect() != 0) {
            log->addInternal(LogLevel::ERROR, "SensorLidar: Could not connect to sensor.");
            end();
            return;
        }
    }
    uint32_t const motor = driver->startMotor();
    if (Failed(motor)) {
        log->addInternal(LogLevel::ERROR, "SensorLidar: Could not start motor: %s", ResultText(motor));
        driver->stopMotor();
        if (driver->isConnected()) {
            driver->disconnect();
        }
        end();
        return;
    }
    log->addInternal(LogLevel::INFO, "SensorLidar: Start scanning.");
    int32_t mode = 0;
    uint16_t pwm = 0;
    {
        std::lock_guard lock(dataMutex);
        // Mode and motor speed are read once per thread, so a later Init changes them from the
        // next Start on. The ranges, mounting pose and blind sectors are read anew for each
        // revolution.
        mode = scanMode;
        pwm = static_cast<uint16_t>(motorPwm);
    }
    uint16_t usedMode = 0;
    // Any non-zero mode gives the same argument: 2 and -1 both pass true.
    uint32_t const scan = driver->startScan(false, mode != 0, 0, &usedMode);
    uint32_t const speed = driver->setMotorPWM(pwm);
    if (Failed(speed)) {
        log->addInternal(LogLevel::ERROR, "SensorLidar: Could not set motorspeed: %s", ResultText(speed));
    }
    if (Failed(scan)) {
        log->addInternal(LogLevel::ERROR, "SensorLidar: Could not start Scan: %s", ResultText(scan));
    }
    while (running) {
        // The count goes in as the buffer's capacity and comes back as the number of nodes read.
        // Without this reset, a short revolution would limit the next one.
        nodeCount = MaxNodes;
        uint32_t const grab = driver->grabScanDataHq(nodes.get(), nodeCount, GrabTimeoutMs);
        if (!Failed(grab)) {
            // The count bounds the reads from the nodes array below, so it must not exceed the
            // array's size.
            nodeCount = std::min(nodeCount, MaxNodes);
            uint32_t const order = driver->ascendScanData(nodes.get(), nodeCount);
            if (!Failed(order)) {
                ComputePoints(nodes.get(), nodeCount);
                pointsReady = true;
            } else {
                log->addInternal(LogLevel::WARN, "Failed to reorder Scan data: %s", ResultText(order));
            }
        } else if (grab != LidarResult::OperationTimeout) {
            // A timeout is left out of the log; the loop simply checks running and grabs again.
            log->addInternal(LogLevel::WARN, "Failed to get Scan data: %s", ResultText(grab));
        }
        int32_t const pause = loopPauseMs.load();
        if (pause >= 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        }
    }
    end();
}

void SensorLidar::ComputePoints(LidarNode const* revolution, std::size_t count) {
    // The revolution is computed outside dataMutex into the thread's own
    // list and swapped in, so GetLatestScan (the control cycle) never waits
    // for a computation.
    Geometry g;
    {
        // One snapshot serves the whole revolution, so an Init or SetSafetyDistance in the
        // meantime cannot mix old and new values within a scan.
        std::lock_guard lock(dataMutex);
        g.rangeLow = rangeLow;
        g.rangeHigh = rangeHigh;
        g.mountAngle = mountAngle;
        g.xShift = xShift;
        g.yShift = yShift;
        g.zShift = zShift;
        g.inner = innerDistance;
        g.outer = outerDistance;
        computeBlindness = blindness; // keeps its capacity after the first revolutions
    }
    computePoints.clear();
    // 1.0 means unrestricted; UpdateFactors can only lower these values.
    Factors factors{1.0, 1.0, 1.0, 1.0};
    for (std::size_t i = 0; i < count; ++i) {
        LidarNode const& node = revolution[i];
        // 16384 units make 90 degrees, so a raw value of 32768 is 180 degrees.
        float const a = static_cast<float>(node.angle_z_q14) * 90.0f / 16384.0f;
        // The raw distance counts quarter millimetres: 4000 / 1000 * 0.25 gives 1.0 m.
        float const d = static_cast<float>(node.dist_mm_q2) / 1000.0f * 0.25f;
        // Sectors are compared with the sensor's own angle, before the mounting rotation, and
        // include both ends. One that crosses zero has to be given as two entries, since {350, 10}
        // matches no angle.
        bool const blind = std::any_of(computeBlindness.begin(), computeBlindness.end(),
                                       [a](std::pair<float, float> const& s) { return s.first <= a && a <= s.second; });
        if (!(g.rangeLow <= d && d <= g.rangeHigh) || blind) {
            continue;
        }
        double const rad = static_cast<double>(a) * 0.017453292519943295;
        // The sine is negated because the scan angle runs opposite to the frame's rotation. The
        // shift is subtracted before the rotation, so it is measured along the sensor's axes. With
        // xShift -0.15 and a 180 degree mount, a node at angle 0 and 1 m gives x = 1.15, which the
        // rotation turns into -1.15.
        DataTypes::Vector3 p(static_cast<float>(std::cos(rad) * d - g.xShift),
                             static_cast<float>(-(std::sin(rad) * d) - g.yShift), 0.0f - g.zShift);
        p.RotateZDeg(-g.mountAngle);
        // A point is dropped only if it lies inside the box on both axes. Kept, the platform's own
        // body could count as an obstacle and hold factors at 0.
        if (std::fabs(p.x) > 0.23f || std::fabs(p.y) > 0.17f) {
            UpdateFactors(p, g.inner, g.outer, factors);
            computePoints.push_back(p);
        }
    }
    std::lock_guard lock(dataMutex);
    // Swapping keeps the lock short whatever the size of the scan, and leaves the old buffer for
    // the next revolution. Points, factors and newScan change under one lock, so a reader cannot
    // get points and factors from different revolutions.
    points.swap(computePoints);
    overridePosX = factors[0];
    overridePosY = factors[1];
    overrideNegX = factors[2];
    overrideNegY = factors[3];
    newScan = true;
}

// Treats the surroundings as two crossing lanes, each inner wide to either side of the centre. A
// point in the lane along y limits a y factor, one in the lane along x an x factor. A point at
// least inner away on both axes lies in a corner and limits nothing.
void SensorLidar::UpdateFactors(DataTypes::Vector3 const& p, double inner, double outer, Factors& factors) {
    double const ax = std::fabs(p.x);
    double const ay = std::fabs(p.y);
    if (!(ax < outer && ay < outer)) {
        return;
    }
    if (ax < inner) {
        // Rises from 0 at inner to 1 at outer: with 0.45 and 0.65, a point at x 0.1, y 0.55 gives
        // 0.5 for +y. The divisor is positive here, because ay is at least inner and below outer.
        double const f = ay < inner ? 0.0 : static_cast<float>((ay - inner) / (outer - inner));
        double& target = p.y > 0.0f ? factors[1] : factors[3];
        target = std::min(target, f);
    }
    if (ay < inner) {
        // The same ramp along x. A point within inner on both axes reaches both blocks and sets
        // one y and one x factor to 0, chosen by its signs; a coordinate of exactly 0 counts as
        // negative.
        double const f = ax < inner ? 0.0 : static_cast<float>((ax - inner) / (outer - inner));
        double& target = p.x > 0.0f ? factors[0] : factors[2];
        target = std::min(target, f);
    }
}

} // namespace Tarvik::Sensors
