#include "Validation.h"

#include <cstdio>
#include <cstdlib>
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

bool IsHostAddressText(std::string const& text) {
    if (text.find('/') != std::string::npos) {
        return false;
    }
    int a = 0;
    int b = 0;
    int c = 0;
    int d = 0;
    if (std::sscanf(text.c_str(), "%d.%d.%d.%d", &a, &b, &c, &d) != 4) {
        return false;
    }
    return IsIPHostAddressValid(a, b, c, d);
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

void CheckAddressWithPrefix(std::string const& address) {
    std::string::size_type const slash = address.find('/');
    std::string const host = address.substr(0, slash);
    if (HasControlCharacter(address) || !IsHostAddressText(host)) {
        throw std::runtime_error("invalid IPv4 address");
    }
    if (slash != std::string::npos) {
        std::string const length = address.substr(slash + 1);
        char* end = nullptr;
        long const value = std::strtol(length.c_str(), &end, 10);
        if (length.empty() || *end != '\0' || length[0] < '0' || length[0] > '9' || value < 8 || value > 30) {
            throw std::runtime_error("invalid subnet");
        }
    }
}

} // namespace Oskenet::Validation
