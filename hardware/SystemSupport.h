#pragma once
// What kind of host the controller runs on, and how warm its processor is.

#include <functional>
#include <string>

namespace Tarvik::Hardware::SystemSupport {

enum SystemType : int {
    LinuxGeneric = 0,
    Phytec = 1,
    Raspberry = 2,
    Windows = 3, // never detected by this build
    WSL = 4,
    Unknown = 5, // not detected yet
};

// The kernel release text as uname reports it; false with the operating
// system's error text when the kernel cannot be asked.
using KernelReleaseSource = std::function<bool(std::string& release, std::string& error)>;

inline constexpr char const* DefaultIssuePath = "/etc/issue";
inline constexpr char const* DefaultTemperaturePath = "/sys/class/thermal/thermal_zone0/temp"; // millidegrees Celsius

// Where the detection looks. The defaults are the host's own file and uname;
// tests point them at sources of their own.
struct HostSources {
    std::string issuePath{DefaultIssuePath};
    KernelReleaseSource kernelRelease; // empty: uname
};

// "LinuxGeneric", "Phytec", "Raspberry", "Windows", "WSL", else "unknown".
std::string SystemTypeToString(SystemType type);

// The host's type, detected on the first call (once, also when several
// threads ask at the same time) and then kept.
SystemType GetSystemType();

// Runs the detection on the host's own sources and stores its result as the
// host's type.
void DetectBoardType();
// The same on the given sources; also answers the stored type.
SystemType DetectBoardType(HostSources const& sources);

// The board type that an /etc/issue text and a kernel release name: the
// issue text decides ("Raspbian" before "Phytec"); without a match a kernel
// release containing "WSL" or "Microsoft" gives WSL, any other LinuxGeneric.
SystemType ClassifyHost(std::string const& issueText, std::string const& kernelRelease);

// Degrees Celsius from the first thermal zone; 0.0 when it cannot be read.
double GetCPUTemperature();
// The same from the given file (millidegrees Celsius).
double GetCPUTemperature(std::string const& path);

} // namespace Tarvik::Hardware::SystemSupport
