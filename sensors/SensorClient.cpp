/*
 * Polls a sensor box and keeps its latest readings for other threads. Init derives the sonar count
 * from the platform file, and Start runs MainLoop on a thread, which hands the request text,
 * parser and clock to RunRequestLoop. Each reply goes through ParseMessage into the members that
 * GetReadings copies out. dataMutex guards configuration and readings, textMutex the server
 * address and the texts sent; neither is held during network calls.
 */
#include "sensors/SensorClient.h"

#include "state/PlatformFileLoad.h"
#include "foundation/Log.h"
#include "sensors/RequestLoop.h"
#include "sensors/SensorThread.h"
#include "sensors/TextScan.h"

#include <chrono>
#include <cstring>
#include <tinyxml2.h>

namespace Tarvik::Sensors {

using Logging::LogLevel;

namespace {

constexpr std::size_t ReceiveSize = 8192;
constexpr std::size_t ParsedSize = 2048;

int64_t WallClockSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool StartsWith(std::string const& text, std::string_view prefix) {
    // A text shorter than the prefix simply compares unequal, so no length test is needed.
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

SensorClient::SensorClient() : SensorClient(WallClockSeconds) {}

SensorClient::SensorClient(SecondsClock clock) : m_Clock(std::move(clock)) {}

SensorClient::~SensorClient() {
    // The thread uses the members of this object, so it has to end before they are destroyed.
    StopSensorLoop(mainThread, running, m_Stop);
}

int SensorClient::Init(std::string const& platformName) {
    Log::addInfo("SensorClient::Init()");
    tinyxml2::XMLDocument document;
    LoadedPlatformFile const loaded = LoadPlatformFile(platformName, "SensorMaster", document);
    // A failed load returns before anything is stored, so the earlier configuration stays in
    // place.
    if (loaded.result != PlatformFileLoaded) {
        return loaded.result;
    }
    tinyxml2::XMLElement const* platform = loaded.platform;
    std::vector<std::string> formats;
    std::size_t sonars = 0;
    tinyxml2::XMLElement const* sensors = platform->FirstChildElement("Sensors");
    tinyxml2::XMLElement const* hub = sensors != nullptr ? sensors->FirstChildElement("PhidgetHub") : nullptr;
    // A platform without a Sensors or PhidgetHub element is valid: Init then returns 0 with no
    // formats and no sonars.
    if (hub != nullptr) {
        int ports = hub->IntAttribute("ports", 0);
        for (int i = 0; i < ports; ++i) {
            // Ports are looked up by number from 0: ports="3" reads PortID_0, PortID_1 and
            // PortID_2.
            tinyxml2::XMLElement const* port = hub->FirstChildElement(("PortID_" + std::to_string(i)).c_str());
            char const* type = port != nullptr ? port->Attribute("Type") : nullptr;
            if (type == nullptr) {
                continue; // a port without element or type adds nothing
            }
            if (std::strcmp(type, "Voltage") == 0) {
                formats.push_back("V %d");
            } else if (std::strcmp(type, "Current") == 0) {
                formats.push_back("C %d %");
            } else if (std::strcmp(type, "Sonar") == 0) {
                formats.push_back("S %d %f %f");
                ++sonars;
            }
        }
    }
    std::lock_guard<std::mutex> lock(dataMutex);
    portFormats = std::move(formats);
    // Both vectors get one entry per sonar. They must stay equally long, as FindClosestLocked uses
    // an index of distances in positions.
    distances.assign(sonars, 0);
    positions.assign(sonars, DataTypes::Vector3{});
    return 0;
}

void SensorClient::SetServer(std::string const& address, int port) {
    std::lock_guard<std::mutex> lock(textMutex);
    serverAddress = address;
    serverPort = port;
}

void SensorClient::Start() {
    StartSensorLoop(mainThread, running, m_Stop, [this] { MainLoop(); });
}

void SensorClient::Stop() {
    if (running) {
        Log::instance()->addInternal(LogLevel::INFO, "SensorClient %s stopping", name);
    }
    StopSensorLoop(mainThread, running, m_Stop);
}

void SensorClient::SetErrorState(std::string text) {
    std::lock_guard<std::mutex> lock(textMutex);
    errorState = std::move(text);
}

void SensorClient::SetMotionMode(std::string text) {
    std::lock_guard<std::mutex> lock(textMutex);
    motionMode = std::move(text);
}

void SensorClient::FindClosest() {
    std::lock_guard<std::mutex> lock(dataMutex);
    FindClosestLocked();
}

void SensorClient::FindClosestLocked() {
    // Without sonars the closest distance and position keep their values, so the -1 set by
    // MainLoop remains.
    if (distances.empty()) {
        return;
    }
    std::size_t best = 0;
    for (std::size_t i = 1; i < distances.size(); ++i) {
        // The strict comparison keeps the lower index on a tie: 120, 80, 80 selects index 1.
        if (distances[i] < distances[best]) {
            best = i;
        }
    }
    closestDistance = distances[best];
    closestPosition = positions[best];
}

int SensorClient::ParseMessage(char const* text, int length) {
    if (text == nullptr || length <= 0) {
        return 0;
    }
    std::string reply(text, std::min(static_cast<std::size_t>(length), ParsedSize));
    // Cuts the text at its first zero byte, so the splitting below sees the same end as the C
    // string scans.
    reply.resize(std::strlen(reply.c_str()));
    // Both values start at 0 for each reply, so a reply without a V or C token stores 0 rather
    // than the previous reading. Distances and contour keep their old values when their tokens are
    // absent.
    int32_t replyVoltage = 0;
    int32_t replyCurrent = 0;
    std::size_t sonar = 0;
    std::size_t start = 0;
    while (start <= reply.size()) {
        // Tokens are separated by '#': "OVIXSTART#V 24#OVIXEND" gives three, of which only "V 24"
        // is evaluated. After the last token start is one past the size, which ends the loop.
        std::size_t end = reply.find('#', start);
        if (end == std::string::npos) {
            end = reply.size();
        }
        std::string const token = reply.substr(start, end - start);
        start = end + 1;
        if (token.empty() || token == "OVIXSTART" || token == "OVIXEND") {
            continue;
        }
        // Released at the end of each token; the final block after the loop locks the same mutex
        // again.
        std::lock_guard<std::mutex> lock(dataMutex);
        char const* p = token.c_str();
        if (StartsWith(token, "DISTANCE")) {
            // The n-th reading of the reply belongs to sonar n.
            std::size_t const index = sonar++;
            int32_t distance = 0;
            double x = 0.0;
            double y = 0.0;
            p += std::strlen("DISTANCE");
            // The index has already advanced, so an unreadable reading does not shift the later
            // ones: if the second of three fails, the third still goes to index 2. Distance and
            // position are stored only when all three numbers were read, and readings beyond the
            // configured sonars are ignored.
            if (index < distances.size() && TextScan::Int(p, 10, distance) && TextScan::Double(p, x) &&
                TextScan::Double(p, y)) {
                distances[index] = distance;
                positions[index] = DataTypes::Vector3(static_cast<float>(x), static_cast<float>(y), 0.0f);
            }
        } else if (StartsWith(token, "CONTOUR")) {
            // Tested before the current, whose token also begins with C.
            std::vector<DataTypes::Vector3> points;
            // Points are separated by '*': "CONTOUR*1.0 2.0*3.0 4.0" gives two points with z 0. A
            // part without two readable numbers is skipped, and the new list replaces the old
            // contour as a whole.
            std::size_t partStart = 0;
            while (partStart <= token.size()) {
                std::size_t partEnd = token.find('*', partStart);
                if (partEnd == std::string::npos) {
                    partEnd = token.size();
                }
                std::string const part = token.substr(partStart, partEnd - partStart);
                partStart = partEnd + 1;
                char const* q = part.c_str();
                double x = 0.0;
                double y = 0.0;
                if (part != "CONTOUR" && TextScan::Double(q, x) && TextScan::Double(q, y)) {
                    points.emplace_back(static_cast<float>(x), static_cast<float>(y), 0.0f);
                }
            }
            contour = std::move(points);
        } else if (token[0] == 'V') {
            ++p;
            TextScan::Int(p, 10, replyVoltage);
        } else if (token[0] == 'C') {
            ++p;
            TextScan::Int(p, 10, replyCurrent);
        }
    }
    std::lock_guard<std::mutex> lock(dataMutex);
    voltage = replyVoltage;
    current = replyCurrent;
    // FindClosest would lock dataMutex a second time here, so the variant for callers that hold it
    // is used.
    FindClosestLocked();
    return 0;
}

SensorClient::Readings SensorClient::GetReadings() {
    std::lock_guard<std::mutex> lock(dataMutex);
    // All values are copied under one lock, so distances and positions in the result match in
    // length.
    return {distances, positions, voltage, current, closestDistance, closestPosition, contour};
}

std::vector<std::string> SensorClient::GetPortFormats() {
    std::lock_guard<std::mutex> lock(dataMutex);
    return portFormats;
}

void SensorClient::MainLoop() {
    connected = false;
    {
        std::lock_guard<std::mutex> lock(dataMutex);
        // The value -1 marks that no reply has been parsed since this start; it also replaces
        // readings left from an earlier run.
        voltage = -1;
        current = -1;
        closestDistance = -1;
    }
    RequestLoop loop;
    loop.server = [this] {
        std::lock_guard<std::mutex> lock(textMutex);
        return RequestLoop::Server{serverAddress, serverPort};
    };
    loop.request = [this] {
        std::lock_guard<std::mutex> lock(textMutex);
        // Built anew for each request, so changed texts go out with the next one. The initial
        // texts give "REQ na na".
        return "REQ " + motionMode + " " + errorState;
    };
    loop.endToken = "OVIXEND";
    loop.replySize = ReceiveSize;
    loop.parse = [this](std::string const& reply) { ParseMessage(reply.c_str(), static_cast<int>(reply.size())); };
    loop.clock = m_Clock;
    RunRequestLoop(loop, running, connected, m_Stop);
}

} // namespace Tarvik::Sensors
