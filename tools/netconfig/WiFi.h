#pragma once
// The WiFi commands: client mode, access point, status, radio and hardware
// switches, disabling and the repair of an enabled hostapd with the
// hardware switched off.

#include <string>
#include <utility>
#include <vector>

namespace Oskenet::WiFi {

// Status, radio and hardware.
void PrintConfiguration();
void Unblock();
void Block();
bool IsHardwareEnabled();
void EnableHardware(bool on);
bool IsHostapdEnabled();
bool HasHostapdBug();
void ReloadServices();

// Client mode.
void ConfigureInfrastructure(std::string const& ssid, std::string const& password, std::string const& staticAddress,
                             std::string const& staticRouter);
void EditWPASupplicant(std::vector<std::string> const& blocks);
void CleanupWPASupplicant();
void CleanupWPASupplicantService();
void CleanupDhcpcd();
// The lines of wpa_supplicant.conf without network blocks and empty lines.
std::vector<std::string> GlobalLines(std::vector<std::string> const& file);
// The network block of wpa_passphrase's output without its comment lines;
// throws "Unexpected result of wpa_passphrase" when it is not a block.
std::string NetworkBlock(std::string const& output);
// The SSID as the supplicant's file holds it: in quotes when it is printable
// ASCII without a quote or "#", else in the supplicant's hex form (which the
// quoted form cannot hold: a "#" after a quote starts a comment).
std::string SupplicantSsid(std::string const& ssid);
// The block with its SSID line written by SupplicantSsid.
std::string WithSsid(std::string const& block, std::string const& ssid);

// Access point.
void ConfigureAccessPoint(std::string const& ssid, std::string const& password, std::string const& address);
void EditDnsmasqConf(std::string const& address);
// The first and last address of the DHCP range of the access point's
// network; throws the address errors of dnsmasq.conf.
std::pair<std::string, std::string> DhcpRange(std::string const& address);

// Disabling and repair.
void Disable();
void SolveBug1();
// The use percentage before the last "%" of df's output, or -1 when the
// output holds none that can be used.
int DiskUse(std::string const& output);

} // namespace Oskenet::WiFi
