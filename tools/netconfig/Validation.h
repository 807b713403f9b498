#pragma once
// Checks of the tool's arguments. The configuring commands run every check
// of their arguments before they change anything.

#include <cstdint>
#include <string>
#include <utility>

namespace Oskenet::Validation {

// Each of the four numbers lies in 0 to 255.
bool IsIPAddressValid(int a, int b, int c, int d);
// As IsIPAddressValid, and the address is neither 0.0.0.0 nor 255.255.255.255.
bool IsIPHostAddressValid(int a, int b, int c, int d);

// Reads an address written as exactly four decimal numbers of 0 to 255
// separated by points, without leading zeros (which other readers take for
// octal), blanks or anything else; false otherwise.
bool ParseIPAddress(std::string const& text, std::uint32_t& address);

// ParseIPAddress, and a host address (IsIPHostAddressValid).
bool IsHostAddressText(std::string const& text);

// A prefix length written as one or two decimal digits without a leading
// zero and nothing else, or 0 (which no command accepts) for any other text.
int PrefixLength(std::string const& text);

// Whether two addresses lie in the same subnet of the prefix length.
bool SameSubnet(std::uint32_t a, std::uint32_t b, int prefixLength);

// The prefix length dhcpcd gives an address written without one: its class's
// (8 below 128., 16 below 192., 24 below 224., else 0).
int ClassfulPrefixLength(std::uint32_t address);

// Why an address is no address of a host: "" when it is one; else it lies in
// 0.0.0.0/8, is a loopback, multicast or reserved (240.0.0.0/4) address, or,
// with a prefix length above 0 (and below 31), the network or broadcast
// address of its subnet.
std::string HostAddressFault(std::uint32_t address, int prefixLength);

// Throws "invalid router IPv4 address" when the router is no host address,
// and names the fault when it lies outside the address's subnet or is the
// address itself.
void CheckRouter(std::uint32_t address, int prefixLength, std::string const& router);

// True when the text holds a control character (below 0x20, or 0x7f).
bool HasControlCharacter(std::string const& text);

// Throws `prefix` + ", SSID is empty" / ", SSID is too long" (over 32 bytes),
// `prefix` + ", password is too short" (under 8) / ", password is too long"
// (over 63), and `prefix` + ", SSID/password holds a control character".
void CheckNetwork(std::string const& prefix, std::string const& ssid, std::string const& password);

// A device name: 1 to 15 letters, digits and "._-:". Throws "no device name
// given" for an empty name and "invalid device name" otherwise.
void CheckDeviceName(std::string const& device);

// A static address of a host, optionally with "/" and a prefix length of 8
// to `maxPrefixLength`. Throws "invalid IPv4 address" (with the reason of
// HostAddressFault) or "invalid subnet"; returns the address and its prefix
// length (`prefixWithout` when none is given, or the class's when that is 0).
std::pair<std::uint32_t, int> CheckAddressWithPrefix(std::string const& address, int maxPrefixLength = 30,
                                                     int prefixWithout = 0);

} // namespace Oskenet::Validation
