#include "sensors/LidarDriver.h"

#include "foundation/Log.h"

namespace Tarvik::Sensors {

namespace {

// Stands in for the vendor driver when the build has none: nothing connects.
class UnavailableLidarDriver final : public ILidarDriver {
public:
    uint32_t connect(std::string const& path, uint32_t, uint32_t) override {
        Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                     "SensorLidar: the lidar driver is not available in this build, cannot open %s",
                                     path);
        return LidarResult::OperationNotSupport;
    }
    bool isConnected() override { return false; }
    uint32_t startMotor() override { return LidarResult::OperationNotSupport; }
    uint32_t startScan(bool, bool, uint32_t, uint16_t*) override { return LidarResult::OperationNotSupport; }
    uint32_t setMotorPWM(uint16_t) override { return LidarResult::OperationNotSupport; }
    uint32_t grabScanDataHq(LidarNode*, std::size_t& count, uint32_t) override {
        count = 0;
        return LidarResult::OperationNotSupport;
    }
    uint32_t ascendScanData(LidarNode*, std::size_t) override { return LidarResult::OperationNotSupport; }
    void stopMotor() override {}
    void disconnect() override {}
};

} // namespace

std::unique_ptr<ILidarDriver> CreateLidarDriver() { return std::make_unique<UnavailableLidarDriver>(); }

} // namespace Tarvik::Sensors
