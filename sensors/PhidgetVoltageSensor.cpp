/*
 * Measures a voltage through a channel that is connected on demand by the reads themselves.
 * GetVoltageMV and Connect take connectMutex and may block in the attach, while GetLastVoltage and
 * IsRunning read only atomics and the fixed limit. Once the attempts are used up, reads return 0.0
 * at once until Init resets the count.
 */
#include "sensors/PhidgetVoltageSensor.h"

#include "foundation/Log.h"

namespace Tarvik::Sensors {

using Logging::LogLevel;

PhidgetVoltageSensor::PhidgetVoltageSensor(std::shared_ptr<Phidget::ILibrary> library)
    : m_Library(std::move(library)) {}

PhidgetVoltageSensor::~PhidgetVoltageSensor() {
    std::lock_guard<std::mutex> lock(connectMutex);
    if (handle) {
        handle->Close();
    }
}

bool PhidgetVoltageSensor::Init(int serial, int port) {
    std::lock_guard<std::mutex> lock(connectMutex);
    hubSerial = serial;
    hubPort = port;
    connected = false;
    attempts = 0;
    return true;
}

void PhidgetVoltageSensor::Connect() {
    std::lock_guard<std::mutex> lock(connectMutex);
    ConnectLocked();
}

void PhidgetVoltageSensor::ConnectLocked() {
    Log::instance()->addInternal(LogLevel::INFO, "PhidgetVoltagSensor: Trying to connect... Attempt %d/%d",
                                 attempts.load(), maxAttempts);
    // The handle of an earlier attempt is released before the next one.
    if (handle) {
        handle->Close();
        handle.reset();
    }
    bool attached = false;
    if (m_Library->CreateVoltageInput(handle) == Phidget::Ok && handle) {
        // Writes the atomic without connectMutex, which is held by the attempt during the attach
        // wait.
        handle->SetOnChangeHandler([this](double value) { voltage = value; });
        attached = Phidget::OpenAddressed(*handle, hubSerial, hubPort) == Phidget::Ok;
    }
    ++attempts;
    connected = attached;
}

double PhidgetVoltageSensor::GetVoltageMV() {
    std::lock_guard<std::mutex> lock(connectMutex);
    if (connected) {
        return voltage.load();
    }
    // The call that makes an attempt returns 0.0 even if it succeeds; the next call gives the
    // voltage. With five failures attempts goes from 0 to 5, and the sixth call no longer tries.
    if (attempts < maxAttempts) {
        ConnectLocked();
    }
    return 0.0;
}

double PhidgetVoltageSensor::GetLastVoltage() const { return connected ? voltage.load() : 0.0; }

bool PhidgetVoltageSensor::IsRunning() const { return connected || attempts < maxAttempts; }

} // namespace Tarvik::Sensors
