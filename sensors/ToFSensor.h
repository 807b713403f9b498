#pragma once
// A ring of six multizone time-of-flight sensors on one serial port. Each
// line from the array is a sensor number and its 64 zone distances; every
// line rebuilds the platform's point cloud from the newest distances of all
// sensors.

#include "foundation/Vector3.h"
#include "sensors/StopSignal.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik::Sensors {

class ToFSensor {
public:
    // The pauses of the reading thread; tests shorten them.
    struct Timing {
        std::chrono::milliseconds settle{15000};   // after the port opened, before reading
        std::chrono::milliseconds portPause{100};  // the pauses while the port is opened
        std::chrono::milliseconds readWait{100};   // longest wait for bytes before looking at Stop
        std::chrono::milliseconds reconnect{5000}; // after the device stopped answering sensibly
    };

    static constexpr int SensorCount = 6;
    static constexpr int ZonesPerSensor = 64;
    static constexpr int ZonesPerRow = 8;
    static constexpr int FieldsPerLine = 1 + ZonesPerSensor;

    ToFSensor();
    explicit ToFSensor(Timing timing);
    ~ToFSensor();
    ToFSensor(ToFSensor const&) = delete;
    ToFSensor& operator=(ToFSensor const&) = delete;

    // Stores the name and the port. Always 0.
    int Init(std::string const& name, std::string const& port);
    // Starts the reading thread unless it runs; a thread that ended by
    // itself is joined first.
    void Start();
    // Ends reading and joins the thread.
    void Stop();
    // Appends the newest cloud, in metres in the platform frame, to `out`.
    void GetData(std::vector<DataTypes::Vector3>& out);

    // Hands received bytes to the line reader: the number of data lines
    // accepted, or -1 when a data line held a field that is not a number
    // (the bytes after it are not read).
    int FeedBytes(char const* data, std::size_t size);

private:
    void MainLoop();
    // Waits for and reads what the port holds; false when the device failed.
    bool Update();
    // One ended line: 1 for an accepted data line, 0 for another, -1 for a
    // data line that did not read.
    int EndLine();
    bool parseSensorStringtoDistancArray();
    void distanceArraytoVectorArray();
    void localSensorVectorToGlobal();
    void vectorArrayToCloud();

    std::string name{"ToFClient"};
    std::atomic<bool> running{false};
    std::string currentField;
    std::vector<std::string> lineFields;
    std::size_t m_FieldCount{0}; // fields of the current line, also those not kept
    std::array<int32_t, SensorCount * ZonesPerSensor> distances{};
    std::array<DataTypes::Vector3, SensorCount * ZonesPerSensor> zoneVectors{};
    float fieldOfViewH{45.0f};
    float fieldOfViewV{45.0f};
    std::string port;
    int fd{-1};
    std::mutex dataMutex;
    std::vector<DataTypes::Vector3> cloud;
    std::thread thread;

    Timing m_Timing;
    StopSignal m_Stop;
    std::atomic<bool> m_ThreadEnded{false};
};

} // namespace Tarvik::Sensors
