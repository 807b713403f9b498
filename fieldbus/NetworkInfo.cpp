#include "fieldbus/NetworkInfo.h"

#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "foundation/Subprocess.h"

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <ifaddrs.h>
#include <mutex>
#include <netinet/in.h>
#include <regex>

namespace Tarvik::Network::Info {

namespace {

std::string Join(std::set<std::string> const& items) {
    std::string text;
    for (std::string const& item : items) {
        if (!text.empty()) {
            text += ", ";
        }
        text += item;
    }
    return text;
}

bool StartsWith(std::string const& text, std::string const& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

bool GetDhcpcdConfig(std::set<std::string>& ethernetAddresses, std::set<std::string>& ethernetRouters,
                     std::set<std::string>& wifiAddresses, std::set<std::string>& wifiRouters) {
    return GetDhcpcdConfig("/etc/dhcpcd.conf", ethernetAddresses, ethernetRouters, wifiAddresses, wifiRouters);
}

bool GetDhcpcdConfig(std::string const& file, std::set<std::string>& ethernetAddresses,
                     std::set<std::string>& ethernetRouters, std::set<std::string>& wifiAddresses,
                     std::set<std::string>& wifiRouters) {
    ethernetAddresses.clear();
    ethernetRouters.clear();
    wifiAddresses.clear();
    wifiRouters.clear();
    std::ifstream in(file);
    if (!in) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Could not open %s", file);
        return false;
    }
    try {
        std::string interface;
        std::string raw;
        while (std::getline(in, raw)) {
            std::string const line = StringUtils::Trim(StringUtils::Trim(raw, ' '), '\t');
            if (line.empty() || line[0] == '#') {
                continue;
            }
            bool const eth = interface == "eth0";
            bool const wlan = interface == "wlan0";
            if (StartsWith(line, "interface ")) {
                interface = line.substr(10);
            } else if (StartsWith(line, "static ip_address=") || StartsWith(line, "static ip6_address=")) {
                std::string const address = line.substr(line.find('=') + 1);
                if (eth) {
                    ethernetAddresses.insert(address);
                } else if (wlan) {
                    wifiAddresses.insert(address);
                }
            } else if (StartsWith(line, "static routers=")) {
                for (std::string const& router : StringUtils::SplitIgnoreEscaped(line.substr(15), ' ', false)) {
                    if (eth) {
                        ethernetRouters.insert(router);
                    } else if (wlan) {
                        wifiRouters.insert(router);
                    }
                }
            }
        }
    } catch (std::exception const& e) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Could not read %s: %s", file, std::string(e.what()));
        return false;
    }
    return true;
}

bool GetNetworkAddresses(NetworkInfo& info) {
    info.clear();
    ifaddrs* addresses = nullptr;
    if (getifaddrs(&addresses) != 0) {
        Log::addError("Could not get IP addresses: getifaddrs failed");
        return false;
    }
    for (ifaddrs const* entry = addresses; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr || std::string(entry->ifa_name) == "lo") {
            continue;
        }
        char text[INET6_ADDRSTRLEN] = {};
        if (entry->ifa_addr->sa_family == AF_INET) {
            auto const* address = reinterpret_cast<sockaddr_in const*>(entry->ifa_addr);
            if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) {
                info[entry->ifa_name].ipv4Addresses.insert(text);
            }
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            auto const* address = reinterpret_cast<sockaddr_in6 const*>(entry->ifa_addr);
            if (inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text) != nullptr) {
                info[entry->ifa_name].ipv6Addresses.insert(text);
            }
        }
    }
    freeifaddrs(addresses);
    return true;
}

void LogNetworkAddressesConfigured() {
    std::set<std::string> ethernet;
    std::set<std::string> ethernetRouters;
    std::set<std::string> wifi;
    std::set<std::string> wifiRouters;
    if (!GetDhcpcdConfig(ethernet, ethernetRouters, wifi, wifiRouters)) {
        Log::addWarn("Could not get configured IP addresses");
        return;
    }
    if (!ethernet.empty()) {
        Log::instance()->addInternal(Logging::LogLevel::INFO, "Configured ethernet network addresses: %s",
                                     Join(ethernet));
    }
    if (!wifi.empty()) {
        Log::instance()->addInternal(Logging::LogLevel::INFO, "Configured WiFi network addresses: %s", Join(wifi));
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
        std::string addresses = Join(interface.ipv4Addresses);
        if (!interface.ipv6Addresses.empty()) {
            addresses += (addresses.empty() ? "" : ", ") + Join(interface.ipv6Addresses);
        }
        Log::instance()->addInternal(Logging::LogLevel::INFO, "Active network addresses of interface %s: %s", name,
                                     addresses);
    }
}

} // namespace Tarvik::Network::Info

