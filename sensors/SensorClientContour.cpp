/*
 * Keeps the newest 2D contour for a consumer that polls for it, filled by one of two background
 * loops. The network loop parses replies into the shared state; the simulation loop intersects
 * rays with map walls, adds noise and swaps the result in. Both publish under dataMutex and set
 * newData, which GetData clears when it copies the contour out; the simulation waits for that
 * before it casts again. Init belongs before Start, because the mode is read when the thread is
 * made. lifecycleMutex keeps Start, Stop and WaitForStop from overlapping.
 */
#include "sensors/SensorClientContour.h"

#include "state/StateSingleton.h"
#include "foundation/Filesystem.h"
#include "foundation/Log.h"

#include <tinyxml2.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>

namespace Tarvik::Sensors {

namespace {

using Logging::LogLevel;

// The truncated millimetre distance of a point from the origin; NoDistance
// for a distance that does not fit (or is not a number).
int DistanceMM(DataTypes::Vector3 const& p) {
    float const mm = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z) * 1000.0f;
    // 2147483520 is the largest float below 2^31, so what passes fits an int: (3, 4, 0) gives
    // 5000. The negated comparison also catches NaN, which would fail a plain >= test and reach
    // the cast.
    if (!(mm < 2147483520.0f)) {
        return SensorClientContour::NoDistance;
    }
    return static_cast<int>(mm);
}

// Joins two 32-bit draws into one 64-bit value and divides it by 2^64, for a result from 0 up to
// but not including 1. The draws are separate statements because their order inside one expression
// would be unspecified.
double Uniform(std::mt19937& generator) {
    double const low = static_cast<double>(generator());
    double const high = static_cast<double>(generator());
    double const value = (low + high * 4294967296.0) / 18446744073709551616.0;
    // Sums close to 2^64 round up to 1.0 in a double and are pulled back to the largest double
    // below it.
    return value >= 1.0 ? std::nextafter(1.0, 0.0) : value;
}

} // namespace

// Drops the cached variate, so the next call draws afresh from its generator.
void PolarNormal::Configure(double mean, double deviation) {
    m_Mean = mean;
    m_Deviation = deviation;
    m_HasCached = false;
}

// Returns the waiting half of the last pair, or draws a new pair. The cache holds the unscaled
// variate, so mean and deviation are applied to both halves alike on return.
double PolarNormal::operator()(std::mt19937& generator) {
    double variate = 0.0;
    if (m_HasCached) {
        m_HasCached = false;
        variate = m_Cached;
    } else {
        double u = 0.0;
        double v = 0.0;
        double s = 0.0;
        // Redraws until the point lies in the unit circle. An s above 1 would put a negative
        // number under the root below, and an s of 0 would divide by zero. For u = v = 0.5, s is
        // 0.5, the factor about 1.665 and both variates about 0.83.
        do {
            u = 2.0 * Uniform(generator) - 1.0;
            v = 2.0 * Uniform(generator) - 1.0;
            s = u * u + v * v;
        } while (s > 1.0 || s == 0.0);
        double const factor = std::sqrt(-2.0 * std::log(s) / s);
        m_Cached = u * factor;
        m_HasCached = true;
        variate = v * factor;
    }
    return m_Mean + m_Deviation * variate;
}

SensorClientContour::SensorClientContour() = default;

// The loops use this object's members, and destroying a joinable std::thread terminates the
// program, so the threads are joined first.
SensorClientContour::~SensorClientContour() { Stop(); }

int SensorClientContour::Init(std::string name_, std::string serverAddress_, int serverPort_, bool simulated_,
                              std::string mapName) {
    {
        std::lock_guard lock(dataMutex);
        name = std::move(name_);
        serverAddress = std::move(serverAddress_);
        serverPort = serverPort_;
    }
    simulated = simulated_;
    if (simulated_) {
        // LoadSimMap locks dataMutex itself, so it must run after the block above has released it.
        // On failure it logs a warning and leaves the walls as they were.
        LoadSimMap(mapName);
        // The deviation is a fraction of the range: 0.008 means 4 cm at 5 m.
        noiseDistribution.Configure(0.0, 0.008);
    }
    return 0;
}

// Callers hold lifecycleMutex, so two of them cannot join the same thread at once.
void SensorClientContour::JoinThreads() {
    if (mainThread.joinable()) {
        mainThread.join();
    }
    if (simulationThread.joinable()) {
        simulationThread.join();
    }
}

