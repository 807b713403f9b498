/*
 * Gathers the controller's network data: configured addresses from the dhcpcd file, and active
 * addresses, WiFi status and the configurator's version from the output of external programs. The
 * Parse functions work on text alone, while the Get functions fetch that text, hand it over and
 * turn exceptions into a false result. Programs are started through Run, which a runner installed
 * with SetRunner can replace. The configurator's version is kept once found and decides whether
 * network configuration is supported. The Log functions build on the Get functions.
 */
#include "fieldbus/NetworkInfo.h"

#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "foundation/SystemExec.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>

namespace Tarvik::Network::Info {

namespace {

using Logging::LogLevel;

// Searched for anywhere in the output, so text before or after the version does not matter.
std::regex const RegexOskenetVersion(R"(Version (\d+)\.(\d+))", std::regex::ECMAScript);
// A rate written with a fraction is read as well (such as 72.2 Mb/s).
std::regex const RegexIwconfigBitRate(R"(Bit Rate=(\d+(?:\.\d+)?) ([kMG]b/s))", std::regex::ECMAScript);
std::regex const RegexIwconfigLinkQuality(R"(Link Quality=(\d+)/(\d+))", std::regex::ECMAScript);

// -1 stands for not known yet; GetOskenetVersion trusts the pair only when both are 0 or more.
std::atomic<int> cachedMajor{-1};
std::atomic<int> cachedMinor{-1};

std::mutex runnerMutex;
Runner runner;

// The runner is copied under the lock and called after its release, so a slow program does not
// block SetRunner, and a runner may itself call SetRunner. Callers pass the program name again as
// the first argument, as in an argv.
std::string Run(std::string const& program, std::vector<std::string> const& arguments) {
    Runner current;
    {
        std::lock_guard lock(runnerMutex);
        current = runner;
    }
    if (current) {
        return current(program, arguments);
    }
    return System::ExecArgs(0, std::chrono::seconds(5), program, arguments);
}

// Appends to `text`, so calls can be nested to list several sets in one line: joining {c} onto "a,
// b" gives "a, b, c". Items come in the set's sorted order.
std::string Join(std::set<std::string> const& items, std::string text = {}) {
    for (std::string const& item : items) {
        if (!text.empty()) {
            text += ", ";
        }
        text += item;
    }
    return text;
}

// Searching backwards from position 0 can match only at the start, so the rest of a long text is
// not scanned.
bool StartsWith(std::string const& text, char const* prefix) { return text.rfind(prefix, 0) == 0; }

// A whole decimal number; false when it does not fit.
bool ReadInt(std::string const& text, int& value) {
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports no error for "12x" but stops at the x; the end check refuses it.
    return error == std::errc() && end == text.data() + text.size();
}

bool ConfigSupported(std::string& reason) {
    int major = 0;
    int minor = 0;
    if (!GetOskenetVersion(major, minor)) {
        reason = "could not get configurator version";
        return false;
    }
    // The first supported version is 1.5: 1.4 is refused, 1.10 and 2.0 pass. `reason` is written
    // only on refusal.
    if (major > 1 || (major == 1 && minor > 4)) {
        return true;
    }
    reason = "configurator not supported, please update";
    return false;
}

// Empties the sets of addresses and routers a reading fills.
template <typename... Sets>
void ClearAll(Sets&... sets) {
    (sets.clear(), ...);
}

} // namespace

// An empty replacement brings back the real programs. A call already under way finishes with the
// runner it copied. The cached version survives the change, so ForgetOskenetVersion is needed
// before a new runner is asked for it.
void SetRunner(Runner replacement) {
    std::lock_guard lock(runnerMutex);
    runner = std::move(replacement);
}

// Goes line by line, remembering the interface named last; address and router lines belong to it.
// Those before the first interface line, or under an interface other than eth0 and wlan0, are
// dropped. The four sets are emptied first, so they hold this text's values only.
void ParseDhcpcdConfig(std::string const& text, std::set<std::string>& ethernetAddresses,
                       std::set<std::string>& ethernetRouters, std::set<std::string>& wifiAddresses,
                       std::set<std::string>& wifiRouters) {
    ClearAll(ethernetAddresses, ethernetRouters, wifiAddresses, wifiRouters);
    std::string interface;
    std::size_t position = 0;
    while (position < text.size()) {
        std::size_t end = text.find('\n', position);
        if (end == std::string::npos) {
            // A last line without a newline is still read; `position` then lies past the end,
            // which stops the loop.
            end = text.size();
        }
        std::string raw = text.substr(position, end - position);
        position = end + 1;
        // Files with CRLF line ends would otherwise carry the carriage return into the interface
        // name and the addresses.
        if (!raw.empty() && raw.back() == '\r') {
            raw.pop_back();
        }
        std::string const line = StringUtils::Trim(StringUtils::Trim(raw, ' '), '\t');
        if (line.empty() || line[0] == '#') {
            continue;
        }
        bool const eth = interface == "eth0";
        bool const wlan = interface == "wlan0";
        if (StartsWith(line, "interface ")) {
            // 10 is the length of "interface " with its space. The new name takes effect from the
            // next line on.
            interface = line.substr(10);
        } else if (StartsWith(line, "static ip_address=") || StartsWith(line, "static ip6_address=")) {
            // Cutting at the equals sign serves both the IPv4 and the IPv6 key, whose lengths
            // differ. A prefix length after the address stays part of the entry.
            std::string const address = line.substr(line.find('=') + 1);
            if (eth) {
                ethernetAddresses.insert(address);
            } else if (wlan) {
                wifiAddresses.insert(address);
            }
        } else if (StartsWith(line, "static routers=")) {
            // One line may name several routers separated by spaces; 15 is the length of "static
            // routers=".
            for (std::string const& router : StringUtils::SplitIgnoreEscaped(line.substr(15), ' ', false)) {
                if (eth) {
                    ethernetRouters.insert(router);
                } else if (wlan) {
                    wifiRouters.insert(router);
                }
            }
        }
    }
}

bool GetDhcpcdConfig(std::set<std::string>& ethernetAddresses, std::set<std::string>& ethernetRouters,
                     std::set<std::string>& wifiAddresses, std::set<std::string>& wifiRouters) {
    return GetDhcpcdConfig("/etc/dhcpcd.conf", ethernetAddresses, ethernetRouters, wifiAddresses, wifiRouters);
}

bool GetDhcpcdConfig(std::string const& file, std::set<std::string>& ethernetAddresses,
                     std::set<std::string>& ethernetRouters, std::set<std::string>& wifiAddresses,
                     std::set<std::string>& wifiRouters) {
    // Emptied before the file is opened, so a file that cannot be opened leaves empty sets and not
    // those of an earlier reading.
    ClearAll(ethernetAddresses, ethernetRouters, wifiAddresses, wifiRouters);
    // Read-only: the file is never written here.
    std::ifstream in(file, std::ios::in | std::ios::binary);
    if (!in) {
        Log::instance()->addInternal(LogLevel::ERROR, "Could not open %s", file);
        return false;
    }
    try {
        std::string const text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) {
            throw std::runtime_error("read error");
        }
        ParseDhcpcdConfig(text, ethernetAddresses, ethernetRouters, wifiAddresses, wifiRouters);
    } catch (std::exception const& e) {
        Log::instance()->addInternal(LogLevel::ERROR, "Could not read %s: %s", file, std::string(e.what()));
        return false;
    }
    return true;
}

