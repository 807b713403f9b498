#include "IP.h"

#include "Files.h"
#include "Validation.h"

#include <cstdint>
#include <stdexcept>

namespace Oskenet::IP {

namespace {

bool StartsWith(std::string const& text, std::string const& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string WithoutLeadingBlanks(std::string const& text) {
    std::string::size_type const first = text.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : text.substr(first);
}

// A section header as dhcpcd reads it: trailing blanks and the CR of a
// CRLF line end do not count.
std::string WithoutTrailingBlanks(std::string const& text) {
    std::string::size_type const last = text.find_last_not_of(" \t\r");
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

} // namespace

std::vector<std::string> CreateIPConfiguration(std::string const& address, int prefixLength,
                                               std::string const& router) {
    std::uint32_t value = 0;
    if (Validation::HasControlCharacter(address) || !Validation::IsHostAddressText(address) ||
        !Validation::ParseIPAddress(address, value)) {
        throw std::runtime_error("invalid IPv4 address");
    }
    if (prefixLength < 8 || prefixLength > 30) {
        throw std::runtime_error("invalid subnet");
    }
    Validation::CheckRouter(value, prefixLength, router);
    return {"static ip_address=" + address + "/" + std::to_string(prefixLength), "static routers=" + router};
}

void SetIPAddress(std::string const& device, std::string const& address, int prefixLength, std::string const& router) {
    std::vector<std::string> const lines = CreateIPConfiguration(address, prefixLength, router);
    Validation::CheckDeviceName(device);
    EditDhcpcd(device, lines);
}

std::vector<std::string> EditDhcpcdLines(std::vector<std::string> const& file, std::string const& device,
                                         std::vector<std::string> const& lines) {
    std::string const header = "interface " + device;
    std::vector<std::string> kept;
    bool inSection = false;
    for (std::string const& line : file) {
        if (StartsWith(line, "interface ")) {
            inSection = WithoutTrailingBlanks(line) == header;
            kept.push_back(line);
            continue;
        }
        if (inSection) {
            std::string const bare = WithoutLeadingBlanks(line);
            if (StartsWith(bare, "static ip_address=") || StartsWith(bare, "static routers=") ||
                StartsWith(bare, "metric")) {
                continue;
            }
        }
        kept.push_back(line);
    }
    while (!kept.empty() && kept.back().empty()) {
        kept.pop_back();
    }

    std::vector<std::string> result;
    bool written = false;
    for (std::string const& line : kept) {
        result.push_back(line);
        if (!written && WithoutTrailingBlanks(line) == header) {
            result.insert(result.end(), lines.begin(), lines.end());
            written = true;
        }
    }
    if (!written) {
        result.push_back(header);
        result.insert(result.end(), lines.begin(), lines.end());
    }
    return result;
}

std::string EditedDhcpcd(std::string const& device, std::vector<std::string> const& lines) {
    if (device.empty()) {
        throw std::runtime_error("no device name given");
    }
    std::string const& path = Files::FileDefinitions::Instance().m_dhcpcdConfig;
    std::vector<std::string> file;
    if (!Files::ReadLines(path, file)) {
        throw std::runtime_error("Could not open " + path + " for reading");
    }
    return Files::JoinLines(EditDhcpcdLines(file, device, lines));
}

void EditDhcpcd(std::string const& device, std::vector<std::string> const& lines) {
    std::string const content = EditedDhcpcd(device, lines);
    Files::WriteAtomic(Files::FileDefinitions::Instance().m_dhcpcdConfig, content);
}

} // namespace Oskenet::IP