void SensorClientContour::Start() {
    std::lock_guard lifecycle(lifecycleMutex);
    if (running) {
        return;
    }
    // A loop that ended (after Stop, or by itself) is joined before a new one starts.
    JoinThreads();
    // Set before the thread is made, because a loop that still found the flag false would end at
    // once.
    running = true;
    if (simulated) {
        simulationThread = std::thread([this] { SimulationLoop(); });
    } else {
        mainThread = std::thread([this] { NetworkLoop(); });
    }
}

void SensorClientContour::Stop() {
    std::lock_guard lifecycle(lifecycleMutex);
    if (running) {
        Log::instance()->addInternal(LogLevel::INFO, "SensorClientContour %s stopping", GetName());
        running = false;
    }
    // A loop sees the cleared flag within one of its short pauses (a
    // connection attempt in progress runs out first).
    JoinThreads();
}

void SensorClientContour::WaitForStop() {
    std::lock_guard lifecycle(lifecycleMutex);
    if (!running && simulationThread.joinable()) {
        simulationThread.join();
    }
}

// Takes heading, x and y; other fields of the stored pose are left alone. The time is stored under
// the same lock, so CastRays reads a pose together with its own time.
void SensorClientContour::UpdatePose(DataTypes::Pose const& newPose, MeasuredTime now) {
    std::lock_guard lock(dataMutex);
    pose.heading = newPose.heading;
    pose.x = newPose.x;
    pose.y = newPose.y;
    poseTime = now;
}

SensorClientContour::Factors SensorClientContour::GetData(PointList& out, bool& isNew) {
    MeasuredTime measured;
    return GetData(out, isNew, measured);
}

SensorClientContour::Factors SensorClientContour::GetData(PointList& out, bool& isNew, MeasuredTime& measured) {
    std::lock_guard lock(dataMutex);
    if (running) {
        // Clearing newData marks the contour as taken: a second call before the next contour
        // reports isNew false. In simulation it also lets the loop cast again.
        if (newData) {
            out.assign(points.begin(), points.end()); // keeps the capacity of `out`
            measured = measuredAt;
            isNew = true;
            newData = false;
        } else {
            isNew = false;
        }
    }
    return {1.0, 1.0, 1.0, 1.0};
}

bool SensorClientContour::HasNewData() const {
    std::lock_guard lock(dataMutex);
    return newData;
}

int SensorClientContour::GetClosestDistanceMM() const {
    std::lock_guard lock(dataMutex);
    return closestDistanceMM;
}

std::string SensorClientContour::GetDebugDepth() const {
    std::lock_guard lock(dataMutex);
    return debugDepth;
}

std::string SensorClientContour::GetName() const {
    std::lock_guard lock(dataMutex);
    return name;
}

std::filesystem::path SensorClientContour::GetMapFile() const {
    std::lock_guard lock(dataMutex);
    return mapFile;
}

std::size_t SensorClientContour::GetWallCount() const {
    std::lock_guard lock(dataMutex);
    return walls.size();
}

// Splits the text at '*' and reads a pair of numbers from each piece: "2DSTART*1 0*0.5 0*2DEND"
// gives two points and a closest distance of 500. Points before "2DSTART" are skipped, so a reply
// without it leaves the stored points in place, while the closest distance is still reset to
// NoDistance.
void SensorClientContour::ParseReply(char const* text, std::size_t size, PointList& points,
                                     DataTypes::Vector3& closestPoint, int& closestDistanceMM,
                                     std::string& debugDepth) {
    closestDistanceMM = NoDistance;
    bool started = false;
    std::string_view const reply(text, size);
    std::string token;
    std::size_t begin = 0;
    bool debugNext = false;
    // After a trailing '*', begin equals the size; the rest is then an empty piece, which ends the
    // loop.
    while (begin <= reply.size()) {
        std::size_t end = reply.find('*', begin);
        if (end == std::string_view::npos) {
            end = reply.size();
        }
        std::string_view const piece = reply.substr(begin, end - begin);
        begin = end + 1;
        if (piece.empty() && end == reply.size()) {
            break;
        }
        // The piece after "DEBUGDEPTH" is taken whatever it holds, even a marker word, and parsing
        // ends there.
        if (debugNext) {
            debugDepth.assign(piece);
            return;
        }
        if (piece == "DEBUGDEPTH") {
            debugNext = true;
        } else if (piece == "2DEND") {
            return;
        } else if (piece == "2DSTART") {
            points.clear();
            started = true;
        } else if (started) {
            // sscanf needs a terminated string, which a view into the reply is not. One token
            // serves all pieces, so its buffer can be reused.
            token.assign(piece);
            double x = 0.0;
            double y = 0.0;
            if (std::sscanf(token.c_str(), "%lf %lf", &x, &y) == 2) {
                DataTypes::Vector3 const p(static_cast<float>(x), static_cast<float>(y), 0.0f);
                points.push_back(p);
                int const mm = DistanceMM(p);
                // Of equally near points the first one stays. Without a measurable point,
                // closestPoint keeps its earlier value.
                if (mm < closestDistanceMM) {
                    closestDistanceMM = mm;
                    closestPoint = p;
                }
            }
        }
    }
}

