#pragma once
// Checks of the tool's arguments. The configuring commands run every check
// of their arguments before they change anything.

#include <string>

namespace Oskenet::Validation {

// Each of the four numbers lies in 0 to 255.
bool IsIPAddressValid(int a, int b, int c, int d);
// As IsIPAddressValid, and the address is neither 0.0.0.0 nor 255.255.255.255.
bool IsIPHostAddressValid(int a, int b, int c, int d);

// The text holds no "/", reads as four decimal numbers separated by points
// (anything after the fourth is ignored) and is a host address.
bool IsHostAddressText(std::string const& text);

// True when the text holds a control character (below 0x20, or 0x7f).
bool HasControlCharacter(std::string const& text);

// Throws `prefix` + ", SSID is empty" / ", SSID is too long" (over 32 bytes),
// `prefix` + ", password is too short" (under 8) / ", password is too long"
// (over 63), and `prefix` + ", SSID/password holds a control character".
void CheckNetwork(std::string const& prefix, std::string const& ssid, std::string const& password);

// A device name: 1 to 15 letters, digits and "._-:". Throws "no device name
// given" for an empty name and "invalid device name" otherwise.
void CheckDeviceName(std::string const& device);

// A static address, optionally with "/" and a prefix length of 8 to 30.
// Throws "invalid IPv4 address" or "invalid subnet".
void CheckAddressWithPrefix(std::string const& address);

} // namespace Oskenet::Validation