namespace Tarvik::Network::Info {

namespace {

std::mutex versionMutex;
bool versionFound = false;
int versionMajor = 0;
int versionMinor = 0;

// The tool's output, or empty when it is missing or does not answer in time.
std::string RunOskenet() {
    if (!std::filesystem::is_regular_file("Oskenet")) {
        return {};
    }
    try {
        subprocess::RunOptions options;
        options.cout = subprocess::PipeOption::pipe;
        options.cerr = subprocess::PipeOption::close;
        options.cin = subprocess::PipeOption::close;
        options.timeout = 5.0;
        return subprocess::run({"./Oskenet", "-v"}, options).cout;
    } catch (std::exception const& e) {
        Log::instance()->addInternal(Logging::LogLevel::WARN, "Could not read the version of Oskenet: %s",
                                     std::string(e.what()));
        return {};
    }
}

bool ConfigSupported(std::string& reason) {
    int major = 0;
    int minor = 0;
    if (!GetOskenetVersion(major, minor)) {
        reason = "Oskenet not found";
        return false;
    }
    if (major > 1 || (major == 1 && minor > 4)) {
        reason.clear();
        return true;
    }
    reason = "Oskenet version " + std::to_string(major) + "." + std::to_string(minor) + " is too old";
    return false;
}

} // namespace

bool GetOskenetVersion(int& major, int& minor) {
    std::lock_guard lock(versionMutex);
    if (!versionFound) {
        std::string const output = RunOskenet();
        std::smatch match;
        static std::regex const pattern("Version (\\d+)\\.(\\d+)");
        if (std::regex_search(output, match, pattern)) {
            versionMajor = std::stoi(match[1].str());
            versionMinor = std::stoi(match[2].str());
            versionFound = true;
        }
    }
    major = versionMajor;
    minor = versionMinor;
    return versionFound;
}

void ForgetOskenetVersion() {
    std::lock_guard lock(versionMutex);
    versionFound = false;
    versionMajor = 0;
    versionMinor = 0;
}

bool IsWiFiConfigSupported(std::string& reason) { return ConfigSupported(reason); }

bool IsEthernetConfigSupported(std::string& reason) { return ConfigSupported(reason); }

bool ParseIwconfig(std::string const& text, WiFiModeIwconfig& mode, bool& connected, double& linkQuality,
                   double& bitRate, std::string& essid) {
    mode = WiFiModeIwconfig::Disabled;
    connected = false;
    linkQuality = 0.0;
    bitRate = 0.0;
    essid.clear();
    if (text.find("IEEE 802.11") == std::string::npos) {
        return false;
    }
    std::smatch match;
    if (std::regex_search(text, match, std::regex("Mode:([A-Za-z-]+)"))) {
        std::string const word = match[1].str();
        mode = word == "Master"    ? WiFiModeIwconfig::Master
               : word == "Managed" ? WiFiModeIwconfig::Managed
                                   : WiFiModeIwconfig::Other;
    }
    if (std::regex_search(text, match, std::regex("ESSID:\"([^\"]*)\""))) {
        essid = match[1].str();
    }
    if (std::regex_search(text, match, std::regex("Link Quality=(\\d+)/(\\d+)"))) {
        double const total = std::stod(match[2].str());
        linkQuality = total > 0.0 ? std::stod(match[1].str()) / total : 0.0;
    }
    if (std::regex_search(text, match, std::regex("Bit Rate[=:]([0-9.]+) ?([kMG]?)b/s"))) {
        double const factor = match[2] == "k" ? 1e3 : match[2] == "M" ? 1e6 : match[2] == "G" ? 1e9 : 1.0;
        bitRate = std::stod(match[1].str()) * factor;
    }
    connected = text.find("Not-Associated") == std::string::npos &&
                std::regex_search(text, match, std::regex("Access Point: ([0-9A-Fa-f]{2}:)"));
    return true;
}

bool GetWiFiStatus(WiFiModeIwconfig& mode, bool& connected, double& linkQuality, double& bitRate, std::string& essid) {
    std::string output;
    try {
        subprocess::RunOptions options;
        options.cout = subprocess::PipeOption::pipe;
        options.cerr = subprocess::PipeOption::close;
        options.cin = subprocess::PipeOption::close;
        options.timeout = 5.0;
        output = subprocess::run({"iwconfig", "wlan0"}, options).cout;
    } catch (std::exception const&) {
        output.clear();
    }
    return ParseIwconfig(output, mode, connected, linkQuality, bitRate, essid);
}

} // namespace Tarvik::Network::Info
