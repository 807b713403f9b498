#pragma once
// The display client: it talks to the display program on the same computer,
// hands it the operator messages, the motion mode and the error state, and
// reads back the battery voltage.

#include "sensors/StopSignal.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace Tarvik::Sensors {

class SensorClientDisplay {
public:
    // Whole seconds of the wall clock; tests drive their own.
    using SecondsClock = std::function<int64_t()>;
    // Gives the operator message to send, false when there is none.
    using MessageSource = std::function<bool(std::string*)>;

    static constexpr int DefaultPort = 50042;

    // Without a message source the system state's operator message queue is asked.
    SensorClientDisplay();
    explicit SensorClientDisplay(SecondsClock clock, MessageSource messages = {});
    ~SensorClientDisplay();
    SensorClientDisplay(SensorClientDisplay const&) = delete;
    SensorClientDisplay& operator=(SensorClientDisplay const&) = delete;

    // Stores the name and the display program's address. Always 0.
    int Init(std::string const& name, std::string const& address, int port);
    void Start();
    void Stop();
    void SetErrorState(std::string text);
    void SetMotionMode(std::string text);
    // Battery voltage in millivolts from the last reply; -1 before the loop ran.
    int32_t GetVoltageMV();
    // The number after the voltage in the last reply.
    int32_t GetSecondValue();
    // Reads "DisplaySTART <mV> <n> DisplayEND"; a number not read is stored as 0. Always 0.
    int ParseMessage(char const* text, int length);
    bool IsConnected() const { return connected.load(); }

private:
    void MainLoop();

    std::string name{"DisplayClient"};
    std::atomic<bool> running{false};
    std::string serverAddress{"127.0.0.1"};
    int32_t serverPort{DefaultPort};
    std::atomic<bool> connected{false};
    std::mutex dataMutex;
    std::mutex textMutex;
    std::string errorState{"na"};
    std::string motionMode{"na"};
    int32_t voltageMV{-1};
    int32_t secondValue{-1};
    std::thread mainThread;

    SecondsClock m_Clock;
    MessageSource m_Messages;
    StopSignal m_Stop;
};

} // namespace Tarvik::Sensors
