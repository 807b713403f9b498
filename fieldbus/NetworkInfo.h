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

// The addresses active on the network interfaces, without the loopback interface.
bool GetNetworkAddresses(NetworkInfo& info);

// Logs the configured Ethernet and WiFi addresses.
void LogNetworkAddressesConfigured();
// Logs the active addresses per interface.
void LogNetworkAddressesActive();

} // namespace Tarvik::Network::Info
