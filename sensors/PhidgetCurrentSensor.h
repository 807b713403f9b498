#pragma once
// A Phidgets current input on a VINT hub; it keeps the last current the
// device reported.

#include "sensors/PhidgetChannels.h"

#include <atomic>
#include <memory>

namespace Tarvik::Sensors {

class PhidgetCurrentSensor {
public:
    // Creates the channel handle; nothing is opened.
    explicit PhidgetCurrentSensor(std::shared_ptr<Phidget::ILibrary> library = Phidget::DefaultLibrary());
    ~PhidgetCurrentSensor();
    PhidgetCurrentSensor(PhidgetCurrentSensor const&) = delete;
    PhidgetCurrentSensor& operator=(PhidgetCurrentSensor const&) = delete;

    // Opens the channel on the hub's port (both negative or either: the first
    // current input found); true when it attached. Blocks up to the attach time-out.
    bool Init(int hubSerial, int hubPort);
    void Start() {}
    // Closes the channel and deletes the handle.
    void Close();
    double GetSensorReading() const { return current.load(); }

private:
    std::shared_ptr<Phidget::ILibrary> m_Library;
    std::unique_ptr<Phidget::IValueInput> handle;
    int hubPort{-1};
    int hubSerial{-1};
    std::atomic<double> current{0.0};
};

} // namespace Tarvik::Sensors
