#pragma once
// Reports of the controller's network situation.

#include <map>
#include <set>
#include <string>

namespace Tarvik::Network::Info {

// The addresses of one interface (without prefix length).
struct NetworkInterface {
    std::set<std::string> ipv4Addresses;
    std::set<std::string> ipv6Addresses;
};

// Interface name to its addresses.
using NetworkInfo = std::map<std::string, NetworkInterface>;

// The static addresses and routers of eth0 and wlan0 in /etc/dhcpcd.conf;
// false when the file cannot be read.
bool GetDhcpcdConfig(std::set<std::string>& ethernetAddresses, std::set<std::string>& ethernetRouters,
                     std::set<std::string>& wifiAddresses, std::set<std::string>& wifiRouters);
// The same from another dhcpcd configuration file.
bool GetDhcpcdConfig(std::string const& file, std::set<std::string>& ethernetAddresses,
                     std::set<std::string>& ethernetRouters, std::set<std::string>& wifiAddresses,
                     std::set<std::string>& wifiRouters);

// The version of the network configuration tool "./Oskenet" in the working
// directory, read from the output of "./Oskenet -v" (at most 5 s) by the
// pattern "Version <major>.<minor>". A version once found is kept for later
// calls; false while none is found.
bool GetOskenetVersion(int& major, int& minor);
// Forgets the kept tool version, so the next query runs the tool again.
void ForgetOskenetVersion();
// The tool configures Ethernet and WiFi from version 1.5 on; otherwise false
// and the reason.
bool IsWiFiConfigSupported(std::string& reason);
bool IsEthernetConfigSupported(std::string& reason);

// The mode iwconfig reports for wlan0.
enum class WiFiModeIwconfig { Disabled, Master, Managed, Other };
// The WiFi state of wlan0 from "iwconfig wlan0": link quality as a fraction,
// bit rate in bits per second; false when it cannot be read.
bool GetWiFiStatus(WiFiModeIwconfig& mode, bool& connected, double& linkQuality, double& bitRate, std::string& essid);
// The same from the text iwconfig printed.
bool ParseIwconfig(std::string const& text, WiFiModeIwconfig& mode, bool& connected, double& linkQuality,
                   double& bitRate, std::string& essid);

// The addresses active on the network interfaces, without the loopback interface.
bool GetNetworkAddresses(NetworkInfo& info);

// Logs the configured Ethernet and WiFi addresses.
void LogNetworkAddressesConfigured();
// Logs the active addresses per interface.
void LogNetworkAddressesActive();

} // namespace Tarvik::Network::Info
