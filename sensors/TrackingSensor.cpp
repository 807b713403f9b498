/*
 * Polls the guide sensor from its own thread and turns the replies into a steering value. Start
 * runs MainLoop, which opens the port, then in each pass writes the queries, reads what has
 * arrived and hands it to ParseMessage. ParseMessage stores the converted values under dataMutex,
 * and the readers take the same mutex, so they work from the last stored reply without touching
 * the port. GetDirection steers by the branch positions, FindTrack by the field strengths, and
 * both write the same direction member.
 */
#include "sensors/TrackingSensor.h"

#include "foundation/Log.h"
#include "sensors/SensorThread.h"
#include "sensors/SerialPort.h"
#include "sensors/TextScan.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace Tarvik::Sensors {

using Logging::LogLevel;

namespace {

// Reads `count` integers separated by ':' after `prefix`; the number that converted.
int ReadValues(char const* text, std::string_view prefix, int count, int32_t* values) {
    char const* p = text;
    if (!TextScan::Literal(p, prefix)) {
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        // A missing separator ends the count early: "M=1" read for two values gives 1, which
        // callers treat as failure because they compare with the full count.
        if (i > 0 && !TextScan::Literal(p, ":")) {
            return i;
        }
        if (!TextScan::Int(p, 0, values[i])) {
            return i;
        }
    }
    return count;
}

bool StartsWith(std::string const& text, std::string_view prefix) {
    // A text shorter than the prefix compares unequal, so short tokens need no length check.
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The steering value of a branch position.
double Conv(int32_t position) { return ((static_cast<double>(position) + 100.0) / 200.0) * 200.0 - 100.0; }

} // namespace

TrackingSensor::TrackingSensor() : TrackingSensor(Timing{}) {}

TrackingSensor::TrackingSensor(Timing timing, Clock clock) : m_Timing(timing), m_Clock(std::move(clock)) {}

TrackingSensor::~TrackingSensor() {
    // The thread uses fd, so it has to be joined before the descriptor is closed here.
    Stop();
    running = false;
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

int TrackingSensor::Init(std::string const& /*model*/, std::string const& portName) {
    std::lock_guard<std::mutex> lock(dataMutex);
    port = portName;
    return 0;
}

void TrackingSensor::Start() {
    StartSelfRunningSensorLoop(thread, running, m_ThreadEnded, m_Stop, [this] { MainLoop(); });
}

void TrackingSensor::Stop() {
    if (running) {
        Log::instance()->addInternal(LogLevel::INFO, "TrackingSensor %s stopping", name);
    }
    StopSensorLoop(thread, running, m_Stop);
}

void TrackingSensor::MainLoop() {
    Log* const log = Log::instance();
    // Opening the port pauses through the stop signal instead of a plain sleep, so Stop can cut
    // those pauses short.
    auto sleep = [this](std::chrono::milliseconds duration) { m_Stop.WaitFor(duration); };
    if (m_Stop.WaitFor(m_Timing.settle)) {
        m_ThreadEnded = true;
        return;
    }
    std::string portName;
    {
        // The port is copied so that the slow opening runs without the mutex. An Init during the
        // first settle wait still counts for this run; a later one waits for the next Start.
        std::lock_guard<std::mutex> lock(dataMutex);
        portName = port;
    }
    log->addInternal(LogLevel::INFO, "TrackingSensor: %s connecting on %s...", model, portName);
    fd = -1;
    int const descriptor = portName.empty() ? -1 : OpenSerialPort(portName, "TrackingSensor: ", sleep);
    if (descriptor < 0) {
        log->addInternal(LogLevel::ERROR, "TrackingSensor: ERROR - could not connect on %s!", portName);
        m_ThreadEnded = true;
        return;
    }
    fd = descriptor;
    m_Stop.WaitFor(m_Timing.settle);
    pollCount = 0;
    m_WriteFailures = 0;
    m_WriteReported = false;
    if (!m_Stop.Raised()) {
        running = true;
        // A Stop between the check and the store cleared the flag before
        // the request was raised; look again so it is not lost.
        if (m_Stop.Raised()) {
            running = false;
        }
    }
    char buffer[512] = {};
    static constexpr char const* Queries[] = {"?M\r", "?MGT\r", "?MGD\r"};
    while (running) {
        for (char const* query : Queries) {
            if (::write(fd, query, std::strlen(query)) < 0) {
                ReportWriteFailure(errno);
            }
        }
        // Reads at most 511 bytes, leaving room for the terminator that the %s in the log needs. A
        // failed or empty read becomes length 0, which ParseMessage ignores, so the previous
        // values stay.
        ssize_t const count = ::read(fd, buffer, sizeof(buffer) - 1);
        buffer[count > 0 ? count : 0] = '\0';
        ParseMessage(buffer, count > 0 ? static_cast<int>(count) : 0);
        if (++pollCount > 100) {
            if (count > 0) {
                log->addInternal(LogLevel::DEBUG, "Tracking Sensor read %d bytes: %s", static_cast<int>(count), buffer);
            }
            pollCount = 0;
        }
        std::memset(buffer, 0, sizeof(buffer));
        if (m_Stop.WaitFor(m_Timing.poll)) {
            break;
        }
    }
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    log->addInternal(LogLevel::INFO, "TrackingSensor stopped.");
    running = false;
    // Set last, after the port is closed and running is cleared, so a Start that sees it joins a
    // thread with no work left.
    m_ThreadEnded = true;
}

void TrackingSensor::ReportWriteFailure(int error) {
    // A dead port fails every write of every pass: the first failure is
    // logged, the following ones are counted and reported once a period.
    auto const now = m_Clock();
    if (!m_WriteReported) {
        Log::instance()->addInternal(LogLevel::ERROR, "TrackingSensor: Failed to send part 1 of message: %s",
                                     std::strerror(error));
        m_WriteReported = true;
        m_LastWriteReport = now;
        return;
    }
    ++m_WriteFailures;
    // The count includes the current failure but not the one logged at first. A lone failure long
    // after the last report is therefore reported at once, with a count of 1.
    if (now - m_LastWriteReport >= m_Timing.writeErrorReport) {
        Log::instance()->addInternal(LogLevel::ERROR,
                                     "TrackingSensor: Failed to send part 1 of message: %s (%d failed writes since "
                                     "the last report)",
                                     std::strerror(error), m_WriteFailures);
        m_WriteFailures = 0;
        m_LastWriteReport = now;
    }
}

int TrackingSensor::ParseMessage(char const* text, int length) {
    if (text == nullptr || length <= 0) {
        return 0;
    }
    std::string all(text, static_cast<std::size_t>(length));
    // Cuts the text at the first NUL byte, if there is one.
    all.resize(std::strlen(all.c_str()));
    std::size_t start = 0;
    while (start <= all.size()) {
        // Each reply follows the echo of its query, so splitting at '?' puts both into one token:
        // "?M\rM=1:0\r" gives "M\rM=1:0\r" and sets markers to true and false. Unrecognised tokens
        // are skipped, while a recognised one that does not convert ends the call and keeps what
        // earlier tokens stored.
        std::size_t end = all.find('?', start);
        if (end == std::string::npos) {
            end = all.size();
        }
        std::string const token = all.substr(start, end - start);
        start = end + 1;
        if (token.empty()) {
            continue;
        }
        int32_t values[16] = {};
        if (StartsWith(token, "MGD\rMGD")) {
            if (ReadValues(token.c_str(), "MGD\rMGD=", 1, values) != 1) {
                return -1;
            }
            std::lock_guard<std::mutex> lock(dataMutex);
            trackFound = values[0] != 0;
        } else if (StartsWith(token, "M\rM")) {
            if (ReadValues(token.c_str(), "M\rM=", 2, values) != 2) {
                return -1;
            }
            std::lock_guard<std::mutex> lock(dataMutex);
            markers = {values[0] != 0, values[1] != 0};
        } else if (StartsWith(token, "MGT\rMGT")) {
            if (ReadValues(token.c_str(), "MGT\rMGT=", 3, values) != 3) {
                return -1;
            }
            // The lock covers one reply at a time: both positions change together, but a reader
            // may see them beside an older found flag.
            std::lock_guard<std::mutex> lock(dataMutex);
            leftTrack = values[0];
            rightTrack = values[1];
        } else if (StartsWith(token, "MZ\rMZ")) {
            if (ReadValues(token.c_str(), "MZ\rMZ=", 16, values) != 16) {
                return -1;
            }
            std::lock_guard<std::mutex> lock(dataMutex);
            std::copy(std::begin(values), std::end(values), fieldStrengths.begin());
        }
    }
    return 0;
}

bool TrackingSensor::GetTargetFound() {
    std::lock_guard<std::mutex> lock(dataMutex);
    return trackFound;
}

std::pair<bool, bool> TrackingSensor::GetMarkerFound() {
    std::lock_guard<std::mutex> lock(dataMutex);
    return markers;
}

double TrackingSensor::GetDirection() {
    std::lock_guard<std::mutex> lock(dataMutex);
    // ComputeDirection relies on the caller holding dataMutex. It may also change forkSeen and
    // trackMode, so this getter has side effects.
    ComputeDirection();
    return direction;
}

void TrackingSensor::ComputeDirection() {
    // Widened to 64 bits because the difference of two extreme 32-bit positions would overflow.
    int64_t const difference = int64_t{leftTrack} - int64_t{rightTrack};
    int32_t const mode = trackMode.load();
    // A fork is left in two steps. Left 30 and right 5 differ by 25 and set forkSeen; later 12 and
    // 9 differ by 3, which clears it and selects mode 2 for the next call. Differences from 5 to
    // 20 change nothing, and a small one before the branches part does not end the chosen mode.
    auto forkTest = [&] {
        if (difference > 20 || difference < -20) {
            forkSeen = true;
        } else if (difference >= -4 && difference <= 4 && forkSeen) {
            forkSeen = false;
            trackMode = 2;
        }
    };
    switch (mode) {
    case 2:
        // Right -10 and left 25 steer by -10; on equal distances the left branch wins.
        direction = std::llabs(rightTrack) < std::llabs(leftTrack) ? Conv(rightTrack) : Conv(leftTrack);
        break;
    case 1:
        direction = Conv(leftTrack);
        forkTest();
        break;
    case 0:
        direction = Conv(rightTrack);
        forkTest();
        break;
    default:
        break;
    }
}

int TrackingSensor::FindTrack() {
    std::lock_guard<std::mutex> lock(dataMutex);
    int index = -1;
    int32_t largest = std::numeric_limits<int32_t>::min();
    for (int i = 0; i < 16; ++i) {
        // The strict comparison keeps the first of equal fields. The index stays -1 only if all
        // sixteen hold the smallest int32_t.
        if (fieldStrengths[i] > largest) {
            largest = fieldStrengths[i];
            index = i;
        }
    }
    trackFound = largest > 30;
    if (index >= 0) {
        // Index 0 gives -100, 8 gives 0 and 15 gives 87.5. This happens even when the strongest
        // field is 30 or less, so callers need trackFound to tell whether the direction means
        // tape.
        direction = index * 200.0 / 16.0 - 100.0;
    }
    return index;
}

} // namespace Tarvik::Sensors
