#pragma once
// Helpers of the sensor tests: a temporary working directory that the system
// state points at (platform files, wall maps), waiting for a condition and
// searching the log.

#include "state/StateSingleton.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik::Sensors::Test {

inline bool WaitUntil(std::function<bool()> const& condition,
                      std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    auto const end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Entries at `level` whose text starts with `prefix`.
inline int CountStartingWith(Tarvik::Test::LogCapture& log, Logging::LogLevel level, std::string const& prefix) {
    int count = 0;
    for (auto const& entry : log.Fetch()) {
        if (entry.level == level && entry.message.compare(0, prefix.size(), prefix) == 0) {
            ++count;
        }
    }
    return count;
}

struct Wall {
    float sx, sy, ex, ey;
};

// The system's working directory, for the test's lifetime, is a fresh
// temporary folder; the system mode and failure reason are restored after.
class DataRoot {
public:
    DataRoot() : m_OldRoot(StateSingleton::m_Instance.rootPath) {
        StateSingleton::m_Instance.rootPath = m_Dir.Path();
        std::filesystem::create_directories(m_Dir.Path() / "Data" / "Maps");
        std::filesystem::create_directories(m_Dir.Path() / "Data" / "MobilePlatforms");
    }
    ~DataRoot() {
        StateSingleton::m_Instance.rootPath = m_OldRoot;
        StateSingleton::m_Instance.opMode = NORMAL;
        StateSingleton::SetSeriousFailReason("");
    }
    DataRoot(DataRoot const&) = delete;
    DataRoot& operator=(DataRoot const&) = delete;

    std::filesystem::path const& Path() const { return m_Dir.Path(); }
    std::filesystem::path Maps() const { return m_Dir.Path() / "Data" / "Maps"; }
    std::filesystem::path PlatformFile(std::string const& name) const {
        return m_Dir.Path() / "Data" / "MobilePlatforms" / name / (name + ".xml");
    }

    // Data/MobilePlatforms/<name>/<name>.xml with the given text.
    std::filesystem::path WritePlatformText(std::string const& name, std::string const& text) const {
        std::filesystem::path const file = PlatformFile(name);
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
        return file;
    }
    // A platform file whose MobilePlatform element holds `inner`.
    std::filesystem::path WritePlatform(std::string const& name, std::string const& inner) const {
        return WritePlatformText(name, "<?xml version=\"1.0\"?>\n<MobilePlatform Name=\"" + name + "\">\n" + inner +
                                           "\n</MobilePlatform>\n");
    }
    // Data/Maps/<file> holding the walls.
    std::filesystem::path WriteMap(std::string const& file, std::vector<Wall> const& walls) const {
        std::ofstream out(Maps() / file);
        out << "<Map Name=\"" << file << "\">\n";
        for (Wall const& w : walls) {
            out << "  <WallSegment sx=\"" << w.sx << "\" sy=\"" << w.sy << "\" ex=\"" << w.ex << "\" ey=\"" << w.ey
                << "\"/>\n";
        }
        out << "</Map>\n";
        return Maps() / file;
    }

private:
    Tarvik::Test::TempDir m_Dir;
    std::filesystem::path m_OldRoot;
};

// A square room of side 2·half around the origin.
inline std::vector<Wall> SquareRoom(float half) {
    return {{-half, -half, half, -half}, {half, -half, half, half}, {half, half, -half, half}, {-half, half, -half, -half}};
}

} // namespace Tarvik::Sensors::Test
