#pragma once
// A 2D laser scanner on a serial port. Its own thread connects (searching the
// usual ports when the configured one fails), starts the motor and the scan
// and turns each revolution into points in the platform frame, with the
// mounting pose applied and blind sectors, the distance window and the
// platform's own footprint removed. From the same points it computes four
// speed factors (+x, +y, -x, -y) that slow and stop the platform near an
// obstacle. The control cycle takes the newest scan with GetLatestScan.

#include "foundation/Vector3.h"
#include "sensors/LidarDriver.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Tarvik::Sensors {

struct LidarConfiguration {
    std::string name{"lidar"};
    std::string comPort;
    int32_t scanMode{-1};
    float mountAngle{0.0f}; // degrees
    float xShift{0.0f};     // m
    float yShift{0.0f};
    float zShift{0.0f};
    float rangeLow{0.0f}; // m
    float rangeHigh{0.0f};
    int32_t motorPwm{300};
    std::vector<std::pair<float, float>> blindness; // [low, high], degrees
};

class SensorLidar {
public:
    using PointList = std::vector<DataTypes::Vector3>;
    using Factors = std::array<double, 4>;
    static constexpr std::size_t MaxNodes = 8192;

    explicit SensorLidar(std::unique_ptr<ILidarDriver> driver = CreateLidarDriver());
    ~SensorLidar();
    SensorLidar(SensorLidar const&) = delete;
    SensorLidar& operator=(SensorLidar const&) = delete;

    // Replaces the driver; only while no scan thread runs (tests, set-up).
    void SetDriver(std::unique_ptr<ILidarDriver> driver);

    // Takes the configuration; connects nothing. Always true.
    bool Init(LidarConfiguration configuration);
    // Starts the scan thread unless one is active; an ended one is joined first.
    void Start();
    // Ends the scan: motor off, disconnected, thread joined.
    int Stop();

    // {outer, inner} in metres.
    void SetSafetyDistance(std::array<float, 2> const& distances);
    float GetInnerSafetyRadius() const;
    double GetOuterSafetyRadius() const;

    // A revolution not yet taken replaces `out` and sets `isNew`; otherwise
    // `isNew` is false and `out` untouched. The factors of the latest
    // revolution every time.
    Factors GetLatestScan(PointList& out, bool& isNew);

    void GetComPort(std::string& out) const;
    std::array<float, 2> GetSensorRange() const;
    // What the lidar runs with now (the port may come from the port search).
    LidarConfiguration GetConfiguration() const;
    int32_t GetLoopPauseMs() const { return loopPauseMs.load(); }
    std::string GetName() const;

    // True for a success code; otherwise false with the code's text.
    static bool TranslateErrorCode(uint32_t code, std::string& text);

    // Turns one revolution into points and factors (the scan thread's step;
    // one thread at a time).
    void ComputePoints(LidarNode const* nodes, std::size_t count);

    bool IsRunning() const { return running.load(); }
    std::atomic<bool> pointsReady{false};

private:
    static void ThreadMainLoop(SensorLidar* self) { self->MainLoop(); }
    void MainLoop();
    int Connect();
    struct Geometry {
        float rangeLow, rangeHigh, mountAngle, xShift, yShift, zShift;
        double inner, outer;
    };
    static void UpdateFactors(DataTypes::Vector3 const& p, double inner, double outer, Factors& factors);

    std::mutex lifecycleMutex; // Start and Stop against each other
    std::thread mainThread;
    mutable std::mutex dataMutex; // points, newScan, factors, configuration
    std::string comPort;
    float mountAngle{0.0f};
    float xShift{0.0f};
    float yShift{0.0f};
    float zShift{0.0f};
    std::atomic<int32_t> loopPauseMs{20};
    std::unique_ptr<ILidarDriver> driver;
    float rangeLow{0.0f};
    float rangeHigh{0.0f};
    std::unique_ptr<LidarNode[]> nodes;
    std::size_t nodeCount{MaxNodes};
    PointList points;
    std::vector<std::pair<float, float>> blindness;
    int32_t motorPwm{300};
    int32_t scanMode{0};
    bool newScan{false};
    double outerDistance{0.0};
    double innerDistance{0.0};
    double overridePosX{0.0};
    double overridePosY{0.0};
    double overrideNegX{0.0};
    double overrideNegY{0.0};
    std::string name{"LidarSensor"};
    std::atomic<bool> running{false};
    std::atomic<bool> threadActive{false};
    // The computing thread's own lists: the next revolution's points, the blind sectors.
    PointList computePoints;
    std::vector<std::pair<float, float>> computeBlindness;
};

} // namespace Tarvik::Sensors
