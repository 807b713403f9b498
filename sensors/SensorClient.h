#pragma once
// The generic sensor client: it polls a sensor box on the platform's network
// for sonar distances, the supply voltage and current and a contour, and
// tells the box the platform's motion mode and error state. It configures
// its sonars from the platform file's Sensors section.

#include "foundation/Vector3.h"
#include "sensors/StopSignal.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik::Sensors {

class SensorClient {
public:
    // Whole seconds of the wall clock; tests drive their own.
    using SecondsClock = std::function<int64_t()>;

    // What the last replies reported.
    struct Readings {
        std::vector<int32_t> distances;
        std::vector<DataTypes::Vector3> positions;
        int32_t voltage{-1};
        int32_t current{-1};
        int32_t closestDistance{-1};
        DataTypes::Vector3 closestPosition;
        std::vector<DataTypes::Vector3> contour;
    };

    static constexpr char const* DefaultAddress = "192.168.1.20";
    static constexpr int DefaultPort = 50040;

    SensorClient();
    explicit SensorClient(SecondsClock clock);
    ~SensorClient();
    SensorClient(SensorClient const&) = delete;
    SensorClient& operator=(SensorClient const&) = delete;

    // Reads the sonars of the platform file: 0, or 2 (no file), 3 (not
    // valid XML), 4 (no MobilePlatform element), each a serious failure.
    int Init(std::string const& platformName);
    // The sensor box's address; the defaults until a caller sets it.
    void SetServer(std::string const& address, int port);
    void Start();
    void Stop();
    void SetErrorState(std::string text);
    void SetMotionMode(std::string text);
    // The smallest sonar distance and its position.
    void FindClosest();
    // Reads one reply (at most its first 2048 bytes). Always 0.
    int ParseMessage(char const* text, int length);

    Readings GetReadings();
    // One reply format per configured hub port of a known type.
    std::vector<std::string> GetPortFormats();
    bool IsConnected() const { return connected.load(); }

private:
    void MainLoop();
    void FindClosestLocked();

    std::string name{"GenericSensorClient"};
    std::atomic<bool> running{false};
    std::vector<std::string> portFormats;
    std::vector<int32_t> distances;
    std::vector<DataTypes::Vector3> positions;
    std::string serverAddress{DefaultAddress};
    int32_t serverPort{DefaultPort};
    std::atomic<bool> connected{false};
    std::mutex dataMutex;
    std::mutex textMutex;
    std::string errorState{"na"};
    std::string motionMode{"na"};
    int32_t voltage{-1};
    int32_t current{-1};
    int32_t closestDistance{-1};
    DataTypes::Vector3 closestPosition;
    std::vector<DataTypes::Vector3> contour;
    std::thread mainThread;

    SecondsClock m_Clock;
    StopSignal m_Stop;
};

} // namespace Tarvik::Sensors