// Runs the configurator only until one call succeeds; later calls answer from the cache. Failures
// are not cached, so the next call tries again. On failure `major` and `minor` keep the caller's
// values.
bool GetOskenetVersion(int& major, int& minor) {
    int const knownMajor = cachedMajor.load();
    int const knownMinor = cachedMinor.load();
    if (knownMajor >= 0 && knownMinor >= 0) {
        major = knownMajor;
        minor = knownMinor;
        return true;
    }
    std::error_code error;
    // The overload with an error code does not throw on a file system error. A configurator that
    // is not installed gives false without a log line.
    if (!std::filesystem::exists(OskenetFile, error)) {
        return false;
    }
    try {
        std::string const output = Run(OskenetFile, {OskenetFile, "-v"});
        std::smatch match;
        int foundMajor = 0;
        int foundMinor = 0;
        // The numbers are compared as integers, not as text, so both must fit an int: "Version
        // 1.12" gives 1 and 12.
        if (!std::regex_search(output, match, RegexOskenetVersion) || !ReadInt(match[1].str(), foundMajor) ||
            !ReadInt(match[2].str(), foundMinor)) {
            Log::instance()->addInternal(LogLevel::ERROR, "Invalid Oskenet version info output: '%s'", output);
            return false;
        }
        // Minor is stored before major, while the reader loads major first: one that sees the new
        // major also sees its minor. A reader that still finds a -1 runs the program itself.
        cachedMinor = foundMinor;
        cachedMajor = foundMajor;
        major = foundMajor;
        minor = foundMinor;
        Log::instance()->addInternal(LogLevel::INFO, "Oskenet version %d.%d found", foundMajor, foundMinor);
        return true;
    } catch (std::exception const& e) {
        Log::instance()->addInternal(LogLevel::ERROR, "Could not get Oskenet version: %s", std::string(e.what()));
        return false;
    }
}

