#pragma once
// What kind of host the controller runs on, and how warm its processor is.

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

// "LinuxGeneric", "Phytec", "Raspberry", "Windows", "WSL", else "unknown".
std::string SystemTypeToString(SystemType type);

// The host's type, detected on the first call (once, also when several
// threads ask at the same time) and then kept.
SystemType GetSystemType();

// Runs the detection and stores its result as the host's type.
void DetectBoardType();

// The board type that an /etc/issue text and a kernel release name: the
// issue text decides ("Raspbian" before "Phytec"); without a match a kernel
// release containing "WSL" or "Microsoft" gives WSL, any other LinuxGeneric.
SystemType ClassifyHost(std::string const& issueText, std::string const& kernelRelease);

// Degrees Celsius from the first thermal zone; 0.0 when it cannot be read.
double GetCPUTemperature();

} // namespace Tarvik::Hardware::SystemSupport
