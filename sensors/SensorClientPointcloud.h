#pragma once
// The client of a network 3D sensor: polls it over TCP with "REQUEST" and
// parses each reply's points (x y z in metres, sensor frame). A reply with
// "3DSTART" replaces the stored cloud; one without adds to it, up to
// MaxPoints points, beyond which the oldest points are dropped.

#include "foundation/Vector3.h"
#include "sensors/SensorPolling.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik::Sensors {

class SensorClientPointcloud {
public:
    using PointList = std::vector<DataTypes::Vector3>;
    static constexpr std::size_t MaxPoints = 40960;

    SensorClientPointcloud() = default;
    ~SensorClientPointcloud();
    SensorClientPointcloud(SensorClientPointcloud const&) = delete;
    SensorClientPointcloud& operator=(SensorClientPointcloud const&) = delete;

    int Init(std::string name, std::string serverAddress, int serverPort);
    // Starts the network loop unless it runs; an ended one is joined first.
    void Start();
    // Ends the loop and waits for its thread.
    void Stop();
    // Appends the stored cloud to `out` (which is not emptied first).
    void GetData(PointList& out);

    // Parses one reply into the given cloud state (the loop's parse step).
    static void ParseReply(char const* text, std::size_t size, PointList& points, DataTypes::Vector3& closestPoint,
                           int& closestDistanceMM);

    bool HasNewData() const;
    int GetClosestDistanceMM() const;
    std::string GetName() const;
    void SetClock(SecondsClock clock) { secondsClock = std::move(clock); }

private:
    void NetworkLoop();

    std::string name;
    std::atomic<bool> running{false};
    std::string serverAddress{"192.168.1.11"};
    int serverPort{50041};
    std::atomic<bool> connected{false};
    mutable std::mutex dataMutex; // points, closestPoint, closestDistanceMM, newData
    PointList points;
    DataTypes::Vector3 closestPoint;
    int closestDistanceMM{0};
    std::thread mainThread;
    bool newData{false};
    SecondsClock secondsClock;
    std::mutex lifecycleMutex;
};

} // namespace Tarvik::Sensors
