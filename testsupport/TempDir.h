#pragma once
// Test helpers: a temporary folder that is removed with its contents, and a
// guard that runs a test body inside a folder and returns to the old one.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace Tarvik::Test {

namespace TempDirDetail {

// The environment variable that hands a test's folders to a child process
// that runs the same test again (the kill tests do): one path a line, in the
// order the test made them.
inline constexpr char const* kFoldersVariable = "TARVIK_TEST_FOLDERS";

// The folders made since the current test began. A process that runs a test
// again for another one takes that test's folders in the same order, as long
// as they still exist, so both work on the same files.
struct Folders {
    std::mutex mutex;
    bool recording{false}; // set once a test framework reports test starts
    std::vector<std::filesystem::path> made;
    std::vector<std::filesystem::path> given;
    std::size_t next{0};
};

inline Folders& Record() {
    static Folders folders;
    return folders;
}

// Called when a test starts.
inline void TestStarts() {
    Folders& folders = Record();
    std::lock_guard lock(folders.mutex);
    folders.recording = true;
    folders.made.clear();
    folders.next = 0;
    folders.given.clear();
    if (char const* text = std::getenv(kFoldersVariable)) {
        std::string const list = text;
        for (std::size_t at = 0; at < list.size();) {
            std::size_t const end = std::min(list.find('\n', at), list.size());
            folders.given.emplace_back(list.substr(at, end - at));
            at = end + 1;
        }
    }
}

// The folders the current test has made so far, one a line.
inline std::string MadeInThisTest() {
    Folders& folders = Record();
    std::lock_guard lock(folders.mutex);
    std::string list;
    for (auto const& path : folders.made) {
        list += (list.empty() ? "" : "\n") + path.string();
    }
    return list;
}

} // namespace TempDirDetail

class TempDir {
public:
    TempDir() {
        TempDirDetail::Folders& folders = TempDirDetail::Record();
        std::lock_guard lock(folders.mutex);
        if (folders.next < folders.given.size()) {
            std::filesystem::path const given = folders.given[folders.next++];
            std::error_code ec;
            if (std::filesystem::is_directory(given, ec)) {
                // The test process owns it and removes it.
                m_Path = given;
                m_Owned = false;
            }
        }
        if (m_Path.empty()) {
            std::string pattern = (std::filesystem::temp_directory_path() / "tarvik-test-XXXXXX").string();
            if (mkdtemp(pattern.data()) == nullptr) {
                throw std::runtime_error("mkdtemp failed");
            }
            m_Path = pattern;
        }
        if (folders.recording) {
            folders.made.push_back(m_Path);
        }
    }
    ~TempDir() {
        if (m_Owned) {
            std::error_code ec;
            std::filesystem::remove_all(m_Path, ec);
        }
    }
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    std::filesystem::path const& Path() const { return m_Path; }
    std::filesystem::path operator/(std::string const& name) const { return m_Path / name; }

private:
    std::filesystem::path m_Path;
    bool m_Owned{true};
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
