#include "sensors/ToFSensor.h"

#include "foundation/Log.h"
#include "sensors/SensorThread.h"
#include "sensors/SerialPort.h"
#include "sensors/TextScan.h"

#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <unistd.h>

namespace Tarvik::Sensors {

using Logging::LogLevel;

namespace {

// Longest field kept; longer ones are cut (no number is that long).
constexpr std::size_t MaxFieldLength = 256;
// Sensor distance from the platform centre along its own axis.
constexpr float SensorOffset = 93.5f;

// A decimal integer at the start of the field (after optional white space
// and sign); what follows the digits is not looked at.
bool ReadField(std::string const& field, int32_t& value) {
    char const* p = field.c_str();
    return TextScan::Int(p, 10, value);
}

} // namespace

ToFSensor::ToFSensor() : ToFSensor(Timing{}) {}

ToFSensor::ToFSensor(Timing timing) : m_Timing(timing) { lineFields.reserve(FieldsPerLine + 1); }

ToFSensor::~ToFSensor() {
    if (running) {
        Log::instance()->addInternal(LogLevel::INFO, "ToFSensor %s stopping", name);
    }
    Stop();
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

int ToFSensor::Init(std::string const& sensorName, std::string const& portName) {
    std::lock_guard<std::mutex> lock(dataMutex);
    name = sensorName;
    port = portName;
    return 0;
}

void ToFSensor::Start() {
    StartSelfRunningSensorLoop(thread, running, m_ThreadEnded, m_Stop, [this] { MainLoop(); });
}

void ToFSensor::Stop() {
    StopSensorLoop(thread, running, m_Stop);
}

void ToFSensor::GetData(std::vector<DataTypes::Vector3>& out) {
    std::lock_guard<std::mutex> lock(dataMutex);
    out.reserve(out.size() + cloud.size());
    for (auto const& point : cloud) {
        out.push_back(point / 1000.0f);
    }
}

void ToFSensor::MainLoop() {
    Log* const log = Log::instance();
    auto sleep = [this](std::chrono::milliseconds duration) { m_Stop.WaitFor(duration); };
    std::string portName;
    {
        std::lock_guard<std::mutex> lock(dataMutex);
        portName = port;
    }
    while (!m_Stop.Raised()) {
        fd = -1;
        int const descriptor = portName.empty() ? -1 : OpenSerialPort(portName, "ToF Sensor: ", sleep);
        if (descriptor < 0) {
            log->addInternal(LogLevel::ERROR, "SensorClientToF: ERROR - could not connect on %s!", portName);
            break;
        }
        fd = descriptor;
        log->addInternal(LogLevel::INFO, "SensorClientToF: Connected on port: " + portName);
        if (m_Stop.WaitFor(m_Timing.settle)) {
            break;
        }
        log->addInfo("SensorClientToF: Sensors initialized!");
        running = true;
        // A Stop between the wait and the store must not be lost.
        if (m_Stop.Raised()) {
            running = false;
        }
        bool failed = false;
        while (running) {
            if (!Update()) {
                failed = true;
                break;
            }
        }
        if (!failed) {
            break;
        }
        std::puts("Could not read serial Data. Connected Serial Device probably disconnected.");
        std::puts("Retrying connection in 5s");
        std::fflush(stdout);
        ::close(fd);
        fd = -1;
        currentField.clear();
        lineFields.clear();
        m_FieldCount = 0;
        if (m_Stop.WaitFor(m_Timing.reconnect)) {
            break;
        }
    }
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    running = false;
    m_ThreadEnded = true;
}

bool ToFSensor::Update() {
    // Waits for bytes instead of polling the port, so that an idle array
    // costs no processor time; the wait is short so Stop is seen promptly.
    pollfd entry{fd, POLLIN, 0};
    int const ready = ::poll(&entry, 1, static_cast<int>(m_Timing.readWait.count()));
    if (ready == 0 || (ready < 0 && errno == EINTR)) {
        return true;
    }
    if (ready < 0 || (entry.revents & POLLIN) == 0) {
        return false; // hung up or failed
    }
    char buffer[512];
    ssize_t const count = ::read(fd, buffer, sizeof(buffer));
    if (count < 0 && (errno == EAGAIN || errno == EINTR)) {
        return true;
    }
    if (count <= 0) {
        return false;
    }
    return FeedBytes(buffer, static_cast<std::size_t>(count)) >= 0;
}

int ToFSensor::FeedBytes(char const* data, std::size_t size) {
    int accepted = 0;
    for (std::size_t i = 0; i < size; ++i) {
        char const byte = data[i];
        if (byte == '\n') {
            int const result = EndLine();
            if (result < 0) {
                return -1;
            }
            accepted += result;
        } else if (byte == '\r' || byte == ',') {
            if (!currentField.empty()) {
                if (lineFields.size() <= FieldsPerLine) {
                    lineFields.push_back(std::move(currentField));
                }
                ++m_FieldCount;
                currentField.clear();
            }
        } else if (currentField.size() < MaxFieldLength) {
            currentField.push_back(byte);
        }
    }
    return accepted;
}

int ToFSensor::EndLine() {
    std::size_t const count = m_FieldCount;
    int result = 0;
    if (count == FieldsPerLine) {
        bool const read = parseSensorStringtoDistancArray();
        currentField.clear();
        if (!read) {
            lineFields.clear();
            m_FieldCount = 0;
            return -1;
        }
        distanceArraytoVectorArray();
        localSensorVectorToGlobal();
        vectorArrayToCloud();
        result = 1;
    } else if (count == 1) {
        if (lineFields[0].find("Error") != std::string::npos) {
            Log::instance()->addInternal(LogLevel::ERROR, "ToFSensor: %s", lineFields[0]);
        }
    } else {
        Log::instance()->addInternal(LogLevel::ERROR, "ToFSensor: Vector not inside expected bounds. Size: %d",
                                     static_cast<int>(count));
    }
    lineFields.clear();
    m_FieldCount = 0;
    return result;
}

bool ToFSensor::parseSensorStringtoDistancArray() {
    int32_t identifier = 0;
    if (!ReadField(lineFields[0], identifier)) {
        return false;
    }
    if (identifier < 0 || identifier >= SensorCount) {
        Log::instance()->addInternal(LogLevel::WARN, "ToFSensor: No fitting Sensor identifier. Value: %d", identifier);
        return true;
    }
    for (int i = 0; i < ZonesPerSensor; ++i) {
        int32_t distance = 0;
        if (!ReadField(lineFields[static_cast<std::size_t>(i) + 1], distance)) {
            return false;
        }
        distances[static_cast<std::size_t>(identifier * ZonesPerSensor + i)] = distance;
    }
    return true;
}

void ToFSensor::distanceArraytoVectorArray() {
    float const stepV = fieldOfViewV / ZonesPerRow;
    float const stepH = fieldOfViewH / ZonesPerRow;
    for (int s = 0; s < SensorCount; ++s) {
        for (int r = 0; r < ZonesPerRow; ++r) {
            for (int c = 0; c < ZonesPerRow; ++c) {
                std::size_t const zone = static_cast<std::size_t>(s * ZonesPerSensor + r * ZonesPerRow + c);
                DataTypes::Vector3 vector(static_cast<float>(distances[zone]), 0.0f, 0.0f);
                vector.RotateYDeg(-(fieldOfViewV / 2 - stepV / 2 - static_cast<float>(r) * stepV));
                vector.RotateZDeg(fieldOfViewH / 2 - stepH / 2 - static_cast<float>(c) * stepH);
                zoneVectors[zone] = vector;
            }
        }
    }
}

void ToFSensor::localSensorVectorToGlobal() {
    for (int s = 0; s < SensorCount; ++s) {
        for (int z = 0; z < ZonesPerSensor; ++z) {
            auto& vector = zoneVectors[static_cast<std::size_t>(s * ZonesPerSensor + z)];
            vector.x += SensorOffset;
            vector.RotateZDeg(-45.0f * static_cast<float>(s));
        }
    }
}

void ToFSensor::vectorArrayToCloud() {
    std::vector<DataTypes::Vector3> next(zoneVectors.begin(), zoneVectors.end());
    std::lock_guard<std::mutex> lock(dataMutex);
    cloud.swap(next);
}

} // namespace Tarvik::Sensors
