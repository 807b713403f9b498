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

std::atomic<SystemType> s_BoardType{Unknown};
std::once_flag s_DetectOnce;

// Up to `limit` bytes of a file; false when it cannot be opened.
bool ReadSmallFile(char const* path, std::size_t limit, std::string& text) {
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        return false;
    }
    text.assign(limit, '\0');
    std::size_t const read = std::fread(text.data(), 1, limit, file);
    text.resize(read);
    std::fclose(file);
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
    return fromIssue != Unknown ? fromIssue : ClassifyKernel(kernelRelease);
}

void DetectBoardType() {
    s_BoardType = Unknown;
    std::string issue;
    if (!ReadSmallFile("/etc/issue", 1024, issue)) {
        Log::addError("Could not read /etc/issue");
    }
    SystemType type = ClassifyIssue(issue);
    if (type == Unknown) {
        struct utsname info {};
        if (uname(&info) != 0) {
            Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                         "Failed to get system info (uname), could not recognize host system: %s",
                                         std::string(std::strerror(errno)));
            type = LinuxGeneric;
        } else {
            type = ClassifyKernel(info.release);
        }
    }
    s_BoardType = type;
}

SystemType GetSystemType() {
    std::call_once(s_DetectOnce, [] {
        if (s_BoardType == Unknown) {
            DetectBoardType();
        }
    });
    return s_BoardType;
}

double GetCPUTemperature() {
    std::string text;
    if (!ReadSmallFile("/sys/class/thermal/thermal_zone0/temp", 16, text) || text.empty()) {
        return 0.0;
    }
    return std::strtod(text.c_str(), nullptr) / 1000.0;
}

} // namespace Tarvik::Hardware::SystemSupport
