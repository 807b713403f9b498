#pragma once
// Helpers for tests that start child processes: a PATH replaced for one test
// (with the program cache emptied on both sides) and small shell scripts
// that stand in for real programs.

#include "foundation/Subprocess.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

namespace Tarvik::Test {

class ScopedPath {
public:
    explicit ScopedPath(std::string const& value) {
        if (char const* old = std::getenv("PATH")) {
            m_Old = old;
        }
        setenv("PATH", value.c_str(), 1);
        subprocess::find_program_clear_cache();
    }
    ~ScopedPath() {
        if (m_Old) {
            setenv("PATH", m_Old->c_str(), 1);
        } else {
            unsetenv("PATH");
        }
        subprocess::find_program_clear_cache();
    }
    ScopedPath(ScopedPath const&) = delete;
    ScopedPath& operator=(ScopedPath const&) = delete;

    // The PATH the test started with.
    std::string Original() const { return m_Old.value_or(""); }

private:
    std::optional<std::string> m_Old;
};

// Writes an executable /bin/sh script. It is written beside its place and
// renamed, so a script that was just run is replaced, not rewritten.
inline void WriteScript(std::filesystem::path const& path, std::string const& body) {
    std::filesystem::path const temporary = path.string() + "_tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << "#!/bin/sh\n" << body << "\n";
        if (!out) {
            throw std::runtime_error("cannot write " + temporary.string());
        }
    }
    std::filesystem::permissions(temporary, std::filesystem::perms(0755));
    std::filesystem::rename(temporary, path);
}

inline std::string ReadText(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace Tarvik::Test