void ForgetOskenetVersion() {
    cachedMajor = -1;
    cachedMinor = -1;
}

bool IsWiFiConfigSupported(std::string& reason) { return ConfigSupported(reason); }

bool IsEthernetConfigSupported(std::string& reason) { return ConfigSupported(reason); }

void ParseIwconfig(std::string const& text, WiFiModeIwconfig& mode, bool& enabled, double& linkQuality,
                   double& bitRate, std::string& essid) {
    // Defaults for the early returns below: text that names neither a known mode nor a missing
    // device leaves Unknown, not enabled, and both rates at 0.
    mode = WiFiModeIwconfig::Unknown;
    enabled = false;
    linkQuality = 0.0;
    bitRate = 0.0;
    if (text.find("No such device") != std::string::npos) {
        mode = WiFiModeIwconfig::Disabled;
        return;
    }
    // As an access point there is no link to a station to measure, so quality and bit rate stay 0.
    if (text.find("Mode:Master") != std::string::npos) {
        mode = WiFiModeIwconfig::Master;
        enabled = true;
        return;
    }
    if (text.find("Mode:Managed") == std::string::npos) {
        return;
    }
    mode = WiFiModeIwconfig::Managed;
    enabled = true;
    if (text.find("ESSID:off/any") == std::string::npos) {
        std::size_t const start = text.find("ESSID:\"");
        if (start != std::string::npos) {
            // 7 is the length of ESSID:" with its opening quote; the name runs up to the next
            // quote.
            std::size_t const end = text.find('"', start + 7);
            if (end != std::string::npos) {
                essid = text.substr(start + 7, end - start - 7);
            }
        }
    }
    std::smatch match;
    if (std::regex_search(text, match, RegexIwconfigBitRate)) {
        // from_chars reads straight from the matched part of `text` and expects a point as decimal
        // sign whatever the locale.
        char const* const first = text.data() + match.position(1);
        double value = 0.0;
        std::from_chars(first, first + match.length(1), value);
        std::string const unit = match[2].str();
        // The pattern admits only kb/s, Mb/s and Gb/s, so the last branch is Gb/s. The result is
        // in bits per second: 72.2 Mb/s becomes 72200000.
        double const factor = unit == "kb/s" ? 1e3 : unit == "Mb/s" ? 1e6 : 1e9;
        bitRate = value * factor;
    }
    // Becomes a fraction: "Link Quality=35/70" gives 0.5.
    if (std::regex_search(text, match, RegexIwconfigLinkQuality)) {
        double quality = 0.0;
        double total = 0.0;
        char const* const q = text.data() + match.position(1);
        char const* const t = text.data() + match.position(2);
        std::from_chars(q, q + match.length(1), quality);
        std::from_chars(t, t + match.length(2), total);
        // A total of 0 would give no fraction at all.
        linkQuality = total > 0.0 ? quality / total : 0.0;
    }
}

