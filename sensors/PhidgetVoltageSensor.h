#pragma once
// A Phidgets voltage input that measures the battery. It connects lazily:
// each read while not connected makes one connection attempt, at most five
// after each Init.

#include "sensors/PhidgetChannels.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace Tarvik::Sensors {

class PhidgetVoltageSensor {
public:
    static constexpr int MaxAttempts = 5;

    explicit PhidgetVoltageSensor(std::shared_ptr<Phidget::ILibrary> library = Phidget::DefaultLibrary());
    ~PhidgetVoltageSensor();
    PhidgetVoltageSensor(PhidgetVoltageSensor const&) = delete;
    PhidgetVoltageSensor& operator=(PhidgetVoltageSensor const&) = delete;

    // Stores the hub address and starts the attempt count again; connects nothing. True.
    bool Init(int hubSerial, int hubPort);
    // One connection attempt; blocks up to the attach time-out.
    void Connect();
    // The last voltage (in volts) when connected; otherwise one connection
    // attempt while attempts are left, and 0.0. May block up to the attach
    // time-out: call it from the sensor loop's thread, not the control cycle.
    double GetVoltageMV();
    // The last voltage in volts when connected, else 0.0. Never blocks.
    double GetLastVoltage() const;
    // Connected, or attempts left.
    bool IsRunning() const;

private:
    // One attempt, with connectMutex held.
    void ConnectLocked();

    std::shared_ptr<Phidget::ILibrary> m_Library;
    std::unique_ptr<Phidget::IValueInput> handle;
    int hubSerial{-1};
    int hubPort{-1};
    std::atomic<double> voltage{0.0};
    std::atomic<bool> connected{false};
    int maxAttempts{MaxAttempts};
    std::atomic<int> attempts{0};
    std::mutex connectMutex;
};

} // namespace Tarvik::Sensors
