#include "Validation.h"

#include <stdexcept>

namespace Oskenet::Validation {

bool IsIPAddressValid(int a, int b, int c, int d) {
    for (int const n : {a, b, c, d}) {
        if (n < 0 || n > 255) {
            return false;
        }
    }
    return true;
}

bool IsIPHostAddressValid(int a, int b, int c, int d) {
    if (!IsIPAddressValid(a, b, c, d)) {
        return false;
    }
    bool const allZero = a == 0 && b == 0 && c == 0 && d == 0;
    bool const allOnes = a == 255 && b == 255 && c == 255 && d == 255;
    return !allZero && !allOnes;
}

bool ParseIPAddress(std::string const& text, std::uint32_t& address) {
    std::uint32_t value = 0;
    std::string::size_type at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') {
                return false;
            }
            ++at;
        }
        std::string::size_type const start = at;
        unsigned number = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3) {
            number = number * 10 + static_cast<unsigned>(text[at] - '0');
            ++at;
        }
        bool const leadingZero = at - start > 1 && text[start] == '0';
        if (at == start || leadingZero || number > 255) {
            return false;
        }
        value = (value << 8) | number;
    }
    if (at != text.size()) {
        return false;
    }
    address = value;
    return true;
}

bool IsHostAddressText(std::string const& text) {
    std::uint32_t address = 0;
    if (!ParseIPAddress(text, address)) {
        return false;
    }
    return IsIPHostAddressValid(static_cast<int>(address >> 24), static_cast<int>((address >> 16) & 255),
                                static_cast<int>((address >> 8) & 255), static_cast<int>(address & 255));
}

int PrefixLength(std::string const& text) {
    if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos ||
        text[0] == '0') {
        return 0;
    }
    return std::stoi(text);
}

bool SameSubnet(std::uint32_t a, std::uint32_t b, int prefixLength) {
    std::uint32_t const mask = prefixLength <= 0 ? 0 : ~std::uint32_t(0) << (32 - prefixLength);
    return (a & mask) == (b & mask);
}

int ClassfulPrefixLength(std::uint32_t address) {
    std::uint32_t const first = address >> 24;
    if (first < 128) {
        return 8;
    }
    if (first < 192) {
        return 16;
    }
    return first < 224 ? 24 : 0;
}

std::string HostAddressFault(std::uint32_t address, int prefixLength) {
    std::uint32_t const first = address >> 24;
    if (first == 0) {
        return "in 0.0.0.0/8, which names no host";
    }
    if (first == 127) {
        return "a loopback address";
    }
    if (first >= 224 && first < 240) {
        return "a multicast address";
    }
    if (first >= 240) {
        return "a reserved address (240.0.0.0/4)";
    }
    if (prefixLength > 0 && prefixLength < 31) {
        std::uint32_t const host = ~(~std::uint32_t(0) << (32 - prefixLength));
        if ((address & host) == 0) {
            return "the network address of its subnet";
        }
        if ((address & host) == host) {
            return "the broadcast address of its subnet";
        }
    }
    return {};
}

void CheckRouter(std::uint32_t address, int prefixLength, std::string const& router) {
    std::uint32_t routerAddress = 0;
    if (HasControlCharacter(router) || !IsHostAddressText(router) || !ParseIPAddress(router, routerAddress)) {
        throw std::runtime_error("invalid router IPv4 address");
    }
    if (std::string const fault = HostAddressFault(routerAddress, prefixLength); !fault.empty()) {
        throw std::runtime_error("invalid router IPv4 address: " + fault);
    }
    if (routerAddress == address) {
        throw std::runtime_error("invalid router IPv4 address: the address itself");
    }
    if (!SameSubnet(routerAddress, address, prefixLength)) {
        throw std::runtime_error("invalid router IPv4 address: outside the subnet of the address");
    }
}

bool HasControlCharacter(std::string const& text) {
    for (char const c : text) {
        auto const byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return true;
        }
    }
    return false;
}

void CheckNetwork(std::string const& prefix, std::string const& ssid, std::string const& password) {
    if (ssid.empty()) {
        throw std::runtime_error(prefix + ", SSID is empty");
    }
    if (password.size() < 8) {
        throw std::runtime_error(prefix + ", password is too short");
    }
    if (ssid.size() > 32) {
        throw std::runtime_error(prefix + ", SSID is too long");
    }
    if (password.size() > 63) {
        throw std::runtime_error(prefix + ", password is too long");
    }
    if (HasControlCharacter(ssid)) {
        throw std::runtime_error(prefix + ", SSID holds a control character");
    }
    if (HasControlCharacter(password)) {
        throw std::runtime_error(prefix + ", password holds a control character");
    }
}

void CheckDeviceName(std::string const& device) {
    if (device.empty()) {
        throw std::runtime_error("no device name given");
    }
    if (device.size() > 15) {
        throw std::runtime_error("invalid device name");
    }
    for (char const c : device) {
        bool const allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                             c == '_' || c == '-' || c == ':';
        if (!allowed) {
            throw std::runtime_error("invalid device name");
        }
    }
}

std::pair<std::uint32_t, int> CheckAddressWithPrefix(std::string const& address, int maxPrefixLength,
                                                     int prefixWithout) {
    std::string::size_type const slash = address.find('/');
    std::string const host = address.substr(0, slash);
    std::uint32_t value = 0;
    if (HasControlCharacter(address) || !IsHostAddressText(host) || !ParseIPAddress(host, value)) {
        throw std::runtime_error("invalid IPv4 address");
    }
    int prefixLength = prefixWithout > 0 ? prefixWithout : ClassfulPrefixLength(value);
    if (slash != std::string::npos) {
        prefixLength = PrefixLength(address.substr(slash + 1));
        if (prefixLength < 8 || prefixLength > maxPrefixLength) {
            throw std::runtime_error("invalid subnet");
        }
    }
    if (std::string const fault = HostAddressFault(value, prefixLength); !fault.empty()) {
        throw std::runtime_error("invalid IPv4 address: " + fault);
    }
    return {value, prefixLength};
}

} // namespace Oskenet::Validation
