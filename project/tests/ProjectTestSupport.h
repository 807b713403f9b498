#pragma once
// Test helpers for the project manager: owners that keep what they are
// given and answer it back, a working folder with a project file, captured
// log lines and a printed form of documents for comparisons.

#include "project/ProjectManager.h"
#include "project/ProjectOwners.h"
#include "project/tests/FakeProjectOwners.h"
#include "state/StateSingleton.h"
#include "foundation/Log.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tinyxml2.h>
#include <vector>

namespace Tarvik::Test {

// True when a line at `level` containing `text` was logged since the capture began.
inline bool LoggedWith(LogCapture& log, Logging::LogLevel level, std::string const& text) {
    auto const& entries = log.Fetch();
    return std::any_of(entries.begin(), entries.end(), [&](LogCapture::Entry const& e) {
        return e.level == level && e.message.find(text) != std::string::npos;
    });
}

inline std::string ReadText(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

inline void WriteText(std::filesystem::path const& path, std::string const& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The document in tinyxml2's printed form, or the parse error.
inline std::string Printed(std::string const& xml) {
    tinyxml2::XMLDocument document;
    if (document.Parse(xml.c_str(), xml.size()) != tinyxml2::XML_SUCCESS) {
        return std::string("not XML: ") + document.ErrorStr();
    }
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    return printer.CStr();
}

// A working folder with Data/Projects/, made the root path of the system
// state; the system mode and the failure reason start cleared.
class ProjectFolder {
public:
    ProjectFolder() {
        std::filesystem::create_directories(m_Dir / "Data" / "Projects");
        StateSingleton& state = StateSingleton::m_Instance;
        state.rootPath = m_Dir.Path();
        state.opMode.store(NORMAL);
        StateSingleton::SetSeriousFailReason("");
        state.PLCActive = state.PLCAutoConnect = false;
        state.OperationModesActive = false;
    }
    // A project read here may have switched the PLC interface or the
    // operation modes on; a later project without those lines would keep them.
    ~ProjectFolder() {
        StateSingleton& state = StateSingleton::m_Instance;
        state.rootPath.clear();
        state.opMode.store(NORMAL);
        StateSingleton::SetSeriousFailReason("");
        state.PLCActive = state.PLCAutoConnect = false;
        state.OperationModesActive = false;
    }

    std::filesystem::path const& Root() const { return m_Dir.Path(); }
    std::filesystem::path Project(std::string const& name = "Test.prj") const {
        return m_Dir.Path() / "Data" / "Projects" / name;
    }
    void WriteProject(std::string const& text, std::string const& name = "Test.prj") const {
        WriteText(Project(name), text);
    }
    std::string ReadProject(std::string const& name = "Test.prj") const { return ReadText(Project(name)); }

private:
    TempDir m_Dir;
};

inline int SystemMode() { return StateSingleton::m_Instance.opMode.load(); }
inline std::string FailReason() { return StateSingleton::m_Instance.GetSeriousFailReason(); }

} // namespace Tarvik::Test
