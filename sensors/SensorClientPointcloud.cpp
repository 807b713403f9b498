/*
 * Collects 3D points from polled replies on a background thread and hands out copies of the stored
 * cloud. NetworkLoop passes each reply to ParseReply, which updates the cloud and its nearest
 * point under dataMutex; GetData reads them under the same lock. Start and Stop take turns through
 * lifecycleMutex, and Init belongs before Start.
 */
#include "sensors/SensorClientPointcloud.h"

#include "foundation/Log.h"

#include <cmath>
#include <cstdio>
#include <string_view>

namespace Tarvik::Sensors {

SensorClientPointcloud::~SensorClientPointcloud() { Stop(); }

int SensorClientPointcloud::Init(std::string name_, std::string serverAddress_, int serverPort_) {
    std::lock_guard lock(dataMutex);
    name = std::move(name_);
    serverAddress = std::move(serverAddress_);
    serverPort = serverPort_;
    return 0;
}

void SensorClientPointcloud::Start() {
    std::lock_guard lifecycle(lifecycleMutex);
    if (running) {
        return;
    }
    if (mainThread.joinable()) {
        mainThread.join();
    }
    // Must be true before the thread exists, or the loop could see false and end at once.
    running = true;
    mainThread = std::thread([this] { NetworkLoop(); });
}

void SensorClientPointcloud::Stop() {
    std::lock_guard lifecycle(lifecycleMutex);
    if (running) {
        Log::instance()->addInternal(Logging::LogLevel::INFO, "SensorClientPointcloud %s stopping", GetName());
        running = false;
    }
    // The loop sees the cleared flag within one of its short pauses (a
    // connection attempt in progress runs out first).
    if (mainThread.joinable()) {
        mainThread.join();
    }
}

// The cloud stays stored after the copy, so a second call appends the same points again;
// HasNewData tells whether a reply came in between.
void SensorClientPointcloud::GetData(PointList& out) {
    std::lock_guard lock(dataMutex);
    out.insert(out.end(), points.begin(), points.end());
    newData = false;
}

bool SensorClientPointcloud::HasNewData() const {
    std::lock_guard lock(dataMutex);
    return newData;
}

int SensorClientPointcloud::GetClosestDistanceMM() const {
    std::lock_guard lock(dataMutex);
    return closestDistanceMM;
}

std::string SensorClientPointcloud::GetName() const {
    std::lock_guard lock(dataMutex);
    return name;
}

// Reads three numbers from each piece between '*' signs: "3DSTART*1 2 3*3DEND" stores one point at
// 3741 mm. Pieces without three numbers, empty ones included, are skipped.
void SensorClientPointcloud::ParseReply(char const* text, std::size_t size, PointList& points,
                                        DataTypes::Vector3& closestPoint, int& closestDistanceMM) {
    std::string_view const reply(text, size);
    std::string token;
    int taken = 0;
    std::size_t begin = 0;
    while (begin < reply.size()) {
        std::size_t end = reply.find('*', begin);
        if (end == std::string_view::npos) {
            end = reply.size();
        }
        std::string_view const piece = reply.substr(begin, end - begin);
        begin = end + 1;
        if (piece == "3DEND") {
            break;
        }
        if (piece == "3DSTART") {
            points.clear();
            continue;
        }
        token.assign(piece);
        double x = 0.0;
        double y = 0.0;
        double z = 0.0;
        if (std::sscanf(token.c_str(), "%lf %lf %lf", &x, &y, &z) != 3) {
            continue;
        }
        DataTypes::Vector3 const p(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
        points.push_back(p);
        float const mmValue = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z) * 1000.0f;
        // Distances too large for an int, and NaN, fail the comparison and become the largest int.
        int const mm = mmValue < 2147483520.0f ? static_cast<int>(mmValue) : 2147483647;
        // The first point of a reply replaces the closest one whatever its distance, so a nearer
        // point from an earlier reply does not linger. A reply without points changes neither
        // value.
        if (taken == 0 || mm < closestDistanceMM) {
            closestDistanceMM = mm;
            closestPoint = p;
        }
        ++taken;
    }
    // With 40000 points stored and 2000 added, the oldest 1040 go.
    if (points.size() > MaxPoints) {
        // Replies without "3DSTART" add up; only the newest points are kept.
        points.erase(points.begin(), points.begin() + static_cast<long>(points.size() - MaxPoints));
    }
}

void SensorClientPointcloud::NetworkLoop() {
    PollingSettings settings;
    {
        // Copied once per run, so a later Init counts from the next Start. The lock must be free
        // again before polling, as the handler below takes it.
        std::lock_guard lock(dataMutex);
        settings.name = name;
        settings.host = serverAddress;
        settings.port = serverPort;
    }
    settings.endToken = "3DEND";
    settings.contourMessages = false;
    settings.clock = secondsClock;
    RunPollingLoop(settings, running, [this](char const* text, std::size_t size) {
        // Held for the whole parse, so GetData cannot copy a cloud that has been cleared but not
        // yet refilled.
        std::lock_guard lock(dataMutex);
        ParseReply(text, size, points, closestPoint, closestDistanceMM);
        newData = true;
    });
    connected = false;
}

} // namespace Tarvik::Sensors
