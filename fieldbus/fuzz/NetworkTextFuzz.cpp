// Arbitrary text through the three network-text parsers: iwconfig output,
// "ip -o address" output and the dhcpcd configuration.

#include "fieldbus/NetworkInfo.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

// The traps turn a broken parser guarantee into a crash the fuzzer reports: quality is a number,
// the bit rate is not negative, the ESSID is no longer than the input, and loopback is not listed.
// The dhcpcd parser only has to return.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
    using namespace Tarvik::Network::Info;
    // Built with an explicit size, so zero bytes inside the input reach the parsers.
    std::string const text(reinterpret_cast<char const*>(data), size);

    WiFiModeIwconfig mode = WiFiModeIwconfig::Unknown;
    bool enabled = false;
    double quality = 0.0;
    double bitRate = 0.0;
    std::string essid;
    ParseIwconfig(text, mode, enabled, quality, bitRate, essid);
    if (std::isnan(quality) || bitRate < 0.0 || essid.size() > text.size()) {
        __builtin_trap();
    }

    NetworkInfo info;
    ParseIpAddresses(text, info);
    if (info.count("lo") != 0) {
        __builtin_trap();
    }

    std::set<std::string> eth, ethRouters, wifi, wifiRouters;
    ParseDhcpcdConfig(text, eth, ethRouters, wifi, wifiRouters);
    return 0;
}
