#pragma once
// The magnetic guide sensor (RoboteQ MGS1600) on a serial port. A polling
// thread queries it about twenty times a second for the marker flags, the
// positions of the left and right tape branches and whether tape is found;
// the readers turn the tape position into a steering value from -100 to +100.

#include "sensors/StopSignal.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace Tarvik::Sensors {

class TrackingSensor {
public:
    // The pauses of the polling thread and the period of the report of
    // failing writes; tests shorten them.
    struct Timing {
        std::chrono::milliseconds settle{200};    // before connecting and after the port is set up
        std::chrono::milliseconds portPause{100}; // the pauses while the port is opened
        std::chrono::milliseconds poll{50};       // between polling passes
        std::chrono::seconds writeErrorReport{10};
    };
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    TrackingSensor();
    explicit TrackingSensor(Timing timing, Clock clock = std::chrono::steady_clock::now);
    ~TrackingSensor();
    TrackingSensor(TrackingSensor const&) = delete;
    TrackingSensor& operator=(TrackingSensor const&) = delete;

    // Stores the port; the model text is not kept. Always 0.
    int Init(std::string const& model, std::string const& port);
    // Starts the polling thread unless the sensor runs or its thread is
    // still busy; a thread that ended by itself is joined first.
    void Start();
    // Ends polling and joins the thread; the thread closes the port.
    void Stop();
    // True from a successful port set-up until Stop or the end of the loop.
    bool IsRunning() const { return running.load(); }

    bool GetTargetFound();
    // Updates the steering value from the branch positions and the track
    // mode (and leaves a fork once the branches merge again); returns it.
    double GetDirection();
    std::pair<bool, bool> GetMarkerFound();
    // The index (0..15) of the strongest field, which also sets the
    // direction and whether tape is found.
    int FindTrack();
    // Reads the device's replies from at most `length` bytes: 0 when every
    // recognised reply converted, -1 at the first that did not.
    int ParseMessage(char const* text, int length);

    // 0 follow the right branch, 1 the left one, 2 the one nearer the
    // centre; the track-follow mission writes 0 or 1 at a marker.
    std::atomic<int32_t> trackMode{2};

private:
    void MainLoop();
    void ComputeDirection();
    void ReportWriteFailure(int error);

    std::string name{"TrackingSensor"};
    std::string model{"na"};
    std::atomic<bool> running{false};
    std::string port;
    int fd{-1};
    std::mutex dataMutex;
    std::array<int32_t, 16> fieldStrengths{};
    double direction{0.0};
    bool trackFound{false};
    int32_t leftTrack{0};
    int32_t rightTrack{0};
    std::pair<bool, bool> markers{false, false};
    bool forkSeen{false};
    int32_t pollCount{0};
    std::thread thread;

    Timing m_Timing;
    Clock m_Clock;
    StopSignal m_Stop;
    std::atomic<bool> m_ThreadEnded{false};
    // Failed writes not yet reported, and when the last report was made.
    int m_WriteFailures{0};
    std::chrono::steady_clock::time_point m_LastWriteReport{};
    bool m_WriteReported{false};
};

} // namespace Tarvik::Sensors
