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

// Whether a line of dhcpcd.conf opens a section ("interface <device>", after
// leading blanks, the words separated by blanks or tabs, trailing blanks
// and a CR not counted); `device` gets the device name.
bool IsSectionHeader(std::string const& line, std::string* device);

// The lines of dhcpcd.conf with the address, router and (when
// `managesMetric`) metric lines of the device's section replaced by
// `lines`, which stand directly below the section's header; a section that
// does not exist is appended.
std::vector<std::string> EditDhcpcdLines(std::vector<std::string> const& file, std::string const& device,
                                         std::vector<std::string> const& lines, bool managesMetric = true);

// The new content of dhcpcd.conf by EditDhcpcdLines (nothing is written).
std::string EditedDhcpcd(std::string const& device, std::vector<std::string> const& lines, bool managesMetric = true);

// Rewrites dhcpcd.conf by EditDhcpcdLines.
void EditDhcpcd(std::string const& device, std::vector<std::string> const& lines, bool managesMetric = true);

} // namespace Oskenet::IP