void SensorClientContour::NetworkLoop() {
    PollingSettings settings;
    {
        // The settings are copied once, so an Init during the loop takes effect at the next Start.
        // The lock is released before polling because the reply handler takes it again.
        std::lock_guard lock(dataMutex);
        settings.name = name;
        settings.host = serverAddress;
        settings.port = serverPort;
    }
    settings.endToken = "2DEND";
    settings.contourMessages = true;
    settings.clock = secondsClock;
    RunPollingLoop(settings, running, [this](char const* text, std::size_t size) {
        // Parsing fills the shared members directly, so it runs under the lock; otherwise a reader
        // could see a half-filled contour.
        std::lock_guard lock(dataMutex);
        ParseReply(text, size, points, closestPoint, closestDistanceMM, debugDepth);
        measuredAt = MeasuredTime::clock::now();
        newData = true;
    });
    connected = false;
}

// Reads and parses without the lock and replaces the walls at the very end. The failures return
// before that, so a failed load keeps the former map.
int SensorClientContour::LoadSimMap(std::string const& mapName) {
    Log* const log = Log::instance();
    std::filesystem::path const directory = StateSingleton::m_Instance.rootPath / "Data" / "Maps";
    std::size_t const dot = mapName.rfind('.');
    // "hall.xml" stays as it is; "hall" has no dot and "hall.v2" ends in "v2", so both get ".xml"
    // appended.
    std::string const extension = dot == std::string::npos ? mapName : mapName.substr(dot + 1);
    std::string const fileName = extension == "xml" ? mapName : mapName + ".xml";
    std::filesystem::path file;
    try {
        file = Filesystem::ResolveBelow(directory, fileName);
    } catch (std::exception const&) {
        // A name that leaves the maps folder is treated as a map that is not there.
        log->addInternal(LogLevel::WARN, "SensorClientContour: could not find ini File for simulation map: %s",
                         (directory / fileName).lexically_normal().string());
        return 2;
    }
    std::FILE* const handle = std::fopen(file.c_str(), "rb");
    if (handle == nullptr) {
        log->addInternal(LogLevel::WARN, "SensorClientContour: could not find ini File for simulation map: %s",
                         file.string());
        return 2;
    }
    tinyxml2::XMLDocument document;
    tinyxml2::XMLError const parsed = document.LoadFile(handle);
    std::fclose(handle);
    if (parsed != tinyxml2::XML_SUCCESS) {
        log->addInternal(LogLevel::WARN, "SensorClientContour: could not read ini File for simulation map: %s",
                         file.string());
        return 3;
    }
    tinyxml2::XMLElement const* const map = document.RootElement();
    if (map == nullptr || std::string_view(map->Name()) != "Map") {
        log->addInternal(LogLevel::WARN, "SensorClientContour: Line Map not found in Map file: %s", file.string());
        return 4;
    }
    std::vector<DataTypes::Line> loaded;
    for (tinyxml2::XMLElement const* e = map->FirstChildElement("WallSegment"); e != nullptr;
         e = e->NextSiblingElement("WallSegment")) {
        // A segment lacking a coordinate, or with one that is no number, is left out.
        double sx = 0.0;
        double sy = 0.0;
        double ex = 0.0;
        double ey = 0.0;
        if (e->QueryDoubleAttribute("sx", &sx) != tinyxml2::XML_SUCCESS ||
            e->QueryDoubleAttribute("sy", &sy) != tinyxml2::XML_SUCCESS ||
            e->QueryDoubleAttribute("ex", &ex) != tinyxml2::XML_SUCCESS ||
            e->QueryDoubleAttribute("ey", &ey) != tinyxml2::XML_SUCCESS) {
            continue;
        }
        loaded.emplace_back(static_cast<float>(sx), static_cast<float>(sy), static_cast<float>(ex),
                            static_cast<float>(ey));
    }
    std::lock_guard lock(dataMutex);
    walls = std::move(loaded);
    // Tells CastRays that its own copy of the walls is out of date.
    ++wallsVersion;
    mapFile = file;
    return 0;
}

