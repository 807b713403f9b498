#pragma once
// Test helpers: a temporary folder that is removed with its contents, and a
// guard that runs a test body inside a folder and returns to the old one.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace Tarvik::Test {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarvik-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_Path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_Path, ec);
    }
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    std::filesystem::path const& Path() const { return m_Path; }
    std::filesystem::path operator/(std::string const& name) const { return m_Path / name; }

private:
    std::filesystem::path m_Path;
};

// Changes the working directory for the guard's lifetime.
class ScopedCwd {
public:
    explicit ScopedCwd(std::filesystem::path const& dir) : m_Old(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedCwd() {
        std::error_code ec;
        std::filesystem::current_path(m_Old, ec);
    }
    ScopedCwd(ScopedCwd const&) = delete;
    ScopedCwd& operator=(ScopedCwd const&) = delete;

private:
    std::filesystem::path m_Old;
};

} // namespace Tarvik::Test
