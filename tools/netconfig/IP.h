#pragma once
// The static address of a network device in dhcpcd.conf.

#include <string>
#include <vector>

namespace Oskenet::IP {

// Gives `device` the static address, prefix length and router; every
// argument is checked before the file is touched.
void SetIPAddress(std::string const& device, std::string const& address, int prefixLength, std::string const& router);

// Checks the address data and builds the two lines of the device's section.
std::vector<std::string> CreateIPConfiguration(std::string const& address, int prefixLength, std::string const& router);

// The lines of dhcpcd.conf with the address, router and metric lines of the
// device's section replaced by `lines`, which stand directly below the
// section's header; a section that does not exist is appended. A header
// counts with trailing blanks and a CR.
std::vector<std::string> EditDhcpcdLines(std::vector<std::string> const& file, std::string const& device,
                                         std::vector<std::string> const& lines);

// The new content of dhcpcd.conf by EditDhcpcdLines (nothing is written).
std::string EditedDhcpcd(std::string const& device, std::vector<std::string> const& lines);

// Rewrites dhcpcd.conf by EditDhcpcdLines.
void EditDhcpcd(std::string const& device, std::vector<std::string> const& lines);

} // namespace Oskenet::IP