// Scales the distance from simPose by 1 + e: with e = 0.01, a hit at 5 m moves to 5.05 m. CastRays
// sets simPose before its first ray.
DataTypes::Vector3 SensorClientContour::AddNoise(DataTypes::Vector3 const& p) {
    DataTypes::Vector3 const origin(simPose.x, simPose.y, simPose.z);
    DataTypes::Vector3 const r = p - origin;
    float const range = static_cast<float>(r.Length());
    // Drawn before the zero-length check, so a call uses up one variate either way.
    float const e = static_cast<float>(noiseDistribution(generator));
    float const disturbed = std::fma(e, range, range);
    std::optional<DataTypes::Vector3> const unit = r.Normalized();
    if (!unit) {
        return p; // a hit at the sensor itself has no line of sight to move along
    }
    return origin + *unit * disturbed;
}

void SensorClientContour::CastRays(PointList& out, DataTypes::Vector3& closest) {
    {
        // Pose, time and walls are taken in one step, so the scan works on a fixed set while
        // UpdatePose and LoadSimMap can go on. The caller must not hold dataMutex.
        std::lock_guard lock(dataMutex);
        simPose = pose;
        simPoseTime = poseTime;
        // simWallsVersion starts at the largest uint64_t, so the first scan copies the walls too;
        // later scans copy them only after a load.
        if (simWallsVersion != wallsVersion) {
            simWalls = walls;
            simWallsVersion = wallsVersion;
        }
    }
    out.clear();
    float closestRange = std::numeric_limits<float>::max();
    DataTypes::Vector3 const origin(simPose.x, simPose.y, 0.0f);
    float const headingDeg = static_cast<float>(simPose.heading * 57.29577951308232);
    for (int i = 0; i < 1000; ++i) {
        // 1000 steps of 0.36 degrees make a full turn. With heading 0, ray 250 points to 90
        // degrees, along +y.
        float const angleDeg = static_cast<float>(headingDeg + i * 0.36);
        float const angle = static_cast<float>(angleDeg * 0.017453292519943295);
        DataTypes::Vector3 direction(std::cos(angle), std::sin(angle), 0.0f);
        direction = direction.Normalized().value_or(direction);
        DataTypes::Line const ray(origin, origin + direction * 1000.0f);
        float best = std::numeric_limits<float>::max();
        DataTypes::Vector3 hit;
        for (DataTypes::Line const& wall : simWalls) {
            DataTypes::Vector3 crossing;
            if (ray.Intersection(wall, crossing)) {
                continue; // no crossing
            }
            // Noise comes before the comparison, so of two walls close behind each other the
            // farther one can win.
            DataTypes::Vector3 const q = AddNoise(crossing);
            float const dx = q.x - origin.x;
            float const dy = q.y - origin.y;
            float const range = std::sqrt(dx * dx + dy * dy + q.z * q.z);
            DataTypes::Vector3 local(dx, dy, q.z);
            // Turns the offset from map axes into the sensor frame: with heading pi/2, a hit 2 m
            // away along +y becomes about (2, 0), straight ahead.
            local.RotateZRad(-simPose.heading);
            if (range < best) {
                best = range;
                hit = local;
            }
        }
        // A ray without a crossing still has best at the float maximum and is dropped here, as are
        // hits at 2 cm or less and at 10 m or more.
        if (best > 0.02f && best < 10.0f) {
            out.push_back(hit);
            if (best < closestRange) {
                closestRange = best;
                closest = hit;
            }
        }
    }
}

void SensorClientContour::SimulationLoop() {
    // A ray adds at most one point, so a scan cannot need more than 1000.
    simPoints.reserve(1000);
    while (running) {
        bool pending = false;
        {
            std::lock_guard lock(dataMutex);
            // While a contour waits to be taken, no new one is cast; the next scan then starts
            // from the pose known at that time.
            pending = newData;
        }
        if (!pending) {
            DataTypes::Vector3 closest;
            bool hasClosest = false;
            {
                std::lock_guard lock(dataMutex);
                closest = closestPoint;
            }
            CastRays(simPoints, closest);
            hasClosest = !simPoints.empty();
            std::lock_guard lock(dataMutex);
            points.swap(simPoints); // the cast ran outside the lock; only the swap is inside
            // Measured where the pose was: the platform has moved on since.
            measuredAt = simPoseTime;
            // An empty scan leaves the former closest point standing.
            if (hasClosest) {
                closestPoint = closest;
            }
            newData = true;
        }
        // The lock above ended with its block, so readers are not held up during the pause.
        PauseWhileRunning(running, 10);
    }
}

} // namespace Tarvik::Sensors
