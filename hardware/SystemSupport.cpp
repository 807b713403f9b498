/*
 * Recognises the host from two texts, the issue file and the kernel release, and reads the
 * processor temperature from a file. The detection result lives in one atomic shared by the whole
 * process: DetectBoardType writes it, and GetSystemType starts a detection only if none has been
 * stored before its first call. The kernel is asked only when the issue text names no known board.
 * The temperature functions share no state with the detection.
 */
#include "hardware/SystemSupport.h"

#include "foundation/Log.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/utsname.h>

namespace Tarvik::Hardware::SystemSupport {

namespace {

constexpr std::size_t IssueReadLimit = 1024;     // bytes
constexpr std::size_t TemperatureReadLimit = 16; // bytes

// Unknown doubles as the mark for a detection that has not run, which GetSystemType tests.
std::atomic<SystemType> s_BoardType{Unknown};
std::once_flag s_DetectOnce;

// Up to `limit` bytes of a file; false when it cannot be opened.
bool ReadSmallFile(char const* path, std::size_t limit, std::string& text) {
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        return false;
    }
    // The string gets its full size first so that fread can write into it, and is then cut to the
    // bytes that arrived. An empty file gives an empty text and still true.
    text.assign(limit, '\0');
    std::size_t const read = std::fread(text.data(), 1, limit, file);
    text.resize(read);
    std::fclose(file);
    return true;
}

bool UnameRelease(std::string& release, std::string& error) {
    struct utsname info {};
    if (uname(&info) != 0) {
        error = std::strerror(errno);
        return false;
    }
    release = info.release;
    return true;
}

SystemType ClassifyKernel(std::string const& release) {
    if (release.find("WSL") != std::string::npos || release.find("Microsoft") != std::string::npos) {
        return WSL;
    }
    return LinuxGeneric;
}

SystemType ClassifyIssue(std::string const& issue) {
    if (issue.find("Raspbian") != std::string::npos) {
        return Raspberry;
    }
    if (issue.find("Phytec") != std::string::npos) {
        return Phytec;
    }
    return Unknown;
}

} // namespace

std::string SystemTypeToString(SystemType type) {
    switch (type) {
    case LinuxGeneric:
        return "LinuxGeneric";
    case Phytec:
        return "Phytec";
    case Raspberry:
        return "Raspberry";
    case Windows:
        return "Windows";
    case WSL:
        return "WSL";
    default:
        return "unknown";
    }
}

SystemType ClassifyHost(std::string const& issueText, std::string const& kernelRelease) {
    SystemType const fromIssue = ClassifyIssue(issueText);
    // An issue text with "Raspbian" gives Raspberry even if the kernel release contains "WSL".
    return fromIssue != Unknown ? fromIssue : ClassifyKernel(kernelRelease);
}

SystemType DetectBoardType(HostSources const& sources) {
    s_BoardType = Unknown;
    std::string issue;
    if (!ReadSmallFile(sources.issuePath.c_str(), IssueReadLimit, issue)) {
        // Not final: the issue text stays empty, matches no board, and the kernel release decides.
        Log::addError("Could not read " + sources.issuePath);
    }
    SystemType type = ClassifyIssue(issue);
    if (type == Unknown) {
        std::string release;
        std::string error;
        bool const asked = sources.kernelRelease ? sources.kernelRelease(release, error) : UnameRelease(release, error);
        if (!asked) {
            Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                         "Failed to get system info (uname), could not recognize host system: %s",
                                         error);
            // A failed query still ends in a definite type, so Unknown is not stored as the
            // result.
            type = LinuxGeneric;
        } else {
            type = ClassifyKernel(release);
        }
    }
    s_BoardType = type;
    return type;
}

void DetectBoardType() { DetectBoardType(HostSources{}); }

SystemType GetSystemType() {
    std::call_once(s_DetectOnce, [] {
        // An explicit DetectBoardType may have run before the first query; its result is then
        // kept.
        if (s_BoardType == Unknown) {
            DetectBoardType();
        }
    });
    return s_BoardType;
}

namespace {

// The control cycle reads this every cycle: a stack buffer, no allocation.
double ReadTemperature(char const* path) {
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        return 0.0;
    }
    // One zeroed byte more than is read, so strtod finds a terminator even after a full 16 bytes.
    char text[TemperatureReadLimit + 1]{};
    std::size_t const read = std::fread(text, 1, TemperatureReadLimit, file);
    std::fclose(file);
    if (read == 0) {
        return 0.0;
    }
    // "48312" followed by a newline gives 48.312; text that does not start with a number gives
    // 0.0.
    return std::strtod(text, nullptr) / 1000.0; // millidegrees
}

} // namespace

double GetCPUTemperature(std::string const& path) { return ReadTemperature(path.c_str()); }

double GetCPUTemperature() { return ReadTemperature(DefaultTemperaturePath); }

} // namespace Tarvik::Hardware::SystemSupport
