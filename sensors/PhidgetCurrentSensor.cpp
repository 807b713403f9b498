/*
 * Opens one current input and keeps the last value its change handler delivered. The handle is
 * created only in the constructor, so after Close, or after a failed creation, Init returns false
 * and a new object is needed.
 */
#include "sensors/PhidgetCurrentSensor.h"

#include "foundation/Log.h"

namespace Tarvik::Sensors {

using Logging::LogLevel;

PhidgetCurrentSensor::PhidgetCurrentSensor(std::shared_ptr<Phidget::ILibrary> library) : m_Library(std::move(library)) {
    if (m_Library->CreateCurrentInput(handle) != Phidget::Ok) {
        handle.reset();
    }
}

PhidgetCurrentSensor::~PhidgetCurrentSensor() { Close(); }

bool PhidgetCurrentSensor::Init(int serial, int port) {
    Log* const log = Log::instance();
    hubSerial = serial;
    hubPort = port;
    if (hubSerial < 0 || hubPort < 0) {
        log->addInfo("PhidgetCurrentSensor: No hubID or port# found in configfile. Trying autoconnect...");
    } else {
        log->addInternal(LogLevel::INFO, "PhidgetCurrentSensor: Connecting to hub #%i on port %i ", hubSerial, hubPort);
    }
    bool attached = false;
    if (handle) {
        // Set before the channel opens, so that a change reported during the attach is not missed.
        // The handler stores into an atomic, which GetSensorReading loads without a lock.
        handle->SetOnChangeHandler([this](double value) { current = value; });
        attached = Phidget::OpenAddressed(*handle, hubSerial, hubPort) == Phidget::Ok;
    }
    if (!attached) {
        log->addError("PhidgetCurrentSensor: Failed to initialize current sensor!");
        return false;
    }
    log->addInfo("PhidgetCurrentSensor: Current sensor connected");
    return true;
}

void PhidgetCurrentSensor::Close() {
    if (handle) {
        handle->Close();
        handle.reset();
    }
}

} // namespace Tarvik::Sensors
