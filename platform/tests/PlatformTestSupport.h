#pragma once
// Helpers of the platform tests: a data root with platform and mission files
// in a temporary folder, made the system's root for the test's lifetime.

#include "state/StateSingleton.h"
#include "testsupport/TempDir.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace Tarvik::Test {

class PlatformDataRoot {
public:
    PlatformDataRoot() : m_OldRoot(StateSingleton::m_Instance.rootPath) {
        StateSingleton::m_Instance.rootPath = m_Dir.Path();
        StateSingleton::m_Instance.opMode = NORMAL;
        StateSingleton::SetSeriousFailReason("");
    }
    ~PlatformDataRoot() {
        StateSingleton::m_Instance.rootPath = m_OldRoot;
        StateSingleton::m_Instance.opMode = NORMAL;
        StateSingleton::SetSeriousFailReason("");
    }
    PlatformDataRoot(PlatformDataRoot const&) = delete;
    PlatformDataRoot& operator=(PlatformDataRoot const&) = delete;

    std::filesystem::path const& Root() const { return m_Dir.Path(); }
    // Writes Data/<folder>/<name> and returns its path.
    std::filesystem::path Write(std::string const& folder, std::string const& name, std::string const& text) const {
        std::filesystem::path const path = m_Dir.Path() / "Data" / folder / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
        return path;
    }
    void WritePlatform(std::string const& name, std::string const& text) const {
        Write("MobilePlatforms", name + ".xml", text);
    }
    void WriteMission(std::string const& name, std::string const& body) const {
        Write("Missions", name, "<Program>\n" + body + "</Program>\n");
    }

private:
    TempDir m_Dir;
    std::filesystem::path m_OldRoot;
};

} // namespace Tarvik::Test
