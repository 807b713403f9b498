#pragma once
// The seam between the lidar and the laser scanner's vendor driver: exactly
// the driver calls the lidar makes, the measurement node the driver delivers
// and the driver's result codes. The vendor library is not part of every
// build; without it CreateLidarDriver returns a driver whose connect fails
// with a "not available" message, so a configured lidar never delivers.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Tarvik::Sensors {

// Result codes of the driver: bit 31 clear means success.
namespace LidarResult {
constexpr uint32_t Ok = 0;
constexpr uint32_t InvalidData = 0x80008000u;
constexpr uint32_t OperationFail = 0x80008001u;
constexpr uint32_t OperationTimeout = 0x80008002u;
constexpr uint32_t OperationStop = 0x80008003u;
constexpr uint32_t OperationNotSupport = 0x80008004u;
constexpr uint32_t FormatNotSupport = 0x80008005u;
constexpr uint32_t InsufficientMemory = 0x80008006u;
constexpr uint32_t OperationAborted = 0x80008007u;
constexpr uint32_t NotFound = 0x80008008u;
constexpr uint32_t Reconnecting = 0x80008009u;
} // namespace LidarResult

// One high-quality measurement: angle in units of 90/16384 degrees,
// distance in quarter millimetres (0: no echo).
struct LidarNode {
    uint16_t angle_z_q14{0};
    uint32_t dist_mm_q2{0};
    uint8_t quality{0};
    uint8_t flag{0};
};

// The serial-port driver of the scanner. Stop may call stopMotor and
// disconnect from another thread while the scan thread waits in
// grabScanDataHq: implementations make these calls safe against each other.
class ILidarDriver {
public:
    virtual ~ILidarDriver() = default;
    virtual uint32_t connect(std::string const& path, uint32_t baudrate, uint32_t flag) = 0;
    virtual bool isConnected() = 0;
    virtual uint32_t startMotor() = 0;
    virtual uint32_t startScan(bool force, bool useTypicalScan, uint32_t options, uint16_t* usedScanMode) = 0;
    virtual uint32_t setMotorPWM(uint16_t pwm) = 0;
    // In: `count` is the capacity of `nodes`; out: the nodes of one revolution.
    virtual uint32_t grabScanDataHq(LidarNode* nodes, std::size_t& count, uint32_t timeoutMs) = 0;
    virtual uint32_t ascendScanData(LidarNode* nodes, std::size_t count) = 0;
    virtual void stopMotor() = 0;
    virtual void disconnect() = 0;
};

// The driver of this build: the vendor driver when it is linked in, else one
// that reports "not available" on every connect.
std::unique_ptr<ILidarDriver> CreateLidarDriver();

} // namespace Tarvik::Sensors