bool GetWiFiStatus(WiFiModeIwconfig& mode, bool& enabled, double& linkQuality, double& bitRate, std::string& essid) {
    // Set before the program runs, since ParseIwconfig is not reached when Run throws.
    mode = WiFiModeIwconfig::Unknown;
    enabled = false;
    linkQuality = 0.0;
    bitRate = 0.0;
    try {
        ParseIwconfig(Run("iwconfig", {"iwconfig", "wlan0"}), mode, enabled, linkQuality, bitRate, essid);
        return true;
    } catch (System::ReturnCodeException const& e) {
        // Returned without a log line, so a controller that has no WiFi device does not log an
        // error at every query.
        if (e.returnCode == 237) {
            // What iwconfig returns when the device does not exist.
            return false;
        }
        Log::instance()->addInternal(LogLevel::ERROR, "Could not get WiFi status: %s", std::string(e.what()));
        return false;
    } catch (std::exception const& e) {
        Log::instance()->addInternal(LogLevel::ERROR, "Could not get WiFi status: %s", std::string(e.what()));
        return false;
    }
}

// Expects the one-line form of ip -o address, where each line repeats the interface name before
// its address. The match ends before the slash, so the prefix length is left out, unlike in the
// configured addresses.
void ParseIpAddresses(std::string const& text, NetworkInfo& info) {
    info.clear();
    // Compiled once, at the first call. Groups 2 and 3 take part for IPv4, 4 and 5 for IPv6, never
    // both pairs in one match.
    static std::regex const pattern(
        R"(\d+:\s*(\w+)\s+(?:(?:(inet)\s+(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}))|(?:(inet6)\s+([a-f\d:]*))))",
        std::regex::ECMAScript);
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
        std::smatch const& match = *it;
        std::string const name = match[1].str();
        // The loopback interface is present on any Linux system and says nothing about the
        // network.
        if (name == "lo") {
            continue;
        }
        if (match[2].matched) {
            // The entry is created with its first address, so an interface without one does not
            // appear, and an empty map means that no address was found.
            info[name].ipv4Addresses.insert(match[3].str());
        } else if (match[4].matched) {
            info[name].ipv6Addresses.insert(match[5].str());
        }
    }
}

bool GetNetworkAddresses(NetworkInfo& info) {
    // A failed run therefore leaves an empty map, not old addresses.
    info.clear();
    try {
        ParseIpAddresses(Run("ip", {"ip", "-o", "address"}), info);
        return true;
    } catch (std::exception const& e) {
        Log::instance()->addInternal(LogLevel::ERROR, "Could not get IP addresses: %s", std::string(e.what()));
        return false;
    }
}

void LogNetworkAddressesConfigured() {
    std::set<std::string> ethernet;
    std::set<std::string> ethernetRouters;
    std::set<std::string> wifi;
    std::set<std::string> wifiRouters;
    // The routers are read because the call fills all four sets; only addresses are logged.
    if (!GetDhcpcdConfig(ethernet, ethernetRouters, wifi, wifiRouters)) {
        Log::addWarn("Could not get configured IP addresses");
        return;
    }
    if (!ethernet.empty()) {
        Log::instance()->addInternal(LogLevel::INFO, "Configured ethernet network addresses: %s", Join(ethernet));
    }
    if (!wifi.empty()) {
        Log::instance()->addInternal(LogLevel::INFO, "Configured WiFi network addresses: %s", Join(wifi));
    }
    if (ethernet.empty() && wifi.empty()) {
        Log::addWarn("No configured IP addresses found");
    }
}

void LogNetworkAddressesActive() {
    NetworkInfo info;
    if (!GetNetworkAddresses(info)) {
        Log::addWarn("Could not get active IP addresses");
        return;
    }
    if (info.empty()) {
        Log::addWarn("No active IP addresses found");
        return;
    }
    for (auto const& [name, interface] : info) {
        // The inner Join lists the IPv4 addresses and the outer one appends the IPv6 addresses,
        // with a separator only when both exist.
        Log::instance()->addInternal(LogLevel::INFO, "Active network addresses of interface %s: %s", name,
                                     Join(interface.ipv6Addresses, Join(interface.ipv4Addresses)));
    }
}

} // namespace Tarvik::Network::Info
