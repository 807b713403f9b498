#pragma once
// Reports of the controller's network situation: the static addresses of the
// dhcpcd configuration, the active addresses, the WiFi state and the version
// of the network configuration tool. Every external program runs with a
// maximum exit status of 0 and a time limit of 5 s; no function throws.

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Tarvik::Network::Info {

// The addresses of one interface (without prefix length).
struct NetworkInterface {
    std::set<std::string> ipv4Addresses;
    std::set<std::string> ipv6Addresses;
};

// Interface name to its addresses.
using NetworkInfo = std::map<std::string, NetworkInterface>;

// The mode iwconfig reports for wlan0.
enum class WiFiModeIwconfig { Unknown = 0, Disabled = 1, Master = 2, Managed = 3 };

// Path of the configuration tool, relative to the working directory.
inline constexpr char const* OskenetFile = "./Oskenet";

// Runs a program with its argument list (the first is the program's own name)
// and returns its output; throws as System::Exec does.
using Runner = std::function<std::string(std::string const& program, std::vector<std::string> const& arguments)>;
// Replaces how the programs are run; an empty runner restores System::Exec.
void SetRunner(Runner runner);

// The static addresses and routers of eth0 and wlan0 in /etc/dhcpcd.conf
// (opened read-only); false when the file cannot be read.
bool GetDhcpcdConfig(std::set<std::string>& ethernetAddresses, std::set<std::string>& ethernetRouters,
                     std::set<std::string>& wifiAddresses, std::set<std::string>& wifiRouters);
// The same from another dhcpcd configuration file.
bool GetDhcpcdConfig(std::string const& file, std::set<std::string>& ethernetAddresses,
                     std::set<std::string>& ethernetRouters, std::set<std::string>& wifiAddresses,
                     std::set<std::string>& wifiRouters);
// The same from the file's text.
void ParseDhcpcdConfig(std::string const& text, std::set<std::string>& ethernetAddresses,
                       std::set<std::string>& ethernetRouters, std::set<std::string>& wifiAddresses,
                       std::set<std::string>& wifiRouters);

// The version of "./Oskenet" from its output of "-v"; a version once found is
// kept for the life of the process. False while none is known.
bool GetOskenetVersion(int& major, int& minor);
// Forgets the kept tool version, so the next query runs the tool again.
void ForgetOskenetVersion();
// The tool configures Ethernet and WiFi from version 1.5 on; otherwise false
// and the reason.
bool IsWiFiConfigSupported(std::string& reason);
bool IsEthernetConfigSupported(std::string& reason);

// The WiFi state of wlan0 from "iwconfig wlan0": link quality as a fraction,
// bit rate in bits per second; false when it cannot be read.
bool GetWiFiStatus(WiFiModeIwconfig& mode, bool& enabled, double& linkQuality, double& bitRate, std::string& essid);
// The same from the text iwconfig printed.
void ParseIwconfig(std::string const& text, WiFiModeIwconfig& mode, bool& enabled, double& linkQuality,
                   double& bitRate, std::string& essid);

// The addresses active on the network interfaces from "ip -o address",
// without the loopback interface.
bool GetNetworkAddresses(NetworkInfo& info);
// The same from the text "ip -o address" printed.
void ParseIpAddresses(std::string const& text, NetworkInfo& info);

// Logs the configured Ethernet and WiFi addresses.
void LogNetworkAddressesConfigured();
// Logs the active addresses per interface.
void LogNetworkAddressesActive();

} // namespace Tarvik::Network::Info
