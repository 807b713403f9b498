#pragma once
// The client of a network contour sensor: polls it over TCP with "REQUEST",
// parses each reply's 2D points (sensor frame, metres) and keeps the latest
// contour and its nearest point for the control cycle. In simulation mode the
// same object casts 1000 rays from the platform pose into a map of wall
// segments instead, with range noise proportional to the distance, and
// publishes the hits just as a received contour.

#include "foundation/Line.h"
#include "foundation/Pose.h"
#include "foundation/Vector3.h"
#include "sensors/SensorPolling.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik::Sensors {

// Standard normal variates by the polar method, two per draw, from uniform
// values built of two 32-bit outputs of the generator.
class PolarNormal {
public:
    void Configure(double mean, double deviation);
    double operator()(std::mt19937& generator);

private:
    double m_Mean{0.0};
    double m_Deviation{1.0};
    bool m_HasCached{false};
    double m_Cached{0.0};
};

class SensorClientContour {
public:
    using PointList = std::vector<DataTypes::Vector3>;
    using Factors = std::array<double, 4>;
    using MeasuredTime = std::chrono::steady_clock::time_point;
    static constexpr int NoDistance = 2147483647;

    SensorClientContour();
    ~SensorClientContour();
    SensorClientContour(SensorClientContour const&) = delete;
    SensorClientContour& operator=(SensorClientContour const&) = delete;

    // Stores the settings; in simulation mode loads the wall map. Returns 0.
    int Init(std::string name, std::string serverAddress, int serverPort, bool simulated, std::string mapName);
    // Starts the network or simulation loop unless it runs; an ended one is joined first.
    void Start();
    // Ends the loop and waits for its thread.
    void Stop();
    // After Stop: waits for the simulation loop, which ends within one pause.
    // A running client, and the network loop, are left alone.
    void WaitForStop();
    // The platform pose the simulation casts its next scan from, given at `now`.
    void UpdatePose(DataTypes::Pose const& pose, MeasuredTime now = MeasuredTime::clock::now());
    // While running: a contour not yet taken replaces `out` and sets `isNew`;
    // otherwise `isNew` false and `out` untouched. Not running: neither is
    // changed. Always four times 1.0: the contour never limits the speed.
    Factors GetData(PointList& out, bool& isNew);
    // GetData, and with a new contour `measured` takes the time it was
    // measured at: in simulation the time its pose was given (UpdatePose),
    // from the network the time its reply arrived.
    Factors GetData(PointList& out, bool& isNew, MeasuredTime& measured);

    // 0 loaded, 2 not found (or a name leaving the maps folder), 3 not XML, 4 no Map root.
    int LoadSimMap(std::string const& mapName);
    // The disturbed hit point (along the line of sight from the pose).
    DataTypes::Vector3 AddNoise(DataTypes::Vector3 const& p);
    // One simulated scan from the current pose into `out` (the simulation's step).
    void CastRays(PointList& out, DataTypes::Vector3& closest);

    // Parses one reply into the given contour state (the loop's parse step).
    static void ParseReply(char const* text, std::size_t size, PointList& points, DataTypes::Vector3& closestPoint,
                           int& closestDistanceMM, std::string& debugDepth);

    bool IsSimulated() const { return simulated.load(); }
    bool HasNewData() const;
    int GetClosestDistanceMM() const;
    std::string GetDebugDepth() const;
    std::string GetName() const;
    std::filesystem::path GetMapFile() const;
    std::size_t GetWallCount() const;
    // Replaces the wall-clock seconds of the network loop (tests).
    void SetClock(SecondsClock clock) { secondsClock = std::move(clock); }

private:
    void NetworkLoop();
    void SimulationLoop();
    void JoinThreads();

    std::atomic<bool> connected{false};
    mutable std::mutex dataMutex; // points, closest, newData, pose, debugDepth, walls
    PointList points;
    DataTypes::Vector3 closestPoint;
    int closestDistanceMM{NoDistance};
    std::thread mainThread;
    bool newData{false};
    // When the contour in `points` was measured.
    MeasuredTime measuredAt{};
    DataTypes::Pose pose;
    MeasuredTime poseTime{};
    std::atomic<bool> simulated{false};
    std::thread simulationThread;
    std::string debugDepth;
    std::vector<DataTypes::Line> walls;
    uint64_t wallsVersion{0};
    std::filesystem::path mapFile;
    std::mt19937 generator; // default seed 5489: the noise repeats from every construction
    PolarNormal noiseDistribution;
    std::string name{"ContourClient"};
    std::atomic<bool> running{false};
    std::string serverAddress{"192.168.1.10"};
    int serverPort{50040};
    SecondsClock secondsClock;
    std::mutex lifecycleMutex;
    std::atomic<bool> threadActive{false};
    // The simulation thread's own copies, so a scan is cast outside dataMutex.
    std::vector<DataTypes::Line> simWalls;
    uint64_t simWallsVersion{~uint64_t{0}};
    PointList simPoints;
    DataTypes::Pose simPose;
    MeasuredTime simPoseTime{};
};

} // namespace Tarvik::Sensors
