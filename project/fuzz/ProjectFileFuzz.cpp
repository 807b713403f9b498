// Bytes as the project file, read by the project manager into owners that
// keep what they are given (no robot, bus or network). A project that was
// read is rewritten from those owners; the rewritten file must read again,
// into the same settings (compared as both states written into an empty
// project): nothing the controller read is lost by its own rewrite.

#include "project/ProjectManager.h"
#include "project/tests/FakeProjectOwners.h"
#include "state/StateSingleton.h"
#include "testsupport/FuzzFolder.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

std::string Read(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::filesystem::path const& ProjectPath() {
    static std::filesystem::path const path = [] {
        std::filesystem::path const root = Tarvik::Test::FuzzFolder();
        std::filesystem::create_directories(root / "Data" / "Projects");
        std::filesystem::create_directories(root / "Data" / "Robots");
        // The project's name is relative to the working directory.
        std::filesystem::current_path(root);
        return root / "Data" / "Projects" / "Fuzz.prj";
    }();
    return path;
}

// A rendering of everything a manager and its owners hold: their rewrite of
// a project file that holds only the root element.
std::string Canonical(Tarvik::ProjectManager& manager, Tarvik::Test::FakeProjectOwners& owners) {
    {
        std::ofstream out(ProjectPath(), std::ios::binary | std::ios::trunc);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ProjectFile/>\n";
    }
    std::lock_guard lock(manager.updateMutex);
    int const result = manager.UpdateProjectFile(owners);
    return std::to_string(result) + "\n" + Read(ProjectPath());
}

void Fail(char const* what, std::string const& first, std::string const& second) {
    std::cerr << "ProjectFileFuzz: " << what << "\n--- first:\n" << first << "\n--- second:\n" << second << "\n";
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::filesystem::path const& path = ProjectPath();
    Tarvik::StateSingleton& state = Tarvik::StateSingleton::m_Instance;
    state.rootPath = Tarvik::Test::FuzzFolder();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<char const*>(data), static_cast<std::streamsize>(size));
    }
    state.opMode.store(Tarvik::NORMAL);
    Tarvik::StateSingleton::SetSeriousFailReason("");
    try {
        Tarvik::Test::FakeProjectOwners owners;
        Tarvik::ProjectManager manager("Data/Projects/Fuzz.prj");
        manager.SetRewriteDelay(std::chrono::milliseconds(0));
        if (manager.ReadProjectFile(owners) != 0) {
            state.opMode.store(Tarvik::NORMAL);
            return 0;
        }
        owners.EnableAppsOf(manager);
        int rewrite = 0;
        {
            std::lock_guard lock(manager.updateMutex);
            rewrite = manager.UpdateProjectFile(owners);
        }
        if (rewrite != Tarvik::ProjectManager::UpdateDone) {
            state.opMode.store(Tarvik::NORMAL);
            return 0;
        }
        std::string const rewritten = Read(path);
        std::string const before = Canonical(manager, owners);

        // The rewritten file gives a fresh manager and owners the same settings.
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << rewritten;
        }
        state.opMode.store(Tarvik::NORMAL);
        Tarvik::Test::FakeProjectOwners again;
        Tarvik::ProjectManager reread("Data/Projects/Fuzz.prj");
        reread.SetRewriteDelay(std::chrono::milliseconds(0));
        if (reread.ReadProjectFile(again) != 0) {
            Fail("the rewritten file does not read", rewritten, Tarvik::StateSingleton::m_Instance.GetSeriousFailReason());
        }
        again.EnableAppsOf(reread);
        std::string const after = Canonical(reread, again);
        if (after != before) {
            Fail("the rewritten file reads into other settings", before, after);
        }
    } catch (std::exception const&) {
        // Reading and rewriting report their faults in their results.
        __builtin_trap();
    }
    state.opMode.store(Tarvik::NORMAL);
    return 0;
}
